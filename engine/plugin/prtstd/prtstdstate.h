// The particle plugin's process-wide state, shared by its modules.
#pragma once

#include <cstdint>

#include "engine/plugin/prtstd/prtstdplugin.h"

struct ParticleModuleState {
    ParticleEmitterClass* emitterClasses;
    ParticleClass* particleClasses;
    ParticlePropertyTable* tables;
    int32_t* sizeScratch;
    int32_t sizeScratchBytes;
    void* readScratch;
    int32_t readScratchBytes;
    const ParticlePropertyTable* cachedEmitterTable;
    const ParticlePropertyTable* cachedParticleTable;
    ParticleStandardHooks hooks;
    int32_t atomicOffset; // the atomic's emitter-list slot, -1 before attach
};

extern ParticleModuleState g_particles;

// Walks a circular list from its oldest member (the newest member's link);
// the next link is fetched before `visit` runs, and a false result stops.
template <typename T, typename F>
bool ParticleListForAll(T* list, F visit) {
    if (!list) return true;
    T* item = list->next;
    for (;;) {
        T* next = item->next;
        const bool last = item == list;
        if (!visit(item)) return false;
        if (last) return true;
        item = next;
    }
}

// Inserts an item as the newest member; returns the new list pointer.
template <typename T>
T* ParticleListAdd(T* list, T* item) {
    if (!list) {
        item->next = item;
    } else {
        item->next = list->next;
        list->next = item;
    }
    return item;
}

// Removes an item from a circular list; returns the new list pointer.
template <typename T>
T* ParticleListRemove(T* list, T* item) {
    if (!list) return nullptr;
    T* prev = list;
    while (prev->next != item) {
        prev = prev->next;
        if (prev == list) return list; // not listed
    }
    if (prev == item) return nullptr; // the only member
    prev->next = item->next;
    return item == list ? prev : list;
}

// Lookups start at the newest member, then run from the oldest.
template <typename T, typename P>
T* ParticleListFind(T* list, P match) {
    if (!list) return nullptr;
    T* item = list;
    do {
        if (match(item)) return item;
        item = item->next;
    } while (item != list);
    return nullptr;
}
