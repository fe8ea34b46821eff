// The storey blocks: blocks.csv, the block-type models, the walls model every
// map block wears, and their textures.
#pragma once

#include <string>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"
#include "tools/mkdata/piecebodies.h"

namespace mkdata {

struct BlockTypeSpec {
    std::string model; // path under the data folder
    int flags;         // floor bit 1, walls 2 north, 4 east, 8 south, 16 west
};

// The records of blocks.csv in file order.
const std::vector<BlockTypeSpec>& BlockTypes();
std::string BlocksTable();

// A storey surface's picture by its texture name (64 x 64): tarmak, fl_no,
// fl_path, fl_unit, wl_in, wl_out, rails.
Canvas StoreySurface(const std::string& name);

// The walls model: a hidden floor plate first, then one atomic a side named
// "north", "east", "south", "west", each with an inner face textured "wl_in"
// and an outer face "wl_out".
Bytes WallsModel();
// The block highlight: a pale translucent plate centred on the block.
Bytes SelectModel();
// A flat block-sized plate wearing one texture.
Bytes FloorModel(const char* texture);
// The walls of the flag bits, faces textured `inner` and `outer`.
Bytes WallTypeModel(int flags, const char* inner, const char* outer);

// The fittings' levels of detail: the plainer level from 70 units of view
// depth (of the footprint's middle) on. The game's camera shows 60 degrees
// across 800 pixels, a pixel being depth / 693 units wide; the plainer
// fittings stray from the near ones by 0.16 units at most, two pixels at 55
// units, and no fitting lies more than 14 units nearer than its footprint's
// middle (half the diagonal of a 6 x 3 block shop). From 140 units on the
// plainest level (kFittingFarLevel) leaves out what is narrower than 0.28
// units, under 1.5 pixels there; its outline strays by half a unit at most,
// and where a row of small things is one box a thing's colour may pass to
// its neighbour's, 0.6 units off. The last filled level reaches the far
// clip plane.
constexpr float kFittingLevelsPerUnit = 1.0f / 70.0f;
constexpr int32_t kFittingFarLevel = 2;
constexpr int32_t kFittingLastLevel = int32_t(kFarClipPlane * kFittingLevelsPerUnit);

// A shop variant of w x d blocks: "floor" and "wall" atomics (the unit shows
// those), "contents" 1 to 3 (the fittings of its type, by `stem`, on frames
// in the footprint's middle, plainer from a distance), its sign in `colour`
// and the keeper's place "keep"; its walls wear "wl_<stem>".
Bytes ShopModel(int w, int d, const char* stem, const char* wallTexture, RGBA colour);
// A unit shell: a "unit_floor" plate and "shop" walls wearing "wl_unit".
Bytes UnitModel(int w, int d);
// The variants of every shop type of the tables, the four unit models with
// their textures and the lift car.
void AddShopModels(OutputSet& out);

// Writes the table, models and textures; starts its own engine.
void WriteMallBlocks(OutputSet& out);
// The same on an engine already running with the user-data plugin.
void AddMallBlocks(OutputSet& out);

} // namespace mkdata
