// The resources arena: one fixed buffer in which device-ready data is cached
// as entries, evicting the least recently used entries when it is full. An
// owner finds its pointer cleared after an eviction and rebuilds the data.
#pragma once

#include <cstdint>

#include "engine/src/plcore/linklist.h"

struct ResourceEntry;
using ResourceDestroy = void (*)(ResourceEntry* entry);

// The head of a cached block; the owner's data follows it.
struct ResourceEntry {
    EngineLink link; // both null for an entry made outside the arena
    uint32_t size;   // bytes of data after the head
    void* owner;
    ResourceEntry** ownerField; // set to the entry at allocation, cleared at release
    ResourceDestroy destroy;
};

// The owner's data behind the head.
inline void* ResourceEntryData(ResourceEntry* entry) { return entry + 1; }

// Resources module slice.
struct ResourcesGlobals {
    uint32_t arenaSize;
    uint32_t bytesInUse;
    uint32_t bytesEvictedThisFrame; // evicted although used in the current frame
    void* heap;                     // the arena buffer; null when the size is 0
    EngineLink lists[2];
    EngineLink* olderList; // entries not used in the current frame
    EngineLink* usedList;  // entries used in the current frame, newest first
};

void* ResourcesModuleOpen(void* instance, int32_t offset, int32_t size);
void* ResourcesModuleClose(void* instance, int32_t offset, int32_t size);

ResourceEntry* ResourcesAllocEntry(void* owner, ResourceEntry** ownerField, uint32_t size,
                                   ResourceDestroy destroy);
int32_t ResourcesFreeEntry(ResourceEntry* entry);
void ResourcesUseEntry(ResourceEntry* entry);
void ResourcesNextFrame();
int32_t ResourcesEmptyArena();

// The module's state while it is open, else null.
const ResourcesGlobals* ResourcesGetGlobals();
