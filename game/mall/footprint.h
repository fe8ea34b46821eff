// Which grid blocks a footprint covers at each of its four angles, and how
// its wall bits turn with it. Plain functions on numbers: the game lays
// objects with them and the data generator checks its models with them.
#pragma once

#include <cstdint>
#include <vector>

// Wall bits turned by a y angle in degrees: bit 0 is kept; north, east, south
// and west move round by the angle; angles other than 0, 90, 180 and 270
// keep no side.
int32_t TurnWallBits(int32_t bits, int32_t angle);

// A footprint of `width` rows of `depth` cells on a grid of `rows` rows of
// `columns` blocks; `origin` is the grid index it is laid at and `ox`, `oz`
// the origin offset in blocks.
struct FootprintWalk {
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t origin = 0;
    int32_t width = 0;
    int32_t depth = 0;
    int32_t ox = 0;
    int32_t oz = 0;
    int32_t angle = 0;
};

// A grid place as row and column (row = index / columns).
struct GridPlace {
    int32_t row = 0;
    int32_t column = 0;
};

// The grid place of cell (r, c), cell depth x r + c, which may lie off the grid.
GridPlace FootprintCellPlace(const FootprintWalk& walk, int32_t r, int32_t c);
// The change of grid place of one step within a footprint row (+1 index at 0
// degrees, -columns at 90, -1 at 180, +columns at 270); {0, 0} at other angles.
GridPlace FootprintRowStep(int32_t angle);
// The index of a place, -1 when it lies off the grid.
int32_t GridPlaceIndex(const FootprintWalk& walk, GridPlace place);

// The covered indices in walking order (element k covers cell k). False, with
// `out` empty, when the origin or any covered block lies off the grid, or the
// angle is not a right angle.
bool WalkFootprint(const FootprintWalk& walk, std::vector<int32_t>& out);
