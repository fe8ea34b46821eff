/*
 * Draws particle tanks through Direct3D 8, either as camera-facing quads of four vertices and six
 * indices or as hardware point sprites of one vertex each. Open reads the device limits, and
 * Create then uses them to choose a tank's mode once, installing the matching lock callback and,
 * for points, its own writers. For each draw, the lock callback reserves dynamic vertex space and
 * describes its layout, writers fill it, unlock releases it and Render submits it. The vertex
 * buffer, base vertex, lock result and mode live in file-wide state that each lock overwrites, so
 * a tank must be rendered before another one is locked. The index buffer is shared by the tanks
 * and only grows until Close releases it.
 */
#include "engine/plugin/ptank/d3d8/ptankd3d8.h"

#include <cmath>
#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/pipe/p2/d3d8/d3d8lights.h"

namespace {

D3D8ParticleTankState s_state = {0, 1.0f, 0, 0, 0, 0};
IDirect3DIndexBuffer8* s_indices = nullptr;
IDirect3DVertexBuffer8* s_vertices = nullptr;

constexpr uint32_t kLitFlags =
    GEOMETRY_HAS_NORMALS | GEOMETRY_LIT | GEOMETRY_MODULATE_MATERIAL_COLOR;
constexpr uint32_t kColourArrays =
    PTANK_FLAG_COLOR | PTANK_FLAG_VERTEX_COLOR | PTANK_FLAG_CONST_VERTEX_COLOR;
constexpr uint32_t kPointFlags = PTANK_FLAG_POSITION | PTANK_FLAG_COLOR | PTANK_FLAG_NORMAL |
                                 PTANK_FLAG_CONST_TEXCOORDS | PTANK_FLAG_CENTER |
                                 PTANK_FLAG_SEPARATE_ARRAYS | PTANK_FLAG_INTERLEAVED;
// The most vertices one indexed draw may cover. The highest index is then 65531, which still fits
// the 16-bit indices, and the value is a multiple of four, so no quad is split between draws.
constexpr uint32_t kQuadVertices = 4 * D3D8_PTANK_QUADS_PER_DRAW; // 65532

// Render states take a 32-bit integer, so float states must be passed as their raw bit pattern:
// 1.0f goes in as 0x3F800000, not as 1.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Only the first material counts for a tank. Callers must handle null, which comes back when there
// is no geometry or its material list is empty.
Material* TankMaterial(const Atomic* tank) {
    const Geometry* g = tank->geometry;
    return g && g->materials.count > 0 ? g->materials.materials[0] : nullptr;
}

Vector3 Add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 Scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Stepping by the array's own stride lets one formula serve separate and interleaved arrays alike.
// Callers copy with memcpy, so the element need not be aligned.
const uint8_t* Element(const ParticleTankArrays* r, int32_t array, int32_t i) {
    return r->arrays[array].data + static_cast<intptr_t>(i) * r->arrays[array].stride;
}

// Point forms of the writers: one vertex a particle.
template <bool PerSize, bool Centred>
void WritePointPositions(const ParticleTankArray* out, const Vector3*, const Vector3*,
                         int32_t count, const ParticleTankArrays* r) {
    // Must agree with TankLayout: the size follows the 12-byte position, or position plus a
    // 12-byte normal. Create ties the geometry's normal bit to the same flag, which keeps the two
    // in step.
    const int32_t sizeOffset = (r->format.dataFlags & PTANK_FLAG_NORMAL) ? 24 : 12;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* v = out->data + static_cast<intptr_t>(i) * out->stride;
        Vector3 p;
        std::memcpy(&p, Element(r, PTANK_ARRAY_POSITION, i), 12);
        // The centre offset is added straight to world x and y. The two unnamed axis arguments are
        // ignored, because the hardware expands a point on screen by itself.
        if constexpr (Centred) {
            p.x += r->center[0];
            p.y += r->center[1];
        }
        std::memcpy(v, &p, 12);
        // Copies only the first float of the size element, since a point sprite has a single size
        // and stays square.
        if constexpr (PerSize) std::memcpy(v + sizeOffset, Element(r, PTANK_ARRAY_SIZE, i), 4);
    }
}

void WritePointNormals(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(out->data + static_cast<intptr_t>(i) * out->stride,
                    Element(r, PTANK_ARRAY_NORMAL, i), 12);
}

// Packs each particle's colour into the 32-bit form that the diffuse vertex field expects, one
// write per particle rather than one per corner.
void WritePointColors(const ParticleTankArray* out, int32_t count, const ParticleTankArrays* r) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t c = ParticleTankPackColor(Element(r, PTANK_ARRAY_COLOR, i));
        std::memcpy(out->data + static_cast<intptr_t>(i) * out->stride, &c, 4);
    }
}

// Makes sure the shared index buffer covers the given number of quads. Capacity is counted in
// indices, so 100 quads need 600. A larger buffer replaces the old one and is filled again from
// the start; on failure the pointer is null and the capacity 0, so a later call tries again.
bool FillIndices(uint32_t quads) {
    const uint32_t count = 6 * quads;
    if (s_indices && s_state.indexCapacity >= count) return true;
    if (s_indices) s_indices->Release();
    s_indices = nullptr;
    s_state.indexCapacity = 0;
    if (!D3D8CreateIndexBuffer(count, &s_indices)) return false;
    uint8_t* data = nullptr;
    if (FAILED(s_indices->Lock(0, count * 2, &data, 0)) || !data) {
        s_indices->Release();
        s_indices = nullptr;
        return false;
    }
    auto* out = reinterpret_cast<uint16_t*>(data);
    // Each quad becomes two triangles sharing the diagonal from corner 0 to corner 2: quad 1 gives
    // 4, 5, 6 and 4, 6, 7. Quad 16383 starts again at vertex 0.
    for (uint32_t i = 0; i < quads; ++i) {
        // Every draw starts its indices at 0 with the base vertex advanced.
        const uint16_t v = static_cast<uint16_t>(4 * (i % D3D8_PTANK_QUADS_PER_DRAW));
        const uint16_t six[6] = {v, uint16_t(v + 1), uint16_t(v + 2),
                                 v, uint16_t(v + 2), uint16_t(v + 3)};
        std::memcpy(out + 6 * i, six, sizeof(six));
    }
    s_indices->Unlock();
    s_state.indexCapacity = count;
    return true;
}

// Vertex layout of the tank's geometry: (stride, FVF).
struct Layout {
    uint32_t stride, fvf, normal, psize, colour, tex;
};
// Computes byte offsets and the matching FVF code together. The fields must be appended in the
// order FVF fixes: position, normal, point size, diffuse, texture coordinates. A textured quad
// with normals and colour takes 12 + 12 + 4 + 8 = 36 bytes. Both the lock callbacks and Render
// call this, so the geometry format must not change between them.
Layout TankLayout(const Atomic* tank, const ParticleTankArrays* r, bool points) {
    const uint32_t g = tank->geometry->format;
    Layout l{12, D3DFVF_XYZ, 0, 0, 0, 0};
    if (g & GEOMETRY_HAS_NORMALS) {
        l.normal = l.stride;
        l.stride += 12;
        l.fvf |= D3DFVF_NORMAL;
    }
    // Point size and texture coordinates exclude each other here: only points carry a size, and
    // only quads carry coordinates.
    if (points && (r->format.dataFlags & PTANK_FLAG_SIZE)) {
        l.psize = l.stride;
        l.stride += 4;
        l.fvf |= D3DFVF_PSIZE;
    }
    if (g & GEOMETRY_HAS_PRELIT) {
        l.colour = l.stride;
        l.stride += 4;
        l.fvf |= D3DFVF_DIFFUSE;
    }
    if (!points && (g & GEOMETRY_ONE_TEXCOORD_SET)) {
        l.tex = l.stride;
        l.stride += 8;
        l.fvf |= D3DFVF_TEX1;
    }
    return l;
}

// Points each described field at its offset within the first vertex, all with the full vertex
// stride. The format tests must mirror those in TankLayout, or a writer would get an offset that
// was never assigned.
void Describe(ParticleTankVertexDescriptor* v, const Layout& l, uint8_t* data, uint32_t format,
              bool points) {
    const int32_t stride = static_cast<int32_t>(l.stride);
    v->hasPosition = 1;
    v->position = {data, stride};
    if (format & GEOMETRY_HAS_NORMALS) {
        v->hasNormal = 1;
        v->normal = {data + l.normal, stride};
    }
    if (format & GEOMETRY_HAS_PRELIT) {
        v->hasColor = 1;
        v->color = {data + l.colour, stride};
    }
    if (!points && (format & GEOMETRY_ONE_TEXCOORD_SET)) {
        v->hasTexCoords = 1;
        v->texCoords = {data + l.tex, stride};
    }
}

// Reserves space and records the outcome for unlock and Render. A request for zero vertices counts
// as a failure, so an empty tank is neither described, unlocked nor drawn. On success baseVertex
// tells where this tank's vertices begin in the shared buffer.
bool LockVertices(uint32_t stride, uint32_t vertices, uint8_t** data) {
    void* out = nullptr;
    const bool ok =
        vertices > 0 &&
        D3D8DynamicVertexBufferLock(stride, vertices, &s_vertices, &out, &s_state.baseVertex) &&
        out;
    s_state.lockFailed = ok ? 0 : 1;
    *data = ok ? static_cast<uint8_t*>(out) : nullptr;
    return ok;
}

} // namespace

const D3D8ParticleTankState* D3D8ParticleTankGetState() { return &s_state; }

// The installed lock callback is itself the record of the mode, so replacing vertexLock on a tank
// also changes this answer.
bool D3D8ParticleTankUsesPointSprites(const Atomic* tank) {
    const ParticleTankData* d = ParticleTankGetData(tank);
    return d && d->vertexLock == D3D8ParticleTankLockPointSprites;
}

// Has to run before Create, which reads these limits to choose the mode. If no caps are available,
// the initial values of s_state stay in force.
void* D3D8ParticleTankOpen(void* instance, int32_t, int32_t) {
    if (const D3DCAPS8* caps = D3D8GetCaps()) {
        s_state.maxPointSize = caps->MaxPointSize;
        s_state.perVertexPointSize = (caps->FVFCaps & D3DFVFCAPS_PSIZE) ? 1 : 0;
    }
    return instance;
}

void* D3D8ParticleTankClose(void* instance, int32_t, int32_t) {
    if (s_indices) s_indices->Release();
    s_indices = nullptr;
    s_state.indexCapacity = 0;
    // The vertex buffer is only forgotten, not released: this code gets the pointer from the
    // dynamic lock and treats it as borrowed.
    s_vertices = nullptr;
    return instance;
}

// Builds the tank's geometry and material, then chooses its callbacks. Returns 1 on success and 0
// on failure.
int32_t D3D8ParticleTankCreate(Atomic* tank, ParticleTankArrays* record, int32_t maxParticles,
                               uint32_t flags, uint32_t platformFlags) {
    uint32_t format = GEOMETRY_HAS_POSITIONS;
    if (flags & PTANK_FLAG_NORMAL) format |= kLitFlags;
    if (flags & kColourArrays) format |= GEOMETRY_HAS_PRELIT;
    // Point sprites need the platform flag, a device limit above one pixel, and no data flag
    // outside this set. A tank with per-corner colours, for example, falls back to quads, as does
    // one with per-particle sizes on a device without per-vertex point size.
    const uint32_t allowed = kPointFlags | (s_state.perVertexPointSize ? PTANK_FLAG_SIZE : 0);
    const bool points = (platformFlags & PTANK_PLATFORM_POINT_SPRITES) &&
                        s_state.maxPointSize > 1.0f && !(flags & ~allowed);
    if (!points) format |= GEOMETRY_ONE_TEXCOORD_SET;

    Geometry* g = GeometryCreateEmpty(1.0f);
    if (!g) return 0;
    g->format = format;
    Material* m = MaterialCreate();
    if (!m) {
        GeometryDestroy(g);
        return 0;
    }
    m->surfaceProps = {0.3f, 1.0f, 1.0f};
    // The triangle is a throwaway: the call is made to enter the material in the geometry's list,
    // where TankMaterial later finds it.
    Triangle scratch{};
    const bool listed = GeometrySetTriangleMaterial(g, &scratch, m) != nullptr;
    AtomicSetGeometry(tank, g, 0);
    // Drops this function's own hold on the geometry and material; the tank goes on using them
    // through tank->geometry.
    GeometryDestroy(g);
    MaterialDestroy(m);
    // Without its index buffer the tank would draw with missing indices.
    if (!listed || !FillIndices(static_cast<uint32_t>(maxParticles))) return 0;

    // Opaque black is the starting colour. Render uses this field as the constant colour when the
    // tank has no colour arrays and lighting is off.
    record->color = {0, 0, 0, 255};
    // Must come before the assignments below, which override individual callbacks for point
    // sprites.
    ParticleTankSetInstanceCallbacks(tank);
    ParticleTankData* d = ParticleTankGetData(tank);
    if (points) {
        const bool perSize = flags & PTANK_FLAG_SIZE, centred = flags & PTANK_FLAG_CENTER;
        d->vertexLock = D3D8ParticleTankLockPointSprites;
        d->writePositions =
            perSize
                ? (centred ? WritePointPositions<true, true> : WritePointPositions<true, false>)
                : (centred ? WritePointPositions<false, true> : WritePointPositions<false, false>);
        // Replaced only where a normal writer is already set, so a tank without normals does not
        // gain one.
        if (d->writeNormals) d->writeNormals = WritePointNormals;
        if (flags & PTANK_FLAG_COLOR) d->writeColors = WritePointColors;
    } else {
        d->vertexLock = D3D8ParticleTankLockQuads;
    }
    d->vertexUnlock = D3D8ParticleTankUnlockVertices;
    return 1;
}

// Sets the quad axes, then locks four vertices per particle. The texture bit is refreshed first
// because it decides the stride: a coloured, unlit quad takes 16 bytes without a texture and 24
// with one.
void D3D8ParticleTankLockQuads(ParticleTankVertexDescriptor* v, Atomic* tank, ParticleTankArrays* r,
                               int32_t count, uint32_t) {
    Geometry* g = tank->geometry;
    const Material* m = TankMaterial(tank);
    if (m && m->texture) g->format |= GEOMETRY_ONE_TEXCOORD_SET;
    else g->format &= ~GEOMETRY_ONE_TEXCOORD_SET;

    // The camera's right row points to the screen's left.
    Vector3 cameraRight{-1, 0, 0}, cameraUp{0, 1, 0};
    if (const Camera* c = g_engine->currentCamera)
        if (Frame* f = CameraGetFrame(c)) {
            const Matrix* w = FrameGetWorldMatrix(f);
            cameraRight = w->right;
            cameraUp = w->up;
        }
    const uint32_t flags = r->format.dataFlags;
    // A constant matrix supplies the axes as they are, so these quads ignore the camera.
    if (flags & PTANK_FLAG_CONST_MATRIX) {
        v->right = r->matrix.right;
        v->up = r->matrix.up;
    } else if (flags & PTANK_FLAG_CONST_ROTATE2D) {
        // The angle is in radians and turns the quad clockwise on screen. With the default axes, a
        // quarter turn makes right (0, -1, 0) and up (1, 0, 0).
        const float c = std::cos(r->rotation), s = std::sin(r->rotation);
        v->right = Add(Scale(cameraRight, -c), Scale(cameraUp, -s));
        v->up = Add(Scale(cameraRight, -s), Scale(cameraUp, c));
    } else {
        v->right = Scale(cameraRight, -1.0f);
        v->up = cameraUp;
    }
    const Layout l = TankLayout(tank, r, false);
    uint8_t* data = nullptr;
    if (LockVertices(l.stride, 4 * static_cast<uint32_t>(count), &data))
        Describe(v, l, data, g->format, false);
    s_state.pointSpriteMode = 0;
}

void D3D8ParticleTankLockPointSprites(ParticleTankVertexDescriptor* v, Atomic* tank,
                                      ParticleTankArrays* r, int32_t count, uint32_t) {
    Geometry* g = tank->geometry;
    g->format &= ~GEOMETRY_ONE_TEXCOORD_SET;
    const Layout l = TankLayout(tank, r, true);
    uint8_t* data = nullptr;
    if (LockVertices(l.stride, static_cast<uint32_t>(count), &data))
        Describe(v, l, data, g->format, true);
    s_state.pointSpriteMode = 1;
}

void D3D8ParticleTankUnlockVertices(ParticleTankVertexDescriptor*, Atomic*, ParticleTankArrays*,
                                    int32_t, uint32_t) {
    // After a failed lock there is nothing to unlock, although s_vertices may still hold a buffer
    // from an earlier draw.
    if (!s_state.lockFailed && s_vertices) D3D8VertexBufferUnlock(s_vertices);
}

// Sets the pipeline state, draws, and puts back the shade mode, blend factors and texture
// arguments it changed. The result is 0 whether or not anything was drawn. A null index buffer
// stops point tanks too, though they use no indices.
int32_t D3D8ParticleTankRender(Atomic* tank, ParticleTankArrays* r, int32_t count) {
    // Without fresh vertices the buffer holds another draw's data.
    if (s_state.lockFailed || !s_vertices || !s_indices || count < 1) return 0;
    const bool points = s_state.pointSpriteMode != 0;
    const Layout l = TankLayout(tank, r, points);
    const uint32_t format = tank->geometry->format;
    const bool prelit = format & GEOMETRY_HAS_PRELIT;
    const uint32_t flags = r->format.dataFlags;
    Material* m = TankMaterial(tank);
    Texture* texture = m ? m->texture : nullptr;

    D3D8AtomicLightingCallback(tank);
    D3D8SetWorldMatrix(nullptr);
    uint32_t lighting = 0, shade = 0;
    // Read after the lighting callback, so the choices below follow the state it leaves behind.
    D3D8GetRenderState(D3DRS_LIGHTING, &lighting);
    D3D8GetRenderState(D3DRS_SHADEMODE, &shade);
    D3D8SetRenderState(D3DRS_NORMALIZENORMALS, 0);
    bool factor = false;
    if (!lighting) {
        // Without lights or vertex colours, the tank's single colour has to come in through the
        // texture factor.
        if (!prelit) {
            D3D8SetRenderState(D3DRS_TEXTUREFACTOR, ParticleTankPackColor(&r->color.red));
            D3D8SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
            factor = true;
        } else if (!(flags & (PTANK_FLAG_VERTEX_COLOR | PTANK_FLAG_CONST_VERTEX_COLOR))) {
            D3D8SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        }
    } else {
        D3D8SetRenderState(D3DRS_COLORVERTEX, prelit ? 1 : 0);
        // With lighting on, vertex colours enter as the emissive term; otherwise the material
        // supplies it.
        D3D8SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, prelit ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    }
    D3D8SetRenderState(D3DRS_CLIPPING, 1);
    D3D8SetPixelShader(0);
    D3D8SetVertexShader(l.fvf);
    D3D8SetTexture(texture, 0);
    if (factor) {
        // With a texture the constant colour tints it; without one, the stage outputs the factor
        // alone.
        D3D8SetTextureStageState(0, D3DTSS_COLOROP, texture ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
        D3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    }
    uintptr_t savedSrc = 0, savedDest = 0;
    const bool alpha = r->vertexAlpha != 0;
    if (!alpha) {
        RenderStateSet(RENDERSTATE_VERTEX_ALPHA_ENABLE, 0);
    } else {
        // The current blend factors are saved before being replaced, and restored after the draw
        // under the same alpha test.
        RenderStateGet(RENDERSTATE_SRC_BLEND, &savedSrc);
        RenderStateGet(RENDERSTATE_DEST_BLEND, &savedDest);
        RenderStateSet(RENDERSTATE_SRC_BLEND, r->srcBlend);
        RenderStateSet(RENDERSTATE_DEST_BLEND, r->destBlend);
        RenderStateSet(RENDERSTATE_VERTEX_ALPHA_ENABLE, 1);
        if (factor) {
            D3D8SetTextureStageState(0, D3DTSS_ALPHAOP,
                                     texture ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
            D3D8SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        }
    }
    if (lighting && m) {
        D3D8SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
        D3D8SetSurfaceProperties(&m->color.red, &m->surfaceProps, 1);
    }
    D3D8SetStreamSource(0, s_vertices, l.stride);
    if (!points) {
        uint32_t left = 4 * static_cast<uint32_t>(count), base = s_state.baseVertex;
        for (;;) {
            D3D8SetIndices(s_indices, base);
            // A remainder of exactly 65532 also leaves the loop, so the final draw is never empty.
            // With 16384 particles, 65536 vertices split into one full draw and a last one of 4
            // vertices and 6 indices. Each draw reuses the indices from 0, with only the base
            // moved.
            if (left < kQuadVertices + 1) break;
            D3D8DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, kQuadVertices, 0,
                                     kQuadVertices / 2 * 3);
            left -= kQuadVertices;
            base += kQuadVertices;
        }
        D3D8DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, left, 0, left / 2 * 3);
    } else {
        D3D8SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
        D3D8SetRenderState(D3DRS_POINTSCALEENABLE, 1);
        // Applies to vertices without a size of their own; a size in the vertex takes precedence.
        D3D8SetRenderState(D3DRS_POINTSIZE, Bits(r->size[0]));
        D3D8SetRenderState(D3DRS_POINTSIZE_MIN, Bits(0.0f));
        D3D8SetRenderState(D3DRS_POINTSIZE_MAX, Bits(s_state.maxPointSize));
        D3D8SetRenderState(D3DRS_POINTSCALE_A, Bits(0.0f));
        D3D8SetRenderState(D3DRS_POINTSCALE_B, Bits(0.0f));
        // Direct3D scales a point by viewport height times size times sqrt(1 / (A + B*d + C*d*d)).
        // With only C set, size falls off as 1/d: size 1 at distance 10 in a 480-pixel-high
        // viewport gives about 68 pixels, before the maximum is applied.
        D3D8SetRenderState(D3DRS_POINTSCALE_C, Bits(0.5f));
        uint32_t left = static_cast<uint32_t>(count), start = s_state.baseVertex;
        while (left > 0) {
            // Long lists are split: 70000 points go out as 65535 and then 4465. No indices are
            // involved, so the base vertex is added through the start position.
            const uint32_t n = left < 65535 ? left : 65535;
            D3D8DrawPrimitive(D3DPT_POINTLIST, start, n);
            start += n;
            left -= n;
        }
        D3D8SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
        D3D8SetRenderState(D3DRS_POINTSCALEENABLE, 0);
    }
    if (factor) {
        // Puts the second arguments back to diffuse, so later draws do not pick up this tank's
        // constant colour. The alpha argument was changed only when blending was on.
        D3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        if (alpha) D3D8SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    }
    D3D8SetRenderState(D3DRS_SHADEMODE, shade);
    if (alpha) {
        RenderStateSet(RENDERSTATE_SRC_BLEND, savedSrc);
        RenderStateSet(RENDERSTATE_DEST_BLEND, savedDest);
    }
    return 0;
}
