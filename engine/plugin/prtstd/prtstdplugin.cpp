// The particle plugin: registration, the atomic's emitter list and the
// particle atomic.
#include "engine/plugin/prtstd/prtstdstate.h"
#include "engine/plugin/prtstd/standard.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"

namespace {

// The slot is a raw pointer stored atomicOffset bytes into the atomic, so this works only after
// ParticlePluginAttach has stored an offset. The returned reference is writable even through a
// const atomic: assigning to it replaces the list pointer, which is the newest emitter or null.
ParticleEmitter*& Emitters(const Atomic* atomic) {
    return *reinterpret_cast<ParticleEmitter**>(reinterpret_cast<uintptr_t>(atomic) +
                                                static_cast<uintptr_t>(g_particles.atomicOffset));
}

void* PluginOpen(void* instance, int32_t, int32_t) { return instance; }

void* AtomicConstruct(void* object, int32_t, int32_t) {
    Emitters(static_cast<Atomic*>(object)) = nullptr;
    return object;
}

// Destroying during the walk works because ParticleListForAll reads the next link before the
// visitor runs. The visitor returns true regardless, so no emitter is left behind.
void* AtomicDestroyEmitters(void* object, int32_t, int32_t) {
    ParticleEmitter*& list = Emitters(static_cast<Atomic*>(object));
    ParticleListForAll(list, [](ParticleEmitter* e) {
        ParticleEmitterDestroy(e);
        return true;
    });
    list = nullptr;
    return object;
}

// Builds a separate ring of clones, oldest first, so the copy keeps the source's order. An emitter
// whose clone fails is skipped, and the atomic copy still succeeds with fewer emitters.
void* AtomicCopyEmitters(void* destination, const void* source, int32_t, int32_t) {
    auto* to = static_cast<Atomic*>(destination);
    ParticleEmitter* copies = nullptr;
    ParticleListForAll(Emitters(static_cast<const Atomic*>(source)), [&](ParticleEmitter* e) {
        if (ParticleEmitter* copy = ParticleEmitterClone(e)) {
            copy->atomic = to;
            copies = ParticleListAdd(copies, copy);
        }
        return true;
    });
    Emitters(to) = copies;
    return destination;
}

} // namespace

void ParticlePluginSetStandardHooks(const ParticleStandardHooks* hooks) {
    g_particles.hooks = hooks ? *hooks : ParticleStandardHooks{nullptr, nullptr};
}

// A negative result from a registration step ends the attach. The offset is stored before the
// hooks are installed, and Emitters depends on it from then on.
bool ParticlePluginAttach() {
    if (EngineRegisterPlugin(0, PLUGIN_ID_PARTICLES, PluginOpen, ParticlePluginClose) < 0)
        return false;
    const int32_t offset =
        AtomicRegisterPlugin(static_cast<int32_t>(sizeof(ParticleEmitter*)), PLUGIN_ID_PARTICLES,
                             AtomicConstruct, AtomicDestroyEmitters, AtomicCopyEmitters);
    if (offset < 0) return false;
    g_particles.atomicOffset = offset;
    if (AtomicSetStreamCallbacks(PLUGIN_ID_PARTICLES, ParticleAtomicStreamRead,
                                 ParticleAtomicStreamWrite, ParticleAtomicStreamGetSize) < 0)
        return false;
    ParticleStandardInstallHooks();
    return true;
}

void* ParticlePluginClose(void* instance, int32_t, int32_t) {
    // One reference each; records held elsewhere stay allocated but unlisted.
    ParticleClass* classes = g_particles.particleClasses;
    // Read before the first destroy runs, so both walks keep their end marker whatever the
    // destroys do to the global pointers.
    ParticleEmitterClass* emitterClasses = g_particles.emitterClasses;
    ParticleListForAll(classes, [](ParticleClass* c) {
        ParticleClassDestroy(c);
        return true;
    });
    ParticleListForAll(emitterClasses, [](ParticleEmitterClass* c) {
        ParticleEmitterClassDestroy(c);
        return true;
    });
    // Class destroys may have freed tables: walk the list as it is now. A
    // table held only by surviving classes just leaves the list; they free it.
    ParticleListForAll(g_particles.tables, [](ParticlePropertyTable* t) {
        // A table with 3 references, 2 of them from classes, is destroyed once here; one with 2
        // and 2 is left alone.
        if (t->references > t->classReferences) ParticlePropertyTableDestroy(t);
        return true;
    });
    g_particles.particleClasses = nullptr;
    g_particles.emitterClasses = nullptr;
    g_particles.tables = nullptr;
    EngineFree(g_particles.sizeScratch);
    EngineFree(g_particles.readScratch);
    g_particles.sizeScratch = nullptr;
    g_particles.readScratch = nullptr;
    g_particles.sizeScratchBytes = g_particles.readScratchBytes = 0;
    // Cleared so that a later table allocated at the same address cannot match stale cached
    // offsets.
    g_particles.cachedEmitterTable = g_particles.cachedParticleTable = nullptr;
    return instance;
}

// Acquires emitter, geometry and atomic in that order; a failure releases what was acquired before
// it and returns null.
Atomic* ParticleAtomicCreate(ParticleEmitterClass* c) {
    ParticleEmitter* e = ParticleEmitterCreate(c);
    if (!e) return nullptr;
    Geometry* g = GeometryCreateEmpty(0.0f);
    if (!g) {
        ParticleEmitterDestroy(e);
        return nullptr;
    }
    Atomic* atomic = AtomicCreate();
    if (!atomic) {
        GeometryDestroy(g);
        ParticleEmitterDestroy(e);
        return nullptr;
    }
    Emitters(atomic) = e;
    e->atomic = atomic;
    AtomicSetRenderCallback(atomic, ParticleAtomicRender);
    AtomicSetGeometry(atomic, g, 0);
    GeometryDestroy(g);
    return atomic;
}

// The offset is -1 before attach, when there is no slot to read.
ParticleEmitter* ParticleAtomicGetEmitters(const Atomic* atomic) {
    return atomic && g_particles.atomicOffset >= 0 ? Emitters(atomic) : nullptr;
}

// The emitter must not be on another list: ParticleListAdd overwrites its next link, which would
// break that ring.
Atomic* ParticleAtomicAddEmitter(Atomic* atomic, ParticleEmitter* e) {
    if (!atomic || !e) return nullptr;
    Emitters(atomic) = ParticleListAdd(Emitters(atomic), e);
    e->atomic = atomic;
    return atomic;
}

// Returns null for an atomic without emitters, and also when an emitter fails; the walk stops
// there, so later emitters are not updated.
Atomic* ParticleAtomicUpdate(Atomic* atomic, void* params) {
    if (!atomic || !Emitters(atomic)) return nullptr;
    // Done before the radius is zeroed, so the interpolated sphere cannot replace the fresh start
    // below.
    if (atomic->interpolatorFlags & ATOMIC_INTERPOLATOR_SPHERE_DIRTY)
        AtomicInterpolateBoundingSphere(atomic);
    atomic->boundingSphere.radius = 0.0f;
    atomic->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
    const bool ok = ParticleListForAll(Emitters(atomic), [&](ParticleEmitter* e) {
        return ParticleEmitterUpdate(atomic, e, params) != nullptr;
    });
    return ok ? atomic : nullptr;
}

Atomic* ParticleAtomicRender(Atomic* atomic) {
    const bool ok = ParticleListForAll(Emitters(atomic), [&](ParticleEmitter* e) {
        return ParticleEmitterRender(atomic, e, nullptr) != nullptr;
    });
    return ok ? atomic : nullptr;
}
