// 200 atomics of 500 lit, textured triangles each, rendered through the
// engine (default atomic pipeline, lights, caches) at 800x600 offscreen,
// beside the same geometry drawn with direct GL calls from prebuilt buffers.
// Run by hand: ./build/release/bench/bench_world_pipe
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "engine/world/world.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "bench/direct_gl.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kColumns = 25, kRows = 10; // 500 triangles
constexpr int kAtomicColumns = 20, kAtomicRows = 10;
constexpr float kTile = 0.5f, kDepth = 10.0f;

struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};
static_assert(sizeof(Vertex) == 32); // the layout DirectGlMesh draws

struct Bench {
    SDL_Window* window = nullptr;
    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
    World* world = nullptr;
    Light* lights[2] = {};
    Frame* lightFrame = nullptr;
    Texture* texture = nullptr;
    Clump* clump = nullptr;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    DirectGlMesh direct;
    std::vector<uint32_t> texels;

    void Grid() {
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c) {
                const float u = float(c) / kColumns, v = float(r) / kRows;
                const float z = 0.05f * std::sin(u * 6.0f);
                const float nx = -0.3f * std::cos(u * 6.0f);
                const float len = std::sqrt(nx * nx + 1.0f);
                vertices.push_back({(u - 0.5f) * kTile * 0.9f, (0.5f - v) * kTile * 0.9f, z,
                                    nx / len, 0, -1 / len, u, v});
            }
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                const uint16_t i = uint16_t(r * (kColumns + 1) + c);
                const uint16_t below = uint16_t(i + kColumns + 1);
                for (uint16_t k :
                     {i, uint16_t(i + 1), below, below, uint16_t(i + 1), uint16_t(below + 1)})
                    indices.push_back(k);
            }
        texels.resize(64 * 64);
        for (int i = 0; i < 64 * 64; ++i)
            texels[i] = ((i / 8 + i / 512) & 1) ? 0xFFFFFFFF : 0xFF4080C0;
    }

    Geometry* MakeGeometry(Material* m) {
        const int nv = int(vertices.size()), nt = int(indices.size() / 3);
        Geometry* g = GeometryCreate(nv, nt,
                                     GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_LIT |
                                         GEOMETRY_ONE_TEXCOORD_SET);
        for (int v = 0; v < nv; ++v) {
            const Vertex& s = vertices[v];
            g->morphTargets[0].positions[v] = {s.x, s.y, s.z};
            g->morphTargets[0].normals[v] = {s.nx, s.ny, s.nz};
            g->texCoords[0][v] = {s.u, s.v};
        }
        g->morphTargets[0].boundingSphere = {{0, 0, 0}, kTile};
        for (int t = 0; t < nt; ++t) {
            g->triangles[t] = Triangle{{indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]}, 0};
            GeometrySetTriangleMaterial(g, &g->triangles[t], m);
        }
        GeometryUnlock(g);
        return g;
    }

    bool Open() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return false;
        EngineSetDriver(D3D8GetEngineDriver());
        if (!EngineInit(nullptr, 0, 0x1000000) || !WorldD3D8Attach()) return false;
        EngineOpenParams params{window};
        if (!EngineOpen(&params) || !EngineStart()) return false;

        camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        cameraFrame = FrameCreate();
        CameraSetFrame(camera, cameraFrame);
        const Vector2 view{0.5f, 0.375f};
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, 0.1f);
        CameraSetFarClipPlane(camera, 100.0f);
        BoundingBox box{{20, 20, 20}, {-20, -20, -20}};
        world = WorldCreate(&box);
        if (!world) return false;
        WorldAddCamera(world, camera);
        lightFrame = FrameCreate();
        const Vector3 axis{1, 1, 0};
        FrameRotate(lightFrame, &axis, 20, COMBINE_REPLACE);
        const float ambient[4] = {0.25f, 0.25f, 0.25f, 1}, white[4] = {1, 1, 1, 1};
        lights[0] = LightCreate(LIGHT_AMBIENT);
        LightSetColor(lights[0], ambient);
        lights[1] = LightCreate(LIGHT_DIRECTIONAL);
        LightSetColor(lights[1], white);
        LightSetFrame(lights[1], lightFrame);
        for (Light* l : lights) WorldAddLight(world, l);

        Grid();
        Raster* r = RasterCreate(64, 64, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
        uint8_t* p = RasterLock(r, 0, RASTER_LOCK_WRITE);
        for (int y = 0; y < 64; ++y) std::memcpy(p + y * r->stride, &texels[y * 64], 64 * 4);
        RasterUnlock(r);
        texture = TextureCreate(r);
        Material* m = MaterialCreate();
        MaterialSetTexture(m, texture);
        clump = ClumpCreate();
        Frame* root = FrameCreate();
        ClumpSetFrame(clump, root);
        for (int row = 0; row < kAtomicRows; ++row)
            for (int col = 0; col < kAtomicColumns; ++col) {
                Geometry* g = MakeGeometry(m);
                Frame* f = FrameCreate();
                const Vector3 at{(col - (kAtomicColumns - 1) * 0.5f) * kTile,
                                 (row - (kAtomicRows - 1) * 0.5f) * kTile, kDepth};
                FrameTranslate(f, &at, COMBINE_REPLACE);
                FrameAddChild(root, f);
                Atomic* a = AtomicCreate();
                AtomicSetFrame(a, f);
                AtomicSetGeometry(a, g, 0);
                GeometryDestroy(g);
                ClumpAddAtomic(clump, a);
            }
        MaterialDestroy(m);

        direct.Upload(vertices.data(), vertices.size() * sizeof(Vertex), indices.data(),
                  indices.size(), texels.data());
        return true;
    }

    void Close() {
        direct.Release();
        if (clump) ClumpDestroy(clump);
        if (texture) TextureDestroy(texture);
        for (Light* l : lights)
            if (l) LightDestroy(l);
        if (lightFrame) FrameDestroy(lightFrame);
        if (world) WorldDestroy(world);
        if (camera) {
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        if (cameraFrame) FrameDestroy(cameraFrame);
        EngineStop();
        EngineClose();
        EngineTerm();
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

Bench* g_bench = nullptr;

void EngineFrames(benchmark::State& state) {
    const RGBA clear{0, 0, 0, 255};
    for (auto _ : state) {
        CameraClear(g_bench->camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        if (!CameraBeginUpdate(g_bench->camera) || !ClumpRender(g_bench->clump)) {
            state.SkipWithError("render failed");
            return;
        }
        CameraEndUpdate(g_bench->camera);
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void DirectGlFrames(benchmark::State& state) {
    auto* impl = dynamic_cast<d3d8gl::Device*>(g_d3d8.device);
    const float white[4] = {1, 1, 1, 1};
    DirectGlBegin(impl, kWidth, kHeight, white, white);
    glFrustum(-0.05, 0.05, -0.0375, 0.0375, 0.1, 100.0);
    for (auto _ : state) {
        DirectGlClear();
        for (int row = 0; row < kAtomicRows; ++row)
            for (int col = 0; col < kAtomicColumns; ++col) {
                glMatrixMode(GL_MODELVIEW);
                glLoadIdentity();
                glTranslatef((col - (kAtomicColumns - 1) * 0.5f) * kTile,
                             (row - (kAtomicRows - 1) * 0.5f) * kTile, -kDepth);
                g_bench->direct.Draw();
            }
        glFinish();
    }
    DirectGlEnd(impl);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(EngineFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);
BENCHMARK(DirectGlFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (!bench.Open()) {
        std::fprintf(stderr, "could not open the engine\n");
        return 1;
    }
    g_bench = &bench;
    // Instancing and shader building happen in the first frames.
    const RGBA clear{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i) {
        CameraClear(bench.camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(bench.camera);
        ClumpRender(bench.clump);
        CameraEndUpdate(bench.camera);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.Close();
    return 0;
}
