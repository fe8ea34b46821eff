// Rotation quaternions: the imaginary part (x, y, z), then the real part w.
#pragma once

#include <cstdint>

struct Matrix;

struct Quaternion {
    float x;
    float y;
    float z;
    float w;
};

// The rotation quaternion of the matrix's 3 x 3 part; 1, or 0 (nothing
// touched) when either argument is null.
int32_t QuaternionFromMatrix(Quaternion* out, const Matrix* matrix);
