// Atomic extension chunks holding level-of-detail sub-chunks: what reads is
// rendered at several distances, cloned, written again and destroyed.
#include <cstddef>
#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "tests/engine/plugin/lodatm/lodatm_fixture.h"
#include "tests/fuzz/fuzz_streams.h"

namespace {

// Made once by Start and kept for the whole process. It is the engine's current camera only while
// an input is rendered at its distances.
Camera* s_camera = nullptr;

bool Start() {
    if (!lodatm_test::StartEngine()) return false;
    s_camera = CameraCreate();
    ObjectSetFrame(s_camera, FrameCreate());
    return s_camera != nullptr;
}

bool Started() {
    static const bool started = Start();
    return started;
}

// Stands in for real drawing: rendering reaches this callback and gets the atomic back, with
// nothing sent to the device.
Atomic* Drawn(Atomic* atomic) { return atomic; }

// An atomic with its own geometry (level 1 of the sample) and a render
// callback that draws nothing.
Atomic* Target() {
    Atomic* a = AtomicCreate();
    AtomicSetFrame(a, FrameCreate());
    Geometry* g = lodatm_test::LevelGeometry(1);
    AtomicSetGeometry(a, g, 0);
    // Gives up only the local reference; the atomic keeps the geometry alive through its own.
    GeometryDestroy(g);
    AtomicSetRenderCallback(a, Drawn);
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    StreamMemory m;
    Stream* s = fuzz::OpenInput(&m, data, size);
    if (!s) return 0;
    Atomic* a = Target();
    if (PluginRegistryReadExtension(AtomicGetRegistry(), s, a)) {
        g_engine->currentCamera = s_camera;
        // Each position replaces the last one, so the distances do not add up. The last is
        // extreme: 1e30 squared is beyond the largest float, so a squared distance becomes
        // infinite.
        for (float z : {-10.0f, 3.0f, 25.0f, 1e30f}) {
            const Vector3 p{0, 0, z};
            FrameTranslate(AtomicGetFrame(a), &p, COMBINE_REPLACE);
            AtomicRender(a);
        }
        // The atomic, and below its clone, are also rendered with no current camera, a case in
        // which there is no distance to choose a level by.
        g_engine->currentCamera = nullptr;
        AtomicRender(a);
        Atomic* c = AtomicClone(a);
        if (c) {
            AtomicRender(c);
            AtomicDestroy(c);
        }
        Stream* w = fuzz::OpenOutput();
        PluginRegistryWriteExtension(AtomicGetRegistry(), w, a);
        fuzz::DiscardOutput(w);
    }
    StreamClose(s, nullptr);
    // Reached whether or not the extension was read, so an atomic left partly filled by a failed
    // read is destroyed too.
    lodatm_test::DestroyAtomic(a);
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    struct Seed {
        const char* name;
        uint32_t filled;
        // The masks have one bit per level: 0x7 fills levels 0 to 2, and 0x211 fills 0, 4 and 9,
        // leaving gaps. The current level is a filled one in both, 1 and 4.
        int32_t current;
    } seeds[] = {{"three_levels.ext", 0x7, 1}, {"sparse_levels.ext", 0x211, 4}};
    for (const Seed& seed : seeds) {
        Atomic* a = lodatm_test::BuildAtomic(seed.filled, seed.current, 0.1f);
        Stream* w = fuzz::OpenOutput();
        PluginRegistryWriteExtension(AtomicGetRegistry(), w, a);
        fuzz::EmitOutput(emit, seed.name, w);
        lodatm_test::DestroyAtomic(a);
    }
}
