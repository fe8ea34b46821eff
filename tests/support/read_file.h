// A whole file read in one go (test code is built unoptimised, where a read
// through stream iterators costs a call per byte).
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

// The file's bytes, or nothing when it cannot be read.
inline std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string bytes;
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return bytes;
}
