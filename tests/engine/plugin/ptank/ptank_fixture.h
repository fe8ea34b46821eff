// An engine with the world library and the particle tank plugin on the real
// Direct3D 8 layer in a 160 x 128 offscreen window, a camera at the origin
// looking along +z, and back-buffer read-back written as PNG.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/worldattach.h"
#include "platform/d3d8/d3d8_testhooks.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/png_write.h"

class TankTest : public ::testing::Test {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 128;
    static constexpr float kDepth = 10.0f; // pixel grid below lies at this depth

    // `pointSprites` false: the device reports none.
    void Start(bool pointSprites = true) {
        D3D8TestReportNoPointSprites(!pointSprites);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window =
            SDL_CreateWindow("ptank", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        D3D8SetCreateFunction(nullptr);
        EngineSetDriver(D3D8GetEngineDriver());
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
        ASSERT_TRUE(WorldAttach());
        ASSERT_TRUE(ParticleTankPluginAttach());
        ASSERT_TRUE(AttachMore());
        EngineOpenParams params{window};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        cameraFrame = FrameCreate();
        CameraSetFrame(camera, cameraFrame);
        const Vector2 view{0.5f, 0.4f}; // square pixels: 160 x 128
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, 0.1f);
        CameraSetFarClipPlane(camera, 100.0f);
    }

protected:
    // Plugins a derived fixture attaches before the engine opens.
    virtual bool AttachMore() { return true; }
    void SetUp() override { Start(); }

    void TearDown() override {
        for (Atomic* t : tanks) ParticleTankDestroy(t);
        tanks.clear();
        if (camera) {
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
            camera = nullptr;
        }
        if (cameraFrame) FrameDestroy(cameraFrame);
        cameraFrame = nullptr;
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        g_d3d8.inScene = 0;
        g_d3d8.currentCamera = nullptr;
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        D3D8TestReportNoPointSprites(false);
    }

    Atomic* Tank(int32_t max, uint32_t flags, uint32_t platform = 0) {
        Atomic* t = ParticleTankCreate(max, flags, platform);
        if (t) tanks.push_back(t);
        return t;
    }

    // Draws the tanks in one frame and reads the frame back (also as PNG).
    std::vector<uint32_t> Draw(const std::vector<Atomic*>& draw, const char* png) {
        const RGBA clear{0, 0, 0, 255};
        EXPECT_NE(CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
        EXPECT_NE(CameraBeginUpdate(camera), nullptr);
        for (Atomic* t : draw) t->renderCallback(t);
        EXPECT_NE(CameraEndUpdate(camera), nullptr);
        std::vector<uint32_t> px = D3D8ReadBackBuffer();
        WriteTestPng(png, px, kWidth, kHeight);
        return px;
    }

public:
    // World position at depth kDepth of pixel (x, y)'s centre: pixel centres
    // lie on whole screen coordinates, and the camera's right row points to
    // the screen's left, so x goes to column kWidth - x.
    static Vector3 PixelCentre(int x, int y) {
        const float unit = PixelUnit();
        return {float(x - kWidth / 2) * unit, float(kHeight / 2 - y) * unit, kDepth};
    }
    static float PixelUnit() { return 2.0f * 0.5f * kDepth / kWidth; }

protected:
    SDL_Window* window = nullptr;
    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
    std::vector<Atomic*> tanks;
};
