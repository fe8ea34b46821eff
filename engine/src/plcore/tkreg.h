// Plugin registries: per engine object type, the plugins that extend its
// objects with slices at fixed offsets.
#pragma once

#include <cstdint>

struct Stream;
struct PluginRegistry;

using PluginConstructor = void* (*)(void* object, int32_t offset, int32_t size);
using PluginDestructor = void* (*)(void* object, int32_t offset, int32_t size);
using PluginCopier = void* (*)(void* destination, const void* source, int32_t offset, int32_t size);
using PluginStreamRead = Stream* (*)(Stream* stream, int32_t length, void* object, int32_t offset,
                                     int32_t size);
using PluginStreamWrite = Stream* (*)(Stream* stream, int32_t length, const void* object,
                                      int32_t offset, int32_t size);
using PluginStreamGetSize = int32_t (*)(const void* object, int32_t offset, int32_t size);
using PluginStreamAlways = bool (*)(void* object, int32_t offset, int32_t size);
using PluginStreamRights = bool (*)(void* object, int32_t offset, int32_t size, uint32_t extra);

struct PluginEntry {
    int32_t offset;
    int32_t size;
    uint32_t id;
    PluginStreamRead read;
    PluginStreamWrite write;
    PluginStreamGetSize getSize;
    PluginStreamAlways always;
    PluginStreamRights rights;
    PluginConstructor constructor;
    PluginDestructor destructor;
    PluginCopier copy;
    PluginEntry* next;
    PluginEntry* previous;
    PluginRegistry* registry;
};

struct PluginRegistry {
    int32_t size;
    int32_t baseSize;
    int32_t maxSize; // 0 = no limit
    PluginEntry* first;
    PluginEntry* last;
};

// Slices are placed at and padded to this, so pointers in them are aligned.
constexpr int32_t PLUGIN_SLICE_ALIGNMENT = 8;

// A registry for objects of `baseSize` bytes, for static initialisation.
constexpr PluginRegistry PluginRegistryMake(int32_t baseSize) {
    return PluginRegistry{baseSize, baseSize, 0, nullptr, nullptr};
}

void* PluginNoOp(void* object, int32_t offset, int32_t size);

int32_t PluginRegistryRegister(PluginRegistry* registry, int32_t size, uint32_t id,
                               PluginConstructor constructor, PluginDestructor destructor,
                               PluginCopier copy);
int32_t PluginRegistryGetOffset(const PluginRegistry* registry, uint32_t id);
PluginRegistry* PluginRegistryInitObject(PluginRegistry* registry, void* object);
PluginRegistry* PluginRegistryDeInitObject(PluginRegistry* registry, void* object);
PluginRegistry* PluginRegistryCopyObject(PluginRegistry* registry, void* destination,
                                         const void* source);
bool PluginRegistryModuleOpen();
int32_t PluginRegistryModuleClose();
void PluginRegistryReleaseEntry(PluginEntry* entry);

// The entry registered with `id`, or null.
PluginEntry* PluginRegistryFindEntry(const PluginRegistry* registry, uint32_t id);
