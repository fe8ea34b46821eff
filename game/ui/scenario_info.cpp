/*
 * Draws a centred panel over the game with the scenario's description, the player's cash and a bar
 * that grows as the deadline nears. The constructor loads the pictures and gives the bar no width.
 * Each Draw works the width out again from the game's date, so no progress is stored here. The
 * description and the cash borrow the fonts of the main panel, and each is left out when its font
 * is missing.
 */
#include "game/ui/scenario_info.h"

#include <string>

#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "game/mall/scenario.h"
#include "game/mall/vorngame.h"
#include "game/ui/main_panel.h"

namespace {

constexpr const char* kPicture = "./data/images/panels/info/info.png";
constexpr const char* kTimeBar = "./data/images/panels/info/timebar.png";
constexpr uint32_t kCloseTip = 97;

// Changes at most the first two tiles of the picture, and tiles after those keep their width. A
// null picture is ignored.
void SetTileWidths(Picture* picture, float width) {
    if (!picture) return;
    int i = 0;
    for (PictureTile* tile = picture->tiles; tile && i < 2; tile = tile->next, ++i)
        tile->width = width;
}

} // namespace

ScenarioInfoPanel::ScenarioInfoPanel(VornGame* g)
    : MenuPanel(g, kPicture, 0, 0, std::vector<ButtonSpec>{{OnClose, kCloseTip, 0}}, 1) {
    const float sw = static_cast<float>(g ? g->screenWidth : 800);
    const float sh = static_cast<float>(g ? g->screenHeight : 600);
    x = sw * 0.5f - width * 0.5f;
    y = sh * 0.5f - height * 0.5f;
    timeBar = new Picture(g, kTimeBar, 0, 0, 1, nullptr, 0);
    timeBar->width = 0.0f;
    SetTileWidths(timeBar, 0.0f);
}

ScenarioInfoPanel::~ScenarioInfoPanel() { delete timeBar; }

void ScenarioInfoPanel::OnClose(Button* button) {
    if (auto* panel = button ? dynamic_cast<ScenarioInfoPanel*>(button->parent) : nullptr)
        panel->Hide();
}

// The months played are year * 12 + month - 12, so year 1, month 7 gives 7. With a deadline of 24,
// 17 months remain and the bar is 7 * 76 / 24, about 22 pixels. In the deadline month itself
// nothing remains and the bar is the full 76.
float ScenarioInfoPanel::TimeBarWidth(int32_t deadline, int32_t year, int32_t month) {
    if (deadline <= 0) return -1.0f;
    const auto remaining = static_cast<float>(deadline - (year * 12 + month - 12));
    if (remaining < 0.0f) return -1.0f;
    return (static_cast<float>(deadline) - remaining) * kTimeBarPixels /
           static_cast<float>(deadline);
}

void ScenarioInfoPanel::Draw() {
    if (!visible) return;
    Panel::Draw();
    if (!game || !game->scenario) return;
    const Scenario* scenario = game->scenario;
    auto* main = dynamic_cast<MainPanel*>(game->mainPanel);
    if (scenario->description && main && main->messageTicker) {
        if (Font* font = main->messageTicker->Font()) {
            const float box[4] = {x + 53, y - 49, 258, 250};
            font->DrawText(scenario->description, 0, 0, 0, 0, 0, 0, box);
        }
    }
    if (main && main->panelFont) {
        char16_t cash[24];
        FormatWideNumber(cash, 24, game->blocks.finance.cash, u"$");
        main->panelFont->DrawText(cash, x + 278, y + 40, 0, 1, 0, 0, nullptr);
    }
    const float bar = TimeBarWidth(scenario->deadline, game->year, game->month);
    if (bar >= 0.0f && timeBar) {
        SetTileWidths(timeBar, bar);
        timeBar->Draw(game->ScreenCamera(), x + 77, y + 35);
    }
}
