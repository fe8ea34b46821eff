// The game's kind of effect (emitter class 0x33, particle class 0x65) on the
// fake driver, and its atomic's particle body in memory.
#pragma once

#include <cstring>
#include <vector>

#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/prtstd/standard.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"

namespace prtstd_test {

// Tanks without a device: arrays only.
inline int32_t NoDevice(Atomic*, ParticleTankArrays*, int32_t, uint32_t, uint32_t) { return 1; }
// The table is static, so the address handed on stays valid after this function returns.
inline ParticleEmitter* CreateTankWithoutDevice(ParticleEmitter* e) {
    static const ParticleTankCallbacks callbacks{nullptr, NoDevice, nullptr, nullptr};
    return ParticleTankPropertyCreateTankWith(e, &callbacks);
}

// Installs the fake driver first and attaches the plugins between EngineInit and EngineOpen, the
// tank plugin before the particle plugin. The first step that fails ends the start with false, and
// nothing is undone here.
inline bool StartEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, 0, 0x400000) || !WorldAttach() || !ParticleTankPluginAttach() ||
        !ParticlePluginAttach())
        return false;
    EngineOpenParams params{nullptr};
    if (!EngineOpen(&params) || !EngineStart()) return false;
    // Static for the same reason as the tank callbacks: the plugin is given a pointer.
    static const ParticleStandardHooks hooks{ParticleStandardCacheOffsets, CreateTankWithoutDevice};
    ParticlePluginSetStandardHooks(&hooks);
    return true;
}

// Adds the table's offset to the emitter's address without checking it, so the emitter class must
// have the standard property.
inline ParticleStandardProperty* Standard(ParticleEmitter* e) {
    return reinterpret_cast<ParticleStandardProperty*>(
        reinterpret_cast<uint8_t*>(e) +
        ParticlePropertyTableGetOffset(e->emitterClass->table, EMITTER_PROP_STANDARD));
}
// Returns null when the class's table has no such property. T is the caller's choice and must
// match the layout stored under id.
template <typename T>
T* EmitterProperty(ParticleEmitter* e, uint32_t id) {
    const int32_t o = ParticlePropertyTableGetOffset(e->emitterClass->table, id);
    return o < 0 ? nullptr : reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(e) + o);
}
// The offset counts from the start of particle i, not of the batch. The index is not checked.
template <typename T>
T* ParticleProperty(ParticleEmitter* e, ParticleBatch* b, int32_t i, uint32_t id) {
    const int32_t o = ParticlePropertyTableGetOffset(e->particleClass->table, id);
    return o < 0 ? nullptr : reinterpret_cast<T*>(ParticleBatchGetParticle(b, i) + o);
}

// An effect set up as the game does: count 10, gap 0.1 s, life 1.5 s with
// bias 0.1, at most 100 particles, colours and sizes from start to end.
struct Effect {
    // Release relies on these being null until Make has created them.
    ParticleEmitterClass* ec = nullptr;
    ParticleClass* pc = nullptr;
    Atomic* atomic = nullptr;
    ParticleEmitter* e = nullptr;

    // On failure it returns false and keeps what it has made so far, which Release then destroys.
    bool Make(uint32_t emitterFlags = 0x33, uint32_t particleFlags = 0x65) {
        ec = ParticleEmitterClassCreateStandard(emitterFlags);
        pc = ParticleClassCreateStandard(particleFlags);
        if (!ec || !pc) return false;
        atomic = ParticleAtomicCreate(ec);
        if (!atomic) return false;
        e = ParticleAtomicGetEmitters(atomic);
        // A batch of 140 is larger than the limit of 100 particles set below, so one batch has
        // room for them all.
        ParticleEmitterSetParticleClass(e, pc, 140);
        ParticleStandardProperty* s = Standard(e);
        s->maxParticles = 100;
        s->count = 10;
        // At ten particles every 0.1 s the limit of 100 is reached after ten emissions, before the
        // first particles' 1.5 s are over.
        s->gap = 0.1f;
        s->life = 1.5f;
        s->lifeBias = 0.1f;
        s->speed = 2.0f;
        s->speedBias = 0.5f;
        s->direction = {0, 1, 0};
        s->directionBias = {0.3f, 0.0f, 0.3f};
        s->box = {0.2f, 0.1f, 0.2f};
        s->force = {0, -0.5f, 0};
        // The colour and size properties depend on the emitter flags; a class made without them is
        // left alone.
        if (auto* c = EmitterProperty<ParticleColorProperty>(e, EMITTER_PROP_COLOR)) {
            *c = {{10, 20, 30, 40}, {0, 0, 0, 0}, {250, 100, 0, 0}, {5, 5, 5, 0}};
        }
        if (auto* z = EmitterProperty<ParticleSizeProperty>(e, EMITTER_PROP_SIZE)) {
            *z = {{0.5f, 0.5f}, {0.1f, 0.1f}, {0.1f, 0.1f}, {0, 0}};
        }
        return true;
    }
    // The atomic goes first because its emitter uses both classes. The null checks and the final
    // reset make it fit for a partly made effect and for a second call.
    void Release() {
        if (atomic) AtomicDestroy(atomic);
        if (pc) ParticleClassDestroy(pc);
        if (ec) ParticleEmitterClassDestroy(ec);
        *this = Effect{};
    }
    Atomic* Update(float dt) {
        ParticleUpdateParams p{dt};
        return ParticleAtomicUpdate(atomic, &p);
    }
};

// The particle body an atomic writes (empty when it writes none).
inline std::vector<uint8_t> WriteBody(Atomic* atomic) {
    std::vector<uint8_t> bytes;
    // With no memory given, the stream makes its own buffer, which StreamClose hands over in out.
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    // A size of 0 or less skips the write and leads to the empty result.
    const int32_t size = ParticleAtomicStreamGetSize(atomic, 0, 0);
    const bool ok = size > 0 && ParticleAtomicStreamWrite(s, size, atomic, 0, 0);
    StreamMemory out{};
    StreamClose(s, &out);
    if (ok) bytes.assign(out.start, out.start + out.length);
    // The buffer belongs to the caller after the close, so it is freed once its bytes are copied.
    EngineFree(out.start);
    return bytes;
}

// Reads a body into the atomic; false when the read failed.
inline bool ReadBody(Atomic* atomic, const std::vector<uint8_t>& bytes) {
    // StreamMemory takes a pointer to writable bytes; the stream is opened for reading only.
    StreamMemory m{const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    if (!s) return false;
    const bool ok =
        ParticleAtomicStreamRead(s, static_cast<int32_t>(bytes.size()), atomic, 0, 0) != nullptr;
    // Closed after a failed read too, so the result is saved first.
    StreamClose(s, nullptr);
    return ok;
}

// A bare atomic for reading into.
inline Atomic* EmptyAtomic() { return AtomicCreate(); }

} // namespace prtstd_test
