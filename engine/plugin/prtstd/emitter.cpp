// Emitters, their batches of particles, and the update and render drivers.
#include <cstring>

#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdstate.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/baclump.h"

namespace {

// Runs one slot of every set of the emitter's class; false at the first failure.
bool RunEmitterSlot(ParticleEmitter* e, int32_t slot, Atomic* atomic, void* data,
                    ParticleEmitter* success) {
    // An emitter without a class, or a class without sets, counts as success. Otherwise the sets
    // run in index order, empty slots are skipped, and the first callback that returns something
    // other than `success` stops the walk, so later sets never see the event.
    const ParticleEmitterClass* c = e->emitterClass;
    for (int32_t i = 0; c && i < c->setCount; ++i) {
        ParticleEmitterCallback f = c->sets[i].slots[slot];
        if (f && f(atomic, e, data) != success) return false;
    }
    return true;
}

// For these events a callback signals success by returning the emitter it was given. Only the copy
// event expects a different pointer, which is why ParticleEmitterClone calls RunEmitterSlot
// directly.
bool RunEmitter(ParticleEmitter* e, int32_t slot, Atomic* atomic, void* data) {
    return RunEmitterSlot(e, slot, atomic, data, e);
}

// Success here means returning the batch, not the emitter. The emitter may be null: batch creation
// and ParticleEmitterFreeBatches pass none, so create and destroy callbacks must not count on
// having one.
bool RunClass(const ParticleClass* c, int32_t slot, ParticleEmitter* e, ParticleBatch* b,
              void* data) {
    for (int32_t i = 0; c && i < c->setCount; ++i) {
        ParticleClassCallback f = c->sets[i].slots[slot];
        if (f && f(e, b, data) != b) return false;
    }
    return true;
}

// The emitter's tank property block, or null when its class has none.
void* TankBlock(ParticleEmitter* e) {
    // Table offsets count from the start of the emitter itself, not from the end of its header.
    // The emitter must still have its class when this is called.
    const int32_t offset =
        ParticlePropertyTableGetOffset(e->emitterClass->table, EMITTER_PROP_TANK);
    return offset < 0 ? nullptr : reinterpret_cast<uint8_t*>(e) + offset;
}

// A class without a table has a dataSize of 0, so the header size is the floor for every emitter
// allocation.
int32_t EmitterBytes(const ParticleEmitterClass* c) {
    return c->dataSize > EMITTER_PROP_HEADER_SIZE ? c->dataSize : EMITTER_PROP_HEADER_SIZE;
}

// Allocate leaves raw memory apart from the class and radius, so everything else is set here. The
// bytes after the struct are cleared before the tank block gets its nonzero defaults, and the
// create callbacks run last so that they find a complete emitter. As the fields are set before any
// callback can fail, Deinit can follow a failed Init.
bool Init(ParticleEmitter* e) {
    e->next = e;
    e->flags = 0;
    e->atomic = nullptr;
    e->liveCount = 0;
    e->batchSize = 0;
    e->particleClass = nullptr;
    e->freeBatches = e->activeBatches = nullptr;
    const int32_t bytes = EmitterBytes(e->emitterClass);
    std::memset(reinterpret_cast<uint8_t*>(e) + sizeof(ParticleEmitter), 0,
                static_cast<size_t>(bytes) - sizeof(ParticleEmitter));
    if (void* tank = TankBlock(e)) ParticleTankPropertyInit(tank);
    return RunEmitter(e, PARTICLE_EMITTER_CB_CREATE, nullptr, nullptr);
}

// Always releases what the emitter holds; false when a destroy callback failed.
bool Deinit(ParticleEmitter* e) {
    // The order matters. Batches go first because their destroy callbacks and the emitter's own
    // still need the classes, and the tank block is released before the emitter class because its
    // offset is looked up in that class's table.
    ParticleEmitterFreeBatches(e);
    const bool ok = RunEmitter(e, PARTICLE_EMITTER_CB_DESTROY, nullptr, nullptr);
    e->next = nullptr;
    e->flags = 0;
    e->liveCount = 0;
    e->batchSize = 0;
    e->radius = 0.0f;
    if (void* tank = TankBlock(e)) ParticleTankPropertyDeinit(tank);
    ParticleEmitterClassDestroy(e->emitterClass);
    e->emitterClass = nullptr;
    if (e->particleClass) ParticleClassDestroy(e->particleClass);
    e->particleClass = nullptr;
    return ok;
}

// Takes the class reference that Deinit gives back. Nothing is counted when the allocation fails.
ParticleEmitter* Allocate(ParticleEmitterClass* c) {
    auto* e = static_cast<ParticleEmitter*>(EngineMalloc(static_cast<size_t>(EmitterBytes(c))));
    if (!e) return nullptr;
    ++c->references;
    e->emitterClass = c;
    e->radius = 0.0f;
    return e;
}

// Puts back the batches of a walk that stopped: `from` up to the oldest's
// predecessor in `detached` order rejoin the active list.
void Rejoin(ParticleEmitter* e, ParticleBatch* from, ParticleBatch* stop) {
    // The link is read before the add, which rewrites it. With batches A, B, C, D and a failure at
    // B, A and B have already been placed, so C and D are added behind them and the order is
    // unchanged. `stop` is the oldest batch because the detached newest one still links to it.
    for (ParticleBatch* b = from; b != stop;) {
        ParticleBatch* next = b->next;
        e->activeBatches = ParticleListAdd(e->activeBatches, b);
        b = next;
    }
}

// The particle pass over the active batches; false when a callback failed.
bool UpdateBatches(ParticleEmitter* e, void* params) {
    // The caller must make sure there is an active batch. The list is a ring whose pointer names
    // the newest entry, so newest->next is the oldest. It is detached first because each batch is
    // re-added as it is visited; a batch that a callback obtains during the pass joins the new
    // list and is not visited.
    ParticleBatch* list = e->activeBatches;
    e->activeBatches = nullptr;
    ParticleBatch* oldest = list->next;
    ParticleBatch* b = oldest;
    int32_t live = 0;
    for (;;) {
        // Both values are taken before the batch is re-added, since that overwrites its link.
        ParticleBatch* next = b->next;
        const bool last = b == list;
        // ParticleEmitterGetBatch sets this to 0, so -1 tells a batch that has reached a particle
        // pass from a fresh one.
        b->firstNew = -1;
        bool ok;
        // An empty batch gets its destroy callback here and is kept for reuse. One that the update
        // callback empties stays active, adds 0 to the live total and is retired by the next pass.
        if (b->count < 1) {
            ok = RunClass(e->particleClass, PARTICLE_CLASS_CB_DESTROY, e, b, params);
            e->freeBatches = ParticleListAdd(e->freeBatches, b);
        } else {
            ok = RunClass(e->particleClass, PARTICLE_CLASS_CB_UPDATE, e, b, params);
            e->activeBatches = ParticleListAdd(e->activeBatches, b);
            live += b->count;
        }
        if (!ok) {
            // The batches not reached stay active rather than being lost.
            if (!last) Rejoin(e, next, oldest);
            return false;
        }
        if (last) break;
        b = next;
    }
    // Written only after a full pass; a failed one leaves the previous total in place.
    e->liveCount = live;
    return true;
}

} // namespace

ParticleEmitter* ParticleEmitterCreate(ParticleEmitterClass* c) {
    if (!c) return nullptr;
    ParticleEmitter* e = Allocate(c);
    if (!e) return nullptr;
    if (!Init(e)) {
        // Deinit also runs the destroy callbacks, even though a create callback has just failed,
        // and returns the class reference.
        Deinit(e);
        EngineFree(e);
        return nullptr;
    }
    return e;
}

// The memory is freed in either case. A result of 0 means a null emitter or a failed destroy
// callback, not that the emitter still exists.
int32_t ParticleEmitterDestroy(ParticleEmitter* e) {
    if (!e) return 0;
    const bool ok = Deinit(e);
    EngineFree(e);
    return ok ? 1 : 0;
}

// The clone shares both classes but starts without batches or live particles. Property data beyond
// the defaults reaches it only through the source's copy callbacks, which receive the clone as
// data and must return it.
ParticleEmitter* ParticleEmitterClone(ParticleEmitter* source) {
    if (!source || !source->emitterClass) return nullptr;
    ParticleEmitter* e = Allocate(source->emitterClass);
    if (!e) return nullptr;
    bool ok = Init(e);
    if (ok) {
        e->flags = source->flags;
        // The reference is counted before the copy callbacks run, so the Deinit on failure has one
        // to give back.
        if (source->particleClass) ++source->particleClass->references;
        e->particleClass = source->particleClass;
        e->batchSize = source->batchSize;
        ok = RunEmitterSlot(source, PARTICLE_EMITTER_CB_COPY, source->atomic, e, e);
    }
    if (!ok) {
        Deinit(e);
        EngineFree(e);
        return nullptr;
    }
    return e;
}

ParticleEmitter* ParticleEmitterSetParticleClass(ParticleEmitter* e, ParticleClass* c,
                                                 int32_t batchSize) {
    if (!e) return nullptr;
    if (e->particleClass) {
        // Existing batches were sized from the old class and their destroy callbacks belong to it,
        // so they go while that class is still referenced.
        ParticleEmitterFreeBatches(e);
        ParticleClassDestroy(e->particleClass);
    }
    if (c) ++c->references;
    e->particleClass = c;
    e->batchSize = batchSize;
    return e;
}

// Reuses the oldest pooled batch before allocating, and a pooled one keeps the capacity it was
// created with. Null means a null emitter, no class, a batch size below 1, or a size or memory
// limit.
ParticleBatch* ParticleEmitterGetBatch(ParticleEmitter* e) {
    if (!e) return nullptr;
    ParticleBatch* b;
    if (ParticleBatch* pool = e->freeBatches) {
        b = pool->next; // the oldest
        if (b == pool) e->freeBatches = nullptr;
        else pool->next = b->next;
    } else {
        if (!e->particleClass || e->batchSize < 1) return nullptr;
        // Computed in 64 bits so that a large product cannot wrap before the limit test. A
        // dataSize of 32 and a batch size of 50 need 1600 bytes after the header.
        const uint64_t bytes =
            sizeof(ParticleBatch) +
            uint64_t(uint32_t(e->particleClass->dataSize)) * uint32_t(e->batchSize);
        if (bytes > 0x7FFFFFFFu) return nullptr;
        b = static_cast<ParticleBatch*>(EngineMalloc(static_cast<size_t>(bytes)));
        if (!b) return nullptr;
        b->capacity = e->batchSize;
        b->particleClass = e->particleClass;
        b->dataOffset = static_cast<int32_t>(sizeof(ParticleBatch));
    }
    b->count = 0;
    b->firstNew = 0;
    b->next = b;
    // The result is ignored, so the batch is handed out even when a create callback fails.
    RunClass(b->particleClass, PARTICLE_CLASS_CB_CREATE, nullptr, b, nullptr);
    e->activeBatches = ParticleListAdd(e->activeBatches, b);
    return b;
}

// Active batches get their destroy callback first, and they are freed even if it fails. Pooled
// ones are freed without it, because UpdateBatches already ran it when it retired them.
ParticleEmitter* ParticleEmitterFreeBatches(ParticleEmitter* e) {
    if (!e) return nullptr;
    ParticleListForAll(e->activeBatches, [](ParticleBatch* b) {
        if (RunClass(b->particleClass, PARTICLE_CLASS_CB_DESTROY, nullptr, b, nullptr)) {
            b->count = 0;
            b->firstNew = 0;
            b->next = nullptr;
        }
        EngineFree(b);
        return true;
    });
    ParticleListForAll(e->freeBatches, [](ParticleBatch* b) {
        EngineFree(b);
        return true;
    });
    e->activeBatches = e->freeBatches = nullptr;
    e->liveCount = 0;
    return e;
}

ParticleEmitter* ParticleEmitterUpdate(Atomic* atomic, ParticleEmitter* e, void* params) {
    if (!e) return nullptr;
    // An inactive emitter is returned unchanged, so callers can tell it from a failure, which is
    // null.
    if (!(e->flags & PARTICLE_EMITTER_ACTIVE)) return e;
    if (g_particles.hooks.cacheOffsets) g_particles.hooks.cacheOffsets(e);
    void* tank = nullptr;
    // Without the flag `tank` stays null and every tank step below is skipped, even when the class
    // has a tank block.
    if (e->flags & PARTICLE_EMITTER_HAS_TANK) tank = TankBlock(e);
    // The tank is created on the first update that needs it. The block is read again because a
    // hook that reports success must also have stored a tank.
    if (tank && !ParticleTankPropertyGet(tank).tank) {
        if (!g_particles.hooks.createTank || !g_particles.hooks.createTank(e) ||
            !ParticleTankPropertyGet(tank).tank)
            return nullptr;
    }
    if ((e->flags & PARTICLE_EMITTER_UPDATE_CALLBACKS) &&
        !RunEmitter(e, PARTICLE_EMITTER_CB_BEGIN_UPDATE, atomic, params))
        return nullptr;
    // Brings the sphere up to date before its radius is compared with the emitter's at the end.
    if (atomic && (atomic->interpolatorFlags & ATOMIC_INTERPOLATOR_SPHERE_DIRTY))
        AtomicInterpolateBoundingSphere(atomic);
    e->radius = 0.0f;
    bool locked = false;
    if (e->activeBatches && (e->flags & PARTICLE_EMITTER_UPDATE_PARTICLES)) {
        if (tank) {
            if (!ParticleTankPropertyLock(tank)) return nullptr;
            // Read after the lock, which has just stored new pointers in the block. The count
            // restarts at 0 because the particle pass writes the kept particles again from the
            // start of the arrays.
            ParticleTankProperty p = ParticleTankPropertyGet(tank);
            p.count = 0;
            ParticleTankPropertyPut(tank, p);
            locked = true;
        }
        if (!UpdateBatches(e, params)) return nullptr;
    }
    if (tank && !locked) {
        if (!ParticleTankPropertyLock(tank)) return nullptr;
        // New particles go after those kept from the last update.
        ParticleTankProperty p = ParticleTankPropertyGet(tank);
        int32_t slot = 0;
        // Slots are packed in ascending bit order, as ParticleTankPropertyLock filled them, so
        // `slot` moves only for arrays that were found. With a stride of 16 and 10 kept particles,
        // both pointers move 160 bytes.
        for (uint32_t bit = 1; bit <= PTANK_FLAG_VERTEX_TEXCOORDS; bit <<= 1) {
            if (!(p.lockFlags & bit)) continue;
            const intptr_t step = p.strides[slot] * p.count;
            p.readPointers[slot] = static_cast<uint8_t*>(p.readPointers[slot]) + step;
            p.writePointers[slot] = static_cast<uint8_t*>(p.writePointers[slot]) + step;
            ++slot;
        }
        ParticleTankPropertyPut(tank, p);
        locked = true;
    }
    if ((e->flags & PARTICLE_EMITTER_EMIT) &&
        !RunEmitter(e, PARTICLE_EMITTER_CB_EMIT, atomic, params))
        return nullptr;
    // The final count is known only after emission, so it is handed to the tank here, before the
    // unlock. The end-update callbacks then run with the arrays already unlocked.
    if (locked) {
        const ParticleTankProperty p = ParticleTankPropertyGet(tank);
        if (ParticleTankData* d = ParticleTankGetData(p.tank)) {
            d->changeFlags |= PTANK_CHANGE_COUNT;
            d->renderCount = p.count;
        }
        ParticleTankUnlock(p.tank);
    }
    if ((e->flags & PARTICLE_EMITTER_UPDATE_CALLBACKS) &&
        !RunEmitter(e, PARTICLE_EMITTER_CB_END_UPDATE, atomic, params))
        return nullptr;
    // Callbacks leave a squared distance in `radius`, so the root is taken once, after the last of
    // them: 25 becomes 5. The atomic's sphere is only ever enlarged here, never shrunk.
    if (e->radius > 0.0f) {
        e->radius = MathSqrt(e->radius);
        if (atomic && e->radius > atomic->boundingSphere.radius) {
            atomic->boundingSphere.radius = e->radius;
            // The world sphere follows the new radius.
            atomic->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
        }
    }
    return e;
}

// Follows the same conventions as ParticleEmitterUpdate: inactive returns the emitter, a failed
// callback returns null. The end-render callbacks are skipped when an earlier step fails.
ParticleEmitter* ParticleEmitterRender(Atomic* atomic, ParticleEmitter* e, void* params) {
    if (!e) return nullptr;
    if (!(e->flags & PARTICLE_EMITTER_ACTIVE)) return e;
    if (g_particles.hooks.cacheOffsets) g_particles.hooks.cacheOffsets(e);
    if ((e->flags & PARTICLE_EMITTER_RENDER_CALLBACKS) &&
        !RunEmitter(e, PARTICLE_EMITTER_CB_BEGIN_RENDER, atomic, params))
        return nullptr;
    if (e->activeBatches && (e->flags & PARTICLE_EMITTER_RENDER_PARTICLES)) {
        // Stops at the first batch whose render callback fails, leaving the batches after it
        // undrawn.
        const bool ok = ParticleListForAll(e->activeBatches, [&](ParticleBatch* b) {
            return RunClass(e->particleClass, PARTICLE_CLASS_CB_RENDER, e, b, params);
        });
        if (!ok) return nullptr;
    }
    if ((e->flags & PARTICLE_EMITTER_RENDER_CALLBACKS) &&
        !RunEmitter(e, PARTICLE_EMITTER_CB_END_RENDER, atomic, params))
        return nullptr;
    return e;
}
