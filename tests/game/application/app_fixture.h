// The game application on the offscreen engine with the generated data set:
// the game object made and slow-loaded, fakes for the user interface.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/cursor.h"
#include "app/framework/platform.h"
#include "game/application/gameapp.h"
#include "game/application/statefader.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"
#include "tests/game/application/app_fakes.h"
#include "tests/support/data_engine.h"
#include "tests/support/generated_data.h"
#include "tests/support/stub_platform.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdata/generate.h"

// Builds a fresh engine, application and game for each test and takes them down in reverse order.
// The game's panel and interface come from factories that the fixture replaces with fakes, and
// tests reach those through `panel` and `ui`. The application and game are also published in the
// globals g_app and g_game.
class GameAppTest : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 160;
    static constexpr int32_t kHeight = 120;

    void SetUp() override {
        // A failed start leaves SetUp at once; TearDown still runs, and deleting the null `app`
        // and `game` does nothing.
        ASSERT_TRUE(engine.Start(kWidth, kHeight, GeneratedData()));
        app = new VornGameApp(kWidth, kHeight);
        g_app = app;
        app->platform = &platform;
        app->RegisterImageFormats();
        app->cursor = new Cursor;
        // The factories must be replaced before the game creates its services.
        UiServiceFactories& f = GetUiServiceFactories();
        f.mainPanel = [](VornGame* g) -> MainPanelService* { return new FakeMainPanel(g); };
        f.ui = [](VornGame*) -> GameUiService* { return new FakeUi; };
        game = new VornGame(app);
        app->game = game;
        g_game = game;
        game->SlowLoad();
        // The casts are unchecked and hold only because the factories above made these exact
        // types.
        panel = static_cast<FakeMainPanel*>(game->mainPanel);
        ui = static_cast<FakeUi*>(game->ui);
    }
    void TearDown() override {
        delete game;
        g_game = nullptr;
        delete app;
        // Restores empty factories so that the fakes do not carry over into later tests.
        GetUiServiceFactories() = UiServiceFactories{};
        engine.Stop();
    }

    DataEngine engine;
    CountingPlatform platform;
    VornGameApp* app = nullptr;
    VornGame* game = nullptr;
    FakeMainPanel* panel = nullptr;
    FakeUi* ui = nullptr;
};
