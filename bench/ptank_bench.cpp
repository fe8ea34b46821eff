// 20,000 particles updated and drawn each frame through a particle tank at
// 800x600 offscreen, as camera-facing quads and as point sprites, beside the
// same quads drawn with direct GL calls from a prebuilt buffer.
// Run by hand: ./build/release/bench/bench_ptank
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/worldattach.h"
#include "platform/d3d8/gl.h"
#include "platform/d3d8/objects.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kParticles = 20000;
constexpr float kDepth = 10.0f, kSize = 0.04f;

struct Bench {
    SDL_Window* window = nullptr;
    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
    Atomic* quads = nullptr;
    Atomic* sprites = nullptr;
    GLuint vb = 0, ib = 0;
    float phase = 0.0f;

    static Vector3 Position(int i, float phase) {
        const float a = float(i) * 0.618034f * 6.2831853f + phase;
        const float r = 4.5f * std::sqrt(float(i) / kParticles);
        return {r * std::cos(a), 0.75f * r * std::sin(a), kDepth};
    }
    static void Colour(int i, uint8_t out[4]) {
        out[0] = uint8_t(128 + (i * 7) % 128);
        out[1] = uint8_t((i * 13) % 256);
        out[2] = uint8_t(255 - (i * 3) % 128);
        out[3] = 255;
    }

    // The owner's cycle: lock, write positions and colours, count, unlock.
    static void Update(Atomic* tank, float phase) {
        ParticleTankArray pos{}, col{};
        ParticleTankLock(tank, &pos, PTANK_FLAG_POSITION, PTANK_LOCK_WRITE);
        ParticleTankLock(tank, &col, PTANK_FLAG_COLOR, PTANK_LOCK_WRITE);
        for (int i = 0; i < kParticles; ++i) {
            const Vector3 p = Position(i, phase);
            std::memcpy(pos.data + i * pos.stride, &p, 12);
            uint8_t c[4];
            Colour(i, c);
            std::memcpy(col.data + i * col.stride, c, 4);
        }
        ParticleTankData* d = ParticleTankGetData(tank);
        d->renderCount = kParticles;
        d->changeFlags |= PTANK_CHANGE_COUNT;
        ParticleTankUnlock(tank);
    }

    Atomic* MakeTank(uint32_t platform) {
        Atomic* t = ParticleTankCreate(kParticles, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR, platform);
        if (!t) return nullptr;
        ParticleTankArrays& r = ParticleTankGetData(t)->record;
        r.size[0] = r.size[1] = kSize;
        r.vertexAlpha = 0;
        return t;
    }

    bool Open() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        window = SDL_CreateWindow("bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return false;
        EngineSetDriver(D3D8GetEngineDriver());
        if (!EngineInit(nullptr, 0, 0x1000000) || !WorldAttach() || !ParticleTankPluginAttach())
            return false;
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
        quads = MakeTank(0);
        sprites = MakeTank(PTANK_PLATFORM_POINT_SPRITES);
        if (!quads || !sprites) return false;

        // The direct reference: the same quads, x y z and B G R A, built once.
        std::vector<uint8_t> vertices(size_t(kParticles) * 4 * 16);
        std::vector<uint32_t> indices;
        indices.reserve(size_t(kParticles) * 6);
        for (int i = 0; i < kParticles; ++i) {
            const Vector3 p = Position(i, 0.0f);
            uint8_t c[4];
            Colour(i, c);
            const uint8_t bgra[4] = {c[2], c[1], c[0], c[3]};
            const float h = kSize / 2;
            const float corners[4][3] = {{p.x - h, p.y - h, -p.z}, {p.x + h, p.y - h, -p.z},
                                         {p.x + h, p.y + h, -p.z}, {p.x - h, p.y + h, -p.z}};
            for (int k = 0; k < 4; ++k) {
                std::memcpy(&vertices[(size_t(i) * 4 + k) * 16], corners[k], 12);
                std::memcpy(&vertices[(size_t(i) * 4 + k) * 16 + 12], bgra, 4);
            }
            const uint32_t v = uint32_t(i) * 4;
            for (uint32_t k : {v, v + 1, v + 2, v, v + 2, v + 3}) indices.push_back(k);
        }
        using d3d8gl::gl;
        gl.GenBuffers(1, &vb);
        gl.BindBuffer(GL_ARRAY_BUFFER, vb);
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(), GL_STATIC_DRAW);
        gl.GenBuffers(1, &ib);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(),
                      GL_STATIC_DRAW);
        gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        return true;
    }

    void Close() {
        if (vb) d3d8gl::gl.DeleteBuffers(1, &vb);
        if (ib) d3d8gl::gl.DeleteBuffers(1, &ib);
        if (quads) ParticleTankDestroy(quads);
        if (sprites) ParticleTankDestroy(sprites);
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

    bool DrawFrame(Atomic* tank) {
        const RGBA clear{0, 0, 0, 255};
        CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        if (!CameraBeginUpdate(camera)) return false;
        phase += 0.01f;
        Update(tank, phase);
        tank->renderCallback(tank);
        CameraEndUpdate(camera);
        glFinish();
        return true;
    }
};

Bench* g_bench = nullptr;

void Run(benchmark::State& state, Atomic* tank) {
    for (auto _ : state)
        if (!g_bench->DrawFrame(tank)) {
            state.SkipWithError("render failed");
            return;
        }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void TankQuadFrames(benchmark::State& state) { Run(state, g_bench->quads); }
void TankPointSpriteFrames(benchmark::State& state) { Run(state, g_bench->sprites); }

void DirectGlFrames(benchmark::State& state) {
    using d3d8gl::gl;
    auto* impl = dynamic_cast<d3d8gl::Device*>(g_d3d8.device);
    impl->MakeCurrent();
    impl->BindRenderFramebuffer();
    gl.UseProgram(0);
    for (GLuint i = 0; i < 13; ++i) gl.DisableVertexAttribArray(i);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.05, 0.05, -0.0375, 0.0375, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (auto _ : state) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.BindBuffer(GL_ARRAY_BUFFER, g_bench->vb);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_bench->ib);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, 16, reinterpret_cast<void*>(0));
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 16, reinterpret_cast<void*>(12));
        glDrawElements(GL_TRIANGLES, kParticles * 6, GL_UNSIGNED_INT, nullptr);
        glFinish();
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    impl->MarkGlStateDirty();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(TankQuadFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);
BENCHMARK(TankPointSpriteFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);
BENCHMARK(DirectGlFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (!bench.Open()) {
        std::fprintf(stderr, "could not open the engine\n");
        return 1;
    }
    g_bench = &bench;
    for (int i = 0; i < 3; ++i) {
        bench.DrawFrame(bench.quads);
        bench.DrawFrame(bench.sprites);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.Close();
    return 0;
}
