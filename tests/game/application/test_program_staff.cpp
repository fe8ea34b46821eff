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

} // namespace
