/*
 * Plays small generated movies through IntroVideo and reads them back through MovieReader. The
 * fixture replaces the clock and hooks the frame callback, so each drawn frame is copied from the
 * back buffer and the timing doesn't depend on the machine. A test writes a movie into the
 * temporary folder, makes a player with Video, calls Play, and then compares the frame numbers,
 * pixels, statistics and elapsed fake time. The reader test needs no device and checks the decoded
 * bytes directly.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/intro_movie.h"
#include "app/shell/movie_reader.h"
#include "tests/platform/d3d8/d3d8_fixture.h"
#include "tests/support/movie_write.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"

namespace {

// Colours are 0xRRGGBB and the array index is the frame number. All ten values differ, so a wrong
// frame or swapped halves show up in one pixel.
constexpr uint32_t kTop[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};
constexpr uint32_t kBottom[] = {0x000080, 0x800000, 0x008000, 0x808080, 0xFF00FF};

TestMovie FiveFrames() {
    TestMovie m;
    m.top.assign(std::begin(kTop), std::end(kTop));
    m.bottom.assign(std::begin(kBottom), std::end(kBottom));
    return m;
}

class IntroMovieTest : public D3D8Test {
protected:
    // A clock that moves on by `step` milliseconds at every reading.
    static uint64_t SteppedClock(void* data) {
        auto* self = static_cast<IntroMovieTest*>(data);
        // The start and the first frame see the same time; later readings move on.
        if (self->readings_++ >= 2) self->now_ += self->step_;
        return self->now_;
    }
    static void OnFrame(void* data, int64_t frame, IDirect3DDevice8*) {
        auto* self = static_cast<IntroMovieTest*>(data);
        IDirect3DSurface8* back = self->BackBuffer();
        const std::vector<uint8_t> bytes = self->Read(back);
        // The surface reference has to be given back for every frame, or the device would keep it
        // after the test.
        back->Release();
        // The size has to match the 64 by 64 target that the tests pass to Play.
        std::vector<uint32_t> rgb(64 * 64);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) rgb[y * 64 + x] = Pixel(bytes, 64, x, y) & 0xFFFFFF;
        self->frames_.push_back(frame);
        self->pictures_.push_back(rgb);
    }
    // The returned player keeps a pointer to the fixture as data for both callbacks, so it may not
    // outlive the test. The clock isn't reset: a second player in the same test goes on from the
    // current time, and by then every reading may move it.
    IntroVideo Video(uint64_t step) {
        step_ = step;
        IntroVideo v;
        v.clock = SteppedClock;
        v.clockData = this;
        v.frameDrawn = OnFrame;
        v.frameData = this;
        return v;
    }

    TempDir dir_;
    // A start other than zero shows that playing time is measured from the first reading and not
    // from the clock's own zero.
    uint64_t now_ = 1000;
    uint64_t step_ = 100;
    int readings_ = 0;
    std::vector<int64_t> frames_;
    std::vector<std::vector<uint32_t>> pictures_;
};

TEST_F(IntroMovieTest, FramesAreDrawnInOrderWithTheirColoursAndTheSoundIsQueued) {
    const std::string path = dir_.File("intro.avi");
    const TestMovie m = FiveFrames();
    ASSERT_TRUE(WriteTestMovie(path.c_str(), m));
    // At ten frames per second a frame lasts 100 ms. The readings after the start give 0, 100,
    // 200, 300 and 400 ms for frames 0 to 4, and 500 ms ends the movie.
    IntroVideo video = Video(100); // one frame time per clock reading
    EXPECT_EQ(video.Play(device_, path.c_str(), 64, 64), 1);
    EXPECT_EQ(frames_, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(video.stats.framesDrawn, 5);
    EXPECT_FALSE(video.stats.skipped);
    ASSERT_EQ(pictures_.size(), 5u);
    for (size_t i = 0; i < pictures_.size(); ++i) {
        // The pictures are only for looking at; no check reads them back.
        WriteTestPng(("intro_movie_frame" + std::to_string(i) + ".png").c_str(), pictures_[i], 64,
                     64);
        // The movie covers the whole target, top half over bottom half.
        for (uint32_t x : {0u, 31u, 63u}) {
            // Rows 2 and 61 lie near the edges on purpose. A 32 by 24 picture fitted into 64 by 64
            // with its shape kept would be 48 rows high, with bars of 8 rows, and both rows would
            // fall into the bars.
            EXPECT_EQ(pictures_[i][2 * 64 + x], kTop[i]) << "frame " << i;
            EXPECT_EQ(pictures_[i][61 * 64 + x], kBottom[i]) << "frame " << i;
        }
    }
    // Every sample of the tone reached the (dummy) sound device.
    EXPECT_TRUE(video.stats.soundPlayed);
    EXPECT_EQ(video.stats.audioSamplesQueued, 5 * TestMovieSamplesPerFrame(m));
    // The movie lasted its length: it ended once the clock passed 0.5 s.
    EXPECT_EQ(now_ - 1000, 500u);
}

TEST_F(IntroMovieTest, SlowDrawingSkipsFramesButKeepsTime) {
    const std::string path = dir_.File("intro.avi");
    ASSERT_TRUE(WriteTestMovie(path.c_str(), FiveFrames()));
    // The readings give 0, 250 and 500 ms. 250 ms lies in frame 2, so frame 1 is passed over, and
    // 500 ms is already the end, so frames 3 and 4 are never drawn.
    IntroVideo video = Video(250);
    EXPECT_EQ(video.Play(device_, path.c_str(), 64, 64), 1);
    EXPECT_EQ(frames_, (std::vector<int64_t>{0, 2}));
    ASSERT_EQ(pictures_.size(), 2u);
    // The second picture has to carry the colour of frame 2, which shows that the skipped frame
    // was left out of the drawing and not just out of the count.
    EXPECT_EQ(pictures_[1][2 * 64 + 10], kTop[2]);
    // It still lasts the movie's half second.
    EXPECT_EQ(now_ - 1000, 500u);
}

TEST_F(IntroMovieTest, AMovieWithoutSoundOrUnreadableIsNotShown) {
    TestMovie silent = FiveFrames();
    // A rate of zero makes a movie without a sound track; its pictures are intact, and it is still
    // refused.
    silent.audioRate = 0;
    const std::string quiet = dir_.File("quiet.avi");
    ASSERT_TRUE(WriteTestMovie(quiet.c_str(), silent));
    const std::string good = dir_.File("good.avi");
    ASSERT_TRUE(WriteTestMovie(good.c_str(), FiveFrames()));
    // The iterator needs a stream it can bind to by reference, which dereferencing the pointer
    // gives. The stream lives until the end of the full expression, long enough for the whole file
    // to be read.
    std::string bytes = std::string(
        std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(good, std::ios::binary)),
        {});
    // Cut after the headers, with its index gone, and garbage.
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {{"cut.avi", bytes.substr(0, bytes.size() / 3)},
               {"garbage.avi", std::string(4000, '\x5a')},
               {"empty.avi", std::string()}};
    for (const auto& b : bad) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // Play opens the file.
        std::ofstream(dir_.File(b.name), std::ios::binary) << b.bytes;
    }
    for (const std::string& p :
         {quiet, dir_.File("garbage.avi"), dir_.File("empty.avi"), dir_.File("missing.avi")}) {
        IntroVideo video = Video(100);
        EXPECT_EQ(video.Play(device_, p.c_str(), 64, 64), 0) << p;
        EXPECT_EQ(video.stats.framesDrawn, 0) << p;
    }
    // A cut file shows what it holds and ends without a crash.
    IntroVideo video = Video(100);
    // The return value is left open, as it depends on how much of the cut file can be decoded.
    video.Play(device_, dir_.File("cut.avi").c_str(), 64, 64);
    EXPECT_LE(video.stats.framesDrawn, 5);
    // The start-up goes on whatever the movie did.
    EXPECT_EQ(PlayIntroMovie(1, device_, 64, 64), 1);
    // Both values of the first argument give 1, so a caller can't tell from the result whether a
    // movie was shown.
    EXPECT_EQ(PlayIntroMovie(0, device_, 64, 64), 1);
}

TEST_F(IntroMovieTest, AKeyEndsTheMovie) {
    const std::string path = dir_.File("intro.avi");
    ASSERT_TRUE(WriteTestMovie(path.c_str(), FiveFrames()));
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_ESCAPE;
    // The key waits in the SDL queue before Play starts, so it is found while the movie runs
    // without a second thread.
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    IntroVideo video = Video(100);
    // A skipped movie still counts as played; only stats.skipped tells the difference.
    EXPECT_EQ(video.Play(device_, path.c_str(), 64, 64), 1);
    EXPECT_TRUE(video.stats.skipped);
    EXPECT_LT(video.stats.framesDrawn, 5);
}

TEST(MovieReader, DecodesPicturesAndSoundInOrder) {
    TempDir dir;
    const std::string path = dir.File("stereo.avi");
    TestMovie m = FiveFrames();
    m.channels = 2;
    m.audioRate = 8000;
    ASSERT_TRUE(WriteTestMovie(path.c_str(), m));
    MovieReader r;
    ASSERT_TRUE(r.Open(path.c_str()));
    EXPECT_EQ(r.Width(), 32);
    EXPECT_EQ(r.Height(), 24);
    EXPECT_DOUBLE_EQ(r.FrameRate(), 10.0);
    EXPECT_EQ(r.AudioChannels(), 2);
    EXPECT_EQ(r.AudioRate(), 8000);
    std::vector<uint8_t> bgra;
    std::vector<int16_t> sound;
    int64_t frame = -1;
    for (int64_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(r.NextFrame(&bgra, &frame));
        EXPECT_EQ(frame, i);
        ASSERT_EQ(bgra.size(), 32u * 24 * 4);
        // Pixels are stored as blue, green, red and a fourth byte, so the first three bytes put
        // together give 0xRRGGBB. The next check does the same for the first pixel of row 23, the
        // last of the 24 rows.
        EXPECT_EQ(bgra[0] | bgra[1] << 8 | bgra[2] << 16, int(kTop[i]));
        EXPECT_EQ(bgra[(23 * 32) * 4 + 2] << 16 | bgra[(23 * 32) * 4 + 1] << 8 |
                      bgra[(23 * 32) * 4],
                  int(kBottom[i]));
    }
    EXPECT_FALSE(r.NextFrame(&bgra, &frame));
    r.TakeAudio(&sound);
    // 8000 samples a second at ten frames a second make 800 per frame; five frames with two
    // channels give 8000 values. The sound is taken once, after the last frame, so it has to pile
    // up in the reader until then.
    EXPECT_EQ(sound.size(), size_t(5) * 800 * 2);
}

} // namespace
