// Memory functions of the engine head and the free lists every engine object
// type draws its records from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/plcore/linklist.h"

struct MemoryFunctions {
    void* (*memAlloc)(size_t size);
    void (*memFree)(void* ptr);
    void* (*memRealloc)(void* ptr, size_t size);
    void* (*memCalloc)(size_t count, size_t size);
};

// Free-list flags.
constexpr uint32_t FREELIST_CALLER_RECORD = 0x1; // record given by the caller, never freed
constexpr uint32_t FREELIST_FREE_EMPTY_BLOCKS = 0x2;

// Entries are aligned to at least this, whatever alignment is asked.
constexpr uint32_t FREELIST_MIN_ALIGNMENT = 16;

struct FreeListIndexNode;

// Allocation takes the first block with a free entry and freeing finds the
// entry's block through an address index, both without walking the blocks.
struct FreeList {
    uint32_t entrySize;
    uint32_t entriesPerBlock;
    uint32_t bitmapBytes;
    uint32_t alignment;
    EngineLink blocks;
    uint32_t flags;
    EngineLink allLists;
    // The blocks with at least one free entry, the one to allocate from first.
    EngineLink withFree;
    uint32_t blockCount;
    // The address index: blocks by (entry address >> indexShift), in
    // indexMask + 1 buckets; none (null) while the list has few blocks.
    uint32_t indexShift;
    uint32_t indexMask;
    FreeListIndexNode** index;
    // ceil(2^64 / entrySize): an entry's index from its offset without a division.
    uint64_t entryReciprocal;
};

bool MemoryModuleOpen(const MemoryFunctions* table);
void MemoryModuleClose();
void* MemoryCallocDefault(size_t count, size_t size);
MemoryFunctions* EngineGetMemoryFunctions();

// Shorthands for the engine head's memory functions.
void* EngineMalloc(size_t size);
void EngineFree(void* ptr);
void* EngineRealloc(void* ptr, size_t size);
void* EngineCalloc(size_t count, size_t size);

FreeList* FreeListCreate(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                         uint32_t blocksToMake, FreeList* record);
FreeList* FreeListCreateThunk(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment,
                              uint32_t blocksToMake, FreeList* record);
FreeList* FreeListCreateSimple(uint32_t entrySize, uint32_t entriesPerBlock, uint32_t alignment);
int32_t FreeListDestroy(FreeList* list);
void* FreeListAlloc(FreeList* list);
FreeList* FreeListFree(FreeList* list, void* entry);
void* FreeListAllocByMalloc(FreeList* list);
FreeList* FreeListFreeByMalloc(FreeList* list, void* entry);
int32_t FreeListPurge(FreeList* list);
int32_t FreeListPurgeAll();
using FreeListCallback = void* (*)(void* entry, void* data);
FreeList* FreeListForAllUsed(FreeList* list, FreeListCallback callback, void* data);
void FreeListSetPreallocation(bool on);
bool FreeListGetPreallocation();

// Allocation through the engine head's free-list pair (block or per-entry malloc).
void* EngineFreeListAlloc(FreeList* list);
FreeList* EngineFreeListFree(FreeList* list, void* entry);

// Number of blocks a list holds (for diagnostics and tests).
int32_t FreeListBlockCount(const FreeList* list);
