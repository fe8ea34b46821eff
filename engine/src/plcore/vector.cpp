/*
 * Computes approximate square roots by table lookup, builds vector lengths and normalisation on
 * them, and runs point and vector arrays through replaceable transform routines. The tables and
 * routine pointers live in the module's slice of the engine instance, which Globals finds.
 * VectorModuleOpen fills that slice and VectorModuleClose frees the tables. While the module is
 * closed, the roots compute the entry they need on the spot and the transforms use the default
 * routines, so only replacing the routines needs an open module.
 */
#include "engine/src/plcore/vector.h"

#include <bit>
#include <cmath>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/memory.h"

namespace {
// Globals checks s_vectorOpen before using this, so the -1 never becomes an address.
int32_t s_vectorOffset = -1;
bool s_vectorOpen = false;

VectorModuleGlobals* Globals() {
    if (!s_vectorOpen || !g_engine) return nullptr;
    return reinterpret_cast<VectorModuleGlobals*>(reinterpret_cast<char*>(g_engine) +
                                                  s_vectorOffset);
}

constexpr uint32_t kSampleBase = 0x3F800000u; // 1.0
constexpr uint32_t kSampleStep = 0x1000u;
constexpr int32_t kHalf = VECTOR_SQRT_TABLE_SIZE / 2;
// Each bias is half the exponent bits of one sample octave: 0x3F800000 >> 1 for [1, 2) and
// 0x40000000 >> 1 for [2, 4). An entry is stored with its bias removed, and the lookup adds the
// input's own half exponent instead.
constexpr uint32_t kLowBias = 0x1FC00000u;
constexpr uint32_t kHighBias = 0x20000000u;
constexpr uint32_t kExponentMask = 0x3FC00000u;

// The sample behind a table entry: entries 2048.. hold [1, 2), entries ..2047 hold [2, 4).
float SampleFor(int32_t index, bool* lowOctave) {
    // The top index bit is the lowest exponent bit, which is set for 1.0 (exponent 127) and clear
    // for 2.0 (128). That puts [1, 2) in the upper half.
    int32_t k = index >= kHalf ? index - kHalf : index + kHalf;
    *lowOctave = k < kHalf;
    return std::bit_cast<float>(kSampleBase + static_cast<uint32_t>(k) * kSampleStep);
}

// Keeps the lowest exponent bit and the top 11 mantissa bits.
uint32_t TableIndex(uint32_t j) { return (j >> 12) & 0xFFFu; }

uint32_t SqrtEntry(VectorModuleGlobals* g, uint32_t index) {
    return (g && g->sqrtTable) ? g->sqrtTable[index]
                               : VectorSqrtTableEntry(static_cast<int32_t>(index));
}

uint32_t InvSqrtEntry(VectorModuleGlobals* g, uint32_t index) {
    return (g && g->invSqrtTable) ? g->invSqrtTable[index]
                                  : VectorInvSqrtTableEntry(static_cast<int32_t>(index));
}

Vector3 Scaled(const Vector3& v, float s) { return Vector3{v.x * s, v.y * s, v.z * s}; }
float SquaredLength(const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
} // namespace

uint32_t VectorSqrtTableEntry(int32_t index) {
    bool low = false;
    float root = std::sqrt(SampleFor(index & 0xFFF, &low));
    return std::bit_cast<uint32_t>(root) - (low ? kLowBias : kHighBias);
}

// The biases trade places compared with the square root because MathInvSqrt adds the complemented
// exponent, which is 0x20000000 for [1, 2) and 0x1FC00000 for [2, 4).
uint32_t VectorInvSqrtTableEntry(int32_t index) {
    bool low = false;
    float root = std::sqrt(SampleFor(index & 0xFFF, &low));
    float inv = 1.0f / root;
    return std::bit_cast<uint32_t>(inv) - (low ? kHighBias : kLowBias);
}

// The table supplies the root of the mantissa and the shifted exponent supplies the power of two.
// For 4.0 (0x40800000) the index is 0x800 with entry 0x1FC00000; adding 0x20400000 gives
// 0x40000000, which is 2.0.
float MathSqrt(float x) {
    uint32_t i = std::bit_cast<uint32_t>(x);
    // The table has no entry for zero and would return a tiny nonzero root.
    if (i == 0) return 0.0f;
    // Half a table step rounds to the nearest sample; a carry out of the mantissa moves into the
    // exponent as it should.
    uint32_t j = i + 0x800u;
    uint32_t bits = SqrtEntry(Globals(), TableIndex(j)) + ((j >> 1) & kExponentMask);
    return std::bit_cast<float>(bits);
}

// Complementing the bits negates the halved exponent. For 4.0 the entry 0x1F800000 plus 0x1F800000
// gives 0x3F000000, which is 0.5.
float MathInvSqrt(float x) {
    uint32_t i = std::bit_cast<uint32_t>(x);
    // Returning 0 rather than a huge number keeps a normalised zero vector at zero.
    if (i == 0) return 0.0f;
    uint32_t j = i + 0x800u;
    uint32_t bits = InvSqrtEntry(Globals(), TableIndex(j)) + ((~j >> 1) & kExponentMask);
    return std::bit_cast<float>(bits);
}

float Vector3Length(const Vector3* v) { return MathSqrt(SquaredLength(*v)); }

float Vector2Length(const Vector2* v) { return MathSqrt(v->x * v->x + v->y * v->y); }

float Vector3Normalize(Vector3* out, const Vector3* in) {
    float squared = SquaredLength(*in);
    // The squared length is taken before out is written, so out may be the same vector as in.
    float length = MathSqrt(squared);
    *out = Scaled(*in, MathInvSqrt(squared));
    // Also reached by a vector so short that its squares underflow to zero.
    if (!(length > 0.0f)) ErrorPost(ERR_ID_CORE, ERR_ZERO_VECTOR);
    return length;
}

float Vector3NormalizeFast(Vector3* out, const Vector3* in) {
    float recip = MathInvSqrt(SquaredLength(*in));
    *out = Scaled(*in, recip);
    return recip;
}

Vector3* VectorTransformPointsDefault(Vector3* out, const Vector3* in, int32_t count,
                                      const Matrix* m) {
    for (int32_t i = 0; i < count; ++i) {
        // Each result is built in full before it is stored, so transforming in place works. An out
        // that starts a few elements after in would overwrite inputs not yet read.
        Vector3 p = in[i];
        out[i] = Vector3{p.x * m->right.x + p.y * m->up.x + p.z * m->at.x + m->position.x,
                         p.x * m->right.y + p.y * m->up.y + p.z * m->at.y + m->position.y,
                         p.x * m->right.z + p.y * m->up.z + p.z * m->at.z + m->position.z};
    }
    return out;
}

// Leaves out the matrix position, so directions are turned and scaled but not moved.
Vector3* VectorTransformVectorsDefault(Vector3* out, const Vector3* in, int32_t count,
                                       const Matrix* m) {
    for (int32_t i = 0; i < count; ++i) {
        Vector3 v = in[i];
        out[i] = Vector3{v.x * m->right.x + v.y * m->up.x + v.z * m->at.x,
                         v.x * m->right.y + v.y * m->up.y + v.z * m->at.y,
                         v.x * m->right.z + v.y * m->up.z + v.z * m->at.z};
    }
    return out;
}

Vector3* Vector3TransformPoints(Vector3* out, const Vector3* in, int32_t count,
                                const Matrix* matrix) {
    if (count <= 0) return out;
    VectorModuleGlobals* g = Globals();
    // The pointer needs no null check: opening the module and VectorSetTransformRoutines both
    // store a real routine.
    VectorTransformRoutine routine = g ? g->transformPoints : VectorTransformPointsDefault;
    return routine(out, in, count, matrix);
}

Vector3* Vector3TransformVectors(Vector3* out, const Vector3* in, int32_t count,
                                 const Matrix* matrix) {
    if (count <= 0) return out;
    VectorModuleGlobals* g = Globals();
    VectorTransformRoutine routine = g ? g->transformVectors : VectorTransformVectorsDefault;
    return routine(out, in, count, matrix);
}

int32_t VectorSetTransformRoutines(VectorTransformRoutine points, VectorTransformRoutine vectors) {
    VectorModuleGlobals* g = Globals();
    if (!g) return 0; // the routines live in the module's slice
    // Both routines are replaced on each call, so passing null for one resets it rather than
    // keeping the current one.
    g->transformPoints = points ? points : VectorTransformPointsDefault;
    g->transformVectors = vectors ? vectors : VectorTransformVectorsDefault;
    return 1;
}

void* VectorModuleOpen(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<VectorModuleGlobals*>(static_cast<char*>(instance) + offset);
    g->transformPoints = VectorTransformPointsDefault;
    g->transformVectors = VectorTransformVectorsDefault;
    constexpr size_t bytes = sizeof(uint32_t) * VECTOR_SQRT_TABLE_SIZE;
    g->sqrtTable = static_cast<uint32_t*>(EngineMalloc(bytes));
    if (!g->sqrtTable) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    g->invSqrtTable = static_cast<uint32_t*>(EngineMalloc(bytes));
    if (!g->invSqrtTable) {
        EngineFree(g->sqrtTable);
        g->sqrtTable = nullptr;
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    for (int32_t index = 0; index < VECTOR_SQRT_TABLE_SIZE; ++index) {
        g->sqrtTable[index] = VectorSqrtTableEntry(index);
        g->invSqrtTable[index] = VectorInvSqrtTableEntry(index);
    }
    // Published last, so on a first open Globals does not hand out the slice until both tables are
    // filled.
    s_vectorOffset = offset;
    s_vectorOpen = true;
    return instance;
}

void* VectorModuleClose(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<VectorModuleGlobals*>(static_cast<char*>(instance) + offset);
    EngineFree(g->sqrtTable);
    EngineFree(g->invSqrtTable);
    g->sqrtTable = nullptr;
    g->invSqrtTable = nullptr;
    // From here Globals returns null and lookups no longer reach the freed tables.
    s_vectorOpen = false;
    return instance;
}
