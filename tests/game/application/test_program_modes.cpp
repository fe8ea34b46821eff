// The program itself (mallgame) in its test mode in each screen mode, from the
// mode saved in ./data/setup.bin: it gets past the splashes, clicks by frame
// position and by button land on what they aim at (the front end, the load
// screen, the in-game menus and the save screen), the frame has the mode's
// size, and the saved mode is kept when the display does not offer it. Runs
// in a real X window under Xvfb where xvfb-run is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The saved video mode set in a copy's setup.bin.
void SaveMode(const fs::path& setup, int32_t width, int32_t height) {
    std::string text = Read(setup);
    const auto set = [&text](const std::string& key, int32_t value) {
        const size_t at = text.find(key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        const size_t end = text.find('\n', at);
        text.replace(at, end - at, key + "=" + std::to_string(value));
    };
    set("VideoModeWidth", width);
    set("VideoModeHeight", height);
    std::ofstream(setup, std::ios::binary) << text;
}

int32_t SavedValue(const fs::path& setup, const std::string& key) {
    const std::string text = Read(setup);
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
}

// Width and height from a PNG's header.
bool PngSize(const fs::path& file, uint32_t* width, uint32_t* height) {
    const std::string bytes = Read(file);
    if (bytes.size() < 24) return false;
    const auto word = [&bytes](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    *width = word(16);
    *height = word(20);
    return true;
}

bool HaveXvfb() { return std::system("command -v xvfb-run > /dev/null 2>&1") == 0; }

struct ModeCase {
    const char* name;
    int32_t savedWidth, savedHeight;
    const char* screen;  // the Xvfb screen, or null for offscreen
    int32_t playedWidth; // the frame's width played
};

// Free play's button in the 800 x 600 layout, scaled like the front end.
std::string Script(int32_t frameWidth) {
    const double s = frameWidth / 800.0;
    const long fx = std::lround(400 * s), fy = std::lround(315 * s);
    std::ostringstream script;
    script << "wait state = 8 1500\n"
              "wait settled\n"
              // By frame position: the free play screen must come.
              "click "
           << fx << " " << fy
           << "\n"
              "+20 click button frontend.freeplay load\n"
              "+20 expect browser = 1\n"
              "checkpoint load\n"
              "click button browser cancel\n"
              "+20 expect browser = 0\n"
              "click button frontend.freeplay start\n"
              "wait state = 16 600\n"
              "wait settled\n"
              "click button main.base build\n"
              "+10 click button main.build object\n"
              "+10 click entry list.objectcategory Decoration\n"
              "+10 click button main.base option\n"
              "+10 click button main.option save\n"
              "+20 expect browser = 1\n"
              "checkpoint save\n"
              "click button browser cancel\n"
              "+20 expect browser = 0\n"
              "quit\n";
    return script.str();
}

TEST(ProgramModes, EveryModeStartsAndItsClicksLandWhereTheyAim) {
    const ModeCase cases[] = {
        {"800x600", 800, 600, nullptr, 800},
        {"1024x768", 1024, 768, nullptr, 1024},
        // The offscreen display is 1024 x 768: the saved mode is not offered,
        // the nearest stands in and the file keeps the saved one.
        {"1280x960_offscreen", 1280, 960, nullptr, 1024},
        {"1024x768_xvfb_1280x1024", 1024, 768, "1280x1024", 1024},
        {"1280x960_xvfb_1280x1024", 1280, 960, "1280x1024", 1280},
        {"1024x768_xvfb_1920x1080", 1024, 768, "1920x1080", 1024},
        {"1440x1080_xvfb_1920x1080", 1440, 1080, "1920x1080", 1440},
    };
    const bool xvfb = HaveXvfb();
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.screen && !xvfb) continue;
        TempDir work, logs;
        CopyGeneratedData(work.Path());
        const fs::path setup = work.Path() / "data" / "setup.bin";
        SaveMode(setup, c.savedWidth, c.savedHeight);
        const std::string script = Script(c.playedWidth);
        std::ofstream(logs.Path() / "s.script", std::ios::binary) << script;
        const fs::path out = logs.Path() / "out";
        fs::create_directories(out);
        const std::string display =
            // Under X, SDL loads the system's D-Bus library, whose leaks are
            // not ours: the leak checker is told to pass them over.
            c.screen
                ? std::string("LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS
                              ":print_suppressions=0 SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy "
                              "timeout 300 xvfb-run -a -s '-screen 0 ") +
                      c.screen + "x24' "
                : std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 300 ");
        const std::string command =
            display + "'" + std::string(MALLGAME_PATH) + "' --no-launcher --test-script '" +
            (logs.Path() / "s.script").string() + "' --test-out '" + out.string() + "'";
        const ProgramRun run = RunProgramIn(work.Path(), command, logs.Path());
        EXPECT_EQ(run.status, 0) << run.err << Read(out / "failure.txt");
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(PngSize(out / "save.png", &w, &h));
        EXPECT_EQ(w, uint32_t(c.playedWidth));
        EXPECT_EQ(h * 4, w * 3);
        // The saved choice stands, offered or not.
        EXPECT_EQ(SavedValue(setup, "VideoModeWidth"), c.savedWidth);
        EXPECT_EQ(SavedValue(setup, "VideoModeHeight"), c.savedHeight);
        // The frames kept beside the test to be looked at.
        const fs::path kept = fs::current_path() / "program_modes" / c.name;
        fs::remove_all(kept);
        fs::create_directories(kept);
        fs::copy(out, kept, fs::copy_options::recursive);
    }
}

} // namespace
