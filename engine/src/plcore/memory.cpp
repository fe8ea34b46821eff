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

} // namespace

// One of a block's two entries in its list's address index.
struct FreeListIndexNode {
    FreeListIndexNode* next;
    uintptr_t key;
    void* block;
};

namespace {

// A block: this header, the used-bit map, padding, then the entries.
struct Block {
    EngineLink link;     // in the list's blocks
    EngineLink withFree; // in the list's blocks with a free entry; on itself when full
    // The index keys of the first and last entry (one node when they agree).
    FreeListIndexNode keys[2];
    uint32_t used;
    // No map byte below this one has a clear bit.
    uint32_t firstFreeByte;
    uint8_t* entries; // the first entry, past the map and the padding
};

// Lists with more blocks than this find a freed entry's block by its index.
constexpr uint32_t kIndexFromBlocks = 8;

inline FreeList* ListFromAllLink(EngineLink* l) { return LINK_OWNER(l, FreeList, allLists); }
inline Block* BlockFromLink(EngineLink* l) { return reinterpret_cast<Block*>(l); }
inline Block* BlockFromFreeLink(EngineLink* l) { return LINK_OWNER(l, Block, withFree); }

inline uint8_t* BlockBitmap(Block* b) { return reinterpret_cast<uint8_t*>(b) + sizeof(Block); }

inline uint8_t* EntriesStart(const FreeList* list, Block* b) {
    uintptr_t start = reinterpret_cast<uintptr_t>(BlockBitmap(b)) + list->bitmapBytes;
    uintptr_t align = list->alignment;
    start = (start + align - 1) / align * align;
    return reinterpret_cast<uint8_t*>(start);
}

// The range a freed pointer is looked for in: from the end of the map (the
// padding before the first entry is shorter than one entry) for all entries.
inline uint8_t* RangeStart(const FreeList* list, Block* b) {
    return BlockBitmap(b) + list->bitmapBytes;
}
inline uint8_t* RangeEnd(const FreeList* list, Block* b) {
    return RangeStart(list, b) + static_cast<size_t>(list->entriesPerBlock) * list->entrySize;
}

inline size_t BlockBytes(const FreeList* list) {
    return static_cast<size_t>(list->entriesPerBlock) * list->entrySize + sizeof(Block) +
           list->bitmapBytes + list->alignment - 1;
}

// offset / entrySize by a multiply: exact for every 32-bit offset and size
// with the 64-bit reciprocal ceil(2^64 / entrySize).
inline uint32_t EntryIndex(const FreeList* list, uint32_t offset) {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(list->entryReciprocal) * offset) >>
                                 64);
}

inline bool BlockFull(const FreeList* list, const Block* b) {
    return b->used == list->entriesPerBlock;
}

// ---- the address index -------------------------------------------------------

inline uintptr_t KeyOf(const FreeList* list, const void* p) {
    return reinterpret_cast<uintptr_t>(p) >> list->indexShift;
}

inline uint32_t Bucket(const FreeList* list, uintptr_t key) {
    const uint64_t mixed = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(mixed >> 32) & list->indexMask;
}

inline Block* BlockOfNode(FreeListIndexNode* n) { return static_cast<Block*>(n->block); }

void IndexInsertNode(FreeList* list, FreeListIndexNode* n) {
    FreeListIndexNode** bucket = &list->index[Bucket(list, n->key)];
    n->next = *bucket;
    *bucket = n;
}

void IndexRemoveNode(FreeList* list, FreeListIndexNode* n) {
    FreeListIndexNode** link = &list->index[Bucket(list, n->key)];
    while (*link && *link != n) link = &(*link)->next;
    if (*link) *link = n->next;
}

// Sets the block's two keys (they are kept whether or not there is an index).
void SetKeys(const FreeList* list, Block* b) {
    b->keys[0] = FreeListIndexNode{nullptr, KeyOf(list, RangeStart(list, b)), b};
    b->keys[1] = FreeListIndexNode{nullptr, KeyOf(list, RangeEnd(list, b) - 1), b};
}

void IndexInsert(FreeList* list, Block* b) {
    if (!list->index) return;
    IndexInsertNode(list, &b->keys[0]);
    if (b->keys[1].key != b->keys[0].key) IndexInsertNode(list, &b->keys[1]);
}

void IndexRemove(FreeList* list, Block* b) {
    if (!list->index) return;
    IndexRemoveNode(list, &b->keys[0]);
    if (b->keys[1].key != b->keys[0].key) IndexRemoveNode(list, &b->keys[1]);
}

// Makes the index big enough for the list's blocks: built once the list
// passes a few blocks, doubled as it grows. Without memory for it the list
// goes on without (frees then walk the blocks).
void IndexFit(FreeList* list) {
    if (list->blockCount <= kIndexFromBlocks) return;
    const uint32_t buckets = list->index ? list->indexMask + 1 : 0;
    if (buckets >= 2 * list->blockCount) return;
    uint32_t grown = buckets ? buckets * 2 : 64;
    while (grown < 2 * list->blockCount) grown *= 2;
    auto** table = static_cast<FreeListIndexNode**>(EngineMalloc(sizeof(void*) * grown));
    if (!table) return;
    std::memset(table, 0, sizeof(void*) * grown);
    if (list->index) EngineFree(list->index);
    list->index = table;
    list->indexMask = grown - 1;
    for (EngineLink* l = list->blocks.next; l != &list->blocks; l = l->next) {
        IndexInsert(list, BlockFromLink(l));
    }
}

void IndexDrop(FreeList* list) {
    if (list->index) EngineFree(list->index);
    list->index = nullptr;
    list->indexMask = 0;
}

inline bool InBlock(const FreeList* list, Block* b, const uint8_t* p) {
    return p >= RangeStart(list, b) && p < RangeEnd(list, b);
}

// The block whose entry range holds p, or null.
Block* FindBlock(FreeList* list, const uint8_t* p) {
    if (list->index) {
        const uintptr_t key = KeyOf(list, p);
        for (FreeListIndexNode* n = list->index[Bucket(list, key)]; n; n = n->next) {
            if (n->key != key) continue;
            Block* b = BlockOfNode(n);
            if (InBlock(list, b, p)) return b;
        }
        return nullptr;
    }
    for (EngineLink* l = list->blocks.next; l != &list->blocks; l = l->next) {
        if (InBlock(list, BlockFromLink(l), p)) return BlockFromLink(l);
    }
    return nullptr;
}

// ---- blocks -----------------------------------------------------------------

Block* NewBlock(FreeList* list) {
    Block* b = static_cast<Block*>(EngineMalloc(BlockBytes(list)));
    if (!b) return nullptr;
    std::memset(BlockBitmap(b), 0, list->bitmapBytes);
    b->used = 0;
    b->firstFreeByte = 0;
    b->entries = EntriesStart(list, b);
    LinkListAddHead(&list->blocks, &b->link);
    LinkListAddHead(&list->withFree, &b->withFree);
    SetKeys(list, b);
    ++list->blockCount;
    IndexInsert(list, b);
    IndexFit(list);
    return b;
}

// Takes a block out of the list and frees it.
void DropBlock(FreeList* list, Block* b) {
    IndexRemove(list, b);
    LinkListRemove(&b->link);
    LinkListRemove(&b->withFree);
    --list->blockCount;
    EngineFree(b);
}

void FreeBlocks(FreeList* list) {
    EngineLink* l = list->blocks.next;
    while (l != &list->blocks) {
        EngineLink* next = l->next;
        EngineFree(BlockFromLink(l));
        l = next;
    }
    LinkListInit(&list->blocks);
    LinkListInit(&list->withFree);
    list->blockCount = 0;
    IndexDrop(list);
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
    list->entryReciprocal = UINT64_MAX / list->entrySize + 1;
    LinkListInit(&list->blocks);
    LinkListInit(&list->withFree);
    list->blockCount = 0;
    list->index = nullptr;
    list->indexMask = 0;
    // Index chunks at least as long as a block's entries: a block spans one
    // or two of them.
    const uint64_t span = static_cast<uint64_t>(entriesPerBlock) * list->entrySize;
    list->indexShift = 4;
    while ((uint64_t{1} << list->indexShift) < span && list->indexShift < 62) ++list->indexShift;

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
    Block* b =
        LinkListEmpty(&list->withFree) ? NewBlock(list) : BlockFromFreeLink(list->withFree.next);
    if (!b) return nullptr;
    uint8_t* map = BlockBitmap(b);
    uint32_t byte = b->firstFreeByte;
    while (map[byte] == 0xFF) ++byte; // a block with a free entry has a clear bit
    const uint32_t bit = static_cast<uint32_t>(__builtin_clz(~map[byte] & 0xFFu)) - 24;
    const uint32_t index = byte * 8 + bit;
    map[byte] |= static_cast<uint8_t>(0x80u >> bit);
    b->firstFreeByte = byte;
    if (++b->used == list->entriesPerBlock) {
        LinkListRemove(&b->withFree);
    }
    return b->entries + static_cast<size_t>(index) * list->entrySize;
}

FreeList* FreeListFree(FreeList* list, void* entry) {
    uint8_t* p = static_cast<uint8_t*>(entry);
    Block* b = FindBlock(list, p);
    if (!b) return nullptr;
    const size_t index = EntryIndex(list, static_cast<uint32_t>(p - RangeStart(list, b)));
    uint8_t& byte = BlockBitmap(b)[index / 8];
    const auto mask = static_cast<uint8_t>(0x80u >> (index % 8));
    if (!(byte & mask)) return list; // not in use: nothing changes
    byte &= static_cast<uint8_t>(~mask);
    if (BlockFull(list, b)) LinkListAddHead(&list->withFree, &b->withFree);
    --b->used;
    if (index / 8 < b->firstFreeByte) b->firstFreeByte = static_cast<uint32_t>(index / 8);
    // An emptied block goes unless it is the list's only one.
    if ((list->flags & FREELIST_FREE_EMPTY_BLOCKS) && b->used == 0 && list->blockCount > 1) {
        DropBlock(list, b);
    }
    return list;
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
        if (b->used == 0) {
            DropBlock(list, b);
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
        uint8_t* entries = b->entries;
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
