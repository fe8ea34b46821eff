/*
 * Keeps evictable entries in a fixed arena and makes room for new ones by throwing out those
 * unused for longest. Entries sit in two lists, one for the current frame and one for earlier
 * frames; allocation and use put an entry at the head of the current one, and ResourcesNextFrame
 * merges the two and swaps their roles. Releasing an entry runs its destroy callback and nulls the
 * owner's pointer, which is how an owner learns of an eviction. With an arena size of zero,
 * entries come from EngineMalloc instead and are not evicted.
 */
#include "engine/src/plcore/resour.h"

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/resmem.h"

namespace {
int32_t s_offset = -1;
int32_t s_openCount = 0;

ResourcesGlobals* SliceOf(void* instance) {
    return reinterpret_cast<ResourcesGlobals*>(static_cast<char*>(instance) + s_offset);
}
// Gives null while no open has succeeded or after the last close; callers take that as the module
// being closed.
ResourcesGlobals* Globals() {
    if (s_openCount == 0 || s_offset < 0 || !g_engine) return nullptr;
    return SliceOf(g_engine);
}

ResourceEntry* EntryOf(EngineLink* link) { return LINK_OWNER(link, ResourceEntry, link); }

void Release(ResourcesGlobals* g, ResourceEntry* entry) {
    // The callback runs first, while the entry's memory, its links and the owner's pointer are
    // still intact.
    if (entry->destroy) entry->destroy(entry);
    if (entry->ownerField) *entry->ownerField = nullptr;
    // A null link marks an entry from AllocOutside, which is in no list and not counted in
    // bytesInUse.
    if (!entry->link.next) {
        EngineFree(entry);
        return;
    }
    LinkListRemove(&entry->link);
    g->bytesInUse -= entry->size;
    ArenaHeapFree(entry);
}

// Evicts the least recently used entry: from the older list when it has one,
// else from this frame's. False when the arena holds no entry.
bool EvictOne(ResourcesGlobals* g) {
    EngineLink* list = g->olderList;
    if (LinkListEmpty(list)) {
        list = g->usedList;
        if (LinkListEmpty(list)) return false;
        // Only evictions from the current frame's list are counted, and the size is read before
        // Release gives the entry's memory back.
        g->bytesEvictedThisFrame += EntryOf(list->prev)->size;
    }
    Release(g, EntryOf(list->prev));
    return true;
}

// An entry made with the engine's malloc, for an arena without a buffer.
ResourceEntry* AllocOutside(void* owner, ResourceEntry** ownerField, uint32_t size,
                            ResourceDestroy destroy) {
    auto* entry = static_cast<ResourceEntry*>(EngineMalloc(sizeof(ResourceEntry) + size));
    if (!entry) {
        if (ownerField) *ownerField = nullptr;
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *entry = ResourceEntry{{nullptr, nullptr}, size, owner, ownerField, destroy};
    if (ownerField) *ownerField = entry;
    return entry;
}
} // namespace

void* ResourcesModuleOpen(void* instance, int32_t offset, int32_t) {
    s_offset = offset;
    ResourcesGlobals* g = SliceOf(instance);
    *g = ResourcesGlobals{};
    g->arenaSize = static_cast<Engine*>(instance)->resourcesArenaSize;
    // A size of zero leaves heap null, which sends ResourcesAllocEntry to AllocOutside.
    if (g->arenaSize != 0) {
        g->heap = EngineMalloc(g->arenaSize);
        if (!g->heap) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        if (!ArenaHeapInit(g->heap, g->arenaSize)) {
            EngineFree(g->heap);
            g->heap = nullptr;
            ErrorPost(ERR_ID_CORE, ERR_RESOURCES_FULL);
            return nullptr;
        }
    }
    LinkListInit(&g->lists[0]);
    LinkListInit(&g->lists[1]);
    g->usedList = &g->lists[0];
    g->olderList = &g->lists[1];
    ++s_openCount;
    return instance;
}

void* ResourcesModuleClose(void* instance, int32_t offset, int32_t) {
    s_offset = offset;
    if (s_openCount == 0) return instance;
    // The entries go before the count drops, because Globals gives null at zero, and before the
    // buffer they lie in is freed.
    ResourcesEmptyArena();
    ResourcesGlobals* g = SliceOf(instance);
    EngineFree(g->heap);
    g->heap = nullptr;
    --s_openCount;
    return instance;
}

const ResourcesGlobals* ResourcesGetGlobals() { return Globals(); }

ResourceEntry* ResourcesAllocEntry(void* owner, ResourceEntry** ownerField, uint32_t size,
                                   ResourceDestroy destroy) {
    ResourcesGlobals* g = Globals();
    if (!g) return nullptr;
    if (!g->heap) return AllocOutside(owner, ownerField, size, destroy);

    const size_t total = sizeof(ResourceEntry) + static_cast<size_t>(size);
    void* space = ArenaHeapAlloc(g->heap, total);
    // One entry is evicted per try, since freed neighbours join and may soon form a large enough
    // gap. Other owners' pointers can therefore be null after this call. A request larger than the
    // whole arena empties it before failing.
    while (!space) {
        if (!EvictOne(g)) {
            if (ownerField) *ownerField = nullptr;
            ErrorPost(ERR_ID_CORE, ERR_RESOURCES_FULL);
            return nullptr;
        }
        space = ArenaHeapAlloc(g->heap, total);
    }
    auto* entry = static_cast<ResourceEntry*>(space);
    *entry = ResourceEntry{{nullptr, nullptr}, size, owner, ownerField, destroy};
    LinkListAddHead(g->usedList, &entry->link);
    // This counts the requested size only, without the entry's head or the heap's rounding.
    g->bytesInUse += size;
    if (ownerField) *ownerField = entry;
    return entry;
}

int32_t ResourcesFreeEntry(ResourceEntry* entry) {
    if (!entry) return 1;
    ResourcesGlobals* g = Globals();
    if (!g) {
        // Only an entry made outside the arena can outlive it.
        if (!entry->link.next) {
            if (entry->destroy) entry->destroy(entry);
            if (entry->ownerField) *entry->ownerField = nullptr;
            EngineFree(entry);
        }
        return 1;
    }
    Release(g, entry);
    return 1;
}

void ResourcesUseEntry(ResourceEntry* entry) {
    ResourcesGlobals* g = Globals();
    // Entries made outside the arena have no link and no age to refresh.
    if (!g || !entry || !entry->link.next) return;
    LinkListRemove(&entry->link);
    LinkListAddHead(g->usedList, &entry->link);
}

void ResourcesNextFrame() {
    ResourcesGlobals* g = Globals();
    if (!g) return;
    EngineLink* used = g->usedList;
    EngineLink* older = g->olderList;
    // An empty list links to itself, so splicing it would put the list head among the entries.
    if (!LinkListEmpty(older)) {
        // Splice the older list, in order, behind the used list's tail.
        EngineLink* first = older->next;
        EngineLink* last = older->prev;
        first->prev = used->prev;
        used->prev->next = first;
        last->next = used;
        used->prev = last;
        LinkListInit(older);
    }
    // If used holds A, B and older holds C, D, the merged order is A, B, C, D and eviction from
    // the tail starts with D. The emptied list then collects the new frame's entries.
    g->olderList = used;
    g->usedList = older;
    g->bytesEvictedThisFrame = 0;
}

int32_t ResourcesEmptyArena() {
    ResourcesGlobals* g = Globals();
    if (!g) return 1;
    // Entries made outside the arena are in neither list and stay until they are freed singly.
    for (EngineLink& list : g->lists) {
        while (!LinkListEmpty(&list)) Release(g, EntryOf(list.next));
    }
    g->bytesEvictedThisFrame = 0;
    return 1;
}
