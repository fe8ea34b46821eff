// Runs a fuzz target without libFuzzer: its generated seeds and the files given
// (folders are walked), each through LLVMFuzzerTestOneInput once.
//   fuzz_x [PATH...]        run seeds and files
//   fuzz_x --seeds DIR      write the seeds to DIR and exit
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void MallFuzzSeeds(void (*emit)(const char* name,
                                                                 const uint8_t* data, size_t size));

namespace {

std::filesystem::path g_seedDir;
size_t g_runs = 0;

void RunOne(const uint8_t* data, size_t size) {
    // Copy so that a read past the input is caught by the sanitizers.
    std::vector<uint8_t> copy(data, data + size);
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
    ++g_runs;
}

void RunSeed(const char*, const uint8_t* data, size_t size) { RunOne(data, size); }

void WriteSeed(const char* name, const uint8_t* data, size_t size) {
    std::ofstream out(g_seedDir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    RunOne(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    if (argc == 3 && std::string(argv[1]) == "--seeds") {
        g_seedDir = argv[2];
        std::filesystem::create_directories(g_seedDir);
        if (MallFuzzSeeds) {
            MallFuzzSeeds(WriteSeed);
        }
        return 0;
    }
    if (MallFuzzSeeds) {
        MallFuzzSeeds(RunSeed);
    }
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file() && !RunFile(entry.path())) {
                    return 1;
                }
            }
        } else if (std::filesystem::exists(path) && !RunFile(path)) {
            return 1;
        }
    }
    std::printf("%zu inputs run\n", g_runs);
    return 0;
}
