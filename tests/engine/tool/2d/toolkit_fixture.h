// Fixtures for the 2D toolkit. All engine set-up lives here.
//  - Toolkit2DTest: an engine on the recording test driver, a camera whose
//    colour raster is an 800 x 600 record (a 4:3 view), the toolkit open on it,
//    and every immediate-mode batch captured instead of drawn.
//  - Toolkit2DDeviceTest: an engine on the real Direct3D 8 layer in an 800 x 600
//    offscreen window, BMP pictures registered, the toolkit open on a camera
//    over the window, and back-buffer read-back written out as PNG frames.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/src/camera.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/raster.h"
#include "engine/tool/2d/brush.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/2d/path.h"
#include "tests/support/temp_dir.h"

struct SDL_Window;
struct Pipeline;

// One captured immediate-mode draw.
struct CapturedBatch {
    int32_t primitiveType;
    uint32_t flags;
    std::vector<Im3DVertex> vertices;
    std::vector<uint16_t> indices;
};

class Toolkit2DTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    void SetUp() override;
    void TearDown() override;

    static std::vector<CapturedBatch>& Batches();
    // The vertices the batches draw, in strip or index order.
    static std::vector<Im3DVertex> DrawnVertices(const CapturedBatch& batch);

    Camera* camera = nullptr;
    Raster raster{};

private:
    Pipeline* capture = nullptr;
};

class Toolkit2DDeviceTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;

    void SetUp() override;
    void TearDown() override;

    // Clears to the background colour and begins the camera update.
    void Begin();
    // Ends the update, reads the back buffer (0x00RRGGBB, rows top first) and
    // writes it as <name>.png in the test output folder.
    std::vector<uint32_t> End(const std::string& name);
    // The pixel under 2D point (x, y) (one unit is 600 pixels, y up).
    static uint32_t At2D(const std::vector<uint32_t>& pixels, float x, float y);
    static uint32_t At(const std::vector<uint32_t>& pixels, int px, int py);
    // Each channel within `tolerance` of the wanted colour.
    static bool Near(uint32_t got, uint32_t want, int tolerance = 6);
    // A texture on a raster made from a 32-bit picture of w x h pixels f(x, y) = 0xAARRGGBB.
    template <typename F>
    Texture* MakeTexture(int w, int h, F f);
    Texture* TextureFromPixels(int w, int h, const std::vector<uint32_t>& argb);
    // Folder the tests write frames and font files into.
    static std::string OutputDir();

    // Engine allocations still live (the engine's memory functions are counted).
    static int64_t LiveAllocations();

    static constexpr uint32_t kBackground = 0x202020;
    std::unique_ptr<TempDir> folder;
    std::string dir; // a fresh folder for the test's files, removed at the end
    SDL_Window* window = nullptr;
    Camera* camera = nullptr;
    std::vector<Texture*> textures;
};

template <typename F>
Texture* Toolkit2DDeviceTest::MakeTexture(int w, int h, F f) {
    std::vector<uint32_t> argb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) argb.push_back(f(x, y));
    return TextureFromPixels(w, h, argb);
}
