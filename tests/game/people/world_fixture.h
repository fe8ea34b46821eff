// The engine with the game's plugins and a game object in a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/framework/random.h"
#include "engine/tool/2d/gstate.h"
#include "game/mall/vorngame.h"
#include "tests/support/offscreen_engine.h"
#include "tests/support/temp_dir.h"

// The five switches, stored and nothing more.
struct TestSettings : SettingsInterface {
    int32_t SetRenderFloors(int32_t on) override { return renderFloors = on; }
    int32_t SetDetails(int32_t on) override { return details = on; }
    int32_t SetShadows(int32_t on) override { return shadows = on; }
    int32_t SetSfx(int32_t on) override { return sfx = on; }
    int32_t SetMusic(int32_t on) override { return music = on; }
};

class WorldFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Start());
        // Taken before the chdir so that TearDown can return to it. From the next line on,
        // relative file names land in the temporary folder.
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        // If an assertion above fails, SetUp returns early and game stays null, which TearDown and
        // derived fixtures must allow for.
        game = new VornGame(nullptr);
        game->settings = &settings;
        game->timeScale = 1.0f;
        game->frameTime = 0.1f;
        // A fixed seed makes the random draws repeat from run to run.
        GameRandomSeed(1);
    }
    void TearDown() override {
        // The settings are the fixture's.
        if (game) game->settings = nullptr;
        // The game is deleted while the engine still runs; Stop comes after the 2D toolkit is
        // closed too.
        delete game;
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        engine.Stop();
        EXPECT_EQ(chdir(oldDir), 0);
    }

    OffscreenEngine engine;
    TempDir dir;
    char oldDir[4096];
    TestSettings settings;
    VornGame* game = nullptr;
};
