/*
 * Draws 2D paths as immediate-mode triangle strips coloured and textured from a brush, and manages
 * the brushes themselves. Path2DFill and Path2DStroke both go through Paint, which walks the chain
 * of sub-paths, sets the texture states and hands the flattened points to FillOne or StrokeOne.
 * Those write vertices into the shared buffer s_vertices and flush it through DrawStrip when a
 * batch is full and once more at the end. Brush2DModuleOpen must have succeeded first, since it
 * allocates both the buffer and the list that brushes come from.
 */
#include "engine/tool/2d/brush.h"

#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/2d/path.h"

namespace {

FreeList* s_brushList = nullptr;
// Text drawing writes to this buffer too, so its contents hold only until the next fill, stroke or
// text draw.
Im3DVertex* s_vertices = nullptr;

void SetChannels(float* out, const RGBA& c) {
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
    out[3] = c.alpha;
}

bool SameColour(const RGBA& a, const RGBA& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Texture states for a draw with the brush.
void SetTextureStates(const Brush2D* brush) {
    const Texture* t = brush->texture;
    if (!t) {
        RenderStateSet(TOOLKIT2D_STATE_TEXTURE_RASTER, 0);
        return;
    }
    RenderStateSet(TOOLKIT2D_STATE_TEXTURE_RASTER, reinterpret_cast<uintptr_t>(t->raster));
    RenderStateSet(TOOLKIT2D_STATE_TEXTURE_FILTER, t->filterAddressing & TEXTURE_FILTER_MASK);
    // Bits 8 to 11 hold the u addressing and bits 12 to 15 the v addressing, but a single state
    // covers both directions. When the two differ, 0 is set: 0x1100 gives 1, while 0x2100 gives 0.
    const uint32_t u = (t->filterAddressing >> 8) & 0xF, v = (t->filterAddressing >> 12) & 0xF;
    RenderStateSet(TOOLKIT2D_STATE_TEXTURE_ADDRESS, u == v ? v : 0);
}

void DrawStrip(int32_t count, const Matrix* transform, uint32_t flags) {
    if (count < 3) return;
    // A failed transform drops the batch, and Im3DEnd is called only after a transform that
    // succeeded.
    if (!Im3DTransform(s_vertices, count, transform, flags)) return;
    Im3DRenderIndexedPrimitive(IM3D_TRIANGLE_STRIP, GState2DGetIndexTable(), count);
    Im3DEnd();
}

// Fills `out` with the colour a + step * t per channel.
void Along(float* out, const float* a, const float* step, float t, int n) {
    for (int i = 0; i < n; ++i) out[i] = a[i] + step[i] * t;
}

// The points a fill or stroke draws: the sub-path's own, or its flattened form.
const Path2D* DrawnPoints(const Path2D* sub) {
    if (sub->flat) return sub;
    // The flattened copy goes into the scratch path and leaves the sub-path itself as it was.
    return Path2DFlattenInto(Path2DGetScratch(), sub);
}

// Builds the strip by taking points alternately from the end and the start of the outline, so that
// the triangles reach across it: five points come out as 4, 0, 3, 1, 2. This covers a convex
// outline without a real triangulation.
void FillOne(const Path2D* points, const Brush2D* brush, const Matrix* transform, float z,
             uint32_t flags) {
    const int32_t n = Path2DGetSegmentCount(points);
    if (n <= 1) return;
    const Path2DSegment* s = Path2DGetSegments(points);
    float minX = s[0].x, maxX = s[0].x, minY = s[0].y, maxY = s[0].y;
    for (int32_t i = 1; i < n; ++i) {
        if (s[i].x < minX) minX = s[i].x;
        if (s[i].x > maxX) maxX = s[i].x;
        if (s[i].y < minY) minY = s[i].y;
        if (s[i].y > maxY) maxY = s[i].y;
    }
    // A box without width or height gives 0 rather than a division by zero.
    const float ku = maxX > minX ? 1.0f / (maxX - minX) : 0.0f;
    const float kv = maxY > minY ? 1.0f / (maxY - minY) : 0.0f;
    const bool gradient = (brush->flags & BRUSH2D_GRADIENT) != 0;
    const uint32_t flatColour = Brush2DPack(brush->highColor);

    int32_t count = 0;
    int32_t lo = 0, hi = n - 1;
    bool fromEnd = true;
    while (lo <= hi) {
        const Path2DSegment& p = fromEnd ? s[hi--] : s[lo++];
        fromEnd = !fromEnd;
        // The last two vertices of a full batch start the next one, so the strip goes on without a
        // gap. The batch size is even, which keeps the alternating winding of the strip in step.
        if (count >= BRUSH2D_BATCH_VERTICES) {
            DrawStrip(count, transform, flags);
            s_vertices[0] = s_vertices[count - 2];
            s_vertices[1] = s_vertices[count - 1];
            count = 2;
        }
        const float u = (p.x - minX) * ku, v = (p.y - minY) * kv;
        Im3DVertex& out = s_vertices[count++];
        out = Im3DVertex{};
        out.x = p.x;
        out.y = p.y;
        out.z = z;
        float low[4], high[4];
        if (gradient) {
            // Both edges are interpolated along x first, then blended along y. With c0 = 0, c1 =
            // 100, c2 = 200 and c3 = 100, the middle of the box gets low 50, high 150 and so 100.
            Along(low, brush->lowColor, brush->lowColorStep, u, 4);
            Along(high, brush->highColor, brush->highColorStep, u, 4);
            float c[4];
            for (int i = 0; i < 4; ++i) c[i] = low[i] + (high[i] - low[i]) * v;
            out.color = Brush2DPack(c);
        } else {
            out.color = flatColour;
        }
        Along(low, brush->lowUV, brush->lowUVStep, u, 2);
        Along(high, brush->highUV, brush->highUVStep, u, 2);
        out.u = low[0] + (high[0] - low[0]) * v;
        out.v = low[1] + (high[1] - low[1]) * v;
    }
    DrawStrip(count, transform, flags);
}

// The left (first) and right vertices of a stroke point at t along the path.
void StrokePair(Im3DVertex* out, const Path2DSegment& p, const Brush2D* brush, float t, float z) {
    const float w = brush->halfWidth;
    const bool gradient = (brush->flags & BRUSH2D_GRADIENT) != 0;
    const bool textured = (brush->flags & BRUSH2D_TEXTURED) != 0;
    out[0] = Im3DVertex{};
    out[1] = Im3DVertex{};
    // With halfWidth 0.5 and the normal (0, 1), the point (10, 5) gives (10, 4.5) and (10, 5.5).
    out[0].x = p.x - w * p.normalX;
    out[0].y = p.y - w * p.normalY;
    out[1].x = p.x + w * p.normalX;
    out[1].y = p.y + w * p.normalY;
    out[0].z = out[1].z = z;
    float c[4];
    if (gradient) {
        // As t goes from 0 to 1 the left side runs from c3 to c2 and the right side from c0 to c1.
        Along(c, brush->highColor, brush->highColorStep, t, 4);
        out[0].color = Brush2DPack(c);
        Along(c, brush->lowColor, brush->lowColorStep, t, 4);
        out[1].color = Brush2DPack(c);
    } else {
        out[0].color = out[1].color = Brush2DPack(brush->highColor);
    }
    if (textured) {
        Along(c, brush->highUV, brush->highUVStep, t, 2);
        out[0].u = c[0];
        out[0].v = c[1];
        Along(c, brush->lowUV, brush->lowUVStep, t, 2);
        out[1].u = c[0];
        out[1].v = c[1];
    }
}

void StrokeOne(const Path2D* points, const Brush2D* brush, const Matrix* transform, float z,
               uint32_t flags) {
    const int32_t n = Path2DGetSegmentCount(points);
    if (n <= 0) return;
    const Path2DSegment* s = Path2DGetSegments(points);
    // Lengths are running totals, so 0, 3 and 4 give t = 0, 0.75 and 1. A path of no length uses t
    // = 0 throughout.
    const float total = s[n - 1].length;
    const float k = total > 0.0f ? 1.0f / total : 0.0f;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (count >= BRUSH2D_BATCH_VERTICES) {
            DrawStrip(count, transform, flags);
            count = 0;
            // Repeating the previous point's pair joins this batch to the one just drawn. A full
            // batch holds 127 points, so i - 1 is a valid index here.
            StrokePair(s_vertices, s[i - 1], brush, s[i - 1].length * k, z);
            count = 2;
        }
        StrokePair(s_vertices + count, s[i], brush, s[i].length * k, z);
        count += 2;
    }
    DrawStrip(count, transform, flags);
}

using SubPathPainter = void (*)(const Path2D* points, const Brush2D* brush, const Matrix* transform,
                                float z, uint32_t flags);

// Paints every sub-path of the chain (only the closed ones when asked).
Path2D* Paint(Path2D* path, const Brush2D* brush, SubPathPainter paint, bool closedOnly) {
    const Matrix* transform = GState2DGetTransform();
    const float z = GState2DGetLayerDepth();
    // The texture pointer decides this, not BRUSH2D_TEXTURED, which StrokePair uses to choose
    // whether to write texture coordinates.
    const uint32_t flags = brush->texture ? IM3D_TEXTURED : 0;
    for (Path2D* sub = path; sub; sub = sub->next) {
        if (closedOnly && !sub->closed) continue;
        SetTextureStates(brush);
        paint(DrawnPoints(sub), brush, transform, z, flags);
    }
    return path;
}

} // namespace

uint8_t Brush2DChannel(float value) {
    // Out of the integer range (or NaN) the conversion would be undefined.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
    // Values wrap rather than clamp: 300.7 becomes 300 and then 44, and -1 becomes 255.
    return static_cast<uint8_t>(static_cast<int32_t>(value) & 0xFF);
}

uint32_t Brush2DPack(const float rgba[4]) {
    // The bytes are widened before the shift because a promoted int would overflow on an alpha of
    // 128 or more. Red 255, green 128, blue 0 and alpha 255 give 0xFFFF8000.
    return uint32_t{Brush2DChannel(rgba[3])} << 24 | uint32_t{Brush2DChannel(rgba[0])} << 16 |
           uint32_t{Brush2DChannel(rgba[1])} << 8 | Brush2DChannel(rgba[2]);
}

int32_t Brush2DModuleOpen() {
    s_vertices =
        static_cast<Im3DVertex*>(EngineCalloc(BRUSH2D_BUFFER_VERTICES, sizeof(Im3DVertex)));
    s_brushList = FreeListCreate(sizeof(Brush2D), 8, 16, 1, nullptr);
    // After a failure the part that was allocated is still held; Brush2DModuleClose checks each
    // pointer and releases it.
    return s_vertices && s_brushList ? 1 : 0;
}

void Brush2DModuleClose() {
    if (s_vertices) EngineFree(s_vertices);
    s_vertices = nullptr;
    if (s_brushList) FreeListDestroy(s_brushList);
    s_brushList = nullptr;
}

Im3DVertex* Brush2DGetVertexBuffer() { return s_vertices; }

Brush2D* Brush2DCreate() {
    if (!s_brushList) return nullptr;
    auto* b = static_cast<Brush2D*>(EngineFreeListAlloc(s_brushList));
    if (!b) return nullptr;
    *b = Brush2D{};
    const RGBA white{255, 255, 255, 255};
    Brush2DSetColors(b, &white, &white, &white, &white);
    b->flags = 0;
    b->halfWidth = 0.5f;
    b->refCount = 1;
    return b;
}

int32_t Brush2DDestroy(Brush2D* brush) {
    if (!brush) return 0;
    // Only the last reference frees the brush and releases its texture; until then the result is
    // 0.
    if (--brush->refCount >= 1) return 0;
    if (brush->texture) TextureDestroy(brush->texture);
    EngineFreeListFree(s_brushList, brush);
    return 1;
}

Brush2D* Brush2DSetColors(Brush2D* brush, const RGBA* c0, const RGBA* c1, const RGBA* c2,
                          const RGBA* c3) {
    float f0[4], f1[4], f2[4], f3[4];
    SetChannels(f0, *c0);
    SetChannels(f1, *c1);
    SetChannels(f2, *c2);
    SetChannels(f3, *c3);
    for (int i = 0; i < 4; ++i) {
        // Each edge is kept as a start and a step, so that drawing needs one multiply and add per
        // channel. A red of 50 at c0 and 200 at c1 is stored as 50 and 150, which gives 125
        // halfway.
        brush->highColor[i] = f3[i];
        brush->highColorStep[i] = f2[i] - f3[i];
        brush->lowColor[i] = f0[i];
        brush->lowColorStep[i] = f1[i] - f0[i];
    }
    brush->flatColor[0] = c3->red;
    brush->flatColor[1] = c3->green;
    brush->flatColor[2] = c3->blue;
    brush->flatColor[3] = c3->alpha;
    if (SameColour(*c0, *c1) && SameColour(*c0, *c2) && SameColour(*c0, *c3)) {
        brush->flags &= ~BRUSH2D_GRADIENT;
    } else {
        brush->flags |= BRUSH2D_GRADIENT;
    }
    return brush;
}

Brush2D* Brush2DSetUVs(Brush2D* brush, const Vector2* uv0, const Vector2* uv1, const Vector2* uv2,
                       const Vector2* uv3) {
    brush->highUV[0] = uv3->x;
    brush->highUV[1] = uv3->y;
    brush->highUVStep[0] = uv2->x - uv3->x;
    brush->highUVStep[1] = uv2->y - uv3->y;
    brush->lowUV[0] = uv0->x;
    brush->lowUV[1] = uv0->y;
    brush->lowUVStep[0] = uv1->x - uv0->x;
    brush->lowUVStep[1] = uv1->y - uv0->y;
    // The bit is set when the coordinates change along at least one of the two edges.
    // Brush2DSetTexture sets or clears the same bit, so the later of the two calls decides it.
    const bool still = brush->highUVStep[0] == 0 && brush->highUVStep[1] == 0 &&
                       brush->lowUVStep[0] == 0 && brush->lowUVStep[1] == 0;
    if (still) {
        brush->flags &= ~BRUSH2D_TEXTURED;
    } else {
        brush->flags |= BRUSH2D_TEXTURED;
    }
    return brush;
}

Brush2D* Brush2DSetTexture(Brush2D* brush, Texture* texture) {
    // The new reference is taken before the old one is released, so setting the texture the brush
    // already has cannot destroy it in between.
    if (texture) ++texture->refCount;
    if (brush->texture) TextureDestroy(brush->texture);
    brush->texture = texture;
    if (texture) {
        brush->flags |= BRUSH2D_TEXTURED;
    } else {
        brush->flags &= ~BRUSH2D_TEXTURED;
    }
    return brush;
}

Path2D* Path2DFill(Path2D* path, Brush2D* brush) { return Paint(path, brush, FillOne, true); }

Path2D* Path2DStroke(Path2D* path, Brush2D* brush) { return Paint(path, brush, StrokeOne, false); }
