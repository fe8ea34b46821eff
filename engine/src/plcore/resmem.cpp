/*
 * Serves allocations of varying size out of one fixed buffer and keeps its bookkeeping there too:
 * the heap record at the start, then a chain of heads, each followed by its payload. ArenaHeapInit
 * must run first and leaves a single free block. Allocation takes the smallest free block that
 * fits and cuts off a large surplus; freeing joins a block with its free neighbours, so free
 * blocks do not stay adjacent. firstFree is the lowest free block, where the search starts.
 */
#include "engine/src/plcore/resmem.h"

namespace {
constexpr uintptr_t kMask = ARENA_HEAP_GRANULARITY - 1;

ArenaHeap* HeapOf(void* buffer) { return static_cast<ArenaHeap*>(buffer); }

ArenaHeapBlock* BlockOf(void* payload) {
    return reinterpret_cast<ArenaHeapBlock*>(static_cast<uint8_t*>(payload) -
                                             sizeof(ArenaHeapBlock));
}
void* PayloadOf(ArenaHeapBlock* block) { return block + 1; }

ArenaHeapBlock* NextFree(ArenaHeapBlock* block) {
    for (ArenaHeapBlock* b = block->next; b; b = b->next) {
        if (!(b->used & 1)) return b;
    }
    return nullptr;
}

// Joins `next` into `block` (both free, adjacent).
void Absorb(ArenaHeapBlock* block, ArenaHeapBlock* next) {
    ArenaHeap* heap = HeapOf(block->heap);
    // The head of next turns into payload as well, hence the extra 32 bytes.
    block->payloadSize += next->payloadSize + ARENA_HEAP_GRANULARITY;
    block->next = next->next;
    if (next->next) next->next->previous = block;
    if (heap->firstFree == next) heap->firstFree = block;
}
} // namespace

bool ArenaHeapInit(void* buffer, size_t size) {
    if (!buffer || size < sizeof(ArenaHeap)) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t first = (start + sizeof(ArenaHeap) + kMask) & ~kMask;
    const uintptr_t end = (start + size) & ~kMask;
    // There must be room for one head and 32 payload bytes. A 256-byte buffer on a 32-byte
    // boundary gives 32 to the rounded heap record and 32 to the first head, leaving a payload of
    // 192.
    if (end < first + 2 * ARENA_HEAP_GRANULARITY) return false;
    const uintptr_t payload = end - first - ARENA_HEAP_GRANULARITY;
    if (payload > UINT32_MAX) return false;

    auto* block = reinterpret_cast<ArenaHeapBlock*>(first);
    *block = ArenaHeapBlock{buffer, nullptr, nullptr, static_cast<uint32_t>(payload), 0};
    ArenaHeap* heap = HeapOf(buffer);
    heap->firstBlock = block;
    heap->firstFree = block;
    return true;
}

void* ArenaHeapAlloc(void* buffer, size_t size) {
    ArenaHeap* heap = HeapOf(buffer);
    uint64_t want = (static_cast<uint64_t>(size) + kMask) & ~static_cast<uint64_t>(kMask);
    if (want == 0) want = ARENA_HEAP_GRANULARITY;
    ArenaHeapBlock* best = nullptr;
    for (ArenaHeapBlock* b = heap->firstFree; b; b = b->next) {
        if ((b->used & 1) || b->payloadSize < want) continue;
        // The strict comparison lets the lowest address win among equal sizes.
        if (!best || b->payloadSize < best->payloadSize) best = b;
    }
    if (!best) return nullptr;
    // For a want of 96, a block of 192 is split and leaves a free payload of 64 behind a new head,
    // while a block of 160 goes out whole.
    if (best->payloadSize > want + ARENA_HEAP_SPLIT_SLACK) {
        ArenaHeapSplitBlock(best, static_cast<uint32_t>(want));
    }
    // This follows the split so that the remainder is found as the next free block.
    if (heap->firstFree == best) heap->firstFree = NextFree(best);
    best->used |= 1;
    return PayloadOf(best);
}

void ArenaHeapSplitBlock(ArenaHeapBlock* block, uint32_t size) {
    auto* rest = reinterpret_cast<ArenaHeapBlock*>(static_cast<uint8_t*>(PayloadOf(block)) + size);
    *rest = ArenaHeapBlock{block->heap, block->next, block,
                           block->payloadSize - size - ARENA_HEAP_GRANULARITY, 0};
    if (block->next) block->next->previous = rest;
    block->next = rest;
    block->payloadSize = size;
    if (rest->next && !(rest->next->used & 1)) Absorb(rest, rest->next);
}

void ArenaHeapFree(void* payload) {
    if (!payload) return;
    ArenaHeapBlock* block = BlockOf(payload);
    ArenaHeap* heap = HeapOf(block->heap);
    block->used &= ~1u;
    if (!heap->firstFree || block < heap->firstFree) heap->firstFree = block;
    // Joining backwards first lets the second join extend the merged block, so a block freed
    // between two free ones ends up as one with both.
    if (block->previous && !(block->previous->used & 1)) {
        ArenaHeapBlock* previous = block->previous;
        Absorb(previous, block);
        block = previous;
    }
    if (block->next && !(block->next->used & 1)) Absorb(block, block->next);
}
