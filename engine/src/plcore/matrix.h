// Matrices: row vectors (p' = p.x * right + p.y * up + p.z * at + position),
// A x B applies A first, angles in degrees.
#pragma once

#include <cstdint>

#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/vector.h"

constexpr uint32_t MATRIX_FLAG_NORMAL = 0x00001;
constexpr uint32_t MATRIX_FLAG_ORTHOGONAL = 0x00002;
constexpr uint32_t MATRIX_FLAG_IDENTITY = 0x20000;
constexpr uint32_t MATRIX_FLAGS_ORTHONORMAL = MATRIX_FLAG_NORMAL | MATRIX_FLAG_ORTHOGONAL;
constexpr uint32_t MATRIX_FLAGS_ALL = MATRIX_FLAGS_ORTHONORMAL | MATRIX_FLAG_IDENTITY;

enum CombineMode : int32_t {
    COMBINE_REPLACE = 0,
    COMBINE_PRECONCAT = 1,
    COMBINE_POSTCONCAT = 2,
};

// 16 words: four rows of four; the words after up, at and position carry nothing.
struct Matrix {
    Vector3 right;
    uint32_t flags;
    Vector3 up;
    uint32_t pad1;
    Vector3 at;
    uint32_t pad2;
    Vector3 position;
    uint32_t pad3;
};
static_assert(sizeof(Matrix) == 64);

using MatrixMultiplyRoutine = void (*)(Matrix* out, const Matrix* a, const Matrix* b);

constexpr uint32_t MATRIX_FREELIST_BLOCK_ENTRIES = 256;
constexpr float MATRIX_DEFAULT_TOLERANCE = 0.01f;

// Matrix module slice.
struct MatrixModuleGlobals {
    FreeList* freeList;
    uint32_t identityMask;
    MatrixMultiplyRoutine multiply;
    float tolerances[3]; // normal, orthogonal, identity
};

Matrix* MatrixCreate();
int32_t MatrixDestroy(Matrix* matrix);

// out must differ from a and b.
Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b);
void MatrixMultiplyDefault(Matrix* out, const Matrix* a, const Matrix* b);
// Null restores MatrixMultiplyDefault.
int32_t MatrixSetMultiplyRoutine(MatrixMultiplyRoutine routine);

// Tolerances {normal, orthogonal, identity}; null takes the module's.
Matrix* MatrixUpdateFlags(Matrix* matrix, const float* tolerances);
Matrix* MatrixClearFlags(Matrix* matrix);

// out may equal in.
Matrix* MatrixOrthoNormalize(Matrix* out, const Matrix* in);
Matrix* MatrixOrthoNormalizeThunk(Matrix* out, const Matrix* in);

Matrix* MatrixRotate(Matrix* matrix, const Vector3* axis, float degrees, int32_t combine);
Matrix* MatrixRotateOneMinusCosineSine(Matrix* matrix, const Vector3* unitAxis,
                                       float oneMinusCosine, float sine, int32_t combine);
Matrix* MatrixScale(Matrix* matrix, const Vector3* scale, int32_t combine);
Matrix* MatrixTranslate(Matrix* matrix, const Vector3* offset, int32_t combine);
Matrix* MatrixTransform(Matrix* matrix, const Matrix* other, int32_t combine);

Matrix* MatrixInvert(Matrix* out, const Matrix* in);
Matrix* MatrixInvertGeneric(Matrix* out, const Matrix* in);

const Matrix* MatrixQueryRotation(const Matrix* matrix, Vector3* axis, float* degrees,
                                  Vector3* centre);
Vector3* MatrixAxisFromDiagonal(Vector3* axis, const Matrix* matrix);

float MatrixDeterminant(const Matrix* matrix);
float MatrixNormalError(const Matrix* matrix);
float MatrixOrthogonalError(const Matrix* matrix);
float MatrixIdentityError(const Matrix* matrix);

void* MatrixModuleOpen(void* instance, int32_t offset, int32_t size);
void* MatrixModuleClose(void* instance, int32_t offset, int32_t size);
