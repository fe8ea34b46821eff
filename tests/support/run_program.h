// Runs a program through the shell in a folder and keeps what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ProgramRun {
    int status = -1; // the exit status; -1 when it did not exit by itself
    std::string out, err;

    // The lines written to stderr, without their line ends.
    std::vector<std::string> ErrLines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// `command` (a shell command line) run in `folder`; its stdout and stderr go
// to files beside each other in `logs`, which must exist and not be `folder`
// when the program's files there are counted.
inline ProgramRun RunProgramIn(const std::filesystem::path& folder, const std::string& command,
                               const std::filesystem::path& logs) {
    const std::filesystem::path out = logs / "run.stdout", err = logs / "run.stderr";
    const std::string line = "cd '" + folder.string() + "' && " + command + " > '" + out.string() +
                             "' 2> '" + err.string() + "'";
    ProgramRun run;
    const int status = std::system(line.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    run.out = read(out);
    run.err = read(err);
    return run;
}

// The program at `program` in its test mode on `script` (written to `logs` as
// s.script), run in `folder`, its checkpoints into logs/out; a hang ends after
// `seconds` with status 124.
inline ProgramRun RunTestModeScript(const std::string& program, const std::filesystem::path& folder,
                                    const std::string& script, const std::filesystem::path& logs,
                                    int seconds = 600, const char* audioDriver = "dummy") {
    std::ofstream(logs / "s.script", std::ios::binary) << script;
    std::filesystem::create_directories(logs / "out");
    const std::string command =
        std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=") + audioDriver + " timeout " +
        std::to_string(seconds) + " '" + program + "' --no-launcher --test-script '" +
        (logs / "s.script").string() + "' --test-out '" + (logs / "out").string() + "'";
    return RunProgramIn(folder, command, logs);
}
