// Frames on the real Direct3D 8 layer: camera clears, begin/end update,
// immediate-mode 2D and the shown frame, read back pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/frame.h"
#include "tests/engine/driver/d3d8/frame_fixture.h"

namespace {

// These are the values read back from the frame, without alpha, so expected texture colours are
// masked with 0xFFFFFF. The background equals Colour(0, 0, 128), as 0x80 is 128.
constexpr uint32_t kBackground = 0x000080;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;

// Positions are in pixels relative to the camera's raster. The third coordinate is fixed at 0 and
// the fourth at 1, so the vertices lie in one flat plane.
Im2DVertex V(float x, float y, uint32_t colour, float u = 0.0f, float v = 0.0f) {
    return {x, y, 0.0f, 1.0f, colour, u, v};
}

// Distance of a point from the line through a and b.
float EdgeDistance(float px, float py, float ax, float ay, float bx, float by) {
    // The cross product of the line's direction and the vector from a to the point, divided by the
    // line's length; a and b must differ. For the point (19, 30) and the line from (30, 20) to
    // (10, 40) this is 20 / 28.28, about 0.71.
    const float dx = bx - ax, dy = by - ay;
    return std::fabs(dy * (px - ax) - dx * (py - ay)) / std::sqrt(dx * dx + dy * dy);
}

// A 4 x 4 texture raster with one colour per 2 x 2 quadrant.
constexpr uint32_t kQuadrants[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};

// The caller takes ownership. Null means that the raster could not be created; after a failed lock
// the raster is still returned, so that it can be given back.
Raster* MakeQuadrantTexture() {
    Raster* r = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
    if (!r) return nullptr;
    uint8_t* pixels = RasterLock(r, 0, RASTER_LOCK_WRITE);
    if (!pixels) return r;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Halving the coordinates picks the quadrant: x = 3, y = 1 gives 0 * 2 + 1, the second
            // colour.
            const uint32_t c = kQuadrants[(y / 2) * 2 + x / 2];
            // Rows are found through the stride, which may be larger than the 16 bytes of four
            // pixels, and memcpy makes no demand on the alignment of the byte pointer.
            std::memcpy(pixels + y * r->stride + x * 4, &c, 4);
        }
    RasterUnlock(r);
    return r;
}

// The drawn shapes do not overlap, so the expected colour of a pixel follows from its position
// alone. The picture is read after the end of the update and before the frame is shown.
TEST_F(D3D8FrameTest, ClearedFrameWithTwoDPrimitivesMatchesPixelByPixel) {
    const RGBA background = Colour(0, 0, 128);
    ASSERT_NE(CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);

    const Im2DVertex line[2] = {V(2, 5, 0xFFFF0000), V(30, 5, 0xFFFF0000)};
    EXPECT_TRUE(D3D8Im2DRenderLine(line, 2, 0, 1));
    // A right triangle with its corner at (10, 20) and legs of 20 pixels.
    // Counter-clockwise on screen: the default culling drops clockwise triangles.
    const Im2DVertex triangle[3] = {V(10, 20, 0xFF00FF00), V(10, 40, 0xFF00FF00),
                                    V(30, 20, 0xFF00FF00)};
    EXPECT_TRUE(D3D8Im2DRenderTriangle(triangle, 3, 0, 1, 2));

    Raster* texture = Keep(MakeQuadrantTexture());
    ASSERT_NE(texture, nullptr);
    // The raster drawing functions take their target from the context stack, so the camera's
    // raster is pushed for them and popped again before the update ends.
    ASSERT_NE(RasterPushContext(camera->colourRaster), nullptr);
    const int32_t at[2] = {40, 8};
    EXPECT_TRUE(D3D8RasterRenderFast(texture, const_cast<int32_t*>(at), 0));
    // The 4 x 4 texture is stretched by 4, so each quadrant covers 8 x 8 pixels.
    Rect scaled = {40, 24, 16, 16};
    EXPECT_NE(RasterRenderScaled(texture, &scaled), nullptr);
    ASSERT_NE(RasterPopContext(), nullptr);
    ASSERT_NE(CameraEndUpdate(camera), nullptr);

    int w = 0, h = 0;
    const std::vector<uint32_t> pixels = ReadBackBuffer(&w, &h);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    int checked = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = pixels[y * w + x];
            uint32_t expected = kBackground;
            // Line ends and pixels on the triangle's slanted edge may go either way.
            if (y == 5 && (x == 2 || x == 29 || x == 30)) continue;
            if (y == 5 && x > 2 && x < 29) expected = kRed;
            const bool inTriangle = x >= 10 && y >= 20 && (x - 10) + (y - 20) < 20;
            // 0.75 skips the slanted edge and its direct neighbours, which lie about 0.71 away;
            // the next diagonal, at 1.41, is checked.
            if (x >= 10 && y >= 20 && EdgeDistance(x, y, 30, 20, 10, 40) < 0.75f) continue;
            // The two legs run exactly through pixel positions, so this column and the row below
            // are left out as well.
            if (x == 10 && y >= 20 && y <= 40) continue;
            if (y == 20 && x >= 10 && x <= 30) continue;
            if (inTriangle) expected = kGreen;
            if (x >= 40 && x < 44 && y >= 8 && y < 12)
                expected = kQuadrants[((y - 8) / 2) * 2 + (x - 40) / 2] & 0xFFFFFF;
            if (x >= 40 && x < 56 && y >= 24 && y < 40) {
                // Linear filtering blends across the quadrant borders; the
                // centres of the quadrants are exact.
                const int qx = (x - 40) % 8, qy = (y - 24) % 8;
                // In each 8 x 8 block the pixels 2 to 5 in both directions remain, 16 out of 64.
                if (qx < 2 || qx > 5 || qy < 2 || qy > 5) continue;
                expected = kQuadrants[((y - 24) / 8) * 2 + (x - 40) / 8] & 0xFFFFFF;
            }
            EXPECT_EQ(p, expected) << "pixel " << x << "," << y;
            ++checked;
        }
    }
    // Guards against skipping too much. Of 64 * 48 = 3072 pixels, 295 are skipped: 3 on the line,
    // 100 along the triangle's edges and 192 in the scaled texture. That leaves 2777, just above
    // the limit of 2764, so another skipped area may need a new limit.
    EXPECT_GT(checked, w * h * 9 / 10);
    EXPECT_NE(CameraShowRaster(camera, nullptr, 0), nullptr);
    // The end of the update leaves the scene open; showing the frame is what closes it.
    EXPECT_EQ(g_d3d8.inScene, 0u);
}

TEST_F(D3D8FrameTest, SubRasterCameraClearsAndDrawsOnlyInItsRectangle) {
    const RGBA background = Colour(0, 0, 128);
    // The whole raster gets a known colour first, so that a clear or a draw that leaves the
    // rectangle is noticed.
    ASSERT_NE(CameraClear(camera, &background, CAMERA_CLEAR_IMAGE), nullptr);

    // Created without a size, because RasterMakeSubRaster supplies the rectangle and ties it to
    // the camera's raster.
    Raster* sub = Keep(RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA));
    ASSERT_NE(sub, nullptr);
    const Rect rect = {8, 4, 20, 10};
    ASSERT_NE(RasterMakeSubRaster(sub, camera->colourRaster, &rect), nullptr);
    Camera* inner = CameraCreate();
    ASSERT_NE(inner, nullptr);
    inner->colourRaster = sub;
    const RGBA red = Colour(255, 0, 0);
    EXPECT_NE(CameraClear(inner, &red, CAMERA_CLEAR_IMAGE), nullptr);
    D3DVIEWPORT8 viewport{};
    // The clear leaves its viewport set on the device, which shows that the rectangle was passed
    // on as it is.
    ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);
    EXPECT_EQ(viewport.X, 8u);
    EXPECT_EQ(viewport.Y, 4u);
    EXPECT_EQ(viewport.Width, 20u);
    EXPECT_EQ(viewport.Height, 10u);

    // Vertices are relative to the sub-raster: (0, 0) lands at (8, 4).
    ASSERT_NE(CameraBeginUpdate(inner), nullptr);
    // The strip starts counter-clockwise on screen, as the default culling needs. It covers 3 x 3
    // pixels, which land at x 8 to 10 and y 4 to 6.
    const Im2DVertex square[4] = {V(0, 0, 0xFF00FF00), V(0, 3, 0xFF00FF00), V(3, 0, 0xFF00FF00),
                                  V(3, 3, 0xFF00FF00)};
    EXPECT_TRUE(D3D8Im2DRenderPrimitive(PRIMITIVE_TRIANGLE_STRIP, square, 4));
    EXPECT_NE(CameraEndUpdate(inner), nullptr);
    // The raster is detached before the camera goes, as it was already handed to Keep.
    inner->colourRaster = nullptr;
    CameraDestroy(inner);

    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint32_t expected = kBackground;
            if (x >= 8 && x < 28 && y >= 4 && y < 14) expected = kRed;
            // Tested after the red rectangle because the green square lies inside it and must win.
            if (x >= 8 && x < 11 && y >= 4 && y < 7) expected = kGreen;
            // A fatal assertion stops at the first wrong pixel instead of reporting thousands.
            ASSERT_EQ(pixels[y * kWidth + x], expected) << "pixel " << x << "," << y;
        }
    }
}

// Begin and end update set and clear the current camera, while the scene stays open across both
// cameras until the frame is shown.
TEST_F(D3D8FrameTest, TwoCamerasShareOneSceneUntilTheFrameIsShown) {
    Camera* second = CameraCreate();
    ASSERT_NE(second, nullptr);
    second->colourRaster = camera->colourRaster;
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(g_d3d8.inScene, 1u);
    ASSERT_NE(CameraEndUpdate(camera), nullptr);
    // The layer refuses a second BeginScene; the driver does not ask for one.
    EXPECT_NE(CameraBeginUpdate(second), nullptr);
    EXPECT_EQ(g_d3d8.currentCamera, second);
    EXPECT_NE(CameraEndUpdate(second), nullptr);
    EXPECT_EQ(g_d3d8.currentCamera, nullptr);
    EXPECT_EQ(g_d3d8.inScene, 1u);
    EXPECT_NE(CameraShowRaster(camera, nullptr, 0), nullptr);
    EXPECT_EQ(g_d3d8.inScene, 0u);
    second->colourRaster = nullptr;
    CameraDestroy(second);
}

// The two queries separate the reasons to refuse: this window has no area but is not minimised,
// the next one is minimised but still reports 64 x 48.
D3D8WindowInfo EmptyWindow(void*) { return {0, 0, false}; }
D3D8WindowInfo MinimisedWindow(void*) { return {64, 48, true}; }

TEST_F(D3D8FrameTest, EmptyOrMinimisedWindowRefusesWithoutAReset) {
    const RGBA red = Colour(255, 0, 0);
    // Kept for comparison: an unchanged back buffer pointer, mode size and restorePending together
    // show that the refusal touched nothing.
    IDirect3DSurface8* back = g_d3d8.backBuffer;
    for (D3D8WindowQuery query : {EmptyWindow, MinimisedWindow}) {
        D3D8SetWindowQuery(query);
        EXPECT_EQ(CameraClear(camera, &red, CAMERA_CLEAR_IMAGE), nullptr);
        EXPECT_EQ(CameraBeginUpdate(camera), nullptr);
        EXPECT_EQ(g_d3d8.inScene, 0u);
        EXPECT_EQ(g_d3d8.currentMode.width, 64u);
        EXPECT_EQ(g_d3d8.currentMode.height, 48u);
        EXPECT_EQ(g_d3d8present.restorePending, 0u);
        EXPECT_EQ(g_d3d8.backBuffer, back);
    }
    // With the replacement query removed, the same camera can draw again at once, with no restore
    // in between.
    D3D8SetWindowQuery(nullptr);
    EXPECT_NE(CameraBeginUpdate(camera), nullptr);
    EXPECT_NE(CameraEndUpdate(camera), nullptr);
}

TEST_F(D3D8FrameTest, ResizedWindowResetsTheBackBufferAtTheNextClear) {
    // Nothing tells the driver about the new size; the clear that follows has to notice it and
    // reset before it draws.
    SDL_SetWindowSize(window, 96, 72);
    const RGBA red = Colour(255, 0, 0);
    ASSERT_NE(CameraClear(camera, &red, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
    EXPECT_EQ(g_d3d8.currentMode.width, 96u);
    EXPECT_EQ(g_d3d8.currentMode.height, 72u);
    EXPECT_EQ(g_d3d8present.restorePending, 0u);
    int w = 0, h = 0;
    const std::vector<uint32_t> pixels = ReadBackBuffer(&w, &h);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 72);
    ASSERT_FALSE(pixels.empty());
    // The camera raster keeps its 64 x 48 and clears only that.
    EXPECT_EQ(pixels[0], kRed);
    // This is the last pixel of the 64 x 48 raster. Rows are now 96 pixels long, so the index uses
    // the new width.
    EXPECT_EQ(pixels[47 * w + 63], kRed);
    // Drawing goes on with re-created buffers.
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    const Im2DVertex square[4] = {V(0, 0, 0xFF00FF00), V(0, 4, 0xFF00FF00), V(4, 0, 0xFF00FF00),
                                  V(4, 4, 0xFF00FF00)};
    EXPECT_TRUE(D3D8Im2DRenderPrimitive(PRIMITIVE_TRIANGLE_STRIP, square, 4));
    EXPECT_NE(CameraEndUpdate(camera), nullptr);
    // Pixel (1, 1) lies inside the 4 x 4 square, and the row length is again the new 96.
    EXPECT_EQ(ReadBackBuffer()[1 * 96 + 1], kGreen);
}

TEST_F(D3D8FrameTest, ViewAndProjectionMatricesFollowTheCamera) {
    struct Case {
        int32_t projection;
        float m33, m34, m43, m44;
    };
    // near 1, far 101.
    const Case cases[] = {{PROJECTION_PERSPECTIVE, 1.01f, 1.0f, -1.01f, 0.0f},
                          {PROJECTION_PARALLEL, 0.01f, 0.0f, -0.01f, 1.0f}};
    Frame* frame = FrameCreate();
    ASSERT_NE(frame, nullptr);
    const Vector3 offset = {1.0f, 2.0f, 3.0f};
    FrameTranslate(frame, &offset, COMBINE_REPLACE);
    CameraSetFrame(camera, frame);
    const Vector2 viewWindow = {0.5f, 0.25f};
    const Vector2 viewOffset = {0.5f, 0.25f};
    CameraSetViewWindow(camera, &viewWindow);
    CameraSetViewOffset(camera, &viewOffset);
    CameraSetNearClipPlane(camera, 1.0f);
    CameraSetFarClipPlane(camera, 101.0f);
    for (const Case& c : cases) {
        CameraSetProjection(camera, c.projection);
        // The matrices are worked out in begin update, so a change of projection is visible only
        // after this call.
        ASSERT_NE(CameraBeginUpdate(camera), nullptr);
        float p[16];
        D3D8GetTransform(D3DTS_PROJECTION, p);
        D3DMATRIX sent{};
        ASSERT_EQ(device->GetTransform(D3DTS_PROJECTION, &sent), D3D_OK);
        // The driver's copy and the matrix held by the device must agree in all 16 floats, 64
        // bytes, bit for bit.
        EXPECT_EQ(std::memcmp(p, &sent, 64), 0);
        EXPECT_FLOAT_EQ(p[0], 2.0f);
        EXPECT_FLOAT_EQ(p[5], 4.0f);
        EXPECT_FLOAT_EQ(p[8], 1.0f); // offset x times 1 / window x
        EXPECT_FLOAT_EQ(p[9], 1.0f);
        EXPECT_FLOAT_EQ(p[12], -1.0f);
        EXPECT_FLOAT_EQ(p[13], -1.0f);
        EXPECT_NEAR(p[10], c.m33, 1e-6f);
        EXPECT_FLOAT_EQ(p[11], c.m34);
        EXPECT_NEAR(p[14], c.m43, 1e-6f);
        EXPECT_FLOAT_EQ(p[15], c.m44);

        // The camera at (1, 2, 3) looking down +z: the inverse moves by
        // (-1, -2, -3) and the first column turns over.
        float v[16];
        D3D8GetTransform(D3DTS_VIEW, v);
        // Row by row, with the translation in the last row: x is 1 and not -1 because the first
        // column is negated after the inversion.
        const float expected[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -2, -3, 1};
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(v[i] + 0.0f, expected[i]) << i;
        ASSERT_NE(CameraEndUpdate(camera), nullptr);
    }
    // The camera lets go of the frame before it is destroyed, so it keeps no pointer to it.
    CameraSetFrame(camera, nullptr);
    FrameDestroy(frame);
}

TEST_F(D3D8FrameTest, IndexedQuadUsesTheIndexBufferAndWrapsWithADiscard) {
    const RGBA background = Colour(0, 0, 128);
    ASSERT_NE(CameraClear(camera, &background, CAMERA_CLEAR_IMAGE), nullptr);
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    const Im2DVertex quad[4] = {V(4, 4, 0xFFFF0000), V(12, 4, 0xFFFF0000), V(4, 12, 0xFFFF0000),
                                V(12, 12, 0xFFFF0000)};
    // Both triangles run counter-clockwise on screen, so the default culling keeps them.
    const uint16_t indices[6] = {0, 2, 1, 1, 2, 3};
    EXPECT_EQ(g_d3d8im2d.indexPosition, 0u);
    EXPECT_TRUE(D3D8Im2DRenderIndexedPrimitive(PRIMITIVE_TRIANGLE_LIST, quad, 4, indices, 6));
    // The position counts indices and not bytes, and moves on by the 6 just written.
    EXPECT_EQ(g_d3d8im2d.indexPosition, 6u);
    // Near the end the index buffer starts again from 0.
    g_d3d8im2d.indexPosition = D3D8_IM2D_MAX_INDICES - 5;
    const Im2DVertex quad2[4] = {V(20, 4, 0xFF00FF00), V(28, 4, 0xFF00FF00), V(20, 12, 0xFF00FF00),
                                 V(28, 12, 0xFF00FF00)};
    EXPECT_TRUE(D3D8Im2DRenderIndexedPrimitive(PRIMITIVE_TRIANGLE_LIST, quad2, 4, indices, 6));
    // Only 5 places were left for 6 indices, so writing started at 0 and ended at 6 instead of
    // running past the buffer.
    EXPECT_EQ(g_d3d8im2d.indexPosition, 6u);
    // An index past the vertices is refused before anything is written.
    const uint16_t bad[6] = {0, 1, 2, 2, 1, 4};
    const uint32_t before = g_d3d8im2d.indexPosition;
    EXPECT_FALSE(D3D8Im2DRenderIndexedPrimitive(PRIMITIVE_TRIANGLE_LIST, quad2, 4, bad, 6));
    // With 4 vertices the valid indices are 0 to 3, so the 4 in the list refuses the whole call
    // and the position stays.
    EXPECT_EQ(g_d3d8im2d.indexPosition, before);
    ASSERT_NE(CameraEndUpdate(camera), nullptr);

    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    // This area holds both quads. The first must still be red, although the buffer was started
    // again after it was drawn.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint32_t expected = kBackground;
            if (y >= 4 && y < 12 && x >= 4 && x < 12) expected = kRed;
            if (y >= 4 && y < 12 && x >= 20 && x < 28) expected = kGreen;
            EXPECT_EQ(pixels[y * kWidth + x], expected) << x << "," << y;
        }
    }
}

// A reset puts the device back to its default states, so light, culling and blending are set
// before the loss and read from the device itself afterwards.
TEST_F(D3D8FrameTest, LostDeviceSkipsFramesThenResetsAndResendsStates) {
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(D3D8SetLight(0, &light));
    ASSERT_TRUE(D3D8EnableLight(0, 1));
    ASSERT_TRUE(D3D8SetEngineRenderState(RENDERSTATE_CULL_MODE, CULL_NONE));
    ASSERT_TRUE(D3D8SetEngineRenderState(RENDERSTATE_SRC_BLEND, BLEND_ONE));
    // Engine render states are gathered first; the flush sends them, so the device really holds
    // them before it is lost.
    D3D8FlushRenderStates();

    D3D8TestLoseDevice(device, 2);
    const RGBA red = Colour(255, 0, 0);
    // Two frames in which nothing can be drawn.
    EXPECT_NE(CameraClear(camera, &red, CAMERA_CLEAR_IMAGE), nullptr);
    // While the device is lost, the clear still reports success, but begin update refuses, and
    // callers must then skip their drawing.
    EXPECT_EQ(CameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(CameraShowRaster(camera, nullptr, 0), nullptr);
    // Waiting for a lost device does not count as a pending restore; the flag is for a restore
    // that was tried and failed.
    EXPECT_EQ(g_d3d8present.restorePending, 0u);

    // The next begin update finds the device ready to be reset.
    EXPECT_NE(CameraClear(camera, &red, CAMERA_CLEAR_IMAGE), nullptr);
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(g_d3d8present.restorePending, 0u);
    // The index buffer must exist again after the reset, or indexed 2D drawing would have nothing
    // to write to.
    EXPECT_NE(g_d3d8im2d.indexBuffer, nullptr);
    uint32_t value = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &value), D3D_OK);
    EXPECT_EQ(value, D3DCULL_NONE);
    ASSERT_EQ(device->GetRenderState(D3DRS_SRCBLEND, &value), D3D_OK);
    EXPECT_EQ(value, D3DBLEND_ONE);
    uint32_t enabled = 0;
    ASSERT_EQ(device->GetLightEnable(0, &enabled), D3D_OK);
    // Compared with 0 rather than 1, since a device may report an enabled light as another
    // non-zero value.
    EXPECT_NE(enabled, 0u);
    D3DLIGHT8 sent{};
    ASSERT_EQ(device->GetLight(0, &sent), D3D_OK);
    EXPECT_EQ(sent.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(sent.Diffuse.g, 0.5f);

    const Im2DVertex square[4] = {V(0, 0, 0xFF00FF00), V(0, 4, 0xFF00FF00), V(4, 0, 0xFF00FF00),
                                  V(4, 4, 0xFF00FF00)};
    EXPECT_TRUE(D3D8Im2DRenderPrimitive(PRIMITIVE_TRIANGLE_STRIP, square, 4));
    ASSERT_NE(CameraEndUpdate(camera), nullptr);
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[1 * kWidth + 1], kGreen);
    EXPECT_NE(CameraShowRaster(camera, nullptr, 0), nullptr);
    // Frames go on as before.
    EXPECT_NE(CameraClear(camera, &red, CAMERA_CLEAR_IMAGE), nullptr);
    // Pixel (10, 10) lies outside the green square, so red here comes from the clear.
    EXPECT_EQ(ReadBackBuffer()[10 * kWidth + 10], kRed);
}

// One creation fails after the device can already be reset. Drawing is refused while
// restorePending is 1, and the next begin update tries the restore again without help from the
// caller.
TEST_F(D3D8FrameTest, FailedRestoreDrawsNothingAndIsRetriedNextFrame) {
    D3D8TestLoseDevice(device, 0);
    D3D8TestFailCreations(device, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(CameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(g_d3d8present.restorePending, 1u);
    const Im2DVertex square[4] = {V(0, 0, 0xFF00FF00), V(0, 4, 0xFF00FF00), V(4, 0, 0xFF00FF00),
                                  V(4, 4, 0xFF00FF00)};
    EXPECT_FALSE(D3D8Im2DRenderPrimitive(PRIMITIVE_TRIANGLE_STRIP, square, 4));

    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(g_d3d8present.restorePending, 0u);
    EXPECT_TRUE(D3D8Im2DRenderPrimitive(PRIMITIVE_TRIANGLE_STRIP, square, 4));
    EXPECT_NE(CameraEndUpdate(camera), nullptr);
    EXPECT_EQ(ReadBackBuffer()[kWidth + 1], kGreen);
}

TEST_F(D3D8FrameTest, ResizeReportsAFailedRestore) {
    // So many failures are set that further attempts within the same call fail too.
    D3D8TestFailCreations(device, 1000, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_FALSE(D3D8ResizeBackBuffer(80, 60));
    EXPECT_EQ(g_d3d8present.restorePending, 1u);
    // The mode keeps the old width after the failed resize; 80 is taken over when the resize
    // succeeds.
    EXPECT_EQ(g_d3d8.currentMode.width, 64u);
    // A count of 0 switches the failures off, so the next begin update can finish the restore.
    D3D8TestFailCreations(device, 0, D3D_OK);
    // The next frame restores and draws.
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(g_d3d8present.restorePending, 0u);
    EXPECT_NE(CameraEndUpdate(camera), nullptr);
    EXPECT_TRUE(D3D8ResizeBackBuffer(80, 60));
    EXPECT_EQ(g_d3d8.currentMode.width, 80u);
    EXPECT_EQ(g_d3d8.currentMode.height, 60u);
}

TEST_F(D3D8FrameTest, WindowRasterOutlivesAFailedResetAndIsRebuiltByTheNextOne) {
    SDL_Window* other =
        SDL_CreateWindow("other", 0, 0, 32, 24, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(other, nullptr) << SDL_GetError();
    Camera* view = CameraCreate();
    ASSERT_NE(view, nullptr);
    // This gives the new camera a colour and a depth raster for the second window, which the test
    // itself destroys later.
    ASSERT_TRUE(D3D8CameraResizeSwapChain(view, other));
    // The extension stays with its raster across resets, while the swap chain and surface pointers
    // in it are replaced. The checks therefore read them through ext each time.
    D3D8RasterExtension* ext = D3D8RasterGetExtension(view->colourRaster);
    ASSERT_NE(ext->swapChain, nullptr);

    // The first reset fails after the swap chain was released; the next
    // frame releases again before its reset, and must not release it twice.
    D3D8TestLoseDevice(device, 0);
    // One failed reset means that the first BeginScene returns 0 and the second succeeds without
    // further action.
    D3D8TestFailResets(device, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(D3D8BeginScene(), 0u);
    EXPECT_EQ(D3D8BeginScene(), 1u);
    EXPECT_EQ(g_d3d8present.restorePending, 0u);
    ASSERT_NE(ext->swapChain, nullptr);
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(static_cast<IDirect3DSwapChain8*>(ext->swapChain)
                  ->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back),
              D3D_OK);
    // The raster must point to the back buffer of the rebuilt swap chain and not to the released
    // one.
    EXPECT_EQ(ext->object, back);
    // GetBackBuffer adds a reference. It has to be returned, because a back buffer that is still
    // held would make the next reset fail.
    back->Release();
    EXPECT_TRUE(D3D8RasterShowRaster(view->colourRaster, nullptr, 0));

    // A window raster destroyed between a failed reset and the next one
    // gives nothing back twice either.
    D3D8TestLoseDevice(device, 0);
    D3D8TestFailResets(device, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(D3D8BeginScene(), 0u);
    // The rasters go while their swap chain is already released, so their destruction has to cope
    // with that. The next reset must then no longer find them.
    RasterDestroy(view->colourRaster);
    RasterDestroy(view->depthRaster);
    view->colourRaster = view->depthRaster = nullptr;
    CameraDestroy(view);
    EXPECT_EQ(D3D8BeginScene(), 1u);
    SDL_DestroyWindow(other);
}

// Vertical sync is part of the swap effect in the present parameters, so changing it takes a
// device reset. The steps switch it on, repeat, switch it off and repeat, starting from off.
TEST_F(D3D8FrameTest, VerticalSyncSwitchResetsOnlyOnAChange) {
    EXPECT_EQ(g_d3d8.presentParameters.SwapEffect, D3DSWAPEFFECT_COPY);
    const struct {
        int32_t flags;
        uint32_t swapEffect;
    } steps[] = {{1, D3DSWAPEFFECT_COPY_VSYNC},
                 {1, D3DSWAPEFFECT_COPY_VSYNC},
                 {0, D3DSWAPEFFECT_COPY},
                 {0, D3DSWAPEFFECT_COPY}};
    for (const auto& step : steps) {
        ASSERT_NE(CameraBeginUpdate(camera), nullptr);
        ASSERT_NE(CameraEndUpdate(camera), nullptr);
        EXPECT_TRUE(D3D8RasterShowRaster(camera->colourRaster, nullptr, step.flags));
        EXPECT_EQ(g_d3d8.presentParameters.SwapEffect, step.swapEffect);
        EXPECT_EQ(g_d3d8present.restorePending, 0u);
        // A reset releases the index buffer, so after a switch it must have been created again
        // before the next frame draws.
        EXPECT_NE(g_d3d8im2d.indexBuffer, nullptr);
    }
}

} // namespace
