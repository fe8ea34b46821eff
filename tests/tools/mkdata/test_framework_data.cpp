// The generated people, effects and worlds through the framework's animated
// model, particle effects and scene, on an engine with the game's plugins.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/animatedmodel.h"
#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/particles.h"
#include "app/framework/random.h"
#include "app/framework/scene.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/anim/anim.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "engine/world/worldobj.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/data_engine.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/parts.h"
#include "tools/mkdata/people.h"

namespace {

// Checks that generated models, particle files and level worlds load and behave through the
// framework classes, on an engine started the way the game starts it. The FrameworkData fixture
// links the generated set into a temporary folder, starts the engine there, and owns a Game object
// through which tests set frame time and pause state. Tests that draw call MakeCamera first, then
// pass a draw callback to Shoot and judge the pixels it returns. The other tests need no camera
// and inspect players, records and textures directly. The fountain test near the end uses its own
// scene and owner to count calls instead of drawing.
class Game final : public GameBase {
public:
    float ModelTimeScale() const override { return 1.0f; }
    // Read back by the animation callback: a nonzero value must hold every player's time still.
    int32_t AnimationPaused() const override { return paused; }
    Camera* ScreenCamera() const override { return camera; }
    const uint8_t* BackgroundColour() const override { return sky; }
    int32_t paused = 0;
    Camera* camera = nullptr;
    // Red, green, blue, alpha. Shoot clears to these bytes and the scene test recognises sky by
    // the same 104 and 188, so the two have to change together.
    uint8_t sky[4] = {104, 104, 188, 255};
};

// The engine as the game attaches it, over an 800 x 600 offscreen window,
// run from a folder whose "data" is the generated set.
class FrameworkData : public GeneratedData {
protected:
    // The tests index pixels row by row with these sizes, and the 4:3 shape matches the 1.0 by
    // 0.75 view window in MakeCamera.
    static constexpr int kWidth = 800, kHeight = 600;

    // The base fixture goes first because Folder() is the target of the link. StopEngine comes
    // before the second start so that the game's engine does not start on top of a running one. If
    // the final assertion fails, gtest skips the test body but still calls TearDown, which
    // therefore has to accept a null camera and eye.
    void SetUp() override {
        GeneratedData::SetUp();
        StopEngine();
        std::filesystem::create_directory_symlink(Folder(), run.Path() / "data");
        ASSERT_TRUE(gameEngine.Start(kWidth, kHeight, run.Path()));
    }
    // Takes things apart from the outside in: the camera leaves its world and its frame, then its
    // rasters go, then the camera, then the frame it had been using. The engine stops last because
    // all of those calls need it running. Locals of the test body, such as a Scene, are already
    // gone by this point.
    void TearDown() override {
        if (camera) {
            if (World* w = CameraGetWorld(camera)) WorldRemoveCamera(w, camera);
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        if (eye) FrameDestroy(eye);
        gameEngine.Stop();
    }

    // Has to run before a Scene is built, because the scene picks the camera up through
    // game.ScreenCamera() and attaches it to its world. The fixture keeps ownership of everything
    // made here and frees it in TearDown.
    void MakeCamera(float nearClip, float farClip) {
        camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        eye = FrameCreate();
        CameraSetFrame(camera, eye);
        // Half extents at distance 1, so a point at depth 6 reaches the top or bottom edge at a
        // height of 6 x 0.75 = 4.5.
        const Vector2 view{1.0f, 0.75f};
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, nearClip);
        CameraSetFarClipPlane(camera, farClip);
        game.camera = camera;
    }
    // Clears to the sky colour, draws, reads back and keeps frames/<name>.png.
    template <typename Draw>
    std::vector<uint32_t> Shoot(const std::string& name, Draw draw) {
        const RGBA clear{game.sky[0], game.sky[1], game.sky[2], 255};
        EXPECT_NE(CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
        EXPECT_NE(CameraBeginUpdate(camera), nullptr);
        draw();
        EXPECT_NE(CameraEndUpdate(camera), nullptr);
        // Read after CameraEndUpdate, when drawing is finished. Pixels come row by row from the
        // top, with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer();
        EXPECT_EQ(pixels.size(), size_t(kWidth) * kHeight);
        // The size check above does not stop the test, so this keeps callers' indexing within 800
        // x 600 = 480000 entries even when the readback came up short; added entries are zero.
        pixels.resize(size_t(kWidth) * kHeight);
        WriteTestPng((OutputDir() + "/" + name + ".png").c_str(), pixels, kWidth, kHeight);
        return pixels;
    }

    // Relative to the run folder, so these paths resolve through the "data" link made in SetUp.
    static std::string DataPath(const std::string& relative) { return "./data/" + relative; }

    DataEngine gameEngine;
    TempDir run;
    Game game;
    // Both stay null in tests that do not draw; TearDown tests each one separately.
    Camera* camera = nullptr;
    Frame* eye = nullptr;
};

// ---- animated models ---------------------------------------------------------

AnimationRecord* RecordOf(const AnimatedModel& m, uint8_t id) {
    for (ListedObject* n = m.animationList ? m.animationList->head : nullptr; n; n = n->next)
        if (static_cast<AnimationRecord*>(n)->id == id) return static_cast<AnimationRecord*>(n);
    return nullptr;
}

TEST_F(FrameworkData, AnimationListsGiveMainAndVariation) {
    AnimatedModel shopper(&game, DataPath("models/people/shopper1.dff").c_str());
    ASSERT_NE(shopper.clump, nullptr);
    shopper.LoadAnimationList(DataPath("models/people/shoppersAnim.csv").c_str());
    ASSERT_NE(shopper.hierarchy, nullptr);
    EXPECT_EQ(shopper.animationList->count, 8);
    for (ListedObject* n = shopper.animationList->head; n; n = n->next)
        EXPECT_NE(static_cast<AnimationRecord*>(n)->animation, nullptr);
    ASSERT_NE(RecordOf(shopper, 100), nullptr);
    // Id 100 selects the main animation and 101 the variation; the main one is playing as soon as
    // the list is loaded.
    EXPECT_EQ(shopper.currentAnimation, RecordOf(shopper, 100)->animation);
    EXPECT_EQ(shopper.variationAnimation, RecordOf(shopper, 101)->animation);
    EXPECT_EQ(shopper.playingAnimation, shopper.currentAnimation);
    EXPECT_EQ(shopper.hierarchy->player->animation, shopper.currentAnimation);
    EXPECT_EQ(GetClumpOwner(shopper.clump), &shopper);

    // Ids keep their low byte; the last line read wins; a missing file and
    // a field leaving the folder are skipped.
    const std::string list = run.File("ids.csv");
    // Of these lines, three give records: walk as 100, idle as 101 despite its leading spaces, and
    // browse as 356 - 256 = 100. The header and the blank line give none.
    std::ofstream(list) << "file,id\n/walk.anm,100\n  /idle.anm,101\n\n/browse.anm,356\n"
                           "/missing.anm,102\n/../people/walk.anm,103\n";
    // A second load adds to the list already there rather than replacing it, hence 8 + 3 records
    // below.
    shopper.LoadAnimationList(list.c_str());
    EXPECT_EQ(shopper.animationList->count, 8 + 3);
    auto* head = static_cast<AnimationRecord*>(shopper.animationList->head);
    // Browse was read last and is at the head, so it takes over id 100 from both walk records
    // behind it.
    EXPECT_EQ(head->id, 100); // 356
    EXPECT_EQ(shopper.currentAnimation, head->animation);
    EXPECT_EQ(shopper.variationAnimation,
              static_cast<AnimationRecord*>(head->next)->animation); // idle, 101
    EXPECT_EQ(RecordOf(shopper, 103 & 0xFF), nullptr);

    // The generated criminal and staff lists resolve in their folders.
    for (const char* model :
         {"models/people/criminal/thief.dff", "models/people/staff/main/sweeper.dff"}) {
        AnimatedModel person(&game, DataPath(model).c_str());
        const bool criminal = std::string(model).find("criminal") != std::string::npos;
        person.LoadAnimationList(DataPath(criminal ? "models/people/criminal/crimAnim.csv"
                                                   : "models/people/staff/staffAnim.csv")
                                     .c_str());
        EXPECT_EQ(person.animationList->count, 3) << model;
        EXPECT_NE(person.currentAnimation, nullptr) << model;
        EXPECT_NE(person.variationAnimation, nullptr) << model;
    }
}

TEST_F(FrameworkData, SkeletonsAdvanceOnlyThroughTheVisibilityCallback) {
    AnimatedModel shopper(&game, DataPath("models/people/shopper1.dff").c_str());
    shopper.LoadAnimationList(DataPath("models/people/shoppersAnim.csv").c_str());
    AnimPlayer* player = shopper.hierarchy->player;
    game.frameTime = 0.1f;
    // Set by hand so that the check after Update shows the flag being cleared.
    shopper.frameFlag = 1;
    shopper.Update();
    EXPECT_EQ(shopper.frameFlag, 0);
    EXPECT_FLOAT_EQ(player->currentTime, 0.0f); // Update does not animate

    game.paused = 1;
    // Called directly, in the place of the renderer's visibility test, so that each call is
    // exactly one animation step.
    AnimatedModel::AnimateClumpCallback(shopper.clump, nullptr);
    EXPECT_FLOAT_EQ(player->currentTime, 0.0f);
    game.paused = 0;
    shopper.animationSpeed = 0.0f;
    AnimatedModel::AnimateClumpCallback(shopper.clump, nullptr);
    EXPECT_FLOAT_EQ(player->currentTime, 0.0f);
    shopper.animationSpeed = 2.0f;
    AnimatedModel::AnimateClumpCallback(shopper.clump, nullptr);
    // One step of frame time times speed, 0.1 x 2 = 0.2. The two blocked calls before it must have
    // added nothing, or the sum would be larger.
    EXPECT_FLOAT_EQ(player->currentTime, 0.2f);
}

TEST_F(FrameworkData, TheVariationStartsOnADrawOfZeroAndHandsBackAfterOneLoop) {
    AnimatedModel shopper(&game, DataPath("models/people/shopper1.dff").c_str());
    shopper.LoadAnimationList(DataPath("models/people/shoppersAnim.csv").c_str());
    ASSERT_NE(shopper.variationAnimation, nullptr);
    const float walk = shopper.currentAnimation->duration;   // 1 s
    const float idle = shopper.variationAnimation->duration; // 2 s
    ASSERT_GT(idle, walk);
    // The same generator, replayed: the first draw with % 30 == 0.
    const uint32_t seed = 1234;
    // A copy of the generator's state, stepped in wrapping 32-bit arithmetic. A draw is bits 16 to
    // 30 of the state, 0 to 32767. From 1234 the first state is 266623053, which gives the draw
    // 4068; 4068 % 30 is 18, so the first loop does not start the variation.
    uint32_t x = seed;
    int loopsToVariation = 0;
    for (;;) {
        ++loopsToVariation;
        x = x * 214013u + 2531011u;
        if (((x >> 16) & 0x7FFF) % 30 == 0) break;
    }
    // Seeded after the list is loaded and just before the first step, so that no earlier draw can
    // shift the sequence away from the copy in x.
    GameRandomSeed(seed);
    // Slightly more than the clip's length makes each call pass its end once, and each such pass
    // costs one draw. An exact 1.0 would leave the wrap to rounding.
    game.frameTime = walk * 1.01f; // one loop of the walk per frame
    // Runs one call short of the predicted count; the call after the loop is the one whose draw is
    // divisible by 30.
    for (int i = 1; i < loopsToVariation; ++i) {
        AnimatedModel::AnimateClumpCallback(shopper.clump, nullptr);
        ASSERT_EQ(shopper.playingAnimation, shopper.currentAnimation) << i;
    }
    AnimatedModel::AnimateClumpCallback(shopper.clump, nullptr);
    EXPECT_EQ(shopper.playingAnimation, shopper.variationAnimation);
    EXPECT_EQ(shopper.hierarchy->player->animation, shopper.variationAnimation);
    // No draws while the variation plays; back to the walk after its loop.
    AnimatedModel::AnimateClumpCallback(shopper.clump, nullptr);
    EXPECT_EQ(shopper.playingAnimation, shopper.variationAnimation);
    // The idle clip lasts 2 s and each step is 1.01 s: the first step leaves it at about 1.01,
    // still playing, and this one passes 2 and hands back to the walk.
    AnimatedModel::AnimateClumpCallback(shopper.clump, nullptr);
    EXPECT_EQ(shopper.playingAnimation, shopper.currentAnimation);
    // Stepping the copy once more must match the next real draw. Any draw taken during the
    // variation or on the way back would put the two out of step.
    x = x * 214013u + 2531011u;
    EXPECT_EQ(GameRandom(), int32_t((x >> 16) & 0x7FFF));
}

TEST_F(FrameworkData, ClonesShareTheListAndLeaveThePrototypePlaying) {
    AnimatedModel prototype(&game, DataPath("models/people/shopper2.dff").c_str());
    prototype.LoadAnimationList(DataPath("models/people/shoppersAnim.csv").c_str());
    prototype.animationSpeed = 1.5f;
    // The second round uses the prototype again after the first clone was deleted, so a clone that
    // freed the shared list or animations would be noticed here or in the checks after the loop.
    for (int i = 0; i < 2; ++i) {
        auto* clone = new AnimatedModel(&prototype, 0);
        ASSERT_NE(clone->clump, nullptr);
        EXPECT_NE(clone->clump, prototype.clump);
        EXPECT_EQ(GetClumpOwner(clone->clump), clone);
        EXPECT_EQ(clone->animationSpeed, 1.5f);
        EXPECT_EQ(clone->animationsShared, 1);
        EXPECT_EQ(clone->currentAnimation, prototype.currentAnimation);
        EXPECT_EQ(clone->variationAnimation, prototype.variationAnimation);
        // The list pointer is lent by hand so that PlayAnimation can look up id 102. The prototype
        // remains its owner, and the clone is marked as sharing.
        clone->animationList = prototype.animationList;
        clone->currentAnimationId = 102;
        clone->PlayAnimation();
        EXPECT_EQ(clone->currentAnimation, RecordOf(prototype, 102)->animation);
        delete clone;
    }
    // The prototype's player must still accept its animation, advance, and build matrices now that
    // both clones are gone.
    EXPECT_EQ(AnimPlayerSetAnimation(prototype.hierarchy->player, prototype.currentAnimation), 1);
    game.frameTime = 0.3f;
    AnimatedModel::AnimateClumpCallback(prototype.clump, nullptr);
    EXPECT_NE(HAnimHierarchyUpdateMatrices(prototype.hierarchy), 0);

    // A companion animation is let go when a list replaces it.
    AnimatedModel keeper(&game, DataPath(mkdata::KeeperModel()).c_str());
    // Nonnull before any list is read: this animation came with the model itself.
    ASSERT_NE(keeper.currentAnimation, nullptr);
    const std::string list = run.File("keeper.csv");
    std::ofstream(list) << "file,id\n/keep.anm,100\n";
    keeper.LoadAnimationList(list.c_str());
    EXPECT_EQ(keeper.currentAnimation, RecordOf(keeper, 100)->animation);
}

// ---- particle effects ----------------------------------------------------------

TEST_F(FrameworkData, EveryGeneratedEffectReadsBackItsFifteenValueLines) {
    // How many values each of the fifteen rows holds, in file order.
    const int counts[15] = {3, 3, 2, 4, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4, 2};
    for (const mkdata::ParticleSpec& spec : mkdata::ParticleFiles()) {
        const std::string file = DataPath(std::string(spec.name) + ".prt");
        SCOPED_TRACE(file);
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Five lines come before the first value row, and rows then sit on every second line: the
        // last is at index 5 + 2 x 14 = 33, so 34 lines are needed for the indexing below.
        ASSERT_EQ(lines.size(), 34u);
        std::vector<std::vector<double>> values;
        for (int row = 0; row < 15; ++row) {
            std::istringstream words(lines[size_t(5 + 2 * row)]);
            std::vector<double> v;
            std::string word;
            // Values and other words alternate, so a row of three values is read from words 0, 2
            // and 4 and the words between are skipped.
            for (int k = 0; words >> word; ++k)
                if (k % 2 == 0) v.push_back(std::stod(word));
            EXPECT_EQ(int(v.size()), counts[row]) << row + 1;
            values.push_back(v);
        }
        ParticleEffect effect;
        ASSERT_TRUE(effect.Load(file.c_str()));
        EXPECT_NE(effect.texture, nullptr);
        const ParticleStandardProperty s = effect.Standard();
        EXPECT_FLOAT_EQ(s.force.y, float(values[0][1]));
        EXPECT_FLOAT_EQ(s.box.x, float(values[1][0]));
        EXPECT_EQ(s.count, int(values[3][0]));
        EXPECT_FLOAT_EQ(s.gap, float(values[3][2]));
        EXPECT_FLOAT_EQ(s.life, float(values[4][0]));
        EXPECT_FLOAT_EQ(s.speed, float(values[5][0]));
        EXPECT_FLOAT_EQ(s.directionBias.z, float(values[7][2]));
        EXPECT_FLOAT_EQ(s.texCoords[2], float(values[9][2]));
        for (int i = 0; i < 4; ++i) {
            // Colours are cut to their low byte on loading, so the expected value gets the same
            // mask; 256 in the file would read as 0.
            EXPECT_EQ(s.color[i], int(values[8][size_t(i)]) & 0xFF);
            EXPECT_FLOAT_EQ(effect.colourProperties->start[i],
                            float(int(values[10][size_t(i)]) & 0xFF));
            EXPECT_FLOAT_EQ(effect.colourProperties->end[i],
                            float(int(values[11][size_t(i)]) & 0xFF));
        }
        EXPECT_FLOAT_EQ(effect.sizeProperties->start[0], float(values[12][0]));
        EXPECT_FLOAT_EQ(effect.sizeProperties->endBias[1], float(values[13][3]));
        EXPECT_EQ(effect.srcBlendIndex, int(values[14][0]));
        EXPECT_EQ(effect.dstBlendIndex, int(values[14][1]));
    }
}

// Two effects loaded from one file share a texture through the current dictionary. Each effect
// must hold the texture on its own account, so that neither destroying the dictionary nor deleting
// the other effect takes it away.
TEST_F(FrameworkData, EffectTexturesAndTheirDictionaryGoInEitherOrder) {
    for (int dictionaryFirst = 0; dictionaryFirst < 2; ++dictionaryFirst) {
        TexDictionary* dictionary = TexDictionaryCreate();
        TexDictionarySetCurrent(dictionary);
        auto* first = new ParticleEffect;
        auto* second = new ParticleEffect;
        first->Load(DataPath("fire.prt").c_str());
        second->Load(DataPath("fire.prt").c_str());
        ASSERT_NE(first->texture, nullptr);
        EXPECT_EQ(first->texture, second->texture); // found in the dictionary
        if (dictionaryFirst) TexDictionaryDestroy(dictionary);
        delete first;
        // In the second round the dictionary and the first effect are both gone by now, and the
        // second effect alone keeps the texture and its raster.
        EXPECT_NE(second->texture->raster, nullptr);
        delete second;
        if (!dictionaryFirst) TexDictionaryDestroy(dictionary);
    }
}

TEST_F(FrameworkData, FireIsDrawnAboveItsEmitter) {
    MakeCamera(0.1f, 100.0f);
    ParticleEffect fire;
    ASSERT_TRUE(fire.Load(DataPath("fire.prt").c_str()));
    ASSERT_NE(fire.texture, nullptr);
    // The eye's frame is untouched and looks along positive z, so the emitter is 6 units ahead and
    // 1.5 below the centre line.
    const Vector3 at{0, -1.5f, 6};
    fire.SetPosition(&at);
    std::vector<uint32_t> pixels;
    for (int frame = 0; frame < 20; ++frame) {
        // Drawn before the update, so the last picture shows the effect after 19 steps of 0.05, or
        // 0.95 s. Every frame uses the same name, and only the last frame's pixels are judged.
        pixels = Shoot("framework_fire", [&] { fire.Render(); });
        fire.Update(0.05f);
    }
    // Warm bright pixels, rising from the emitter's row (y 600 x 0.5 + 150).
    int warm = 0, above = 0;
    // 1.5 / 6 / 0.75 is one third of the half height, 100 rows, which puts the emitter at about
    // row 400.
    const int emitterRow = kHeight / 2 + int(1.5f / 6.0f / 0.75f * kHeight / 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = pixels[size_t(y) * kWidth + size_t(x)];
            const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
            // The sky's red of 104 is well under 200, so the cleared background cannot count as
            // fire.
            if (r > 200 && r > b + 40 && g > 100) {
                ++warm;
                if (y < emitterRow - 40) ++above;
            }
        }
    EXPECT_GT(warm, 1000);
    EXPECT_GT(above, 200);
}

// ---- the scene -------------------------------------------------------------------

TEST_F(FrameworkData, AGeneratedWorldWithItsTreesCutOutByAlpha) {
    MakeCamera(0.3f, 400.0f);
    Scene scene(&game, DataPath("models/world/level1/background.bsp").c_str());
    ASSERT_EQ(CameraGetWorld(camera), scene.world);
    ASSERT_GT(scene.world->boundingBox.maximum.x, 200.0f); // not the box world
    EXPECT_EQ(scene.worldHasVisibility, 1);
    // The level's sun comes from its objects file, as the game moves it.
    Clump* objects = LoadClumpFile(DataPath("models/world/level1/objects.dff").c_str());
    ASSERT_NE(objects, nullptr);
    // The lights have to be moved out before the clump is destroyed, or they would go with it.
    MoveLightContext context{nullptr, &scene, objects};
    ClumpForAllLights(objects, MoveLightToWorld, &context);
    ClumpDestroy(objects);

    // A tree: a square whose left half is opaque dark green and right half
    // transparent, standing before the camera.
    Raster* r = RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
    ASSERT_NE(r, nullptr);
    uint8_t* p = RasterLock(r, 0, RASTER_LOCK_WRITE);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The opaque texel is red 16, green 96, blue 16. The transparent one is given bright
            // magenta, so that a texel drawn in spite of its zero alpha stands out in the picture.
            const uint32_t argb = x < 4 ? 0xFF106010u : 0x00FF00FFu;
            // Rows are addressed by the raster's stride, which may be larger than the 32 bytes
            // that 8 texels take.
            std::memcpy(p + y * r->stride + 4 * x, &argb, 4);
        }
    RasterUnlock(r);
    Texture* leaves = TextureCreate(r);
    Geometry* g = GeometryCreate(4, 4,
                                 GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT |
                                     GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_MODULATE_MATERIAL_COLOR);
    const Vector3 corners[4] = {{-3, 0, 0}, {3, 0, 0}, {-3, 6, 0}, {3, 6, 0}};
    for (int v = 0; v < 4; ++v) {
        g->morphTargets[0].positions[v] = corners[v];
        g->prelitColors[v] = {255, 255, 255, 255};
        // Bit 0 of the corner number is left or right and bit 1 is bottom or top, in the same
        // order as the corners, so u below 0.5 lands on the left half of the square.
        g->texCoords[0][v] = {float(v & 1), float(v >> 1)};
    }
    // The farthest corners are about 4.24 from this centre, so radius 5 encloses the square and it
    // is not culled too early.
    g->morphTargets[0].boundingSphere = {{0, 3, 0}, 5};
    // Both faces.
    g->triangles[0] = Triangle{{0, 1, 2}, 0};
    g->triangles[1] = Triangle{{1, 3, 2}, 0};
    // These repeat the first two triangles with the winding reversed, so the square shows from
    // either side whatever the culling mode.
    g->triangles[2] = Triangle{{0, 2, 1}, 0};
    g->triangles[3] = Triangle{{1, 2, 3}, 0};
    Material* m = MaterialCreate();
    MaterialSetTexture(m, leaves);
    for (int t = 0; t < 4; ++t) GeometrySetTriangleMaterial(g, &g->triangles[t], m);
    // The creator's holds on the material and texture are dropped here; the triangles keep the
    // material and the material keeps the texture. The geometry is let go the same way once the
    // atomic has it.
    MaterialDestroy(m);
    TextureDestroy(leaves);
    // Unlocked after vertices, triangles and materials are all in place, since the geometry is
    // made ready for drawing from them.
    GeometryUnlock(g);
    Clump* tree = ClumpCreate();
    Frame* treeFrame = FrameCreate();
    ClumpSetFrame(tree, treeFrame);
    Atomic* a = AtomicCreate();
    AtomicSetFrame(a, treeFrame);
    AtomicSetGeometry(a, g, 0);
    GeometryDestroy(g);
    ClumpAddAtomic(tree, a);
    // The tree is the scene's from here on; the test does not destroy it.
    scene.treeList->Insert(new TreeRecord(tree));

    // From the south of the road, looking north over the site.
    const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0}, from{0, 10, 75};
    // The order matters: tilt down 10 degrees, turn to face negative z, then move, so that the
    // position is not rotated. The tree is 25 units ahead, where the view line has dropped about
    // 4.4 from height 10 to 5.6, inside the tree's span of 4 to 10.
    FrameRotate(eye, &xAxis, 10.0f, COMBINE_REPLACE);
    FrameRotate(eye, &yAxis, 180.0f, COMBINE_POSTCONCAT);
    FrameTranslate(eye, &from, COMBINE_POSTCONCAT);
    const Vector3 treeAt{0, 4, 50};
    FrameTranslate(treeFrame, &treeAt, COMBINE_REPLACE);
    const std::vector<uint32_t> px = Shoot("framework_scene_level1", [&] { scene.Render(); });

    auto at = [&](int x, int y) { return px[size_t(y) * kWidth + size_t(x)]; };
    auto isSky = [](uint32_t c) {
        // Allows 5 levels either way on red and blue for rounding in the render target.
        return std::abs(int(c >> 16 & 255) - 104) < 6 && std::abs(int(c & 255) - 188) < 6;
    };
    EXPECT_TRUE(isSky(at(kWidth / 2, 4)));
    int grass = 0, leavesSeen = 0;
    // Every second pixel both ways, 400 x 300 = 120000 samples, so the grass threshold is about a
    // twelfth of the picture. An unshaded leaf pixel of 16, 96, 16 passes both tests and is
    // counted twice.
    for (int y = 0; y < kHeight; y += 2)
        for (int x = 0; x < kWidth; x += 2) {
            const uint32_t c = at(x, y);
            const int r8 = int(c >> 16 & 255), g8 = int(c >> 8 & 255), b8 = int(c & 255);
            if (g8 > r8 + 15 && g8 > b8 + 15 && g8 > 70) ++grass;
            if (g8 > 60 && g8 < 120 && r8 < 40 && b8 < 40) ++leavesSeen;
        }
    EXPECT_GT(grass, 10000);
    EXPECT_GT(leavesSeen, 50);
    // The tree's transparent half lets the world behind show through: no
    // magenta anywhere.
    int magenta = 0;
    // Every pixel is tested here, because even a thin fringe of magenta would mean transparent
    // texels were drawn.
    for (uint32_t c : px)
        if ((c >> 16 & 255) > 200 && (c & 255) > 200 && (c >> 8 & 255) < 60) ++magenta;
    EXPECT_EQ(magenta, 0);
}

} // namespace

namespace {

// Records what a model asks of its scene. The effect made in AddWaterEffect goes out as an opaque
// pointer and is deleted when the same pointer comes back, so entries in effects may be read only
// until then.
class FountainScene final : public Scene {
public:
    void* AddWaterEffect(Vector3* at) override {
        places.push_back(*at);
        auto* effect = new ParticleEffect;
        // The result is not looked at here; the test judges the load by the effect's texture and
        // loadMessage.
        effect->Load("./data/water.prt");
        effects.push_back(effect);
        return effect;
    }
    void RemoveWaterEffect(void* effect) override {
        delete static_cast<ParticleEffect*>(effect);
        ++removed;
    }
    std::vector<Vector3> places;
    std::vector<ParticleEffect*> effects;
    int removed = 0;
};

// Lets a model reach the recording scene through its owner. The scene is borrowed and has to
// outlive the models.
class SceneGame final : public GameBase {
public:
    Scene* ModelScene() const override { return scene; }
    Scene* scene = nullptr;
};

TEST_F(FrameworkData, TheFountainStartsOneWaterEffectAtItsWaterFrame) {
    FountainScene scene;
    SceneGame owner;
    owner.scene = &scene;
    {
        // The inner block ends the fountain's life before the last check, so that its destructor's
        // call to RemoveWaterEffect can be counted while the scene still exists.
        ModelObject fountain(&owner, DataPath("models/world/level1/fountain.dff").c_str());
        ASSERT_NE(fountain.clump, nullptr);
        // Stops the test unless exactly one effect was added, which also guards the indexing of
        // places and effects below.
        ASSERT_EQ(scene.places.size(), 1u);
        EXPECT_FLOAT_EQ(scene.places[0].x, 0.0f);
        EXPECT_FLOAT_EQ(scene.places[0].y, 1.6f);
        ASSERT_NE(scene.effects[0]->texture, nullptr); // water.prt and its picture
        EXPECT_EQ(scene.effects[0]->loadMessage, nullptr);
    }
    EXPECT_EQ(scene.removed, 1);
}

} // namespace
