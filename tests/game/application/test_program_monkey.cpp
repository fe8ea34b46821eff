// The program itself (mallgame) in its test mode, played by its seeded random
// player ("monkey SEED FRAMES") from the front end: each run ends by the
// script's own quit with status 0, the player reached a game, and the same
// seed makes the same choices at the same frames. The seeds that once found
// a fault are kept among the cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"
#include "tests/support/program_script.h"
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

std::string MonkeyScript(uint32_t seed, int64_t frames) {
    return std::string(kScriptToFrontEnd) + "monkey " + std::to_string(seed) + " " +
           std::to_string(frames) + "\ncheckpoint end\nquit\n";
}

// One run in a folder of its own with its own copy of the data (its saves
// land there).
struct MonkeyRun {
    TempDir work, logs;
    ProgramRun run;

    void Play(uint32_t seed, int64_t frames) {
        CopyGeneratedData(work.Path());
        run = RunTestModeScript(MALLGAME_PATH, work.Path(), MonkeyScript(seed, frames), logs.Path(),
                                600);
    }
    fs::path Out() const { return logs.Path() / "out"; }
};

struct Case {
    uint32_t seed;
    int64_t frames;
};

class RandomPlayer : public ::testing::TestWithParam<Case> {};

TEST_P(RandomPlayer, PlaysToItsEndAndRepeatsItsChoices) {
    const Case c = GetParam();
    MonkeyRun first, second;
    std::thread side([&] { second.Play(c.seed, c.frames); });
    first.Play(c.seed, c.frames);
    side.join();
    for (const MonkeyRun* r : {&first, &second}) {
        ASSERT_EQ(r->run.status, 0) << r->run.err << Read(r->Out() / "failure.txt");
        const auto state = ReadCheckpointState(r->Out() / "end.txt");
        // It took many steps and got from the front end into a game.
        EXPECT_GT(Number(state, "monkey.steps"), 20) << Read(r->Out() / "monkey.txt");
        EXPECT_GE(Number(state, "monkey.entered.16"), 1) << Read(r->Out() / "monkey.txt");
    }
    const std::string log = Read(first.Out() / "monkey.txt");
    EXPECT_NE(log.find(" end"), std::string::npos) << log;
    EXPECT_EQ(log, Read(second.Out() / "monkey.txt"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomPlayer, ::testing::Values(Case{7, 900}),
                         [](const auto& info) { return "seed" + std::to_string(info.param.seed); });

} // namespace
