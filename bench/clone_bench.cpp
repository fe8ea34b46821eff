// Cloning 1,000 people: a deep copy through a memory stream beside the
// engine's shallow clone that shares geometry.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/framework/clumputil.h"
#include "bench/engine_run.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"

namespace {

constexpr int kPeople = 1000;

// A person: a root frame with head, body and two limbs, one atomic of a
// 24-vertex, 12-triangle box each.
Clump* MakePerson() {
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    for (int part = 0; part < 4; ++part) {
        Frame* frame = FrameCreate();
        FrameAddChild(root, frame);
        Geometry* g = GeometryCreate(24, 12, GEOMETRY_HAS_POSITIONS);
        Atomic* a = AtomicCreate();
        AtomicSetGeometry(a, g, 0);
        AtomicSetFrame(a, frame);
        ClumpAddAtomic(clump, a);
        GeometryDestroy(g);
    }
    return clump;
}

template <Clump* (*Clone)(Clump*)>
void BM_ClonePeople(benchmark::State& state) {
    BenchEngineOptions options{.initFlags = ENGINE_INIT_MALLOC_FREELISTS, .gamePlugins = true};
    BenchEngine engine(options);
    Clump* person = MakePerson();
    int owner = 0;
    SetClumpOwner(person, &owner);
    std::vector<Clump*> people(kPeople);
    for (auto _ : state) {
        for (Clump*& clone : people) {
            clone = Clone(person);
        }
        benchmark::DoNotOptimize(people.data());
        state.PauseTiming();
        for (Clump* clone : people) {
            ClumpDestroy(clone);
        }
        state.ResumeTiming();
    }
    ClumpDestroy(person);
    state.SetItemsProcessed(state.iterations() * kPeople);
}

Clump* ShallowClone(Clump* clump) { return ClumpClone(clump); }

BENCHMARK_TEMPLATE(BM_ClonePeople, CloneClumpViaStream)->Name("CloneViaStream_1000");
BENCHMARK_TEMPLATE(BM_ClonePeople, ShallowClone)->Name("ClumpClone_1000");

} // namespace

BENCHMARK_MAIN();
