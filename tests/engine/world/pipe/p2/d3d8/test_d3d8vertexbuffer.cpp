// The vertex-buffer manager: buffer sizes, first-fit ranges and merging.
#include <gtest/gtest.h>

#include "engine/driver/d3d8/d3d8vertexbuffer.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"

namespace {

using VertexBufferManager = PipeTest;

uint32_t BufferSize(IDirect3DVertexBuffer8* b) {
    D3DVERTEXBUFFER_DESC desc{};
    b->GetDesc(&desc);
    return desc.Size;
}

const VertexBufferStrideGroup* Group(uint32_t key) {
    for (const VertexBufferStrideGroup* g = D3D8VertexBufferManagerGroups(); g; g = g->next)
        if (g->key == key) return g;
    return nullptr;
}

int RangeCount(const VertexBufferStrideGroup* g) {
    int n = 0;
    for (const VertexBufferFreeRange* r = g->freeRanges; r; r = r->next) ++n;
    return n;
}

TEST_F(VertexBufferManager, VertexSizes) {
    struct Case {
        uint32_t fvf, size;
    } cases[] = {
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, 36},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, 24},
        {D3DFVF_XYZB3 | D3DFVF_PSIZE, 28},
        // Two sets: the second of three coordinates (size code 1).
        {D3DFVF_XYZ | D3DFVF_TEX2 | (1u << 18), 12 + 8 + 12},
        {D3DFVF_XYZ | D3DFVF_TEX1 | (3u << 16), 16},
    };
    for (const Case& c : cases) EXPECT_EQ(D3D8VertexSizeFromFVF(c.fvf), c.size) << c.fvf;
}

TEST_F(VertexBufferManager, BufferSizesFollowTheStride) {
    const uint32_t fvf24 = D3DFVF_XYZ | D3DFVF_NORMAL; // 24 bytes
    IDirect3DVertexBuffer8* a = nullptr;
    uint32_t base = 99;
    ASSERT_TRUE(D3D8VertexBufferManagerAllocate(fvf24, 240, &a, &base));
    EXPECT_EQ(base, 0u);
    EXPECT_EQ(BufferSize(a), 131088u); // 131072 rounded up to a multiple of 24

    // A request above the default size gets a buffer of exactly its size.
    IDirect3DVertexBuffer8* big = nullptr;
    ASSERT_TRUE(D3D8VertexBufferManagerAllocate(D3DFVF_XYZ, 12 * 20000, &big, &base));
    EXPECT_EQ(BufferSize(big), 240000u);
    EXPECT_EQ(base, 0u);

    // The next request of the 24-byte group continues the first buffer.
    IDirect3DVertexBuffer8* b = nullptr;
    ASSERT_TRUE(D3D8VertexBufferManagerAllocate(fvf24, 48, &b, &base));
    EXPECT_EQ(b, a);
    EXPECT_EQ(base, 10u);

    // Space by stride has a group of its own, with buffers made without an FVF.
    IDirect3DVertexBuffer8* s = nullptr;
    ASSERT_TRUE(D3D8VertexBufferManagerAllocateByStride(24, 48, &s, &base));
    EXPECT_NE(s, a);
    EXPECT_NE(Group(24u << 16), nullptr);
    // Freeing with a key never handed out changes nothing.
    D3D8VertexBufferManagerFree(D3DFVF_XYZ | D3DFVF_DIFFUSE, 16, a, 0);
    EXPECT_EQ(Group(D3DFVF_XYZ | D3DFVF_DIFFUSE), nullptr);
}

TEST_F(VertexBufferManager, FreedNeighboursMergeIntoOneRange) {
    const uint32_t fvf = D3DFVF_XYZ; // 12 bytes
    IDirect3DVertexBuffer8* buffers[3];
    uint32_t bases[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(D3D8VertexBufferManagerAllocate(fvf, 120, &buffers[i], &bases[i]));
    EXPECT_EQ(bases[1], 10u);
    EXPECT_EQ(bases[2], 20u);
    const VertexBufferStrideGroup* g = Group(fvf);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(RangeCount(g), 1); // the rest of the buffer

    D3D8VertexBufferManagerFree(fvf, 120, buffers[1], bases[1]);
    EXPECT_EQ(RangeCount(g), 2);
    D3D8VertexBufferManagerFree(fvf, 120, buffers[0], bases[0]);
    EXPECT_EQ(RangeCount(g), 2); // joined with the middle
    D3D8VertexBufferManagerFree(fvf, 120, buffers[2], bases[2]);
    ASSERT_EQ(RangeCount(g), 1); // and with the rest of the buffer
    EXPECT_EQ(g->freeRanges->offset, 0u);
    EXPECT_EQ(g->freeRanges->size, 131076u); // 131072 rounded up to 12

    // First fit: the whole buffer is handed out again from its start.
    IDirect3DVertexBuffer8* again = nullptr;
    uint32_t base = 7;
    ASSERT_TRUE(D3D8VertexBufferManagerAllocate(fvf, 360, &again, &base));
    EXPECT_EQ(again, buffers[0]);
    EXPECT_EQ(base, 0u);
}

} // namespace
