/*
 * Maps points to grid cells and answers whether a person may step between them. Every function
 * takes the storey as it stands and keeps nothing between calls. The step rules live in the
 * header's templates; here they are fed from the storey's blocks through ReadCell.
 */
#include "game/people/storeygrid.h"

#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"

namespace storey_grid {

int32_t Columns(const MallFloor* storey) { return storey ? storey->Shape().rows : 0; }

int32_t Rows(const MallFloor* storey) { return storey ? storey->Shape().columns : 0; }

float BlockSize(const VornGame* game) { return game && game->map ? game->map->blockSize : 4.0f; }

Spot Locate(const MallFloor* storey, float blockSize, float x, float z) {
    Spot spot;
    if (!storey || blockSize <= 0.0f) return spot;
    const float half = blockSize * 0.5f;
    // With blocks of 4, a point 5 east and 5 north (-z) of the origin gives 7 / 4 = 1.75 on both
    // axes: column 1, row 1.
    const float cx = (x - storey->origin.x + half) / blockSize;
    const float rz = -((z - storey->origin.z - half) / blockSize);
    // The cast truncates towards zero, so -0.5 would land in column 0 without the sign test.
    spot.column = cx < 0.0f ? -1 : static_cast<int32_t>(cx);
    spot.row = rz < 0.0f ? -1 : static_cast<int32_t>(rz);
    const int32_t columns = Columns(storey), rows = Rows(storey);
    if (spot.column >= 0 && spot.column < columns && spot.row >= 0 && spot.row < rows)
        spot.index = spot.column * rows + spot.row;
    return spot;
}

float WalkInHeading(const MallFloor* storey, float blockSize, int32_t columns, int32_t rows,
                    float x, float z) {
    if (!storey) return -1.0f;
    const float minX = storey->origin.x - blockSize * 0.5f;
    const float maxX = minX + static_cast<float>(columns) * blockSize;
    const float maxZ = storey->origin.z + blockSize * 0.5f;
    const float minZ = maxZ - static_cast<float>(rows) * blockSize;
    if (z > maxZ) return 180.0f;
    // The edge comparisons match Locate: a point exactly on minZ or maxX is already off the grid.
    if (z <= minZ) return 0.0f;
    if (x < minX) return 90.0f;
    if (x >= maxX) return 270.0f;
    return -1.0f;
}

Cell ReadCell(const MallFloor* storey, int32_t index) {
    Cell cell;
    const MallBlock* b = storey ? storey->blocks.BlockAt(index) : nullptr;
    if (!b) return cell;
    cell.flags = b->cell.flags;
    cell.kind = b->cell.cellKind;
    // The floor-laid flag: the block wears a floor piece.
    cell.laid = b->floorMaterial != nullptr;
    cell.present = true;
    return cell;
}

bool StepAllowed(const MallFloor* storey, int32_t from, int32_t dColumn, int32_t dRow,
                 bool floorBit, int32_t mode) {
    if (!storey) return false;
    Cell read;
    // Each call overwrites the same `read`, so a cell needed after the next call must be copied.
    auto cell = [&](int32_t index) -> const Cell& { return read = ReadCell(storey, index); };
    return StepAllowedBy(cell, Columns(storey), Rows(storey), from, dColumn, dRow, floorBit, mode);
}

} // namespace storey_grid
