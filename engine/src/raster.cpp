/*
 * Creates, locks, nests and shows rasters by passing each request to a device function in the
 * engine's slot table. Raster records come from a free list in the module's slice, and plugins
 * extend them through one static registry. The same slice holds the context stack, whose bottom
 * entry is a built-in null raster. RasterModuleOpen must succeed before rasters can be created or
 * contexts pushed.
 */
#include "engine/src/raster.h"

#include "engine/src/engine.h"
#include "engine/src/plcore/resour.h"

namespace {
constexpr uint32_t kRastersPerBlock = 128;

PluginRegistry s_rasterRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Raster)));
FreeList s_rasterListRecord;
int32_t s_rasterOffset = -1;
int32_t s_rasterOpenCount = 0;

RasterModuleGlobals* Globals() {
    // A closed module yields null, which callers turn into a refusal or a skipped step.
    if (s_rasterOpenCount == 0 || s_rasterOffset < 0 || !g_engine) return nullptr;
    return reinterpret_cast<RasterModuleGlobals*>(reinterpret_cast<char*>(g_engine) +
                                                  s_rasterOffset);
}

// Calls a device slot; an empty slot counts as a refusal.
bool Slot(int32_t slot, void* target, void* object, int32_t number) {
    StandardFunction f = g_engine->standardFunctions.slots[slot];
    return f && f(target, object, number);
}
} // namespace

Raster* RasterCreate(int32_t width, int32_t height, int32_t depth, int32_t createFlags) {
    RasterModuleGlobals* g = Globals();
    if (!g) return nullptr;
    auto* raster = static_cast<Raster*>(EngineFreeListAlloc(g->rasterList));
    // The reset below covers the base Raster fields; bytes beyond them belong to plugin slices and
    // are left to the plugin constructors.
    if (!raster) return nullptr;
    *raster = Raster{};
    raster->width = width;
    raster->height = height;
    raster->depth = depth;
    // A raster that is its own parent marks the root of a sub-raster chain; RasterMakeSubRaster
    // relies on this.
    raster->parent = raster;
    if (!Slot(STDFN_RASTER_CREATE, nullptr, raster, createFlags)) {
        EngineFreeListFree(g->rasterList, raster);
        return nullptr;
    }
    if (!PluginRegistryInitObject(&s_rasterRegistry, raster)) {
        // The device side already exists here, so it is undone before the record goes back to the
        // list.
        Slot(STDFN_RASTER_DESTROY, nullptr, raster, 0);
        EngineFreeListFree(g->rasterList, raster);
        return nullptr;
    }
    return raster;
}

// Undoes RasterCreate in reverse, so plugin destructors run while the device data still exists.
// The device's answer does not change the result.
int32_t RasterDestroy(Raster* raster) {
    PluginRegistryDeInitObject(&s_rasterRegistry, raster);
    Slot(STDFN_RASTER_DESTROY, nullptr, raster, 0);
    if (RasterModuleGlobals* g = Globals()) EngineFreeListFree(g->rasterList, raster);
    return 1;
}

Raster* RasterMakeSubRaster(Raster* subRaster, Raster* parent, const Rect* rect) {
    // The sub-raster must already carry this flag, since it shares its parent's pixels instead of
    // having its own.
    if (!(subRaster->flags & RASTER_DONT_ALLOCATE)) return nullptr;
    subRaster->width = rect->w;
    subRaster->height = rect->h;
    // Offsets add up from the root: a rect at x = 8 inside a parent at offset 16 gives 24. They
    // are set first so the device call can read them.
    subRaster->offsetX = static_cast<int16_t>(parent->offsetX + rect->x);
    subRaster->offsetY = static_cast<int16_t>(parent->offsetY + rect->y);
    if (!Slot(STDFN_RASTER_MAKE_SUB_RASTER, subRaster, parent, 0)) return nullptr;
    // Links to the root rather than the direct parent, so nested sub-rasters stay one step from
    // it. A refusal above leaves this link unchanged.
    subRaster->parent = parent->parent;
    return subRaster;
}

uint8_t* RasterLock(Raster* raster, int32_t level, int32_t mode) {
    void* pixels = nullptr;
    // Level 3 with RASTER_LOCK_WRITE packs to 0x0301; the masks stop either value from spilling
    // into the other's byte.
    const int32_t word = ((level & 0xFF) << 8) | (mode & 0xFF);
    if (!Slot(STDFN_RASTER_LOCK, &pixels, raster, word)) return nullptr;
    return static_cast<uint8_t*>(pixels);
}

Raster* RasterUnlock(Raster* raster) {
    Slot(STDFN_RASTER_UNLOCK, nullptr, raster, 0);
    return raster;
}

uint8_t* RasterLockPalette(Raster* raster, int32_t mode) {
    void* palette = nullptr;
    if (!Slot(STDFN_RASTER_LOCK_PALETTE, &palette, raster, mode)) return nullptr;
    return static_cast<uint8_t*>(palette);
}

Raster* RasterUnlockPalette(Raster* raster) {
    Slot(STDFN_RASTER_UNLOCK_PALETTE, nullptr, raster, 0);
    // Both palette lock flags are cleared whatever the device answered.
    raster->privateFlags &= static_cast<uint8_t>(
        ~(RASTER_PRIVATE_PALETTE_LOCKED | RASTER_PRIVATE_PALETTE_LOCKED_WRITE));
    return raster;
}

int32_t RasterGetNumLevels(Raster* raster) {
    // The format field holds the create flags shifted down by 8, so the mipmap bit 0x8000 is
    // tested as 0x80. Without it the device is not asked.
    if (!(raster->format & (RASTER_FORMAT_MIPMAP >> 8))) return 1;
    int32_t count = 0;
    if (!Slot(STDFN_RASTER_GET_MIP_LEVELS, &count, raster, 0)) return -1;
    return count;
}

Raster* RasterPushContext(Raster* raster) {
    RasterModuleGlobals* g = Globals();
    if (!g) return nullptr;
    // A full stack refuses the push before the device hears of it.
    if (g->top >= RASTER_CONTEXT_STACK_SIZE - 1) return nullptr;
    // The stack changes after the device agrees, so a refused push leaves it as it was. Slot 0 is
    // taken by the null raster, which leaves room for nine pushes.
    if (!Slot(STDFN_SET_RASTER_CONTEXT, nullptr, raster, 0)) return nullptr;
    g->contexts[++g->top] = raster;
    return raster;
}

Raster* RasterPopContext() {
    RasterModuleGlobals* g = Globals();
    // The null raster at the bottom is never popped.
    if (!g || g->top <= 0) return nullptr;
    Raster* removed = g->contexts[g->top];
    g->contexts[g->top--] = nullptr;
    // Popping the last pushed raster hands the device the null raster, not a null pointer. The
    // entry is already off the stack here, so a null result after a refusal still means it was
    // removed.
    if (!Slot(STDFN_SET_RASTER_CONTEXT, nullptr, g->contexts[g->top], 0)) return nullptr;
    return removed;
}

Raster* RasterGetCurrentContext() {
    RasterModuleGlobals* g = Globals();
    // With nothing pushed this is the address of the null raster; null means the module is closed.
    return g ? g->contexts[g->top] : nullptr;
}

Raster* RasterRenderScaled(Raster* raster, Rect* rect) {
    Slot(STDFN_RASTER_RENDER_SCALED, raster, rect, 0);
    return raster;
}

Raster* RasterShowRaster(Raster* raster, void* deviceArgument, uint32_t flags) {
    // Runs before the device call, so the resource frame advances even when the show is refused.
    ResourcesNextFrame();
    if (!Slot(STDFN_RASTER_SHOW, raster, deviceArgument, static_cast<int32_t>(flags))) {
        return nullptr;
    }
    return raster;
}

int32_t RasterRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_rasterRegistry, size, id, constructor, destructor, copy);
}

int32_t RasterGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_rasterRegistry, id);
}

PluginRegistry* RasterGetRegistry() { return &s_rasterRegistry; }

void* RasterModuleOpen(void* instance, int32_t offset, int32_t) {
    s_rasterOffset = offset;
    auto* g = reinterpret_cast<RasterModuleGlobals*>(static_cast<char*>(instance) + offset);
    *g = RasterModuleGlobals{};
    g->nullRaster.flags = RASTER_DONT_ALLOCATE;
    g->contexts[0] = &g->nullRaster;
    g->top = 0;
    // The record size is read from the registry here, so plugins must be registered before the
    // module opens for their slices to fit.
    g->rasterList = FreeListCreate(static_cast<uint32_t>(s_rasterRegistry.size), kRastersPerBlock,
                                   4, 1, &s_rasterListRecord);
    if (!g->rasterList) return nullptr;
    // Counted after the list exists, so a failed first open leaves Globals returning null.
    ++s_rasterOpenCount;
    return instance;
}

void* RasterModuleClose(void* instance, int32_t offset, int32_t) {
    s_rasterOffset = offset;
    auto* g = reinterpret_cast<RasterModuleGlobals*>(static_cast<char*>(instance) + offset);
    if (g->rasterList) FreeListDestroy(g->rasterList);
    g->rasterList = nullptr;
    if (s_rasterOpenCount > 0) --s_rasterOpenCount;
    return instance;
}
