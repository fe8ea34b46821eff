// The models of the placeable pieces the object, special-room, debris and
// damage tables name. A piece's footprint lies in its frame tree: the atomic
// of footprint cell k hangs k frames below the root, cell 0's frame gives the
// origin offset, and roles are frame names ("floor", "door" with wall bits,
// "ceiling" with wall bits, "trigger" with an animation id, "advert",
// "contents" with a level, "extra_...", "centre").
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tools/mkdata/output.h"

namespace mkdata {

struct PieceCell {
    std::string role; // "floor" or "door"
    int value = 0;    // a door's wall bits
};

// A marker atomic on its own frame under the root.
struct PieceMarker {
    std::string role;
    std::string value;
};

struct PieceModelSpec {
    std::string path; // under the data folder
    std::set<std::string> meant;
    int width = 1, depth = 1;
    float cell0x = 0, cell0z = 0; // cell 0's frame position
    std::vector<PieceCell> cells;
    std::vector<int> ceilings; // wall bits of each upper cell; none for one storey
    std::vector<PieceMarker> markers;
    std::string floorTexture; // the cells' plate texture, "" for none
    bool skeleton = false;    // a root with two door bones
};

// Every piece model in no particular order.
std::vector<PieceModelSpec> PieceModels();
// The model of one piece. Needs a running engine with the user-data and
// skeleton plugins.
Bytes PieceModel(const PieceModelSpec& spec);
// Reads a written piece model back and walks its footprint at the four right
// angles with the game's own walk: the cell atomics (cell k at frame depth
// k + 2, one more under a skeleton) must number the table's width x depth,
// lie where the walk lays cell k and carry the piece's described door bits. Throws
// DataError on a mismatch.
void CheckPieceFootprint(const PieceModelSpec& spec, const Bytes& model, int tableWidth,
                         int tableDepth);
// The width and depth the tables give a piece model; false when no table
// names it.
bool TableFootprint(const std::string& path, int& width, int& depth);
// The piece models with the textures of their folders; each goes through
// CheckPieceFootprint before it is added.
void AddMallObjects(OutputSet& out);
// The same in an engine session of its own.
void WriteMallObjects(OutputSet& out);

} // namespace mkdata
