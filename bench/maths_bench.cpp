/*
 * Times the engine's matrix product and its point transform, the latter beside a plain loop. The
 * matrices come from one helper that joins a rotation to a translation, and the inputs are built
 * before timing starts. The plain loop runs only at 100000 points, so it compares with the largest
 * run of the engine's transform.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

namespace {

Matrix MakeRotation(float degrees) {
    Matrix m{};
    m.flags = MATRIX_FLAGS_ALL;
    const Vector3 axis{1, 2, 3};
    const Vector3 offset{4, -5, 6};
    // The rotation replaces the zeroed contents; the translation is then applied after it, so the
    // offset itself is not rotated.
    MatrixRotate(&m, &axis, degrees, COMBINE_REPLACE);
    MatrixTranslate(&m, &offset, COMBINE_POSTCONCAT);
    return m;
}

// A general product: neither factor is flagged as the identity.
void BM_MatrixMultiply(benchmark::State& state) {
    Matrix a = MakeRotation(30), b = MakeRotation(70), out;
    for (auto _ : state) {
        MatrixMultiply(&out, &a, &b);
        // Keeps the compiler from dropping a product that nothing else reads.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatrixMultiply);

void BM_TransformPoints(benchmark::State& state) {
    Matrix m = MakeRotation(40);
    std::vector<Vector3> in(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < in.size(); ++i) in[i] = {float(i), float(i) * 0.5f, 1.0f};
    std::vector<Vector3> out(in.size());
    for (auto _ : state) {
        Vector3TransformPoints(out.data(), in.data(), static_cast<int32_t>(in.size()), &m);
        benchmark::ClobberMemory();
    }
    // Counts points, not calls, so the rates of the different sizes can be compared.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformPoints)->Arg(1)->Arg(1000)->Arg(100000);

// The same transform written as a plain loop, for comparison.
void BM_TransformPointsPlainLoop(benchmark::State& state) {
    Matrix m = MakeRotation(40);
    std::vector<Vector3> in(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < in.size(); ++i) in[i] = {float(i), float(i) * 0.5f, 1.0f};
    std::vector<Vector3> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            const Vector3 p = in[i];
            // Each axis is scaled by one coordinate, then the position is added: point 2 is (2, 1,
            // 1) and gives 2 * right + up + at + position.
            out[i] = {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.position.x,
                      p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.position.y,
                      p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.position.z};
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformPointsPlainLoop)->Arg(100000);

} // namespace
