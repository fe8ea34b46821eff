// Saved games with a built mall, described record by record and written by
// the game's own map-file writer: a small mall in play (units, shops, staff,
// shoppers, research under way, a promotion) and the three-storey benchmark
// mall with every unit let.
#pragma once

#include <string>
#include <vector>

#include "game/mall/mapfile.h"
#include "tools/mkdata/output.h"

namespace mkdata {

struct SavedMall {
    std::string path; // "maps/<name>.kxs"
    MapFileData text;
    MapCompanion companion;
};

// The small mall in play.
SavedMall BuiltMall();
// Three storeys of units, a shop in every slot.
SavedMall BenchmarkMall();

// Writes both with their companions.
void WriteBuiltMalls(OutputSet& out);

} // namespace mkdata
