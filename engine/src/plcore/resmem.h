// The arena heap: a best-fit heap with 32-byte granularity inside one fixed
// buffer. Blocks lie in address order, each behind a 32-byte head.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t ARENA_HEAP_GRANULARITY = 32;
// A free block is split only when it exceeds the request by more than this.
constexpr uint32_t ARENA_HEAP_SPLIT_SLACK = 64;

struct ArenaHeapBlock {
    void* heap; // the buffer start
    ArenaHeapBlock* next;
    ArenaHeapBlock* previous;
    uint32_t payloadSize;
    uint32_t used; // bit 0
};
static_assert(sizeof(ArenaHeapBlock) == ARENA_HEAP_GRANULARITY);

// At the buffer's start.
struct ArenaHeap {
    ArenaHeapBlock* firstBlock;
    ArenaHeapBlock* firstFree;
};

bool ArenaHeapInit(void* buffer, size_t size);
void* ArenaHeapAlloc(void* buffer, size_t size);
void ArenaHeapFree(void* payload);
void ArenaHeapSplitBlock(ArenaHeapBlock* block, uint32_t size);
