// A game object with the first level's world scene on the real driver, in the
// generated data folder: the set-up the people's render tests share. Derived
// fixtures add their tables in SetUp and free them before SceneFixture's
// TearDown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/framework/application.h"
#include "app/framework/random.h"
#include "engine/src/camera.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/gstate.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/worldscene.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/people/world_fixture.h"
#include "tests/support/data_engine.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_write.h"

class SceneFixture : public ::testing::Test {
protected:
    SceneFixture(int width, int height, uint32_t seed = 1)
        : width(width), height(height), seed(seed), app(width, height) {}

    void SetUp() override {
        ASSERT_TRUE(engine.Start(width, height, GeneratedData()));
        dictionary = TexDictionaryCreate();
        TexDictionarySetCurrent(dictionary);
        game = new VornGame(&app);
        ASSERT_TRUE(game->Started());
        game->settings = &settings;
        game->timeScale = 1.0f;
        game->frameTime = 0.1f;
        GameRandomSeed(seed);
        scene = new WorldScene(game, "./data/models/world/level1/background.bsp", nullptr);
        game->worldScene = scene;
    }
    void TearDown() override {
        if (game) {
            delete game->map;
            game->map = nullptr;
            game->worldScene = nullptr;
            delete scene;
            scene = nullptr;
            game->settings = nullptr;
            delete game;
            game = nullptr;
        }
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        if (dictionary) {
            TexDictionarySetCurrent(nullptr);
            TexDictionaryDestroy(dictionary);
            dictionary = nullptr;
        }
        engine.Stop();
    }

    // Clears the screen camera to `clear`, renders the scene and then
    // `extra`, and reads the frame back; with a name the frame is also
    // written as <name>.png.
    template <typename Extra>
    std::vector<uint32_t> Grab(const char* name, RGBA clear, Extra extra) {
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = GrabCameraFrame(
            game->ScreenCamera(), clear,
            [&] {
                scene->Render();
                extra();
            },
            &w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        if (name) WriteFramePng(FRAME_OUTPUT_DIR, name, pixels, w, h);
        return pixels;
    }
    std::vector<uint32_t> Grab(const char* name, RGBA clear) {
        return Grab(name, clear, [] {});
    }

    const int width;
    const int height;
    const uint32_t seed;
    DataEngine engine;
    TexDictionary* dictionary = nullptr;
    Application app;
    TestSettings settings;
    VornGame* game = nullptr;
    WorldScene* scene = nullptr;
};
