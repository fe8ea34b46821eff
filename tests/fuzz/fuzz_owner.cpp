// Clump chunks with the owner extension attached: the 4 bytes are read as a
// handle that only an in-process clone resolves; what reads is destroyed.
#include <cstdint>

#include "app/framework/clumputil.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(true, RegisterClumpOwnerPlugin);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWithFreshDictionary([&] {
        Clump* c = ReadChunk(data, size, CHUNK_CLUMP,
                             [](Stream* s, uint32_t) { return ClumpStreamRead(s); });
        if (c) {
            // A clump read from outside bytes never has an owner.
            if (GetClumpOwner(c) != nullptr) __builtin_trap();
            ClumpDestroy(c);
        }
    });
    FuzzClearErrors();
    FuzzCheckNothingLive();
    return 0;
}

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    FuzzStartEngine(true, RegisterClumpOwnerPlugin);
    int owner = 0;
    for (const bool owned : {true, false}) {
        Clump* clump = ClumpCreate();
        Frame* root = FuzzMakeFrames(2);
        ClumpSetFrame(clump, root);
        Geometry* g = FuzzMakeGeometry(GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS, 1);
        Atomic* a = AtomicCreate();
        AtomicSetGeometry(a, g, 0);
        AtomicSetFrame(a, root->child);
        ClumpAddAtomic(clump, a);
        GeometryDestroy(g);
        // The owner written as a clone writes it: a per-run handle.
        if (owned) SetClumpOwner(clump, &owner);
        const auto bytes =
            FuzzWritten([&](Stream* s) { return ClumpStreamWrite(clump, s) != nullptr; });
        ClumpDestroy(clump);
        FuzzEmitSeed(emit, owned ? "owned.bin" : "ownerless.bin", bytes);
    }
}
