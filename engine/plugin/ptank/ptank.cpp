// Tank instancing: four vertices a particle, written by the writers that the
// data flags choose.
#include <cmath>
#include <cstring>

#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"

namespace {

// Turns each particle of a tank into the four corner vertices of a quad, written to strided output
// streams. ParticleTankSetInstanceCallbacks reads the tank's data flags once and stores matching
// writers and a lock and unlock pair in the tank's data, which ParticleTankInstance runs later.
// The writers share the particle record as input and one numbering, vertex 4 * i + k for corner k
// of particle i, so positions, colours and texture coordinates must agree on the corner order. The
// choice is not remade when the flags change, so the callbacks must then be set again.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    // The copy goes through memcpy because the sources are byte pointers at arbitrary strides,
    // which need not be aligned for T.
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Writes one vertex of a stream. The stride may exceed sizeof(T), so interleaved vertices keep
// their other fields, and the index is widened before the multiply to keep large offsets from
// overflowing 32 bits.
template <typename T>
void Store(const ParticleTankArray* out, int32_t vertex, const T& v) {
    std::memcpy(out->data + static_cast<intptr_t>(vertex) * out->stride, &v, sizeof(T));
}

Vector3 Add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 Sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Address of element i in one of the record's arrays. The array must be present, since an absent
// one has null data and stride 0; the writers rely on having been chosen by the data flags for
// this.
const uint8_t* Element(const ParticleTankArrays* r, int32_t array, int32_t i) {
    return r->arrays[array].data + static_cast<intptr_t>(i) * r->arrays[array].stride;
}

// Billboard quads: sizes per particle or constant, rotated by the particle's
// angle, moved by the constant centre.
template <bool PerSize, bool Rotated, bool Centred>
void WriteQuads(const ParticleTankArray* out, const Vector3* right, const Vector3* up,
                int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i) {
        Vector3 p = Load<Vector3>(Element(r, PTANK_ARRAY_POSITION, i));
        float w = r->size[0], h = r->size[1];
        if constexpr (PerSize) {
            const uint8_t* s = Element(r, PTANK_ARRAY_SIZE, i);
            w = Load<float>(s);
            h = Load<float>(s + 4);
        }
        Vector3 x = *right, y = *up;
        if constexpr (Rotated) {
            const float a = Load<float>(Element(r, PTANK_ARRAY_ROTATE2D, i));
            const float c = std::cos(a), s = std::sin(a);
            // Turns both axes by the angle, clockwise when right points right and up points up. At
            // a quarter turn c is 0 and s is 1, so x becomes -up and y becomes right.
            x = Sub(Scale(*right, c), Scale(*up, s));
            y = Add(Scale(*up, c), Scale(*right, s));
        }
        // The centre moves the quad along the already rotated axes and is not scaled by the size:
        // a centre of (1, 0) shifts it by one full x axis whatever its width.
        if constexpr (Centred) p = Add(p, Add(Scale(x, r->center[0]), Scale(y, r->center[1])));
        // Half extents, as the position is the middle of the quad. With unit axes, p at the origin
        // and a size of 2 by 4, the corners are (-1, -2), (1, -2), (1, 2) and (-1, 2).
        const Vector3 R = Scale(x, w * 0.5f), U = Scale(y, h * 0.5f);
        Store(out, 4 * i, Sub(Sub(p, R), U));
        Store(out, 4 * i + 1, Sub(Add(p, R), U));
        Store(out, 4 * i + 2, Add(Add(p, R), U));
        Store(out, 4 * i + 3, Add(Sub(p, R), U));
    }
}

// Quads from particle matrices: right and up rows carry the size.
template <bool Centred>
void WriteMatrixQuads(const ParticleTankArray* out, const Vector3*, const Vector3*, int32_t count,
                      const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i) {
        const Matrix m = Load<Matrix>(Element(r, PTANK_ARRAY_MATRIX, i));
        Vector3 p = m.position;
        if constexpr (Centred)
            p = Add(p, Add(Scale(m.right, r->center[0]), Scale(m.up, r->center[1])));
        // Half diagonals of the quad, so each corner needs one addition. Right (2, 0, 0) and up
        // (0, 2, 0) give d = (1, -1, 0) and s = (1, 1, 0).
        const Vector3 d = Scale(Sub(m.right, m.up), 0.5f), s = Scale(Add(m.right, m.up), 0.5f);
        // Corner 0 lies on the +right side, the reverse of WriteQuads. LockGeometry negates the
        // camera's right row for WriteQuads, so a particle matrix holding the camera's own rows
        // yields the same corner order.
        Store(out, 4 * i, Add(p, d));
        Store(out, 4 * i + 1, Sub(p, s));
        Store(out, 4 * i + 2, Sub(p, d));
        Store(out, 4 * i + 3, Add(p, s));
    }
}

// One packed colour per particle, repeated on its four corners.
void WriteColors(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t c = ParticleTankPackColor(Element(r, PTANK_ARRAY_COLOR, i));
        for (int32_t k = 0; k < 4; ++k) Store(out, 4 * i + k, c);
    }
}

// Each particle holds four colours of 4 bytes, one per corner, hence the step of 4 * k.
void WriteVertexColors(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < 4; ++k)
            Store(out, 4 * i + k,
                  ParticleTankPackColor(Element(r, PTANK_ARRAY_VERTEX_COLOR, i) + 4 * k));
}

// The same four corner colours for every particle; taking the address of red relies on the other
// channel bytes following it.
void WriteConstVertexColors(const ParticleTankArray* out, int32_t count,
                            const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < 4; ++k)
            Store(out, 4 * i + k, ParticleTankPackColor(&r->vertexColors[k].red));
}

// The colour is packed once, as it is the same for all 4 * count vertices.
void WriteConstColors(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    const uint32_t c = ParticleTankPackColor(&r->color.red);
    for (int32_t v = 0; v < 4 * count; ++v) Store(out, v, c);
}

// A rectangle (left u, top v, right u, bottom v) on the four corners.
void StoreRectangle(const ParticleTankArray* out, int32_t i, const float q[4]) {
    // Corners 0 and 1 are on the -up side and take the bottom v. The rectangle {0, 0, 0.5, 1}
    // gives (0, 1), (0.5, 1), (0.5, 0) and (0, 0).
    const float uv[4][2] = {{q[0], q[3]}, {q[2], q[3]}, {q[2], q[1]}, {q[0], q[1]}};
    for (int32_t k = 0; k < 4; ++k) Store(out, 4 * i + k, uv[k]);
}

void WriteTexCoords(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i) {
        float q[4];
        std::memcpy(q, Element(r, PTANK_ARRAY_TEXCOORDS, i), sizeof(q));
        StoreRectangle(out, i, q);
    }
}

// Four u, v pairs of 8 bytes per particle, copied in corner order with no rectangle expansion.
void WriteVertexTexCoords(const ParticleTankArray* out, int32_t count,
                          const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < 4; ++k)
            Store(out, 4 * i + k,
                  Load<Vector2>(Element(r, PTANK_ARRAY_VERTEX_TEXCOORDS, i) + 8 * k));
}

void WriteConstTexCoords(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i) StoreRectangle(out, i, r->texCoords);
}

// Reads all eight floats as u, v pairs, while WriteConstTexCoords reads the first four of the same
// storage as a rectangle.
void WriteConstVertexTexCoords(const ParticleTankArray* out, int32_t count,
                               const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < 4; ++k)
            Store(out, 4 * i + k, Vector2{r->texCoords[2 * k], r->texCoords[2 * k + 1]});
}

void WriteNormals(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i) {
        const Vector3 n = Load<Vector3>(Element(r, PTANK_ARRAY_NORMAL, i));
        for (int32_t k = 0; k < 4; ++k) Store(out, 4 * i + k, n);
    }
}

// Platform-neutral vertices: the tank geometry's own arrays, when it holds
// four vertices for every particle drawn.
void LockGeometry(ParticleTankVertexDescriptor* v, Atomic* tank, ParticleTankArrays*, int32_t count,
                  uint32_t) {
    Geometry* g = tank->geometry;
    // Leaving here keeps the descriptor's data pointers null, so ParticleTankInstance writes
    // nothing. The products are 64-bit so that a large count cannot wrap and pass the test.
    if (!g || !g->morphTargets || int64_t(g->vertexCount) < 4 * int64_t(count)) return;
    MorphTarget& t = g->morphTargets[0];
    if (t.positions) {
        v->hasPosition = 1;
        v->position = {reinterpret_cast<uint8_t*>(t.positions), 12};
    }
    if (t.normals) {
        v->hasNormal = 1;
        v->normal = {reinterpret_cast<uint8_t*>(t.normals), 12};
    }
    if (g->texCoords[0]) {
        v->hasTexCoords = 1;
        v->texCoords = {reinterpret_cast<uint8_t*>(g->texCoords[0]), 8};
    }
    // World axes serve when there is no current camera or it has no frame.
    v->right = {1, 0, 0};
    v->up = {0, 1, 0};
    if (const Camera* c = g_engine->currentCamera)
        if (Frame* f = CameraGetFrame(c)) {
            const Matrix* m = FrameGetWorldMatrix(f);
            // The camera's right row is negated to get the quad's right axis; the up row is used
            // as it is.
            v->right = Scale(m->right, -1.0f);
            v->up = m->up;
        }
}

// Marks only the streams that LockGeometry handed out, and adds to the flags already set so that
// earlier marks survive.
void UnlockGeometry(ParticleTankVertexDescriptor* v, Atomic* tank, ParticleTankArrays*, int32_t,
                    uint32_t) {
    if (Geometry* g = tank->geometry)
        g->lockFlags |= static_cast<uint16_t>((v->hasPosition ? GEOMETRY_LOCK_POSITIONS : 0) |
                                              (v->hasNormal ? GEOMETRY_LOCK_NORMALS : 0) |
                                              (v->hasTexCoords ? GEOMETRY_LOCK_TEXCOORDS : 0));
}

} // namespace

// The data flags must be final before this call. It also sets the geometry lock pair, so a
// platform with its own vertex memory has to install its lock and unlock afterwards.
void ParticleTankSetInstanceCallbacks(Atomic* tank) {
    ParticleTankData* d = ParticleTankGetData(tank);
    if (!d) return;
    const uint32_t f = d->record.format.dataFlags;
    const bool centred = f & PTANK_FLAG_CENTER;
    const bool free = !(f & PTANK_FLAG_CONST_MATRIX);
    // The matrix is tested first because its rows already carry size and rotation. The flags
    // become template arguments, which keeps these tests out of the per-particle loops.
    if (f & PTANK_FLAG_MATRIX)
        d->writePositions = centred ? WriteMatrixQuads<true> : WriteMatrixQuads<false>;
    else if (free && (f & PTANK_FLAG_ROTATE2D) && (f & PTANK_FLAG_SIZE))
        d->writePositions = centred ? WriteQuads<true, true, true> : WriteQuads<true, true, false>;
    else if (free && (f & PTANK_FLAG_ROTATE2D))
        d->writePositions =
            centred ? WriteQuads<false, true, true> : WriteQuads<false, true, false>;
    else if (free && (f & PTANK_FLAG_SIZE))
        d->writePositions =
            centred ? WriteQuads<true, false, true> : WriteQuads<true, false, false>;
    else
        d->writePositions =
            centred ? WriteQuads<false, false, true> : WriteQuads<false, false, false>;

    // The first match wins, with per-particle sources ahead of constant ones; with no source the
    // stream is left unwritten.
    if (f & PTANK_FLAG_TEXCOORDS) d->writeTexCoords = WriteTexCoords;
    else if (f & PTANK_FLAG_VERTEX_TEXCOORDS) d->writeTexCoords = WriteVertexTexCoords;
    else if (f & PTANK_FLAG_CONST_TEXCOORDS) d->writeTexCoords = WriteConstTexCoords;
    else if (f & PTANK_FLAG_CONST_VERTEX_TEXCOORDS) d->writeTexCoords = WriteConstVertexTexCoords;
    else d->writeTexCoords = nullptr;

    // Colour falls back to the constant colour instead of null, so a locked colour stream always
    // has a writer.
    if (f & PTANK_FLAG_COLOR) d->writeColors = WriteColors;
    else if (f & PTANK_FLAG_VERTEX_COLOR) d->writeColors = WriteVertexColors;
    else if (f & PTANK_FLAG_CONST_VERTEX_COLOR) d->writeColors = WriteConstVertexColors;
    else d->writeColors = WriteConstColors;

    d->writeNormals = (f & PTANK_FLAG_NORMAL) ? WriteNormals : nullptr;
    d->vertexLock = LockGeometry;
    d->vertexUnlock = UnlockGeometry;
}
