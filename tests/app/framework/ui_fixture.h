// An engine on the real device in a hidden window of the given size, PNG and
// BMP pictures registered, the 2D toolkit open on a camera over the window,
// and a game base that answers that camera. Frames are read back (0x00RRGGBB,
// rows top first) and written as PNG beside the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/framework/picture.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "platform/window/window.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"

// The least a game needs for these tests: code that asks the game base for its screen camera gets
// the fixture's one. The pointer is borrowed and stays null until Open sets it.
class UiGame : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    Camera* camera = nullptr;
};

class UiDeviceTest : public ::testing::Test {
protected:
    // Brings everything up in dependency order: window, driver, engine, picture formats, camera,
    // toolkit, then the game's fields. A failed ASSERT returns early and leaves the later steps
    // undone, which TearDown allows for by testing what exists. A derived fixture picks another
    // size by calling this from its own SetUp.
    void Open(int w, int h) {
        width = w;
        height = h;
        ASSERT_TRUE(PlatformVideoOpen());
        window = PlatformWindowCreate("ui", width, height, PLATFORM_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        EngineSetDriver(D3D8GetEngineDriver());
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
        EngineOpenParams params{window};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        ImageRegisterFileFormat("png", PngReadImage, nullptr);
        ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        camera->colourRaster = RasterCreate(width, height, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(width, height, 0, RASTER_TYPE_ZBUFFER);
        // The height is 0.75 of the width, the 4:3 shape of both 800 x 600 and 1024 x 768.
        const Vector2 view{1.0f, 0.75f};
        CameraSetViewWindow(camera, &view);
        Toolkit2DOpen(camera);
        game.camera = camera;
        game.screenWidth = width;
        game.screenHeight = height;
        // The factors are 1/800 and 1/600, so the scale is 1 at 800 x 600 and 1.28 at 1024 x 768.
        g_uiScaleX = static_cast<float>(width) * 0.00125f;
        g_uiScaleY = static_cast<float>(height) * 0.0016666667f;
        // Tests name their files relative to the temporary folder, so it becomes the current one;
        // the old one is kept for TearDown.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());
    }
    void SetUp() override { Open(800, 600); }
    // Undoes Open. The toolkit closes while its camera still exists, and the rasters go before the
    // camera that holds their pointers.
    void TearDown() override {
        std::filesystem::current_path(previous);
        g_uiScaleX = g_uiScaleY = 1.0f;
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        if (camera) {
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        // Each check sees the state the step before has left, so a started engine passes through
        // all three, while one that stopped halfway through Open takes only the steps it needs.
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        if (window) PlatformWindowDestroy(window);
        PlatformVideoClose();
    }
    // Pixels 0xAARRGGBB, rows top first.
    void WritePicture(const std::string& name, const std::vector<uint32_t>& argb, int w, int h) {
        // Names may contain folders, such as "panels/p.png".
        std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
        ASSERT_TRUE(WriteTestPng(dir.File(name).c_str(), argb, w, h, true));
    }
    // Clears to 0x202020, dark enough never to count as white and known to tests that look for
    // drawn pixels. Pair each call with End.
    void Begin() {
        const RGBA background{0x20, 0x20, 0x20, 255};
        CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
    }
    // The update has to end before the back buffer is read. A wrong size is reported but does not
    // stop the test.
    std::vector<uint32_t> End(const std::string& name) {
        CameraEndUpdate(camera);
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        WriteFramePng(UI_OUTPUT_DIR, name, pixels, w, h);
        return pixels;
    }
    // Pixel at window (x, y), y down.
    uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) const {
        // Real pixels are masked to 24 bits, so this value can equal none of them.
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xDEADBEEF;
        return pixels.at(static_cast<size_t>(y) * width + x) & 0xFFFFFF;
    }

    int width = 800, height = 600;
    UiGame game;
    Camera* camera = nullptr;
    PlatformWindow* window = nullptr;
    TempDir dir;
    std::filesystem::path previous;
};
