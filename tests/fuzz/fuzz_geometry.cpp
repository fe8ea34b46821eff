// Geometry chunks (with their materials, textures looked up by name, meshes
// and native data), read and destroyed.
#include <cstdint>

#include "engine/world/geometry.h"
#include "tests/fuzz/fuzz_engine.h"

// Reads one geometry per input, destroys it and checks that nothing stays alive. The seeds are
// geometries built in code and written by the engine, so they start the fuzzer on chunks in the
// engine's own layout.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The dictionary is destroyed when this call returns, along with textures the read put into
    // it. That must happen before the live check below, which would otherwise count them.
    FuzzWithFreshDictionary([&] {
        Geometry* g = ReadChunk(data, size, CHUNK_GEOMETRY,
                                [](Stream* s, uint32_t) { return GeometryStreamRead(s); });
        if (g) GeometryDestroy(g);
    });
    FuzzClearErrors();
    FuzzCheckNothingLive();
    return 0;
}

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    struct Seed {
        const char* name;
        uint32_t format;
        int32_t morphTargets;
    };
    const Seed seeds[] = {
        {"lit_prelit_uv.bin",
         GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
             GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_LIT,
         1},
        {"morphs_two_uv_sets.bin",
         GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_MULTI_TEXCOORD_SETS |
             0x00020000u | GEOMETRY_MODULATE_MATERIAL_COLOR,
         3},
        {"strip_positions.bin", GEOMETRY_HAS_POSITIONS | GEOMETRY_TRIANGLE_STRIPS, 1},
    };
    for (const Seed& seed : seeds) {
        Geometry* g = FuzzMakeGeometry(seed.format, seed.morphTargets);
        const auto bytes =
            FuzzWritten([&](Stream* s) { return GeometryStreamWrite(g, s) != nullptr; });
        // Destroyed before the emit, since the seed may be read at once and the live check would
        // then find this geometry.
        GeometryDestroy(g);
        FuzzEmitSeed(emit, seed.name, bytes);
    }
}
