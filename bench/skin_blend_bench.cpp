// Blending 10,000 four-weight vertices (positions and normals into a
// 32-byte-stride buffer), as one frame of a skinned crowd: scalar beside SSE.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/plugin/skin2/skinblend.h"

namespace {

// Times one blend pass over 10,000 vertices with the scalar and the SSE routine. Frame fills the
// palette, vertices, indices and weights from a fixed seed, so both routines get identical input,
// and it is built before the timed loop.
constexpr uint32_t kVertices = 10000;
constexpr uint32_t kBones = 64;
constexpr uint32_t kStride = 32;

struct Frame {
    std::vector<Matrix> palette;
    std::vector<Vector3> positions, normals;
    std::vector<uint32_t> indices;
    std::vector<float> weights;
    std::vector<uint8_t> out;

    Frame()
        : palette(kBones), positions(kVertices), normals(kVertices), indices(kVertices),
          weights(4 * kVertices), out(size_t{kVertices} * kStride) {
        uint32_t x = 1;
        auto rnd = [&] {
            // A linear congruential generator whose bits 16 to 30 make a value from 0 to 1
            // inclusive. From x = 1 the first step gives 2745024, whose high part is 41, so the
            // result is 41 / 32767.
            x = x * 214013 + 2531011;
            return float((x >> 16) & 0x7FFF) / 32767.0f;
        };
        for (Matrix& m : palette) {
            m = Matrix{{rnd(), rnd(), rnd()}, 0, {rnd(), rnd(), rnd()}, 0,
                       {rnd(), rnd(), rnd()}, 0, {rnd(), rnd(), rnd()}, 0};
        }
        for (uint32_t v = 0; v < kVertices; ++v) {
            positions[v] = {rnd(), rnd(), rnd()};
            normals[v] = {rnd(), rnd(), rnd()};
            indices[v] = 0;
            // One bone index per byte, the first in the lowest. Scaling by kBones - 1 and
            // truncating keeps it within 0 to 63, even when rnd returns 1.
            for (int k = 0; k < 4; ++k) indices[v] |= uint32_t(rnd() * (kBones - 1)) << (8 * k);
            const float ws[4] = {0.4f, 0.3f, 0.2f, 0.1f};
            for (int k = 0; k < 4; ++k) weights[4 * v + k] = ws[k];
        }
    }
};

template <bool kSSE>
void BM_Blend4(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        (kSSE ? SkinBlend4 : SkinBlend4Scalar)(kVertices, f.weights.data(), f.indices.data(),
                                               f.palette.data(), f.out.data(), f.positions.data(),
                                               f.out.data() + 12, f.normals.data(), kStride);
        // Makes the compiler treat the output as read, so the blending cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK_TEMPLATE(BM_Blend4, false)->Name("BM_Blend4_Scalar");
BENCHMARK_TEMPLATE(BM_Blend4, true)->Name("BM_Blend4_SSE");

} // namespace
