// One generated data set (the generator's whole output under "data/") in a
// temporary folder, made once for the whole test program: a copy of the set
// the build generates once (MALL_GENERATED_DATA, the support_generated_data
// target), so each test program can change its own files freely.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tests/support/temp_dir.h"

#ifndef MALL_GENERATED_DATA
#error "link support_generated_data for the generated data set"
#endif

// Copies the set into `root`/data; a missing set or a failed copy ends the
// program with the reason.
inline void CopyGeneratedData(const std::filesystem::path& root) {
    const std::filesystem::path from = MALL_GENERATED_DATA;
    std::error_code failed;
    if (!std::filesystem::is_directory(from / "data", failed)) {
        std::fprintf(stderr, "no generated data set in %s (build support_generated_data)\n",
                     from.c_str());
        std::abort();
    }
    std::filesystem::copy(from / "data", root / "data", std::filesystem::copy_options::recursive,
                          failed);
    if (failed) {
        std::fprintf(stderr, "copying the generated data set failed: %s\n",
                     failed.message().c_str());
        std::abort();
    }
}

// The set in a temporary folder shared by the whole test program.
inline const std::filesystem::path& GeneratedData() {
    static TempDir dir;
    static bool made = (CopyGeneratedData(dir.Path()), true);
    (void)made;
    return dir.Path();
}
