/*
 * Transforms packed positions, and normals when given, by one matrix per call or by a weighted sum
 * of palette matrices per vertex. Each public function hands a loop a small callable that yields
 * the matrix rows for vertex v; the loop applies them and writes the result at the caller's
 * stride. The work exists twice, in plain floats and in four-lane SSE, and the unsuffixed names
 * are bound to one of the two when compiling. Nothing is allocated and no state is kept between
 * calls.
 */
#include "engine/plugin/skin2/skinblend.h"

#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Settled when compiling; __x86_64__ is enough by itself because SSE belongs to that
// architecture's baseline.
#define SKIN_HAVE_SSE 1
#else
#define SKIN_HAVE_SSE 0
#endif

namespace {

// ---- scalar ----------------------------------------------------------------

// Three rows of a 3 x 3 part and a translation, as plain floats.
struct Rows {
    float r[4][3];
};

// Picks the fields by name, so the flag and padding words between the rows never enter the scalar
// arithmetic.
Rows RowsOf(const Matrix& m) {
    return {{{m.right.x, m.right.y, m.right.z},
             {m.up.x, m.up.y, m.up.z},
             {m.at.x, m.at.y, m.at.z},
             {m.position.x, m.position.y, m.position.z}}};
}

// The translation row is weighted like the others, so the blend equals the weighted mean of the
// separately moved points: weights 0.75 and 0.25 on x translations 4 and 8 give 3 + 2 = 5.
void AddWeighted(Rows* out, const Matrix& m, float w) {
    const Rows s = RowsOf(m);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) out->r[i][c] += w * s.r[i][c];
}

Rows Scaled(const Matrix& m, float w) {
    Rows out{};
    AddWeighted(&out, m, w);
    return out;
}

// Copies exactly 12 bytes, since the next field of the vertex may follow directly; memcpy also
// spares `out` any alignment demand.
void Store(uint8_t* out, float x, float y, float z) {
    const float v[3] = {x, y, z};
    std::memcpy(out, v, 12);
}

// Treats the vertex as a row vector: output component c sums column c over the three rows, and
// positions then add row 3. Normals go through the same 3 x 3 part.
void ApplyRows(const Rows& m, const Vector3* inP, uint8_t* outP, const Vector3* inN,
               uint8_t* outN) {
    const Vector3 p = *inP;
    float o[3];
    for (int c = 0; c < 3; ++c)
        o[c] = p.x * m.r[0][c] + p.y * m.r[1][c] + p.z * m.r[2][c] + m.r[3][c];
    Store(outP, o[0], o[1], o[2]);
    if (inN && outN) {
        const Vector3 n = *inN;
        for (int c = 0; c < 3; ++c) o[c] = n.x * m.r[0][c] + n.y * m.r[1][c] + n.z * m.r[2][c];
        Store(outN, o[0], o[1], o[2]);
    }
}

// Slot 0 sits in the lowest byte: the word 0x0503 gives bone 3 for k = 0 and bone 5 for k = 1.
uint32_t Bone(uint32_t word, int k) { return (word >> (8 * k)) & 0xFF; }

// The blended rows of one vertex; `four` adds the third and fourth weights.
Rows BlendedScalar(const float* w, uint32_t idx, const Matrix* palette, bool four) {
    // A full first weight takes its matrix unscaled and ignores the other slots. Weights are
    // otherwise used as given, without normalising: a sum of 0.9 scales the result by 0.9.
    if (w[0] >= 1.0f) return RowsOf(palette[Bone(idx, 0)]);
    Rows m = Scaled(palette[Bone(idx, 0)], w[0]);
    // The second matrix is read even when its weight is 0, so its index must lie inside the
    // palette as well.
    AddWeighted(&m, palette[Bone(idx, 1)], w[1]);
    // Relies on weights in descending order, as SkinSortWeights leaves them: a zero third weight
    // means the fourth is not looked at. {0.5, 0.3, 0.2, 0} reads three matrices.
    if (four && w[2] > 0.0f) {
        AddWeighted(&m, palette[Bone(idx, 2)], w[2]);
        if (w[3] > 0.0f) AddWeighted(&m, palette[Bone(idx, 3)], w[3]);
    }
    return m;
}

template <typename RowsFor>
void LoopScalar(uint32_t count, uint8_t* outP, const Vector3* inP, uint8_t* outN,
                const Vector3* inN, uint32_t stride, RowsFor rowsFor) {
    // Inputs advance by 12 bytes and outputs by `stride`: at stride 32, vertex 2 is read from byte
    // 24 and written at byte 64.
    for (uint32_t v = 0; v < count; ++v) {
        ApplyRows(rowsFor(v), inP + v, outP + v * stride, inN ? inN + v : nullptr,
                  outN ? outN + v * stride : nullptr);
    }
}

// ---- SSE -------------------------------------------------------------------

#if SKIN_HAVE_SSE
struct Rows4 {
    __m128 r[4];
};

// Takes the matrix as 16 consecutive floats, so lane 3 of each row holds its flag or padding word;
// Store4 drops that lane. The unaligned loads let callers pass a matrix at any float address.
inline Rows4 Load(const Matrix& m) {
    const float* f = reinterpret_cast<const float*>(&m);
    return {{_mm_loadu_ps(f), _mm_loadu_ps(f + 4), _mm_loadu_ps(f + 8), _mm_loadu_ps(f + 12)}};
}

inline void AddWeighted4(Rows4* out, const Matrix& m, float w) {
    const Rows4 s = Load(m);
    const __m128 ww = _mm_set1_ps(w);
    for (int i = 0; i < 4; ++i) out->r[i] = _mm_add_ps(out->r[i], _mm_mul_ps(ww, s.r[i]));
}

// Follows the same cases in the same order as BlendedScalar; a change to one needs the same change
// in the other.
inline Rows4 Blended4(const float* w, uint32_t idx, const Matrix* palette, bool four) {
    if (w[0] >= 1.0f) return Load(palette[Bone(idx, 0)]);
    Rows4 m = Load(palette[Bone(idx, 0)]);
    const __m128 w0 = _mm_set1_ps(w[0]);
    for (__m128& r : m.r) r = _mm_mul_ps(w0, r);
    AddWeighted4(&m, palette[Bone(idx, 1)], w[1]);
    if (four && w[2] > 0.0f) {
        AddWeighted4(&m, palette[Bone(idx, 2)], w[2]);
        if (w[3] > 0.0f) AddWeighted4(&m, palette[Bone(idx, 3)], w[3]);
    }
    return m;
}

// _mm_store_ps needs a 16-byte aligned target, which a vertex at an arbitrary stride can't
// promise, hence the temporary. Copying 12 of its 16 bytes keeps lane 3 out of the next vertex
// field.
inline void Store4(uint8_t* out, __m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    std::memcpy(out, f, 12);
}

// Spreads each coordinate over all lanes and multiplies whole rows, so one vertex is finished per
// call.
inline void Apply4(const Rows4& m, const Vector3* inP, uint8_t* outP, const Vector3* inN,
                   uint8_t* outN) {
    __m128 o = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(inP->x), m.r[0]),
                                                _mm_mul_ps(_mm_set1_ps(inP->y), m.r[1])),
                                     _mm_mul_ps(_mm_set1_ps(inP->z), m.r[2])),
                          m.r[3]);
    Store4(outP, o);
    if (inN && outN) {
        // Row 3 is left out here, so normals turn with the bone but don't move with it.
        o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(inN->x), m.r[0]),
                                  _mm_mul_ps(_mm_set1_ps(inN->y), m.r[1])),
                       _mm_mul_ps(_mm_set1_ps(inN->z), m.r[2]));
        Store4(outN, o);
    }
}

template <typename RowsFor>
void Loop4(uint32_t count, uint8_t* outP, const Vector3* inP, uint8_t* outN, const Vector3* inN,
           uint32_t stride, RowsFor rowsFor) {
    for (uint32_t v = 0; v < count; ++v) {
        Apply4(rowsFor(v), inP + v, outP + v * stride, inN ? inN + v : nullptr,
               outN ? outN + v * stride : nullptr);
    }
}
#endif

} // namespace

void SkinBlendRigidScalar(uint32_t count, const Matrix* matrix, uint8_t* outP, const Vector3* inP,
                          uint8_t* outN, const Vector3* inN, uint32_t stride) {
    // The rows are read once before the loop, and the callable ignores the vertex number.
    const Rows m = RowsOf(*matrix);
    LoopScalar(count, outP, inP, outN, inN, stride, [&](uint32_t) { return m; });
}

// Takes the bone in slot 0 at full weight; the other three index bytes are not looked at.
void SkinBlend1Scalar(uint32_t count, const uint32_t* indices, const Matrix* palette, uint8_t* outP,
                      const Vector3* inP, uint8_t* outN, const Vector3* inN, uint32_t stride) {
    LoopScalar(count, outP, inP, outN, inN, stride,
               [&](uint32_t v) { return RowsOf(palette[Bone(indices[v], 0)]); });
}

void SkinBlend2Scalar(uint32_t count, const float* weights, const uint32_t* indices,
                      const Matrix* palette, uint8_t* outP, const Vector3* inP, uint8_t* outN,
                      const Vector3* inN, uint32_t stride) {
    // Weights lie four to a vertex even though two are used: those of vertex 3 start at float 12.
    LoopScalar(count, outP, inP, outN, inN, stride, [&](uint32_t v) {
        return BlendedScalar(weights + 4 * v, indices[v], palette, false);
    });
}

void SkinBlend4Scalar(uint32_t count, const float* weights, const uint32_t* indices,
                      const Matrix* palette, uint8_t* outP, const Vector3* inP, uint8_t* outN,
                      const Vector3* inN, uint32_t stride) {
    LoopScalar(count, outP, inP, outN, inN, stride, [&](uint32_t v) {
        return BlendedScalar(weights + 4 * v, indices[v], palette, true);
    });
}

#if SKIN_HAVE_SSE
bool SkinBlendHasSSE() { return true; }

void SkinBlendRigid(uint32_t count, const Matrix* matrix, uint8_t* outP, const Vector3* inP,
                    uint8_t* outN, const Vector3* inN, uint32_t stride) {
    const Rows4 m = Load(*matrix);
    Loop4(count, outP, inP, outN, inN, stride, [&](uint32_t) { return m; });
}

void SkinBlend1(uint32_t count, const uint32_t* indices, const Matrix* palette, uint8_t* outP,
                const Vector3* inP, uint8_t* outN, const Vector3* inN, uint32_t stride) {
    Loop4(count, outP, inP, outN, inN, stride,
          [&](uint32_t v) { return Load(palette[Bone(indices[v], 0)]); });
}

void SkinBlend2(uint32_t count, const float* weights, const uint32_t* indices,
                const Matrix* palette, uint8_t* outP, const Vector3* inP, uint8_t* outN,
                const Vector3* inN, uint32_t stride) {
    Loop4(count, outP, inP, outN, inN, stride,
          [&](uint32_t v) { return Blended4(weights + 4 * v, indices[v], palette, false); });
}

void SkinBlend4(uint32_t count, const float* weights, const uint32_t* indices,
                const Matrix* palette, uint8_t* outP, const Vector3* inP, uint8_t* outN,
                const Vector3* inN, uint32_t stride) {
    Loop4(count, outP, inP, outN, inN, stride,
          [&](uint32_t v) { return Blended4(weights + 4 * v, indices[v], palette, true); });
}
#else
bool SkinBlendHasSSE() { return false; }

// Without SSE the plain names forward to the scalar versions, so callers need no condition of
// their own.
void SkinBlendRigid(uint32_t count, const Matrix* matrix, uint8_t* outP, const Vector3* inP,
                    uint8_t* outN, const Vector3* inN, uint32_t stride) {
    SkinBlendRigidScalar(count, matrix, outP, inP, outN, inN, stride);
}
void SkinBlend1(uint32_t count, const uint32_t* indices, const Matrix* palette, uint8_t* outP,
                const Vector3* inP, uint8_t* outN, const Vector3* inN, uint32_t stride) {
    SkinBlend1Scalar(count, indices, palette, outP, inP, outN, inN, stride);
}
void SkinBlend2(uint32_t count, const float* weights, const uint32_t* indices,
                const Matrix* palette, uint8_t* outP, const Vector3* inP, uint8_t* outN,
                const Vector3* inN, uint32_t stride) {
    SkinBlend2Scalar(count, weights, indices, palette, outP, inP, outN, inN, stride);
}
void SkinBlend4(uint32_t count, const float* weights, const uint32_t* indices,
                const Matrix* palette, uint8_t* outP, const Vector3* inP, uint8_t* outN,
                const Vector3* inN, uint32_t stride) {
    SkinBlend4Scalar(count, weights, indices, palette, outP, inP, outN, inN, stride);
}
#endif
