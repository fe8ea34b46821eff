/*
 * Turns a footprint on a grid into the block indices it covers. WalkFootprint checks the grid and
 * the angle, then visits each cell row by row, asking FootprintCellPlace for its place and
 * GridPlaceIndex for its index. FootprintRowStep serves there as the test for a right angle. No
 * state is kept between calls.
 */
#include "game/mall/footprint.h"

#include <cstddef>

int32_t TurnWallBits(int32_t bits, int32_t angle) {
    // Sides in order north, east, south, west: a quarter turn moves each one on.
    static constexpr int32_t kSides[4] = {2, 4, 8, 16};
    int32_t turned = bits & 1;
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return turned;
    const int32_t quarters = angle / 90;
    for (int k = 0; k < 4; ++k) {
        // At 90 degrees quarters is 1, so north (k = 0, bit 2) lands on kSides[3], which is west
        // (bit 16). Adding 4 keeps the index from going negative.
        if (bits & kSides[k]) turned |= kSides[(k + 4 - quarters) % 4];
    }
    return turned;
}

GridPlace FootprintRowStep(int32_t angle) {
    switch (angle) {
    case 0:
        return {0, 1};
    case 90:
        return {-1, 0};
    case 180:
        return {0, -1};
    case 270:
        return {1, 0};
    default:
        return {0, 0};
    }
}

GridPlace FootprintCellPlace(const FootprintWalk& walk, int32_t r, int32_t c) {
    const int32_t columns = walk.columns > 0 ? walk.columns : 1;
    const int32_t row = walk.origin / columns, column = walk.origin % columns;
    switch (walk.angle) {
    case 0:
        // With 10 columns, origin 45 and ox 1, cell (0, 0) is row 4 - 1 + 0, column 5, which is
        // index 35.
        return {row - walk.ox + r, column + walk.oz + c};
    case 90:
        return {row - walk.oz - c, column - walk.ox + r};
    case 180:
        return {row + walk.ox - r, column - walk.oz - c};
    case 270:
        return {row + walk.oz + c, column + walk.ox - r};
    default:
        return {-1, -1};
    }
}

int32_t GridPlaceIndex(const FootprintWalk& walk, GridPlace place) {
    if (place.row < 0 || place.row >= walk.rows || place.column < 0 || place.column >= walk.columns)
        return -1;
    return place.row * walk.columns + place.column;
}

bool WalkFootprint(const FootprintWalk& walk, std::vector<int32_t>& out) {
    out.clear();
    // Multiplied in 64 bits, so a huge grid cannot overflow the bound.
    const int64_t count = static_cast<int64_t>(walk.columns) * walk.rows;
    if (walk.origin < 0 || walk.origin >= count || walk.width < 0 || walk.depth < 0) return false;
    if (FootprintRowStep(walk.angle).row == 0 && FootprintRowStep(walk.angle).column == 0)
        return false;
    out.reserve(static_cast<size_t>(walk.width) * static_cast<size_t>(walk.depth));
    for (int32_t r = 0; r < walk.width; ++r) {
        for (int32_t c = 0; c < walk.depth; ++c) {
            const int32_t index = GridPlaceIndex(walk, FootprintCellPlace(walk, r, c));
            if (index < 0) {
                out.clear();
                return false;
            }
            out.push_back(index);
        }
    }
    return true;
}
