// The whole application started on the generated data set (every plugin, the
// real panels) and in play on its first level, and stopped again.
#pragma once

#include <gtest/gtest.h>

#include "app/framework/platform.h"
#include "game/application/gameapp.h"
#include "game/mall/vorngame.h"
#include "tests/support/data_engine.h"
#include "tests/support/generated_data.h"

// Fails the test (fatally) where a step fails; *game is the game in play.
inline void StartOnFirstLevel(DataEngine& engine, Platform* platform, int width, int height,
                              VornGame** game) {
    ASSERT_TRUE(engine.Open(width, height, GeneratedData()));
    ASSERT_EQ(CreateApplication(), g_app);
    g_app->platform = platform;
    ASSERT_EQ(g_app->Start(engine.Window()), 1);
    ASSERT_EQ(g_app->OnStarted(nullptr), 1);
    g_app->Update(0.5f);
    *game = g_game;
    ASSERT_NE(*game, nullptr);
    ASSERT_GT((*game)->levelCount, 0);
    ASSERT_TRUE((*game)->LoadLevel((*game)->levelPaths[0]));
    ASSERT_NE((*game)->map, nullptr);
}

// The application stopped and deleted, then the engine.
inline void StopGame(DataEngine& engine) {
    if (g_app) {
        g_app->Stop();
        DeleteApplication();
    }
    engine.Stop();
}
