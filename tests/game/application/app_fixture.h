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
#include "tests/support/data_engine.h"
#include "tests/support/generated_data.h"
#include "tests/support/stub_platform.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdata/generate.h"

class CountingPlatform final : public StubPlatform {
public:
    void SetTitle(const char* text) override { title = text; }
    void ShowError(const char* text) override { errors.push_back(text); }
    DebugPrintFunction GetDebugPrint() override {
        return [](int32_t, const char* text) { Printed().push_back(text); };
    }
    void ShowRaster(Camera*) override { ++shown; }
    void RequestQuit() override { quit = 1; }
    static std::vector<std::string>& Printed() {
        static std::vector<std::string> lines;
        return lines;
    }
    std::string title;
    std::vector<std::string> errors;
    int shown = 0;
    int quit = 0;
};

class FakePromotions : public PromotionPanelService {
public:
    void Show() override {}
    void ShowObjects(int32_t shown) override { calls.push_back(shown); }
    std::vector<int32_t> calls;
};

class FakeMainPanel : public MainPanelService {
public:
    explicit FakeMainPanel(VornGame* g) : game(g) {}
    void CreateMenus() override {}
    void DestroyMenus() override {}
    void Reset() override {}
    void ResetListScroll() override {}
    void CloseInfoPanels() override {}
    void CloseMenus(int32_t) override {
        ++closed;
        if (game->state == 32) game->state = 16;
    }
    void ClearSelection(int32_t) override {}
    void Update() override { calls += 'U'; }
    void Draw() override { calls += 'D'; }
    int32_t& CameraCommand() override { return command; }
    bool TextEntryFocused() const override { return textFocus; }
    bool ListFocused() const override { return false; }
    int32_t& PlacementBlocked() override { return blocked; }
    PromotionPanelService* Promotions() override { return &promotions; }
    MessageTickerService* Ticker() override { return nullptr; }
    bool StaffPopupVisible() const override { return false; }
    void RefreshShopNameField() override {}
    void ClearShopperPreview() override {}
    void OpenSpecialRoom(MallObject*) override {}
    int32_t& ScenarioPreview() override { return blocked; }
    const char* MenuFailure() const override { return failure; }
    VornGame* game;
    const char* failure = nullptr;
    int32_t command = 0, blocked = 0, closed = 0;
    bool textFocus = false;
    std::string calls; // 'D' per draw, 'U' per update
    FakePromotions promotions;
};

class FakeUi : public GameUiService {
public:
    void ApplyShopTextures(Atomic*, MallUnit*, int32_t, int32_t) override {}
    void EnterBuildMode() override { ++buildMode; }
    void ExitToFrontEnd() override { ++exits; }
    void StartSelectedMap() override {}
    bool TakeLoan(int32_t, int32_t) override { return false; }
    int buildMode = 0, exits = 0;
};

class GameAppTest : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 160;
    static constexpr int32_t kHeight = 120;

    void SetUp() override {
        ASSERT_TRUE(engine.Start(kWidth, kHeight, GeneratedData()));
        app = new VornGameApp(kWidth, kHeight);
        g_app = app;
        app->platform = &platform;
        app->RegisterImageFormats();
        app->cursor = new Cursor;
        UiServiceFactories& f = GetUiServiceFactories();
        f.mainPanel = [](VornGame* g) -> MainPanelService* { return new FakeMainPanel(g); };
        f.ui = [](VornGame*) -> GameUiService* { return new FakeUi; };
        game = new VornGame(app);
        app->game = game;
        g_game = game;
        game->SlowLoad();
        panel = static_cast<FakeMainPanel*>(game->mainPanel);
        ui = static_cast<FakeUi*>(game->ui);
    }
    void TearDown() override {
        delete game;
        g_game = nullptr;
        delete app;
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
