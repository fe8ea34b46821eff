// A generated storey block drawn from above the south-west: the tarmak plate
// and the four walls, inner faces light, outer faces brown. The frame is kept
// as frames/block_walls.png. A 3 x 3 patch drawn from straight above shows
// the plates and walls on the grid's cell borders (frames/block_patch.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/tools/mkdata/generated_fixture.h"

namespace {

using MkdataBlockRender = GeneratedData;

TEST_F(MkdataBlockRender, WallsStandOnTheGroundPlate) {
    ImageSetPath((Folder() + "/models/objects/textures/").c_str());
    Clump* ground = ReadChunkOf("models/objects/ground.dff", CHUNK_CLUMP,
                                [](Stream* s) { return ClumpStreamRead(s); });
    Clump* walls = ReadChunkOf("models/objects/walls.dff", CHUNK_CLUMP,
                               [](Stream* s) { return ClumpStreamRead(s); });
    ASSERT_NE(ground, nullptr);
    ASSERT_NE(walls, nullptr);
    // The game hides the walls model's first atomic, a plate under the walls.
    AtomicsOf(walls).front()->object.object.flags &= ~ATOMIC_RENDER;
    BoundingBox box{{50, 50, 50}, {-50, -50, -50}};
    World* world = WorldCreate(&box);
    WorldAddClump(world, ground);
    WorldAddClump(world, walls);
    Light* ambient = LightCreate(LIGHT_AMBIENT);
    const float white[4] = {1, 1, 1, 1};
    LightSetColor(ambient, white);
    WorldAddLight(world, ambient);

    DeviceView view(world, 0.1f, 100.0f);
    // High above the south-west of the block (centred on the origin), looking
    // north-east and down into it.
    const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0}, at{-4, 16, 6};
    FrameRotate(view.Eye(), &xAxis, 65.0f, COMBINE_REPLACE);
    FrameRotate(view.Eye(), &yAxis, 146.0f, COMBINE_POSTCONCAT);
    FrameTranslate(view.Eye(), &at, COMBINE_POSTCONCAT);
    const std::vector<uint32_t> pixels = view.Shoot(0, 0, 255, "block_walls");

    int light = 0, brown = 0, dark = 0;
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const int r = int(pixels[i] >> 16 & 255), g = int(pixels[i] >> 8 & 255),
                  b = int(pixels[i] & 255);
        if (r > 200 && g > 195 && b > 180 && b < 230) ++light;
        if (r > 150 && r > b + 25 && g > b + 10) ++brown;
        if (r < 90 && g < 90 && b < 100 && std::abs(r - b) < 20) ++dark;
    }
    EXPECT_GT(light, 2000);
    EXPECT_GT(brown, 600);
    EXPECT_GT(dark, 1000);

    WorldRemoveLight(world, ambient);
    LightDestroy(ambient);
    WorldRemoveClump(world, ground);
    WorldRemoveClump(world, walls);
    ClumpDestroy(ground);
    ClumpDestroy(walls);
    WorldDestroy(world);
}

// Blocks stand at x = column * 4, z = -row * 4; their cells' borders lie
// two units either side. A 3 x 3 patch of ground plates with walls round
// its outside, seen from straight above its middle block: the floor fills
// the cell borders' square, each wall rises from the border outwards (the
// camera looks down), and nothing lies beyond.
TEST_F(MkdataBlockRender, PlatesAndWallsSitOnTheCellBorders) {
    ImageSetPath((Folder() + "/models/objects/textures/").c_str());
    BoundingBox box{{50, 50, 50}, {-50, -50, -50}};
    World* world = WorldCreate(&box);
    std::vector<Clump*> placed;
    auto place = [&](const std::string& model, int column, int row) {
        Clump* c = ReadChunkOf("models/objects/" + model, CHUNK_CLUMP,
                               [](Stream* s) { return ClumpStreamRead(s); });
        ASSERT_NE(c, nullptr) << model;
        const Vector3 at{4.0f * float(column), 0, -4.0f * float(row)};
        FrameTranslate(ClumpGetFrame(c), &at, COMBINE_REPLACE);
        WorldAddClump(world, c);
        placed.push_back(c);
    };
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            place("ground.dff", column, row);
            if (row == 2) place("floorN.dff", column, row);
            if (row == 0) place("floorS.dff", column, row);
            if (column == 2) place("floorE.dff", column, row);
            if (column == 0) place("floorW.dff", column, row);
        }
    }
    Light* ambient = LightCreate(LIGHT_AMBIENT);
    const float white[4] = {1, 1, 1, 1};
    LightSetColor(ambient, white);
    WorldAddLight(world, ambient);

    // Straight down from 20 units over the middle block (4, 0, -4): a point
    // d units off the middle at height y lies d / (20 - y) * 400 pixels off
    // the frame's middle, along x or z alike.
    constexpr float kHigh = 20.0f;
    DeviceView view(world, 0.1f, 100.0f);
    const Vector3 xAxis{1, 0, 0}, at{4, kHigh, -4};
    FrameRotate(view.Eye(), &xAxis, 90.0f, COMBINE_REPLACE);
    FrameTranslate(view.Eye(), &at, COMBINE_POSTCONCAT);
    const std::vector<uint32_t> pixels = view.Shoot(0, 0, 255, "block_patch");
    const int cx = DeviceView::kWidth / 2, cy = DeviceView::kHeight / 2;
    auto off = [](float d, float y) { return int(d / (kHigh - y) * 400.0f); };
    auto pixel = [&](int dx, int dy) {
        return pixels[size_t(cy + dy) * DeviceView::kWidth + size_t(cx + dx)];
    };
    auto channels = [](uint32_t p, int& r, int& g, int& b) {
        r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
    };
    auto isFloor = [&](uint32_t p) {
        int r, g, b;
        channels(p, r, g, b);
        return r < 90 && g < 90 && b < 100 && std::abs(r - b) < 20;
    };
    auto isWall = [&](uint32_t p) {
        int r, g, b;
        channels(p, r, g, b);
        return r > 200 && g > 195 && b > 180 && b < 230;
    };
    auto isClear = [&](uint32_t p) { return p == 0x0000FFu; };

    // The border lies 6 units off the middle: inside it floor, then the wall's
    // inner face between its foot and its top, then the clear colour.
    const int inside = off(5.5f, 0), border = off(6.0f, 0), top = off(6.0f, 3.9f);
    const int wall = (border + top) / 2, beyond = top + 8;
    const struct {
        const char* side;
        int sx, sy;
    } sides[] = {{"x+", 1, 0}, {"x-", -1, 0}, {"z+", 0, 1}, {"z-", 0, -1}};
    for (const auto& side : sides) {
        for (int along : {-off(3.0f, 0), 0, off(3.0f, 0)}) {
            auto at = [&](int d) {
                return pixel(side.sx ? side.sx * d : along, side.sy ? side.sy * d : along);
            };
            EXPECT_TRUE(isFloor(at(inside))) << side.side << " " << along;
            EXPECT_TRUE(isWall(at(wall))) << side.side << " " << along;
            EXPECT_TRUE(isClear(at(beyond))) << side.side << " " << along;
        }
    }
    // No floor shows outside the border's square; the floor fills it.
    int outsideFloor = 0, insideFloor = 0, insideCount = 0;
    for (int dy = -cy; dy < cy; ++dy) {
        for (int dx = -cx; dx < cx; ++dx) {
            const int m = std::max(std::abs(dx), std::abs(dy));
            const bool floor = isFloor(pixel(dx, dy));
            if (m > border + 2 && floor) ++outsideFloor;
            if (m < border - 2) {
                ++insideCount;
                insideFloor += floor;
            }
        }
    }
    EXPECT_EQ(outsideFloor, 0);
    EXPECT_GT(insideFloor, insideCount * 98 / 100);

    WorldRemoveLight(world, ambient);
    LightDestroy(ambient);
    for (Clump* c : placed) {
        WorldRemoveClump(world, c);
        ClumpDestroy(c);
    }
    WorldDestroy(world);
}

} // namespace
