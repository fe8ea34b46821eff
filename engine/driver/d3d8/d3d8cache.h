// Caches of the device's shaders, stream and index buffers, transforms,
// material and lights, and the two draw calls. A cached 0xFFFFFFFF (or a null
// transform slot) is unset, so the next set reaches the device.
#pragma once

#include <cstdint>

#include "engine/src/plcore/memory.h"
#include "engine/src/surfprop.h"
#include "platform/d3d8/d3d8.h"

struct Matrix;

// Device start: every state cache unset, transforms back to an identity world.
void D3D8DeviceCachesReset();
// Device stop: transforms and lights freed, stages, stream and indices cleared.
void D3D8DeviceCachesRelease();

constexpr uint32_t D3D8_TRANSFORM_STATES = 260;
constexpr uint32_t D3D8_TRANSFORM_WORLD = 256;

struct D3D8LightSlot {
    D3DLIGHT8 light;
    uint32_t enabled;
};

struct D3D8CacheState {
    uint32_t vertexShader;
    uint32_t pixelShader;
    IDirect3DVertexBuffer8* streamBuffer;
    uint32_t streamStride;
    IDirect3DIndexBuffer8* indexBuffer;
    uint32_t baseVertexIndex;
    float* transforms[D3D8_TRANSFORM_STATES];
    FreeList* transformFreeList;
    uint32_t worldIsIdentity;
    D3DMATERIAL8 material;
    int32_t lightCount;
    D3D8LightSlot* lights;
    float ambientLight[4];
};

extern D3D8CacheState g_d3d8cache;

// Unset buffer pointers.
IDirect3DVertexBuffer8* D3D8UnsetVertexBuffer();
IDirect3DIndexBuffer8* D3D8UnsetIndexBuffer();

void D3D8TransformCacheReset();

bool D3D8SetVertexShader(uint32_t handle);
bool D3D8SetPixelShader(uint32_t handle);
bool D3D8SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer, uint32_t stride);
bool D3D8SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t baseVertexIndex);
bool D3D8SetTransform(uint32_t state, const float* matrix);
void D3D8GetTransform(uint32_t state, float* out);
bool D3D8SetWorldMatrix(const Matrix* matrix);
bool D3D8SetSurfaceProperties(const uint8_t colour[4], const SurfaceProperties* surface,
                              uint32_t modulate);
bool D3D8SetLight(int32_t index, const D3DLIGHT8* light);
bool D3D8EnableLight(int32_t index, uint32_t enable);
bool D3D8RestoreLights();
bool D3D8LightsEqual(const D3DLIGHT8* a, const D3DLIGHT8* b);
bool D3D8DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t vertexCount);
bool D3D8DrawIndexedPrimitive(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                              uint32_t startIndex, uint32_t indexCount);
// Draws sent through the two calls above since the program started.
uint32_t D3D8DrawCallCount();
// Has the device start on the draws issued so far, without waiting for them.
void D3D8FlushQueuedDraws();
// Waits until the device has finished the draws issued so far: a frame's end
// where nothing is presented.
void D3D8FinishQueuedDraws();
// Primitive count for `n` elements of a primitive type.
uint32_t D3D8PrimitiveCount(uint32_t type, uint32_t n, bool indexed);
