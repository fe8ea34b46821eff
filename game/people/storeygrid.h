// How people see a storey's grid: block i stands in column i / side and row
// i mod side (side = the blocks of one column), columns along +x, rows along
// -z. Cell borders lie half a block around each block's position.
#pragma once

#include <cstdint>

class MallBlock;
class MallFloor;
class VornGame;

namespace storey_grid {

// Columns (x) and rows (z) of a storey; 0 without one.
int32_t Columns(const MallFloor* storey);
int32_t Rows(const MallFloor* storey);
// The map's block size, 4 without a map.
float BlockSize(const VornGame* game);

struct Spot {
    int32_t column = -1;
    int32_t row = -1;
    int32_t index = -1; // -1 off the grid
};
// The cell under a point; column and row are -1 where their quotient is
// negative, the index -1 when the point is off the grid.
Spot Locate(const MallFloor* storey, float blockSize, float x, float z);

// The heading that walks a person standing off the grid of a storey
// (columns along x, rows along -z, cells centred on the block positions)
// onto it: 180 from beyond the first row's edge, 0 from beyond the last
// row's, 90 from the west, 270 from the east, tested in this order; -1 on
// the grid.
float WalkInHeading(const MallFloor* storey, float blockSize, int32_t columns, int32_t rows,
                    float x, float z);

// What a step looks at of a block.
struct Cell {
    int32_t flags = 0;
    int32_t kind = 0;
    bool laid = false;    // a floor piece is laid on it
    bool present = false; // the grid has a block there
};
Cell ReadCell(const MallFloor* storey, int32_t index);

// The highest cell kind a person stands on.
constexpr int32_t kMaxWalkableKind = 4;

// Whether a step of one block (dColumn, dRow in -1..1) from block `from` may
// be taken: on the grid, through no wall, onto floors of a walkable kind and
// allowed by the search mode (0 every block, 1 blocks without a laid floor,
// 2 blocks with one). A diagonal needs the two blocks beside it as well.
// With floorBit the floors must carry the floor bit, else any flags do.
// `cell(index)` gives the blocks of a grid of columns x rows.
// The step from the block at column c, row r (whose cell is `source`).
template <typename CellOf>
bool StepAllowedFrom(CellOf&& cell, int32_t columns, int32_t rows, int32_t c, int32_t r,
                     const Cell& source, int32_t dColumn, int32_t dRow, bool floorBit,
                     int32_t mode) {
    if (dColumn == 0 && dRow == 0) return false;
    const int32_t tc = c + dColumn, tr = r + dRow;
    if (tc < 0 || tc >= columns || tr < 0 || tr >= rows) return false;
    auto walkable = [floorBit](const Cell& b) {
        const bool floor = floorBit ? (b.flags & 1) != 0 : b.flags != 0;
        return b.present && floor && b.kind <= kMaxWalkableKind;
    };
    auto sides = [](int32_t dc, int32_t dr) {
        return (dr > 0 ? 2 : 0) | (dr < 0 ? 8 : 0) | (dc > 0 ? 4 : 0) | (dc < 0 ? 16 : 0);
    };
    if (!source.present || (source.flags & sides(dColumn, dRow))) return false;
    const Cell target = cell(tc * rows + tr);
    if (!walkable(target)) return false;
    // A wall the target alone records stops the step as well.
    if (target.flags & sides(-dColumn, -dRow)) return false;
    if (dColumn != 0 && dRow != 0) {
        if (!walkable(cell(tc * rows + r)) || !walkable(cell(c * rows + tr))) return false;
    }
    switch (mode) {
    case 0:
        return true;
    case 1:
        return !target.laid;
    case 2:
        return target.laid;
    default:
        return false;
    }
}

template <typename CellOf>
bool StepAllowedBy(CellOf&& cell, int32_t columns, int32_t rows, int32_t from, int32_t dColumn,
                   int32_t dRow, bool floorBit, int32_t mode) {
    if (from < 0 || from >= columns * rows) return false;
    const Cell source = cell(from);
    return StepAllowedFrom(cell, columns, rows, from / rows, from % rows, source, dColumn, dRow,
                           floorBit, mode);
}

// The same over the blocks of a storey as they are now.
bool StepAllowed(const MallFloor* storey, int32_t from, int32_t dColumn, int32_t dRow,
                 bool floorBit, int32_t mode);

} // namespace storey_grid
