// Property tables: ids and sizes laid out as byte offsets, shared by equal requests.
#include <cstring>

#include "engine/plugin/prtstd/prtstdstate.h"
#include "engine/src/plcore/memory.h"

// Shared by the whole module: the ring lists of tables and classes, the hooks and the scratch
// buffer. Nothing here locks it.
ParticleModuleState g_particles = {
    nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, {nullptr, nullptr}, -1};

// Keeps a ring in which the returned pointer is the newest item and its link leads to the oldest.
// Adding C to A, B links C to A and B to C, so a walk from newest->next runs in order of
// insertion.
void* ParticleListInsert(void* list, void* item) {
    // Every listed record starts with its link.
    void** link = static_cast<void**>(item);
    if (!list) {
        *link = item;
    } else {
        void** newest = static_cast<void**>(list);
        *link = *newest;
        *newest = item;
    }
    return item;
}

namespace {

// Rounds up to a multiple of 4: 6 becomes 8, and 8 stays 8.
int32_t Padded(int32_t size) { return (size + 3) & ~3; }

// Same count, and each requested property's first entry with its id has the
// requested size as its padded size.
bool Matches(const ParticlePropertyTable* t, int32_t count, const uint32_t* ids,
             const int32_t* sizes) {
    if (t->count != count) return false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = ParticlePropertyTableGetIndex(t, ids[i]);
        if (j < 0 || t->paddedSizes[j] != sizes[i]) return false;
    }
    return true;
}

// The buffer only grows and is kept between calls. If growing fails, the recorded buffer and size
// stay unchanged.
bool GrowScratch(int32_t bytes) {
    if (bytes <= g_particles.sizeScratchBytes) return true;
    void* grown = EngineRealloc(g_particles.sizeScratch, static_cast<size_t>(bytes));
    if (!grown) return false;
    g_particles.sizeScratch = static_cast<int32_t*>(grown);
    g_particles.sizeScratchBytes = bytes;
    return true;
}

} // namespace

// Returns an existing matching table with one more reference, or builds a new one, so each
// successful call needs its own ParticlePropertyTableDestroy. A negative size or a missing array
// gives null.
ParticlePropertyTable* ParticlePropertyTableCreate(int32_t count, const uint32_t* ids,
                                                   const int32_t* sizes) {
    if (count < 0 || count > 0xFFFFFF || (count > 0 && (!ids || !sizes))) return nullptr;
    if (!GrowScratch(count * 4)) return nullptr;
    int32_t* padded = g_particles.sizeScratch;
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (sizes[i] < 0) return nullptr;
        padded[i] = Padded(sizes[i]);
        // Added as unsigned because the ids may be large enough to overflow a signed sum.
        sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + ids[i]);
    }
    ParticlePropertyTable* shared =
        ParticleListFind(g_particles.tables,
                         [&](ParticlePropertyTable* t) { return Matches(t, count, ids, sizes); });
    if (shared) {
        ++shared->references;
        return shared;
    }
    // One entry more than there are properties, so that the last offset can hold the total size.
    const size_t entries = static_cast<size_t>(count) + 1;
    // Four arrays of 4-byte values make 16 bytes per entry. The extra alignment bytes leave room
    // to move the table up to an aligned address: with an alignment of 8, 0x1004 becomes 0x1008.
    const size_t bytes =
        sizeof(ParticlePropertyTable) + alignof(ParticlePropertyTable) + 16 * entries;
    void* block = EngineMalloc(bytes);
    if (!block) return nullptr;
    const uintptr_t aligned =
        (reinterpret_cast<uintptr_t>(block) + alignof(ParticlePropertyTable) - 1) &
        ~(uintptr_t{alignof(ParticlePropertyTable)} - 1);
    auto* t = reinterpret_cast<ParticlePropertyTable*>(aligned);
    auto* words = reinterpret_cast<int32_t*>(t + 1);
    // The address EngineMalloc returned, which may lie below the table and is the one that must be
    // freed.
    t->block = block;
    t->count = count;
    t->ids = reinterpret_cast<uint32_t*>(words);
    t->offsets = words + entries;
    t->paddedSizes = words + 2 * entries;
    t->sizes = words + 3 * entries;
    int32_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        t->ids[i] = ids[i];
        t->offsets[i] = offset;
        t->paddedSizes[i] = padded[i];
        t->sizes[i] = sizes[i];
        offset += padded[i];
    }
    t->ids[count] = 0;
    t->offsets[count] = offset;
    t->paddedSizes[count] = t->sizes[count] = 0;
    // Built from the count and the sum of the ids, not from the sizes, so tables that differ only
    // in sizes share an id. Two properties whose ids add up to 5 give 48 | 0 | 5120 = 5168.
    const uint32_t u = static_cast<uint32_t>(sum);
    t->id = ((static_cast<uint32_t>(count + 1) << 4) & 0xFFFF) | static_cast<uint32_t>(sum >> 10) |
            (u << 10);
    t->references = 1;
    t->classReferences = 0;
    g_particles.tables = ParticleListAdd(g_particles.tables, t);
    return t;
}

int32_t ParticlePropertyTableDestroy(ParticlePropertyTable* table) {
    if (!table) return 0;
    if (--table->references >= 1) return 1;
    // Unlinked before the free, so that later searches cannot reach it.
    g_particles.tables = ParticleListRemove(g_particles.tables, table);
    if (table == g_particles.cachedParticleTable) g_particles.cachedParticleTable = nullptr;
    else if (table == g_particles.cachedEmitterTable) g_particles.cachedEmitterTable = nullptr;
    EngineFree(table->block);
    return 1;
}

// A linear search in which the first of any duplicate ids wins.
int32_t ParticlePropertyTableGetIndex(const ParticlePropertyTable* table, uint32_t id) {
    if (!table) return -1;
    for (int32_t i = 0; i < table->count; ++i)
        if (table->ids[i] == id) return i;
    return -1;
}

// Test for a negative result, not for zero: 0 is the offset of the first property.
int32_t ParticlePropertyTableGetOffset(const ParticlePropertyTable* table, uint32_t id) {
    const int32_t i = ParticlePropertyTableGetIndex(table, id);
    return i < 0 ? -1 : table->offsets[i];
}

// Adds no reference to the table it finds.
ParticlePropertyTable* ParticlePropertyTableFindById(uint32_t id) {
    return ParticleListFind(g_particles.tables,
                            [id](ParticlePropertyTable* t) { return t->id == id; });
}
