// Particle classes and emitter classes: a property table and callback sets.
#include <cstring>

#include "engine/plugin/prtstd/prtstdstate.h"
#include "engine/src/plcore/memory.h"

namespace {

// The caller owns the first reference. The id is the low 32 bits of the record's address, so it
// can differ between runs and should not be stored as a lasting name.
template <typename C>
C* Create(C*& list) {
    C* c = static_cast<C*>(EngineMalloc(sizeof(C)));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof(C));
    c->id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c));
    c->references = 1;
    list = ParticleListAdd(list, c);
    return c;
}

// Declared ahead because Destroy uses it to let go of the table.
template <typename C>
C* SetTable(C* c, ParticlePropertyTable* table);

// Only the last reference frees the class: going from 2 to 1 returns 1 and leaves it listed. It is
// unlinked before its parts are freed, and setting a null table drops both of the table's counts.
template <typename C>
int32_t Destroy(C*& list, C* c) {
    if (!c) return 0;
    if (--c->references > 0) return 1;
    list = ParticleListRemove(list, c);
    EngineFree(c->sets);
    SetTable(c, nullptr);
    EngineFree(c);
    return 1;
}

// The class keeps its own copy, so the caller's array may be temporary. The copy is made before
// the old sets are freed, so a failed allocation leaves the class as it was. A count of 0 removes
// all sets.
template <typename C, typename S>
C* SetCallbacks(C* c, int32_t count, const S* sets) {
    if (!c || count < 0 || (count > 0 && !sets)) return nullptr;
    S* copy = nullptr;
    if (count > 0) {
        copy = static_cast<S*>(EngineMalloc(sizeof(S) * static_cast<size_t>(count)));
        if (!copy) return nullptr;
        std::memcpy(copy, sets, sizeof(S) * static_cast<size_t>(count));
    }
    EngineFree(c->sets);
    c->sets = copy;
    c->setCount = count;
    return c;
}

// The new table is referenced before the old one is released, so setting the table a class already
// has cannot free it in between.
template <typename C>
C* SetTable(C* c, ParticlePropertyTable* table) {
    if (!c) return nullptr;
    if (table) {
        ++table->references;
        ++table->classReferences;
    }
    if (c->table) {
        // Lowered first, because the next call may free the table.
        --c->table->classReferences;
        ParticlePropertyTableDestroy(c->table);
    }
    c->table = table;
    // The entry after the last property holds the total size. Sizes 12 and 6 give offsets 0 and 12
    // and a total of 20. Emitters and batches already allocated keep their old size.
    c->dataSize = table ? table->offsets[table->count] : 0;
    return c;
}

} // namespace

ParticleClass* ParticleClassCreate() { return Create(g_particles.particleClasses); }
ParticleEmitterClass* ParticleEmitterClassCreate() { return Create(g_particles.emitterClasses); }

int32_t ParticleClassDestroy(ParticleClass* c) { return Destroy(g_particles.particleClasses, c); }
int32_t ParticleEmitterClassDestroy(ParticleEmitterClass* c) {
    return Destroy(g_particles.emitterClasses, c);
}

ParticleClass* ParticleClassSetCallbacks(ParticleClass* c, int32_t count,
                                         const ParticleClassCallbacks* sets) {
    return SetCallbacks(c, count, sets);
}
ParticleEmitterClass* ParticleEmitterClassSetCallbacks(ParticleEmitterClass* c, int32_t count,
                                                       const ParticleEmitterCallbacks* sets) {
    return SetCallbacks(c, count, sets);
}

ParticleClass* ParticleClassSetPropertyTable(ParticleClass* c, ParticlePropertyTable* table) {
    return SetTable(c, table);
}
ParticleEmitterClass* ParticleClassSetPropertyTable(ParticleEmitterClass* c,
                                                    ParticlePropertyTable* table) {
    return SetTable(c, table);
}

// Adds no reference; a caller that keeps the class must count its own.
ParticleClass* ParticleClassFindById(uint32_t id) {
    return ParticleListFind(g_particles.particleClasses,
                            [id](ParticleClass* c) { return c->id == id; });
}
ParticleEmitterClass* ParticleEmitterClassFindById(uint32_t id) {
    return ParticleListFind(g_particles.emitterClasses,
                            [id](ParticleEmitterClass* c) { return c->id == id; });
}
// Several classes can share one table, in which case this gives just one of them.
ParticleClass* ParticleClassFindByPropertyTable(const ParticlePropertyTable* table) {
    return ParticleListFind(g_particles.particleClasses,
                            [table](ParticleClass* c) { return c->table == table; });
}
ParticleEmitterClass* ParticleEmitterClassFindByPropertyTable(const ParticlePropertyTable* table) {
    return ParticleListFind(g_particles.emitterClasses,
                            [table](ParticleEmitterClass* c) { return c->table == table; });
}
