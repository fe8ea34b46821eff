// A generated storey block drawn from above the south-west: the tarmak plate
// and the four walls, inner faces light, outer faces brown. The frame is kept
// as frames/block_walls.png.
#include <gtest/gtest.h>

#include <cstdlib>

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
    // High above the south-west of the block, looking north-east and down into it.
    const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0}, at{-2, 16, 4};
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

} // namespace
