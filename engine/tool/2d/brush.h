// 2D brushes: four corner colours and texture coordinates, an optional
// texture and a stroke width. Paths are filled (closed sub-paths, corner
// values spread over each sub-path's box) and stroked (a band along every
// sub-path, values spread along its length) as immediate-mode triangle strips.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/textur.h"

struct Path2D;

constexpr uint32_t BRUSH2D_GRADIENT = 0x1;
constexpr uint32_t BRUSH2D_TEXTURED = 0x2;

// Engine render states the toolkit sets.
constexpr int32_t TOOLKIT2D_STATE_TEXTURE_RASTER = 1;
constexpr int32_t TOOLKIT2D_STATE_TEXTURE_ADDRESS = 2;
constexpr int32_t TOOLKIT2D_STATE_TEXTURE_FILTER = 9;

// Vertices of the buffer that fill, stroke and text share.
constexpr int32_t BRUSH2D_BUFFER_VERTICES = 256;
// Vertices of one fill or stroke batch.
constexpr int32_t BRUSH2D_BATCH_VERTICES = 254;

// Colours are floats on the 0..255 scale. c0..c3 are the corners (low x, low y),
// (high x, low y), (high x, high y), (low x, high y).
struct Brush2D {
    float highColor[4];     // c3
    float highUV[2];        // uv3
    float highColorStep[4]; // c2 - c3
    float highUVStep[2];    // uv2 - uv3
    float lowColor[4];      // c0
    float lowUV[2];         // uv0
    float lowColorStep[4];  // c1 - c0
    float lowUVStep[2];     // uv1 - uv0
    uint8_t flatColor[4];   // the bytes of c3
    uint32_t flags;
    Texture* texture;
    float halfWidth;
    int32_t refCount;
};

int32_t Brush2DModuleOpen();
void Brush2DModuleClose();

Brush2D* Brush2DCreate();
int32_t Brush2DDestroy(Brush2D* brush);
Brush2D* Brush2DSetColors(Brush2D* brush, const RGBA* c0, const RGBA* c1, const RGBA* c2,
                          const RGBA* c3);
Brush2D* Brush2DSetUVs(Brush2D* brush, const Vector2* uv0, const Vector2* uv1, const Vector2* uv2,
                       const Vector2* uv3);
Brush2D* Brush2DSetTexture(Brush2D* brush, Texture* texture);

Path2D* Path2DFill(Path2D* path, Brush2D* brush);
Path2D* Path2DStroke(Path2D* path, Brush2D* brush);

// The shared vertex buffer (BRUSH2D_BUFFER_VERTICES entries).
Im3DVertex* Brush2DGetVertexBuffer();
// A colour channel as a byte: the float truncated, its low 8 bits.
uint8_t Brush2DChannel(float value);
// Four channels packed as ARGB.
uint32_t Brush2DPack(const float rgba[4]);
