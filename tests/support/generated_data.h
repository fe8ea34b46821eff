// One generated data set (the generator's whole output under "data/") in a
// temporary folder, made once for the whole test program.
#pragma once

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tools/mkdata/generate.h"

inline const std::filesystem::path& GeneratedData() {
    static TempDir dir;
    static bool made = [] {
        mkdata::OutputSet out;
        mkdata::Generate(out);
        out.WriteTo((dir.Path() / "data").string());
        return true;
    }();
    (void)made;
    return dir.Path();
}
