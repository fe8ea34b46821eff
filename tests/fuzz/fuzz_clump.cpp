// Clump chunks as in model files: frames, geometries, atomics, lights and
// cameras with the world library's extensions, read and destroyed.
#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWithFreshDictionary([&] {
        Clump* c = ReadChunk(data, size, CHUNK_CLUMP,
                             [](Stream* s, uint32_t) { return ClumpStreamRead(s); });
        if (c) ClumpDestroy(c);
    });
    FuzzClearErrors();
    FuzzCheckNothingLive();
    return 0;
}

namespace {

// Frames with atomics on two of them sharing one geometry, and with
// `extras` a point light on the root and a camera on a child.
Clump* MakeClump(uint32_t format, int32_t morphTargets, bool extras) {
    Clump* clump = ClumpCreate();
    Frame* root = FuzzMakeFrames(3);
    ClumpSetFrame(clump, root);
    Frame* child[2] = {root->child, root->child->sibling};
    Geometry* g = FuzzMakeGeometry(format, morphTargets);
    for (Frame* f : child) {
        Atomic* a = AtomicCreate();
        AtomicSetGeometry(a, g, 0);
        AtomicSetFrame(a, f);
        ClumpAddAtomic(clump, a);
    }
    GeometryDestroy(g); // the atomics hold it
    if (extras) {
        Light* light = LightCreate(LIGHT_POINT);
        light->radius = 5;
        LightSetFrame(light, root);
        ClumpAddLight(clump, light);
        Camera* camera = CameraCreate();
        CameraSetFrame(camera, child[1]);
        ClumpAddCamera(clump, camera);
    }
    return clump;
}

} // namespace

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    struct Seed {
        const char* name;
        uint32_t format;
        int32_t morphTargets;
        bool extras;
    };
    const Seed seeds[] = {
        {"textured_light_camera.bin",
         GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
             GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_LIT,
         1, true},
        {"morphs.bin", GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS, 2, false},
    };
    for (const Seed& seed : seeds) {
        Clump* c = MakeClump(seed.format, seed.morphTargets, seed.extras);
        const auto bytes =
            FuzzWritten([&](Stream* s) { return ClumpStreamWrite(c, s) != nullptr; });
        ClumpDestroy(c);
        FuzzEmitSeed(emit, seed.name, bytes);
    }
}
