// The program's entry: the game's application through the shell.
//   mallgame [--frames N] [--script FILE] [--hidden] [--no-launcher] [FILE...]
// --frames ends the run after N frames and --script feeds recorded input (for
// headless runs); --no-launcher plays the saved video choice without the
// launcher window; --hidden keeps the window's mode and shows neither the
// launcher nor the intro movie. The remaining words go to the application's
// command line. The test mode (game/application/testmode.h) is reached only
// through its words: --test-script FILE [--test-out DIR] [--test-seed N].
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/shell/shell.h"
#include "game/application/gameapp.h"
#include "game/application/testmode.h"
#include "game/mall/staticbatch.h"

namespace {
constexpr size_t kLongestCommandLine = 32 * 1024;

int Usage() {
    std::fprintf(
        stderr,
        "usage: mallgame [--frames N] [--script FILE] [--hidden] [--no-launcher] [FILE...]\n"
        "       (test runs: --test-script FILE [--test-out DIR] [--test-seed N])\n");
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    ShellOptions options;
    std::string commandLine;
    bool noLauncher = false;
    const char* testScript = nullptr;
    const char* testOut = ".";
    uint32_t testSeed = 1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long long n = std::strtoll(argv[++i], &end, 10);
            if (!end || *end || n < 0) return Usage();
            options.frames = n;
        } else if (std::strcmp(a, "--script") == 0 && i + 1 < argc) {
            if (!ShellLoadInputScriptFile(argv[++i])) {
                std::fprintf(stderr, "mallgame: event script: %s\n", ShellInputScriptError());
                return 2;
            }
        } else if (std::strcmp(a, "--test-script") == 0 && i + 1 < argc) {
            testScript = argv[++i];
        } else if (std::strcmp(a, "--test-out") == 0 && i + 1 < argc) {
            testOut = argv[++i];
        } else if (std::strcmp(a, "--test-seed") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 0);
            if (!end || *end) return Usage();
            testSeed = static_cast<uint32_t>(n);
        } else if (std::strcmp(a, "--hidden") == 0) {
            options.hidden = true;
        } else if (std::strcmp(a, "--no-launcher") == 0) {
            noLauncher = true;
        } else if (a[0] == '-' && a[1] == '-') {
            return Usage();
        } else {
            const size_t length = std::strlen(a);
            if (commandLine.size() + length + 1 > kLongestCommandLine) return Usage();
            if (!commandLine.empty()) commandLine += ' ';
            commandLine += a;
        }
    }
    options.commandLine = commandLine.c_str();
    options.launcher = noLauncher ? 1 : options.hidden ? 0 : 2;
    options.introMovie = !options.hidden;
    TestModeApp* test = nullptr;
    if (testScript) {
        test = new TestModeApp;
        std::string error;
        if (!test->LoadScript(testScript, &error)) {
            // Refused as a failed run is: nothing of it ran.
            std::fprintf(stderr, "mallgame: test script %s: %s\n", testScript, error.c_str());
            delete test;
            return 3;
        }
        // The checkpoints' folder is made when missing: a checkpoint that
        // could not be written would pass unseen.
        std::error_code folderError;
        std::filesystem::create_directories(testOut, folderError);
        if (folderError || !std::filesystem::is_directory(testOut, folderError)) {
            std::fprintf(stderr, "mallgame: test output folder %s: %s\n", testOut,
                         folderError ? folderError.message().c_str() : "not a folder");
            delete test;
            return 2;
        }
        test->outputDir = testOut;
        test->seed = testSeed;
        g_app = test;
        options.fixedStep = 1.0f / 30.0f;
        options.introPicture = TestModeApp::OnIntroPicture;
        options.introData = test;
        options.launcherShown = TestModeApp::OnLauncherShown;
        options.launcherData = test;
        // A scripted run checks that the still-model batch skips its walk
        // only when nothing it draws changed.
        StaticBatch::CheckSkips(true);
    }
    Application* app = CreateApplication();
    if (!app) return 1;
    int result = ShellRun(app, options);
    if (test && test->failed && result == 0) result = 3;
    if (test && StaticBatch::StaleSkips() > 0 && result == 0) {
        std::fprintf(stderr, "mallgame: the still-model batch skipped %d walks that changed it\n",
                     StaticBatch::StaleSkips());
        result = 3;
    }
    DeleteApplication();
    return result;
}
