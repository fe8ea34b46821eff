// A 6 x 6 unit with four generated shops drawn from above on the device:
// the stock shown by stars, and the shopkeepers in their places.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "game/mall/shop.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/support/png_write.h"
#include "tools/mkdata/people.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

// Fixture that builds one unit with four shops and their keepers, puts the models in the world and
// looks down on them. The tests switch what is shown through the map, take a frame with Shoot for
// each state and compare the frames pixel by pixel.
class ShopStars : public MallFixture {
protected:
    void SetUp() override {
        // The size goes in ahead of the base SetUp, so it is already in place when that runs.
        windowWidth = kWidth;
        windowHeight = kHeight;
        MallFixture::SetUp();
        ImageRegisterFileFormat("bmp", BmpReadImage, nullptr);
        mkdata::OutputSet out;
        mkdata::AddKeeper(out);
        out.WriteTo("data");
        // This table names data/food.csv as the list of its category, so both files have to be on
        // disk before LoadShopCategories is called.
        Write("data/models/shops/shops.csv", "table,icon,name\n./data/food.csv,,Food\n");
        std::string table = "h\n";
        // The five rows differ only in the number in the model path; all other columns are the
        // same.
        for (int v : {1, 4, 5, 6, 7})
            table += "./data/models/shops/food/burger" + std::to_string(v) +
                     ".dff,2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger\n";
        Write("data/food.csv", table);
        game->LoadShopCategories();
        settings.renderFloors = 1;
        storey = AddFloor(0, 20, 20);

        Tokenizer line("./data/models/units/shop4.dff,1003,6,6,,0,0,0,0,0,0,0,0,0,6000,0,Large");
        unitType = new MallUnit(game, &line, 0);
        unitType->BuildCells();
        // Row 2, column 2 of a storey 20 blocks wide: 2 * 20 + 2 = 42.
        const int32_t anchor = 2 * 20 + 2;
        Vector3 at = storey->BlockPosition(anchor, game->map->blockSize);
        unit = new MallUnit(unitType, anchor, &at, 0);
        storey->units.Insert(unit);
        auto* burgers = static_cast<ShopCategory*>(game->shopCategories->head)->shops;
        auto* first = static_cast<Shop*>(burgers->tail);
        // A failed assertion leaves SetUp here, with the light and camera still null. The test
        // body is then skipped but TearDown still runs, which is why it checks both pointers.
        for (int k = 0; k < 4; ++k) ASSERT_NE(unit->AddShop(first, 0), nullptr);
        for (ModelObject* m : Models()) {
            m->world = world;
            m->AddToWorld();
        }

        ambient = LightCreate(LIGHT_AMBIENT);
        const float grey[4] = {0.8f, 0.8f, 0.8f, 1};
        LightSetColor(ambient, grey);
        WorldAddLight(world, ambient);
        camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        eye = FrameCreate();
        CameraSetFrame(camera, eye);
        // Same 4:3 shape as the 320 x 240 raster (1 / 0.75 = 320 / 240), so the picture is not
        // stretched.
        const Vector2 view{1.0f, 0.75f};
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, 1.0f);
        CameraSetFarClipPlane(camera, 100.0f);
        // Straight down onto the unit's middle.
        const Vector3 xAxis{1, 0, 0};
        const Vector3 above{at.x + 12.0f, 28.0f, at.z - 12.0f};
        // The rotation replaces whatever the frame held, and the translation is combined after it,
        // so the offset is along the world's axes and is not turned by the 90 degrees.
        FrameRotate(eye, &xAxis, 90.0f, COMBINE_REPLACE);
        FrameTranslate(eye, &above, COMBINE_POSTCONCAT);
        WorldAddCamera(world, camera);
    }
    void TearDown() override {
        if (camera) {
            WorldRemoveCamera(world, camera);
            // The camera lets go of its frame and rasters before it is destroyed, so it holds no
            // pointer to anything freed separately here.
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            camera->colourRaster = camera->depthRaster = nullptr;
            CameraDestroy(camera);
            FrameDestroy(eye);
        }
        if (ambient) {
            WorldRemoveLight(world, ambient);
            LightDestroy(ambient);
        }
        // The map's storeys delete the unit with its shops and keepers.
        delete game->map;
        // Cleared so that the base TearDown does not meet a pointer to the deleted map.
        game->map = nullptr;
        // The type goes after the map, because the unit built from it is deleted with the map's
        // storeys.
        delete unitType;
        MallFixture::TearDown();
    }
    // The unit, its shops and their keepers.
    std::vector<ModelObject*> Models() const {
        std::vector<ModelObject*> models{unit};
        for (int k = 0; k < unit->slotCount; ++k) {
            models.push_back(unit->slots[k]);
            // A shop may have no keeper, so the list holds the unit, then each shop followed by
            // its keeper if there is one: nine models when all four have one.
            if (unit->slots[k]->extraModel) models.push_back(unit->slots[k]->extraModel);
        }
        return models;
    }
    // Draws the world once and returns the frame's pixels. Colour and depth are both cleared
    // first, so nothing from an earlier shot can affect the comparison.
    std::vector<uint32_t> Shoot(const std::string& name) {
        const RGBA clear{40, 40, 60, 255};
        EXPECT_NE(CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
        EXPECT_NE(CameraBeginUpdate(camera), nullptr);
        WorldRender(world);
        EXPECT_NE(CameraEndUpdate(camera), nullptr);
        std::vector<uint32_t> pixels = ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
        // Only the low 24 bits are kept, so pixels that differ just in the top byte count as
        // equal.
        for (uint32_t& p : pixels) p &= 0xFFFFFF;
        return pixels;
    }
    // Counts the positions where two frames differ, over the length of the shorter one.
    static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
        return n;
    }
    // Sets only the field on each shop; the tests call ShowFloorUnits afterwards, before they take
    // the next frame.
    void SetStars(uint8_t stars) {
        for (int k = 0; k < unit->slotCount; ++k) unit->slots[k]->stars = stars;
    }

    MallFloor* storey = nullptr;
    MallUnit* unitType = nullptr;
    MallUnit* unit = nullptr;
    Light* ambient = nullptr;
    Camera* camera = nullptr;
    Frame* eye = nullptr;
};

TEST_F(ShopStars, OneAndThreeStarsShowDifferentStock) {
    for (int k = 0; k < 4; ++k) {
        // Asserted first because the next check reads the keeper's name through this pointer.
        ASSERT_NE(unit->slots[k]->extraModel, nullptr) << k;
        EXPECT_NE(std::string(unit->slots[k]->extraModel->name).find("staff/keeper/keep.dff"),
                  std::string::npos);
    }
    // Mode 0 gives the baseline frame, against which the one-star frame is measured below.
    game->map->ShowFloorUnits(0);
    const std::vector<uint32_t> none = Shoot("shop_stars_none");
    SetStars(1);
    game->map->ShowFloorUnits(-1);
    const std::vector<uint32_t> one = Shoot("shop_stars_one");
    SetStars(3);
    game->map->ShowFloorUnits(-1);
    const std::vector<uint32_t> three = Shoot("shop_stars_three");
    // Mode -1 shows each shop's own stars, not every level.
    game->map->ShowFloorUnits(3);
    EXPECT_EQ(Differing(Shoot("shop_stars_level3"), three), 0);
    // Going back from three stars to one has to reproduce the earlier frame exactly, so stock
    // shown for the higher level must disappear again.
    SetStars(1);
    game->map->ShowFloorUnits(-1);
    EXPECT_EQ(Differing(Shoot("shop_stars_one_again"), one), 0);

    // 320 * 240 = 76800 pixels, so the limits below are more than 1536 and more than 3840 changed
    // pixels.
    const int frame = kWidth * kHeight;
    EXPECT_GT(Differing(none, one), frame / 50);  // the one-star shelves and the keepers
    EXPECT_GT(Differing(one, three), frame / 20); // the table and racks of two and three
}

TEST_F(ShopStars, KeepersStandAtTheirMarkersWhileShopsShow) {
    // Close above the first shop's keeper mark (blocks are centred on their
    // positions: the mark is half a block in from the unit's first block's
    // middle).
    const Vector3 xAxis{1, 0, 0};
    const Vector3 close{7.5f, 6.0f, -7.5f};
    // Replacing the matrix drops the placement made in SetUp, so the new position does not add to
    // the old one.
    FrameRotate(eye, &xAxis, 90.0f, COMBINE_REPLACE);
    FrameTranslate(eye, &close, COMBINE_POSTCONCAT);
    SetStars(1); // the one-star shelves stand at the back, out of this view
    game->map->ShowFloorUnits(0);
    const std::vector<uint32_t> away = Shoot("shop_keeper_away");
    game->map->ShowFloorUnits(-1);
    const std::vector<uint32_t> shown = Shoot("shop_keeper_shown");
    // The middle pixel, 120 * 320 + 160 = 38560, lies straight below the eye, where the keeper has
    // to appear.
    const size_t centre = static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2;
    EXPECT_NE(shown[centre], away[centre]);
    // Only the keeper differs: the grey marker stays hidden, the stock is elsewhere.
    int outside = 0;
    // Counts changes outside a box of 40 pixels each way round the centre, x 120 to 200 and y 80
    // to 160. A keeper standing away from the mark, or stock coming into view, would be counted
    // here.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            if (shown[i] != away[i] &&
                (std::abs(x - kWidth / 2) > 40 || std::abs(y - kHeight / 2) > 40))
                ++outside;
        }
    EXPECT_EQ(outside, 0);
    // The marker is an atomic of the shop's own model, separate from the keeper in extraModel. Its
    // flag is tested directly because changed pixels inside the box could not tell the two apart.
    EXPECT_EQ(unit->slots[0]->FindAtomicByName("keep")->object.object.flags & 4, 0);
}

} // namespace
