// The fakes the game application's fixtures install for the user interface
// and the platform: a main panel and game interface that do nothing, a
// platform that counts what it is asked.
#pragma once

#include <string>
#include <vector>

#include "app/framework/platform.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"
#include "tests/support/stub_platform.h"

class CountingPlatform final : public StubPlatform {
public:
    void SetTitle(const char* text) override { title = text; }
    // Keeps every message in order, whereas `title` holds just the latest one.
    void ShowError(const char* text) override { errors.push_back(text); }
    // The lambda captures nothing, so it can reach the lines only through the static Printed.
    DebugPrintFunction GetDebugPrint() override {
        return [](int32_t, const char* text) { Printed().push_back(text); };
    }
    void ShowRaster(Camera*) override { ++shown; }
    void RequestQuit() override { quit = 1; }
    // One list serves all instances and outlives them. Lines from an earlier test stay until
    // someone clears the list through the returned reference.
    static std::vector<std::string>& Printed() {
        static std::vector<std::string> lines;
        return lines;
    }
    std::string title;
    std::vector<std::string> errors;
    int shown = 0;
    int quit = 0;
};

// Records the argument of each ShowObjects call in order; Show leaves no trace.
class FakePromotions : public PromotionPanelService {
public:
    void Show() override {}
    void ShowObjects(int32_t shown) override { calls.push_back(shown); }
    std::vector<int32_t> calls;
};

class FakeMainPanel : public MainPanelService {
public:
    // Borrows the game, which must be valid whenever CloseMenus is called.
    explicit FakeMainPanel(VornGame* g) : game(g) {}
    void CreateMenus() override {}
    void DestroyMenus() override {}
    void Reset() override {}
    void ResetListScroll() override {}
    void CloseInfoPanels() override {}
    // Counts each call, but changes the state only from 32 to 16; a game in state 5 stays in 5.
    void CloseMenus(int32_t) override {
        ++closed;
        if (game->state == 32) game->state = 16;
    }
    void ClearSelection(int32_t) override {}
    void Update() override { calls += 'U'; }
    void Draw() override { calls += 'D'; }
    // Returns the member itself, so a test can set a command or see what the application wrote.
    int32_t& CameraCommand() override { return command; }
    bool TextEntryFocused() const override { return textFocus; }
    bool ListFocused() const override { return false; }
    int32_t& PlacementBlocked() override { return blocked; }
    PromotionPanelService* Promotions() override { return &promotions; }
    // Callers run without a ticker here and have to accept null.
    MessageTickerService* Ticker() override { return nullptr; }
    bool StaffPopupVisible() const override { return false; }
    void RefreshShopNameField() override {}
    void ClearShopperPreview() override {}
    void OpenSpecialRoom(MallObject*) override {}
    // Shares its storage with PlacementBlocked, so a write through one is seen through the other.
    int32_t& ScenarioPreview() override { return blocked; }
    // Null until a test sets `failure`.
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
    // Refuses each loan, whatever the arguments.
    bool TakeLoan(int32_t, int32_t) override { return false; }
    int buildMode = 0, exits = 0;
};
