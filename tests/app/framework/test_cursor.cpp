// The drawn cursor: its picture read from the data folder, push and pop, and
// drawing at scaled, clamped positions on the real driver (frames read back
// and written as cursor_*.png beside the test).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/cursor.h"
#include "app/framework/platform.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/tool/png/pngread.h"
#include "platform/window/window.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"

namespace {

// Pixels read back are compared as 0xRRGGBB with no alpha byte. This is the same colour that
// DrawAt clears to, so the two must change together.
constexpr uint32_t kBackground = 0x102030;
constexpr uint32_t kRed = 0xFF0000;
// The picture: 20 x 10, its left half opaque red, its right half transparent.
constexpr int kPictureWidth = 20;
constexpr int kPictureHeight = 10;

// Takes the place of the system cursor and keeps each position handed to it, so a test can see
// that moving the drawn cursor also moves the platform's one. Requests to show or hide are
// dropped.
class RecordingCursor final : public PlatformCursor {
public:
    void ShowCursor(int32_t) override {}
    void SetCursorPosition(const float p[2]) override { moves.push_back({p[0], p[1]}); }
    std::vector<std::vector<float>> moves;
};

// The parameter is the frame size. Each test gets its own hidden window, a started engine on the
// real driver and a camera whose two rasters match that size.
class CursorTest : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    // A failed ASSERT leaves this method early and skips the test body, but TearDown still runs.
    // That is why camera and window start as null and TearDown asks the engine how far it got.
    void SetUp() override {
        width = GetParam().first;
        height = GetParam().second;
        ASSERT_TRUE(PlatformVideoOpen());
        window = PlatformWindowCreate("cursor", width, height, PLATFORM_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        EngineSetDriver(D3D8GetEngineDriver());
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
        EngineOpenParams params{window};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        // Only a reader is registered, which is enough for the cursor to load its picture; the
        // test writes its files with WriteTestPng instead.
        ImageRegisterFileFormat("png", PngReadImage, nullptr);
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        camera->colourRaster = RasterCreate(width, height, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(width, height, 0, RASTER_TYPE_ZBUFFER);

        // The cursor reads ./data/images/cursor.png.
        previous = std::filesystem::current_path();
        std::filesystem::create_directories(dir.Path() / "data" / "images");
        // Pixels are 0xAARRGGBB. The transparent half is green with alpha 0, so drawing that
        // ignored alpha would show green there and fail the background checks.
        std::vector<uint32_t> picture(kPictureWidth * kPictureHeight);
        for (int y = 0; y < kPictureHeight; ++y)
            for (int x = 0; x < kPictureWidth; ++x)
                picture[y * kPictureWidth + x] = x < kPictureWidth / 2 ? 0xFFFF0000 : 0x0000FF00;
        ASSERT_TRUE(WriteTestPng(dir.File("data/images/cursor.png").c_str(), picture, kPictureWidth,
                                 kPictureHeight, true));
        // The working directory belongs to the whole process, so the old one is saved first and
        // put back in TearDown.
        std::filesystem::current_path(dir.Path());
    }
    // Steps back out of the temporary folder before the fixture's dir member is destroyed.
    void TearDown() override {
        std::filesystem::current_path(previous);
        if (camera) {
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        // Each check reads the state left by the line above, so a fully started engine goes
        // through stop, close and term, while one that only reached EngineInit goes straight to
        // term.
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        PlatformWindowDestroy(window);
        PlatformVideoClose();
    }

    // One frame with the cursor at (x, y); the pixels read back.
    std::vector<uint32_t> DrawAt(Cursor& cursor, float x, float y, const char* png) {
        const RGBA background{0x10, 0x20, 0x30, 255};
        CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        const float at[2] = {x, y};
        // The position is set on every call, so a frame never depends on where an earlier one left
        // the cursor.
        cursor.SetPosition(at);
        EXPECT_NE(CameraBeginUpdate(camera), nullptr);
        cursor.Draw(camera);
        CameraEndUpdate(camera);
        // Read only after the camera update has ended, so the pixels hold the finished frame.
        std::vector<uint32_t> px = D3D8ReadBackBuffer();
        EXPECT_EQ(px.size(), static_cast<size_t>(width * height));
        // The current directory is the temporary folder by now; going through previous puts the
        // picture where the test was started, so it outlives that folder.
        WriteTestPng((previous / png).string().c_str(), px, width, height);
        return px;
    }
    // Rows are stored top to bottom without padding: at width 800, the pixel (40, 30) is element
    // 30 * 800 + 40 = 24040.
    uint32_t At(const std::vector<uint32_t>& px, int x, int y) const {
        return px[static_cast<size_t>(y) * width + x];
    }

    int width = 0, height = 0;
    PlatformWindow* window = nullptr;
    Camera* camera = nullptr;
    TempDir dir;
    std::filesystem::path previous;
};

TEST_P(CursorTest, DrawsItsPictureScaledAtThePosition) {
    Cursor cursor;
    RecordingCursor system;
    cursor.SetPlatformCursor(&system);
    ASSERT_NE(cursor.GetImage(), nullptr);
    EXPECT_EQ(cursor.IsVisible(), 0);

    const std::string tag = std::to_string(width) + "x" + std::to_string(height);
    // Hidden: nothing drawn.
    std::vector<uint32_t> px = DrawAt(cursor, 40, 30, ("cursor_hidden_" + tag + ".png").c_str());
    for (uint32_t p : px) ASSERT_EQ(p, kBackground);

    cursor.SetVisible(1);
    // The picture is sized for an 800 x 600 frame and each axis scales by itself: 20 x 10 there,
    // 10 x 5 at 400 x 300, and 40 x 10 at 1600 x 600.
    const int w = kPictureWidth * width / 800;
    const int h = kPictureHeight * height / 600;
    // The platform cursor receives the fractional position unchanged, while the picture is
    // expected to start at the whole pixel (40, 30).
    px = DrawAt(cursor, 40.7f, 30.2f, ("cursor_" + tag + ".png").c_str());
    ASSERT_EQ(system.moves.back(), (std::vector<float>{40.7f, 30.2f}));
    // Counted so that a picture that is missing or mostly blended fails. At 400 x 300 the red half
    // is 5 x 5 pixels and at least 4 * 4 = 16 of them must be pure red.
    int red = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = At(px, x, y);
            const bool inRedHalf = x >= 40 && x < 40 + w / 2 && y >= 30 && y < 30 + h;
            if (p == kRed) {
                ++red;
                EXPECT_TRUE(inRedHalf) << x << "," << y;
            } else if (!inRedHalf) {
                // Outside the opaque half only the background or the blend at its edge.
                EXPECT_TRUE(p == kBackground || (x == 40 + w / 2 && y >= 30 && y < 30 + h))
                    << x << "," << y << " " << std::hex << p;
            }
        }
    }
    // The opaque half is red but for its blended edge column.
    EXPECT_GE(red, (w / 2 - 1) * (h - 1));
    // The middle of each half, well away from the blended edge. At 800 x 600 these are (45, 35) in
    // the red half and (55, 35) in the transparent one.
    EXPECT_EQ(At(px, 40 + w / 4, 30 + h / 2), kRed);
    EXPECT_EQ(At(px, 40 + 3 * w / 4, 30 + h / 2), kBackground);

    // Beyond the frame: clamped to its edges.
    px = DrawAt(cursor, -15, -3, ("cursor_clamped_" + tag + ".png").c_str());
    EXPECT_EQ(cursor.GetPosition()[0], 0.0f);
    EXPECT_EQ(cursor.GetPosition()[1], 0.0f);
    // With the position clamped to the origin the whole picture is visible, so the middle of its
    // red half is at (w / 4, h / 2).
    EXPECT_EQ(At(px, w / 4, h / 2), kRed);
    px = DrawAt(cursor, 5000, 7000, ("cursor_edge_" + tag + ".png").c_str());
    // The upper limit is the width itself, not width - 1. The picture then starts just past the
    // last column and row, which is why the whole frame stays background.
    EXPECT_EQ(cursor.GetPosition()[0], static_cast<float>(width));
    EXPECT_EQ(cursor.GetPosition()[1], static_cast<float>(height));
    for (uint32_t p : px) ASSERT_EQ(p, kBackground);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CursorTest,
                         ::testing::Values(std::pair{800, 600}, std::pair{400, 300},
                                           std::pair{1600, 600}));

TEST_P(CursorTest, PushAndPopSwapThePicture) {
    Cursor cursor;
    Raster* own = cursor.GetImage();
    ASSERT_NE(own, nullptr);
    // These rasters are only compared by address and never drawn, so their size and contents do
    // not matter.
    Raster* first = RasterCreate(4, 4, 0, RASTER_TYPE_NORMAL);
    Raster* second = RasterCreate(4, 4, 0, RASTER_TYPE_NORMAL);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(cursor.PopImage(), nullptr); // nothing pushed
    EXPECT_EQ(cursor.GetImage(), own);
    // Pushing null is ignored: it neither hides the own picture nor counts as a push.
    cursor.PushImage(nullptr);
    EXPECT_EQ(cursor.GetImage(), own);
    cursor.PushImage(first);
    // There is one pushed slot, not a stack. The second push replaces the first, so a single pop
    // is enough to get back to the own picture.
    cursor.PushImage(second);
    EXPECT_EQ(cursor.GetImage(), second);
    EXPECT_EQ(cursor.PopImage(), own); // the own picture, not the first pushed
    EXPECT_EQ(cursor.GetImage(), own);
    EXPECT_EQ(cursor.PopImage(), nullptr);

    const float delta[2] = {3, -2};
    cursor.MoveBy(delta);
    // A null delta leaves the position as it is.
    cursor.MoveBy(nullptr);
    EXPECT_EQ(cursor.GetPosition()[0], 3.0f);
    // No frame is drawn in this test, so y stays at -2: MoveBy does not clamp by itself.
    EXPECT_EQ(cursor.GetPosition()[1], -2.0f);

    {
        // A cursor destroyed while a picture is pushed leaves that picture alone.
        Cursor other;
        other.PushImage(first);
    }
    // The test owns both rasters. Had a cursor destroyed a pushed one, this would release it a
    // second time.
    RasterDestroy(first);
    RasterDestroy(second);
}

} // namespace
