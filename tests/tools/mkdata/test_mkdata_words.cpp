// The data tool's words: --help prints the usage, any other option is refused,
// and neither writes a file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(MkdataWords, HelpPrintsTheUsageAndOtherOptionsAreRefused) {
    const struct {
        const char* words;
        int status;
        bool usageOnStdout;
        const char* message; // on stderr
    } cases[] = {
        {"--help", 0, true, ""},
        {"-h", 0, true, ""},
        {"--helpme", 2, false, "mkdata: unknown option --helpme\n"},
        {"-x", 2, false, "mkdata: unknown option -x\n"},
        {"-", 2, false, "mkdata: unknown option -\n"},
        {"a b", 2, false, ""},
    };
    for (const auto& c : cases) {
        // Fresh folders for each case. The captured output goes to a folder of its own, because a
        // log in the working folder would break the check that nothing was written.
        TempDir work, logs;
        const ProgramRun run =
            RunProgramIn(work.Path(), std::string("'" MKDATA_PATH "' ") + c.words, logs.Path());
        EXPECT_EQ(run.status, c.status) << c.words;
        const std::string usage = c.usageOnStdout ? run.out : run.err;
        // On refusal the usage must start right after the message: for -x that is position 26. The
        // case with two folder names expects no particular message, so its usage must start at 0.
        EXPECT_EQ(usage.find("usage: mkdata [FOLDER]\n"),
                  c.usageOnStdout ? 0u : std::strlen(c.message))
            << c.words << ": " << usage;
        EXPECT_EQ(run.err.substr(0, std::strlen(c.message)), c.message) << c.words;
        // The other stream must stay empty, so that help can be piped without stray errors.
        EXPECT_EQ(c.usageOnStdout ? run.err : run.out, "") << c.words;
        EXPECT_TRUE(fs::is_empty(work.Path())) << c.words << ": a file or folder was written";
    }
}

} // namespace
