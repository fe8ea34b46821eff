// The real program (mallgame) through its launcher, as a player starts it.
// Leaving the launcher ends the program with status 0 and no message. Under
// Xvfb (where xvfb-run is installed) on screens of 1024 x 768 and 1280 x 1024,
// the chosen 800 x 600 mode fills the screen with its aspect kept: the test
// mode's pictures of the launcher and of the whole window are read, and a
// press at the screen position where "Free play" is drawn opens free play.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    int Channel(int x, int y, int c) const {
        return rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)];
    }
    int Sum(int x, int y) const { return Channel(x, y, 0) + Channel(x, y, 1) + Channel(x, y, 2); }
    // Pixels of a region near white (drawn text).
    int Bright(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += Channel(x, y, 0) > 200 && Channel(x, y, 1) > 200 && Channel(x, y, 2) > 180;
        return n;
    }
    int Lit(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += Sum(x, y) > 48;
        return n;
    }
};

bool ReadPng(const fs::path& file, Picture* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out->w = int(image.width);
    out->h = int(image.height);
    out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr int kFrameW = 800, kFrameH = 600;

// Where an 800 x 600 frame shows on a screen: one scale, centred.
struct Shown {
    int x = 0, y = 0, w = 0, h = 0;
    explicit Shown(int screenW, int screenH) {
        const double s = std::min(double(screenW) / kFrameW, double(screenH) / kFrameH);
        w = int(std::lround(kFrameW * s));
        h = int(std::lround(kFrameH * s));
        x = (screenW - w) / 2;
        y = (screenH - h) / 2;
    }
    int X(double frameX) const { return x + int((frameX + 0.5) * w / kFrameW); }
    int Y(double frameY) const { return y + int((frameY + 0.5) * h / kFrameH); }
};

// The program in a fresh copy of the generated data; its exit status, its
// stderr in `out`/stderr.txt.
int RunProgram(const fs::path& work, const fs::path& out, const std::string& environment,
               const std::string& words) {
    fs::remove_all(out);
    fs::create_directories(out);
    // Under a real X server SDL loads D-Bus, whose own leaks are not ours.
    const std::string command = "cd '" + work.string() +
                                "' && LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS
                                ":print_suppressions=0 SDL_AUDIODRIVER=dummy " +
                                environment + " '" MALLGAME_PATH "' " + words + " > '" +
                                (out / "stderr.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ThroughTheLauncher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = new TempDir;
        CopyGeneratedData(work->Path());
    }
    static void TearDownTestSuite() {
        delete work;
        work = nullptr;
    }
    static inline TempDir* work = nullptr;
};

TEST_F(ThroughTheLauncher, ClosingItEndsTheProgramQuietly) {
    for (const char* how : {"quit", "key down 0x01"}) {
        SCOPED_TRACE(how);
        const fs::path out = fs::current_path() / "fullscreen_closed";
        fs::create_directories(out);
        const fs::path script = out.parent_path() / "fullscreen_close.events";
        std::ofstream(script) << how << "\n";
        const int status = RunProgram(work->Path(), out, "SDL_VIDEODRIVER=offscreen",
                                      "--script '" + script.string() + "'");
        const std::string err = ReadText(out / "stderr.txt");
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err.find("Application Error"), std::string::npos) << err;
        EXPECT_EQ(err.find("could not be started"), std::string::npos) << err;
    }
}

// The front end's "Free play" button, the second of its four, in the frame.
constexpr int kFreePlayX = 400, kFreePlayY = 316;

TEST_F(ThroughTheLauncher, FullScreenFillsLargerScreensAndClicksLandOnWhatIsDrawn) {
    const std::string xvfb = XVFB_RUN_PATH;
    if (xvfb.empty()) GTEST_SKIP() << "xvfb-run is not installed";
    for (const auto& [screenW, screenH] : {std::pair{1024, 768}, std::pair{1280, 1024}}) {
        const std::string size = std::to_string(screenW) + "x" + std::to_string(screenH);
        SCOPED_TRACE(size);
        const Shown shown(screenW, screenH);
        const int px = shown.X(kFreePlayX), py = shown.Y(kFreePlayY);
        const fs::path out = fs::current_path() / ("fullscreen_" + size);
        const fs::path script = fs::current_path() / ("fullscreen_" + size + ".script");
        std::ofstream(script) << "launcher launcher\n"
                                 "intro 3 intro\n"
                                 "wait state = 8 3000\n"
                                 "wait settled\n"
                                 "checkpoint front_end\n"
                                 // A hand on the screen: where Free play is drawn.
                                 "input move "
                              << px << " " << py << "\n+0 input frame 2\n+0 input move " << px
                              << " " << py << "\n+0 input frame 2\n+0 input down 1 " << px << " "
                              << py << "\n+0 input frame\n+0 input up 1 " << px << " " << py
                              << "\n"
                                 "+20 checkpoint freeplay\n"
                                 "click button frontend.freeplay medium\n"
                                 "+10 click button frontend.freeplay start\n"
                                 "wait state = 16 3000\n"
                                 "wait settled\n"
                                 "checkpoint game\n"
                                 "quit\n";
        fs::copy_file(work->Path() / "data" / "setup.bin", out.parent_path() / "setup.keep",
                      fs::copy_options::overwrite_existing);
        const int status =
            RunProgram(work->Path(), out,
                       "SDL_VIDEODRIVER=x11 '" + xvfb + "' -a -s '-screen 0 " + size + "x24'",
                       "--test-script '" + script.string() + "' --test-out '" + out.string() + "'");
        fs::copy_file(out.parent_path() / "setup.keep", work->Path() / "data" / "setup.bin",
                      fs::copy_options::overwrite_existing);
        ASSERT_EQ(status, 0) << ReadText(out / "failure.txt") << ReadText(out / "stderr.txt");

        // The launcher shows Play's face with nothing under the pointer.
        Picture launcher;
        ASSERT_TRUE(ReadPng(out / "launcher.png", &launcher));
        ASSERT_EQ(launcher.w, 640);
        EXPECT_GT(launcher.Bright(376, 184, 568, 224), 60) << "no Play button";

        // The front end and the game: the whole window is the screen, the
        // frame scaled into it matches the frame, the bars are black.
        for (const char* name : {"front_end", "game"}) {
            SCOPED_TRACE(name);
            Picture frame, screen;
            ASSERT_TRUE(ReadPng(out / (std::string(name) + ".png"), &frame));
            ASSERT_TRUE(ReadPng(out / (std::string(name) + ".screen.png"), &screen));
            ASSERT_EQ(frame.w, kFrameW);
            ASSERT_EQ(frame.h, kFrameH);
            ASSERT_EQ(screen.w, screenW);
            ASSERT_EQ(screen.h, screenH);
            int checked = 0, matching = 0;
            for (int y = 2; y < kFrameH - 2; y += 9)
                for (int x = 2; x < kFrameW - 2; x += 9) {
                    ++checked;
                    bool near = true;
                    for (int c = 0; c < 3; ++c)
                        near = near && std::abs(frame.Channel(x, y, c) -
                                                screen.Channel(shown.X(x), shown.Y(y), c)) < 48;
                    matching += near;
                }
            EXPECT_GT(matching, checked * 9 / 10) << matching << " of " << checked;
            for (int y = 0; y < shown.y; ++y)
                for (int x = 0; x < screenW; x += 5)
                    ASSERT_LT(screen.Sum(x, y) + screen.Sum(x, screenH - 1 - y), 30)
                        << "bar pixel " << x << "," << y;
        }
        Picture front, game;
        ASSERT_TRUE(ReadPng(out / "front_end.screen.png", &front));
        ASSERT_TRUE(ReadPng(out / "game.screen.png", &game));
        // The title above the four buttons, and the buttons' labels, on the
        // screen (Free play, under the centred pointer, is lit with dark text).
        EXPECT_GT(front.Bright(shown.X(250), shown.Y(40), shown.X(550), shown.Y(120)), 300);
        for (int k : {0, 2, 3})
            EXPECT_GT(front.Bright(shown.X(300), shown.Y(230 + 70 * k), shown.X(500),
                                   shown.Y(262 + 70 * k)),
                      50)
                << "button " << k;
        // The option, manage and build menu at the top left of the game.
        EXPECT_GT(game.Lit(shown.X(0), shown.Y(0), shown.X(150), shown.Y(100)),
                  shown.w * shown.h / 60);

        // The press where Free play is drawn opened the free play screen.
        auto freeplay = ReadCheckpointState(out / "freeplay.txt");
        EXPECT_EQ(freeplay["shown.frontend.freeplay"], "1") << "pressed at " << px << "," << py;
        EXPECT_EQ(freeplay["shown.frontend.main"], "0");
        EXPECT_EQ(ReadCheckpointState(out / "game.txt")["state"], "16");
    }
}

} // namespace
