// The generated intro movie read back through the shell's FFmpeg reader:
// every picture as the generator drew it, and the whole sound track.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/shell/movie_reader.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/parts.h"

namespace {

using MkdataMovie = GeneratedData;

TEST_F(MkdataMovie, IntroMovieDecodesToTheDrawnFramesAndSound) {
    const mkdata::MovieSpec spec = mkdata::IntroMovie();
    // The expected number of pictures; the generator also needs it to draw a given frame, since it
    // takes the frame's index and the total.
    const int frames = spec.fps * spec.seconds;
    MovieReader reader;
    ASSERT_TRUE(reader.Open((Folder() + "/images/zelvo.avi").c_str()));
    EXPECT_EQ(reader.Width(), spec.width);
    EXPECT_EQ(reader.Height(), spec.height);
    EXPECT_DOUBLE_EQ(reader.FrameRate(), double(spec.fps));
    ASSERT_TRUE(reader.HasAudio());
    EXPECT_EQ(reader.AudioRate(), int32_t(mkdata::kMovieRate));
    EXPECT_EQ(reader.AudioChannels(), 1);

    const mkdata::Faces faces;
    std::vector<uint8_t> bgra;
    std::vector<int16_t> sound;
    int64_t number = -1;
    int decoded = 0;
    while (reader.NextFrame(&bgra, &number)) {
        // Stops at the first surplus picture, before a frame beyond the movie's end is asked of
        // the generator.
        ASSERT_LT(decoded, frames);
        EXPECT_EQ(number, decoded);
        // Four bytes per pixel and no padding between rows; the offsets below depend on both.
        ASSERT_EQ(bgra.size(), size_t(spec.width * spec.height * 4));
        const mkdata::Canvas drawn = mkdata::MovieFrame(faces, decoded, frames);
        // Corners, the middle and points along the title's path up the picture.
        const int points[][2] = {{0, 0},
                                 {spec.width - 1, 0},
                                 {0, spec.height - 1},
                                 {spec.width - 1, spec.height - 1},
                                 {spec.width / 2, spec.height / 2},
                                 {spec.width / 2, spec.height / 4},
                                 {spec.width / 3, spec.height * 3 / 4},
                                 {spec.width * 2 / 3, spec.height / 3}};
        // These few points are checked one by one so that a failure names a place and its colours,
        // which the count below cannot do. The fourth byte of a pixel is not compared.
        for (const auto& p : points) {
            const mkdata::Colour c = drawn.Get(p[0], p[1]);
            const size_t at = size_t(p[1] * spec.width + p[0]) * 4;
            EXPECT_EQ(bgra[at], c.b) << "frame " << decoded << " at " << p[0] << "," << p[1];
            EXPECT_EQ(bgra[at + 1], c.g) << "frame " << decoded << " at " << p[0] << "," << p[1];
            EXPECT_EQ(bgra[at + 2], c.r) << "frame " << decoded << " at " << p[0] << "," << p[1];
        }
        // Then the whole picture: the file is uncompressed, so nothing may differ.
        int differing = 0;
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const mkdata::Colour c = drawn.Get(x, y);
                const size_t at = size_t(y * spec.width + x) * 4;
                // Adds at most one per pixel, however many of its channels differ, so a bad frame
                // gives one failure with a count instead of thousands of messages.
                differing += bgra[at] != c.b || bgra[at + 1] != c.g || bgra[at + 2] != c.r;
            }
        }
        EXPECT_EQ(differing, 0) << "frame " << decoded;
        // Sound is collected after each picture into the same buffer, which is never cleared here:
        // the comparison at the end needs the pieces to be appended in order.
        reader.TakeAudio(&sound);
        ++decoded;
    }
    EXPECT_EQ(decoded, frames);
    EXPECT_TRUE(reader.AtEnd());
    // Fetches what the reader still holds after the last picture; without it the end of the track
    // could be missing.
    reader.TakeAudio(&sound);
    EXPECT_EQ(sound, mkdata::MovieSoundTrack(spec.seconds));
    // The track is mono, so one second is exactly kMovieRate samples.
    EXPECT_EQ(sound.size(), size_t(mkdata::kMovieRate) * size_t(spec.seconds));
}

} // namespace
