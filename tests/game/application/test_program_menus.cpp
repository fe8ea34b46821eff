// The program itself (mallgame) in its test mode, driven through its menus:
// pieces placed on the lot beside an open catalogue list, and the front end
// taking clicks again after the mouse was moved and clicked over a result
// screen.
#include <gtest/gtest.h>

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

int64_t Number(const std::map<std::string, std::string>& state, const std::string& key) {
    const auto found = state.find(key);
    return found == state.end() ? -1 : std::atoll(found->second.c_str());
}

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Free play on medium, the object list open on its decoration page with the
// plant chosen; two plants placed by clicks on blocks in the band under the
// list, right of its last row.
constexpr const char* kPlaceBesideList = "intro 3 intro\n"
                                         "wait state = 8 3000\n"
                                         "wait settled\n"
                                         "click button frontend.main freeplay\n"
                                         "+20 click button frontend.freeplay medium\n"
                                         "+10 click button frontend.freeplay start\n"
                                         "wait state = 16 3000\n"
                                         "wait settled\n"
                                         "click button main.base build\n"
                                         "+10 click button main.build object\n"
                                         "+10 click entry list.objectcategory Decoration\n"
                                         "+10 click entry list.object Plant\n"
                                         "+10 checkpoint open block 18 15 block 15 18\n"
                                         "click block 18 15\n"
                                         "+10 click block 15 18\n"
                                         "+10 checkpoint placed\n"
                                         "quit\n";

TEST(ProgramMenus, PiecesArePlacedOnTheLotBesideAnOpenCatalogueList) {
    TempDir work, logs;
    CopyGeneratedData(work.Path());
    const fs::path out = logs.Path() / "out";
    const ProgramRun run =
        RunTestModeScript(MALLGAME_PATH, work.Path(), kPlaceBesideList, logs.Path(), 300);
    ASSERT_EQ(run.status, 0) << run.err << Read(out / "failure.txt");

    const auto open = ReadCheckpointState(out / "open.txt");
    EXPECT_EQ(Number(open, "tool"), 16);
    EXPECT_EQ(Number(open, "objects"), 0);
    // Both blocks lie in the rows of the list (220 to 296 from the top at
    // 800 x 600) where a six-row list (468 pixels wide) covered them.
    for (const char* probe : {"probe.18.15", "probe.15.18"}) {
        std::istringstream at(open.at(probe));
        int x = -1, y = -1;
        at >> x >> y;
        EXPECT_GT(y, 220) << probe;
        EXPECT_LT(y, 296) << probe;
        EXPECT_LT(x, 468) << probe;
    }
    const auto placed = ReadCheckpointState(out / "placed.txt");
    EXPECT_EQ(Number(placed, "objects"), 2);
    EXPECT_LT(Number(placed, "cash"), Number(open, "cash"));
    // The tool stays.
    EXPECT_EQ(Number(placed, "tool"), 16);
}

// The second scenario with the build menu and the object list open until it
// ends; over its result screen the pointer goes to the base menu's build
// button and clicks; Escape; then the front end's scenarios button opens
// the chooser, whose next button answers.
constexpr const char* kClickOverResult =
    "intro 3 intro\n"
    "wait state = 8 3000\n"
    "wait settled\n"
    "click button frontend.main scenarios\n"
    "+20 click button frontend.scenarios scenario.next\n"
    "+10 click button frontend.scenarios scenario.play\n"
    "wait state = 16 3000\n"
    "wait settled\n"
    "click button main.base build\n"
    "+10 click button main.build object\n"
    "+10 click entry list.objectcategory Decoration\n"
    "push nav speed3\n"
    "+0 draw 1000\n"
    "wait scenario.ended = 1 20000\n"
    "+0 draw 1\n"
    "+10 click button main.base build\n"
    "+10 checkpoint clicked\n"
    "key 1\n"
    "wait state = 8 600\n"
    "wait settled\n"
    "click button frontend.main scenarios\n"
    "+20 checkpoint chooser\n"
    "click button frontend.scenarios scenario.next\n"
    "+10 checkpoint next\n"
    "quit\n";

TEST(ProgramMenus, AClickOverTheResultScreenLeavesTheFrontEndAnswering) {
    TempDir work, logs;
    CopyGeneratedData(work.Path());
    const fs::path out = logs.Path() / "out";
    const ProgramRun run =
        RunTestModeScript(MALLGAME_PATH, work.Path(), kClickOverResult, logs.Path(), 400);
    ASSERT_EQ(run.status, 0) << run.err << Read(out / "failure.txt");

    const auto clicked = ReadCheckpointState(out / "clicked.txt");
    EXPECT_EQ(Number(clicked, "scenario.ended"), 1);
    EXPECT_EQ(Number(clicked, "state"), 16);
    const auto chooser = ReadCheckpointState(out / "chooser.txt");
    EXPECT_EQ(Number(chooser, "state"), 8);
    EXPECT_EQ(Number(chooser, "shown.frontend.scenarios"), 1);
    EXPECT_EQ(Number(chooser, "shown.frontend.main"), 0);
}

} // namespace
