/*
 * Lets plugins reserve slices of data at the end of an object's base struct, and runs their
 * constructors, destructors and copiers over those slices. Each registry keeps its entries in a
 * doubly linked list in registration order, and its size grows with each one. Entries come from
 * one shared free list, so PluginRegistryModuleOpen must run before any registration. Closing the
 * module frees the entries and returns the registries to their base size.
 */
#include "engine/src/plcore/tkreg.h"

#include <cstdlib>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"

namespace {
FreeList s_entryListRecord;
// Null while the module is closed, which makes registration fail with -1.
FreeList* s_entryList = nullptr;

// With one-by-one allocation the entries cannot be walked through the free
// list, so the registries that got entries are remembered instead.
PluginRegistry** s_usedRegistries = nullptr;
int32_t s_usedCount = 0;
int32_t s_usedCapacity = 0;

bool OneByOne() { return g_engine->freeListAlloc == FreeListAllocByMalloc; }

// Lists each registry once, however many plugins it gets. The array starts at 16 places and
// doubles when full.
bool RememberRegistry(PluginRegistry* registry) {
    for (int32_t i = 0; i < s_usedCount; ++i) {
        if (s_usedRegistries[i] == registry) return true;
    }
    if (s_usedCount == s_usedCapacity) {
        int32_t cap = s_usedCapacity ? s_usedCapacity * 2 : 16;
        auto* grown = static_cast<PluginRegistry**>(
            EngineRealloc(s_usedRegistries, sizeof(PluginRegistry*) * static_cast<size_t>(cap)));
        if (!grown) return false;
        s_usedRegistries = grown;
        s_usedCapacity = cap;
    }
    s_usedRegistries[s_usedCount++] = registry;
    return true;
}

// Only forgets the entries; freeing them is up to the caller.
void ResetRegistry(PluginRegistry* registry) {
    registry->size = registry->baseSize;
    registry->first = registry->last = nullptr;
}

int32_t AlignSlice(int32_t n) {
    // Rounds up to a multiple of the alignment: if that were 8, 13 would become (13 + 7) / 8 * 8 =
    // 16, and 16 would stay 16.
    return (n + PLUGIN_SLICE_ALIGNMENT - 1) / PLUGIN_SLICE_ALIGNMENT * PLUGIN_SLICE_ALIGNMENT;
}

void* ReleaseEntryCallback(void* entry, void*) {
    PluginRegistryReleaseEntry(static_cast<PluginEntry*>(entry));
    return entry;
}
} // namespace

// Returns the object because a null result from a constructor means failure. Having defaults lets
// the loops call each entry without testing for null.
void* PluginNoOp(void* object, int32_t, int32_t) { return object; }
static void* CopyNoOp(void* destination, const void*, int32_t, int32_t) { return destination; }

PluginEntry* PluginRegistryFindEntry(const PluginRegistry* registry, uint32_t id) {
    for (PluginEntry* e = registry->first; e; e = e->next) {
        if (e->id == id) return e;
    }
    return nullptr;
}

// Returns the offset of the new slice within the object, or -1 on failure. The registry's size and
// list change only after every check and the allocation have succeeded.
int32_t PluginRegistryRegister(PluginRegistry* registry, int32_t size, uint32_t id,
                               PluginConstructor constructor, PluginDestructor destructor,
                               PluginCopier copy) {
    if (!s_entryList) return -1;
    if (EngineGetOpenCount() != 0) {
        ErrorPost(ERR_ID_CORE, ERR_PLUGIN_REFUSED);
        return -1;
    }
    if (PluginEntry* existing = PluginRegistryFindEntry(registry, id)) {
        ErrorPost(ERR_ID_CORE, ERR_PLUGIN_REFUSED);
        // A repeated id posts an error yet returns the first registration's offset; the new size
        // and callbacks are ignored.
        return existing->offset;
    }
    if (size < 0) return -1;
    int32_t offset = AlignSlice(registry->size);
    // Both the start and the length are rounded. With an alignment of 8, adding 10 bytes to a size
    // of 20 gives offset 24 and a new size of 40.
    int32_t newSize = offset + AlignSlice(size);
    // A `maxSize` of 0 means no limit.
    if (registry->maxSize != 0 && newSize > registry->maxSize) return -1;
    // Remembering comes before allocating, so no entry can exist that closing the module would
    // fail to find.
    if (OneByOne() && !RememberRegistry(registry)) return -1;

    auto* entry = static_cast<PluginEntry*>(EngineFreeListAlloc(s_entryList));
    if (!entry) return -1;
    *entry = PluginEntry{};
    entry->offset = offset;
    entry->size = size;
    entry->id = id;
    entry->constructor = constructor ? constructor : PluginNoOp;
    entry->destructor = destructor ? destructor : PluginNoOp;
    entry->copy = copy ? copy : CopyNoOp;
    entry->registry = registry;
    entry->previous = registry->last;
    if (registry->last) {
        registry->last->next = entry;
    } else {
        registry->first = entry;
    }
    registry->last = entry;
    registry->size = newSize;
    return offset;
}

int32_t PluginRegistryGetOffset(const PluginRegistry* registry, uint32_t id) {
    const PluginEntry* e = PluginRegistryFindEntry(registry, id);
    return e ? e->offset : -1;
}

PluginRegistry* PluginRegistryInitObject(PluginRegistry* registry, void* object) {
    for (PluginEntry* e = registry->first; e; e = e->next) {
        if (!e->constructor(object, e->offset, e->size)) {
            // Undoes the earlier constructors in reverse order. The plugin that failed is not
            // destroyed, so its constructor must clean up after itself.
            for (PluginEntry* u = e->previous; u; u = u->previous) {
                u->destructor(object, u->offset, u->size);
            }
            return nullptr;
        }
    }
    return registry;
}

PluginRegistry* PluginRegistryDeInitObject(PluginRegistry* registry, void* object) {
    // Runs backwards, so a plugin may still rely on those registered before it.
    for (PluginEntry* e = registry->last; e; e = e->previous) {
        e->destructor(object, e->offset, e->size);
    }
    return registry;
}

PluginRegistry* PluginRegistryCopyObject(PluginRegistry* registry, void* destination,
                                         const void* source) {
    for (PluginEntry* e = registry->first; e; e = e->next) {
        e->copy(destination, source, e->offset, e->size);
    }
    return registry;
}

bool PluginRegistryModuleOpen() {
    s_entryList = FreeListCreate(sizeof(PluginEntry), 64, 4, 1, &s_entryListRecord);
    s_usedRegistries = nullptr;
    s_usedCount = s_usedCapacity = 0;
    return s_entryList != nullptr;
}

// Empties the entry's whole registry, not just this one place in it, so its other entries can no
// longer be found by id.
void PluginRegistryReleaseEntry(PluginEntry* entry) {
    if (entry->registry) ResetRegistry(entry->registry);
    EngineFreeListFree(s_entryList, entry);
}

int32_t PluginRegistryModuleClose() {
    if (!s_entryList) return 1;
    // The array exists only if plugins were registered under one-by-one allocation; otherwise the
    // free list itself can be walked.
    if (s_usedRegistries) {
        for (int32_t i = 0; i < s_usedCount; ++i) {
            PluginRegistry* r = s_usedRegistries[i];
            PluginEntry* e = r->first;
            while (e) {
                // The link must be read before the entry holding it is freed.
                PluginEntry* next = e->next;
                EngineFreeListFree(s_entryList, e);
                e = next;
            }
            ResetRegistry(r);
        }
        EngineFree(s_usedRegistries);
        s_usedRegistries = nullptr;
        s_usedCount = s_usedCapacity = 0;
    } else {
        // A registry with several entries is reset once for each, which has the same result as a
        // single reset.
        FreeListForAllUsed(s_entryList, ReleaseEntryCallback, nullptr);
    }
    FreeListDestroy(s_entryList);
    s_entryList = nullptr;
    return 1;
}
