// Particle tanks: registration, creation, the per-particle arrays and locks.
#include <cstring>

#include "engine/plugin/ptank/d3d8/ptankd3d8.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"

namespace {

// Engine render-state codes of the blend fields.
constexpr int32_t kSrcBlendState = 10;
constexpr int32_t kDestBlendState = 11;
constexpr int32_t kVertexAlphaState = 12;

// Negative until the atomic plugin is registered; ParticleTankGetData and tank creation test it
// before DataSlot is used.
int32_t s_atomicOffset = -1;

// Indexed by ParticleTankArrayIndex, so the order here and in kArrayBytes must follow that enum.
constexpr uint32_t kArrayFlag[PTANK_ARRAY_COUNT] = {
    PTANK_FLAG_POSITION, PTANK_FLAG_MATRIX,    PTANK_FLAG_NORMAL,
    PTANK_FLAG_SIZE,     PTANK_FLAG_COLOR,     PTANK_FLAG_VERTEX_COLOR,
    PTANK_FLAG_ROTATE2D, PTANK_FLAG_TEXCOORDS, PTANK_FLAG_VERTEX_TEXCOORDS};
// Bytes per particle, which must match what the writers load: for example 8 for two size floats,
// 16 for four packed corner colours and 32 for four u, v pairs.
constexpr int32_t kArrayBytes[PTANK_ARRAY_COUNT] = {12, 64, 12, 8, 4, 16, 4, 16, 32};

// Reference to the data pointer stored inside the atomic at the plugin offset. It checks nothing,
// so the offset must be valid and the atomic non-null.
ParticleTankData*& DataSlot(const Atomic* tank) {
    return *reinterpret_cast<ParticleTankData**>(reinterpret_cast<uintptr_t>(tank) +
                                                 static_cast<uintptr_t>(s_atomicOffset));
}

// A null slot is what marks an atomic as not being a tank.
void* Construct(void* object, int32_t, int32_t) {
    DataSlot(static_cast<Atomic*>(object)) = nullptr;
    return object;
}

Material* FirstMaterial(const Atomic* tank) {
    const Geometry* g = tank->geometry;
    return g && g->materials.count > 0 ? g->materials.materials[0] : nullptr;
}

// Frees the array block and the data record, and does nothing for an atomic whose slot is null.
// Creation relies on this to clean up after a failure.
void* Destruct(void* object, int32_t, int32_t) {
    auto* tank = static_cast<Atomic*>(object);
    ParticleTankData*& d = DataSlot(tank);
    if (d) {
        if (Material* m = FirstMaterial(tank)) MaterialSetTexture(m, nullptr);
        EngineFree(d->arrayBlock);
        EngineFree(d);
        d = nullptr;
    }
    return object;
}

// Matches exactly one array bit; a combination of flags or a constant's flag gives -1.
int32_t ArrayIndex(uint32_t flag) {
    for (int32_t i = 0; i < PTANK_ARRAY_COUNT; ++i)
        if (kArrayFlag[i] == flag) return i;
    return -1;
}

// Lays out the arrays in one block of 16-byte aligned data; false when memory runs out.
bool AllocArrays(ParticleTankData* d, int32_t maxParticles, uint32_t flags) {
    ParticleTankArrays& r = d->record;
    const bool interleaved = flags & PTANK_FLAG_INTERLEAVED;
    int64_t record = 0;
    int32_t count = 0;
    // Sums the bytes one particle needs over the arrays present. Position with colour gives 12 + 4
    // = 16.
    for (int32_t i = 0; i < PTANK_ARRAY_COUNT; ++i)
        if (flags & kArrayFlag[i]) {
            record += kArrayBytes[i];
            ++count;
        }
    const int64_t total = record * maxParticles;
    // The sum is 64-bit, so the limit is tested before anything wraps, and the 16 bytes added for
    // alignment still fit.
    if (total > 0x7FFFFFF0) return false;
    auto* block = static_cast<uint8_t*>(EngineMalloc(static_cast<size_t>(total) + 16));
    if (!block) return false;
    // Rounds up to the next multiple of 16, a move of at most 15 bytes, which the extra 16 cover.
    // The original pointer is kept for freeing.
    uint8_t* base =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
    int64_t offset = 0;
    for (int32_t i = 0; i < PTANK_ARRAY_COUNT; ++i) {
        if (!(flags & kArrayFlag[i])) {
            r.arrays[i] = {nullptr, 0};
            continue;
        }
        r.arrays[i].data = base + offset;
        // Interleaved arrays step by the whole record and start at their field's offset; separate
        // ones are packed end to end. For 100 particles with position and colour, colour starts at
        // byte 12 with stride 16 interleaved, or at byte 1200 with stride 4 separate.
        r.arrays[i].stride = interleaved ? static_cast<int32_t>(record) : kArrayBytes[i];
        offset += interleaved ? kArrayBytes[i] : int64_t(kArrayBytes[i]) * maxParticles;
    }
    d->arrayBlock = block;
    r.format.arrayCount = count;
    r.format.interleavedStride = interleaved ? static_cast<int32_t>(record) : 0;
    r.format.dataFlags = flags;
    return true;
}

// Starting values for the constants: unit size, no offset or rotation, opaque black and an
// identity matrix.
void SetConstants(ParticleTankArrays& r) {
    r.center[0] = r.center[1] = 0.0f;
    r.size[0] = r.size[1] = 1.0f;
    r.rotation = 0.0f;
    r.color = {0, 0, 0, 255};
    for (RGBA& c : r.vertexColors) c = {0, 0, 0, 255};
    const float uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    std::memcpy(r.texCoords, uv, sizeof(uv));
    r.matrix = Matrix{{1, 0, 0}, MATRIX_FLAGS_ALL, {0, 1, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};
}

} // namespace

bool ParticleTankPluginAttach() {
    const int32_t engine =
        EngineRegisterPlugin(static_cast<int32_t>(sizeof(void*)), PLUGIN_ID_PTANK,
                             D3D8ParticleTankOpen, D3D8ParticleTankClose);
    const int32_t atomic = AtomicRegisterPlugin(static_cast<int32_t>(sizeof(ParticleTankData*)),
                                                PLUGIN_ID_PTANK, Construct, Destruct, nullptr);
    // A failed registration leaves the old offset alone, so tank creation keeps refusing if none
    // was ever set.
    if (atomic >= 0) s_atomicOffset = atomic;
    return engine >= 0 && atomic >= 0;
}

ParticleTankData* ParticleTankGetData(const Atomic* tank) {
    return tank && s_atomicOffset >= 0 ? DataSlot(tank) : nullptr;
}

Atomic* ParticleTankCreate(int32_t maxParticles, uint32_t flags, uint32_t platformFlags) {
    // Matrices supply position, size and rotation, so those arrays would only take memory.
    if (flags & PTANK_FLAG_MATRIX)
        flags &= ~(PTANK_FLAG_POSITION | PTANK_FLAG_SIZE | PTANK_FLAG_ROTATE2D);
    // Every tank needs a source of positions, so one without matrices gets a position array.
    if (!(flags & (PTANK_FLAG_MATRIX | PTANK_FLAG_POSITION))) flags |= PTANK_FLAG_POSITION;
    if (!(flags & (PTANK_FLAG_SEPARATE_ARRAYS | PTANK_FLAG_INTERLEAVED)))
        flags |= PTANK_FLAG_SEPARATE_ARRAYS;
    // A per-particle property wins over its constant counterpart.
    const uint32_t pairs[5][2] = {{PTANK_FLAG_MATRIX, PTANK_FLAG_CONST_MATRIX},
                                  {PTANK_FLAG_ROTATE2D, PTANK_FLAG_CONST_ROTATE2D},
                                  {PTANK_FLAG_VERTEX_COLOR, PTANK_FLAG_CONST_VERTEX_COLOR},
                                  {PTANK_FLAG_TEXCOORDS, PTANK_FLAG_CONST_TEXCOORDS},
                                  {PTANK_FLAG_VERTEX_TEXCOORDS, PTANK_FLAG_CONST_VERTEX_TEXCOORDS}};
    // Example: 0x80080, both texture rectangle flags, becomes 0x80.
    for (const auto& p : pairs)
        if (flags & p[0]) flags &= ~p[1];
    // The null allocate callback selects the built-in layout of AllocArrays.
    const ParticleTankCallbacks d3d8 = {nullptr, D3D8ParticleTankCreate, ParticleTankInstance,
                                        D3D8ParticleTankRender};
    return ParticleTankCreateWithCallbacks(maxParticles, flags, platformFlags, &d3d8);
}

// Builds the tank in a fixed order: atomic, data record, arrays, the platform's create callback,
// then constants and blend state. Returns null on any failure, with what was built destroyed
// again.
Atomic* ParticleTankCreateWithCallbacks(int32_t maxParticles, uint32_t flags,
                                        uint32_t platformFlags,
                                        const ParticleTankCallbacks* callbacks) {
    if (maxParticles < 0 || !callbacks || s_atomicOffset < 0) return nullptr;
    Atomic* tank = AtomicCreate();
    if (!tank) return nullptr;
    auto* d = static_cast<ParticleTankData*>(EngineMalloc(sizeof(ParticleTankData)));
    if (!d) {
        AtomicDestroy(tank);
        return nullptr;
    }
    std::memset(d, 0, sizeof(*d));
    // Saved before it is replaced, because ParticleTankRender ends by calling it.
    d->savedRender = tank->renderCallback;
    AtomicSetRenderCallback(tank, ParticleTankRender);
    d->maxParticles = maxParticles;
    d->record.format.dataFlags = flags;
    d->platformFlags = platformFlags;
    // All bits set, so the first instancing sees everything as changed.
    d->changeFlags = 0xFFFFFFFFu;
    // From here the atomic owns the record: AtomicDestroy reaches it through Destruct, so the
    // failure paths below must not free it themselves.
    DataSlot(tank) = d;
    d->callbacks = *callbacks;
    if (callbacks->allocate) {
        // The callback has to fill in the record's arrays itself, and its block must suit
        // EngineFree, which Destruct uses on it.
        d->arrayBlock = callbacks->allocate(&d->record, maxParticles, flags, platformFlags);
        if (!d->arrayBlock) {
            AtomicDestroy(tank);
            return nullptr;
        }
    } else if (!AllocArrays(d, maxParticles, flags)) {
        AtomicDestroy(tank);
        return nullptr;
    }
    // The create callback is required and must return exactly 1. It gets the flags from the
    // record, which an allocate callback may have altered.
    if (!callbacks->create || callbacks->create(tank, &d->record, maxParticles,
                                                d->record.format.dataFlags, platformFlags) != 1) {
        AtomicDestroy(tank);
        return nullptr;
    }
    if (Material* m = FirstMaterial(tank)) MaterialSetTexture(m, nullptr);
    // Runs after the create callback, so constants set there are overwritten.
    SetConstants(d->record);
    uintptr_t v = 0; // render states are read as pointer-sized values
    // The tank starts with the blend states in force at creation.
    RenderStateGet(kSrcBlendState, &v);
    d->record.srcBlend = static_cast<uint32_t>(v);
    RenderStateGet(kDestBlendState, &v);
    d->record.destBlend = static_cast<uint32_t>(v);
    RenderStateGet(kVertexAlphaState, &v);
    d->record.vertexAlpha = static_cast<uint32_t>(v);
    return tank;
}

int32_t ParticleTankDestroy(Atomic* tank) { return tank ? AtomicDestroy(tank) : 0; }

const ParticleTankFormat* ParticleTankGetFormat(const Atomic* tank) {
    ParticleTankData* d = ParticleTankGetData(tank);
    return d ? &d->record.format : nullptr;
}

// Hands out one array's address and stride, and returns 1 on success. A flag the tank lacks gives
// a null array and 0.
int32_t ParticleTankLock(Atomic* tank, ParticleTankArray* out, uint32_t flag, uint32_t lockFlags) {
    ParticleTankData* d = ParticleTankGetData(tank);
    const int32_t i = ArrayIndex(flag);
    if (!out) return 0;
    if (!d || i < 0 || !(d->record.format.dataFlags & flag)) {
        *out = {nullptr, 0};
        return 0;
    }
    *out = d->record.arrays[i];
    // Only write locks are recorded, and they add up, so several arrays can be locked before one
    // ParticleTankUnlock.
    if (out->data && (lockFlags & PTANK_LOCK_WRITE)) d->writtenFlags |= flag | lockFlags;
    return 1;
}

Atomic* ParticleTankUnlock(Atomic* tank) {
    ParticleTankData* d = ParticleTankGetData(tank);
    if (!d) return nullptr;
    // Written arrays count as changed only from here; rendering between lock and unlock does not
    // see them in the change flags.
    d->changeFlags |= d->writtenFlags;
    d->writtenFlags = 0;
    return tank;
}

// The atomic's render callback: instances the vertices, lets the platform prepare, then draws
// through the saved callback. It returns the tank even when the render callback stops the draw.
Atomic* ParticleTankRender(Atomic* tank) {
    ParticleTankData* d = ParticleTankGetData(tank);
    if (!d) return tank;
    // The arrays hold no more than max particles.
    const int32_t count = d->renderCount < d->maxParticles ? d->renderCount : d->maxParticles;
    if (count > 0) {
        if (d->callbacks.instance) d->callbacks.instance(tank, &d->record, count, d->changeFlags);
        // Cleared only when particles are drawn, so changes made while the count is zero wait for
        // the next draw.
        d->changeFlags = 0;
        // Any result but 1 skips the saved callback.
        if (d->callbacks.render && d->callbacks.render(tank, &d->record, count) != 1) return tank;
        if (d->savedRender) d->savedRender(tank);
    }
    return tank;
}

// Locks the vertices, runs the writers and unlocks. A writer runs only if the lock supplied its
// stream and the data flags chose one.
int32_t ParticleTankInstance(Atomic* tank, ParticleTankArrays* record, int32_t count,
                             uint32_t changeFlags) {
    ParticleTankData* d = ParticleTankGetData(tank);
    if (!d) return 0;
    // Zeroed so that a missing or failed lock leaves null streams and the writers are skipped.
    ParticleTankVertexDescriptor v{};
    if (d->vertexLock) d->vertexLock(&v, tank, record, count, changeFlags);
    if (v.position.data && d->writePositions)
        d->writePositions(&v.position, &v.right, &v.up, count, record);
    if (v.texCoords.data && d->writeTexCoords) d->writeTexCoords(&v.texCoords, count, record);
    if (v.color.data && d->writeColors) d->writeColors(&v.color, count, record);
    if (v.normal.data && d->writeNormals) d->writeNormals(&v.normal, count, record);
    if (d->vertexUnlock) d->vertexUnlock(&v, tank, record, count, changeFlags);
    return 1;
}
