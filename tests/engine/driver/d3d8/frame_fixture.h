// An engine started on the real Direct3D 8 layer in a small offscreen
// window, with a camera over the whole window and back-buffer read-back.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/driver/d3d8/d3d8camera.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im2d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/driver/d3d8/d3d8rasterops.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/raster.h"
#include "platform/d3d8/d3d8_testhooks.h"
#include "tests/engine/driver/d3d8/readback.h"

// Each test gets its own window, engine and camera. SetUp climbs from Init through Open to Start,
// and TearDown steps back down from whichever state was reached.
class D3D8FrameTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window =
            SDL_CreateWindow("frame", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // Hooks left by an earlier test are cleared before the engine creates its device.
        D3D8SetCreateFunction(nullptr);
        D3D8SetWindowQuery(nullptr);
        EngineSetDriver(D3D8GetEngineDriver());
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
        EngineOpenParams params{window};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        device = g_d3d8.device;
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        ASSERT_NE(camera->colourRaster, nullptr);
        ASSERT_NE(camera->depthRaster, nullptr);
    }

    // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so members may still be null
    // here. The rasters and the camera go first, while the engine that made them is still running.
    void TearDown() override {
        D3D8SetWindowQuery(nullptr);
        for (Raster* r : extraRasters) RasterDestroy(r);
        if (camera) {
            if (camera->colourRaster) RasterDestroy(camera->colourRaster);
            if (camera->depthRaster) RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        D3D8RasterSetContext(nullptr, nullptr, 0);
        // The state is read again for each step: a started engine is stopped, then closed, then
        // terminated, and one that got only as far as Init is just terminated.
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        // A scene left open goes with its device.
        g_d3d8.inScene = 0;
        g_d3d8.currentCamera = nullptr;
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        if (window) SDL_DestroyWindow(window);
    }

    // Hands ownership to the fixture and returns the same raster, so creation can be wrapped in
    // place. Null passes through unrecorded. A kept raster must not be destroyed by the test, as
    // TearDown would destroy it again.
    Raster* Keep(Raster* r) {
        if (r) extraRasters.push_back(r);
        return r;
    }

    std::vector<uint32_t> ReadBackBuffer(int* width = nullptr, int* height = nullptr) {
        return D3D8ReadBackBuffer(width, height);
    }

    static RGBA Colour(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }

    SDL_Window* window = nullptr;
    IDirect3DDevice8* device = nullptr;
    Camera* camera = nullptr;
    std::vector<Raster*> extraRasters;
};
