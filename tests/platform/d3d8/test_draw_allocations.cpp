// Drawing allocates nothing on the heap once a state's program exists: every
// operator new in the test program is counted while a batch of draws runs.
// (C++ containers are the layer's only heap use.)
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "tests/platform/d3d8/d3d8_fixture.h"

// The replacement pairs malloc with free; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counting is on only around the measured batch, so allocations made by the test framework and by
// setup stay out of the number.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

} // namespace

// Every form of the global operator new counts and takes its memory from
// malloc; every operator delete gives it back to free.
namespace {

// The plain forms of new pass an alignment of 0 and so take the malloc path. Returns null on
// failure, and the caller decides whether that becomes an exception.
void* Allocate(size_t size, size_t alignment) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which would look like running out of memory.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at alignment 64 become 163 / 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(size_t size, size_t alignment) {
    if (void* p = Allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

} // namespace

// These replace the operators for the whole program, so every file linked into it goes through
// them. The throwing forms must never return null; the nothrow forms call Allocate directly and
// may.
void* operator new(size_t n) { return AllocateOrThrow(n, 0); }
void* operator new[](size_t n) { return AllocateOrThrow(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return AllocateOrThrow(n, size_t(a)); }
void* operator new[](size_t n, std::align_val_t a) { return AllocateOrThrow(n, size_t(a)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(n, size_t(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(n, size_t(a));
}
// Memory from malloc and from aligned_alloc both goes back through free, so the sized and aligned
// forms can ignore their extra arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// The order is fixed by kFvf: position, normal, then one texture coordinate pair. That makes 8
// floats or 32 bytes, which is also the stream's stride.
struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};
constexpr uint32_t kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

class DrawAllocations : public D3D8Test {
protected:
    void SetUp() override {
        D3D8Test::SetUp();
        // Two quads, one after the other in the buffers.
        const Vertex quad[4] = {{-0.5f, 0.5f, 0.5f, 0, 0, -1, 0, 0},
                                {0.5f, 0.5f, 0.5f, 0, 0, -1, 1, 0},
                                {-0.5f, -0.5f, 0.5f, 0, 0, -1, 0, 1},
                                {0.5f, -0.5f, 0.5f, 0, 0, -1, 1, 1}};
        ASSERT_EQ(device_->CreateVertexBuffer(sizeof(quad) * 2, 0, kFvf, D3DPOOL_MANAGED, &vb_),
                  D3D_OK);
        // 24 bytes hold the 12 16-bit indices copied in below.
        ASSERT_EQ(device_->CreateIndexBuffer(24, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib_), D3D_OK);
        uint8_t* p = nullptr;
        ASSERT_EQ(vb_->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, quad, sizeof(quad));
        std::memcpy(p + sizeof(quad), quad, sizeof(quad));
        vb_->Unlock();
        // Both halves use indices 0 to 3. The second quad is reached by a base vertex of 4, not by
        // larger indices.
        const uint16_t indices[12] = {0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 3};
        ASSERT_EQ(ib_->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, indices, sizeof(indices));
        ib_->Unlock();
        for (IDirect3DTexture8*& t : textures_)
            ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t),
                      D3D_OK);
        // The light shines along +z onto normals that point to -z, so the quads face it and
        // lighting takes part in the draws.
        D3DLIGHT8 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        light.Direction = {0, 0, 1};
        device_->SetLight(0, &light);
        device_->LightEnable(0, 1);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetVertexShader(kFvf);
        device_->SetStreamSource(0, vb_, sizeof(Vertex));
        device_->SetIndices(ib_, 0);
    }
    // The device lets go of the objects before our references do. The null checks cover a SetUp
    // that stopped at a failed assertion, and the base class comes last because it owns the
    // device.
    void TearDown() override {
        device_->SetTexture(0, nullptr);
        device_->SetStreamSource(0, nullptr, 0);
        device_->SetIndices(nullptr, 0);
        for (IDirect3DTexture8* t : textures_)
            if (t) t->Release();
        if (vb_) vb_->Release();
        if (ib_) ib_->Release();
        D3D8Test::TearDown();
    }

    // Draws `count` quads, each with its own matrix, material, texture,
    // base vertex and a render state toggled; false when a draw fails.
    bool Batch(int count) {
        // Failures are gathered in a flag and not asserted in the loop, which keeps test framework
        // code out of the counted stretch.
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            D3DMATRIX world{};
            for (int k = 0; k < 4; ++k) world.m[k][k] = 1.0f;
            // Row 3 holds the translation, so the quad shifts in x by 0.00 to 0.09 and the matrix
            // differs from the previous draw's.
            world.m[3][0] = 0.01f * float(i % 10);
            D3DMATERIAL8 material{};
            material.Diffuse = {float(i % 3) / 2, 1, 1, 1};
            ok &= device_->SetTransform(D3DTS_WORLD, &world) == D3D_OK;
            ok &= device_->SetMaterial(&material) == D3D_OK;
            ok &= device_->SetTexture(0, textures_[i & 1]) == D3D_OK;
            ok &= device_->SetRenderState(D3DRS_ZFUNC, i & 1 ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS) ==
                  D3D_OK;
            // On odd rounds the base vertex 4 maps indices 0 to 3 onto vertices 4 to 7. It applies
            // to the indexed draw only; the strip below reads from vertex 0.
            ok &= device_->SetIndices(ib_, i & 1 ? 4 : 0) == D3D_OK;
            ok &= device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2) == D3D_OK;
            ok &= device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2) == D3D_OK;
        }
        return ok;
    }

    IDirect3DVertexBuffer8* vb_ = nullptr;
    IDirect3DIndexBuffer8* ib_ = nullptr;
    IDirect3DTexture8* textures_[2] = {};
};

TEST_F(DrawAllocations, ABatchOfDrawsAllocatesNothing) {
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    // Four rounds cover both values of i & 1 and all three material colours, so whatever is built
    // on first use is built before counting starts.
    ASSERT_TRUE(Batch(4)); // builds the program and uploads the buffers
    g_allocations = 0;
    g_counting = true;
    const bool ok = Batch(200);
    // Counting stops before any further check runs, because the framework may allocate on its own;
    // that is also why the batch's result waits in a variable.
    g_counting = false;
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_TRUE(ok);
    EXPECT_EQ(g_allocations.load(), 0);
}

// Guards the test above: if the replaced operators were not in use, that one would pass with a
// count of 0 for no reason. It depends on the fresh device each test gets, so there must be no
// warm-up batch here.
TEST_F(DrawAllocations, TheCounterSeesAProgramBeingBuilt) {
    // A new state's program is built on first use: that allocates.
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    g_allocations = 0;
    g_counting = true;
    const bool ok = Batch(1);
    g_counting = false;
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_TRUE(ok);
    EXPECT_GT(g_allocations.load(), 0);
}

} // namespace
