// Small geometric records, the table-driven square roots and the point and
// vector array transforms.
#pragma once

#include <cstdint>

struct Matrix;

struct Vector2 {
    float x;
    float y;
};

struct Vector3 {
    float x;
    float y;
    float z;
};

struct Sphere {
    Vector3 centre;
    float radius;
};

// Entries in each square-root table.
constexpr int32_t VECTOR_SQRT_TABLE_SIZE = 4096;

// Array transform routine: out[i] = in[i] transformed by the matrix; out may equal in.
using VectorTransformRoutine = Vector3* (*)(Vector3* out, const Vector3* in, int32_t count,
                                            const Matrix* matrix);

// Vector module slice.
struct VectorModuleGlobals {
    uint32_t* sqrtTable;
    uint32_t* invSqrtTable;
    VectorTransformRoutine transformPoints;
    VectorTransformRoutine transformVectors;
};

// About 11 bits of mantissa precision; 0 gives 0.
float MathSqrt(float x);
float MathInvSqrt(float x);

float Vector3Length(const Vector3* v);
float Vector2Length(const Vector2* v);
// Returns the length; a zero vector posts ERR_ZERO_VECTOR and yields zero.
float Vector3Normalize(Vector3* out, const Vector3* in);
// Returns the reciprocal length; no error for a zero vector.
float Vector3NormalizeFast(Vector3* out, const Vector3* in);

Vector3* Vector3TransformPoints(Vector3* out, const Vector3* in, int32_t count,
                                const Matrix* matrix);
Vector3* Vector3TransformVectors(Vector3* out, const Vector3* in, int32_t count,
                                 const Matrix* matrix);
Vector3* VectorTransformPointsDefault(Vector3* out, const Vector3* in, int32_t count,
                                      const Matrix* matrix);
Vector3* VectorTransformVectorsDefault(Vector3* out, const Vector3* in, int32_t count,
                                       const Matrix* matrix);
// Null restores the default routine.
int32_t VectorSetTransformRoutines(VectorTransformRoutine points, VectorTransformRoutine vectors);

// Table entry `index` as the module builds it (for tests and table-less use).
uint32_t VectorSqrtTableEntry(int32_t index);
uint32_t VectorInvSqrtTableEntry(int32_t index);

void* VectorModuleOpen(void* instance, int32_t offset, int32_t size);
void* VectorModuleClose(void* instance, int32_t offset, int32_t size);
