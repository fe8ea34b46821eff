// The shipped program's engine: the real mallgame in its test mode on the
// generated data, up to the front end, where the material effects'
// pipelines must exist (they are made only when the effects are attached
// with their Direct3D 8 half).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScript = R"(intro 1 intro
wait state = 8 3000
wait settled
checkpoint front_end
quit
)";

TEST(ProgramEngine, TheMaterialEffectsPipelinesExistInTheProgram) {
    TempDir work;
    CopyGeneratedData(work.Path());
    const fs::path script = work.Path() / "front_end.script";
    std::ofstream(script) << kScript;
    const fs::path out = fs::current_path() / "program_engine";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string command =
        "cd '" + work.Path().string() + "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy '" +
        MALLGAME_PATH + "' --no-launcher --test-script '" + script.string() + "' --test-out '" +
        out.string() + "' > '" + (out / "stderr.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "see " << out.string() << "/failure.txt";
    EXPECT_EQ(ReadCheckpointState(out / "front_end.txt")["effects.pipelines"], "2");
}

} // namespace
