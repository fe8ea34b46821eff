/*
 * Takes the engine through its states (initialise, open, start, stop, close, terminate) and passes
 * device requests to the driver. A static template head serves while no device is open; EngineOpen
 * copies it into an allocated instance with room for every registered module, and EngineClose
 * copies it back. Starting runs the modules' open callbacks on that instance and stopping runs
 * their close callbacks. g_engine points at whichever head is live, so requests and pointer swaps
 * must keep their order.
 */
#include <cstring>

#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/resour.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/vector.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"

namespace {
Engine s_template = [] {
    Engine e{};
    LinkListInit(&e.dirtyFrames);
    return e;
}();
// Open instances; EngineTerm refuses to run until this is back to zero.
int32_t s_openCount = 0;
int32_t s_countOnlyOpens = 0;
const EngineDriver* s_driver = nullptr;

// Starts at the size of the head, and each registered module adds its own block behind it.
PluginRegistry s_engineRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Engine)));

// Copies a head between the template and an instance; the dirty-frame list
// head points at itself when empty, so it is rebuilt in the new place.
void CopyHead(Engine* to, const Engine* from) {
    bool empty = LinkListEmpty(&from->dirtyFrames);
    // Copies the head only; module blocks behind it are neither read nor written.
    std::memcpy(static_cast<void*>(to), from, sizeof(Engine));
    if (empty) {
        LinkListInit(&to->dirtyFrames);
    } else {
        // The neighbours still point at the old head, so both links must be turned to the new one
        // before the old memory is freed.
        to->dirtyFrames.next->prev = &to->dirtyFrames;
        to->dirtyFrames.prev->next = &to->dirtyFrames;
    }
}

// One registration: size is the number of bytes reserved in the engine instance, and the callbacks
// receive the instance and the block's offset.
struct CoreModule {
    uint32_t id;
    int32_t size;
    PluginConstructor open;
    PluginDestructor close;
};

// Registered in this order by EngineInit. A size of 0 reserves no data and leaves only the
// callbacks.
const CoreModule kCoreModules[] = {
    {ENGINE_MODULE_ERROR, sizeof(EngineError), ErrorModuleOpen, ErrorModuleClose},
    {ENGINE_MODULE_VECTOR, sizeof(VectorModuleGlobals), VectorModuleOpen, VectorModuleClose},
    {ENGINE_MODULE_COUNT_ONLY, 0, CountOnlyModuleOpen, CountOnlyModuleClose},
    {ENGINE_MODULE_MATRIX, sizeof(MatrixModuleGlobals), MatrixModuleOpen, MatrixModuleClose},
    {ENGINE_MODULE_FRAME, sizeof(FreeList*), FrameModuleOpen, FrameModuleClose},
    {ENGINE_MODULE_STREAM, sizeof(FreeList*), StreamModuleOpen, StreamModuleClose},
    {ENGINE_MODULE_CAMERA, sizeof(FreeList*), CameraModuleOpen, CameraModuleClose},
    {ENGINE_MODULE_IMAGE, sizeof(ImageModuleGlobals), ImageModuleOpen, ImageModuleClose},
    {ENGINE_MODULE_RASTER, sizeof(RasterModuleGlobals), RasterModuleOpen, RasterModuleClose},
    {ENGINE_MODULE_TEXTURE, sizeof(TextureModuleGlobals), TextureModuleOpen, TextureModuleClose},
    {ENGINE_MODULE_PIPELINE, sizeof(PipelineModuleGlobals), PipelineEngineModuleOpen,
     PipelineEngineModuleClose},
    {ENGINE_MODULE_IM3D, sizeof(Im3DModuleGlobals), Im3DModuleOpen, Im3DModuleClose},
    {ENGINE_MODULE_RESOURCES, sizeof(ResourcesGlobals), ResourcesModuleOpen, ResourcesModuleClose},
};

// Reads the device from g_engine at the time of the call, so g_engine must already point at the
// intended instance.
bool Request(int32_t request, void* out, void* in, int32_t number) {
    return DeviceSystemRequest(&g_engine->device, request, out, in, number);
}
} // namespace

Engine* g_engine = &s_template;

// Has the shape of a standard function; callers such as CameraClear take its false as a failed
// operation.
bool StubReturnFalse(void*, void*, int32_t) { return false; }

// Must be set before EngineInit, which attaches the driver's plugins, and still be set at
// EngineOpen, which asks for the device record.
void EngineSetDriver(const EngineDriver* driver) { s_driver = driver; }
const EngineDriver* EngineGetDriver() { return s_driver; }

int32_t EngineGetOpenCount() { return s_openCount; }

namespace {
// Only ever counts up and wraps as unsigned, so compare two readings for difference, not for size.
uint32_t s_watchedChanges = 0;
} // namespace

uint32_t EngineWatchedChanges() { return s_watchedChanges; }

void EngineCountWatchedChange() { ++s_watchedChanges; }

int32_t EngineGetState() { return g_engine ? g_engine->state : ENGINE_STATE_NONE; }
PluginRegistry* EngineGetRegistry() { return &s_engineRegistry; }

void* CountOnlyModuleOpen(void* instance, int32_t, int32_t) {
    ++s_countOnlyOpens;
    return instance;
}
void* CountOnlyModuleClose(void* instance, int32_t, int32_t) {
    --s_countOnlyOpens;
    return instance;
}
int32_t CountOnlyModuleGetOpenCount() { return s_countOnlyOpens; }

int32_t EngineRegisterPlugin(int32_t size, uint32_t id, PluginConstructor open,
                             PluginDestructor close) {
    return PluginRegistryRegister(&s_engineRegistry, size, id, open, close, nullptr);
}

int32_t EngineGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_engineRegistry, id);
}

// Runs only from the NONE state. A failure leaves that state in place, so the call can be
// repeated.
bool EngineInit(const MemoryFunctions* memory, uint32_t flags, uint32_t resourcesArenaSize) {
    if (s_template.state != ENGINE_STATE_NONE) return false;
    g_engine = &s_template;
    // Chooses how free-list blocks are obtained. It must come before any module creates a list,
    // since the preallocation setting changes with it.
    if (flags & ENGINE_INIT_MALLOC_FREELISTS) {
        s_template.freeListAlloc = FreeListAllocByMalloc;
        s_template.freeListFree = FreeListFreeByMalloc;
        FreeListSetPreallocation(false);
    } else {
        s_template.freeListAlloc = FreeListAlloc;
        s_template.freeListFree = FreeListFree;
        FreeListSetPreallocation(true);
    }
    s_template.resourcesArenaSize = resourcesArenaSize;
    LinkListInit(&s_template.dirtyFrames);

    StringInstallDefaults();
    if (!MemoryModuleOpen(memory)) return false;
    FileSystemInstallDefaults();
    if (!PluginRegistryModuleOpen()) {
        MemoryModuleClose();
        return false;
    }
    // Closes in reverse order of opening and returns false, so a failing step can return its
    // result directly.
    auto undo = [] {
        PluginRegistryModuleClose();
        MemoryModuleClose();
        return false;
    };
    for (const CoreModule& m : kCoreModules) {
        if (EngineRegisterPlugin(m.size, m.id, m.open, m.close) < 0) return undo();
    }
    // Attached after the core modules, so the driver's plugins are registered behind them.
    if (s_driver && s_driver->pluginAttach && !s_driver->pluginAttach()) return undo();
    s_template.state = ENGINE_STATE_INITIALISED;
    return true;
}

bool EngineOpen(EngineOpenParams* params) {
    if (!g_engine) g_engine = &s_template;
    if (g_engine->state != ENGINE_STATE_INITIALISED) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_ENGINE_STATE);
        return false;
    }
    if (!params) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return false;
    }
    const Device* record =
        (s_driver && s_driver->getDeviceRecord) ? s_driver->getDeviceRecord() : nullptr;
    if (!record) return false;

    // The size is taken now, so every engine plugin must be registered before opening.
    auto* instance = static_cast<Engine*>(EngineMalloc(static_cast<size_t>(s_engineRegistry.size)));
    if (!instance) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return false;
    }
    std::memset(static_cast<void*>(instance), 0, static_cast<size_t>(s_engineRegistry.size));
    CopyHead(instance, &s_template);
    instance->device = *record;
    // Must come before the first request, which is sent through g_engine->device.
    g_engine = instance;

    Request(DEVICE_REQUEST_COPY_DEVICE_RECORD, &instance->device, &instance->memory, 0);
    // On failure the head goes back to the template, still in the INITIALISED state it was copied
    // with, so opening can be tried again.
    if (!Request(DEVICE_REQUEST_OPEN, nullptr, params, 0)) {
        g_engine = &s_template;
        CopyHead(&s_template, instance);
        EngineFree(instance);
        return false;
    }
    // Fills the slots that calls such as CameraClear look up.
    Request(DEVICE_REQUEST_GET_STANDARD_FUNCTIONS, &instance->standardFunctions, nullptr,
            STANDARD_FUNCTION_COUNT);
    ++s_openCount;
    instance->state = ENGINE_STATE_OPENED;
    return true;
}

bool EngineStart() {
    // A second start would open every module again.
    if (g_engine->state != ENGINE_STATE_OPENED) return false;
    if (!Request(DEVICE_REQUEST_START, nullptr, nullptr, 0)) return false;
    // Runs the open callbacks of the registered modules on the instance. If one fails, the device
    // is stopped again and the state stays OPENED.
    if (!PluginRegistryInitObject(&s_engineRegistry, g_engine)) {
        Request(DEVICE_REQUEST_STOP, nullptr, nullptr, 0);
        return false;
    }
    // Comes after the modules are opened, as the image module is one of them.
    ImageSetGamma(g_engine->device.gamma);
    Request(DEVICE_REQUEST_FINISH_START, nullptr, nullptr, 0);
    g_engine->state = ENGINE_STATE_STARTED;
    return true;
}

bool EngineStop() {
    if (g_engine->state != ENGINE_STATE_STARTED) return false;
    // Sent while the modules are still open; the device itself stops only after they have closed.
    Request(DEVICE_REQUEST_BEGIN_STOP, nullptr, nullptr, 0);
    PluginRegistryDeInitObject(&s_engineRegistry, g_engine);
    bool ok = Request(DEVICE_REQUEST_STOP, nullptr, nullptr, 0);
    if (ok) g_engine->state = ENGINE_STATE_OPENED;
    return ok;
}

// The close request must succeed before the instance is given up; otherwise nothing changes.
bool EngineClose() {
    if (!Request(DEVICE_REQUEST_CLOSE, nullptr, nullptr, 0)) return false;
    Engine* instance = g_engine;
    // The template becomes current before the instance is freed, so g_engine never points at freed
    // memory.
    g_engine = &s_template;
    CopyHead(&s_template, instance);
    EngineFree(instance);
    --s_openCount;
    // Needed after CopyHead, which brought the instance's own state along.
    s_template.state = ENGINE_STATE_INITIALISED;
    return true;
}

// Afterwards the state is NONE, so EngineInit may run again.
bool EngineTerm() {
    if (s_openCount != 0) return false;
    PluginRegistryModuleClose();
    MemoryModuleClose();
    Im3DSetDriver(nullptr); // installed by the driver's attach, like the registrations
    s_template.state = ENGINE_STATE_NONE;
    return true;
}

// The device answers first; requests it declines get a default suited to a device with a single
// subsystem. Anything without a default posts an error and returns false.
bool DeviceSystemRequest(Device* device, int32_t request, void* out, void* in, int32_t number) {
    if (device->systemFunction && device->systemFunction(request, out, in, number)) return true;
    switch (request) {
    case DEVICE_REQUEST_GET_NUM_SUBSYSTEMS:
        *static_cast<int32_t*>(out) = 1;
        return true;
    case DEVICE_REQUEST_GET_SUBSYSTEM_INFO:
        // Index 0 is the only subsystem the defaults know; other indices fall through to the
        // error.
        if (number != 0) break;
        g_engine->strings.strCopy(static_cast<SubSystemInfo*>(out)->name,
                                  "Only rendering sub system");
        return true;
    case DEVICE_REQUEST_GET_CURRENT_SUBSYSTEM:
        *static_cast<int32_t*>(out) = 0;
        return true;
    case DEVICE_REQUEST_SET_SUBSYSTEM:
        if (number != 0) break;
        return true;
    // Notifications only, so a device that ignores them still counts as having succeeded.
    case DEVICE_REQUEST_FINISH_START:
    case DEVICE_REQUEST_BEGIN_STOP:
        return true;
    default:
        break;
    }
    ErrorPost(ERR_ID_CORE, ERR_DEVICE_REQUEST);
    return false;
}

// The default in DeviceSystemRequest also answers 1, so no failure value is needed.
int32_t EngineGetNumSubSystems() {
    int32_t n = 1;
    Request(DEVICE_REQUEST_GET_NUM_SUBSYSTEMS, &n, nullptr, 0);
    return n;
}

SubSystemInfo* EngineGetSubSystemInfo(SubSystemInfo* out, int32_t index) {
    return Request(DEVICE_REQUEST_GET_SUBSYSTEM_INFO, out, nullptr, index) ? out : nullptr;
}

int32_t EngineGetCurrentSubSystem() {
    int32_t n = -1;
    return Request(DEVICE_REQUEST_GET_CURRENT_SUBSYSTEM, &n, nullptr, 0) ? n : -1;
}

bool EngineSetSubSystem(int32_t index) {
    return Request(DEVICE_REQUEST_SET_SUBSYSTEM, nullptr, nullptr, index);
}

// Video mode requests have no default: if the device declines, an error is posted and the result
// is -1.
int32_t EngineGetNumVideoModes() {
    int32_t n = -1;
    return Request(DEVICE_REQUEST_GET_NUM_MODES, &n, nullptr, 0) ? n : -1;
}

// Returns out itself on success, or null if the device does not supply the mode.
VideoMode* EngineGetVideoModeInfo(VideoMode* out, int32_t index) {
    return Request(DEVICE_REQUEST_GET_MODE_INFO, out, nullptr, index) ? out : nullptr;
}

int32_t EngineGetCurrentVideoMode() {
    int32_t n = -1;
    return Request(DEVICE_REQUEST_GET_CURRENT_MODE, &n, nullptr, 0) ? n : -1;
}

bool EngineSetVideoMode(int32_t index) {
    return Request(DEVICE_REQUEST_USE_MODE, nullptr, nullptr, index);
}
