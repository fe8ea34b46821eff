// The intro movie's reader: the file is opened, its pictures and sound decoded.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/shell/movie_reader.h"
#include "tests/fuzz/fuzz_temp_file.h"
#include "tests/support/movie_write.h"

// Writes the input to a temporary file, because the reader opens movies by path, and decodes from
// there. A file that can't be written or opened ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzWriteTemp("movie", data, size);
    if (path.empty()) return 0;
    MovieReader reader;
    if (!reader.Open(path.c_str())) return 0;
    std::vector<uint8_t> picture;
    std::vector<int16_t> sound;
    int64_t frame = 0;
    // The cap of 64 pictures bounds the time one input can take. Sound is taken after each
    // picture, and the first failed picture ends the loop.
    for (int i = 0; i < 64 && reader.NextFrame(&picture, &frame); ++i) reader.TakeAudio(&sound);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    TestMovie m;
    m.width = 8;
    m.height = 6;
    m.top = {0xFF0000, 0x00FF00};
    m.bottom = {0x0000FF, 0xFFFFFF};
    m.audioRate = 8000;
    const struct {
        const char* name;
        int rate;
        int channels;
    } seeds[] = {{"mono", 8000, 1}, {"stereo", 8000, 2}, {"silent", 0, 1}};
    const std::string path = FuzzTempPath("movie") + ".out";
    for (const auto& s : seeds) {
        // Replaces the 8000 set above for each seed; "silent" gets a rate of 0. A movie that can't
        // be written is skipped.
        m.audioRate = s.rate;
        m.channels = s.channels;
        if (!WriteTestMovie(path.c_str(), m)) continue;
        const std::string bytes = FuzzReadFile(path);
        emit(s.name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}
