// 20,000 particles updated and drawn each frame through a particle tank at
// 800x600 offscreen, as camera-facing quads and as point sprites, beside the
// same quads drawn with direct GL calls from a prebuilt buffer in a GL context
// of its own. Every frame is cleared, drawn opaque with the depth test,
// presented and finished on both sides. Frames per second are wall-clock
// rates. Run by hand, see the README.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/direct_gl.h"
#include "bench/engine_run.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/worldattach.h"

namespace {

// Times whole frames of 20,000 particles drawn by two particle tanks and by direct GL calls, all
// in one window. main opens the engine, draws a few tank frames, and only then builds the direct
// path, because OpenDirect reads the camera's transforms back from the device. The benchmarks
// reach the shared Bench through g_bench. Tank frames rewrite the particles before drawing, while
// direct frames redraw a fixed buffer. The two sides use separate GL contexts, so each drawing
// path makes its own current first.
constexpr int kWidth = 800, kHeight = 600;
constexpr int kParticles = 20000;
constexpr float kDepth = 10.0f, kSize = 0.04f;

struct Bench {
    BenchEngine engine;
    SDL_Window* window = nullptr;
    SDL_GLContext engineContext = nullptr;
    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
    Atomic* quads = nullptr;
    Atomic* sprites = nullptr;
    DirectGl direct;
    GLuint vb = 0, ib = 0;
    float view[16] = {}, projection[16] = {}; // GL layout
    float phase = 0.0f;

    // A spiral: each particle turns 0.618 of a circle from the last, and the square root keeps the
    // density even out to radius 4.5. Particle 5,000 has i / kParticles = 0.25, so r is 2.25. The
    // 0.75 on y matches the 800 by 600 shape, and phase turns the particles along the pattern.
    static Vector3 Position(int i, float phase) {
        const float a = float(i) * 0.618034f * 6.2831853f + phase;
        const float r = 4.5f * std::sqrt(float(i) / kParticles);
        return {r * std::cos(a), 0.75f * r * std::sin(a), kDepth};
    }
    // For i = 100, red is 128 + 700 % 128 = 188, green is 1300 % 256 = 20 and blue is 255 - 300 %
    // 128 = 211. The bytes are in R G B A order, and alpha is full, so the particles are opaque.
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
            // Steps by the stride the lock returned, since the tank decides how its arrays are
            // laid out in memory.
            std::memcpy(pos.data + i * pos.stride, &p, 12);
            uint8_t c[4];
            Colour(i, c);
            std::memcpy(col.data + i * col.stride, c, 4);
        }
        ParticleTankData* d = ParticleTankGetData(tank);
        // The count is written while the tank is still locked, together with its change flag; the
        // single unlock then ends both locks.
        d->renderCount = kParticles;
        d->changeFlags |= PTANK_CHANGE_COUNT;
        ParticleTankUnlock(tank);
    }

    Atomic* MakeTank(uint32_t platform) {
        Atomic* t =
            ParticleTankCreate(kParticles, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR, platform);
        if (!t) return nullptr;
        ParticleTankArrays& r = ParticleTankGetData(t)->record;
        r.size[0] = r.size[1] = kSize;
        r.vertexAlpha = 0;
        return t;
    }

    bool Open() {
        if (!engine.Start({.width = kWidth,
                           .height = kHeight,
                           .plugins = {WorldAttach, ParticleTankPluginAttach}}))
            return false;
        window = engine.SdlWindow();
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

        // Kept before OpenDirect brings in a second context, so that DrawFrame and Close can
        // switch back to the engine's.
        engineContext = SDL_GL_GetCurrentContext();
        return true;
    }

    // The direct reference, after an engine frame has put the camera's
    // transforms on the device: the same quads at the first frame's
    // positions, x y z and B G R A, built once.
    bool OpenDirect() {
        D3DMATRIX v{}, p{};
        if (FAILED(g_d3d8.device->GetTransform(D3DTS_VIEW, &v)) ||
            FAILED(g_d3d8.device->GetTransform(D3DTS_PROJECTION, &p)))
            return false;
        // Copied as it is: D3D's row-major matrices for row vectors have the same memory order as
        // GL's column-major ones for column vectors. The projection needs converting, as D3D clip
        // depth starts at 0 and GL's at -w.
        std::memcpy(view, &v.m[0][0], sizeof(view));
        DirectGlProjection(p.m, kWidth, kHeight, projection);

        std::vector<uint8_t> vertices(size_t(kParticles) * 4 * 16);
        std::vector<uint32_t> indices;
        indices.reserve(size_t(kParticles) * 6);
        for (int i = 0; i < kParticles; ++i) {
            const Vector3 c = Position(i, 0.0f);
            uint8_t rgba[4];
            Colour(i, rgba);
            const uint8_t bgra[4] = {rgba[2], rgba[1], rgba[0], rgba[3]};
            const float h = kSize / 2;
            const float corners[4][3] = {{c.x - h, c.y - h, c.z},
                                         {c.x + h, c.y - h, c.z},
                                         {c.x + h, c.y + h, c.z},
                                         {c.x - h, c.y + h, c.z}};
            for (int k = 0; k < 4; ++k) {
                std::memcpy(&vertices[(size_t(i) * 4 + k) * 16], corners[k], 12);
                std::memcpy(&vertices[(size_t(i) * 4 + k) * 16 + 12], bgra, 4);
            }
            const uint32_t first = uint32_t(i) * 4;
            // Two triangles share the diagonal from corner 0 to corner 2. Particle 2 has first = 8
            // and gives 8, 9, 10 and 8, 10, 11.
            for (uint32_t k : {first, first + 1, first + 2, first, first + 2, first + 3})
                indices.push_back(k);
        }
        if (!direct.Open(window, kWidth, kHeight)) return false;
        direct.Begin();
        direct.gl.GenBuffers(1, &vb);
        direct.gl.BindBuffer(GL_ARRAY_BUFFER, vb);
        direct.gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size()), vertices.data(),
                             GL_STATIC_DRAW);
        direct.gl.GenBuffers(1, &ib);
        direct.gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
        direct.gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4),
                             indices.data(), GL_STATIC_DRAW);
        // Opaque vertex colours with the depth test, as the tank draws.
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glShadeModel(GL_FLAT);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(view);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        // With a buffer bound, these pointers are byte offsets into it: position at 0, colour at
        // 12, 16 bytes a vertex.
        glVertexPointer(3, GL_FLOAT, 16, reinterpret_cast<void*>(0));
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 16, reinterpret_cast<void*>(12));
        const bool ok = glGetError() == GL_NO_ERROR;
        // Reached with or without a GL error, so the caller gets the engine's context back in both
        // cases.
        SDL_GL_MakeCurrent(window, engineContext);
        return ok;
    }

    // The buffer names belong to the direct context, so they are deleted with it current; the
    // engine's context is then made current before the tanks, rasters and camera go. The handles
    // are zero or null until made, so this also serves after an OpenDirect that failed part way.
    void Close() {
        if (vb || ib) {
            direct.Begin();
            if (vb) direct.gl.DeleteBuffers(1, &vb);
            if (ib) direct.gl.DeleteBuffers(1, &ib);
        }
        direct.Close();
        if (engineContext) SDL_GL_MakeCurrent(window, engineContext);
        if (quads) ParticleTankDestroy(quads);
        if (sprites) ParticleTankDestroy(sprites);
        if (camera) {
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        if (cameraFrame) FrameDestroy(cameraFrame);
        engine.Stop();
    }

    bool DrawFrame(Atomic* tank) {
        SDL_GL_MakeCurrent(window, engineContext);
        const RGBA clear{0, 0, 0, 255};
        if (!CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z) ||
            !CameraBeginUpdate(camera))
            return false;
        phase += 0.01f;
        Update(tank, phase);
        tank->renderCallback(tank);
        CameraEndUpdate(camera);
        if (!CameraShowRaster(camera, nullptr, 0)) return false;
        // Waits until the GL commands have completed, so the frame's time includes its drawing and
        // not just the queuing of commands.
        glFinish();
        return true;
    }

    // The buffers, states and transforms stay bound in the direct context.
    void DrawDirectFrame() {
        direct.Begin();
        DirectGlClear();
        // Six indices a particle, 120,000 in all; the null pointer means offset 0 in the bound
        // index buffer.
        glDrawElements(GL_TRIANGLES, kParticles * 6, GL_UNSIGNED_INT, nullptr);
        direct.Present();
        glFinish();
    }
};

Bench* g_bench = nullptr;

// The rate counter divides the iterations by the elapsed time: 600 frames in 2 s give 300 fps. A
// failed frame ends the run with an error and sets no fps.
void Run(benchmark::State& state, Atomic* tank) {
    for (auto _ : state)
        if (!g_bench->DrawFrame(tank)) {
            state.SkipWithError("render failed");
            return;
        }
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void TankQuadFrames(benchmark::State& state) { Run(state, g_bench->quads); }
void TankPointSpriteFrames(benchmark::State& state) { Run(state, g_bench->sprites); }

void DirectGlFrames(benchmark::State& state) {
    for (auto _ : state) g_bench->DrawDirectFrame();
    SDL_GL_MakeCurrent(g_bench->window, g_bench->engineContext);
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Real time, because waiting in glFinish may use little CPU time.
BENCHMARK(TankQuadFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TankPointSpriteFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectGlFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (!bench.Open()) {
        std::fprintf(stderr, "could not open the engine\n");
        return 1;
    }
    g_bench = &bench;
    // These frames put the view and projection on the device for OpenDirect. Each drawn frame also
    // advances phase by 0.01, so six bring it to 0.06, while the direct quads stay at phase 0.
    for (int i = 0; i < 3; ++i) {
        bench.DrawFrame(bench.quads);
        bench.DrawFrame(bench.sprites);
    }
    if (!bench.OpenDirect()) {
        std::fprintf(stderr, "could not open the direct GL path\n");
        bench.Close();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.Close();
    return 0;
}
