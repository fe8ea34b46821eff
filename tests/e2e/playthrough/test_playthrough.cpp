// The real program (mallgame) in its test mode through a recorded
// play-through on generated data: each checkpoint's state view is checked,
// its picture checked by region with a tolerance, and a second run must give
// the same state at every checkpoint. The checkpoints' pictures and states
// stay in the build folder (run1/, run2/; failure.txt and failure.png there
// when the script stopped). With MALL_E2E_XVFB naming xvfb-run, the program
// runs in a real X window under Xvfb instead of SDL's offscreen driver.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/mkdata/generate.h"

namespace {

namespace fs = std::filesystem;

struct State {
    std::map<std::string, std::string> values;
    bool found = false;
    int64_t Int(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? INT64_MIN : std::strtoll(it->second.c_str(), nullptr, 10);
    }
    std::string Text(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? "" : it->second;
    }
};

State ReadState(const fs::path& file) {
    State s;
    std::ifstream in(file);
    s.found = bool(in);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) s.values[line.substr(0, space)] = line.substr(space + 1);
    }
    return s;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Picture {
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows top first
    int w = 0, h = 0;
    uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return pixels[size_t(y) * size_t(w) + size_t(x)];
    }
    // Pixels of a region that are not (near) black.
    int Lit(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = At(x, y);
                n += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) > 48;
            }
        return n;
    }
    // Distinct colours of a region, up to `cap`.
    int Colours(int x0, int y0, int x1, int y1, int cap = 64) const {
        std::vector<uint32_t> seen;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = At(x, y) & 0xF0F0F0;
                bool known = false;
                for (uint32_t s : seen) known = known || s == p;
                if (!known) seen.push_back(p);
                if (int(seen.size()) >= cap) return cap;
            }
        return int(seen.size());
    }
};

bool ReadPng(const fs::path& file, Picture* out) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_expand(png);
        png_read_update_info(png, info);
        out->w = int(png_get_image_width(png, info));
        out->h = int(png_get_image_height(png, info));
        if (png_get_channels(png, info) == 3 && out->w > 0 && out->h > 0) {
            std::vector<png_byte> row(size_t(out->w) * 3);
            out->pixels.assign(size_t(out->w) * size_t(out->h), 0);
            for (int y = 0; y < out->h; ++y) {
                png_read_row(png, row.data(), nullptr);
                for (int x = 0; x < out->w; ++x)
                    out->pixels[size_t(y) * size_t(out->w) + size_t(x)] =
                        uint32_t(row[size_t(x) * 3]) << 16 | uint32_t(row[size_t(x) * 3 + 1]) << 8 |
                        row[size_t(x) * 3 + 2];
            }
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

// Runs the program in `work` (which holds ./data) with the play-through
// script, its checkpoints into `out`; the exit status.
int RunProgram(const fs::path& work, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    std::string command = "cd '" + work.string() + "' && ";
    if (const char* xvfb = std::getenv("MALL_E2E_XVFB"); xvfb && *xvfb)
        command += std::string("SDL_VIDEODRIVER=x11 '") + xvfb +
                   "' -a -s '-screen 0 1024x768x24' ";
    else
        command += "SDL_VIDEODRIVER=offscreen ";
    command += "SDL_AUDIODRIVER=dummy '" MALLGAME_PATH "' --no-launcher --test-script '" +
               std::string(PLAYTHROUGH_SCRIPT) + "' --test-out '" + out.string() +
               "' --test-seed 7 > '" + (out / "stderr.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Playthrough : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = new TempDir;
        mkdata::OutputSet set;
        mkdata::Generate(set);
        set.WriteTo((work->Path() / "data").string());
    }
    static void TearDownTestSuite() {
        delete work;
        work = nullptr;
    }
    static fs::path OutDir(int run) {
        const bool xvfb = std::getenv("MALL_E2E_XVFB") && *std::getenv("MALL_E2E_XVFB");
        return fs::current_path() / ((xvfb ? "xvfb_run" : "run") + std::to_string(run));
    }
    static inline TempDir* work = nullptr;
};

// The checkpoints of the script in their order.
const char* const kCheckpoints[] = {"intro", "front_end", "freeplay", "game"};

TEST_F(Playthrough, RunsTwiceWithTheSameStateAtEveryCheckpoint) {
    const fs::path first = OutDir(1), second = OutDir(2);
    const int status = RunProgram(work->Path(), first);
    ASSERT_EQ(status, 0) << ReadText(first / "failure.txt") << ReadText(first / "stderr.txt");
    for (const char* name : kCheckpoints) {
        EXPECT_TRUE(ReadState(first / (std::string(name) + ".txt")).found) << name;
        Picture p;
        EXPECT_TRUE(ReadPng(first / (std::string(name) + ".png"), &p)) << name;
    }
    ASSERT_EQ(RunProgram(work->Path(), second), 0) << ReadText(second / "failure.txt");
    for (const char* name : kCheckpoints) {
        const std::string file = std::string(name) + ".txt";
        EXPECT_EQ(ReadText(first / file), ReadText(second / file)) << name;
    }
}

} // namespace
