// The device calls of 2D drawing, camera updates and device restores, on a
// device that records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8camera.h"
#include "engine/driver/d3d8/d3d8im2d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/camera.h"
#include "engine/src/raster.h"
#include "tests/engine/driver/d3d8/d3d8_fixture.h"

namespace {

// The size is read from the current mode at each call, so the window and the mode agree even after
// a mode change.
D3D8WindowInfo ModeSizedWindow(void*) {
    return {static_cast<int32_t>(g_d3d8.currentMode.width),
            static_cast<int32_t>(g_d3d8.currentMode.height), false};
}

// A started engine on the recording device, with a camera whose colour
// raster stands for the back buffer.
class FrameCalls : public D3D8StartedTest {
protected:
    // Starts the engine through the base class first, then adds what the 2D calls need: a window
    // query, a raster and a camera that draws to it. The camera is not made current here; tests
    // that draw without an update set g_d3d8.currentCamera themselves.
    void SetUp() override {
        D3D8StartedTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would go on with an engine that did not start.
        if (HasFatalFailure()) return;
        D3D8SetWindowQuery(ModeSizedWindow);
        ASSERT_NE(g_d3d8im2d.indexBuffer, nullptr); // opened with the device
        // Built in place in the fixture's storage, so nothing frees it. The zeroed bytes behind it
        // stand in for driver data. Being its own parent makes it a top-level raster, with no
        // offset to add to vertices.
        raster = new (storage) Raster{};
        raster->parent = raster;
        raster->type = RASTER_TYPE_CAMERA;
        raster->width = 64;
        raster->height = 48;
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        camera->colourRaster = raster;
        // Drops the calls recorded while the engine started, so the counts in each test begin at
        // zero.
        device->Clear();
    }
    // Runs after a failed SetUp as well, hence the check of the camera. The 2D renderer is closed
    // before the base class takes the engine down.
    void TearDown() override {
        D3D8SetWindowQuery(nullptr);
        if (camera) {
            // The raster lives in this fixture and not on the heap, so the camera has to let go of
            // it before it is destroyed.
            camera->colourRaster = nullptr;
            CameraDestroy(camera);
        }
        // Tests store the camera here directly, and the pointer would otherwise outlive the camera
        // just destroyed.
        g_d3d8.currentCamera = nullptr;
        D3D8Im2DClose();
        D3D8StartedTest::TearDown();
    }
    // Gives the position of the first recorded call with that name, or -1 if there is none. As -1
    // sorts before every real position, an order check must first make sure that its smallest
    // index is not negative.
    int FirstIndex(const std::string& name) const {
        for (size_t i = 0; i < device->calls.size(); ++i)
            if (device->calls[i].name == name) return static_cast<int>(i);
        return -1;
    }

    // Room for a raster and any driver data after it.
    alignas(16) unsigned char storage[1024] = {};
    Raster* raster = nullptr;
    Camera* camera = nullptr;
};

// Without hardware transform and lighting the 2D renderer has its own buffer.
class OwnBufferCalls : public FrameCalls {
protected:
    // Clears all capability bits, the hardware transform and lighting bit among them, which is
    // what sends the 2D renderer to a buffer of its own.
    void ConfigureAdapter(FakeAdapter& adapter) override { adapter.caps.DevCaps = 0; }
    // The cast holds because the buffer comes from the recording device. It is meant for tests
    // where ownBuffer is set.
    FakeVertexBuffer* OwnBuffer() const {
        return static_cast<FakeVertexBuffer*>(g_d3d8im2d.vertexBuffer);
    }
};

// A white vertex with zero texture coordinates. Its seven 4-byte fields make the 28-byte stride
// behind the lock offsets and sizes expected below.
Im2DVertex V(float x, float y) { return {x, y, 0.0f, 1.0f, 0xFFFFFFFFu, 0.0f, 0.0f}; }

// The scene belongs to the frame and not to the camera: the first update opens it, ending an
// update leaves it open, and showing the raster closes it and presents.
TEST_F(FrameCalls, TwoCamerasInOneFrameBeginTheSceneOnce) {
    Camera* second = CameraCreate();
    ASSERT_NE(second, nullptr);
    second->colourRaster = raster;
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    ASSERT_NE(CameraEndUpdate(camera), nullptr);
    ASSERT_NE(CameraBeginUpdate(second), nullptr);
    ASSERT_NE(CameraEndUpdate(second), nullptr);
    EXPECT_EQ(device->Count("BeginScene"), 1);
    EXPECT_EQ(device->Count("EndScene"), 0);
    EXPECT_TRUE(D3D8RasterShowRaster(raster, nullptr, 0));
    EXPECT_EQ(device->Count("EndScene"), 1);
    EXPECT_EQ(device->Count("Present"), 1);
    // The shared raster is taken off this camera too before it is destroyed, for the same reason
    // as in TearDown.
    second->colourRaster = nullptr;
    CameraDestroy(second);
}

// Each case draws from the same six vertices and checks the one call it causes: type, start vertex
// and primitive count.
TEST_F(FrameCalls, PrimitiveCountsFollowThePrimitiveType) {
    g_d3d8.currentCamera = camera;
    const Im2DVertex v[6] = {V(0, 0), V(1, 0), V(0, 1), V(1, 1), V(2, 0), V(2, 1)};
    struct Case {
        int32_t type;
        int32_t count;
        uint32_t d3dType;
        uint32_t primitives;
    };
    // Strips and fans give count - 2 primitives (4 to 2, 6 to 4), lists divide and drop the rest
    // (5 points to 5, 5 / 2 to 2 lines, 5 / 3 to 1 triangle). A polyline gives count - 1, so one
    // vertex still makes a call, with zero primitives.
    const Case cases[] = {{PRIMITIVE_TRIANGLE_STRIP, 4, D3DPT_TRIANGLESTRIP, 2},
                          {PRIMITIVE_POLY_LINE, 1, D3DPT_LINESTRIP, 0},
                          {PRIMITIVE_POINT_LIST, 5, D3DPT_POINTLIST, 5},
                          {PRIMITIVE_LINE_LIST, 5, D3DPT_LINELIST, 2},
                          {PRIMITIVE_TRIANGLE_FAN, 6, D3DPT_TRIANGLEFAN, 4},
                          {PRIMITIVE_TRIANGLE_LIST, 5, D3DPT_TRIANGLELIST, 1}};
    for (const Case& c : cases) {
        device->Clear();
        EXPECT_TRUE(D3D8Im2DRenderPrimitive(c.type, v, c.count));
        const auto draws = device->Named("DrawPrimitive");
        ASSERT_EQ(draws.size(), 1u) << c.type;
        EXPECT_EQ(draws[0].args[0], c.d3dType);
        // The position has already moved past the vertices of this draw, by the full count even
        // where some are left over, so the start lies count before it.
        EXPECT_EQ(draws[0].args[1], g_d3d8im2d.vertexPosition - c.count);
        EXPECT_EQ(draws[0].args[2], c.primitives);
    }
    // Six indices over six vertices go as a plain stream of six vertices.
    device->Clear();
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_TRUE(D3D8Im2DRenderIndexedPrimitive(PRIMITIVE_TRIANGLE_LIST, v, 6, indices, 6));
    EXPECT_EQ(device->Count("DrawIndexedPrimitive"), 0);
    ASSERT_EQ(device->Count("DrawPrimitive"), 1);
    EXPECT_EQ(device->Named("DrawPrimitive")[0].args[2], 2u);
    // More than 10000 indices fail without drawing.
    device->Clear();
    std::vector<Im2DVertex> many(10000, V(0, 0));
    // One index past the limit, while the vertex count stays at 10000. Both draw calls are counted
    // below because either path could have drawn.
    std::vector<uint16_t> manyIndices(10001, 0);
    EXPECT_FALSE(D3D8Im2DRenderIndexedPrimitive(PRIMITIVE_TRIANGLE_LIST, many.data(), 10000,
                                                manyIndices.data(), 10001));
    EXPECT_EQ(device->Count("DrawPrimitive") + device->Count("DrawIndexedPrimitive"), 0);
}

// No update has begun, so no camera is current, and all three calls must return false without
// reaching the device.
TEST_F(FrameCalls, LineTriangleAndIndexedNeedACurrentCamera) {
    const Im2DVertex v[3] = {V(0, 0), V(1, 0), V(0, 1)};
    const uint16_t indices[3] = {0, 1, 2};
    EXPECT_FALSE(D3D8Im2DRenderLine(v, 3, 0, 1));
    EXPECT_FALSE(D3D8Im2DRenderTriangle(v, 3, 0, 1, 2));
    EXPECT_FALSE(D3D8Im2DRenderIndexedPrimitive(PRIMITIVE_TRIANGLE_LIST, v, 3, indices, 3));
    EXPECT_EQ(device->Count("DrawPrimitive"), 0);
    // Indices outside the given vertices are refused too.
    g_d3d8.currentCamera = camera;
    // With three vertices the valid indices are 0 to 2: 3 is one past the end, -1 below is before
    // the start, and 0 and 2 are accepted.
    EXPECT_FALSE(D3D8Im2DRenderLine(v, 3, 0, 3));
    EXPECT_FALSE(D3D8Im2DRenderTriangle(v, 3, -1, 1, 2));
    EXPECT_TRUE(D3D8Im2DRenderLine(v, 3, 0, 2));
    // Exactly one draw since SetUp shows that the refused calls left nothing behind on the device.
    EXPECT_EQ(device->Count("DrawPrimitive"), 1);
}

TEST_F(OwnBufferCalls, OwnVertexBufferAppendsThenRestartsWithADiscard) {
    ASSERT_EQ(g_d3d8im2d.ownBuffer, 1u);
    FakeVertexBuffer* buffer = OwnBuffer();
    ASSERT_NE(buffer, nullptr);
    // 0x40000 bytes are 262144, and 262144 / 28 leaves room for 9362 whole vertices. The cases
    // below sit on both sides of that limit.
    EXPECT_EQ(buffer->length, 0x40000u);
    EXPECT_EQ(buffer->usage, 0x228u);
    EXPECT_EQ(buffer->fvf, 0x144u);
    g_d3d8.currentCamera = camera;
    const Im2DVertex v[2] = {V(0, 0), V(5, 5)};
    struct Case {
        uint32_t position;
        uint32_t lockOffset, lockFlags, drawStart, after;
    };
    // Two vertices from 9360 end at 9362 and just fit, so they are appended at byte 9360 * 28.
    // From 9361 they would end at 9363, so the lock goes back to offset 0 with the discard flags
    // and the position ends at 2.
    const Case cases[] = {{9360, 9360 * 28, 0x1800, 9360, 9362}, {9361, 0, 0x2800, 0, 2}};
    for (const Case& c : cases) {
        g_d3d8im2d.vertexPosition = c.position;
        device->Clear();
        EXPECT_TRUE(D3D8Im2DRenderLine(v, 2, 0, 1));
        ASSERT_FALSE(buffer->locks.empty());
        EXPECT_EQ(buffer->locks.back().offset, c.lockOffset);
        EXPECT_EQ(buffer->locks.back().size, 56u);
        EXPECT_EQ(buffer->locks.back().flags, c.lockFlags);
        const auto draws = device->Named("DrawPrimitive");
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].args, (std::vector<uint64_t>{D3DPT_LINELIST, c.drawStart, 1}));
        EXPECT_EQ(g_d3d8im2d.vertexPosition, c.after);
    }
    // More vertices than the buffer holds fail at once.
    std::vector<Im2DVertex> many(9363, V(0, 0));
    // 9363 is one more than the capacity, so even a restart at the front could not make room.
    EXPECT_FALSE(D3D8Im2DRenderPrimitive(PRIMITIVE_POINT_LIST, many.data(), 9363));
}

TEST_F(OwnBufferCalls, SubRasterOffsetsMoveTheVertices) {
    Raster sub{};
    sub.parent = raster;
    sub.type = RASTER_TYPE_CAMERA;
    sub.offsetX = 100;
    sub.offsetY = 50;
    sub.width = 200;
    sub.height = 100;
    alignas(16) unsigned char subStorage[1024] = {};
    // The sub-raster gets its own storage with zeroed room behind it, as the fixture's raster
    // does, because driver data may be looked up there.
    Raster* subRaster = new (subStorage) Raster(sub);
    camera->colourRaster = subRaster;
    g_d3d8.currentCamera = camera;
    const Im2DVertex v[2] = {V(0, 0), V(5, 6)};
    // Starting at the front puts the two vertices at the beginning of the buffer's data, where
    // they are read back below.
    g_d3d8im2d.vertexPosition = 0;
    ASSERT_TRUE(D3D8Im2DRenderLine(v, 2, 0, 1));
    const auto* written = reinterpret_cast<const Im2DVertex*>(OwnBuffer()->data.data());
    EXPECT_FLOAT_EQ(written[0].x, 100.0f);
    EXPECT_FLOAT_EQ(written[0].y, 50.0f);
    // The raster's offset is added to each position: (5, 6) with offset (100, 50) becomes (105,
    // 56).
    EXPECT_FLOAT_EQ(written[1].x, 105.0f);
    EXPECT_FLOAT_EQ(written[1].y, 56.0f);
    // subStorage ends with this test, so the camera must not keep pointing into it.
    camera->colourRaster = raster;
}

// Sets up a shader and an enabled light, releases the device resources, and restores them. The
// recorded calls then show both what is released and the order in which it comes back.
TEST_F(FrameCalls, RestoreRecreatesEverythingInOrder) {
    uint32_t shader = 0;
    static const uint32_t kFunction[] = {0xFFFF0101, 0x0000FFFF};
    ASSERT_TRUE(D3D8CreatePixelShader(kFunction, &shader));
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    ASSERT_TRUE(D3D8SetLight(0, &light));
    ASSERT_TRUE(D3D8EnableLight(0, 1));
    device->Clear();

    D3D8ReleaseDeviceResources();
    // Release sets this flag, and it stays set until a restore has gone through completely.
    EXPECT_EQ(g_d3d8present.restorePending, 1u);
    EXPECT_EQ(g_d3d8im2d.indexBuffer, nullptr);
    EXPECT_EQ(device->Count("DeletePixelShader"), 1);
    EXPECT_EQ(device->Count("SetTexture"), 8);
    // The cached shader is forgotten along with the device state, so the next one set cannot be
    // taken for one already in force.
    EXPECT_EQ(g_d3d8cache.vertexShader, D3D8_CACHE_UNSET);

    device->Clear();
    ASSERT_TRUE(D3D8RestoreDeviceResources());
    EXPECT_EQ(g_d3d8present.restorePending, 0u);
    const int buffers = FirstIndex("CreateVertexBuffer");
    const int shaders = FirstIndex("CreatePixelShader");
    const int states = FirstIndex("SetRenderState");
    const int lights = FirstIndex("SetLight");
    const int enable = FirstIndex("LightEnable");
    const int indices = FirstIndex("CreateIndexBuffer");
    // Only the first index needs this check: each comparison below demands a larger one, so a
    // missing call, at -1, would break the chain.
    ASSERT_GE(buffers, 0);
    EXPECT_LT(buffers, shaders);
    EXPECT_LT(shaders, states);
    EXPECT_LT(states, lights);
    EXPECT_LT(lights, enable);
    EXPECT_LT(enable, indices);
    EXPECT_NE(g_d3d8im2d.indexBuffer, nullptr);
}

TEST_F(FrameCalls, FailedStepStopsTheRestore) {
    D3D8ReleaseDeviceResources();
    // Fails one creation only. The first restore uses it up, which is why the retry through
    // D3D8BeginScene further down succeeds.
    device->failVertexBuffers = 1;
    device->Clear();
    EXPECT_FALSE(D3D8RestoreDeviceResources());
    // The flag stays set after a failure, and that is what makes the next begin of a scene try
    // again.
    EXPECT_EQ(g_d3d8present.restorePending, 1u);
    EXPECT_EQ(device->Count("CreateIndexBuffer"), 0);
    EXPECT_EQ(device->Count("LightEnable") + device->Count("SetLight"), 0);
    // Begin scene restores before it opens a scene.
    device->Clear();
    EXPECT_EQ(D3D8BeginScene(), 1u);
    EXPECT_EQ(g_d3d8present.restorePending, 0u);
    EXPECT_EQ(device->Count("CreateIndexBuffer"), 2); // the 2D and the Im3D index buffers
    EXPECT_EQ(device->Count("BeginScene"), 1);
}

} // namespace
