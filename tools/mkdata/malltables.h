// The building catalogues: the category tables of shops, objects and special
// rooms with their sub-tables, the debris, damage, unit and tech tables.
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

// The tables; their icons are drawn from the models (icons.h).
void WriteMallTables(OutputSet& out);

} // namespace mkdata
