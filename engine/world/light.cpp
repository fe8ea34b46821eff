/*
 * Creates and destroys lights, and saves and loads them as binary stream chunks. Light memory
 * comes from one free list that LightModuleOpen sets up and LightModuleClose tears down, so lights
 * can be created only between those two calls. A single plugin registry decides the block size,
 * runs plugin constructors and destructors, and adds plugin data to the stream. Loading goes
 * through LightCreate first and then overwrites its defaults with the stored values.
 */
#include "engine/world/light.h"

#include <cmath>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"

namespace {
PluginRegistry s_lightRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Light)));
FreeList s_lightListRecord;
// Null while the module is closed; LightModuleClose tests it, so a second close does nothing.
FreeList* s_lights = nullptr;

constexpr uint32_t kLightStructSize = 24;

void* SyncNothing(void* object) { return object; }

// Compares the floats exactly and ignores alpha: 0.5, 0.5, 0.5 gives the flag, 0.5, 0.5, 0.6 gives
// 0.
uint8_t GreyFlag(const LightColor& c) {
    return (c.red == c.green && c.red == c.blue) ? LIGHT_PRIVATE_GREY : 0;
}

void* DestroyLeftOver(void* entry, void*) {
    LightDestroy(static_cast<Light*>(entry));
    return entry;
}
} // namespace

PluginRegistry* LightGetRegistry() { return &s_lightRegistry; }

void* LightModuleOpen(void* instance, int32_t offset, int32_t) {
    // Blocks get the registry's size as it is now, while LightCreate clears the size it finds
    // later, so the registry must not grow while the list is open.
    s_lights =
        FreeListCreate(static_cast<uint32_t>(s_lightRegistry.size), 32, 4, 1, &s_lightListRecord);
    if (!s_lights) return nullptr;
    *reinterpret_cast<FreeList**>(static_cast<char*>(instance) + offset) = s_lights;
    return instance;
}

void* LightModuleClose(void* instance, int32_t, int32_t) {
    if (!s_lights) return instance;
    // Lights still alive are destroyed. With one-by-one allocation the free
    // list cannot be walked; such lights belong to their owners' close.
    if (g_engine->freeListAlloc == FreeListAlloc) {
        // Must run before the list is destroyed, because LightDestroy hands each block back to
        // s_lights.
        FreeListForAllUsed(s_lights, DestroyLeftOver, nullptr);
    }
    FreeListDestroy(s_lights);
    s_lights = nullptr;
    return instance;
}

Light* LightCreate(uint8_t type) {
    auto* l = static_cast<Light*>(EngineFreeListAlloc(s_lights));
    if (!l) return nullptr;
    // Clears the plugin bytes after the Light as well, so plugin constructors start from zeroed
    // memory.
    std::memset(static_cast<void*>(l), 0, static_cast<size_t>(s_lightRegistry.size));
    l->object.object =
        ObjectHeader{OBJECT_TYPE_LIGHT, type, LIGHT_LIGHTS_ATOMICS | LIGHT_LIGHTS_WORLD,
                     LIGHT_PRIVATE_GREY, nullptr};
    LinkListInit(&l->object.inFrame);
    l->object.sync = SyncNothing;
    l->radius = 0.0f;
    l->color = LightColor{1.0f, 1.0f, 1.0f, 1.0f};
    l->coneValue = 1.0f;
    LinkListInit(&l->sectorTies);
    l->worldLink = EngineLink{nullptr, nullptr};
    // One behind the engine's counter, so a new light does not match the current light frame. A
    // counter of 0 wraps to 65535.
    l->lightStamp = static_cast<uint16_t>(g_engine->lightFrame - 1);
    PluginRegistryInitObject(&s_lightRegistry, l);
    return l;
}

int32_t LightDestroy(Light* l) {
    // Plugin destructors run first, while the light's fields and frame are still intact. The frame
    // link goes next, so that no frame keeps pointing into a freed block.
    PluginRegistryDeInitObject(&s_lightRegistry, l);
    ObjectUnlinkFrame(l);
    EngineFreeListFree(s_lights, l);
    return 1;
}

Light* LightSetColor(Light* l, const float color[4]) {
    l->color = LightColor{color[0], color[1], color[2], color[3]};
    // Keeps the grey flag in step with the colour; code that writes l->color directly has to do
    // the same, as LightStreamRead does.
    l->object.object.privateFlags = GreyFlag(l->color);
    return l;
}

float LightGetConeAngle(const Light* l) {
    // Undoes the stored sign: a cone value of 0 gives a quarter turn, and the default of 1 gives
    // pi. The two tests keep values at or past the ends of the range away from acos.
    const float c = -l->coneValue;
    if (c >= 1.0f) return 0.0f;
    if (c <= -1.0f) return 3.1415927f;
    return std::acos(c);
}

int32_t LightRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_lightRegistry, size, id, constructor, destructor, copy);
}

int32_t LightSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_lightRegistry, id, read, write, getSize);
}

int32_t LightGetPluginOffset(uint32_t id) { return PluginRegistryGetOffset(&s_lightRegistry, id); }

int32_t LightStreamGetSize(const Light* l) {
    // 12 bytes of struct header, 24 of data and 12 of extension header make 48. The light chunk's
    // own header is not counted.
    return 48 + PluginRegistryGetExtensionSize(&s_lightRegistry, l);
}

const Light* LightStreamWrite(const Light* l, Stream* stream) {
    if (!StreamWriteChunkHeader(stream, CHUNK_LIGHT, static_cast<uint32_t>(LightStreamGetSize(l)),
                                LIBRARY_VERSION, LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, kLightStructSize, LIBRARY_VERSION,
                                LIBRARY_BUILD)) {
        return nullptr;
    }
    uint8_t buf[kLightStructSize];
    WriteF32LE(buf + 0, l->radius);
    WriteF32LE(buf + 4, l->color.red);
    WriteF32LE(buf + 8, l->color.green);
    WriteF32LE(buf + 12, l->color.blue);
    WriteF32LE(buf + 16, l->coneValue);
    // Flags fill the low byte and the type starts at bit 16: a spot light (0x81) with both
    // lighting flags (0x03) is written as 0x00810003.
    WriteU32LE(buf + 20, uint32_t(l->object.object.flags) | uint32_t(LightGetType(l)) << 16);
    if (!StreamWrite(stream, buf, kLightStructSize)) return nullptr;
    if (!PluginRegistryWriteExtension(&s_lightRegistry, stream, l)) return nullptr;
    return l;
}

// Expects the light chunk's header to be consumed already, since it looks straight for the struct
// inside.
Light* LightStreamRead(Stream* stream) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    // Zeroed so that fields missing from a shorter struct read as 0; a longer struct has its extra
    // bytes skipped below.
    uint8_t buf[kLightStructSize] = {};
    const uint32_t want = length < kLightStructSize ? length : kLightStructSize;
    if (StreamRead(stream, buf, want) != want) return nullptr;
    if (length > kLightStructSize && !StreamSkip(stream, length - kLightStructSize)) {
        return nullptr;
    }
    const uint32_t word = ReadU32LE(buf + 20);
    Light* l = LightCreate(static_cast<uint8_t>(word >> 16));
    if (!l) return nullptr;
    l->radius = ReadF32LE(buf + 0);
    l->color.red = ReadF32LE(buf + 4);
    l->color.green = ReadF32LE(buf + 8);
    l->color.blue = ReadF32LE(buf + 12);
    l->coneValue = ReadF32LE(buf + 16);
    l->object.object.privateFlags = GreyFlag(l->color);
    l->object.object.flags = static_cast<uint8_t>(word & 0xFF);
    // Plugin data is read last, so plugin readers see the finished built-in fields.
    if (!PluginRegistryReadExtension(&s_lightRegistry, stream, l)) {
        LightDestroy(l);
        return nullptr;
    }
    return l;
}
