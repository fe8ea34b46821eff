// The program itself (mallgame) in its test mode: what a saved game keeps
// through the save screen, the front end and the load screen, and what a new
// free game takes from the free-play screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_read.h"
#include "tests/support/program_script.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Saved under NAME through the option menu, out to the front end, loaded
// again from free play's load screen and paused as it comes up ("loaded").
std::string SaveLeaveLoad(const std::string& name) {
    return ScriptSaveAs(name) +
           "+30 checkpoint saved\n"
           "click button main.base option\n"
           "+20 wait settled\n"
           "key 1\n"
           "+10 click button dialog ok\n"
           "wait state = 8 600\n"
           "wait settled\n"
           "click button frontend.main freeplay\n"
           "+20 click button frontend.freeplay freeplay.load\n"
           "+20 click row " +
           name +
           "\n"
           "+10 click button browser browser.load\n"
           "wait state = 16 3000\n"
           "+0 push nav pause\n"
           "+0 checkpoint loaded\n";
}

constexpr const char* kToFrontEnd = kScriptToFrontEnd;

// Free play on hard, level 1 (which has a start map): a mall with a boutique
// (base price 12) marked up 15 percent.
const std::string kHardMarkup = ScriptIntoFreePlay("hard") +
                                "checkpoint started\n"
                                "tool 1\n"
                                "+2 press 28 28\n"
                                "+4 move 14 14\n"
                                "+4 release\n"
                                "+10 tool 0\n"
                                "prototype entranceS\n"
                                "tool 16\n"
                                "+2 click block 21 14\n"
                                "+10 prototype none\n"
                                "tool 4\n"
                                "+2 click block 18 24\n"
                                "+10 shop boutique1\n"
                                "tool 8\n"
                                "+2 click block 18 24\n"
                                "+10 tool 0\n"
                                "+2 rclick block 18 24\n"
                                "+15 slide shop markup 15\n"
                                "+15 click button shop apply\n"
                                "+15 checkpoint marked_up\n" +
                                SaveLeaveLoad("mark1") +
                                "click button nav speed3\n"
                                // One frame in ten drawn until the sale: the
                                // state is checked there, not the picture.
                                "+0 draw 10\n"
                                "+10 wait sales.amount > 0 12000\n"
                                "+0 draw 1\n"
                                "checkpoint sold\n"
                                "quit\n";

// The first scenario (100000 to start), a floor laid, saved and loaded.
const std::string kScenario = std::string(kToFrontEnd) +
                              "click button frontend.main scenarios\n"
                              "+20 click button frontend.scenarios scenario.play\n"
                              "wait state = 16 3000\n"
                              "wait settled\n"
                              "tool 1\n"
                              "+2 drag 20 20 24 24\n"
                              "+24 checkpoint floored\n" +
                              SaveLeaveLoad("scen1") + "quit\n";

// A boutique (its unit's walls glass) whose walls the shop panel made red
// (brick) and its floor wood: saved, out to the front end and loaded again;
// then a program started anew loads it (its texture lists as a fresh start
// makes them).
const std::string kRedWalls = ScriptIntoFreePlay("medium") +
                              "tool 1\n"
                              "+2 press 28 28\n"
                              "+4 move 14 14\n"
                              "+4 release\n"
                              "+10 tool 4\n"
                              "+2 click block 18 24\n"
                              "+10 shop boutique1\n"
                              "tool 8\n"
                              "+2 click block 18 24\n"
                              "+10 tool 0\n"
                              "+2 checkpoint glass block 18 24\n"
                              "+2 rclick block 18 24\n"
                              // Next wall, previous floor twice, apply.
                              "+15 click button shop 2\n"
                              "+10 click button shop 3\n"
                              "+10 click button shop 3\n"
                              "+10 click button shop apply\n"
                              "+15 checkpoint red block 18 24\n" +
                              SaveLeaveLoad("walls") +
                              "wait settled\n"
                              "+5 checkpoint shown block 18 24\n"
                              "quit\n";
const std::string kRedWallsRestarted = std::string(kToFrontEnd) +
                                       "click button frontend.main freeplay\n"
                                       "+20 click button frontend.freeplay freeplay.load\n"
                                       "+20 click row walls\n"
                                       "+10 click button browser browser.load\n"
                                       "wait state = 16 3000\n"
                                       "+0 push nav pause\n"
                                       "wait settled\n"
                                       "+5 checkpoint restarted block 18 24\n"
                                       "quit\n";

struct Expect {
    const char* checkpoint;
    const char* key;
    std::string value; // "=other.key": the value at another checkpoint
};

// The frame at a checkpoint round the unit whose anchor block the checkpoint
// probed: like the reference checkpoint's (its walls and floor seen as much),
// or, unlike, with hardly any of the reference's walls.
struct Look {
    const char* checkpoint;
    const char* reference;
    bool like;
};

struct SavesRun {
    const char* what;
    std::string script;
    std::vector<Expect> expect;
    // Played afterwards by a program started anew on the same folder.
    std::string restart;
    std::vector<Look> looks;
};

// Pixels of the frame round a probed block: brick red ones in the box above
// it (a unit's back walls) and wood brown ones in the box round it (the
// unit's floor).
struct UnitPixels {
    int brick = 0;
    int wood = 0;
};

UnitPixels CountUnitPixels(const fs::path& out, const std::string& checkpoint,
                           const std::string& block) {
    UnitPixels n;
    const auto state = ReadCheckpointState(out / (checkpoint + ".txt"));
    const auto probe = state.find("probe." + block);
    TestPicture frame;
    EXPECT_NE(probe, state.end()) << checkpoint;
    EXPECT_TRUE(ReadTestPng(out / (checkpoint + ".png"), &frame)) << checkpoint;
    if (probe == state.end() || frame.w == 0) return n;
    int x = 0, y = 0;
    std::istringstream(probe->second) >> x >> y;
    auto warm = [&](int px, int py, bool wood) {
        const uint8_t* p = frame.At(px, py);
        if (!p || p[0] < 40 || 10 * p[0] < 13 * p[1] || 10 * p[0] < 13 * p[2]) return false;
        return (10 * p[1] >= 14 * p[2]) == wood;
    };
    for (int py = y - 50; py < y - 10; ++py)
        for (int px = x - 45; px < x + 45; ++px) n.brick += warm(px, py, false);
    for (int py = y - 8; py < y + 12; ++py)
        for (int px = x - 30; px < x + 30; ++px) n.wood += warm(px, py, true);
    return n;
}

// Each run is a program of its own; the runs are a test each, so CTest's
// shards play them side by side.
const SavesRun kRuns[] = {
    {"hard free play, a shop marked up 15 percent more",
     kHardMarkup,
     {// Hard's cash and the free-play screen's crime share (a quarter
      // of its track), not the start map's 250000 and 10.
      {"started", "cash", "50000"},
      {"started", "start_capital", "50000"},
      {"started", "level.crime", "24"},
      {"started", "level.reputation", "-100"},
      // The slider moves the markup 15 above the shops' terms (50): the
      // boutique's 80 sells at 132.
      {"marked_up", "shop0.base_price", "80"},
      {"marked_up", "shop0.markup", "65"},
      {"marked_up", "shop0.price", "132"},
      // The load keeps the markup and the price a shopper pays.
      {"loaded", "shop0.base_price", "=marked_up.shop0.base_price"},
      {"loaded", "shop0.markup", "=marked_up.shop0.markup"},
      {"loaded", "shop0.price", "=marked_up.shop0.price"},
      {"loaded", "cash", "=saved.cash"},
      {"loaded", "level.crime", "24"},
      // The ticker confirms the save by its name.
      {"saved", "message.newest", "Game saved: mark1"},
      // The first sale after the load: 80 to the shop, 52 to the mall.
      {"sold", "sales.count", "1"},
      {"sold", "sales.amount", "52"},
      {"sold", "takings", "80"}},
     {},
     {}},
    {"a scenario saved and loaded",
     kScenario,
     {{"floored", "construction", "25"},
      {"floored", "cash", "99975"},
      {"saved", "message.newest", "Game saved: scen1"},
      {"loaded", "scenario.name", "scen1"},
      {"loaded", "cash", "99975"},
      {"loaded", "construction", "25"},
      {"loaded", "start_capital", "=saved.start_capital"},
      {"loaded", "loans", "=saved.loans"}},
     {},
     {}},
    {"a shop with red walls and a wooden floor",
     kRedWalls,
     {{"glass", "shop0.unit_walls", "wl_glass"},
      {"red", "shop0.unit_walls", "wl_brick"},
      {"red", "shop0.floor", "fl_wood"},
      {"shown", "shop0.unit_walls", "wl_brick"},
      {"shown", "shop0.floor", "fl_wood"},
      {"restarted", "shop0.unit_walls", "wl_brick"},
      {"restarted", "shop0.floor", "fl_wood"}},
     kRedWallsRestarted,
     {{"glass", "red", false}, {"shown", "red", true}, {"restarted", "red", true}}},
};

class ProgramSaves : public ::testing::TestWithParam<size_t> {};

TEST_P(ProgramSaves, SavedGamesComeBackWithTheirCashAndPricesAndFreePlayWithItsChoices) {
    const SavesRun& run = kRuns[GetParam()];
    SCOPED_TRACE(run.what);
    TempDir work, logs;
    CopyGeneratedData(work.Path());
    const fs::path out = logs.Path() / "out";
    const ProgramRun result =
        RunTestModeScript(MALLGAME_PATH, work.Path(), run.script, logs.Path());
    // A failed wait or expectation ends with status 3 and failure.txt.
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_FALSE(fs::exists(out / "failure.txt"));
    if (!run.restart.empty()) {
        // A fresh program on the same folder, its checkpoints beside the first's.
        const ProgramRun second =
            RunTestModeScript(MALLGAME_PATH, work.Path(), run.restart, logs.Path());
        ASSERT_EQ(second.status, 0) << second.err;
        ASSERT_FALSE(fs::exists(out / "failure.txt"));
    }
    for (const Expect& e : run.expect) {
        const auto state = ReadCheckpointState(out / (std::string(e.checkpoint) + ".txt"));
        std::string want = e.value;
        if (!want.empty() && want[0] == '=') {
            const size_t dot = want.find('.');
            want =
                ReadCheckpointState(out / (want.substr(1, dot - 1) + ".txt"))[want.substr(dot + 1)];
            ASSERT_FALSE(want.empty()) << e.value;
        }
        const auto found = state.find(e.key);
        ASSERT_NE(found, state.end()) << e.checkpoint << " " << e.key;
        EXPECT_EQ(found->second, want) << e.checkpoint << " " << e.key;
    }
    for (const Look& look : run.looks) {
        SCOPED_TRACE(std::string(look.checkpoint) + " against " + look.reference);
        // Kept beside the test for a look.
        for (const char* name : {look.checkpoint, look.reference})
            fs::copy_file(out / (std::string(name) + ".png"),
                          fs::current_path() / ("program_saves_" + std::string(name) + ".png"),
                          fs::copy_options::overwrite_existing);
        const UnitPixels reference = CountUnitPixels(out, look.reference, "18.24");
        const UnitPixels seen = CountUnitPixels(out, look.checkpoint, "18.24");
        // The reference frame shows the walls and the floor at all.
        ASSERT_GT(reference.brick, 300);
        ASSERT_GT(reference.wood, 300);
        if (look.like) {
            EXPECT_GE(seen.brick * 10, reference.brick * 8) << seen.brick << " " << reference.brick;
            EXPECT_GE(seen.wood * 10, reference.wood * 8) << seen.wood << " " << reference.wood;
        } else {
            EXPECT_LT(seen.brick * 10, reference.brick) << seen.brick << " " << reference.brick;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgramSaves, ::testing::Range(size_t(0), std::size(kRuns)));

} // namespace
