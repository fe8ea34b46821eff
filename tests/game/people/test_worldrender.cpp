// The generated first level drawn offscreen by the world scene: sky, world,
// scenery, traffic and smoke; with Details off no smoke and no traffic.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/application.h"
#include "app/framework/clumputil.h"
#include "app/framework/modelobject.h"
#include "app/framework/random.h"
#include "app/framework/viewcamera.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/random/randomplugin.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/anim/anim.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "game/mall/vorngame.h"
#include "game/people/traffic.h"
#include "game/people/worldscene.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdata/generate.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr uint32_t kClear = 0xFF00FF; // magenta: never drawn by the level

const std::filesystem::path& GeneratedRoot() {
    static TempDir dir;
    static bool made = [] {
        mkdata::OutputSet out;
        mkdata::Generate(out);
        out.WriteTo((dir.Path() / "data").string());
        return true;
    }();
    (void)made;
    return dir.Path();
}

class WorldRender : public ::testing::Test {
protected:
    struct Settings : SettingsInterface {
        int32_t SetRenderFloors(int32_t on) override { return renderFloors = on; }
        int32_t SetDetails(int32_t on) override { return details = on; }
        int32_t SetShadows(int32_t on) override { return shadows = on; }
        int32_t SetSfx(int32_t on) override { return sfx = on; }
        int32_t SetMusic(int32_t on) override { return music = on; }
    };

    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(GeneratedRoot());
        ASSERT_TRUE(StartEngine());
        dictionary = TexDictionaryCreate();
        TexDictionarySetCurrent(dictionary);
        game = new VornGame(&app);
        ASSERT_TRUE(game->Started());
        game->settings = &settings;
        game->timeScale = 1.0f;
        game->frameTime = 0.1f;
        GameRandomSeed(1);
        scene = new WorldScene(game, "./data/models/world/level1/background.bsp", nullptr);
        game->worldScene = scene;
        scene->LoadObjects();
        // The storey grid the map puts on the site.
        auto* grid = new ModelObject(game, "./data/models/world/level1/base.dff");
        scene->CurrentLayer()->Insert(grid);
        grid->AddToWorld();
        Overview();
    }
    void TearDown() override {
        if (game) {
            game->worldScene = nullptr;
            delete scene;
            game->settings = nullptr;
            delete game;
        }
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        if (dictionary) {
            TexDictionarySetCurrent(nullptr);
            TexDictionaryDestroy(dictionary);
        }
        StopEngine();
        std::filesystem::current_path(previous);
    }

    bool StartEngine() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        video = true;
        window =
            SDL_CreateWindow("world", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return false;
        D3D8SetCreateFunction(nullptr);
        D3D8SetWindowQuery(nullptr);
        Im3DSetDriver(D3D8GetIm3DDriver());
        EngineSetDriver(D3D8GetEngineDriver());
        EngineOpenParams params{window};
        return EngineInit(nullptr, 0, 0x400000) && WorldD3D8Attach() && AnimPluginAttach() &&
               HAnimPluginAttach() && SkinD3D8Attach() && PVSPluginAttach() &&
               CollisionPluginAttach() && UserDataPluginAttach() && SplinePluginAttach() &&
               RegisterClumpOwnerPlugin() && RandomPluginAttach() && MatFXD3D8Attach() &&
               ParticleTankPluginAttach() && ParticlePluginAttach() && EngineOpen(&params) &&
               EngineStart() && ImageRegisterFileFormat("png", PngReadImage, nullptr) &&
               ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    }
    void StopEngine() {
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        Im3DSetDriver(nullptr);
        if (window) SDL_DestroyWindow(window);
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
        Camera* camera = game->ScreenCamera();
        const RGBA clear{0xFF, 0x00, 0xFF, 0xFF};
        CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        scene->Render();
        CameraEndUpdate(camera);
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&w, &h);
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
        for (uint32_t& p : pixels) p &= 0xFFFFFF;
        if (name) {
            std::filesystem::create_directories(FRAME_OUTPUT_DIR);
            WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/" + name + ".png").c_str(), pixels, w,
                         h);
        }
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

    std::filesystem::path previous;
    SDL_Window* window = nullptr;
    bool video = false;
    TexDictionary* dictionary = nullptr;
    Application app{kWidth, kHeight};
    Settings settings;
    VornGame* game = nullptr;
    WorldScene* scene = nullptr;
};

TEST_F(WorldRender, SkyWorldSceneryTrafficAndSmoke) {
    // What the level's objects file gave: the smoke, and the fountain's
    // water kept with the surroundings while there are no storeys yet.
    EXPECT_NE(scene->skyModel, nullptr);
    EXPECT_EQ(scene->SpawnPointCount(), 4);
    EXPECT_EQ(scene->traffic->vehicleCount, 50);
    EXPECT_EQ(scene->traffic->loopingVehicles.size(), 1u);
    EXPECT_EQ(scene->sceneEffects.size(), 2u);
    ModelObject* fountain = static_cast<ModelObject*>(scene->CurrentLayer()->tail);
    ASSERT_NE(fountain, nullptr);
    ASSERT_STREQ(fountain->name, "./data/models/world/level1/fountain.dff");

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
