// The pipeline heap: blocks carved into regions that hold packet cluster data
// while a pipeline executes. Freed regions merge with free neighbours; a reset
// gives every block back as one free region.
#pragma once

#include <cstddef>
#include <cstdint>

struct PipelineHeapFreeEntry;

// Every region starts with this header; its payload follows it.
struct PipelineHeapHeader {
    PipelineHeapHeader* prev;
    PipelineHeapHeader* next;
    size_t size;                      // payload bytes
    PipelineHeapFreeEntry* freeEntry; // null while the region is in use
};

struct PipelineHeapFreeEntry {
    size_t size;
    PipelineHeapHeader* header;
};

// Head of one heap block; the usable area starts at the first
// PIPELINE_HEAP_ALIGNMENT boundary after it.
struct PipelineHeapBlock {
    char* usableStart;
    size_t blockSize; // usable bytes
    PipelineHeapBlock* next;
};

struct PipelineHeap {
    size_t blockSize;
    PipelineHeapBlock* firstBlock;
    PipelineHeapHeader* firstHeader;
    PipelineHeapFreeEntry* freeEntries;
    int32_t freeEntryCapacity;
    int32_t freeEntryCount;
    int32_t dirty;
};

constexpr size_t PIPELINE_HEAP_MIN_BLOCK_SIZE = 1024;
constexpr size_t PIPELINE_HEAP_DEFAULT_BLOCK_SIZE = 4096;
constexpr size_t PIPELINE_HEAP_ALIGNMENT = 128;                      // start of each usable area
constexpr size_t PIPELINE_HEAP_GRANULE = sizeof(PipelineHeapHeader); // payload sizes round to this
constexpr int32_t PIPELINE_HEAP_FREE_ENTRY_GROWTH = 32;

PipelineHeap* PipelineHeapCreate(size_t blockSize);
void PipelineHeapDestroy(PipelineHeap* heap);
int32_t PipelineHeapReset(PipelineHeap* heap);
void PipelineHeapFree(PipelineHeap* heap, void* payload);

// Takes a free region of at least `size` bytes (split when the rest is worth
// keeping) and marks the heap dirty; a new block is added when no free region
// fits. Null (out of memory posted) when no block can be made.
void* PipelineHeapAlloc(PipelineHeap* heap, size_t size);
// Grows or shrinks a region in place when it can, else moves its payload.
// A null payload allocates; size 0 frees and returns null.
void* PipelineHeapRealloc(PipelineHeap* heap, void* payload, size_t size);

// Payload size of an allocated region.
size_t PipelineHeapGetSize(const void* payload);
// Number of blocks the heap holds (for diagnostics and tests).
int32_t PipelineHeapBlockCount(const PipelineHeap* heap);
