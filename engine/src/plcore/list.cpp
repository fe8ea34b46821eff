/*
 * Stores entries of one size back to back in a block that is reallocated when appends run out of
 * room. Appending returns a pointer for the caller to fill, which holds only until the next
 * append, since growing can move the block. A list ends either in GrowableListDestroy, which frees
 * everything, or in GrowableListDetachArray, which passes the block to the caller.
 */
#include "engine/src/plcore/list.h"

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"

namespace {
bool Grow(GrowableList* list, int32_t newCapacity) {
    void* p = EngineRealloc(list->entries, static_cast<size_t>(newCapacity) *
                                               static_cast<size_t>(list->entrySize));
    if (!p) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return false;
    }
    list->entries = p;
    list->capacity = newCapacity;
    return true;
}

char* Entry(GrowableList* list, int32_t index) {
    return static_cast<char*>(list->entries) + static_cast<size_t>(index) * list->entrySize;
}
} // namespace

GrowableList* GrowableListCreate(int32_t entrySize) {
    auto* list = static_cast<GrowableList*>(EngineMalloc(sizeof(GrowableList)));
    if (!list) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // The starting size matters for growth: a quarter of a capacity below 4 rounds to 0 and would
    // add nothing.
    list->entries = EngineMalloc(static_cast<size_t>(entrySize) * 20);
    if (!list->entries) {
        EngineFree(list);
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->count = 0;
    list->capacity = 20;
    list->entrySize = entrySize;
    return list;
}

int32_t GrowableListDestroy(GrowableList* list) {
    if (list->entries && list->capacity != 0) EngineFree(list->entries);
    EngineFree(list);
    return 1;
}

void GrowableListClear(GrowableList* list) { list->count = 0; }

void* GrowableListAppendEntry(GrowableList* list) {
    // A full list goes from 20 to 25, 31 and 38 entries, as the quarter is rounded down.
    if (list->count >= list->capacity && !Grow(list, list->capacity + list->capacity / 4)) {
        return nullptr;
    }
    return Entry(list, list->count++);
}

void* GrowableListAppendEntries(GrowableList* list, int32_t n) {
    // Adding n to the quarter makes room for large requests. An exact fit grows too: 15 used of 20
    // and 5 more give a capacity of 20 + 5 + 5 = 30.
    if (list->count + n >= list->capacity && !Grow(list, list->capacity + list->capacity / 4 + n)) {
        return nullptr;
    }
    char* first = Entry(list, list->count);
    list->count += n;
    return first;
}

void* GrowableListGetArray(GrowableList* list) { return list->count ? list->entries : nullptr; }

void* GrowableListGetEntry(GrowableList* list, int32_t index) { return Entry(list, index); }

void* GrowableListDetachArray(GrowableList* list) {
    void* array = list->entries;
    // An empty list frees its block here, so a null result leaves the caller nothing to free.
    if (list->count == 0) {
        EngineFree(array);
        array = nullptr;
    }
    EngineFree(list);
    return array;
}
