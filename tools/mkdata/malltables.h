// The building catalogues: the category tables of shops, objects and special
// rooms with their sub-tables, the debris, damage, unit and tech tables, and
// the category and object icons.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"

namespace mkdata {

struct TableFile {
    std::string path; // under the data folder
    std::string text;
    std::set<std::string> meant; // trigger words its path carries
};

// Every table of the catalogues, in no particular order.
std::vector<TableFile> MallTables();

// The tables and the icons they name.
void WriteMallTables(OutputSet& out, const Typeface& face);

} // namespace mkdata
