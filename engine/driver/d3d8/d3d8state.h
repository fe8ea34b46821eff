// The Direct3D 8 driver's process-wide state record: the device and its
// window, the display mode, the buffer and shader lists.
#pragma once

#include <cstdint>

#include "platform/d3d8/d3d8.h"

struct Camera;
struct FreeList;
struct PlatformWindow;

// A cached value that is unset: the next set reaches the device.
constexpr uint32_t D3D8_CACHE_UNSET = 0xFFFFFFFFu;

struct D3D8CurrentMode {
    uint32_t width;
    uint32_t height;
    uint32_t refreshRate;
    D3DFORMAT format;
    uint32_t depth; // 32, 16 or 0 from the format
    uint32_t flags; // bit 0: full screen
};

// One entry of the driver's mode list; the first four fields are a D3DDISPLAYMODE.
struct D3D8ModeEntry {
    uint32_t width;
    uint32_t height;
    uint32_t refreshRate;
    D3DFORMAT format;
    uint32_t flags; // bit 0: full screen
};

struct D3D8VertexBufferEntry {
    uint32_t fvf;
    uint32_t size;
    uint32_t inUse;
    IDirect3DVertexBuffer8* buffer;
    IDirect3DVertexBuffer8** owner;
    D3D8VertexBufferEntry* next;
};

struct D3D8DynamicVertexBuffer {
    uint32_t writeOffset;
    uint32_t size;
    IDirect3DVertexBuffer8* buffer;
};

constexpr int32_t D3D8_DYNAMIC_VERTEX_BUFFERS = 4;
constexpr uint32_t D3D8_DYNAMIC_VERTEX_BUFFER_SIZE = 0x40000;

struct D3D8PixelShaderRecord {
    const uint32_t* function;
    uint32_t* handleSlot;
    D3D8PixelShaderRecord* next;
};

struct D3D8VertexShaderRecord {
    const uint32_t* declaration;
    const uint32_t* function;
    uint32_t* handleSlot;
    uint32_t usage;
    D3D8VertexShaderRecord* next;
};

struct D3D8DriverState {
    IDirect3D8* direct3d;
    IDirect3DDevice8* device;
    PlatformWindow* window;
    uint32_t adapter;
    uint32_t deviceType;
    D3DCAPS8 caps;
    uint32_t adapterModeCount;
    D3D8CurrentMode currentMode;
    int32_t currentModeIndex;
    D3D8ModeEntry* modeList;
    int32_t modeCount;
    uint32_t requestedRefreshRate;
    D3DPRESENT_PARAMETERS presentParameters;
    uint32_t started;
    uint32_t hasStencil;
    uint32_t zBufferDepth;
    IDirect3DSurface8* backBuffer;
    IDirect3DSurface8* depthSurface;
    uint32_t inScene;
    Camera* currentCamera;
    uint32_t copyToTexture;
    uint32_t stencilClearValue;
    uint32_t sseFlag;
    uint32_t savedMxcsr; // MXCSR saved at finish-start, restored at stop
    uint32_t mxcsrSaved;

    // Vertex buffers, dynamic buffers and shader records.
    FreeList* vertexBufferFreeList;
    D3D8VertexBufferEntry* vertexBuffers;
    D3D8DynamicVertexBuffer dynamicBuffers[D3D8_DYNAMIC_VERTEX_BUFFERS];
    uint32_t currentDynamicBuffer;
    FreeList* pixelShaderFreeList;
    D3D8PixelShaderRecord* pixelShaders;
    FreeList* vertexShaderFreeList;
    D3D8VertexShaderRecord* vertexShaders;
};

extern D3D8DriverState g_d3d8;
