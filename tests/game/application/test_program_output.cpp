// The program itself (mallgame) in its test mode: a script with a malformed
// line is refused at once, naming the line, with status 3; a short game
// without an audio device says so in one line and prints nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/generated_data.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The program in test mode on `script` (written to the logs folder), run in
// `folder`; a hang ends after two minutes with status 124.
ProgramRun RunTestMode(const fs::path& folder, const std::string& script, const TempDir& logs,
                       const char* audioDriver = "dummy") {
    std::ofstream(logs.File("s.script"), std::ios::binary) << script;
    fs::create_directories(logs.Path() / "out");
    const std::string command = std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=") +
                                audioDriver +
                                " timeout 120 '" MALLGAME_PATH "' --no-launcher --test-script '" +
                                logs.File("s.script") + "' --test-out '" + logs.File("out") + "'";
    return RunProgramIn(folder, command, logs.Path());
}

TEST(TestModeScript, AMalformedLineIsRefusedNamingItWithStatus3) {
    const struct {
        const char* line;
        const char* why;
    } cases[] = {
        // The line that hung the program: the event script refused it unseen.
        {"input move 700", "input: move X Y"},
        {"input key down", "input: key down|up SCAN [repeat]"},
        {"input jump", "input: unknown command"},
        {"input", "input LINE"},
        {"key 0x100", "key SCAN (1 to 255)"},
        {"key space", "key SCAN (1 to 255)"},
        {"erase 100000", "erase N (0 to 1000)"},
        {"draw 0", "draw N (1 to 10000)"},
        {"draw often", "draw N (1 to 10000)"},
        {"draw 2 3", "draw N (1 to 10000)"},
        {"point 10", "point X Y"},
        {"point left top", "point X Y"},
        {"click 10", "click X Y | button PANEL N|NAME | block C R | row NAME | wall C R N|E|S|W"},
        {"rclick button nowhere 1",
         "rclick X Y | button PANEL N|NAME | block C R | row NAME | wall C R N|E|S|W"},
        {"click wall 1 2 up",
         "click X Y | button PANEL N|NAME | block C R | row NAME | wall C R N|E|S|W"},
        {"wait state 16", "wait settled|KEY OP VALUE [FRAMES]"},
        {"wait state ~ 16", "wait settled|KEY OP VALUE [FRAMES]"},
        {"wait state = 16 soon", "wait settled|KEY OP VALUE [FRAMES]"},
        {"wait settled 10 20", "wait settled [FRAMES]"},
        {"expect cash > 1 2", "expect KEY OP VALUE"},
        {"checkpoint", "checkpoint NAME [block C R | walls C R]..."},
        {"checkpoint a block 1", "checkpoint NAME [block C R | walls C R]..."},
        {"checkpoint a probe 1 2", "checkpoint NAME [block C R | walls C R]..."},
        {"slide shop rent far", "slide shop rent|markup DX"},
        {"push nowhere 1", "push PANEL N|NAME"},
        {"drag 1 2 3 4 Q", "drag C0 R0 C1 R1 [N|E|S|W]"},
        {"drag 1 2 3", "drag C0 R0 C1 R1 [N|E|S|W]"},
        {"press 1", "press C R"},
        {"move a b", "move C R"},
        {"release now", "release takes no words"},
        {"quit now", "quit takes no words"},
        {"tool build", "tool MODE"},
        {"prototype", "prototype MODELNAME|none"},
        {"shop a b", "shop MODELNAME"},
        {"list nowhere", "list PANEL"},
        {"+x checkpoint a", "bad frame count"},
        {"jump", "unknown command jump"},
    };
    for (const auto& c : cases) {
        TempDir folder, logs;
        const std::string script =
            std::string("checkpoint start\n# line 2\n") + c.line + "  # a comment\nquit\n";
        const ProgramRun run = RunTestMode(folder.Path(), script, logs);
        EXPECT_EQ(run.status, 3) << c.line;
        EXPECT_EQ(run.err,
                  "mallgame: test script " + logs.File("s.script") + ": line 3: " + c.why + "\n")
            << c.line;
        EXPECT_TRUE(fs::is_empty(logs.Path() / "out")) << c.line << ": the script ran";
    }
}

// A short game: the front end, free play, a floor laid, a checkpoint.
constexpr const char* kShortGame = "intro 3 intro\n"
                                   "wait state = 8 3000\n"
                                   "wait settled\n"
                                   "click button frontend.main freeplay\n"
                                   "+20 click button frontend.freeplay medium\n"
                                   "+10 click button frontend.freeplay start\n"
                                   "wait state = 16 3000\n"
                                   "wait settled\n"
                                   "tool 1\n"
                                   "+2 drag 20 20 24 24\n"
                                   "+24 checkpoint floored\n"
                                   "expect construction = 25\n"
                                   "quit\n";

TEST(ProgramOutput, WithoutAnAudioDeviceOneLineSaysSoAndNothingElseIsPrinted) {
    TempDir work, logs;
    CopyGeneratedData(work.Path());
    // No such driver: the audio subsystem cannot start, as on a machine
    // without a sound server or card.
    const ProgramRun run = RunTestMode(work.Path(), kShortGame, logs, "none_here");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(logs.Path() / "out" / "floored.txt"));
    EXPECT_EQ(run.ErrLines(),
              std::vector<std::string>{"No audio device: the game runs without sound."});
    EXPECT_EQ(run.out, "");
}

} // namespace
