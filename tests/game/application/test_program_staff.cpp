// The program itself (mallgame) in its test mode: a maintenance worker
// hired as the staff panel offers it first, placed in a mall with litter in
// its area, clears that litter within a game month.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"
#include "tests/support/program_script.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Free play on medium, a floor of 13 x 13 blocks; at the start of the
// second month a trail of litter across the middle (six blocks of row 24,
// as walking visitors leave it), then the maintenance kind chosen in the
// staff panel, its first type hired and placed in the middle of the trail;
// checkpoints there and when the third month begins. The game runs at three
// times the speed from the start; while it waits for a month, one frame in
// ten is drawn (only the state is checked).
const std::string kScript = ScriptIntoFreePlay() + "tool 1\n"
                                                   "+2 drag 18 18 30 30\n"
                                                   "+24 tool 0\n"
                                                   "click button nav speed3\n"
                                                   "+0 draw 10\n"
                                                   "+2 wait date = 102 4000\n"
                                                   "+0 draw 1\n"
                                                   "litter 21 24 23 24\n"
                                                   "litter 25 24 27 24\n"
                                                   "click button main.base 2\n"
                                                   "+10 click button main.manage staff\n"
                                                   "+15 click button staff maintenance\n"
                                                   "+15 checkpoint listed\n"
                                                   "click button staff hire\n"
                                                   "+15 click block 24 24\n"
                                                   "+15 checkpoint placed\n"
                                                   "+0 draw 10\n"
                                                   "wait date = 103 4000\n"
                                                   "+0 draw 1\n"
                                                   "checkpoint month\n"
                                                   "quit\n";

int64_t Number(const std::map<std::string, std::string>& state, const std::string& key) {
    const auto found = state.find(key);
    return found == state.end() ? -1 : std::atoll(found->second.c_str());
}

TEST(ProgramStaff, TheFirstListedMaintenanceWorkerClearsTheLitterInItsAreaWithinAMonth) {
    TempDir work, logs;
    CopyGeneratedData(work.Path());
    const fs::path out = logs.Path() / "out";
    const ProgramRun run = RunTestModeScript(MALLGAME_PATH, work.Path(), kScript, logs.Path(), 300);
    std::ifstream failure(out / "failure.txt");
    const std::string why((std::istreambuf_iterator<char>(failure)),
                          std::istreambuf_iterator<char>());
    ASSERT_EQ(run.status, 0) << run.err << why;

    // The maintenance kind previews the first line of its table.
    const auto listed = ReadCheckpointState(out / "listed.txt");
    EXPECT_EQ(Number(listed, "staff.kind"), 1);
    EXPECT_EQ(Number(listed, "staff.previewed_type"), 0);

    const auto placed = ReadCheckpointState(out / "placed.txt");
    EXPECT_EQ(Number(placed, "date"), 102);
    EXPECT_EQ(Number(placed, "hired.maintenance"), 1);
    EXPECT_EQ(Number(placed, "people.maintenance"), 1);
    EXPECT_EQ(Number(placed, "litter"), 6);
    EXPECT_EQ(Number(placed, "jobs.maintenance"), 0);

    const auto month = ReadCheckpointState(out / "month.txt");
    EXPECT_EQ(Number(month, "date"), 103);
    EXPECT_EQ(Number(month, "litter"), 0) << "litter left after a month";
    EXPECT_GE(Number(month, "jobs.maintenance"), 6);
}

// A newcomer's build cursor through the program: a refused place says why
// in a tip (an entrance inside the floor, stairs without a storey above) and
// in the ticker when clicked; a unit on the bare lot is allowed but the tip
// says where it stands; hiring tells what to do next, and a right click or
// Escape lets the hiring go (no worker, no exit box).
const std::string kTipsScript = ScriptIntoFreePlay() +
                                "tool 1\n"
                                "+2 drag 18 18 30 30\n"
                                "+24 tool 0\n"
                                "click button main.base build\n"
                                "+10 click button main.build object\n"
                                "+10 click entry list.objectcategory Access\n"
                                "+10 click entry list.object Entrance\n"
                                "+10 move 24 24\n"
                                "+4 checkpoint entrance_inside\n"
                                "click block 24 24\n"
                                "+10 checkpoint entrance_clicked\n"
                                "click entry list.object Stairs\n"
                                "+10 move 24 24\n"
                                "+4 checkpoint stairs\n"
                                "click button main.build units\n"
                                "+10 click button main.units small\n"
                                "+10 move 8 24\n"
                                "+4 checkpoint unit_bare\n"
                                "+2 move 24 24\n"
                                "+4 checkpoint unit_floor\n"
                                "click button main.base build\n"
                                "+10 click button main.base manage\n"
                                "+10 click button main.manage staff\n"
                                "+15 click button staff maintenance\n"
                                "+15 click button staff hire\n"
                                "+15 move 24 24\n"
                                "+4 checkpoint hiring\n"
                                "rclick block 24 24\n"
                                "+10 checkpoint hire_rclick\n"
                                "+10 click button main.manage staff\n"
                                "+15 click button staff maintenance\n"
                                "+15 click button staff hire\n"
                                "+15 move 24 24\n"
                                "+4 input key down 0x01\n"
                                "+2 input key up 0x01\n"
                                "+10 checkpoint hire_escape\n"
                                "quit\n";

TEST(ProgramStaff, TheBuildCursorSaysWhyItRefusesAndHiringCanBeLetGo) {
    TempDir work, logs;
    CopyGeneratedData(work.Path());
    const fs::path out = logs.Path() / "out";
    const ProgramRun run =
        RunTestModeScript(MALLGAME_PATH, work.Path(), kTipsScript, logs.Path(), 300);
    std::ifstream failure(out / "failure.txt");
    const std::string why((std::istreambuf_iterator<char>(failure)),
                          std::istreambuf_iterator<char>());
    ASSERT_EQ(run.status, 0) << run.err << why;
    const struct {
        const char* checkpoint;
        int64_t tool, refusal, notice;
    } cases[] = {{"entrance_inside", 16, 221, 0}, {"entrance_clicked", 16, 221, 0},
                 {"stairs", 16, 222, 0},          {"unit_bare", 4, 0, 230},
                 {"unit_floor", 4, 0, 0},         {"hiring", 32, 0, 0},
                 {"hire_rclick", 0, 0, 0},        {"hire_escape", 0, 0, 0}};
    for (const auto& c : cases) {
        const auto state = ReadCheckpointState(out / (std::string(c.checkpoint) + ".txt"));
        EXPECT_EQ(Number(state, "tool"), c.tool) << c.checkpoint;
        EXPECT_EQ(Number(state, "tip.refusal"), c.refusal) << c.checkpoint;
        EXPECT_EQ(Number(state, "tip.notice"), c.notice) << c.checkpoint;
        EXPECT_EQ(Number(state, "objects"), 0) << c.checkpoint;
        EXPECT_EQ(Number(state, "units"), 0) << c.checkpoint;
        EXPECT_EQ(Number(state, "dialog"), 0) << c.checkpoint;
        EXPECT_EQ(Number(state, "people.maintenance"), 0) << c.checkpoint;
    }
    // Only the click on the refused place reached the ticker, with the reason.
    EXPECT_EQ(Number(ReadCheckpointState(out / "entrance_inside.txt"), "messages"), 0);
    const auto clicked = ReadCheckpointState(out / "entrance_clicked.txt");
    EXPECT_EQ(Number(clicked, "messages"), 1);
    EXPECT_EQ(clicked.at("message.newest"),
              "Entrances go on the mall's outer wall with free ground outside.");
}

// No copy of a placed entrance: right after the click the piece in hand is
// out of sight on the placed one, stays out of sight while the pointer is
// over blocks an entrance cannot stand on, and shows again on another wall.
const std::string kGhostScript = ScriptIntoFreePlay() +
                                 "tool 1\n"
                                 "+2 drag 14 14 28 28\n"
                                 "+24 tool 0\n"
                                 "click button main.base build\n"
                                 "+10 click button main.build object\n"
                                 "+10 click entry list.objectcategory Access\n"
                                 "+10 click entry list.object Entrance\n"
                                 "+10 input key down 0x11\n"
                                 "+5 input key up 0x11\n"
                                 "+5 click block 21 14\n"
                                 "+10 checkpoint placed\n"
                                 "+2 move 24 24\n"
                                 "+4 checkpoint inside\n"
                                 "+2 move 25 14\n"
                                 "+4 checkpoint other_wall\n"
                                 "quit\n";

TEST(ProgramStaff, APlacedEntranceLeavesNoCopyOfItself) {
    TempDir work, logs;
    CopyGeneratedData(work.Path());
    const fs::path out = logs.Path() / "out";
    const ProgramRun run =
        RunTestModeScript(MALLGAME_PATH, work.Path(), kGhostScript, logs.Path(), 300);
    ASSERT_EQ(run.status, 0) << run.err;
    const struct {
        const char* checkpoint;
        int64_t shown, refusal;
    } cases[] = {{"placed", 0, 221}, {"inside", 0, 221}, {"other_wall", 1, 0}};
    for (const auto& c : cases) {
        const auto state = ReadCheckpointState(out / (std::string(c.checkpoint) + ".txt"));
        EXPECT_EQ(Number(state, "objects"), 1) << c.checkpoint;
        EXPECT_EQ(Number(state, "piece.shown"), c.shown) << c.checkpoint;
        EXPECT_EQ(Number(state, "tip.refusal"), c.refusal) << c.checkpoint;
    }
}

} // namespace
