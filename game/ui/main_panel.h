// The whole 2D interface of a running game: menus, catalogue lists, labels,
// side panels, the modal boxes and the message ticker. Built when a level or
// a map loads, driven once per frame (Update in the update pass, Draw in the
// render pass), destroyed when the player leaves the game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/mall/promotions.h"
#include "game/ui/build_menus.h"
#include "game/ui/dialog_box.h"
#include "game/ui/finance_panel.h"
#include "game/ui/mall_panel.h"
#include "game/ui/member_panels.h"
#include "game/ui/message_ticker.h"
#include "game/ui/nav_panel.h"
#include "game/ui/person_view.h"
#include "game/ui/scenario_info.h"
#include "game/ui/services.h"
#include "game/ui/shop_panel.h"
#include "game/ui/shopper_panel.h"
#include "game/ui/shopper_stats_panel.h"
#include "game/ui/special_room_panel.h"
#include "game/ui/staff_panel.h"
#include "game/ui/staff_popup.h"

class Font;
class LabelledPicture;
class Picture;
class Scenario;
class VornGame;

class MainPanel : public MainPanelService {
public:
    // Only the panel font and the file browser; every member null.
    explicit MainPanel(VornGame* game);
    ~MainPanel() override;
    MainPanel(const MainPanel&) = delete;
    MainPanel& operator=(const MainPanel&) = delete;

    // Builds every member. A picture or font that cannot be read leaves no
    // member built, is shown as an error naming the file and is kept in
    // MenuFailure().
    void CreateMenus() override;
    void Reset() override;
    void ResetListScroll() override;
    void BindCatalogueLists();
    void Update() override;
    void Draw() override;
    void DrawTips();
    // The build cursor's tip beside the pointer: why a place is refused,
    // what is unusual about it, or what to do next while placing a worker.
    void DrawPlacementTip();
    void ClearSelection(int32_t cancelStaffPlacement) override;
    void CloseMenus(int32_t cancelPlacement) override;
    void CloseSidePanels();
    void HideSubMenus() override;
    void CloseInfoPanels() override;
    void DestroyMenus() override;
    // Opens a confirmation box with two lines (not copied) or a text-input
    // box, unless a box is open. Update answers it: the handler for the
    // answer runs with a null button while the box exists, then the box is
    // deleted and the speed of the game when it opened comes back. Set
    // cancelHandler on the box for a handler on cancel.
    void OpenDialog(ButtonHandler ok, const char16_t* text1, const char16_t* text2);
    // The prompt (not owned) is drawn above the typing field.
    void OpenInputBox(ButtonHandler ok, const char16_t* prompt = nullptr);
    // True while the open box was opened with `handler` and is confirmed:
    // the handler, called back, acts on its own box only.
    bool ConfirmedBy(ButtonHandler handler) const;
    // Runs a handler with a null button as if answering a box of this panel
    // (the game's keys run the exit and build-mode handlers so).
    void RunHandler(ButtonHandler handler);
    // The main panel whose box is being answered (or whose handler runs),
    // null otherwise; what a handler called with a null button works on.
    static MainPanel* Answering();

    // The file whose reading failed in the last CreateMenus, null when every
    // member was built.
    const char* MenuFailure() const override {
        return menuFailure.empty() ? nullptr : menuFailure.c_str();
    }
    // The cost caption of a piece (the rule of the cost label), for the
    // map's tool state; empty when no cost is shown.
    std::u16string CostCaption() const;

    int32_t& CameraCommand() override { return cameraCommand; }
    bool TextEntryFocused() const override { return false; }
    bool ListFocused() const override { return false; }
    int32_t& PlacementBlocked() override { return mouseOverPanel; }
    PromotionPanelService* Promotions() override { return promotionPanel; }
    MessageTickerService* Ticker() override { return messageTicker; }
    bool StaffPopupVisible() const override { return staffPopup && staffPopup->visible; }
    void HideStaffPopup() override {
        if (staffPopup) staffPopup->Hide();
    }
    void RefreshShopNameField() override;
    void ClearShopperPreview() override {
        if (shopperPanel) shopperPanel->ClearPreview();
    }
    void OpenSpecialRoom(MallObject* room) override;
    void ForgetPlacedObject(MallObject* object) override;
    int32_t& ScenarioPreview() override { return scenarioPreview.scenarioFlag; }
    bool LoadSaveScreenShown() const override { return fileBrowser && fileBrowser->ScreenShown(); }
    int32_t* StaffPopupFlags() override { return staffPopup ? staffPopup->flags : nullptr; }
    void CloseDialogs() override;
    NavPanelService* Nav() override { return navPanel; }

    VornGame* game = nullptr;
    Picture* emptyCellPicture = nullptr;
    Picture* activePicture = nullptr;
    Picture* infoPicture = nullptr;
    int32_t mouseOverPanel = 0;
    int32_t cameraCommand = 0;
    MenuPanel* baseMenu = nullptr;
    Picture* textureFrame = nullptr;
    MenuPanel* buildMenu = nullptr;
    CatalogueList* floorList = nullptr;
    CatalogueList* wallList = nullptr;
    MenuPanel* unitsMenu = nullptr;
    CatalogueList* shopCategoryList = nullptr;
    CatalogueList* shopList = nullptr;
    CatalogueList* objectCategoryList = nullptr;
    CatalogueList* objectList = nullptr;
    CatalogueList* specialCategoryList = nullptr;
    CatalogueList* specialList = nullptr;
    MenuPanel* optionMenu = nullptr;
    MenuPanel* settingsMenu = nullptr;
    MenuPanel* manageMenu = nullptr;
    StaffPanel* staffPanel = nullptr;
    FinancePanel* financePanel = nullptr;
    MallPanel* mallPanel = nullptr;
    ShopperListPanel* shopperListPanel = nullptr;
    PromotionPanel* promotionPanel = nullptr;
    StaffPopup* staffPopup = nullptr;
    CriminalPanel* criminalPanel = nullptr;
    CelebrityPanel* celebrityPanel = nullptr;
    NavPanel* navPanel = nullptr;
    LabelledPicture* costLabel = nullptr;
    LabelledPicture* dateLabel = nullptr;
    ShopperPanel* shopperPanel = nullptr;
    ShopPanel* shopPanel = nullptr;
    SpecialRoomPanel* specialRoomPanel = nullptr;
    ScenarioInfoPanel* scenarioInfoPanel = nullptr;
    MessageTicker* messageTicker = nullptr;
    Font* panelFont = nullptr;
    // The small font of the panels' labels (names of groups and categories).
    Font* labelFont = nullptr;
    FileBrowser* fileBrowser = nullptr;
    DialogBox* dialogBox = nullptr;
    InputBox* inputBox = nullptr;
    Scenario* previewScenario = nullptr;
    LabelledPicture* previewDescription = nullptr;
    Picture* previewTimeBar = nullptr;
    char16_t* previewMoneyText = nullptr;
    // The scenario the chooser or the load screen previews; the level load
    // takes it over as the active one.
    struct ScenarioPreview scenarioPreview;
    ScenarioService* TakePreviewedScenario() override;
    // The speed of the game when the open box opened, restored after its answer.
    float boxTimeScale = 0.0f;
    int32_t boxAnimationPaused = 0;
    Button* boxLitSpeed = nullptr;

private:
    void RefreshSettingsChecks();
    void UpdateLabels();
    // Answers an open box: its handler runs once it is no longer open.
    template <typename Box>
    void AnswerBox(Box*& box);
    // The Escape key answers an open box as its cancel button would.
    void CancelBoxOnEscape();
    void SaveSpeedForBox();
    void RestoreSpeedAfterBox();
    // Deletes the open boxes without calling their handlers.
    void DeleteBoxes();
    // Whether a widget the mouse is over is visible; the OR of them all.
    int32_t MouseOverInterface() const;
    // The side panel, pop-up or navigation bar drawn on top at the mouse, or
    // null when a menu or list lies on top there (the menus keep their fixed
    // update order) or nothing does. Only it may take a click or show a
    // tooltip: a widget under an open panel never answers for it.
    const Panel* ClickOwner() const;
    // Every menu, list and side panel (not the nav bar or message window).
    std::vector<const MenuPanel*> MenusAndSidePanels() const;
    bool built = false;
    std::string menuFailure;
};

// Puts the main panel, the loading panel and the game's ui operations into
// the empty slots of the game's creation table.
void InstallMainPanelFactories();
