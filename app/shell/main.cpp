// The program's entry: the game's application through the shell.
//   mallgame [--frames N] [--script FILE] [--hidden] [--no-launcher] [FILE...]
// --frames ends the run after N frames and --script feeds recorded input (for
// headless runs); --no-launcher plays the saved video choice without the
// launcher window; --hidden keeps the window's mode and shows neither the
// launcher nor the intro movie. The remaining words go to the application's
// command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/services/gameapp.h"
#include "app/shell/shell.h"
#include "platform/window/window.h"

namespace {
constexpr size_t kLongestCommandLine = 32 * 1024;

int Usage() {
    std::fprintf(
        stderr,
        "usage: mallgame [--frames N] [--script FILE] [--hidden] [--no-launcher] [FILE...]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    ShellOptions options;
    std::string commandLine;
    bool noLauncher = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long long n = std::strtoll(argv[++i], &end, 10);
            if (!end || *end || n < 0) return Usage();
            options.frames = n;
        } else if (std::strcmp(a, "--script") == 0 && i + 1 < argc) {
            if (!PlatformEventScriptLoadFile(argv[++i])) {
                std::fprintf(stderr, "mallgame: event script: %s\n", PlatformEventScriptError());
                return 2;
            }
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
    Application* app = CreateApplication();
    if (!app) return 1;
    const int result = ShellRun(app, options);
    DeleteApplication();
    return result;
}
