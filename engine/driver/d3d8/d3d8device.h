// The Direct3D 8 display driver: its process-wide state, the device requests,
// video modes, buffers and shaders.
#pragma once

#include <cstdint>

#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "platform/d3d8/d3d8.h"

struct PlatformWindow;

struct Camera;
struct Sphere;
struct BoundingBox;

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

// The driver as the engine sees it (device record + plugin attach).
const EngineDriver* D3D8GetEngineDriver();
const Device* D3D8GetDeviceRecord();
// Registers the driver's raster extension once rasters exist; until then
// there is nothing to register and it succeeds.
bool D3D8PluginAttach();

// Replaces the creator of the Direct3D object (null: the layer's Direct3DCreate8).
using D3D8CreateFunction = IDirect3D8* (*)(uint32_t sdkVersion);
void D3D8SetCreateFunction(D3D8CreateFunction create);

bool D3D8SystemFunction(int32_t request, void* out, void* in, int32_t number);
bool D3D8InstallStandardFunctions(void* table, void* unused, int32_t count);

// 32, 16 or 0 bits for a display format.
uint32_t D3D8FormatDepth(D3DFORMAT format);
// The RasterFormat code of a display format, 0 when it has none.
int32_t D3D8FormatToRasterFormat(D3DFORMAT format);
uint32_t D3D8CpuHasSSE();
void D3D8FillPresentParameters(const D3D8CurrentMode* mode, uint32_t flags,
                               const D3DDISPLAYMODE* desktop);
uint32_t D3D8BehaviourFlags(const D3DCAPS8* caps);

// Device start: every state cache unset, transforms back to an identity world.
void D3D8DeviceCachesReset();
// Device stop: transforms and lights freed, stages, stream and indices cleared.
void D3D8DeviceCachesRelease();

// Video modes and sub-systems.
bool D3D8BuildVideoModeList();
void D3D8FreeVideoModeList();
void D3D8SetRefreshRate(uint32_t hz);

// Vertex and index buffers.
bool D3D8CreateVertexBuffer(uint32_t fvf, uint32_t size, IDirect3DVertexBuffer8** out);
void D3D8DestroyVertexBuffer(IDirect3DVertexBuffer8* buffer);
bool D3D8DynamicVertexBufferLock(uint32_t stride, uint32_t vertexCount,
                                 IDirect3DVertexBuffer8** outBuffer, void** outData,
                                 uint32_t* outBaseVertex);
bool D3D8VertexBufferUnlock(IDirect3DVertexBuffer8* buffer);
bool D3D8CreateIndexBuffer(uint32_t indexCount, IDirect3DIndexBuffer8** out);
bool D3D8VertexBufferListCreate();
void D3D8VertexBufferListDestroy();
bool D3D8DynamicVertexBuffersCreate();
void D3D8DynamicVertexBuffersRelease();
void D3D8ReleaseDeviceVertexBuffers();
bool D3D8RestoreDeviceVertexBuffers();

// Shader records.
bool D3D8CreatePixelShader(const uint32_t* function, uint32_t* handle);
void D3D8DeletePixelShader(uint32_t handle);
bool D3D8SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count);
void D3D8DeleteAllPixelShaders();
bool D3D8RestorePixelShaders();
void D3D8PixelShaderListDestroy();
void D3D8DeleteAllVertexShaders();
bool D3D8RestoreVertexShaders();
void D3D8VertexShaderListDestroy();

// Capabilities and format checks against the current display mode.
const D3DCAPS8* D3D8GetCaps();
bool D3D8IsDepthFormatSupported(D3DFORMAT format);
bool D3D8IsTextureFormatSupported(D3DFORMAT format);
bool D3D8IsRenderTargetFormatSupported(D3DFORMAT format);

// Containment in the camera's frustum (planes' normals point outwards).
bool D3D8CameraSphereFullyInside(const Camera* camera, const Sphere* sphere);
bool D3D8CameraBoxFullyInside(const Camera* camera, const BoundingBox* box);
