/*
 * Hands out variable-sized regions from a few large blocks. Each region has a header in front of
 * its payload, and the headers form one doubly linked list, so a region finds its neighbours
 * directly. Free regions are also kept in a separate table; a header and its table entry point at
 * each other, and whoever moves an entry must mend both sides. Allocation takes the tightest free
 * region and splits it, freeing merges neighbours, and a reset lays every block out afresh, which
 * ends the life of all payloads handed out before.
 */
#include "engine/src/pipe/p2/pipeheap.h"

#include <cstring>

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"

namespace {
constexpr size_t kHeader = sizeof(PipelineHeapHeader);
static_assert(kHeader % alignof(std::max_align_t) == 0, "payloads follow headers aligned");

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

PipelineHeapHeader* HeaderOf(const void* payload) {
    return reinterpret_cast<PipelineHeapHeader*>(
        const_cast<char*>(static_cast<const char*>(payload)) - kHeader);
}
void* PayloadOf(PipelineHeapHeader* header) { return reinterpret_cast<char*>(header) + kHeader; }

// Usable bytes of a block asked for `size` bytes.
size_t UsableSize(size_t size) {
    // The floor of four headers leaves room for the start, region and end headers plus one granule
    // of payload.
    size_t usable = RoundUp(size, PIPELINE_HEAP_GRANULE);
    return usable < 4 * kHeader ? 4 * kHeader : usable;
}

PipelineHeapBlock* BlockCreate(size_t usable) {
    // The extra PIPELINE_HEAP_ALIGNMENT - 1 bytes cover the furthest the start can be pushed by
    // rounding up, so `usable` bytes remain after it wherever the allocation lands.
    size_t bytes = sizeof(PipelineHeapBlock) + PIPELINE_HEAP_ALIGNMENT - 1 + usable;
    auto* block = static_cast<PipelineHeapBlock*>(EngineMalloc(bytes));
    if (!block) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(block) + sizeof(PipelineHeapBlock);
    start = (start + PIPELINE_HEAP_ALIGNMENT - 1) & ~(uintptr_t(PIPELINE_HEAP_ALIGNMENT) - 1);
    block->usableStart = reinterpret_cast<char*>(start);
    block->blockSize = usable;
    block->next = nullptr;
    return block;
}

// Makes room for one more free entry; every free header follows its entry
// when the table moves.
bool FreeTableReserve(PipelineHeap* heap, int32_t needed) {
    if (needed <= heap->freeEntryCapacity) return true;
    // Capacity grows in steps of 32: a 33rd entry takes it to 64. The table may move, so entry
    // pointers held from before are stale afterwards.
    int32_t capacity = heap->freeEntryCapacity;
    while (capacity < needed) capacity += PIPELINE_HEAP_FREE_ENTRY_GROWTH;
    auto* table = static_cast<PipelineHeapFreeEntry*>(EngineRealloc(
        heap->freeEntries, static_cast<size_t>(capacity) * sizeof(PipelineHeapFreeEntry)));
    if (!table) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return false;
    }
    heap->freeEntries = table;
    heap->freeEntryCapacity = capacity;
    for (int32_t i = 0; i < heap->freeEntryCount; ++i) table[i].header->freeEntry = &table[i];
    return true;
}

bool FreeEntryAdd(PipelineHeap* heap, PipelineHeapHeader* header) {
    if (!FreeTableReserve(heap, heap->freeEntryCount + 1)) return false;
    PipelineHeapFreeEntry* entry = &heap->freeEntries[heap->freeEntryCount++];
    entry->size = header->size;
    entry->header = header;
    header->freeEntry = entry;
    return true;
}

// The last entry of the table takes the removed one's place.
void FreeEntryRemove(PipelineHeap* heap, PipelineHeapFreeEntry* entry) {
    // This keeps the table dense, but a pointer to the last entry is stale after the call; reach
    // entries again through header->freeEntry.
    PipelineHeapFreeEntry* last = &heap->freeEntries[heap->freeEntryCount - 1];
    entry->header->freeEntry = nullptr;
    if (entry != last) {
        *entry = *last;
        entry->header->freeEntry = entry;
    }
    --heap->freeEntryCount;
}

// Start header, one free region, end header; returns the start header.
PipelineHeapHeader* BlockLayOut(PipelineHeapBlock* block, PipelineHeapHeader** endOut) {
    // The boundary headers have size 0 and no table entry, so they pass as in use and merging
    // stops at the block's edges, although the header list runs on into other blocks. With 32-byte
    // headers a 4096-byte block gives one region of 4096 - 96 = 4000 bytes.
    auto* start = reinterpret_cast<PipelineHeapHeader*>(block->usableStart);
    auto* region = start + 1;
    auto* end =
        reinterpret_cast<PipelineHeapHeader*>(block->usableStart + block->blockSize - kHeader);
    *start = PipelineHeapHeader{nullptr, region, 0, nullptr};
    *region = PipelineHeapHeader{start, end, block->blockSize - 3 * kHeader, nullptr};
    *end = PipelineHeapHeader{region, nullptr, 0, nullptr};
    *endOut = end;
    return start;
}

// Splits `header` after `size` payload bytes when the rest can hold a
// header and a granule; the rest is returned (not yet recorded as free).
PipelineHeapHeader* Split(PipelineHeapHeader* header, size_t size) {
    // `size` must be a multiple of the granule, or the new header would be misaligned. With
    // 32-byte headers, 4000 bytes split at 128 leave 4000 - 128 - 32 = 3840, while a region of 160
    // stays whole because nothing would follow the new header.
    if (header->size < size + kHeader + PIPELINE_HEAP_GRANULE) return nullptr;
    auto* rest =
        reinterpret_cast<PipelineHeapHeader*>(static_cast<char*>(PayloadOf(header)) + size);
    *rest = PipelineHeapHeader{header, header->next, header->size - size - kHeader, nullptr};
    if (header->next) header->next->prev = rest;
    header->next = rest;
    header->size = size;
    return rest;
}

// Adds a block that can hold `size` payload bytes and records its region as free.
PipelineHeapFreeEntry* HeapGrow(PipelineHeap* heap, size_t size) {
    size_t usable = heap->blockSize;
    if (usable < size + 3 * kHeader) usable = UsableSize(size + 3 * kHeader);
    PipelineHeapBlock* block = BlockCreate(usable);
    if (!block) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    PipelineHeapHeader* end = nullptr;
    PipelineHeapHeader* start = BlockLayOut(block, &end);
    // The region is recorded before the block is linked in, so on failure the block can simply be
    // freed again.
    if (!FreeEntryAdd(heap, start->next)) {
        EngineFree(block);
        return nullptr;
    }
    // New blocks go behind the first one, but their headers go to the front of the header list;
    // PipelineHeapReset rebuilds that same order.
    block->next = heap->firstBlock->next;
    heap->firstBlock->next = block;
    end->next = heap->firstHeader;
    if (heap->firstHeader) heap->firstHeader->prev = end;
    heap->firstHeader = start;
    return start->next->freeEntry;
}
} // namespace

PipelineHeap* PipelineHeapCreate(size_t blockSize) {
    if (blockSize < PIPELINE_HEAP_MIN_BLOCK_SIZE) blockSize = PIPELINE_HEAP_MIN_BLOCK_SIZE;
    auto* heap = static_cast<PipelineHeap*>(EngineMalloc(sizeof(PipelineHeap)));
    if (!heap) return nullptr;
    *heap = PipelineHeap{};
    heap->blockSize = UsableSize(blockSize);
    heap->firstBlock = BlockCreate(heap->blockSize);
    if (!heap->firstBlock || !PipelineHeapReset(heap)) {
        PipelineHeapDestroy(heap);
        return nullptr;
    }
    return heap;
}

void PipelineHeapDestroy(PipelineHeap* heap) {
    if (!heap) return;
    EngineFree(heap->freeEntries);
    for (PipelineHeapBlock* b = heap->firstBlock; b;) {
        PipelineHeapBlock* next = b->next;
        EngineFree(b);
        b = next;
    }
    EngineFree(heap);
}

int32_t PipelineHeapReset(PipelineHeap* heap) {
    // Emptying the table first keeps FreeTableReserve from writing through old entries, whose
    // headers are about to be overwritten.
    heap->freeEntryCount = 0;
    heap->firstHeader = nullptr;
    if (!FreeTableReserve(heap, PipelineHeapBlockCount(heap))) return 0;
    PipelineHeapHeader* prevEnd = nullptr;
    auto setUp = [&](PipelineHeapBlock* block) {
        PipelineHeapHeader* end = nullptr;
        PipelineHeapHeader* start = BlockLayOut(block, &end);
        start->prev = prevEnd;
        if (prevEnd) prevEnd->next = start;
        else heap->firstHeader = start;
        prevEnd = end;
        FreeEntryAdd(heap, start->next); // room reserved above
    };
    for (PipelineHeapBlock* b = heap->firstBlock->next; b; b = b->next) setUp(b);
    setUp(heap->firstBlock);
    heap->dirty = 0;
    return 1;
}

void PipelineHeapFree(PipelineHeap* heap, void* payload) {
    if (!heap || !payload) return;
    PipelineHeapHeader* h = HeaderOf(payload);
    if (h->freeEntry) return; // already free
    PipelineHeapHeader* prev = h->prev;
    PipelineHeapHeader* next = h->next;
    bool prevFree = prev && prev->freeEntry;
    bool nextFree = next && next->freeEntry;
    if (prevFree && nextFree) {
        // Removing next's entry may move prev's, so prev's is read through prev->freeEntry
        // afterwards. With 32-byte headers, three neighbours of 64 bytes become 3 * 64 + 2 * 32 =
        // 256, as two headers turn into payload.
        FreeEntryRemove(heap, next->freeEntry);
        prev->size += h->size + next->size + 2 * kHeader;
        prev->next = next->next;
        if (next->next) next->next->prev = prev;
        prev->freeEntry->size = prev->size;
    } else if (prevFree) {
        prev->size += h->size + kHeader;
        prev->next = next;
        if (next) next->prev = prev;
        prev->freeEntry->size = prev->size;
    } else if (nextFree) {
        h->size += next->size + kHeader;
        h->next = next->next;
        if (next->next) next->next->prev = h;
        // The merged region starts at h, so next's entry is handed over to it; this path never
        // needs to grow the table.
        h->freeEntry = next->freeEntry;
        h->freeEntry->header = h;
        h->freeEntry->size = h->size;
    } else {
        FreeEntryAdd(heap, h); // on failure the region stays unrecorded until a reset
    }
}

void* PipelineHeapAlloc(PipelineHeap* heap, size_t size) {
    if (!heap) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    // A request for 0 bytes still takes a whole granule, so it gets a payload of its own.
    size = RoundUp(size == 0 ? 1 : size, PIPELINE_HEAP_GRANULE);
    PipelineHeapFreeEntry* best = nullptr;
    for (int32_t i = 0; i < heap->freeEntryCount; ++i) {
        PipelineHeapFreeEntry* e = &heap->freeEntries[i];
        // Best fit over the whole table; among equal sizes the earliest entry wins.
        if (e->size >= size && (!best || e->size < best->size)) best = e;
    }
    if (!best) best = HeapGrow(heap, size);
    if (!best) return nullptr;
    PipelineHeapHeader* h = best->header;
    if (PipelineHeapHeader* rest = Split(h, size)) {
        // The rest keeps the region's table entry.
        rest->freeEntry = best;
        best->header = rest;
        best->size = rest->size;
        h->freeEntry = nullptr;
    } else {
        FreeEntryRemove(heap, best);
    }
    heap->dirty = 1;
    return PayloadOf(h);
}

void* PipelineHeapRealloc(PipelineHeap* heap, void* payload, size_t size) {
    if (!payload) return PipelineHeapAlloc(heap, size);
    if (size == 0) {
        PipelineHeapFree(heap, payload);
        return nullptr;
    }
    PipelineHeapHeader* h = HeaderOf(payload);
    size_t wanted = RoundUp(size, PIPELINE_HEAP_GRANULE);
    PipelineHeapHeader* next = h->next;
    // Growing in place takes over the free region behind. With 32-byte headers, going from 64 to
    // 160 bytes with 96 free behind gives 64 + 32 + 96 = 192; the surplus of 32 is too small to
    // split off, so the region keeps it.
    if (wanted > h->size && next && next->freeEntry && h->size + kHeader + next->size >= wanted) {
        FreeEntryRemove(heap, next->freeEntry);
        h->size += kHeader + next->size;
        h->next = next->next;
        if (next->next) next->next->prev = h;
    }
    if (wanted <= h->size) {
        // The rest has no table entry yet, so it passes as an allocated region, and
        // PipelineHeapFree can merge it with a free one behind.
        if (PipelineHeapHeader* rest = Split(h, wanted)) PipelineHeapFree(heap, PayloadOf(rest));
        heap->dirty = 1;
        return payload;
    }
    // Reached only when growing, so all h->size old bytes fit in the new payload. If the
    // allocation fails, the old payload stays valid.
    void* moved = PipelineHeapAlloc(heap, size);
    if (!moved) return nullptr;
    std::memcpy(moved, payload, h->size);
    PipelineHeapFree(heap, payload);
    return moved;
}

// This is the rounded size from the header and can exceed what was asked for.
size_t PipelineHeapGetSize(const void* payload) { return payload ? HeaderOf(payload)->size : 0; }

int32_t PipelineHeapBlockCount(const PipelineHeap* heap) {
    int32_t n = 0;
    for (const PipelineHeapBlock* b = heap ? heap->firstBlock : nullptr; b; b = b->next) ++n;
    return n;
}
