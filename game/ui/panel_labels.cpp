/*
 * Turns text ids into strings and draws a panel's labels in the main panel's label font; a missing
 * text gives an empty string, and without a usable font nothing is drawn.
 */
#include "game/ui/panel_labels.h"

#include "app/framework/font.h"
#include "engine/src/camera.h"
#include "game/mall/vorngame.h"
#include "game/ui/main_panel.h"

std::u16string LabelText(const VornGame* game, int32_t id) {
    const char16_t* text = game ? game->Text(id) : nullptr;
    return text ? std::u16string(text) : std::u16string();
}

Font* MainPanelLabelFont(VornGame* game) {
    auto* main = game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    // A label font object that holds no loaded font counts as no font.
    return main && main->labelFont && main->labelFont->font ? main->labelFont : nullptr;
}

void DrawPanelLabels(VornGame* game, const std::vector<PanelLabel>& labels) {
    Font* font = MainPanelLabelFont(game);
    if (!font) return;
    const RGBA shadow{8, 10, 24, 255};
    for (const PanelLabel& label : labels)
        font->DrawTextShadowed(label.text.c_str(), label.x, label.y, label.alignment, label.x, 0,
                               shadow);
}
