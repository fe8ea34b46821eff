// 10,000 lines against a 100,352-triangle terrain world: through the sector
// tree and the sectors' collision trees, and by the brute-force loop over
// every triangle. Both find the nearest hit of each line. Argument 0: pick
// lines from an eye 60 units up through a ground point and on past it;
// argument 1: short lines of up to 10 units near the ground.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/plugin/collis/collision.h"
#include "engine/tool/intsec/intsec.h"
#include "engine/world/world.h"
#include "tests/engine/plugin/collis/collis_scene.h"

namespace {

using namespace collis_test;

constexpr int32_t kGrid = 224; // quads a side, two triangles each
constexpr float kCell = 2.0f;
constexpr int32_t kLines = 10000;

float Height(float x, float z) { return 6.0f * std::sin(x * 0.05f) * std::cos(z * 0.07f); }

struct Scene {
    std::vector<Tri> triangles;
    std::vector<Line> lines[2];
    World* world = nullptr;

    Scene() {
        StartEngine();
        for (int32_t i = 0; i < kGrid; ++i) {
            for (int32_t j = 0; j < kGrid; ++j) {
                auto at = [](int32_t a, int32_t b) {
                    const float x = a * kCell, z = b * kCell;
                    return Vector3{x, Height(x, z), z};
                };
                // Facing up (+y), towards lines from above.
                triangles.push_back({{at(i, j), at(i, j + 1), at(i + 1, j)}});
                triangles.push_back({{at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)}});
            }
        }
        world = ReadWorld(WorldChunk(triangles, WorldOptions{1024, true}));
        // From an eye above the terrain through a ground point, on past it.
        Random random(42);
        const float size = kGrid * kCell;
        for (int32_t i = 0; i < kLines; ++i) {
            const Vector3 eye{random.Uniform(0, size), 60.0f, random.Uniform(0, size)};
            const Vector3 ground{random.Uniform(0, size), 0.0f, random.Uniform(0, size)};
            lines[0].push_back(Line{eye, Vector3{eye.x + 1.5f * (ground.x - eye.x), -30.0f,
                                                 eye.z + 1.5f * (ground.z - eye.z)}});
            const Vector3 a{random.Uniform(0, size), random.Uniform(-8, 8),
                            random.Uniform(0, size)};
            lines[1].push_back(
                Line{a, Vector3{a.x + random.Uniform(-5, 5), a.y + random.Uniform(-5, 5),
                                a.z + random.Uniform(-5, 5)}});
        }
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

Intersection* Nearest(Intersection* i, WorldSector*, CollisionTriangle*, float d, void* data) {
    float* best = static_cast<float*>(data);
    if (d < *best) *best = d;
    return i;
}

void BM_TreeLines(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.world) {
        state.SkipWithError("world not read");
        return;
    }
    int32_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Line& l : s.lines[state.range(0)]) {
            Intersection q{};
            q.type = INTERSECT_LINE;
            q.t.line = l;
            float best = 2.0f;
            CollisionWorldForAllIntersections(s.world, &q, Nearest, &best);
            hits += best <= 1.0f;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["lines_hit"] = hits;
    state.counters["lines_per_s"] =
        benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TreeLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BruteForceLines(benchmark::State& state) {
    Scene& s = TheScene();
    int32_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Line& l : s.lines[state.range(0)]) {
            const Vector3 delta{l.end.x - l.start.x, l.end.y - l.start.y, l.end.z - l.start.z};
            float best = 2.0f;
            for (const Tri& t : s.triangles) {
                float d;
                if (LineIntersectTriangle(&l.start, &delta, &t.p[0], &t.p[1], &t.p[2], &d) &&
                    d < best) {
                    best = d;
                }
            }
            hits += best <= 1.0f;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["lines_hit"] = hits;
    state.counters["lines_per_s"] =
        benchmark::Counter(kLines, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BruteForceLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
