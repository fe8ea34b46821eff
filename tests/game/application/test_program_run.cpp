// The game's application through the shell on the loop's fixed-step clock on the
// offscreen window: the splashes with their fades, the front end, Escape, the credits
// and the end of the loop. A picture of each screen is written and the time
// from the start to the first splash and to the front end is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/shell/shell.h"
#include "game/application/gameapp.h"
#include "game/application/statefader.h"
#include "game/mall/vorngame.h"
#include "platform/window/window.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"

namespace {

// Every frame lasts this long on the loop's clock, whatever the wall clock.
constexpr float kStep = 1.0f / 30.0f;

// Grabs a picture of each screen before it is shown, and presses Escape once
// the front end is settled.
class ObservedApp : public VornGameApp {
public:
    ObservedApp() : VornGameApp(800, 600) {}

    int32_t ShowFrame(Camera* camera) override {
        const double since = double(frames++) * kStep;
        if (game && game->fader) {
            const int32_t state = game->state;
            if (firstSplash < 0 && state == kLogo) firstSplash = since;
            if (frontEnd < 0 && state == kFrontEnd) frontEnd = since;
            states.insert(state);
            const bool settled = game->fader->Idle() && game->stateTime > 0.5f;
            if (settled && grabbed.insert(state).second) Grab(state);
            if (state == kFrontEnd && settled && !escaped) {
                escaped = true;
                static const char kEscape[] = "key down 0x01\nkey up 0x01\n";
                PlatformEventScriptLoad(kEscape, sizeof kEscape - 1);
            }
        }
        return VornGameApp::ShowFrame(camera);
    }

    void Grab(int32_t state) {
        int w = 0, h = 0;
        const std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&w, &h);
        const std::string name = outputDir + "/program_state_" + std::to_string(state) + ".png";
        WriteTestPng(name.c_str(), pixels, w, h);
        // Mean brightness, to tell a picture from a black screen.
        uint64_t sum = 0;
        for (uint32_t p : pixels) sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
        brightness[state] = pixels.empty() ? 0.0 : double(sum) / (3.0 * pixels.size());
    }

    int64_t frames = 0;
    double firstSplash = -1, frontEnd = -1;
    bool escaped = false;
    std::set<int32_t> states, grabbed;
    std::map<int32_t, double> brightness;
    std::string outputDir;
};

TEST(ProgramRun, SplashesFrontEndEscapeCreditsAndExit) {
    const std::string outputDir = std::filesystem::current_path().string();
    TempDir dir;
    CopyGeneratedData(dir.Path());
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());

    auto* app = new ObservedApp;
    g_app = app;
    app->outputDir = outputDir;
    ShellOptions options;
    options.hidden = true;
    options.fixedStep = kStep;
    const int result = ShellRun(app, options);
    PlatformEventScriptClear();
    std::filesystem::current_path(previous);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(app->escaped);
    EXPECT_EQ(app->states, (std::set<int32_t>{2, 4, 8, 128, 256}));
    // Pictures on the splashes, the front end's main menu and the credits.
    for (int32_t state : {2, 256, 4, 8, 128}) EXPECT_GT(app->brightness[state], 5.0) << state;
    std::printf("first splash after %.2f s, front end (state 8) after %.2f s\n", app->firstSplash,
                app->frontEnd);
    EXPECT_GT(app->frontEnd - app->firstSplash, 10.5);
    DeleteApplication();
}

} // namespace
