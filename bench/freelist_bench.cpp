/*
 * Times a free list by taking a batch of 50 or 1000 entries and then releasing them all, in the
 * order they were taken.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/engine_run.h"
#include "engine/src/engine.h"

namespace {

// Allocating and releasing a batch of small records, as object creation does.
void BM_FreeListAllocFree(benchmark::State& state) {
    // Declared before the list, so the engine is still alive when FreeListDestroy runs.
    BenchEngine engine(HeadlessBenchOptions());
    FreeList* list = FreeListCreate(96, 50, 4, 1, nullptr);
    std::vector<void*> entries(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (auto& e : entries) e = FreeListAlloc(list);
        for (auto& e : entries) FreeListFree(list, e);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    FreeListDestroy(list);
}
BENCHMARK(BM_FreeListAllocFree)->Arg(50)->Arg(1000);

} // namespace
