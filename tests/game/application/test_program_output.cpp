// The program itself (mallgame) in its test mode: a script with a malformed
// line is refused at once, naming the line, with status 3; a short game
// without an audio device says so in one line and prints nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/generated_data.h"
#include "tests/support/program_script.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The program in test mode on `script` (written to the logs folder), run in
// `folder`; a hang ends after two minutes with status 124.
ProgramRun RunTestMode(const fs::path& folder, const std::string& script, const TempDir& logs,
                       const char* audioDriver = "dummy") {
    return RunTestModeScript(MALLGAME_PATH, folder, script, logs.Path(), 120, audioDriver);
}

#define MALL_CLICK_TARGETS                                                                         \
    " X Y | button PANEL N|NAME | entry LIST NAME | block C R | row NAME | wall C R N|E|S|W"
constexpr const char* kClickWords = "click" MALL_CLICK_TARGETS;
constexpr const char* kRclickWords = "rclick" MALL_CLICK_TARGETS;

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
        {"click 10", kClickWords},
        {"rclick button nowhere 1", kRclickWords},
        {"click wall 1 2 up", kClickWords},
        {"click entry list.object", kClickWords},
        {"click entry main.build floor", kClickWords},
        {"click entry list.nowhere Lift", kClickWords},
        {"draw 0", "draw N (1 to 10000)"},
        {"draw often", "draw N (1 to 10000)"},
        {"draw 2 3", "draw N (1 to 10000)"},
        {"point 10", "point X Y"},
        {"point left top", "point X Y"},
        {"wait state 16", "wait settled|KEY OP VALUE [FRAMES]"},
        {"wait state ~ 16", "wait settled|KEY OP VALUE [FRAMES]"},
        {"wait state = 16 soon", "wait settled|KEY OP VALUE [FRAMES]"},
        {"wait settled 10 20", "wait settled [FRAMES]"},
        {"expect cash > 1 2", "expect KEY OP VALUE"},
        {"checkpoint", "checkpoint NAME [block C R | walls C R | people]..."},
        {"checkpoint a block 1", "checkpoint NAME [block C R | walls C R | people]..."},
        {"checkpoint a probe 1 2", "checkpoint NAME [block C R | walls C R | people]..."},
        {"checkpoint a people 2", "checkpoint NAME [block C R | walls C R | people]..."},
        {"effects", "effects on|off"},
        {"effects dim", "effects on|off"},
        {"camera 1 2 3 4", "camera X Y Z YAW PITCH"},
        {"camera 1 2 3 4 up", "camera X Y Z YAW PITCH"},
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
        {"litter 1 2 3", "litter C0 R0 C1 R1"},
        {"litter 1 2 3 four", "litter C0 R0 C1 R1"},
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

// From the program's start into a free-play game.
const std::string kIntoGame = ScriptIntoFreePlay();
// Its lines: the script's first line after it is this plus one.
const int kIntoGameLines = int(std::count(kIntoGame.begin(), kIntoGame.end(), '\n'));

TEST(TestModeScript, AClickOnAControlThePlayerCannotReachFailsTheRunSayingWhy) {
    const struct {
        const char* lines; // after kIntoGame; the last one fails
        const char* why;   // the failure's first line after "line N: "
    } cases[] = {
        {"click button main.build floor\n", "button floor on main.build: main.build is not shown"},
        {"click button main.base option\n+10 click button main.option scen\n",
         "button scen on main.option: it is disabled"},
        {"click button nav storey.up\n+10 click button main.base build\n",
         "button build on main.base: a box is open over it"},
        // The open message window alone takes clicks.
        {"click button nav msg\n+10 click button main.base build\n",
         "button build on main.base: covered by message window"},
        {"click button main.base build\n+10 click entry list.object Entrance\n",
         "entry Entrance of list.object: the list is not shown"},
        {"click button main.base build\n+10 click button main.build shops\n"
         "+10 click entry list.shopcategory Food\n+10 click entry list.shop Cafe\n",
         "entry Cafe of list.shop: it is locked"},
        {"click button main.base build\n+10 click button main.build shops\n"
         "+10 click entry list.shopcategory Food\n+10 click entry list.shop Boutique\n",
         "entry Boutique of list.shop: the list holds no such entry"},
        // The block shows under the open build menu.
        {"click button main.base build\n+10 click block 28 14\n",
         "block 28,14 is covered by main.build"},
        // Reached, the lift's entry gives the object tool.
        {"click button main.base build\n+10 click button main.build object\n"
         "+10 click entry list.objectcategory Access\n+10 click entry list.object Lift\n"
         "+10 expect tool = 16\n+10 expect tool = 0\n",
         "expected: tool is 16, wanted = 0"},
    };
    // The data's shops are all open from the start: the cafe is locked
    // behind a research item in each case's copy.
    auto lockTheCafe = [](const fs::path& root) {
        const fs::path table = root / "data" / "models" / "shops" / "food" / "food.csv";
        std::ifstream in(table);
        std::string text;
        for (std::string line; std::getline(in, line);) {
            const std::string tail = ",Cafe";
            if (line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                line += ",1001";
            text += line + "\n";
        }
        in.close();
        std::ofstream(table, std::ios::binary) << text;
    };
    // Each case in a process of its own, side by side.
    std::vector<std::unique_ptr<TempDir>> work, logs;
    std::vector<std::future<ProgramRun>> runs;
    for (const auto& c : cases) {
        work.push_back(std::make_unique<TempDir>());
        logs.push_back(std::make_unique<TempDir>());
        CopyGeneratedData(work.back()->Path());
        lockTheCafe(work.back()->Path());
        const std::string script = kIntoGame + c.lines + "+10 quit\n";
        // Each run holds its own folders: the lists grow (and move) while runs go.
        runs.push_back(std::async(std::launch::async,
                                  [script, folder = work.back()->Path(), log = logs.back().get()] {
                                      return RunTestMode(folder, script, *log);
                                  }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const ProgramRun run = runs[i].get();
        const std::string lines = cases[i].lines;
        const int failing = kIntoGameLines + int(std::count(lines.begin(), lines.end(), '\n'));
        EXPECT_EQ(run.status, 3) << cases[i].lines << run.err;
        std::ifstream failure(logs[i]->Path() / "out" / "failure.txt");
        std::string first;
        std::getline(failure, first);
        EXPECT_EQ(first, "line " + std::to_string(failing) + ": " + cases[i].why) << cases[i].lines;
        EXPECT_TRUE(fs::exists(logs[i]->Path() / "out" / "failure.png")) << cases[i].lines;
    }
}

// A short game: the front end, free play, a floor laid, a checkpoint.
const std::string kShortGame = ScriptIntoFreePlay() + "tool 1\n"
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
