// Helpers of the fuzz targets whose readers take a file name: the input is
// written to a temporary file of this process, which is removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzTempPath(const char* name) {
    static const std::string path = [name] {
        std::string p = (std::filesystem::temp_directory_path() /
                         ("mall_fuzz_" + std::string(name) + "_" + std::to_string(::getpid())))
                            .string();
        static std::string removeAtExit;
        removeAtExit = p;
        std::atexit([] {
            std::remove(removeAtExit.c_str());
            std::remove((removeAtExit + ".out").c_str());
        });
        return p;
    }();
    return path;
}

// Writes the input to the temporary file; its path, or empty on failure.
inline std::string FuzzWriteTemp(const char* name, const uint8_t* data, size_t size) {
    const std::string& path = FuzzTempPath(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {};
    bool ok = std::fwrite(data, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
    return ok ? path : std::string();
}

inline std::string FuzzReadFile(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// The input's next line from `pos` (at most 64 bytes kept), for names to search.
inline std::string FuzzLine(const uint8_t* data, size_t size, size_t& pos) {
    std::string line;
    while (pos < size && data[pos] != '\n' && line.size() < 64) line += char(data[pos++]);
    while (pos < size && data[pos] != '\n') ++pos;
    if (pos < size) ++pos;
    return line;
}
