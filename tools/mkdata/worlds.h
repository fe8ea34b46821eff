// Files written through the engine: worlds, models, splines, dictionaries.
#pragma once

#include <string>
#include <vector>

#include "engine/src/plcore/vector.h"
#include "tools/mkdata/canvas.h"

namespace mkdata {

constexpr int kGridBlocks = 50;

// A spawn or traffic route of a world: its file stem, the trigger word the
// stem carries, and its control points.
struct Route {
    const char* file;
    const char* trigger;
    std::vector<Vector3> points;
};
const std::vector<Route>& WorldRoutes();
// The vehicle template the worlds' objects name (under the data folder).
const std::string& VanModel();
// The heading a route starts with: degrees about y, atan2(dx, dz) of its
// first leg, as people compute theirs.
float RouteHeading(const Route& route);

// The storey grid base.dff: one quad per block, triangles 2i and 2i + 1 for
// block i = col * 50 + row, centred at (col * 4, 0, -row * 4), all "tarmak".
Bytes BaseGrid();

void WriteEngineFiles(OutputSet& out, const Typeface& face);

} // namespace mkdata
