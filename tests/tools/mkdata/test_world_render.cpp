// A generated world drawn on the offscreen device from its starting view: the
// sky colour above the horizon, the land and storey grid below, the spawn
// markers standing on it. The frame is kept as frames/world_level1.png.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/tools/mkdata/generated_fixture.h"

namespace {

constexpr int kWidth = DeviceView::kWidth, kHeight = DeviceView::kHeight;

struct Rgb {
    int r, g, b;
};
Rgb At(const std::vector<uint32_t>& p, int x, int y) {
    const uint32_t v = p.at(size_t(y) * kWidth + size_t(x));
    return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
}

using MkdataWorldRender = GeneratedData;

TEST_F(MkdataWorldRender, LevelOneShowsSkyGroundAndSpawnMarkers) {
    const std::string dir = "models/world/level1/";
    ImageSetPath((Folder() + "/" + dir + "textures/").c_str());
    World* world = ReadChunkOf(dir + "background.bsp", CHUNK_WORLD,
                               [](Stream* s) { return WorldStreamRead(s); });
    ASSERT_NE(world, nullptr);
    Clump* base =
        ReadChunkOf(dir + "base.dff", CHUNK_CLUMP, [](Stream* s) { return ClumpStreamRead(s); });
    Clump* objects =
        ReadChunkOf(dir + "objects.dff", CHUNK_CLUMP, [](Stream* s) { return ClumpStreamRead(s); });
    ASSERT_NE(base, nullptr);
    ASSERT_NE(objects, nullptr);
    WorldAddClump(world, base);
    WorldAddClump(world, objects);
    std::optional<GameLights> lights(world);

    DeviceView view(world, 0.3f, 400.0f);
    // South of the road, looking north-east over it at the site's corner.
    const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0}, at{-30, 14, 75};
    FrameRotate(view.Eye(), &xAxis, 15.0f, COMBINE_REPLACE);
    FrameRotate(view.Eye(), &yAxis, 180.0f + 15.0f, COMBINE_POSTCONCAT);
    FrameTranslate(view.Eye(), &at, COMBINE_POSTCONCAT);
    const std::vector<uint32_t> pixels = view.Shoot(104, 104, 188, "world_level1");

    // The top rows show the sky colour.
    const Rgb top = At(pixels, kWidth / 2, 5);
    EXPECT_NEAR(top.r, 104, 4);
    EXPECT_NEAR(top.b, 188, 4);
    // Below the horizon: green land, the grey storey grid, the yellow spawn markers.
    int grass = 0, grid = 0, marker = 0;
    for (int y = 0; y < kHeight; y += 2) {
        for (int x = 0; x < kWidth; x += 2) {
            const Rgb c = At(pixels, x, y);
            if (c.g > c.r + 15 && c.g > c.b + 15) ++grass;
            if (std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 16 && c.r > 100) ++grid;
            if (c.r > 150 && c.g > 100 && c.b < 80) ++marker;
        }
    }
    // Nothing but sky above the horizon's highest point.
    for (int x = 0; x < kWidth; x += 8) {
        const Rgb c = At(pixels, x, kHeight / 4);
        EXPECT_TRUE(std::abs(c.r - 104) < 4 && std::abs(c.b - 188) < 4) << x;
    }
    EXPECT_GT(grass, 20000);
    EXPECT_GT(grid, 2000);
    EXPECT_GT(marker, 40);

    lights.reset();
    WorldRemoveClump(world, base);
    WorldRemoveClump(world, objects);
    ClumpDestroy(base);
    ClumpDestroy(objects);
    WorldDestroy(world);
}

} // namespace
