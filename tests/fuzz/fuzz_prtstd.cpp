// Particle atomic extension chunks: emitters with their property tables and
// class records are read into an atomic, updated, cloned and written again.
#include <cstddef>
#include <cstdint>

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/tkbin.h"
#include "tests/engine/plugin/prtstd/prtstd_fixture.h"
#include "tests/fuzz/fuzz_streams.h"

namespace {

// Reads the input as an atomic's plugin extension and, if that succeeds, runs the atomic through
// Exercise. The engine is started once and shared by the runs and the seed writer. The seeds are
// built from live emitters and written through the same plugin registry that reads the input, so
// both sides agree on the layout.
bool Started() {
    static const bool started = prtstd_test::StartEngine();
    return started;
}

// Three updates of 0.1 let particles age before the clone is made. The clone is updated and
// destroyed while the original is still alive, and the original is then written out to a discarded
// stream.
void Exercise(Atomic* a) {
    ParticleUpdateParams p{0.1f};
    for (int i = 0; i < 3; ++i) ParticleAtomicUpdate(a, &p);
    if (Atomic* c = AtomicClone(a)) {
        ParticleAtomicUpdate(c, &p);
        AtomicDestroy(c);
    }
    Stream* w = fuzz::OpenOutput();
    PluginRegistryWriteExtension(AtomicGetRegistry(), w, a);
    fuzz::DiscardOutput(w);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    StreamMemory m;
    Stream* s = fuzz::OpenInput(&m, data, size);
    if (!s) return 0;
    Atomic* a = AtomicCreate();
    if (PluginRegistryReadExtension(AtomicGetRegistry(), s, a)) Exercise(a);
    StreamClose(s, nullptr);
    // Reached whether or not the extension was read, so a partly filled atomic is destroyed too.
    AtomicDestroy(a);
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    struct Seed {
        const char* name;
        uint32_t emitterFlags, particleFlags;
        int emitters;
    } seeds[] = {{"game_effect", 0x33, 0x65, 1},
                 {"two_emitters", 0x33, 0x65, 2},
                 {"all_properties", 0x7F, 0xFF, 1}};
    for (const Seed& seed : seeds) {
        prtstd_test::Effect fx;
        if (!fx.Make(seed.emitterFlags, seed.particleFlags)) continue;
        // Counts from 1 because the effect already has its first emitter: "two_emitters" adds one
        // more, the other seeds none.
        for (int i = 1; i < seed.emitters; ++i) {
            ParticleEmitter* e = ParticleEmitterCreate(fx.ec);
            ParticleEmitterSetParticleClass(e, fx.pc, 20);
            ParticleAtomicAddEmitter(fx.atomic, e);
        }
        Stream* w = fuzz::OpenOutput();
        PluginRegistryWriteExtension(AtomicGetRegistry(), w, fx.atomic);
        fuzz::EmitOutput(emit, seed.name, w);
        fx.Release();
    }
}
