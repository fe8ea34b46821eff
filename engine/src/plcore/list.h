// An array of fixed-size entries that grows by a quarter.
#pragma once

#include <cstdint>

// Tracks count used entries out of capacity allocated ones, each entrySize bytes; clearing resets
// count alone and keeps the block for reuse.
struct GrowableList {
    void* entries;
    int32_t count;
    int32_t capacity;
    int32_t entrySize;
};

GrowableList* GrowableListCreate(int32_t entrySize);
int32_t GrowableListDestroy(GrowableList* list);
void GrowableListClear(GrowableList* list);
// Null means out of memory; the new entry's bytes are left for the caller to set.
void* GrowableListAppendEntry(GrowableList* list);
void* GrowableListAppendEntries(GrowableList* list, int32_t n);
void* GrowableListGetArray(GrowableList* list);
// The index is not checked against count.
void* GrowableListGetEntry(GrowableList* list, int32_t index);
void* GrowableListDetachArray(GrowableList* list);
