// The option, settings and manage menus of the main panel. The option menu
// opens the settings menu and the save and load screens, demolishes the
// whole mall and leaves for the front end after a confirmation, and in a
// scenario shows its information; the settings menu switches the five
// settings; the manage menu opens one of five side panels at a time.
// Handlers run with the clicked button, or with none for the main panel
// answering a box (MainPanel::Answering).
#pragma once

#include <vector>

#include "app/framework/panel.h"

class MainPanel;
class VornGame;

// Option menu.
void OnSettingsMenu(Button* button);
void OnSaveGame(Button* button);
void OnLoadGame(Button* button);
// Asks first; confirmed, the map is emptied to one ground storey and the
// demolish sample plays. Nothing in a scenario.
void OnDemolishAll(Button* button);
void ShowScenarioInfo(Button* button);
// Settings menu: each flips its switch.
void OnRenderFloors(Button* button);
void OnDetails(Button* button);
void OnShadows(Button* button);
void OnMusic(Button* button);
void OnSfx(Button* button);
// Manage menu: opens its panel (closing the others) or closes it.
void OnFinancePanel(Button* button);
void OnMallPanel(Button* button);
void OnStaffPanel(Button* button);
void OnShoppersPanel(Button* button);
void OnPromotionsPanel(Button* button);

namespace option_menus {

// The button tables of the three menus.
std::vector<ButtonSpec> OptionButtons();
std::vector<ButtonSpec> SettingsButtons();
std::vector<ButtonSpec> ManageButtons();

// Each settings button shows the value of its switch.
void RefreshSettingsChecks(MainPanel* main);

// What the Details switch changes for a value: the floor and wall texture
// lists, the loaded shop models' textures, the first scene layer's objects
// but the sea, the traffic and the world's dual textures.
void ApplyDetails(VornGame* game, int32_t details);

} // namespace option_menus
