// Immediate-mode 2D on Direct3D 8: lines, triangles and primitives in screen
// coordinates, appended to a dynamic vertex buffer and a dynamic index buffer.
#pragma once

#include <cstdint>

#include "platform/d3d8/d3d8.h"

// A pre-transformed vertex (FVF 0x144: XYZRHW | DIFFUSE | TEX1).
struct Im2DVertex {
    float x;         // screen x in pixels, relative to the colour raster
    float y;         // screen y in pixels, relative to the colour raster
    float z;         // 0.0 near to 1.0 far
    float rhw;       // reciprocal of the homogeneous w
    uint32_t colour; // 0xAARRGGBB
    float u;
    float v;
};
static_assert(sizeof(Im2DVertex) == 28);

enum PrimitiveType : int32_t {
    PRIMITIVE_NONE = 0,
    PRIMITIVE_LINE_LIST = 1,
    PRIMITIVE_POLY_LINE = 2,
    PRIMITIVE_TRIANGLE_LIST = 3,
    PRIMITIVE_TRIANGLE_STRIP = 4,
    PRIMITIVE_TRIANGLE_FAN = 5,
    PRIMITIVE_POINT_LIST = 6,
};

constexpr uint32_t D3D8_IM2D_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr uint32_t D3D8_IM2D_VERTEX_BUFFER_BYTES = 0x40000;
constexpr uint32_t D3D8_IM2D_MAX_VERTICES = D3D8_IM2D_VERTEX_BUFFER_BYTES / sizeof(Im2DVertex);
constexpr uint32_t D3D8_IM2D_MAX_INDICES = 10000;
constexpr uint32_t D3D8_IM2D_BUFFER_USAGE =
    D3DUSAGE_WRITEONLY | D3DUSAGE_DONOTCLIP | D3DUSAGE_DYNAMIC;

struct D3D8Im2DState {
    uint32_t ownBuffer; // 1 when the renderer made its own vertex buffer
    // Its own buffer, or the dynamic buffer of the last lock.
    IDirect3DVertexBuffer8* vertexBuffer;
    // Own buffer: the next free vertex; dynamic buffers: the base vertex of the last lock.
    uint32_t vertexPosition;
    IDirect3DIndexBuffer8* indexBuffer;
    uint32_t indexPosition;
};

extern D3D8Im2DState g_d3d8im2d;

// Direct3D primitive type and primitive count for `n` vertices or indices.
uint32_t D3D8Im2DPrimitiveType(int32_t type);
uint32_t D3D8Im2DPrimitiveCount(int32_t type, uint32_t n);

bool D3D8Im2DOpen();
void D3D8Im2DClose();

bool D3D8Im2DRenderLine(const Im2DVertex* vertices, int32_t vertexCount, int32_t index1,
                        int32_t index2);
bool D3D8Im2DRenderTriangle(const Im2DVertex* vertices, int32_t vertexCount, int32_t index1,
                            int32_t index2, int32_t index3);
bool D3D8Im2DRenderPrimitive(int32_t type, const Im2DVertex* vertices, int32_t vertexCount);
bool D3D8Im2DRenderIndexedPrimitive(int32_t type, const Im2DVertex* vertices, int32_t vertexCount,
                                    const uint16_t* indices, int32_t indexCount);
