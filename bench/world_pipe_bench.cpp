// A world of 200 atomics of 500 lit, textured triangles rendered by the engine
// (world and visibility passes, default atomic pipeline, lights, caches, a
// present) at 800 x 600 offscreen, beside the same frame drawn with direct GL
// calls from prebuilt buffers. Frames per second are wall-clock rates.
// Run by hand, see the README:
//   taskset -c 4-7 ./build/release/bench/bench_world_pipe --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/world_scene.h"

namespace {

WorldScene* g_scene = nullptr;

void EngineFrames(benchmark::State& state) {
    for (auto _ : state)
        if (!g_scene->EngineFrame()) {
            state.SkipWithError("render failed");
            return;
        }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void DirectGlFrames(benchmark::State& state) {
    for (auto _ : state)
        if (!g_scene->DirectFrame()) {
            state.SkipWithError("render failed");
            return;
        }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(EngineFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectGlFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    WorldScene scene;
    if (!scene.Open()) {
        scene.Close();
        return 1;
    }
    g_scene = &scene;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene.Close();
    return 0;
}
