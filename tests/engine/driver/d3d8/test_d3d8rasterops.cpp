// Raster locks, context clears and raster drawing on the real layer.
#include <gtest/gtest.h>

#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/driver/d3d8/frame_fixture.h"

namespace {

// Adds two helpers to the frame fixture, which supplies the device, the camera and the back buffer
// read: one takes the pending error, the other reads a pixel of a locked raster.
class RasterOps : public D3D8FrameTest {
protected:
    // Reading the error also clears it, so a call whose result is dropped serves to discard older
    // errors before a check.
    int32_t TakeError() {
        EngineError e{};
        ErrorGetAndClear(&e);
        return e.code;
    }
    // Valid only between lock and unlock, as pixels is null otherwise, and only for rasters with 4
    // bytes a pixel. The stride is in bytes.
    static uint32_t At(const Raster* r, int x, int y) {
        uint32_t p = 0;
        std::memcpy(&p, r->pixels + y * r->stride + x * 4, 4);
        return p;
    }
};

TEST_F(RasterOps, LevelLocksDescribeTheLevelUntilUnlocked) {
    Raster* texture = Keep(
        RasterCreate(256, 64, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP));
    ASSERT_NE(texture, nullptr);
    struct Case {
        int32_t level, width, height;
    };
    // Each level halves both sides, but not below 1: level 2 of 256 x 64 is 64 x 16, and level 8
    // is 1 x 1 although 64 >> 8 is 0. Level 0 comes last to show that the full size is back.
    for (const Case c : {Case{2, 64, 16}, Case{8, 1, 1}, Case{0, 256, 64}}) {
        uint8_t* pixels = RasterLock(texture, c.level, RASTER_LOCK_READ);
        ASSERT_NE(pixels, nullptr) << c.level;
        EXPECT_EQ(texture->width, c.width);
        EXPECT_EQ(texture->height, c.height);
        EXPECT_EQ(texture->stride, c.width * 4);
        EXPECT_EQ(texture->privateFlags & RASTER_PRIVATE_LOCKED_READ, RASTER_PRIVATE_LOCKED_READ);
        // A locked raster cannot be locked again.
        TakeError();
        // The refused second lock must leave the first one intact, as the unlock below still has
        // to restore the full size.
        EXPECT_EQ(RasterLock(texture, 0, RASTER_LOCK_READ), nullptr);
        EXPECT_EQ(TakeError(), ERR_RASTER_LOCK);
        RasterUnlock(texture);
        EXPECT_EQ(texture->width, 256);
        EXPECT_EQ(texture->height, 64);
        EXPECT_EQ(texture->pixels, nullptr);
        EXPECT_EQ(
            texture->privateFlags & (RASTER_PRIVATE_LOCKED_READ | RASTER_PRIVATE_LOCKED_WRITE), 0);
    }
    // Calls the driver's unlock directly to see its own answer for a raster that is not locked.
    EXPECT_FALSE(D3D8RasterUnlock(nullptr, texture, 0));
    EXPECT_EQ(TakeError(), ERR_RASTER_NOT_LOCKED);
    // Depth rasters have no lockable pixels.
    EXPECT_EQ(RasterLock(camera->depthRaster, 0, RASTER_LOCK_READ), nullptr);
    EXPECT_EQ(TakeError(), ERR_RASTER_LOCK);
}

TEST_F(RasterOps, CameraLocksReadAndWriteTheBackBuffer) {
    const RGBA red = Colour(255, 0, 0);
    ASSERT_NE(CameraClear(camera, &red, CAMERA_CLEAR_IMAGE), nullptr);
    Raster* colour = camera->colourRaster;
    uint8_t* pixels = RasterLock(colour, 0, RASTER_LOCK_READ);
    ASSERT_NE(pixels, nullptr);
    // The mask drops the top byte, so the check does not depend on the alpha the back buffer
    // holds.
    EXPECT_EQ(At(colour, 0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(At(colour, kWidth - 1, kHeight - 1) & 0xFFFFFF, 0xFF0000u);
    // A read lock does not write back what is changed.
    const uint32_t blue = 0xFF0000FF;
    std::memcpy(pixels, &blue, 4);
    RasterUnlock(colour);
    // Still red, so the lock handed out a copy and not the back buffer itself.
    EXPECT_EQ(ReadBackBuffer()[0], 0xFF0000u);

    // A written sub-raster lands at its place in the back buffer.
    Raster* sub = Keep(RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA));
    const Rect rect = {10, 6, 4, 3};
    ASSERT_NE(RasterMakeSubRaster(sub, colour, &rect), nullptr);
    // The pointer starts at the corner of the sub-raster, so the loop below counts from 0 and
    // leaves the offset of 10, 6 to the driver.
    pixels = RasterLock(sub, 0, RASTER_LOCK_WRITE);
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) std::memcpy(pixels + y * sub->stride + x * 4, &blue, 4);
    // Unlocking is the step that carries written pixels to the back buffer.
    RasterUnlock(sub);
    const std::vector<uint32_t> back = ReadBackBuffer();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The rectangle is 4 wide and 3 high, so it covers x 10 to 13 and y 6 to 8. All other
            // pixels must have kept the red of the clear.
            const bool inside = x >= 10 && x < 14 && y >= 6 && y < 9;
            ASSERT_EQ(back[y * kWidth + x], inside ? 0x0000FFu : 0xFF0000u) << x << "," << y;
        }
}

TEST_F(RasterOps, CameraLockOfALevelPastTheWordSizeDescribesOnePixel) {
    // A camera raster has one surface whatever level is asked; a level of 32
    // or more still halves the size down to 1 x 1.
    Raster* colour = camera->colourRaster;
    // Shifting a 32-bit value by 32 or more is undefined in C++, and on x86 a shift by 33 usually
    // acts like one by 1. Levels 33 and 255 would reveal a size worked out that way.
    for (const int32_t level : {5, 33, 255}) {
        ASSERT_NE(RasterLock(colour, level, RASTER_LOCK_READ), nullptr) << level;
        EXPECT_EQ(colour->width, level == 5 ? kWidth >> 5 : 1) << level;
        EXPECT_EQ(colour->height, 1) << level;
        RasterUnlock(colour);
        EXPECT_EQ(colour->width, kWidth);
        EXPECT_EQ(colour->height, kHeight);
    }
}

TEST_F(RasterOps, ClearRectFillsOnlyTheRectangleOfTheContext) {
    Raster* texture = Keep(RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(RasterPushContext(texture), nullptr);
    // The clear takes no target. It fills the raster on top of the context stack, which is why the
    // texture is pushed first.
    EXPECT_TRUE(D3D8RasterClear(nullptr, nullptr, static_cast<int32_t>(0xFF000000u)));
    // A rectangle past the raster's edge is cut to the raster.
    Rect rect = {6, 5, 10, 10};
    // The rectangle would reach x 15 and y 14. Cut to the 8 x 8 raster it leaves x 6 to 7 and y 5
    // to 7, six pixels.
    EXPECT_TRUE(D3D8RasterClearRect(nullptr, &rect, static_cast<int32_t>(0xFF123456u)));
    ASSERT_NE(RasterPopContext(), nullptr);
    ASSERT_NE(RasterLock(texture, 0, RASTER_LOCK_READ), nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(At(texture, x, y), (x >= 6 && y >= 5) ? 0xFF123456u : 0xFF000000u);
    RasterUnlock(texture);

    // On the camera the clear goes through the device.
    const RGBA red = Colour(255, 0, 0);
    ASSERT_NE(CameraClear(camera, &red, CAMERA_CLEAR_IMAGE), nullptr);
    ASSERT_NE(RasterPushContext(camera->colourRaster), nullptr);
    Rect cameraRect = {0, 0, kWidth, kHeight};
    D3DVIEWPORT8 full{0, 0, kWidth, kHeight, 0.0f, 1.0f};
    // A Direct3D clear is limited to the viewport, so the viewport is opened to the whole target
    // first.
    device->SetViewport(&full);
    Rect green = {2, 3, 5, 4};
    EXPECT_TRUE(D3D8RasterClearRect(nullptr, &green, static_cast<int32_t>(0xFF00FF00u)));
    (void)cameraRect;
    ASSERT_NE(RasterPopContext(), nullptr);
    const std::vector<uint32_t> back = ReadBackBuffer();
    // This corner holds the green area, x 2 to 6 and y 3 to 6, with a red border on each side of
    // it.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 3 && y < 7;
            EXPECT_EQ(back[y * kWidth + x], inside ? 0x00FF00u : 0xFF0000u) << x << "," << y;
        }
}

TEST_F(RasterOps, RenderCombinationsCopyDrawOrFail) {
    Raster* source = Keep(RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888));
    Raster* target = Keep(RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(RasterPushContext(source), nullptr);
    EXPECT_TRUE(D3D8RasterClear(nullptr, nullptr, static_cast<int32_t>(0xFFABCDEFu)));
    ASSERT_NE(RasterPopContext(), nullptr);

    ASSERT_NE(RasterPushContext(target), nullptr);
    // Zero marks the pixels that no later call may touch.
    EXPECT_TRUE(D3D8RasterClear(nullptr, nullptr, 0));
    int32_t at[2] = {2, 3};
    TakeError();
    EXPECT_TRUE(D3D8RasterRenderFast(source, at, 0));
    // Scaled into a texture cannot be done.
    int32_t rect[4] = {0, 0, 8, 8};
    // The refused calls must not write either: the pixel check below accepts the result of the
    // fast copy alone.
    EXPECT_FALSE(D3D8RasterRenderScaled(source, rect, 0));
    EXPECT_EQ(TakeError(), ERR_DRIVER);
    // Depth rasters are never a source.
    EXPECT_FALSE(D3D8RasterRender(camera->depthRaster, at, 0));
    EXPECT_EQ(TakeError(), ERR_DRIVER);
    ASSERT_NE(RasterPopContext(), nullptr);
    ASSERT_NE(RasterLock(target, 0, RASTER_LOCK_READ), nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The 4 x 4 source placed at 2, 3 covers x 2 to 5 and y 3 to 6.
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            EXPECT_EQ(At(target, x, y), inside ? 0xFFABCDEFu : 0u) << x << "," << y;
        }
    RasterUnlock(target);

    // Drawing into the camera puts the engine's render states back.
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
    ASSERT_NE(RasterPushContext(camera->colourRaster), nullptr);
    const int32_t codes[] = {RENDERSTATE_SRC_BLEND,           RENDERSTATE_DEST_BLEND,
                             RENDERSTATE_VERTEX_ALPHA_ENABLE, RENDERSTATE_TEXTURE_FILTER,
                             RENDERSTATE_TEXTURE_ADDRESS_U,   RENDERSTATE_TEXTURE_RASTER};
    // Stored as uintptr_t because one of the states, the texture raster, is a pointer.
    uintptr_t before[6] = {}, after[6] = {};
    for (int i = 0; i < 6; ++i) D3D8GetEngineRenderState(codes[i], &before[i]);
    // Drawing into the camera goes through the device and needs states of its own, so it has to
    // happen inside the camera update and put the old values back.
    EXPECT_TRUE(D3D8RasterRender(source, at, 0));
    for (int i = 0; i < 6; ++i) D3D8GetEngineRenderState(codes[i], &after[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(before[i], after[i]) << codes[i];
    ASSERT_NE(RasterPopContext(), nullptr);
    ASSERT_NE(CameraEndUpdate(camera), nullptr);
    const std::vector<uint32_t> back = ReadBackBuffer();
    // The first and last pixel of the drawn square, at 2, 3 and 5, 6, prove both its place and its
    // size.
    EXPECT_EQ(back[3 * kWidth + 2], 0xABCDEFu);
    EXPECT_EQ(back[6 * kWidth + 5], 0xABCDEFu);
}

} // namespace
