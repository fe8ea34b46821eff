// The tables of the people: shopper, celebrity and criminal types, the three
// staff tables with the research tables beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkdata/output.h"

namespace mkdata {

// One line of a table: its fields in column order (the header excluded).
using TableRow = std::vector<std::string>;

struct PeopleTable {
    std::string path; // under the data folder
    std::string header;
    std::vector<TableRow> rows;
};

// A research item of a staff kind: unlocked types name its id.
struct ResearchRow {
    std::string name;
    int id, price, length, level;
    std::vector<int> prerequisites;
};

// One staff type: its model (own stem in the kind's folder), colours, the
// columns between `type` and the wage, the wage, its name and the research
// it waits for.
struct StaffType {
    std::string stem;
    uint8_t clothes[3], trousers[3];
    std::vector<int> columns;
    int wage;
    std::string name;
    std::vector<int> research;
};

struct StaffKind {
    std::string folder; // e.g. "models/people/staff/main"
    std::string table;  // file name in the folder
    std::string header;
    std::vector<StaffType> types;
    std::vector<ResearchRow> research;
};
// Maintenance, security, costumed staff; in the order the game reads them.
const std::vector<StaffKind>& StaffKinds();

// Every people table written, research tables included.
std::vector<PeopleTable> PeopleTables();

void WritePeopleTables(OutputSet& out);

} // namespace mkdata
