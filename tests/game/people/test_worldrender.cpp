// The generated first level drawn offscreen by the world scene: sky, world,
// scenery, traffic and smoke; with Details off no smoke and no traffic.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/modelobject.h"
#include "app/framework/particles.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/src/frame.h"
#include "game/people/shopper.h"
#include "game/people/traffic.h"
#include "tests/game/people/scene_fixture.h"
#include "tools/mkdata/people.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kClear = 0xFF00FF; // magenta: never drawn by the level

class WorldRender : public SceneFixture {
protected:
    WorldRender() : SceneFixture(kWidth, kHeight) {}
    void SetUp() override {
        SceneFixture::SetUp();
        if (HasFatalFailure()) return;
        scene->LoadObjects();
        // The storey grid the map puts on the site.
        auto* grid = new ModelObject(game, "./data/models/world/level1/base.dff");
        scene->CurrentLayer()->Insert(grid);
        grid->AddToWorld();
        Overview();
    }

    // The camera at `at`, turned by `yaw` about y (180 looks along -z) and
    // pitched down by `pitch`.
    void PlaceCamera(Vector3 at, float yaw, float pitch) {
        Frame* frame = CameraGetFrame(game->ScreenCamera());
        const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0};
        FrameSetIdentity(frame);
        FrameRotate(frame, &xAxis, pitch, COMBINE_REPLACE);
        FrameRotate(frame, &yAxis, yaw, COMBINE_POSTCONCAT);
        FrameTranslate(frame, &at, COMBINE_POSTCONCAT);
    }
    // Beside the road, a little up, looking over the road towards the site.
    void Overview() { PlaceCamera({-30, 18, 95}, 160.0f, 12.0f); }

    std::vector<uint32_t> Shot(const char* name) {
        std::vector<uint32_t> pixels = Grab(name, {0xFF, 0x00, 0xFF, 0xFF});
        // Nothing in the level is magenta-ish: such a pixel is the clear
        // colour or a failed material showing through.
        int magenta = 0;
        for (uint32_t p : pixels) {
            const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            magenta += r > 200 && g < 60 && b > 200;
        }
        EXPECT_EQ(magenta, 0) << (name ? name : "unnamed frame");
        return pixels;
    }
    static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
        return n;
    }
    static int Cleared(const std::vector<uint32_t>& p, int fromRow, int toRow) {
        int n = 0;
        for (int y = fromRow; y < toRow; ++y)
            for (int x = 0; x < kWidth; ++x) n += p[static_cast<size_t>(y) * kWidth + x] == kClear;
        return n;
    }
};

TEST_F(WorldRender, SkyWorldSceneryTrafficAndSmoke) {
    // What the level's objects file gave: the smoke, and the fountain's
    // water kept with the surroundings while there are no storeys yet.
    EXPECT_NE(scene->skyModel, nullptr);
    EXPECT_EQ(scene->SpawnPointCount(), 4);
    EXPECT_EQ(scene->traffic->vehicleCount, 50);
    EXPECT_EQ(scene->traffic->loopingVehicles.size(), 1u);
    EXPECT_EQ(scene->sceneEffects.size(), 2u);
    // The fountain among the scenery the objects file names (trees too).
    ModelObject* fountain = nullptr;
    for (ListedObject* o = scene->CurrentLayer()->head; o; o = o->next) {
        auto* model = static_cast<ModelObject*>(o);
        if (model->name && std::string(model->name) == "./data/models/world/level1/fountain.dff")
            fountain = model;
    }
    ASSERT_NE(fountain, nullptr);
    // Its water followed it to its place, at its water frame.
    auto* water = static_cast<ParticleEffect*>(fountain->waterEffect);
    ASSERT_NE(water, nullptr);
    EXPECT_NEAR(water->Standard().position.x, -20.0f, 1e-4f);
    EXPECT_NEAR(water->Standard().position.y, 1.6f, 1e-4f);
    EXPECT_NEAR(water->Standard().position.z, 30.0f, 1e-4f);

    // Let the smoke rise: effects emit once drawn.
    for (int i = 0; i < 40; ++i) {
        Shot(nullptr);
        scene->Update();
    }
    const std::vector<uint32_t> all = Shot("world_details_on");
    // The sky fills the top, the world and the grid the bottom (the land
    // ends beside the horizon).
    EXPECT_EQ(Cleared(all, 0, kHeight / 3), 0);
    EXPECT_EQ(Cleared(all, kHeight * 2 / 3, kHeight), 0);

    // Each part of the picture, taken away, changes it.
    PlaceCamera({-20, 6, 48}, 180.0f, 10.0f);
    const std::vector<uint32_t> withFountain = Shot("world_fountain");
    fountain->RemoveFromWorld();
    const std::vector<uint32_t> noFountain = Shot(nullptr);
    fountain->AddToWorld();
    EXPECT_GT(Differing(withFountain, noFountain), 100);

    PlaceCamera({205, 12, -100}, 180.0f, 5.0f);
    const std::vector<uint32_t> smoke = Shot("world_smoke");

    Overview();
    scene->SetTrafficVisible(0);
    const std::vector<uint32_t> noTraffic = Shot("world_no_traffic");
    EXPECT_GT(Differing(all, noTraffic), 200);

    // Details off: the effects are neither advanced nor drawn, the traffic
    // hidden and still (as the setting's switch does).
    settings.details = 0;
    scene->SetDualTextureEffect(0);
    const std::vector<uint32_t> plain = Shot("world_details_off");
    EXPECT_EQ(Cleared(plain, 0, kHeight / 3), 0);
    PlaceCamera({205, 12, -100}, 180.0f, 5.0f);
    const std::vector<uint32_t> noSmoke = Shot("world_no_smoke");
    EXPECT_GT(Differing(smoke, noSmoke), 100);
    std::vector<float> progress;
    for (ListedObject* o = scene->traffic->routes[0]->vehicles.head; o; o = o->next)
        progress.push_back(static_cast<Vehicle*>(o)->progress);
    scene->Update();
    scene->Update();
    EXPECT_EQ(Differing(noSmoke, Shot(nullptr)), 0);
    std::vector<float> after;
    for (ListedObject* o = scene->traffic->routes[0]->vehicles.head; o; o = o->next)
        after.push_back(static_cast<Vehicle*>(o)->progress);
    EXPECT_EQ(after, progress);
}

} // namespace

namespace {

TEST_F(WorldRender, TheSecondLevelsRoadCarriesADualTextureSwitchedWithDetails) {
    EXPECT_TRUE(scene->dualTextureMaterials.empty());
    auto* second = new WorldScene(game, "./data/models/world/level2/background.bsp", nullptr);
    ASSERT_EQ(second->dualTextureMaterials.size(), 1u);
    const WorldScene::DualTexture dual = second->dualTextureMaterials[0];
    ASSERT_NE(dual.texture, nullptr);
    EXPECT_STREQ(dual.texture->name, "roadwear");
    second->SetDualTextureEffect(0);
    EXPECT_EQ(MatFXMaterialGetEffects(dual.material), MATFX_NONE);
    second->SetDualTextureEffect(1);
    EXPECT_EQ(MatFXMaterialGetEffects(dual.material), MATFX_DUAL);
    EXPECT_EQ(MatFXMaterialGetDualTexture(dual.material), dual.texture);
    delete second;
}

} // namespace

namespace {

// Shoppers cloned from the generated table's prototypes stand on the site:
// one without bags, one with the right bag and one with both; the bags wear
// the colours of their sale bands (2 red, 5 yellow).
TEST_F(WorldRender, ShoppersCarryTheirBags) {
    LoadShopperTypes(game);
    ASSERT_NE(game->shopperTypes, nullptr);
    // A prototype for every variant of every row of the table.
    int32_t variants = 0;
    for (int type = 0; type < 8; ++type) variants += mkdata::ShopperModel(type).variants;
    ASSERT_EQ(game->shopperTypes->count, variants);
    game->PointPrototypesAtWorld();
    PlaceCamera({-30.0f, 1.2f, 73.2f}, 180.0f, 6.0f);
    const std::vector<uint32_t> empty = Shot(nullptr);
    std::vector<Shopper*> made;
    for (int i = 0; i < 3; ++i) {
        Shopper* s = MakeShopperFromTable(game, i, 1);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->clump, nullptr);
        s->MoveTo({-31.2f + 1.2f * static_cast<float>(i), 0.0f, 70.0f});
        s->FaceHeading(0.0f);
        s->AddToWorld();
        made.push_back(s);
    }
    auto bagPixels = [](const std::vector<uint32_t>& shot, int* red, int* yellow) {
        *red = *yellow = 0;
        for (uint32_t p : shot) {
            const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // Shaded: a clear lead of red, or of red and green, over the rest.
            *red += r > 80 && r > 2 * g && r > 2 * b;
            *yellow += r > 80 && g > 80 && r > 2 * b && g > 2 * b;
        }
    };
    const std::vector<uint32_t> plain = Shot("shoppers_no_bags");
    EXPECT_GT(Differing(empty, plain), 500);
    int red = 0, yellow = 0;
    bagPixels(plain, &red, &yellow);
    EXPECT_EQ(red, 0);
    EXPECT_EQ(yellow, 0);
    // The same three again, with their bags given before they are first drawn.
    for (Shopper* s : made) {
        s->RemoveFromWorld();
        delete s;
    }
    made.clear();
    for (int i = 0; i < 3; ++i) {
        Shopper* s = MakeShopperFromTable(game, i, 1);
        s->MoveTo({-31.2f + 1.2f * static_cast<float>(i), 0.0f, 70.0f});
        s->FaceHeading(0.0f);
        if (i >= 1) s->ShowBag(1, 2);
        if (i >= 2) s->ShowBag(2, 5);
        s->AddToWorld();
        made.push_back(s);
    }
    bagPixels(Shot("shoppers_bags"), &red, &yellow);
    EXPECT_GE(red, 4);
    EXPECT_GE(yellow, 2);
    for (Shopper* s : made) {
        s->RemoveFromWorld();
        delete s;
    }
    DeleteObjectList(game->shopperTypes);
    game->shopperTypes = nullptr;
}

} // namespace
