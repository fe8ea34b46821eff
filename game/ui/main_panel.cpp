/*
 * Owns the in-game interface: builds the menus, lists and side panels for a level, gives them
 * input each frame, draws them in layers and tears them down. CreateMenus comes first and sets
 * built only when its checks of pictures and fonts pass; Reset, Update and Draw return at once
 * without it. Update gives an open dialog, input box or message window the frame to itself, and
 * otherwise lets the panels take the mouse in turn. A box's handler runs through RunHandler and
 * may leave the game, so the code after it checks what is left.
 */
#include "game/ui/main_panel.h"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "app/framework/drawlog.h"
#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "app/framework/platform.h"
#include "app/framework/strings.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/brush.h"
#include "engine/world/material.h"
#include "game/mall/services.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/build_menus.h"
#include "game/ui/front_end.h"
#include "game/ui/game_ui.h"
#include "game/ui/loading_panel.h"
#include "game/ui/option_menus.h"
#include "game/ui/panel_labels.h"

namespace {

constexpr const char* kFolder = "./data/images/panels/main/";
constexpr const char* kPanelFont = "./data/images/fonts/pnlfont";
constexpr const char* kLabelFont = "./data/images/fonts/lblfont";
constexpr const char* kMessageFont = "./data/images/fonts/msgfont";
constexpr const char* kActivePicture = "./data/images/panels/active.png";
constexpr const char* kInfoPicture = "./data/images/panels/main/option/6-info.png";
constexpr const char* kDialogPicture = "./data/images/dialog/dialog.png";
constexpr const char* kInputPicture = "./data/images/input/input.png";

constexpr int32_t kStatePlaying = 16;
constexpr int32_t kStateBuilding = 32;
// A tool mode, not a game state: it shares the number 32 with kStateBuilding but is compared with
// ToolMode().
constexpr int32_t kStaffPlacement = 32;
// Option menu buttons by legend colour.
constexpr int32_t kOptionDemolishAll = 4;
constexpr int32_t kOptionScenarioInfo = 6;
constexpr int32_t kEscapeKey = 0x80;

// The panel whose handler is running through RunHandler, null outside such a call. Those handlers
// receive a null button, so they cannot reach the panel through a button's parent and need
// Answering() instead.
MainPanel* g_answering = nullptr;

std::string File(const char* relative) { return std::string(kFolder) + relative; }

// Returns the first button with this legend index. A missing panel and a missing button both give
// null, so callers test only the result.
PushButton* ButtonOf(Panel* panel, int32_t colour) {
    if (!panel) return nullptr;
    for (PanelChild* node = panel->children; node; node = node->next)
        if (node->button && node->button->legendIndex == colour) return node->button;
    return nullptr;
}

// A ring round a menu button whose menu or panel is open: an open menu's
// button looks unlike one at rest, hovered (lit) or pressed.
void DrawOpenMark(Panel* menu, int32_t colour, bool open) {
    if (!open || !menu || !menu->visible) return;
    const PushButton* b = ButtonOf(menu, colour);
    if (!b || b->hidden || !b->enabled) return;
    Brush2D* brush = Brush2DCreate();
    if (!brush) return;
    const RGBA ring{255, 176, 64, 255};
    Brush2DSetColors(brush, &ring, &ring, &ring, &ring);
    // The upright bars are shortened by the two level ones, so no corner is painted twice: a
    // button 40 wide and 30 high gets two bars of 40 by 2 and two of 2 by 26.
    const float x = menu->x + b->x, y = menu->y + b->y, w = b->width, h = b->height;
    constexpr float kThick = 2;
    DrawBrushRect(brush, nullptr, x, y, w, kThick);
    DrawBrushRect(brush, nullptr, x, y + h - kThick, w, kThick);
    DrawBrushRect(brush, nullptr, x, y + kThick, kThick, h - 2 * kThick);
    DrawBrushRect(brush, nullptr, x + w - kThick, y + kThick, kThick, h - 2 * kThick);
    Brush2DDestroy(brush);
}

// Switching a button off also clears its hovered flag, so that it does not stay lit under a
// resting mouse. A colour without a button is ignored.
void SetEnabled(Panel* panel, int32_t colour, int32_t enabled) {
    if (PushButton* button = ButtonOf(panel, colour)) {
        button->enabled = enabled;
        if (!enabled) button->hovered = 0;
    }
}

void Hide(MenuPanel* panel) {
    if (panel) panel->Hide();
}

// Whether the mouse lies on an opaque pixel of a shown panel's picture.
bool UnderMouse(const Panel* panel) {
    if (!panel || !panel->visible || !panel->background || !panel->owner) return false;
    Picture* picture = panel->background;
    // The hit test is asked of the picture, whose own position need not be the panel's. The
    // picture is therefore moved to the panel for the test and put back before returning.
    const float savedX = picture->x, savedY = picture->y;
    picture->x = panel->x;
    picture->y = panel->y;
    const float mouse[2] = {panel->owner->mouseX, panel->owner->mouseY};
    const bool hit = picture->HitTest(mouse) != 0;
    picture->x = savedX;
    picture->y = savedY;
    return hit;
}

// Keeps the pointer off every control while the interface is drawn, so that
// none lights or shows its tip; the position is back afterwards.
class PointerAway {
public:
    // With away false the owner stays null and both constructor and destructor do nothing, so Draw
    // can declare one object for either case.
    PointerAway(VornGame* game, bool away) : owner(away ? game : nullptr) {
        if (!owner) return;
        x = owner->mouseX;
        y = owner->mouseY;
        owner->mouseX = owner->mouseY = -1.0e6f;
    }
    ~PointerAway() {
        if (!owner) return;
        owner->mouseX = x;
        owner->mouseY = y;
    }
    // A copy would write the saved position back a second time, possibly after the mouse has moved
    // on.
    PointerAway(const PointerAway&) = delete;
    PointerAway& operator=(const PointerAway&) = delete;

private:
    VornGame* owner;
    float x = 0.0f, y = 0.0f;
};

void CloseIfVisible(MenuPanel* panel) {
    if (panel && panel->visible) panel->Close();
}

template <typename T>
void DeleteAndClear(T*& owned) {
    // Clearing the pointer makes teardown repeatable, because deleting null does nothing: a failed
    // CreateMenus has already run DestroyMenus when the destructor runs it again.
    delete owned;
    owned = nullptr;
}

} // namespace

MainPanel::MainPanel(VornGame* owner) : game(owner) {
    // The two fonts and the file browser belong to the panel for its whole life. The menus come
    // later from CreateMenus and can be rebuilt without touching these.
    panelFont = new Font(owner, kPanelFont, 0);
    labelFont = new Font(owner, kLabelFont, 0);
    fileBrowser = new FileBrowser(owner);
}

MainPanel::~MainPanel() {
    // The menus go first because the shop panel was given panelFont, and the fonts go last.
    // CloseDialogs has to run while fileBrowser still exists, since it deletes the browser's
    // screen.
    DestroyMenus();
    DeleteAndClear(infoPicture);
    CloseDialogs();
    DeleteAndClear(previewTimeBar);
    DeleteAndClear(previewDescription);
    FreeWideString(&previewMoneyText);
    DeleteAndClear(fileBrowser);
    DeleteAndClear(panelFont);
    DeleteAndClear(labelFont);
}

void MainPanel::CreateMenus() {
    // A second call rebuilds from nothing. built stays false until the last check has passed, so a
    // failure on the way leaves Reset, Update and Draw idle.
    if (baseMenu) DestroyMenus();
    built = false;
    menuFailure.clear();
    // The menus are placed by offsets from the screen height. At 600 the base menu gets y = 432,
    // the build menu 380 and the lists 304.
    const float h = static_cast<float>(game ? game->screenHeight : 600);
    const int32_t level = game ? game->levelNumber : 0;
    // Levels 1 to 3 choose numbered pictures, for example nav/cost2.png for level 2. Any other
    // level leaves v empty and takes nav/cost.png.
    const std::string v = level >= 1 && level <= 3 ? std::to_string(level) : std::string();

    baseMenu = new MenuPanel(game, File("base/base.png").c_str(), 0, h - 168, {1, 2, 3});
    navPanel = new NavPanel(game);
    // The labels begin 20 units before the end of the navigation bar: a bar 300 wide gives labelX
    // = 280. A missing picture counts as width 0 here, so that the checks further down can report
    // it.
    const float n = navPanel->background ? navPanel->background->width : 0.0f;
    const auto labelX = static_cast<int16_t>(static_cast<int32_t>(n - 20));
    textureFrame = new Picture(game, File(("base/texwin" + v + ".png").c_str()).c_str(), 0,
                               static_cast<int16_t>(h - 64), 1, nullptr, 0);
    emptyCellPicture =
        new Picture(game, File(("noicon" + v + ".png").c_str()).c_str(), 0, 0, 1, nullptr, 0);
    costLabel = new LabelledPicture(game, File(("nav/cost" + v + ".png").c_str()).c_str(),
                                    u"10,000", labelX, 0, nullptr, 1, nullptr, 0);
    dateLabel = new LabelledPicture(game, File(("nav/time" + v + ".png").c_str()).c_str(), nullptr,
                                    labelX, 0, nullptr, 1, nullptr, 0);
    messageTicker =
        new MessageTicker(game, File(("nav/message" + v + ".png").c_str()).c_str(), kMessageFont);
    costLabel->SetCaptionLayout(-30, -5, 1);
    dateLabel->SetCaptionLayout(-25, -5, 1);
    buildMenu =
        new MenuPanel(game, File("build/build.png").c_str(), 0, h - 220, {4, 5, 6, 7, 8, 9});
    floorList = new CatalogueList(game, File("floor/floor.png").c_str(), 0, h - 296, 10, 11);
    wallList = new CatalogueList(game, File("floor/floor.png").c_str(), 0, h - 296, 10, 11);
    unitsMenu = new MenuPanel(game, File("units/units.png").c_str(), 0, h - 296, {58, 59, 60, 61});
    shopCategoryList = new CatalogueList(game, File("shops/shops.png").c_str(), 0, h - 296);
    shopList = new CatalogueList(game, File("shops/shops.png").c_str(), 0, h - 296, 0, 0,
                                 ListRule::kShopDigit);
    objectCategoryList = new CatalogueList(game, File("object/object.png").c_str(), 0, h - 296, 0,
                                           0, ListRule::kObjectCategory);
    objectList = new CatalogueList(game, File("object/object.png").c_str(), 0, h - 296, 0, 0,
                                   ListRule::kObject);
    specialCategoryList = new CatalogueList(game, File("spec/spec.png").c_str(), 0, h - 296);
    specialList = new CatalogueList(game, File("spec/spec.png").c_str(), 0, h - 296, 0, 0,
                                    ListRule::kSpecial);
    optionMenu = new MenuPanel(game, File("option/option.png").c_str(), 0, h - 220,
                               option_menus::OptionButtons(), 1);
    // Disabled until Reset finds a scenario in the game.
    SetEnabled(optionMenu, kOptionScenarioInfo, 0);
    settingsMenu = new MenuPanel(game, File("settin/settin.png").c_str(), 0, h - 296,
                                 option_menus::SettingsButtons(), 1);
    RefreshSettingsChecks();
    manageMenu = new MenuPanel(game, File("manag/manag.png").c_str(), 0, h - 220,
                               option_menus::ManageButtons(), 1);
    staffPanel = new StaffPanel(game);
    financePanel = new FinancePanel(game);
    mallPanel = new MallPanel(game);
    shopperListPanel = new ShopperListPanel(game);
    promotionPanel = new PromotionPanel(game);
    staffPopup = new StaffPopup(game);
    criminalPanel = new CriminalPanel(game);
    celebrityPanel = new CelebrityPanel(game);
    scenarioInfoPanel = new ScenarioInfoPanel(game);
    shopperPanel = new ShopperPanel(game);
    shopPanel = new ShopPanel(game, panelFont);
    activePicture = new Picture(game, kActivePicture, 0, 0, 1, nullptr, 0);
    specialRoomPanel = new SpecialRoomPanel(game);

    for (MenuPanel* menu : std::initializer_list<MenuPanel*>{baseMenu, buildMenu, unitsMenu,
                                                             optionMenu, manageMenu, navPanel})
        menu->user = this;
    build_menus::Bind(this);
    // The ticker only borrows these three objects. The navigation panel and the labels are still
    // deleted by DestroyMenus, so a rebuilt set has to be handed over again.
    messageTicker->navBar = navPanel->background;
    messageTicker->costLabel = costLabel;
    messageTicker->dateLabel = dateLabel;
    messageTicker->Create();

    // Every member must have its picture; the passes rely on all of them.
    std::vector<const MenuPanel*> panels = MenusAndSidePanels();
    panels.push_back(navPanel);
    panels.push_back(messageTicker->window);
    // The first panel without its picture names the failure. An empty menuFailure means success,
    // so a picture that has no name must still leave a general text there.
    for (const MenuPanel* panel : panels) {
        if (!panel->Loaded() && panel->background && panel->background->name) {
            menuFailure = panel->background->name;
            break;
        }
        if (!panel->Loaded()) {
            menuFailure = "a panel picture";
            break;
        }
    }
    if (menuFailure.empty() && !shopPanel->Loaded())
        menuFailure = "./data/images/panels/shop/shop.png";
    if (menuFailure.empty() && !specialRoomPanel->Loaded())
        menuFailure = "./data/images/panels/special/spec.png";
    if (menuFailure.empty()) {
        // Loaded() is called on each concrete type while the picture names are read through Panel,
        // hence two arrays. They must keep the same order, because one index serves both.
        const Panel* views[] = {criminalPanel, celebrityPanel, shopperPanel};
        const bool loaded[] = {criminalPanel->Loaded(), celebrityPanel->Loaded(),
                               shopperPanel->Loaded()};
        for (size_t i = 0; i < 3 && menuFailure.empty(); ++i)
            if (!loaded[i])
                menuFailure = views[i]->background && views[i]->background->name
                                  ? views[i]->background->name
                                  : "a panel picture";
    }
    if (menuFailure.empty() &&
        !(PictureLoaded(promotionPanel->background) && promotionPanel->width > 0))
        menuFailure = promotionPanel->background && promotionPanel->background->name
                          ? promotionPanel->background->name
                          : "a panel picture";
    const Picture* pictures[] = {textureFrame, emptyCellPicture, costLabel,
                                 dateLabel,    activePicture,    messageTicker->picture};
    for (const Picture* picture : pictures) {
        if (!menuFailure.empty()) break;
        if (!PictureLoaded(picture)) menuFailure = picture->name ? picture->name : "a picture";
    }
    if (menuFailure.empty() && !messageTicker->Loaded()) menuFailure = kMessageFont;
    if (menuFailure.empty() && !(panelFont && panelFont->font)) menuFailure = kPanelFont;
    if (menuFailure.empty() && !(labelFont && labelFont->font)) menuFailure = kLabelFont;
    if (menuFailure.empty() && !(game && game->mainFont && game->mainFont->font))
        menuFailure = "the main font";
    // On failure nothing half built remains: the whole set is destroyed and built stays false.
    // menuFailure is put back afterwards so that callers can still read the cause once the error
    // has been shown.
    if (!menuFailure.empty()) {
        const std::string failure = menuFailure;
        DestroyMenus();
        menuFailure = failure;
        if (game && game->platform)
            game->platform->ShowError(("Cannot read " + menuFailure).c_str());
        return;
    }
    built = true;
}

void MainPanel::RefreshSettingsChecks() { option_menus::RefreshSettingsChecks(this); }

void MainPanel::Reset() {
    if (!built) return;
    cameraCommand = 0;
    // A new game starts with the base menu open and the menus and lists below hidden.
    baseMenu->Show();
    for (MenuPanel* menu : std::initializer_list<MenuPanel*>{
             buildMenu, floorList, wallList, shopCategoryList, shopList, objectCategoryList,
             objectList, specialCategoryList, specialList, unitsMenu, optionMenu, settingsMenu,
             manageMenu})
        menu->Hide();
    RefreshSettingsChecks();
    messageTicker->Create();
    messageTicker->SetLayout(15, 24, 0);
    // The lists are bound to the current game's items first and scrolled afterwards, so that the
    // start they scroll to is that of the new items.
    BindCatalogueLists();
    for (CatalogueList* list :
         {floorList, wallList, shopCategoryList, objectCategoryList, specialCategoryList})
        list->ScrollToStart();
    for (CatalogueList* list :
         {shopList, objectList, specialCategoryList, specialList, floorList, wallList})
        list->emptyRowPicture = emptyCellPicture;
    shopPanel->RefreshNameField();
    staffPopup->Reset();
    criminalPanel->Reset();
    celebrityPanel->Reset();
    mouseOverPanel = 0;
    // A scenario swaps two option buttons: demolishing everything goes off and the scenario
    // information goes on. infoPicture exists only along with a scenario after this point, and
    // Draw takes its presence as the sign to show it. A repeated Reset keeps the picture already
    // loaded.
    if (game && game->scenario) {
        SetEnabled(optionMenu, kOptionDemolishAll, 0);
        SetEnabled(optionMenu, kOptionScenarioInfo, 1);
        if (!infoPicture) infoPicture = new Picture(game, kInfoPicture, 0, 0, 1, nullptr, 0);
    } else {
        SetEnabled(optionMenu, kOptionDemolishAll, 1);
        SetEnabled(optionMenu, kOptionScenarioInfo, 0);
        DeleteAndClear(infoPicture);
    }
}

void MainPanel::BindCatalogueLists() {
    if (!built || !game) return;
    // Each list receives the address of the game's own cursor, not a copy, so list and game share
    // one current choice. The casts bring the typed texture pointers to the void** the lists take.
    floorList->SetItems(game->floorTextures, reinterpret_cast<void**>(&game->currentFloorTexture));
    wallList->SetItems(game->wallTextures, reinterpret_cast<void**>(&game->currentWallTexture));
    shopCategoryList->SetItems(game->shopCategories, &game->shopCategoryCursor);
    objectCategoryList->SetItems(game->objectCategories, &game->objectCategoryCursor);
    specialCategoryList->SetItems(game->specialCategories, &game->specialCategoryCursor);
    // The item lists take the entries of the category chosen.
    shopList->SetItems(nullptr, nullptr);
    objectList->SetItems(nullptr, nullptr);
    specialList->SetItems(nullptr, nullptr);
}

void MainPanel::ResetListScroll() {
    if (!built) return;
    for (CatalogueList* list :
         {floorList, wallList, shopCategoryList, objectCategoryList, specialCategoryList})
        list->ScrollToStart();
    promotionPanel->Setup();
}

MainPanel* MainPanel::Answering() { return g_answering; }

void MainPanel::RunHandler(ButtonHandler handler) {
    if (!handler) return;
    // A handler can lead to another RunHandler call, so the previous answering panel is put back
    // instead of null. Nothing after the handler reads a member, only the local and the global.
    MainPanel* outer = g_answering;
    g_answering = this;
    handler(nullptr);
    g_answering = outer;
}

template <typename Box>
void MainPanel::AnswerBox(Box*& box) {
    // box refers to the member itself, dialogBox or inputBox, while open keeps the address it had
    // on entry. Comparing the two after the handler shows whether the member has been cleared or
    // replaced meanwhile; in that case open must not be touched again. An unanswered box returns
    // at once, and an answered one that is still there is deleted in the same call, so its handler
    // does not run twice.
    Box* open = box;
    if (open->result == BoxAnswer::kOpen) return;
    // The speed first: a handler may pause the game itself.
    RestoreSpeedAfterBox();
    if (fileBrowser) fileBrowser->answered = 0;
    if (open->result == BoxAnswer::kConfirmed) RunHandler(open->okHandler);
    else if (open->result == BoxAnswer::kCancelled) RunHandler(open->cancelHandler);
    // A handler that left the game has deleted the box already.
    if (box != open) return;
    box = nullptr;
    delete open;
}

void MainPanel::CancelBoxOnEscape() {
    // A press cancels; the release of the Escape that opened the box does not.
    if (!game || game->frameKey != kEscapeKey || game->frameKeyUp) return;
    // Both kinds of box share the BoxAnswer base, so one path cancels either. The dialog is looked
    // at first, as in Update.
    BoxAnswer* open =
        dialogBox ? static_cast<BoxAnswer*>(dialogBox) : static_cast<BoxAnswer*>(inputBox);
    if (!open || open->result != BoxAnswer::kOpen) return;
    // The key is used up here, so code that reads frameKey later in the frame does not act on the
    // same Escape.
    game->frameKey = 0;
    open->result = BoxAnswer::kCancelled;
    // modalPanel is an untyped pointer to the Panel part of a box. The inner cast matters because,
    // in a class with several bases, that part may lie at another address than the box itself.
    // After a cancelled dialog the file browser's screen becomes modal again if it is still shown;
    // otherwise no panel is.
    if (dialogBox && game->modalPanel == static_cast<void*>(static_cast<Panel*>(dialogBox)))
        game->modalPanel = fileBrowser && fileBrowser->ScreenShown()
                               ? static_cast<void*>(static_cast<Panel*>(fileBrowser->screen))
                               : nullptr;
}

void MainPanel::SaveSpeedForBox() {
    if (!game) return;
    // Taken once for each box: OpenDialog and OpenInputBox refuse a second box before they get
    // here. Another call while a box is open would overwrite the speed to return to.
    boxTimeScale = game->timeScale;
    boxAnimationPaused = game->animationPaused;
    boxLitSpeed = navPanel ? navPanel->litSpeedButton : nullptr;
}

void MainPanel::RestoreSpeedAfterBox() {
    if (!game) return;
    game->timeScale = boxTimeScale;
    game->animationPaused = boxAnimationPaused;
    // Without a saved button the lit one stays as it is.
    if (navPanel && boxLitSpeed) navPanel->litSpeedButton = boxLitSpeed;
}

void MainPanel::DeleteBoxes() {
    DeleteAndClear(dialogBox);
    DeleteAndClear(inputBox);
    // The saved pointer is dropped with the boxes, because DestroyMenus goes on to delete the
    // navigation panel and a later restore must not bring back a button of the old one.
    boxLitSpeed = nullptr;
}

// Lets a handler find out whether it was started by the OK of a box and not in another way. This
// works while the handler runs because AnswerBox keeps the member and its result until the handler
// has returned.
bool MainPanel::ConfirmedBy(ButtonHandler handler) const {
    if (!handler) return false;
    if (dialogBox)
        return dialogBox->okHandler == handler && dialogBox->result == BoxAnswer::kConfirmed;
    if (inputBox)
        return inputBox->okHandler == handler && inputBox->result == BoxAnswer::kConfirmed;
    return false;
}

void MainPanel::Update() {
    if (!built) return;
    // The browser and the Escape check come before the boxes, so a box cancelled by Escape is
    // answered and deleted by AnswerBox in the same frame.
    fileBrowser->Update();
    CancelBoxOnEscape();
    if (dialogBox) {
        dialogBox->Panel::Update();
        AnswerBox(dialogBox);
    } else if (inputBox) {
        inputBox->Update();
        AnswerBox(inputBox);
    } else if (messageTicker->WindowVisible()) {
        // As long as the message window is up, selection, menus and any placement are cancelled in
        // each frame, and the panels behind it get no update.
        ClearSelection(1);
        CloseMenus(1);
        messageTicker->UpdateWindow();
    } else {
        // The button state before any panel has run. A panel that takes a click sets leftButton to
        // 0, so a press noted here with leftButton at 0 afterwards means that the interface used
        // the click.
        const int32_t pressed = game ? game->leftButton : 0;
        // Order matters: a click cleared by one panel is gone for those after it. The lists stand
        // before the menus that open them. The loans panel is absent because the finance panel
        // updates it.
        Panel* order[] = {specialList,      specialCategoryList, objectList,     objectCategoryList,
                          shopList,         shopCategoryList,    unitsMenu,      wallList,
                          floorList,        buildMenu,           baseMenu,       settingsMenu,
                          optionMenu,       manageMenu,          staffPanel,     financePanel,
                          mallPanel,        shopperListPanel,    promotionPanel, navPanel,
                          scenarioInfoPanel};
        // A widget under the panel on top at the mouse sees no click.
        const Panel* owner = ClickOwner();
        // Runs one panel's update. When another panel owns the click, the mouse button reads 0
        // during the update and is put back afterwards, so the panel still runs its frame but sees
        // no press. Without an owner the panels share the real button state, and what one of them
        // clears stays cleared for the next.
        auto update = [&](const Panel* panel, auto&& run) {
            if (!owner || panel == owner || !game) {
                run();
                return;
            }
            const int32_t button = game->leftButton;
            game->leftButton = 0;
            run();
            game->leftButton = button;
        };
        // The pop-ups are drawn over the menus: they take a click first.
        update(celebrityPanel, [&] { celebrityPanel->Update(); });
        update(criminalPanel, [&] { criminalPanel->Update(); });
        update(staffPopup, [&] { staffPopup->Update(); });
        update(specialRoomPanel, [&] { specialRoomPanel->Update(); });
        // ClickOwner names the shop panel by its background, so that same pointer has to be passed
        // here. With any other, the shop panel would be treated as covered and lose its own
        // clicks.
        update(shopPanel->background, [&] { shopPanel->Update(); });
        update(shopperPanel, [&] { shopperPanel->Update(); });
        for (Panel* panel : order) update(panel, [&] { panel->Update(); });
        UpdateLabels();
        // A click the interface took (a panel it closed included) is not the
        // world's, nor the edge scroll's.
        const bool taken = pressed != 0 && game && game->leftButton == 0;
        mouseOverPanel = MouseOverInterface() || taken ? 1 : 0;
    }
    // A handler may have left the game.
    if (messageTicker) messageTicker->Frame();
}

// The common list behind the picture check in CreateMenus and the hover test in
// MouseOverInterface; a panel added here takes part in both. It reads through financePanel, so it
// may be called only while the menus exist.
std::vector<const MenuPanel*> MainPanel::MenusAndSidePanels() const {
    return {baseMenu,
            buildMenu,
            floorList,
            wallList,
            unitsMenu,
            shopCategoryList,
            shopList,
            objectCategoryList,
            objectList,
            specialCategoryList,
            specialList,
            optionMenu,
            settingsMenu,
            manageMenu,
            staffPanel,
            financePanel,
            financePanel->loansPanel,
            mallPanel,
            shopperListPanel,
            staffPopup,
            scenarioInfoPanel};
}

int32_t MainPanel::MouseOverInterface() const {
    const std::vector<const MenuPanel*> panels = MenusAndSidePanels();
    // Relies on hover state, so Update asks it after the panels have had their turn. The
    // navigation panel and the views that are not in the common list are tested one by one; a new
    // panel of that sort needs its own test here.
    int32_t over = navPanel->background && navPanel->background->hovered ? 1 : 0;
    for (const MenuPanel* panel : panels) over |= panel->Hovered() ? 1 : 0;
    if (shopPanel->Hovered() || specialRoomPanel->Hovered() || criminalPanel->Hovered() ||
        celebrityPanel->Hovered() || shopperPanel->Hovered())
        over = 1;
    if (promotionPanel && promotionPanel->visible && promotionPanel->background &&
        promotionPanel->background->hovered)
        over = 1;
    return over;
}

const Panel* MainPanel::ClickOwner() const {
    // Top first, in drawing order. The loans panel is drawn with the finance
    // panel and answers through its update.
    const Panel* covering[] = {
        celebrityPanel,        criminalPanel, staffPopup,        specialRoomPanel,
        shopPanel->background, shopperPanel,  scenarioInfoPanel, navPanel};
    for (const Panel* panel : covering)
        if (UnderMouse(panel)) return panel;
    // The base menu is drawn over the side panels, so the search stops before it reaches them.
    // Null means that nobody owns the click, and the update order then decides who takes it. The
    // same answer comes for the lists and for the open world.
    if (UnderMouse(baseMenu)) return nullptr;
    const Panel* sides[] = {promotionPanel,           shopperListPanel, mallPanel,
                            financePanel->loansPanel, financePanel,     staffPanel};
    for (const Panel* panel : sides)
        if (UnderMouse(panel)) return panel == financePanel->loansPanel ? financePanel : panel;
    return nullptr;
}

std::u16string MainPanel::CostCaption() const {
    const BuildToolService* tools = game ? game->buildTools : nullptr;
    const int32_t kind = tools ? tools->PieceKind() : 0;
    int32_t value = 0;
    // Kinds 2, 4 and 8 bring their cost from the tool. Kind 1 is worked out from the highlighted
    // stretch, and any other kind shows a bare $.
    if (kind == 2 || kind == 4 || kind == 8) {
        value = tools->PieceCost();
    } else if (kind == 1) {
        const bool floorTool = tools->PieceTypeNumber() == 1;
        // Without highlighted corners dx and dz stay 1, so on storey index 0 a floor shows 1,
        // unless the game is in the building state, and other pieces of this kind show 3.
        int32_t dx = 1, dz = 1;
        Vector3 a{}, b{};
        if (tools->HighlightCorners(&a, &b)) {
            // A block size of 0 counts as 1, which keeps the divisions below defined.
            const float size = tools->BlockSize() != 0.0f ? tools->BlockSize() : 1.0f;
            dx = static_cast<int32_t>((b.x - a.x) / size);
            dz = static_cast<int32_t>((b.z - a.z) / size);
            if (floorTool) {
                // A floor counts the blocks at both ends, so each difference grows by one away
                // from zero, whichever way the mouse was dragged. Corners 3 and -2 blocks apart
                // become 4 and -3.
                dx += dx >= 0 ? 1 : -1;
                dz += dz >= 0 ? 1 : -1;
            }
        }
        const int32_t storeys = tools->StoreyIndexInView() + 1;
        // A floor is priced by area: 4 by 3 blocks make 12, and on storey index 1 the factor is 2,
        // which gives 24. In the building state it shows 0. Other pieces are priced by length
        // along both axes plus one, so differences of 3 and 2 blocks give 6 for each storey.
        if (floorTool) value = game->state == kStateBuilding ? 0 : std::abs(dx * dz) * storeys;
        else value = (std::abs(dx) + std::abs(dz) + 1) * storeys;
    } else {
        return u"$";
    }
    char16_t text[32];
    FormatWideNumber(text, 32, value, u"$");
    return text;
}

void MainPanel::UpdateLabels() {
    const BuildToolService* tools = game ? game->buildTools : nullptr;
    const int32_t mode = tools ? tools->ToolMode() : 0;
    // A cost is shown only for a piece in hand under an ordinary tool; placing staff uses a tool
    // mode as well but has no cost label. Both labels stand at the same place, so with a game
    // present exactly one of them is shown when this method returns.
    if (tools && tools->PieceKind() != 0 && mode != 0 && mode != kStaffPlacement) {
        costLabel->SetCaption(CostCaption().c_str());
        costLabel->shown = 1;
        dateLabel->shown = 0;
    } else {
        costLabel->shown = 0;
    }
    // The date shows whenever no cost stands in its place, and over a cost
    // while the manage menu is open.
    if (game && (manageMenu->visible || !costLabel->shown)) {
        char16_t month[16], year[16];
        // Months below 10 get a leading zero: month 3 with baseYear 1999 and year 2 reads 03/2001.
        FormatWideNumber(month, 16, game->month, game->month < 10 ? u"0" : nullptr);
        FormatWideNumber(year, 16, game->baseYear + game->year, nullptr);
        const std::u16string date = std::u16string(month) + u"/" + year;
        dateLabel->SetCaption(date.c_str());
        dateLabel->shown = 1;
        costLabel->shown = 0;
    } else {
        dateLabel->shown = 0;
    }
}

void MainPanel::Draw() {
    if (!built || !game || (game->state != kStatePlaying && game->state != kStateBuilding)) return;
    Camera* camera = game->ScreenCamera();
    // Over the result screen no control takes a click: none lights either.
    const PointerAway away(game, game->PlayOver());
    SetPanelRenderStates();
    // From here on later layers cover earlier ones. ClickOwner searches the same stack from the
    // top down, so a layer moved here must be moved there too, or clicks would go to a panel that
    // is covered.
    BeginDrawLayer("browser", fileBrowser);
    fileBrowser->Draw();
    const struct {
        const char* name;
        CatalogueList* list;
    } lists[] = {{"list.special", specialList}, {"list.specialcategory", specialCategoryList},
                 {"list.object", objectList},   {"list.objectcategory", objectCategoryList},
                 {"list.shop", shopList},       {"list.shopcategory", shopCategoryList}};
    for (const auto& l : lists) {
        BeginDrawLayer(l.name, l.list);
        l.list->DrawItems();
    }
    BeginDrawLayer("main.units", unitsMenu);
    unitsMenu->Draw();
    BeginDrawLayer("list.wall", wallList);
    wallList->DrawItems();
    BeginDrawLayer("list.floor", floorList);
    floorList->DrawItems();
    BeginDrawLayer("main.build", buildMenu);
    buildMenu->Draw();
    {
        // The entries follow the legend colours 1 to 6 of the build menu's buttons, hence the k +
        // 1 below. Shops, special rooms and objects each have a category list and an item list,
        // and either one marks the button as open.
        const bool open[6] = {floorList->visible != 0,
                              wallList->visible != 0,
                              unitsMenu->visible != 0,
                              shopCategoryList->visible || shopList->visible,
                              specialCategoryList->visible || specialList->visible,
                              objectCategoryList->visible || objectList->visible};
        for (int32_t k = 0; k < 6; ++k) DrawOpenMark(buildMenu, k + 1, open[k]);
    }
    BeginDrawLayer("main.settings", settingsMenu);
    settingsMenu->Draw();
    BeginDrawLayer("main.option", optionMenu);
    optionMenu->Draw();
    DrawOpenMark(optionMenu, 1, settingsMenu->visible != 0);
    if (optionMenu->visible && infoPicture) {
        if (PushButton* info = ButtonOf(optionMenu, kOptionScenarioInfo)) {
            // The information picture is laid over the menu at the button's place. The button's
            // own picture follows only when hovered, so that the lit look ends up on top.
            infoPicture->Draw(camera, optionMenu->x + info->x, optionMenu->y + info->y);
            if (info->hovered) info->Picture::Draw(camera, optionMenu->x, optionMenu->y);
        }
    }
    BeginDrawLayer("main.manage", manageMenu);
    manageMenu->Draw();
    {
        // Again in legend order, colours 1 to 5 of the manage menu.
        const bool open[5] = {financePanel->visible != 0, mallPanel->visible != 0,
                              staffPanel->visible != 0, shopperListPanel->visible != 0,
                              promotionPanel && promotionPanel->visible};
        for (int32_t k = 0; k < 5; ++k) DrawOpenMark(manageMenu, k + 1, open[k]);
    }
    BeginDrawLayer("staff", staffPanel);
    staffPanel->Draw();
    BeginDrawLayer("finance", financePanel);
    financePanel->Draw();
    BeginDrawLayer("mall", mallPanel);
    mallPanel->Draw();
    BeginDrawLayer("shoppers", shopperListPanel);
    shopperListPanel->Draw();
    BeginDrawLayer("promotions", promotionPanel);
    if (promotionPanel) promotionPanel->Draw();
    BeginDrawLayer("main.base", baseMenu);
    baseMenu->Draw();
    // The base menu's buttons 1, 2 and 3 stand for the option, manage and build menus.
    DrawOpenMark(baseMenu, 1, optionMenu->visible != 0);
    DrawOpenMark(baseMenu, 2, manageMenu->visible != 0);
    DrawOpenMark(baseMenu, 3, buildMenu->visible != 0);
    BeginDrawLayer("nav", navPanel);
    navPanel->Draw();
    BeginDrawLayer("scenario.info", scenarioInfoPanel);
    scenarioInfoPanel->Draw();
    BeginDrawLayer("cost label", costLabel, costLabel->x, costLabel->y, costLabel->width,
                   costLabel->height);
    costLabel->DrawLabelled();
    BeginDrawLayer("date label", dateLabel, dateLabel->x, dateLabel->y, dateLabel->width,
                   dateLabel->height);
    dateLabel->DrawLabelled();
    BeginDrawLayer("message strip", messageTicker);
    // The ticker's strip is brought up to date at its place in the layer order, above the labels
    // and below the boxes; its Frame call in Update is separate.
    messageTicker->Update();
    if (dialogBox) {
        BeginDrawLayer("dialog", dialogBox);
        dialogBox->Draw(fileBrowser->messageFont);
        SetPanelRenderStates();
    } else if (inputBox) {
        BeginDrawLayer("input", inputBox);
        inputBox->Draw();
    } else {
        BeginDrawLayer("message window", messageTicker->window);
        messageTicker->DrawWindow();
    }

    // The selected texture's swatch, copied straight into the screen.
    if (camera) {
        // The copy into the screen raster is made outside the camera's update. Draw works with an
        // open update, so it must be opened again below even when there was no raster to copy; the
        // drawing that follows depends on it.
        CameraEndUpdate(camera);
        // The wall list wins if both lists are visible, and with neither there is nothing to copy.
        TextureRecord* record = wallList->visible    ? game->currentWallTexture
                                : floorList->visible ? game->currentFloorTexture
                                                     : nullptr;
        Material* material = record ? record->material : nullptr;
        Raster* raster = material && material->texture ? material->texture->raster : nullptr;
        if (raster && camera->colourRaster) {
            Rect rect{8, 8, 40, 40};
            RasterPushContext(camera->colourRaster);
            RasterRenderScaled(raster, &rect);
            RasterPopContext();
        }
        CameraBeginUpdate(camera);
    }
    BeginDrawLayer("texture frame", textureFrame, textureFrame->x, textureFrame->y,
                   textureFrame->width, textureFrame->height);
    // Drawn after the swatch so that the frame lies over it.
    textureFrame->Draw(camera, 0, 0);

    BeginDrawLayer("shopper", shopperPanel);
    shopperPanel->Draw();
    BeginDrawLayer("shop", shopPanel->background);
    shopPanel->Draw();
    BeginDrawLayer("special room", specialRoomPanel);
    specialRoomPanel->Draw();
    BeginDrawLayer("staff pop-up", staffPopup);
    staffPopup->Draw();
    BeginDrawLayer("criminal", criminalPanel);
    criminalPanel->Draw();
    BeginDrawLayer("celebrity", celebrityPanel);
    celebrityPanel->Draw();
    BeginDrawLayer("tips", static_cast<const void*>(nullptr));
    // The tips are drawn while `away` is still alive, so over the result screen they too see the
    // pointer far outside.
    DrawTips();
}

void MainPanel::DrawTips() {
    Panel* panels[] = {specialList,
                       specialCategoryList,
                       objectList,
                       objectCategoryList,
                       shopList,
                       shopCategoryList,
                       unitsMenu,
                       wallList,
                       floorList,
                       buildMenu,
                       baseMenu,
                       optionMenu,
                       settingsMenu,
                       manageMenu,
                       staffPanel,
                       financePanel,
                       financePanel->loansPanel,
                       mallPanel,
                       shopperListPanel,
                       promotionPanel,
                       navPanel,
                       scenarioInfoPanel,
                       staffPopup,
                       criminalPanel,
                       celebrityPanel,
                       shopperPanel,
                       specialRoomPanel};
    // Only the panel on top at the mouse shows its tips there.
    const Panel* owner = ClickOwner();
    for (Panel* panel : panels) {
        // ClickOwner reports the finance panel for the loans panel as well, so the loans panel has
        // to be compared under that name or its tips would not appear.
        const Panel* answering = panel == financePanel->loansPanel ? financePanel : panel;
        if (!owner || answering == owner) panel->DrawTips();
    }
    if (!owner || owner == shopPanel->background) shopPanel->DrawTips();
    // The placement tip belongs to the world under the mouse, so any owning panel suppresses it.
    if (!owner) DrawPlacementTip();
}

void MainPanel::DrawPlacementTip() {
    const BuildToolService* tools = game ? game->buildTools : nullptr;
    // mouseOverPanel is the value left by the last ordinary Update, which also covers the menus
    // and lists that ClickOwner does not report.
    if (!tools || tools->ToolMode() == 0 || mouseOverPanel || game->PlayOver()) return;
    bool refused = false;
    int32_t id = tools->PlacementTip(&refused);
    // Placing a worker: what to do next, unless the place is refused.
    if (tools->ToolMode() == kStaffPlacement && !refused) id = placement_text::kHireTip;
    // An id of 0 means there is nothing to say. A refused place keeps its own text even while
    // staff is being placed.
    if (id) build_menus::DrawPointerTip(game, LabelText(game, id).c_str());
}

void MainPanel::ClearSelection(int32_t cancelStaffPlacement) {
    if (!game) return;
    BuildToolService* tools = game->buildTools;
    // The camera stops following before the selected people are forgotten, and its view is
    // restored once no selection is left to follow.
    game->cameraFollow = 0;
    game->selectedShopper = nullptr;
    game->selectedCelebrity = nullptr;
    game->selectedStaff = nullptr;
    game->selectedCriminal = nullptr;
    if (game->cameraControl) game->cameraControl->RestoreView();
    if (staffPopup && staffPopup->visible) {
        staffPopup->Hide();
        game->selectedStaff = nullptr;
        if (tools) tools->ClearHighlight();
    }
    // Placement is given up only when the caller asks for it and the tool is in staff mode. A
    // building piece in hand survives this call; CloseMenus is what drops any tool.
    if (cancelStaffPlacement && tools && tools->ToolMode() == kStaffPlacement) {
        tools->ClearHighlight();
        tools->RemovePiece();
        tools->ClearPendingChoices();
        tools->SetToolMode(0);
    }
    game->selectedPlace = nullptr;
    game->selectedUnit = nullptr;
    Hide(scenarioInfoPanel);
}

void MainPanel::CloseMenus(int32_t cancelPlacement) {
    BuildToolService* tools = game ? game->buildTools : nullptr;
    // Unlike ClearSelection this ends whatever tool is active, not just staff placement. With
    // cancelPlacement 0 the panels are hidden and the tool stays in hand.
    if (cancelPlacement && tools) {
        tools->ClearHighlight();
        tools->RemovePiece();
        tools->ClearPendingChoices();
        tools->SetToolMode(0);
    }
    // The base, build and manage menus are left alone here; HideSubMenus hides the manage menu
    // itself. Null entries are allowed, since Hide tests each of them.
    for (MenuPanel* panel : std::initializer_list<MenuPanel*>{
             shopCategoryList, objectCategoryList, specialCategoryList, floorList, wallList,
             unitsMenu, specialList, shopList, objectList, settingsMenu, optionMenu, staffPanel,
             financePanel, financePanel ? financePanel->loansPanel : nullptr, mallPanel,
             shopperListPanel, scenarioInfoPanel})
        Hide(panel);
    if (promotionPanel) promotionPanel->Hide();
    if (specialRoomPanel) specialRoomPanel->visible = 0;
    // Building ends with its menus: state 32 goes back to 16, and other states are not touched.
    if (game && game->state == kStateBuilding) game->state = kStatePlaying;
}

void MainPanel::CloseSidePanels() {
    CloseIfVisible(staffPanel);
    CloseIfVisible(financePanel);
    CloseIfVisible(mallPanel);
    if (promotionPanel && promotionPanel->visible) promotionPanel->Hide();
    if (shopperListPanel && shopperListPanel->visible) shopperListPanel->Hide();
}

void MainPanel::HideSubMenus() {
    // This has to come before CloseMenus. CloseSidePanels calls Close only on panels that are
    // still visible, so once CloseMenus had hidden them their Close would be skipped.
    CloseSidePanels();
    CloseMenus(1);
    Hide(optionMenu);
    Hide(manageMenu);
    BuildToolService* tools = game ? game->buildTools : nullptr;
    if (tools) {
        for (int32_t mode : {1, 2, 16, 4, 8})
            if (tools->ToolMode() == mode) tools->SetToolMode(mode);
    }
    if (game && game->personBeingPlaced) {
        StaffService* person = game->personBeingPlaced;
        // The person being placed is taken out of the world before the delete, so that the world
        // does not keep a pointer to it. The game's field is cleared next, and the tool returns to
        // mode 0 because it has nobody left to place.
        person->RemoveFromWorld();
        delete person;
        game->personBeingPlaced = nullptr;
        if (tools) tools->SetToolMode(0);
    }
    ClearSelection(1);
}

void MainPanel::CloseInfoPanels() {
    // Each pointer is tested because DestroyMenus comes through here even when no menus were ever
    // created. Panels are closed whether visible or not, unlike in CloseSidePanels.
    if (shopPanel) shopPanel->Close();
    if (staffPanel) staffPanel->Close();
    if (staffPopup) staffPopup->Close();
    if (criminalPanel) criminalPanel->Close();
    if (celebrityPanel) celebrityPanel->Close();
    for (MenuPanel* panel :
         std::initializer_list<MenuPanel*>{financePanel, mallPanel, shopperListPanel})
        if (panel) panel->Close();
    if (promotionPanel) promotionPanel->Release();
    if (messageTicker) messageTicker->Release();
    if (specialRoomPanel) specialRoomPanel->ClearPreview();
    Hide(scenarioInfoPanel);
    if (navPanel) navPanel->SetLitSpeed("1x");
}

void MainPanel::DestroyMenus() {
    // Leaving the game answers no box.
    DeleteBoxes();
    // The panels are closed while all of them still exist; the deletes start only afterwards.
    CloseInfoPanels();
    // Set before the first delete, so that from here on Reset, Update and Draw refuse to use the
    // pointers. The fonts, the file browser and infoPicture are not part of this set and survive
    // it.
    built = false;
    DeleteAndClear(baseMenu);
    DeleteAndClear(textureFrame);
    DeleteAndClear(emptyCellPicture);
    DeleteAndClear(buildMenu);
    DeleteAndClear(floorList);
    DeleteAndClear(wallList);
    DeleteAndClear(unitsMenu);
    DeleteAndClear(shopCategoryList);
    DeleteAndClear(shopList);
    DeleteAndClear(objectCategoryList);
    DeleteAndClear(objectList);
    DeleteAndClear(specialCategoryList);
    DeleteAndClear(specialList);
    DeleteAndClear(optionMenu);
    DeleteAndClear(settingsMenu);
    DeleteAndClear(manageMenu);
    DeleteAndClear(staffPanel);
    DeleteAndClear(financePanel);
    DeleteAndClear(scenarioInfoPanel);
    DeleteAndClear(mallPanel);
    DeleteAndClear(shopperListPanel);
    DeleteAndClear(promotionPanel);
    DeleteAndClear(navPanel);
    DeleteAndClear(costLabel);
    DeleteAndClear(dateLabel);
    DeleteAndClear(messageTicker);
    DeleteAndClear(staffPopup);
    DeleteAndClear(criminalPanel);
    DeleteAndClear(celebrityPanel);
    DeleteAndClear(shopperPanel);
    DeleteAndClear(shopPanel);
    DeleteAndClear(activePicture);
    DeleteAndClear(specialRoomPanel);
}

void MainPanel::OpenDialog(ButtonHandler ok, const char16_t* text1, const char16_t* text2) {
    // One box at a time: a request made while another box is open is dropped, and its handler
    // never runs.
    if (dialogBox || inputBox) return;
    SaveSpeedForBox();
    dialogBox = new DialogBox(game, ok, text1, text2, kDialogPicture);
    dialogBox->browser = fileBrowser;
    // Stored as the Panel part, the same address that CancelBoxOnEscape compares with; storing the
    // box pointer itself could make that comparison fail.
    if (game) game->modalPanel = static_cast<Panel*>(dialogBox);
}

void MainPanel::OpenInputBox(ButtonHandler ok, const char16_t* prompt) {
    if (dialogBox || inputBox) return;
    SaveSpeedForBox();
    // The input box borrows the file browser's message font, so fileBrowser must exist here,
    // whereas the game pointer is tested.
    inputBox = new InputBox(game, ok, kInputPicture, fileBrowser->messageFont, prompt);
    inputBox->browser = fileBrowser;
    if (game) game->modalPanel = static_cast<Panel*>(inputBox);
}

void MainPanel::CloseDialogs() {
    DeleteBoxes();
    if (fileBrowser) {
        // Only the browser's screen goes, together with the scenario preview; the browser object
        // stays and can be used again.
        DeleteAndClear(fileBrowser->screen);
        scenarioPreview.Drop();
    }
}

ScenarioService* MainPanel::TakePreviewedScenario() {
    Scenario* taken = scenarioPreview.scenario;
    // The scenario moves out to the caller. Clearing the slot keeps a later Drop from reaching it,
    // and a second call returns null.
    scenarioPreview.scenario = nullptr;
    return taken;
}

void MainPanel::RefreshShopNameField() {
    if (shopPanel) shopPanel->RefreshNameField();
}

void MainPanel::OpenSpecialRoom(MallObject* room) {
    if (specialRoomPanel) specialRoomPanel->Open(room);
}

void MainPanel::ForgetPlacedObject(MallObject* object) {
    // Has to be called while the object still exists, so that the special room panel does not go
    // on holding a pointer to a deleted room. Null or any other object leaves the preview alone.
    if (specialRoomPanel && object && specialRoomPanel->room == object)
        specialRoomPanel->ClearPreview();
}

void InstallMainPanelFactories() {
    UiServiceFactories& f = GetUiServiceFactories();
    // Only empty slots are filled here, so a factory set earlier keeps its place and a repeated
    // call leaves these two slots as they are.
    if (!f.loadingPanel) f.loadingPanel = MakeLoadingPanel;
    if (!f.mainPanel)
        f.mainPanel = [](VornGame* game) -> MainPanelService* { return new MainPanel(game); };
    InstallGameUiFactory();
    InstallFrontEndFactory();
}
