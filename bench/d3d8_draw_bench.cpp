// Draws through the Direct3D 8 layer beside the same draws with direct GL
// calls (fixed-function lighting and texturing from buffer objects, in a GL
// context of its own), into a 64 x 64 target, each frame ending with a
// present:
// - SmallDraws: 10,000 draws of two triangles, each with a new world matrix
//   and the other of two textures, so the CPU side of a draw dominates;
// - MeshDraws: 1,000 draws of a 500-triangle mesh, where rasterising does.
// Run by hand, see the README:
//   taskset -c 4-7 ./build/release/bench/bench_d3d8_draw --benchmark_repetitions=5
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/direct_gl.h"
#include "bench/engine_run.h"
#include "platform/d3d8/d3d8.h"

namespace {

constexpr int kSize = 64;
// A small frame is 10,000 * 2 = 20,000 triangles and a mesh frame 1,000 * 500 = 500,000, which
// shifts the weight from issuing draws to filling pixels.
constexpr int kSmallDraws = 10000, kMeshDraws = 1000;
using Vertex = BenchVertex;
// Must match BenchVertex: this format means three position floats, three normal floats and one u,
// v pair in that order, 32 bytes a vertex.
constexpr uint32_t kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// A mesh in the buffers: where its indices and vertices start.
struct Part {
    // The first index and vertex are counted in elements, not bytes. The indices themselves count
    // from baseVertex, so a draw has to supply it.
    uint32_t firstIndex, indexCount, baseVertex, vertexCount;
};

// Holds the same geometry and textures twice, once as Direct3D objects and once as GL objects in
// the direct context. Open may stop at any step; the handles start out null or zero, so Close can
// tell what there is to undo.
struct Scene {
    BenchEngine run;
    SDL_Window* window = nullptr;
    SDL_GLContext layerContext = nullptr;
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    IDirect3DTexture8* textures[2] = {};
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    Part quad{}, mesh{};
    DirectGl direct;
    DirectGlMeshes directMeshes;
    GLuint directTextures[2] = {};

    void Add(Part& part, const std::vector<Vertex>& v, const std::vector<uint16_t>& i) {
        // Taken before the inserts, while the sizes are still the offsets at which the new data
        // will begin. With the quad added first, it gets indices 0 to 5 and vertices 0 to 3; the
        // mesh then starts at index 6 and vertex 4, with 1,500 indices and 286 vertices.
        part = {uint32_t(indices.size()), uint32_t(i.size()), uint32_t(vertices.size()),
                uint32_t(v.size())};
        vertices.insert(vertices.end(), v.begin(), v.end());
        indices.insert(indices.end(), i.begin(), i.end());
    }

    void Geometry() {
        Add(quad,
            {{-0.1f, 0.1f, 0.5f, 0, 0, -1, 0, 0},
             {0.1f, 0.1f, 0.5f, 0, 0, -1, 1, 0},
             {-0.1f, -0.1f, 0.5f, 0, 0, -1, 0, 1},
             {0.1f, -0.1f, 0.5f, 0, 0, -1, 1, 1}},
            {0, 1, 2, 2, 1, 3});
        // A wavy grid over the view.
        std::vector<Vertex> v;
        std::vector<uint16_t> i;
        // Depth runs between about 0.4 and 0.6, which lies inside both Direct3D's clip range of 0
        // to 1 and GL's of -1 to 1, so neither path clips the mesh in depth.
        WavyGrid(1.6f, 0.5f, 0.1f, v, i);
        Add(mesh, v, i);
    }

    // The window alone: the layer is driven directly, without the engine.
    bool Open() {
        if (!run.Start({.width = kSize, .height = kSize, .engine = false})) return false;
        window = run.SdlWindow();
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        if (!d3d) return false;
        // The back buffer's size stays zero, which in windowed mode means the size of the window's
        // client area.
        D3DPRESENT_PARAMETERS p{};
        p.Windowed = 1;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                              &device) != D3D_OK)
            return false;
        // Creating the device has made the layer's context current. It is kept here because the
        // direct path switches contexts and has to be able to switch back.
        layerContext = SDL_GL_GetCurrentContext();
        Geometry();
        device->CreateVertexBuffer(uint32_t(vertices.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY,
                                   kFvf, D3DPOOL_MANAGED, &vb);
        device->CreateIndexBuffer(uint32_t(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                  D3DPOOL_MANAGED, &ib);
        uint8_t* data = nullptr;
        // The results of the two create calls show up here: a buffer that was not made leaves its
        // pointer null. A lock of offset 0 and size 0 covers the whole buffer.
        if (!vb || !ib || vb->Lock(0, 0, &data, 0) != D3D_OK) return false;
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
        vb->Unlock();
        if (ib->Lock(0, 0, &data, 0) != D3D_OK) return false;
        std::memcpy(data, indices.data(), indices.size() * 2);
        ib->Unlock();

        const std::vector<uint32_t> texels[2] = {CheckedTexels(0xFF4080C0),
                                                 CheckedTexels(0xFF40C080)};
        for (int t = 0; t < 2; ++t) {
            if (device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                      &textures[t]) != D3D_OK)
                return false;
            D3DLOCKED_RECT lr{};
            textures[t]->LockRect(0, &lr, nullptr, 0);
            // One copy for the whole image relies on a row pitch of 64 * 4 = 256 bytes, with no
            // padding between rows.
            std::memcpy(lr.pBits, texels[t].data(), texels[t].size() * 4);
            textures[t]->UnlockRect(0);
        }

        // The layer's calls make its own context current: the direct path's
        // objects are made after them, in the direct context.
        if (!direct.Open(window, kSize, kSize)) return false;
        direct.Begin();
        directMeshes.Upload(direct, vertices.data(), vertices.size() * sizeof(Vertex),
                            indices.data(), indices.size());
        // Uses the same texels as the layer's textures, so both paths sample the same images.
        for (int t = 0; t < 2; ++t) directTextures[t] = DirectGlTexture(texels[t].data(), true);
        return glGetError() == GL_NO_ERROR;
    }

    void Close() {
        // A texture name exists only once direct.Open has succeeded and the meshes are uploaded.
        // Without that check, Begin could call GL functions that were never loaded.
        if (directTextures[0]) {
            direct.Begin();
            directMeshes.Release(direct);
            glDeleteTextures(2, directTextures);
        }
        direct.Close();
        // direct.Close can leave no context current, and the releases below belong to the layer's
        // context, so it comes back first.
        if (layerContext) SDL_GL_MakeCurrent(window, layerContext);
        for (IDirect3DTexture8* t : textures)
            if (t) t->Release();
        if (vb) vb->Release();
        if (ib) ib->Release();
        if (device) device->Release();
        if (d3d) d3d->Release();
        // The window goes last, since both contexts were made on it.
        run.Stop();
    }

    // The world matrix of draw i: a small turn about z and, for the small
    // draws, a place on a 9 x 9 lattice.
    static void World(int i, bool spread, float m[16]) {
        // Draw 10 of the small draws turns by 0.01 radians and sits at x = 0.2 * (1 - 4) = -0.6, y
        // = 0.2 * (1 - 4) = -0.6. The places repeat after 81 draws.
        const float a = 0.001f * float(i), c = std::cos(a), s = std::sin(a);
        const float x = spread ? 0.2f * float(i % 9 - 4) : 0.0f;
        const float y = spread ? 0.2f * float(i / 9 % 9 - 4) : 0.0f;
        // The same 16 floats serve both paths: Direct3D's row-major matrices for row vectors and
        // GL's column-major ones for column vectors both keep the translation in elements 12 to
        // 14.
        const float w[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
        std::memcpy(m, w, sizeof(w));
    }
};

// Points at main's local scene. The benchmark functions take only a State, so they reach the scene
// through this, and it must be set before they run.
Scene* g_scene = nullptr;

constexpr float kDiffuse[4] = {0.8f, 0.8f, 0.8f, 1}, kAmbient[4] = {0.2f, 0.2f, 0.2f, 1};
constexpr float kTowardsLight[3] = {-0.3f, 0.3f, -1.0f};

// Times frames drawn through the Direct3D layer. State that stays the same for the whole run is
// set ahead of the timed loop, leaving the clear, the per-draw changes, the draws and the present
// inside it.
void LayerDraws(benchmark::State& state, const Part& part, int draws, bool small) {
    IDirect3DDevice8* d = g_scene->device;
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    // Direct3D wants the direction the light travels in, GL the direction towards the light, hence
    // the negation.
    light.Direction = {-kTowardsLight[0], -kTowardsLight[1], -kTowardsLight[2]};
    D3DMATERIAL8 material{};
    material.Diffuse = {kDiffuse[0], kDiffuse[1], kDiffuse[2], kDiffuse[3]};
    material.Ambient = {kAmbient[0], kAmbient[1], kAmbient[2], kAmbient[3]};
    d->SetLight(0, &light);
    d->LightEnable(0, 1);
    d->SetMaterial(&material);
    d->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    d->SetRenderState(D3DRS_LIGHTING, 1);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetVertexShader(kFvf);
    d->SetStreamSource(0, g_scene->vb, sizeof(Vertex));
    // In Direct3D 8 the base vertex is set with the index buffer, not passed to the draw, so the
    // vertex range given to DrawIndexedPrimitive starts at 0.
    d->SetIndices(g_scene->ib, part.baseVertex);
    for (auto _ : state) {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        for (int i = 0; i < draws; ++i) {
            float m[16];
            Scene::World(i, small, m);
            d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(m));
            // Small draws alternate between the textures, so each one changes the binding; mesh
            // draws stay with the first.
            d->SetTexture(0, g_scene->textures[small ? i & 1 : 0]);
            if (d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, part.vertexCount, part.firstIndex,
                                        part.indexCount / 3) != D3D_OK) {
                state.SkipWithError("draw refused");
                return;
            }
        }
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
        // Waits for the frame's rendering, so an iteration includes it and not just the queuing of
        // commands.
        glFinish();
    }
    // A device holds references to what is bound to it; unbinding drops them before Close releases
    // the objects.
    d->SetTexture(0, nullptr);
    d->SetStreamSource(0, nullptr, 0);
    d->SetIndices(nullptr, 0);
    state.SetItemsProcessed(state.iterations() * draws);
}

// The counterpart of LayerDraws, with the same parts, matrices, texture choice and frame ending,
// in the direct context.
void DirectGlDraws(benchmark::State& state, const Part& part, int draws, bool small) {
    DirectGl& direct = g_scene->direct;
    direct.Begin();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // GL transforms a light's position by the model-view matrix current at this call. It has to be
    // the identity here, or the light would be turned by a draw's world matrix.
    DirectGlLighting(kTowardsLight, kAmbient, kDiffuse, kAmbient);
    g_scene->directMeshes.Bind(direct);
    for (auto _ : state) {
        DirectGlClear();
        for (int i = 0; i < draws; ++i) {
            float m[16];
            Scene::World(i, small, m);
            glLoadMatrixf(m);
            glBindTexture(GL_TEXTURE_2D, g_scene->directTextures[small ? i & 1 : 0]);
            DirectGlMeshes::Draw(direct, GLsizei(part.indexCount), part.firstIndex,
                                 GLint(part.baseVertex), part.vertexCount);
        }
        direct.Present();
        glFinish();
    }
    // Begin switched to the direct context; this hands the thread back to the layer.
    SDL_GL_MakeCurrent(g_scene->window, g_scene->layerContext);
    state.SetItemsProcessed(state.iterations() * draws);
}

void LayerSmallDraws(benchmark::State& s) { LayerDraws(s, g_scene->quad, kSmallDraws, true); }
void DirectGlSmallDraws(benchmark::State& s) { DirectGlDraws(s, g_scene->quad, kSmallDraws, true); }
void LayerMeshDraws(benchmark::State& s) { LayerDraws(s, g_scene->mesh, kMeshDraws, false); }
void DirectGlMeshDraws(benchmark::State& s) { DirectGlDraws(s, g_scene->mesh, kMeshDraws, false); }

// Real time also counts work done on other threads or the GPU while this thread waits, which its
// CPU time would miss.
BENCHMARK(LayerSmallDraws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectGlSmallDraws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LayerMeshDraws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectGlMeshDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Scene scene;
    if (!scene.Open()) {
        std::fprintf(stderr, "no device\n");
        scene.Close();
        return 1;
    }
    // The scene is opened once and shared by the benchmarks, so its set-up stays out of their
    // timings.
    g_scene = &scene;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene.Close();
    return 0;
}
