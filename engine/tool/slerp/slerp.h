// Interpolation between two transform matrices: the orientation turns about
// the single axis that carries the start into the end, the position moves
// in a straight line.
#pragma once

#include <cstdint>

#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

constexpr uint32_t PLUGIN_ID_SLERP = 0x118;

// The start (end) matrix is the caller's, referenced instead of copied.
constexpr uint32_t SLERP_REF_START = 0x01;
constexpr uint32_t SLERP_REF_END = 0x02;

// Below this angle (degrees) the matrices are interpolated row by row.
constexpr float SLERP_LINEAR_ANGLE = 2.0f;

struct Slerp {
    uint32_t flags;
    Matrix* start;
    Matrix* end;
    Vector3 axis; // unit axis of the rotation from start to end
    float angle;  // its angle in degrees
    int32_t linear;
};

// Null (error posted) when memory fails.
Slerp* SlerpCreate(uint32_t flags);
Slerp* SlerpSetMatrices(Slerp* slerp, Matrix* start, Matrix* end);
// t clamps to [0, 1]; returns out.
Matrix* SlerpInterpolate(Slerp* slerp, Matrix* out, float t);
void SlerpDestroy(Slerp* slerp);
