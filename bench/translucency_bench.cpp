// 500 translucent quads (material alpha 128, each its own clump) at random
// depths in front of a camera at 800 x 600: drawn through the translucency
// sorter (each submission queued by its hooked callback, then drawn farthest
// first) beside the same atomics drawn by the default callback in submission
// order. No present: the frame ends with a
// glFinish, so the sorter's share is not diluted by the blit.
// Run by hand, see the README.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdio>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/translucency.h"
#include "bench/engine_run.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kColumns = 25, kRows = 20;
constexpr float kHalf = 0.25f;

struct Scene {
    BenchEngine engine;
    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
    std::vector<Clump*> clumps;
    std::vector<Atomic*> atomics;
    uint32_t seed = 1;

    int Rand() {
        seed = seed * 214013u + 2531011u;
        return int((seed >> 16) & 0x7FFF);
    }

    bool Fail(const char* what) {
        std::fprintf(stderr, "translucency bench: %s\n", what);
        return false;
    }

    // A prelit quad tinted by a half-transparent material, on its own frame
    // at (x, y, z).
    Atomic* Quad(float x, float y, float z, RGBA colour) {
        Material* m = MaterialCreate();
        m->color = colour;
        Geometry* g = GeometryCreate(
            4, 2, GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT | GEOMETRY_MODULATE_MATERIAL_COLOR);
        const Vector3 corners[4] = {
            {-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {-kHalf, kHalf, 0}, {kHalf, kHalf, 0}};
        for (int v = 0; v < 4; ++v) {
            g->morphTargets[0].positions[v] = corners[v];
            g->prelitColors[v] = {255, 255, 255, 255};
        }
        g->morphTargets[0].boundingSphere = {{0, 0, 0}, kHalf * 1.5f};
        g->triangles[0] = Triangle{{0, 1, 2}, 0};
        g->triangles[1] = Triangle{{1, 3, 2}, 0};
        GeometrySetTriangleMaterial(g, &g->triangles[0], m);
        GeometrySetTriangleMaterial(g, &g->triangles[1], m);
        GeometryUnlock(g);
        MaterialDestroy(m);
        Clump* c = ClumpCreate();
        Frame* f = FrameCreate();
        const Vector3 at{x, y, z};
        FrameTranslate(f, &at, COMBINE_REPLACE);
        ClumpSetFrame(c, f);
        Atomic* a = AtomicCreate();
        AtomicSetFrame(a, f);
        AtomicSetGeometry(a, g, 0);
        GeometryDestroy(g);
        ClumpAddAtomic(c, a);
        clumps.push_back(c);
        return a;
    }

    bool Open() {
        if (!engine.Start({.width = kWidth, .height = kHeight, .gamePlugins = true}))
            return Fail("the engine did not start");
        camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        cameraFrame = FrameCreate();
        CameraSetFrame(camera, cameraFrame);
        const Vector2 view{0.5f, 0.375f};
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, 0.1f);
        CameraSetFarClipPlane(camera, 100.0f);
        // A 25 x 20 grid across the view, each quad at a depth of 8 to 12
        // and a colour of its own; submitted row by row, so the depths
        // arrive unordered.
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                const float z = 8.0f + float(Rand() % 4001) * 0.001f;
                const float scale = z / 10.0f;
                const RGBA colour{uint8_t(Rand()), uint8_t(Rand()), uint8_t(Rand()), 128};
                atomics.push_back(Quad((float(c) - (kColumns - 1) * 0.5f) * 0.4f * scale,
                                       (float(r) - (kRows - 1) * 0.5f) * 0.4f * scale, z, colour));
            }
        // Hooked once: every atomic's callback now queues it.
        for (Clump* c : clumps) TranslucencySorter::PrepareClump(c);
        return (Draw(true) && Draw(false)) || Fail("the quads could not be drawn");
    }

    void Close() {
        for (Clump* c : clumps) {
            TranslucencySorter::ReleaseClump(c);
            ClumpDestroy(c);
        }
        clumps.clear();
        if (camera) {
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        if (cameraFrame) FrameDestroy(cameraFrame);
        engine.Stop();
    }

    bool Draw(bool sorted) {
        const RGBA clear{0, 0, 0, 255};
        if (!CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z) ||
            !CameraBeginUpdate(camera))
            return false;
        D3D8SetCullMode(CULL_NONE);
        // Unsorted: the default callback, in submission order.
        for (Atomic* a : atomics) sorted ? AtomicRender(a) : AtomicDefaultRenderCallback(a);
        const bool queued = !sorted || TranslucencyQueueLength() == int32_t(atomics.size());
        if (sorted) TranslucencySorter::DrawSorted();
        CameraEndUpdate(camera);
        glFinish();
        return queued;
    }
};

Scene* g_scene = nullptr;

template <bool kSorted>
void TranslucentFrames(benchmark::State& state) {
    for (auto _ : state)
        if (!g_scene->Draw(kSorted)) {
            state.SkipWithError("render failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * int64_t(g_scene->atomics.size()));
}

BENCHMARK_TEMPLATE(TranslucentFrames, true)
    ->Name("SortedTranslucent_500")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(TranslucentFrames, false)
    ->Name("UnsortedTranslucent_500")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Scene scene;
    g_scene = &scene;
    TranslucencySorter sorter(nullptr);
    if (!scene.Open()) {
        scene.Close();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene.Close();
    return 0;
}
