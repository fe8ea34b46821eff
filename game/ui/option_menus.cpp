/*
 * Answers clicks in three button menus and carries out what they choose. A handler gets its main
 * panel from PanelFor, which also covers calls without a button, and gives up when there is none;
 * after that it clears the selection and works on the panel's menus, the game or the settings.
 * Demolishing passes through one handler twice, first to open a box and then as that box's answer.
 * Settings are flipped through SettingsInterface, and RefreshSettingsChecks copies their values
 * back onto the toggles, matching each by its handler.
 */
#include "game/ui/option_menus.h"

#include <cstring>

#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/scene.h"
#include "app/services/sound.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/main_panel.h"
#include "game/ui/nav_panel.h"

namespace {

constexpr int32_t kStatePlaying = 16;
constexpr int32_t kDemolishTexts[2] = {19, 20};
constexpr const char* kDemolishSound = "./data/sound/demolish.wav";
constexpr const char* kWallList = "./data/models/shops/walls.csv";
constexpr const char* kFloorList = "./data/models/shops/floors.csv";
// First-layer objects the Details switch never takes out.
constexpr const char* kAlwaysShown = "sea.dff";

// The main panel a handler works on: the clicked button's game's, else the
// one answering a box right now.
MainPanel* PanelFor(Button* button) {
    // A button with a parent decides alone: if its game or main panel is missing the result is
    // null, and the answering panel is not tried. The cast is unchecked, so the parent's owner has
    // to be a VornGame.
    if (button && button->parent) {
        auto* game = static_cast<VornGame*>(button->parent->owner);
        return game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    }
    return MainPanel::Answering();
}

void HideSettings(MainPanel* main) {
    if (main->settingsMenu) main->settingsMenu->Hide();
}

// The five side panels of the manage menu.
enum class Side { kFinance, kMall, kStaff, kShoppers, kPromotions };
// Manage closes the other panels by walking this list, so a new side needs an entry here as well
// as a case in SideVisible and ShowSide.
constexpr Side kSides[] = {Side::kFinance, Side::kMall, Side::kStaff, Side::kShoppers,
                           Side::kPromotions};

// A panel that does not exist counts as hidden, so Manage never tries to close it.
bool SideVisible(const MainPanel* m, Side side) {
    switch (side) {
    case Side::kFinance:
        return m->financePanel && m->financePanel->visible;
    case Side::kMall:
        return m->mallPanel && m->mallPanel->visible;
    case Side::kStaff:
        return m->staffPanel && m->staffPanel->visible;
    case Side::kShoppers:
        return m->shopperListPanel && m->shopperListPanel->visible;
    case Side::kPromotions:
        return m->promotionPanel && m->promotionPanel->visible;
    }
    return false;
}

// Finance, mall and promotions are put away with Hide, staff and the shopper list with Close. A
// panel that does not exist is skipped.
void ShowSide(MainPanel* m, Side side, bool shown) {
    switch (side) {
    case Side::kFinance:
        if (!m->financePanel) return;
        if (shown) m->financePanel->Show();
        else m->financePanel->Hide();
        return;
    case Side::kMall:
        if (!m->mallPanel) return;
        if (shown) m->mallPanel->Show();
        else m->mallPanel->Hide();
        return;
    case Side::kStaff:
    case Side::kShoppers: {
        // The cast gives both arms of the conditional the common type MenuPanel*.
        MenuPanel* panel =
            side == Side::kStaff ? static_cast<MenuPanel*>(m->staffPanel) : m->shopperListPanel;
        if (!panel) return;
        if (shown) panel->Show();
        else panel->Close();
        return;
    }
    case Side::kPromotions:
        if (!m->promotionPanel) return;
        if (shown) m->promotionPanel->Show();
        else m->promotionPanel->Hide();
        return;
    }
}

// One panel at a time: with the mall panel open, a click on finance closes the mall panel and then
// shows finance; a second click on finance hides it and returns before the loop, leaving nothing
// open.
void Manage(Button* button, Side own) {
    MainPanel* main = PanelFor(button);
    if (!main) return;
    main->ClearSelection(1);
    if (SideVisible(main, own)) {
        ShowSide(main, own, false);
        return;
    }
    for (Side side : kSides)
        if (side != own && SideVisible(main, side)) ShowSide(main, side, false);
    ShowSide(main, own, true);
}

SettingsInterface* SettingsOf(MainPanel* main) {
    return main && main->game ? main->game->settings : nullptr;
}

// A settings button: the selection cleared and its switch flipped.
void FlipSwitch(Button* button, int32_t (SettingsInterface::*set)(int32_t)) {
    MainPanel* main = PanelFor(button);
    if (!main) return;
    main->ClearSelection(1);
    // The setter gets -1 in place of a value, which asks it to flip the switch rather than set it.
    if (SettingsInterface* s = SettingsOf(main)) (s->*set)(-1);
}

// The demolish sample: made on first use and kept with the manager's
// samples, or stopped when it still plays; then played at full volume.
void PlayDemolishSound(VornGame* game) {
    SoundManager* sounds = game->sounds;
    // With sound effects off the function returns before the sample is made, so the file is first
    // loaded by a demolition that can be heard.
    if (!sounds || !game->SoundEffectsOn()) return;
    if (!sounds->demolish) {
        sounds->demolish = new SoundSample(game, kDemolishSound, 0);
        if (sounds->samples) sounds->samples->Insert(sounds->demolish);
    } else if (sounds->demolish->IsPlaying()) {
        sounds->demolish->Stop();
    }
    sounds->demolish->SetVolume(255);
    SoundSample::Play(sounds->demolish, 0);
}

} // namespace

void OnSettingsMenu(Button* button) {
    MainPanel* main = PanelFor(button);
    if (!main || !main->game) return;
    main->ClearSelection(1);
    main->game->state = kStatePlaying;
    // A second press closes the settings menu and leaves the option menu as it is.
    if (main->settingsMenu && main->settingsMenu->visible) {
        main->settingsMenu->Hide();
        return;
    }
    // The option menu is shown again after HideSubMenus, so it stands open beside the settings
    // whatever that call closed.
    main->HideSubMenus();
    if (main->optionMenu) main->optionMenu->Show();
    if (main->settingsMenu) main->settingsMenu->Show();
}

void OnSaveGame(Button* button) {
    MainPanel* main = PanelFor(button);
    if (!main) return;
    main->ClearSelection(1);
    HideSettings(main);
    if (main->fileBrowser) main->fileBrowser->OpenSaveScreen(button);
}

void OnLoadGame(Button* button) {
    MainPanel* main = PanelFor(button);
    if (!main) return;
    main->ClearSelection(1);
    HideSettings(main);
    if (main->fileBrowser) main->fileBrowser->OpenLoadScreen();
}

void OnDemolishAll(Button* button) {
    MainPanel* main = PanelFor(button);
    VornGame* game = main ? main->game : nullptr;
    if (!game || game->scenario) return;
    main->ClearSelection(1);
    // No box yet means this is the click, so it asks and returns. The box must still be in
    // dialogBox when its answer calls back, or the question would simply be asked again. A click
    // while another handler's box is open gets past this test but fails ConfirmedBy, so nothing is
    // demolished.
    if (!main->dialogBox) {
        main->OpenDialog(OnDemolishAll, game->Text(kDemolishTexts[0]),
                         game->Text(kDemolishTexts[1]));
        return;
    }
    // Called back: only the confirmation of its own box.
    if (!main->ConfirmedBy(OnDemolishAll)) return;
    HideSettings(main);
    // The map empties and builds its ground storey again in place.
    if (game->map) game->map->Reset();
    PlayDemolishSound(game);
}

void ShowScenarioInfo(Button* button) {
    MainPanel* main = PanelFor(button);
    if (!main) return;
    HideSettings(main);
    main->ClearSelection(1);
    if (main->scenarioInfoPanel) main->scenarioInfoPanel->Show();
}

void OnRenderFloors(Button* button) { FlipSwitch(button, &SettingsInterface::SetRenderFloors); }
void OnShadows(Button* button) { FlipSwitch(button, &SettingsInterface::SetShadows); }
void OnMusic(Button* button) { FlipSwitch(button, &SettingsInterface::SetMusic); }

// Does the work of FlipSwitch by hand, because the click has to be played between clearing the
// selection and flipping the switch.
void OnSfx(Button* button) {
    MainPanel* main = PanelFor(button);
    if (!main || !main->game) return;
    main->ClearSelection(1);
    // Forced: the click sounds whichever way the switch goes.
    VornGame* game = main->game;
    if (game->playSample) game->playSample(game->clickSample, 1);
    if (SettingsInterface* s = SettingsOf(main)) s->SetSfx(-1);
}

void OnDetails(Button* button) {
    MainPanel* main = PanelFor(button);
    SettingsInterface* s = SettingsOf(main);
    if (!main) return;
    main->ClearSelection(1);
    if (!s) return;
    // The switch is flipped first and its new value read back from s->details, so the scene and
    // textures follow the new setting and not the old one.
    s->SetDetails(-1);
    option_menus::ApplyDetails(main->game, s->details);
}

void OnFinancePanel(Button* button) { Manage(button, Side::kFinance); }
void OnMallPanel(Button* button) { Manage(button, Side::kMall); }
void OnStaffPanel(Button* button) { Manage(button, Side::kStaff); }
void OnShoppersPanel(Button* button) { Manage(button, Side::kShoppers); }
void OnPromotionsPanel(Button* button) { Manage(button, Side::kPromotions); }

namespace option_menus {

std::vector<ButtonSpec> OptionButtons() {
    return {{OnSettingsMenu, 12, 0}, {OnSaveGame, 13, 0},     {OnLoadGame, 14, 0},
            {OnDemolishAll, 15, 0},  {ExitToFrontEnd, 16, 0}, {ShowScenarioInfo, 130, 0}};
}

// All five entries carry 1 as their third value, where the other two menus carry 0;
// RefreshSettingsChecks expects ToggleButton objects behind these handlers.
std::vector<ButtonSpec> SettingsButtons() {
    return {{OnRenderFloors, 32, 1},
            {OnDetails, 33, 1},
            {OnShadows, 36, 1},
            {OnMusic, 35, 1},
            {OnSfx, 34, 1}};
}

std::vector<ButtonSpec> ManageButtons() {
    return {{OnFinancePanel, 21, 0},
            {OnMallPanel, 22, 0},
            {OnStaffPanel, 23, 0},
            {OnShoppersPanel, 24, 0},
            {OnPromotionsPanel, 25, 0}};
}

void RefreshSettingsChecks(MainPanel* main) {
    SettingsInterface* s = SettingsOf(main);
    if (!s || !main->settingsMenu) return;
    // The handler serves as the key for finding a button, so a new entry in SettingsButtons needs
    // a row here to show its state. A handler without a button, or with one that is no
    // ToggleButton, is skipped.
    const struct {
        ButtonHandler handler;
        int32_t value;
    } checks[] = {{OnRenderFloors, s->renderFloors},
                  {OnDetails, s->details},
                  {OnShadows, s->shadows},
                  {OnMusic, s->music},
                  {OnSfx, s->sfx}};
    for (const auto& check : checks)
        if (auto* toggle =
                dynamic_cast<ToggleButton*>(main->settingsMenu->FindButton(check.handler)))
            toggle->on = check.value;
}

void ApplyDetails(VornGame* game, int32_t details) {
    if (!game) return;
    game->ReloadTextureList(kWallList, game->wallTextures, details);
    game->ReloadTextureList(kFloorList, game->floorTextures, details);
    for (ListedObject* c = game->shopCategories ? game->shopCategories->head : nullptr; c;
         c = c->next) {
        auto* category = dynamic_cast<ShopCategory*>(c);
        // Categories without a shop list are passed over, and below, shops without a clump: they
        // have no loaded model whose textures could be exchanged.
        if (!category || !category->shops) continue;
        for (ListedObject* o = category->shops->head; o; o = o->next) {
            auto* shop = dynamic_cast<ModelObject*>(o);
            if (shop && shop->clump) shop->ReloadTextures(details);
        }
    }
    WorldSceneService* world = game->worldScene;
    // If the world service is no Scene the cast gives null and the layer loop does nothing, while
    // the traffic and dual texture switches below still reach the service.
    auto* scene = dynamic_cast<Scene*>(world);
    ObjectList* first = scene && scene->firstLayer ? scene->firstLayer->objects : nullptr;
    for (ListedObject* o = first ? first->head : nullptr; o; o = o->next) {
        auto* model = dynamic_cast<ModelObject*>(o);
        // A model without a name cannot match the exception, so it is switched like the rest.
        if (!model || (model->name && std::strstr(model->name, kAlwaysShown))) continue;
        if (details) model->AddToWorld();
        else model->RemoveFromWorld();
    }
    if (world) {
        world->SetTrafficVisible(details);
        world->SetDualTextureEffect(details);
    }
}

} // namespace option_menus
