// The engine instance: one record for all process-wide engine state, its life
// cycle and the engine's side of the display device.
#pragma once

#include <cstdint>

#include "engine/src/plcore/fsys.h"
#include "engine/src/plcore/linklist.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/strfunc.h"
#include "engine/src/plcore/tkreg.h"

struct Camera;
struct World;
struct Im2DVertex;

enum EngineState : int32_t {
    ENGINE_STATE_NONE = 0,
    ENGINE_STATE_INITIALISED = 1,
    ENGINE_STATE_OPENED = 2,
    ENGINE_STATE_STARTED = 3,
};

enum DeviceRequest : int32_t {
    DEVICE_REQUEST_OPEN = 0,
    DEVICE_REQUEST_CLOSE = 1,
    DEVICE_REQUEST_START = 2,
    DEVICE_REQUEST_STOP = 3,
    DEVICE_REQUEST_COPY_DEVICE_RECORD = 4,
    DEVICE_REQUEST_GET_NUM_MODES = 5,
    DEVICE_REQUEST_GET_MODE_INFO = 6,
    DEVICE_REQUEST_USE_MODE = 7,
    DEVICE_REQUEST_FOCUS = 8,
    DEVICE_REQUEST_GET_CURRENT_MODE = 10,
    DEVICE_REQUEST_GET_STANDARD_FUNCTIONS = 11,
    DEVICE_REQUEST_GET_NUM_SUBSYSTEMS = 13,
    DEVICE_REQUEST_GET_SUBSYSTEM_INFO = 14,
    DEVICE_REQUEST_GET_CURRENT_SUBSYSTEM = 15,
    DEVICE_REQUEST_SET_SUBSYSTEM = 16,
    DEVICE_REQUEST_FINISH_START = 17,
    DEVICE_REQUEST_BEGIN_STOP = 18,
    DEVICE_REQUEST_GET_MAX_TEXTURE_SIZE = 19,
};

// Standard-function slots.
enum StandardFunctionSlot : int32_t {
    STDFN_CAMERA_BEGIN_UPDATE = 1,
    STDFN_COLOR_TO_PIXEL = 2,
    STDFN_PIXEL_TO_COLOR = 3,
    STDFN_RASTER_CREATE = 4,
    STDFN_RASTER_DESTROY = 5,
    STDFN_IMAGE_FROM_RASTER = 6,
    STDFN_RASTER_FROM_IMAGE = 7,
    STDFN_TEXTURE_SET_RASTER = 8,
    STDFN_IMAGE_FIND_RASTER_FORMAT = 9,
    STDFN_CAMERA_END_UPDATE = 10,
    STDFN_SET_RASTER_CONTEXT = 11,
    STDFN_RASTER_MAKE_SUB_RASTER = 12,
    STDFN_RASTER_CLEAR_RECT = 13,
    STDFN_RASTER_CLEAR = 14,
    STDFN_RASTER_LOCK = 15,
    STDFN_RASTER_UNLOCK = 16,
    STDFN_RASTER_RENDER = 17,
    STDFN_RASTER_RENDER_SCALED = 18,
    STDFN_RASTER_RENDER_FAST = 19,
    STDFN_RASTER_SHOW = 20,
    STDFN_CAMERA_CLEAR = 21,
    STDFN_RENDER_ORDER_HINT = 22,
    STDFN_RASTER_LOCK_PALETTE = 23,
    STDFN_RASTER_UNLOCK_PALETTE = 24,
    STDFN_NATIVE_TEXTURE_GET_SIZE = 25,
    STDFN_NATIVE_TEXTURE_READ = 26,
    STDFN_NATIVE_TEXTURE_WRITE = 27,
    STDFN_RASTER_GET_MIP_LEVELS = 28,
};
constexpr int32_t STANDARD_FUNCTION_COUNT = 29;

using StandardFunction = bool (*)(void* target, void* object, int32_t number);
struct StandardFunctionTable {
    StandardFunction slots[STANDARD_FUNCTION_COUNT];
};

// Render-state values are pointer-wide: some codes carry a raster or a float's address.
using DeviceSystemFunction = bool (*)(int32_t request, void* out, void* in, int32_t number);
using DeviceRenderStateSet = bool (*)(int32_t state, uintptr_t value);
using DeviceRenderStateGet = bool (*)(int32_t state, void* value);
using DeviceIm2DRenderLine = bool (*)(const Im2DVertex* vertices, int32_t vertexCount,
                                      int32_t index1, int32_t index2);
using DeviceIm2DRenderTriangle = bool (*)(const Im2DVertex* vertices, int32_t vertexCount,
                                          int32_t index1, int32_t index2, int32_t index3);
using DeviceIm2DRenderPrimitive = bool (*)(int32_t primitiveType, const Im2DVertex* vertices,
                                           int32_t vertexCount);
using DeviceIm2DRenderIndexedPrimitive = bool (*)(int32_t primitiveType, const Im2DVertex* vertices,
                                                  int32_t vertexCount, const uint16_t* indices,
                                                  int32_t indexCount);

struct Device {
    float gamma;
    DeviceSystemFunction systemFunction;
    float zBufferNear;
    float zBufferFar;
    DeviceRenderStateSet renderStateSet;
    DeviceRenderStateGet renderStateGet;
    DeviceIm2DRenderLine im2DRenderLine;
    DeviceIm2DRenderTriangle im2DRenderTriangle;
    DeviceIm2DRenderPrimitive im2DRenderPrimitive;
    DeviceIm2DRenderIndexedPrimitive im2DRenderIndexedPrimitive;
    void* reserved[4];
};

struct EngineOpenParams {
    void* window; // the native window the device renders into
};

constexpr uint32_t VIDEO_MODE_EXCLUSIVE = 0x1;

struct VideoMode {
    int32_t width;
    int32_t height;
    int32_t depth;
    uint32_t flags;
    int32_t refreshRate;
    int32_t format;
};

struct SubSystemInfo {
    char name[80];
};

using FreeListAllocFunction = void* (*)(FreeList* list);
using FreeListFreeFunction = FreeList* (*)(FreeList* list, void* entry);

// The head of the instance; module slices follow it.
struct Engine {
    Camera* currentCamera;
    World* currentWorld;
    uint16_t renderFrame;
    uint16_t lightFrame;
    Device device;
    StandardFunctionTable standardFunctions;
    EngineLink dirtyFrames;
    FileSystemFunctions fileSystem;
    StringFunctions strings;
    MemoryFunctions memory;
    FreeListAllocFunction freeListAlloc;
    FreeListFreeFunction freeListFree;
    int32_t state;
    uint32_t resourcesArenaSize;
};

// The global engine pointer: the template head until an instance is open.
extern Engine* g_engine;

// The display driver the engine opens. Its device record comes at
// `EngineOpen`, its plugin attach runs at the end of `EngineInit`.
struct EngineDriver {
    const Device* (*getDeviceRecord)();
    bool (*pluginAttach)();
};
void EngineSetDriver(const EngineDriver* driver);
const EngineDriver* EngineGetDriver();

constexpr uint32_t ENGINE_INIT_MALLOC_FREELISTS = 0x1;

// A count of the changes a watcher of the world's still models must see, so
// that it need not look at each model again while the count stands. Atomics,
// geometries, materials and textures it marks watched raise the count when
// they change (each type's header says which changes), and so does every
// change to which atomics clumps and worlds hold or to who owns a clump.
uint32_t EngineWatchedChanges();
void EngineCountWatchedChange();

bool EngineInit(const MemoryFunctions* memory, uint32_t flags, uint32_t resourcesArenaSize);
bool EngineOpen(EngineOpenParams* params);
bool EngineStart();
bool EngineStop();
bool EngineClose();
bool EngineTerm();
int32_t EngineGetOpenCount();
int32_t EngineGetState();

int32_t EngineRegisterPlugin(int32_t size, uint32_t id, PluginConstructor open,
                             PluginDestructor close);
int32_t EngineGetPluginOffset(uint32_t id);
PluginRegistry* EngineGetRegistry();

// Engine module ids.
constexpr uint32_t ENGINE_MODULE_VECTOR = 0x401;
constexpr uint32_t ENGINE_MODULE_MATRIX = 0x402;
constexpr uint32_t ENGINE_MODULE_FRAME = 0x403;
constexpr uint32_t ENGINE_MODULE_STREAM = 0x404;
constexpr uint32_t ENGINE_MODULE_CAMERA = 0x405;
constexpr uint32_t ENGINE_MODULE_IMAGE = 0x406;
constexpr uint32_t ENGINE_MODULE_RASTER = 0x407;
constexpr uint32_t ENGINE_MODULE_TEXTURE = 0x408;
constexpr uint32_t ENGINE_MODULE_PIPELINE = 0x409;
constexpr uint32_t ENGINE_MODULE_IM3D = 0x40A;
constexpr uint32_t ENGINE_MODULE_RESOURCES = 0x40B;
constexpr uint32_t ENGINE_MODULE_COUNT_ONLY = 0x40D;
constexpr uint32_t ENGINE_MODULE_ERROR = 0x40F;

void* CountOnlyModuleOpen(void* instance, int32_t offset, int32_t size);
void* CountOnlyModuleClose(void* instance, int32_t offset, int32_t size);
int32_t CountOnlyModuleGetOpenCount();

bool DeviceSystemRequest(Device* device, int32_t request, void* out, void* in, int32_t number);

int32_t EngineGetNumSubSystems();
SubSystemInfo* EngineGetSubSystemInfo(SubSystemInfo* out, int32_t index);
int32_t EngineGetCurrentSubSystem();
bool EngineSetSubSystem(int32_t index);
int32_t EngineGetNumVideoModes();
VideoMode* EngineGetVideoModeInfo(VideoMode* out, int32_t index);
int32_t EngineGetCurrentVideoMode();
bool EngineSetVideoMode(int32_t index);

bool RenderStateSet(int32_t state, uintptr_t value);
bool RenderStateGet(int32_t state, void* value);
float EngineGetNearScreenZ();
float EngineGetFarScreenZ();

// Slot function that does nothing and reports failure.
bool StubReturnFalse(void* target, void* object, int32_t number);
