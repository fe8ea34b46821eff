/*
 * Draws immediate-mode 3D triangles and lines and checks both the pixels read back and the write
 * position in the dynamic index buffer. Each drawing test clears to blue and begins a camera
 * update, passes vertices to Im3DTransform, renders, ends the batch, and then ends the update to
 * read the target. Red pixels show where geometry landed, while the write position tells whether
 * the index buffer was used. One further test covers the life of that buffer itself. The index
 * buffer and its position are shared driver state, so tests set the position by hand to reach a
 * given case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "tests/engine/driver/d3d8/frame_fixture.h"

namespace {

// Colours as they are read back, with a zero top byte. The vertex colour below carries full alpha
// there, so the two reds differ.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x000080;
constexpr uint32_t kRedVertex = 0xFFFF0000;

// Immediate-mode 3D on the offscreen device, with identity view and
// projection so vertex positions are clip coordinates.
class D3D8Im3DTest : public D3D8FrameTest {
protected:
    // The driver is set before the base class starts up, so that it is in place from the
    // beginning; TearDown undoes the two steps in reverse.
    void SetUp() override {
        Im3DSetDriver(D3D8GetIm3DDriver());
        D3D8FrameTest::SetUp();
    }
    void TearDown() override {
        D3D8FrameTest::TearDown();
        Im3DSetDriver(nullptr);
    }
    // Opens an update that End must close. A failed assertion in here returns only from this
    // helper, not from the test that called it.
    void Begin() {
        const RGBA background = Colour(0, 0, 128);
        ASSERT_NE(CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
        ASSERT_NE(CameraBeginUpdate(camera), nullptr);
        // Set after the update has begun, so that these replace the camera's own matrices.
        D3D8SetTransform(D3DTS_VIEW, nullptr);
        D3D8SetTransform(D3DTS_PROJECTION, nullptr);
        // With culling off, the winding of the test triangles does not matter.
        D3D8SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::vector<uint32_t> End() {
        EXPECT_NE(CameraEndUpdate(camera), nullptr);
        return ReadBackBuffer();
    }
    static Im3DVertex V(float x, float y) {
        Im3DVertex v{};
        v.x = x;
        v.y = y;
        // Halfway into the depth range of 0 to 1, so no vertex is cut off by the near or far
        // plane.
        v.z = 0.5f;
        v.color = kRedVertex;
        return v;
    }
    // Pixel (px, py) of the 64 x 48 target.
    static uint32_t At(const std::vector<uint32_t>& pixels, int px, int py) {
        // A read-back that came out short makes at() throw here instead of reading past the end.
        return pixels.at(static_cast<size_t>(py) * kWidth + px);
    }
    // Two triangles over the left half of the target.
    std::vector<Im3DVertex> LeftHalf() {
        return {V(-1, 1), V(0, 1), V(-1, -1), V(0, 1), V(0, -1), V(-1, -1)};
    }
};

TEST_F(D3D8Im3DTest, UnindexedTrianglesCoverTheirPixels) {
    Begin();
    std::vector<Im3DVertex> v = LeftHalf();
    ASSERT_NE(Im3DTransform(v.data(), 6, nullptr, IM3D_NO_VERTEX_ALPHA), nullptr);
    EXPECT_TRUE(Im3DRenderPrimitive(IM3D_TRIANGLE_LIST));
    EXPECT_TRUE(Im3DEnd());
    const std::vector<uint32_t> px = End();
    ASSERT_EQ(px.size(), size_t(kWidth) * kHeight);
    // Clip x = 0 falls on column 32 of 64, so column 30 is still covered and column 34 keeps the
    // background.
    EXPECT_EQ(At(px, 5, 5), kRed);
    EXPECT_EQ(At(px, 30, 40), kRed);
    EXPECT_EQ(At(px, 34, 5), kBlue);
    EXPECT_EQ(At(px, 60, 40), kBlue);
    // The position counts indices, and a draw without indices leaves it alone.
    EXPECT_EQ(g_d3d8im3d.writePosition, 0u);
}

// Every case covers the same right half, so the pixels must agree whichever path draws them; only
// the end position tells the paths apart.
TEST_F(D3D8Im3DTest, IndexedPathsTable) {
    // A quad over the right half from four vertices.
    std::vector<Im3DVertex> quad = {V(0, 1), V(1, 1), V(1, -1), V(0, -1)};
    const uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
    // Twelve indices (two quads' worth, the second repeating the first).
    const uint16_t twelve[12] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3};
    std::vector<Im3DVertex> six = {V(0, 1), V(1, 1), V(1, -1), V(0, 1), V(1, -1), V(0, -1)};
    const uint16_t sixIndices[6] = {0, 1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        std::vector<Im3DVertex>* vertices;
        const uint16_t* indices;
        int32_t count;
        uint32_t startPosition, endPosition;
    };
    // Six indices over four vertices move the position from 0 to 6, and twelve from 100 to 112.
    // Six over six vertices skip the index buffer, so 40 stays. From 65530, twelve more would end
    // at 65542 and no longer fit, so writing restarts at 0 and ends at 12.
    const Case cases[] = {
        {"more indices than vertices: index buffer", &quad, quadIndices, 6, 0, 6},
        {"more than eight indices: index buffer", &quad, twelve, 12, 100, 112},
        {"few indices: written out one by one", &six, sixIndices, 6, 40, 40},
        {"index buffer full: restarts with a discard", &quad, twelve, 12, 65530, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Placed by hand to put each case at its starting point, since the position otherwise
        // carries over from the case before.
        g_d3d8im3d.writePosition = c.startPosition;
        Begin();
        ASSERT_NE(Im3DTransform(c.vertices->data(), static_cast<int32_t>(c.vertices->size()),
                                nullptr, IM3D_NO_VERTEX_ALPHA),
                  nullptr);
        EXPECT_TRUE(Im3DRenderIndexedPrimitive(IM3D_TRIANGLE_LIST, c.indices, c.count));
        Im3DEnd();
        const std::vector<uint32_t> px = End();
        EXPECT_EQ(g_d3d8im3d.writePosition, c.endPosition);
        EXPECT_EQ(At(px, 40, 10), kRed);
        EXPECT_EQ(At(px, 60, 44), kRed);
        EXPECT_EQ(At(px, 10, 24), kBlue);
    }
}

TEST_F(D3D8Im3DTest, LinesAreDrawnAndOddIndicesDropped) {
    Begin();
    // Horizontal lines along rows 12 and 36; a fifth index is dropped.
    std::vector<Im3DVertex> v = {V(-1, 0.49f), V(1, 0.49f), V(-1, -0.51f), V(1, -0.51f)};
    // Five indices make 5 / 2 = 2 whole lines. The heights map to rows by (1 - y) * 24: 0.49 gives
    // 12.24 and -0.51 gives 36.24, both clear of a row's edge.
    const uint16_t idx[5] = {0, 1, 2, 3, 0};
    ASSERT_NE(Im3DTransform(v.data(), 4, nullptr, IM3D_NO_VERTEX_ALPHA), nullptr);
    EXPECT_TRUE(Im3DRenderIndexedPrimitive(IM3D_LINE_LIST, idx, 5));
    Im3DEnd();
    const std::vector<uint32_t> px = End();
    int redInRow12 = 0, redInRow36 = 0, redElsewhere = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (At(px, x, y) != kRed) continue;
            if (y == 12) {
                ++redInRow12;
            } else if (y == 36) {
                ++redInRow36;
            } else {
                ++redElsewhere;
            }
        }
    }
    // Two pixels of slack allow for the ends of a line, which the rasteriser may leave out.
    EXPECT_GE(redInRow12, kWidth - 2);
    EXPECT_GE(redInRow36, kWidth - 2);
    EXPECT_EQ(redElsewhere, 0);
}

TEST_F(D3D8Im3DTest, FailedLocksFallBackToDrawingFromMemory) {
    // Without dynamic buffers, and with creations failing, every lock fails.
    D3D8DynamicVertexBuffersRelease();
    // A hundred failures are far more than this test should use up, so no lock can succeed halfway
    // through.
    D3D8TestFailCreations(device, 100, D3DERR_OUTOFVIDEOMEMORY);
    Begin();
    std::vector<Im3DVertex> v = LeftHalf();
    ASSERT_NE(Im3DTransform(v.data(), 6, nullptr, IM3D_NO_VERTEX_ALPHA), nullptr);
    EXPECT_TRUE(Im3DRenderPrimitive(IM3D_TRIANGLE_LIST));
    std::vector<Im3DVertex> quad = {V(0, 1), V(1, 1), V(1, -1), V(0, -1)};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_NE(Im3DTransform(quad.data(), 4, nullptr, IM3D_NO_VERTEX_ALPHA), nullptr);
    EXPECT_TRUE(Im3DRenderIndexedPrimitive(IM3D_TRIANGLE_LIST, idx, 6));
    Im3DEnd();
    // Creations must work again before the buffers are made anew at the end of the test.
    D3D8TestFailCreations(device, 0, D3D_OK);
    const std::vector<uint32_t> px = End();
    EXPECT_EQ(At(px, 5, 5), kRed);
    EXPECT_EQ(At(px, 60, 44), kRed);
    EXPECT_EQ(g_d3d8im3d.writePosition, 0u); // the index buffer was not reached
    // Puts back the vertex buffers released at the top, so the fixture shuts down from its usual
    // state.
    EXPECT_TRUE(D3D8DynamicVertexBuffersCreate());
}

TEST_F(D3D8Im3DTest, IndexBufferFollowsTheModule) {
    EXPECT_NE(g_d3d8im3d.indexBuffer, nullptr);
    Im3DIndexBufferRelease();
    EXPECT_EQ(g_d3d8im3d.indexBuffer, nullptr);
    // Any value other than zero will do: it shows that creating the buffer resets the position.
    g_d3d8im3d.writePosition = 77;
    EXPECT_TRUE(Im3DIndexBufferCreate());
    EXPECT_EQ(g_d3d8im3d.writePosition, 0u);
    EXPECT_NE(g_d3d8im3d.indexBuffer, nullptr);
}

} // namespace
