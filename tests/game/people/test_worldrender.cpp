// The generated first level drawn offscreen by the world scene: sky, world,
// scenery, traffic and smoke; with Details off no smoke and no traffic.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/modelobject.h"
#include "app/framework/particles.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/frame.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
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

namespace {

// The first atomic of `clump` carrying levels of detail.
Atomic* DetailedAtomic(Clump* clump) {
    Atomic* found = nullptr;
    ClumpForAllAtomics(
        clump,
        [](Atomic* a, void* data) {
            auto** out = static_cast<Atomic**>(data);
            if (!*out && LODAtomicGetData(a)) *out = a;
            return a;
        },
        &found);
    return found;
}

// The level an atomic is expected to draw: its distance along the camera's
// view direction times its levels per unit, truncated, 0 behind the camera.
int32_t ExpectedLevel(Atomic* atomic, Camera* camera) {
    const Matrix* c = FrameGetWorldMatrix(CameraGetFrame(camera));
    const Vector3 p = FrameGetWorldMatrix(AtomicGetFrame(atomic))->position;
    const float d = c->at.x * (p.x - c->position.x) + c->at.y * (p.y - c->position.y) +
                    c->at.z * (p.z - c->position.z);
    const float level = d * LODAtomicGetData(atomic)->scale;
    return level <= 0.0f ? 0 : std::min(static_cast<int32_t>(level), LOD_ATOMIC_MAX_LEVELS - 1);
}

// Shoppers in a line straight ahead of the camera, from well inside the
// switch distance of their models to beyond it: those nearer draw their
// detailed bodies, the farther ones the plain bodies, still drawn (and
// read as people in the frame written). The level follows the distance
// along the view, so a shopper beside the line at the same depth agrees.
TEST_F(WorldRender, PeopleAndTreesDrawTheirPlainLevelsBeyondTheSwitchDistance) {
    LoadShopperTypes(game);
    ASSERT_NE(game->shopperTypes, nullptr);
    game->PointPrototypesAtWorld();
    PlaceCamera({-30.0f, 1.6f, 73.2f}, 180.0f, 0.0f);
    Camera* camera = game->ScreenCamera();
    Shopper* probe = MakeShopperFromTable(game, 0, 1);
    ASSERT_NE(probe, nullptr);
    Atomic* body = DetailedAtomic(probe->clump);
    ASSERT_NE(body, nullptr);
    const float scale = LODAtomicGetData(body)->scale;
    ASSERT_GT(scale, 0.0f);
    Geometry* detailed = LODAtomicGetGeometry(body, 0);
    ASSERT_NE(detailed, nullptr);
    // The switch: the first level plainer than the detailed body.
    int32_t plainLevel = 1;
    while (plainLevel < LOD_ATOMIC_MAX_LEVELS - 1 && LODAtomicGetGeometry(body, plainLevel) &&
           LODAtomicGetGeometry(body, plainLevel)->triangleCount == detailed->triangleCount)
        ++plainLevel;
    const float switchDistance = float(plainLevel) / scale;
    Geometry* plain = LODAtomicGetGeometry(body, plainLevel);
    ASSERT_NE(plain, nullptr);
    // The probe's own copies go with it: the counts are kept.
    const int32_t detailedTriangles = detailed->triangleCount,
                  plainTriangles = plain->triangleCount;
    EXPECT_LT(plainTriangles, detailedTriangles);
    // The switch falls inside the view.
    EXPECT_LT(switchDistance * 1.5f, camera->farPlane);
    delete probe;

    struct Case {
        float switches; // distance ahead in switch distances
        float across;   // to the side, in units
        bool plainBody;
    };
    const Case cases[] = {
        {0.05f, 0.0f, false}, {0.4f, -3.0f, false}, {0.95f, 8.0f, false},
        {1.05f, -8.0f, true}, {1.45f, 12.0f, true},
    };
    std::vector<Shopper*> made;
    for (const Case& c : cases) {
        Shopper* s = MakeShopperFromTable(game, 0, 1);
        ASSERT_NE(s, nullptr);
        s->MoveTo({-30.0f + c.across, 0.0f, 73.2f - c.switches * switchDistance});
        s->FaceHeading(0.0f);
        s->AddToWorld();
        made.push_back(s);
    }
    const std::vector<uint32_t> shot = Shot("people_near_and_far");
    for (size_t i = 0; i < made.size(); ++i) {
        Atomic* a = DetailedAtomic(made[i]->clump);
        ASSERT_NE(a, nullptr);
        const int32_t level = LODAtomicGetData(a)->currentLevel;
        EXPECT_EQ(level, ExpectedLevel(a, camera)) << "shopper " << i;
        EXPECT_EQ(level >= plainLevel, cases[i].plainBody) << "shopper " << i;
        // Each shopper has its own coloured copies of the levels.
        EXPECT_EQ(AtomicGetGeometry(a), LODAtomicGetGeometry(a, level)) << "shopper " << i;
        EXPECT_EQ(AtomicGetGeometry(a)->triangleCount,
                  cases[i].plainBody ? plainTriangles : detailedTriangles)
            << "shopper " << i;
    }
    // The farthest is drawn: taking it away changes the frame.
    made.back()->RemoveFromWorld();
    EXPECT_GT(Differing(shot, Shot(nullptr)), 0);
    made.back()->AddToWorld();
    // Through a narrow view the plain bodies fill the frame: still people.
    const Vector2 wide = camera->viewWindow;
    const Vector2 narrow{wide.x / 16.0f, wide.y / 16.0f};
    CameraSetViewWindow(camera, &narrow);
    PlaceCamera({-30.0f + cases[3].across, 1.0f, 73.2f}, 180.0f, 0.0f);
    const std::vector<uint32_t> zoomed = Shot("people_far_zoomed");
    EXPECT_GE(LODAtomicGetData(DetailedAtomic(made[3]->clump))->currentLevel, plainLevel);
    CameraSetViewWindow(camera, &wide);
    for (Shopper* s : made) {
        s->RemoveFromWorld();
        delete s;
    }

    // A tree of the surroundings, seen from inside and from beyond its
    // switch distance.
    ASSERT_NE(scene->treeList, nullptr);
    ASSERT_NE(scene->treeList->head, nullptr);
    Clump* tree = static_cast<TreeRecord*>(scene->treeList->head)->clump;
    Atomic* crown = DetailedAtomic(tree);
    ASSERT_NE(crown, nullptr);
    const Vector3 at = FrameGetWorldMatrix(AtomicGetFrame(crown))->position;
    const float treeSwitch = 1.0f / LODAtomicGetData(crown)->scale;
    for (const float switches : {0.3f, 1.3f}) {
        PlaceCamera({at.x, at.y + 4.0f, at.z + switches * treeSwitch}, 180.0f, 0.0f);
        Shot(switches < 1.0f ? "tree_near" : "tree_far");
        EXPECT_EQ(LODAtomicGetData(crown)->currentLevel, switches < 1.0f ? 0 : 1);
        EXPECT_EQ(LODAtomicGetData(crown)->currentLevel, ExpectedLevel(crown, camera));
        EXPECT_EQ(AtomicGetGeometry(crown), LODAtomicGetGeometry(crown, switches < 1.0f ? 0 : 1));
    }
    DeleteObjectList(game->shopperTypes);
    game->shopperTypes = nullptr;
}

} // namespace

namespace {

// Two walking shoppers, one ahead of the camera and one behind it: both
// walk on every update, seen or not; only the one in view has its skin's
// bone matrices built, once per frame, and its animation advanced (the
// skeleton moves in the visibility callback of the clump).
TEST_F(WorldRender, ShoppersOutOfViewWalkOnWithoutBeingSkinned) {
    LoadShopperTypes(game);
    ASSERT_NE(game->shopperTypes, nullptr);
    game->PointPrototypesAtWorld();
    PlaceCamera({-30.0f, 1.6f, 73.2f}, 180.0f, 0.0f);
    const int kFrames = 6;
    auto builds = [&] {
        const uint32_t before = SkinD3D8PaletteBuildCount();
        Shot(nullptr);
        return SkinD3D8PaletteBuildCount() - before;
    };
    const uint32_t alone = builds();

    Shopper* seen = MakeShopperFromTable(game, 0, 1);
    Shopper* unseen = MakeShopperFromTable(game, 0, 1);
    ASSERT_NE(seen, nullptr);
    ASSERT_NE(unseen, nullptr);
    Atomic* body = DetailedAtomic(seen->clump);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(SkinGeometryGetSkin(AtomicGetGeometry(body)), nullptr);
    seen->MoveTo({-30.0f, 0.0f, 66.0f});
    unseen->MoveTo({-30.0f, 0.0f, 80.0f});
    Shopper* both[2] = {seen, unseen};
    Vector3 start[2];
    float time[2];
    for (int i = 0; i < 2; ++i) {
        static_cast<Character*>(both[i])->FaceHeading(1.0f, 0.0f); // across the view
        // Walking in: straight ahead, no grid under the feet to check.
        both[i]->moveState = kWalkIn;
        both[i]->AddToWorld();
        start[i] = *both[i]->GetPosition();
        ASSERT_NE(both[i]->hierarchy, nullptr);
        ASSERT_NE(both[i]->hierarchy->player, nullptr);
        time[i] = both[i]->hierarchy->player->currentTime;
    }
    for (int frame = 0; frame < kFrames; ++frame) {
        game->stateTime += game->frameTime;
        for (Shopper* s : both) s->Update();
        EXPECT_EQ(builds(), alone + 1) << "frame " << frame;
    }
    for (int i = 0; i < 2; ++i) {
        const Vector3 now = *both[i]->GetPosition();
        EXPECT_GT(now.x - start[i].x, 0.3f) << (i ? "unseen" : "seen");
        EXPECT_NEAR(now.z, start[i].z, 1e-3f) << (i ? "unseen" : "seen");
        EXPECT_EQ(both[i]->moveState, kWalkIn);
    }
    // Unseen, a full step every frame (one in view may stop for a variation
    // of its animation).
    EXPECT_NEAR(unseen->GetPosition()->x - start[1].x,
                kFrames * unseen->Speed() * game->timeScale * game->frameTime, 1e-3f);
    // Both play their animation on: one out of view is only not skinned.
    EXPECT_NE(seen->hierarchy->player->currentTime, time[0]);
    EXPECT_NE(unseen->hierarchy->player->currentTime, time[1]);
    for (Shopper* s : both) {
        s->RemoveFromWorld();
        delete s;
    }
    DeleteObjectList(game->shopperTypes);
    game->shopperTypes = nullptr;
}

} // namespace

namespace {

// The roads seen from straight above their middle, the traffic hidden: the
// dashed lane line runs along each road between its two lanes (a row of the
// picture through the middle is more than a third lane line, rows through
// the lanes have none), on the front road, the ring road's legs and its back
// alike; on the second level the tyre marks darken the lanes beside it.
TEST_F(WorldRender, RoadsShowTheirLaneLineAlongTheirMiddle) {
    struct View {
        const char* name;
        Vector3 at;
        float yaw;
    };
    // Each road runs across the picture, its middle on the middle row.
    const View views[] = {
        {"front", {100, 30, 14}, 0},       {"west_leg", {-46, 30, -120}, 90},
        {"east_leg", {242, 30, -120}, 90}, {"back", {100, 30, -250}, 0},
        {"stub", {-80, 30, -18}, 0},
    };
    auto lineShare = [](const std::vector<uint32_t>& p, int row) {
        int n = 0;
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t c = p[static_cast<size_t>(row) * kWidth + x];
            n += ((c >> 16) & 0xFF) > 170 && ((c >> 8) & 0xFF) > 160 && (c & 0xFF) > 130;
        }
        return float(n) / kWidth;
    };
    auto rowLight = [](const std::vector<uint32_t>& p, int row) {
        int sum = 0;
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t c = p[static_cast<size_t>(row) * kWidth + x];
            sum += int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
        }
        return sum / kWidth;
    };
    std::vector<int> laneLight[2];
    for (int level = 1; level <= 2; ++level) {
        if (level == 2) {
            game->worldScene = nullptr;
            delete scene;
            scene = new WorldScene(game, "./data/models/world/level2/background.bsp", nullptr);
            game->worldScene = scene;
            scene->LoadObjects();
        }
        scene->SetTrafficVisible(0);
        for (const View& v : views) {
            SCOPED_TRACE(std::string(v.name) + " level " + std::to_string(level));
            PlaceCamera(v.at, v.yaw, 90);
            const std::string name = "road" + std::to_string(level) + "_" + v.name;
            const std::vector<uint32_t> p = Shot(name.c_str());
            float middle = 0;
            for (int row = kHeight / 2 - 2; row <= kHeight / 2 + 2; ++row)
                middle = std::max(middle, lineShare(p, row));
            EXPECT_GT(middle, 0.35f);
            // The lanes' middles, 4 units to either side.
            for (int row : {kHeight / 2 - 16, kHeight / 2 + 16}) {
                EXPECT_EQ(lineShare(p, row), 0.0f) << row;
                laneLight[level - 1].push_back(rowLight(p, row - 3) + rowLight(p, row + 3));
            }
        }
    }
    // The tyre marks under the wheels darken the second level's lanes.
    for (size_t i = 0; i < laneLight[0].size(); ++i)
        EXPECT_LT(laneLight[1][i], laneLight[0][i] - 20) << i;
    // The vans on their lanes where the ring road leaves for the land's
    // west edge, beside the front road (a picture to look at).
    scene->SetTrafficVisible(1);
    for (int i = 0; i < 200; ++i) scene->Update();
    PlaceCamera({-34, 5, -6}, 225, 15);
    Shot("road2_traffic");
}

} // namespace
