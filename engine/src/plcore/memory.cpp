#include "engine/src/plcore/memory.h"

#include <cstdlib>
#include <cstring>

#include "engine/src/engine.h"

namespace {

// Every free list alive, newest first (the records' own list is not in it).
EngineLink s_allLists = {&s_allLists, &s_allLists};
// The free list of FreeList records; its own record is static.
FreeList s_recordListStatic;
FreeList* s_recordList = nullptr;
bool s_preallocate = true;
bool s_memoryOpen = false;

struct Block {
    EngineLink link;
    // used-bit map, padding, then the entries
};

inline FreeList* ListFromAllLink(EngineLink* l) { return LINK_OWNER(l, FreeList, allLists); }
inline Block* BlockFromLink(EngineLink* l) { return reinterpret_cast<Block*>(l); }

inline uint8_t* BlockBitmap(Block* b) { return reinterpret_cast<uint8_t*>(b) + sizeof(Block); }

inline uint8_t* BlockEntries(const FreeList* list, Block* b) {
    uintptr_t start = reinterpret_cast<uintptr_t>(BlockBitmap(b)) + list->bitmapBytes;
    uintptr_t align = list->alignment;
    start = (start + align - 1) / align * align;
    return reinterpret_cast<uint8_t*>(start);
}

inline size_t BlockBytes(const FreeList* list) {
    return static_cast<size_t>(list->entriesPerBlock) * list->entrySize + sizeof(Block) +
           list->bitmapBytes + list->alignment - 1;
}

Block* NewBlock(FreeList* list) {
    Block* b = static_cast<Block*>(EngineMalloc(BlockBytes(list)));
    if (!b) return nullptr;
    std::memset(BlockBitmap(b), 0, list->bitmapBytes);
    LinkListAddHead(&list->blocks, &b->link);
    return b;
}

void FreeBlocks(FreeList* list) {
    list->lastFreedBlock = nullptr;
    EngineLink* l = list->blocks.next;
    while (l != &list->blocks) {
        EngineLink* next = l->next;
        EngineFree(BlockFromLink(l));
        l = next;
    }
    LinkListInit(&list->blocks);
}

bool BlockIsEmpty(const FreeList* list, Block* b) {
    const uint8_t* map = BlockBitmap(b);
    for (uint32_t i = 0; i < list->bitmapBytes; ++i) {
        if (map[i]) return false;
    }
    return true;
}

// Gives back a record the engine made for a list.
void ReleaseRecord(FreeList* list) {
    if (list->flags & FREELIST_CALLER_RECORD) return;
    if (!s_recordList || list == s_recordList || !FreeListFree(s_recordList, list)) {
        EngineFree(list);
    }
}

void* DefaultMalloc(size_t size) { return std::malloc(size); }
void DefaultFree(void* p) { std::free(p); }
void* DefaultRealloc(void* p, size_t size) { return std::realloc(p, size); }

} // namespace

void* EngineMalloc(size_t size) { return g_engine->memory.memAlloc(size); }
void EngineFree(void* ptr) { g_engine->memory.memFree(ptr); }
void* EngineRealloc(void* ptr, size_t size) { return g_engine->memory.memRealloc(ptr, size); }
void* EngineCalloc(size_t count, size_t size) { return g_engine->memory.memCalloc(count, size); }

void* MemoryCallocDefault(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* p = EngineMalloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

MemoryFunctions* EngineGetMemoryFunctions() { return &g_engine->memory; }

bool MemoryModuleOpen(const MemoryFunctions* table) {
    LinkListInit(&s_allLists);
    s_memoryOpen = true;
    if (table) {
        g_engine->memory = *table;
    } else {
        g_engine->memory =
            MemoryFunctions{DefaultMalloc, DefaultFree, DefaultRealloc, MemoryCallocDefault};
    }
    s_recordList = nullptr;
    FreeList* records = FreeListCreate(sizeof(FreeList), 16, 4, 0, &s_recordListStatic);
    if (!records) {
        s_memoryOpen = false;
        return false;
    }
    LinkListRemove(&records->allLists);
    s_recordList = records;
    return true;
}

void MemoryModuleClose() {
    while (!LinkListEmpty(&s_allLists)) {
        FreeList* list = ListFromAllLink(s_allLists.next);
        LinkListRemove(&list->allLists);
        FreeBlocks(list);
        ReleaseRecord(list);
    }
    if (s_recordList) {
        FreeBlocks(s_recordList);
        s_recordList = nullptr;
    }
    s_memoryOpen = false;
}

void FreeListSetPreallocation(bool on) { s_preallocate = on; }
bool FreeListGetPreallocation() { return s_preallocate; }

FreeList* FreeListCreate(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                         uint32_t blocksToMake, FreeList* record) {
    if (!s_preallocate) blocksToMake = 0;
    if (alignment == 0) alignment = 4;
    if (alignment < FREELIST_MIN_ALIGNMENT) alignment = FREELIST_MIN_ALIGNMENT;
    if (entriesPerBlock == 0) entriesPerBlock = 1;

    FreeList* list = record;
    if (!list) {
        list = static_cast<FreeList*>(s_recordList ? FreeListAlloc(s_recordList)
                                                   : EngineMalloc(sizeof(FreeList)));
        if (!list) return nullptr;
        list->flags = FREELIST_FREE_EMPTY_BLOCKS;
    } else {
        list->flags = FREELIST_CALLER_RECORD | FREELIST_FREE_EMPTY_BLOCKS;
    }
    list->entrySize = (entrySize + alignment - 1) / alignment * alignment;
    if (list->entrySize == 0) list->entrySize = alignment;
    list->entriesPerBlock = entriesPerBlock;
    list->bitmapBytes = (entriesPerBlock + 7) / 8;
    list->alignment = alignment;
    list->lastFreedBlock = nullptr;
    LinkListInit(&list->blocks);

    for (uint32_t i = 0; i < blocksToMake; ++i) {
        if (!NewBlock(list)) {
            FreeBlocks(list);
            ReleaseRecord(list);
            return nullptr;
        }
    }
    LinkListAddHead(&s_allLists, &list->allLists);
    return list;
}

FreeList* FreeListCreateThunk(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                              uint32_t blocksToMake, FreeList* record) {
    return FreeListCreate(entrySize, entriesPerBlock, alignment, blocksToMake, record);
}

FreeList* FreeListCreateSimple(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment) {
    return FreeListCreate(entrySize, entriesPerBlock, alignment, 1, nullptr);
}

int32_t FreeListDestroy(FreeList* list) {
    LinkListRemove(&list->allLists);
    FreeBlocks(list);
    ReleaseRecord(list);
    return 1;
}

void* FreeListAlloc(FreeList* list) {
    for (EngineLink* l = list->blocks.next; l != &list->blocks; l = l->next) {
        Block* b = BlockFromLink(l);
        uint8_t* map = BlockBitmap(b);
        for (uint32_t byte = 0; byte < list->bitmapBytes; ++byte) {
            if (map[byte] == 0xFF) continue;
            for (uint32_t bit = 0; bit < 8; ++bit) {
                uint32_t index = byte * 8 + bit;
                if (index >= list->entriesPerBlock) break;
                uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
                if (!(map[byte] & mask)) {
                    map[byte] |= mask;
                    return BlockEntries(list, b) + static_cast<size_t>(index) * list->entrySize;
                }
            }
        }
    }
    Block* b = NewBlock(list);
    if (!b) return nullptr;
    BlockBitmap(b)[0] = 0x80;
    return BlockEntries(list, b);
}

namespace {

// Clears the entry's bit when it lies in block `l`; the block goes when it
// empties and is not the list's only one.
bool FreeInBlock(FreeList* list, EngineLink* l, uint8_t* p) {
    Block* b = BlockFromLink(l);
    uint8_t* start = BlockBitmap(b) + list->bitmapBytes;
    uint8_t* end = start + static_cast<size_t>(list->entriesPerBlock) * list->entrySize;
    if (p < start || p >= end) return false;
    // The padding before the first entry is shorter than one entry.
    size_t index = static_cast<size_t>(p - start) / list->entrySize;
    BlockBitmap(b)[index / 8] &= static_cast<uint8_t>(~(0x80u >> (index % 8)));
    list->lastFreedBlock = l;
    if ((list->flags & FREELIST_FREE_EMPTY_BLOCKS) && BlockIsEmpty(list, b) &&
        !(list->blocks.next == &b->link && list->blocks.prev == &b->link)) {
        LinkListRemove(&b->link);
        EngineFree(b);
        list->lastFreedBlock = nullptr;
    }
    return true;
}

} // namespace

FreeList* FreeListFree(FreeList* list, void* entry) {
    uint8_t* p = static_cast<uint8_t*>(entry);
    // Entries freed together mostly share a block.
    if (list->lastFreedBlock && FreeInBlock(list, list->lastFreedBlock, p)) return list;
    for (EngineLink* l = list->blocks.next; l != &list->blocks; l = l->next) {
        if (l != list->lastFreedBlock && FreeInBlock(list, l, p)) return list;
    }
    return nullptr;
}

void* FreeListAllocByMalloc(FreeList* list) { return EngineMalloc(list->entrySize); }

FreeList* FreeListFreeByMalloc(FreeList* list, void* entry) {
    EngineFree(entry);
    return list;
}

void* EngineFreeListAlloc(FreeList* list) { return g_engine->freeListAlloc(list); }
FreeList* EngineFreeListFree(FreeList* list, void* entry) {
    return g_engine->freeListFree(list, entry);
}

int32_t FreeListPurge(FreeList* list) {
    list->lastFreedBlock = nullptr;
    int32_t freed = 0;
    EngineLink kept;
    LinkListInit(&kept);
    while (!LinkListEmpty(&list->blocks)) {
        EngineLink* l = list->blocks.next;
        LinkListRemove(l);
        Block* b = BlockFromLink(l);
        if (LinkListEmpty(&list->blocks) && LinkListEmpty(&kept)) {
            // The list keeps at least one block.
            LinkListAddHead(&kept, l);
            break;
        }
        if (BlockIsEmpty(list, b)) {
            EngineFree(b);
            ++freed;
        } else {
            LinkListAddHead(&kept, l);
        }
    }
    // Kept blocks go back at the head, in reverse order of their walk.
    while (!LinkListEmpty(&kept)) {
        EngineLink* l = kept.prev;
        LinkListRemove(l);
        LinkListAddHead(&list->blocks, l);
    }
    return static_cast<int32_t>(list->entrySize) * freed;
}

int32_t FreeListPurgeAll() {
    int32_t total = 0;
    for (EngineLink* l = s_allLists.next; l != &s_allLists; l = l->next) {
        int32_t n = FreeListPurge(ListFromAllLink(l));
        if (n > 0) total += n;
    }
    return total;
}

FreeList* FreeListForAllUsed(FreeList* list, FreeListCallback callback, void* data) {
    EngineLink* l = list->blocks.next;
    while (l != &list->blocks) {
        Block* b = BlockFromLink(l);
        uint8_t* copy = static_cast<uint8_t*>(EngineMalloc(list->bitmapBytes));
        if (!copy) return nullptr;
        std::memcpy(copy, BlockBitmap(b), list->bitmapBytes);
        EngineLink* next = l->next;
        uint8_t* entries = BlockEntries(list, b);
        for (uint32_t i = 0; i < list->entriesPerBlock; ++i) {
            if (copy[i / 8] & (0x80u >> (i % 8))) {
                callback(entries + static_cast<size_t>(i) * list->entrySize, data);
            }
        }
        EngineFree(copy);
        l = next;
    }
    return list;
}

int32_t FreeListBlockCount(const FreeList* list) {
    int32_t n = 0;
    for (const EngineLink* l = list->blocks.next; l != &list->blocks; l = l->next) ++n;
    return n;
}
