// mkdata [folder]: writes the demo data set into the folder (default ./data).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/mkdata/generate.h"

namespace {
constexpr const char* kUsage =
    "usage: mkdata [FOLDER]\n"
    "Writes the game's generated data set into FOLDER (default ./data).\n"
    "  --help, -h   this text\n";
} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Any other word starting with '-' is an option this tool does not have,
    // never a folder name (a folder "-x" is written as ./-x).
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        if (argc == 2) std::fprintf(stderr, "mkdata: unknown option %s\n", argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string root = argc == 2 ? argv[1] : "./data";
    const auto start = std::chrono::steady_clock::now();
    try {
        mkdata::OutputSet out;
        mkdata::Generate(out);
        out.WriteTo(root);
        for (const std::string& m : mkdata::MissingReferences(out)) {
            std::fprintf(stderr, "mkdata: warning: a file named but not written: %s\n", m.c_str());
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("mkdata: %zu files, %.1f MB in %s (%.1f s)\n", out.Files().size(),
                    static_cast<double>(out.TotalBytes()) / 1e6, root.c_str(), seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkdata: %s\n", e.what());
        return 1;
    }
    return 0;
}
