// 1000 draws of a lit, textured 500-triangle mesh: through the Direct3D 8
// layer, and the same geometry with direct GL calls (fixed-function lighting
// and texturing from buffer objects) in the same process and target.
// Run by hand: ./build/release/bench/bench_d3d8_draw
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/direct_gl.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/gl.h"
#include "platform/d3d8/objects.h"

namespace {

constexpr int kColumns = 25, kRows = 10; // 500 triangles
constexpr int kDraws = 1000;

struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};
static_assert(sizeof(Vertex) == 32); // the layout DirectGlMesh draws
constexpr uint32_t kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct Scene {
    SDL_Window* window = nullptr;
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* device = nullptr;
    IDirect3DTexture8* texture = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
    DirectGlMesh direct;

    bool Open() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return false;
        window = SDL_CreateWindow("bench", 0, 0, 128, 128, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        d3d = window ? Direct3DCreate8(D3D_SDK_VERSION) : nullptr;
        if (!d3d)
            return false;
        D3DPRESENT_PARAMETERS p{};
        p.Windowed = 1;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                              &device) != D3D_OK)
            return false;
        // A wavy grid over the view.
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c) {
                const float u = float(c) / kColumns, v = float(r) / kRows;
                const float z = 0.5f + 0.1f * std::sin(u * 6.0f);
                const float nx = -0.6f * std::cos(u * 6.0f);
                const float len = std::sqrt(nx * nx + 1.0f);
                vertices.push_back(
                    {u * 1.6f - 0.8f, 0.8f - v * 1.6f, z, nx / len, 0, -1 / len, u, v});
            }
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                const uint16_t i = uint16_t(r * (kColumns + 1) + c);
                const uint16_t below = uint16_t(i + kColumns + 1);
                for (uint16_t k :
                     {i, uint16_t(i + 1), below, below, uint16_t(i + 1), uint16_t(below + 1)})
                    indices.push_back(k);
            }
        device->CreateVertexBuffer(uint32_t(vertices.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY,
                                   kFvf, D3DPOOL_MANAGED, &vb);
        device->CreateIndexBuffer(uint32_t(indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                  D3DPOOL_MANAGED, &ib);
        device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
        uint8_t* data = nullptr;
        vb->Lock(0, 0, &data, 0);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
        vb->Unlock();
        ib->Lock(0, 0, &data, 0);
        std::memcpy(data, indices.data(), indices.size() * 2);
        ib->Unlock();
        std::vector<uint32_t> texels(64 * 64);
        for (int i = 0; i < 64 * 64; ++i)
            texels[i] = ((i / 8 + i / 512) & 1) ? 0xFFFFFFFF : 0xFF4080C0;
        D3DLOCKED_RECT lr{};
        texture->LockRect(0, &lr, nullptr, 0);
        std::memcpy(lr.pBits, texels.data(), texels.size() * 4);
        texture->UnlockRect(0);

        // The same data for the direct path.
        direct.Upload(vertices.data(), vertices.size() * sizeof(Vertex), indices.data(),
                  indices.size(), texels.data());
        return true;
    }

    void Close() {
        direct.Release();
        if (vb)
            vb->Release();
        if (ib)
            ib->Release();
        if (texture)
            texture->Release();
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The world matrix of draw i: a small turn about z.
    static void World(int i, float m[16]) {
        const float a = 0.001f * float(i), c = std::cos(a), s = std::sin(a);
        const float w[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(m, w, sizeof(w));
    }
};

Scene* g_scene = nullptr;

void LayerDraws(benchmark::State& state) {
    IDirect3DDevice8* d = g_scene->device;
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Direction = {0.3f, -0.3f, 1.0f};
    D3DMATERIAL8 material{};
    material.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    material.Ambient = {0.2f, 0.2f, 0.2f, 1};
    d->SetLight(0, &light);
    d->LightEnable(0, 1);
    d->SetMaterial(&material);
    d->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    d->SetRenderState(D3DRS_LIGHTING, 1);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    d->SetVertexShader(kFvf);
    for (auto _ : state) {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            float m[16];
            Scene::World(i, m);
            d->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(m));
            d->SetTexture(0, g_scene->texture);
            d->SetStreamSource(0, g_scene->vb, sizeof(Vertex));
            d->SetIndices(g_scene->ib, 0);
            if (d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, uint32_t(g_scene->vertices.size()),
                                        0, uint32_t(g_scene->indices.size() / 3)) != D3D_OK) {
                state.SkipWithError("draw refused");
                return;
            }
        }
        d->EndScene();
        glFinish();
    }
    d->SetTexture(0, nullptr);
    d->SetStreamSource(0, nullptr, 0);
    d->SetIndices(nullptr, 0);
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void DirectGlDraws(benchmark::State& state) {
    auto* impl = dynamic_cast<d3d8gl::Device*>(g_scene->device);
    const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1}, ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    DirectGlBegin(impl, 128, 128, diffuse, ambient);
    for (auto _ : state) {
        DirectGlClear();
        for (int i = 0; i < kDraws; ++i) {
            float m[16];
            Scene::World(i, m);
            glMatrixMode(GL_MODELVIEW);
            glLoadMatrixf(m);
            g_scene->direct.Draw();
        }
        glFinish();
    }
    DirectGlEnd(impl);
    state.SetItemsProcessed(state.iterations() * kDraws);
}

BENCHMARK(LayerDraws)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DirectGlDraws)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LayerDraws)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    Scene scene;
    if (!scene.Open()) {
        std::fprintf(stderr, "no device\n");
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
