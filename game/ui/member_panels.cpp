/*
 * Gives menu panels their common base. Button rows are built from tooltip and kind lists and
 * handed to Panel, and a click comes back through one shared handler to the panel's OnButton,
 * which tells its buttons apart by legend colour. Beside this stand small helpers for reading the
 * main panel's font and highlight picture, centring a panel, and drawing text and bars.
 */
#include "game/ui/member_panels.h"

#include <algorithm>
#include <cstring>

#include "app/framework/font.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "engine/src/engine.h"
#include "game/mall/vorngame.h"
#include "game/ui/main_panel.h"

namespace {

constexpr int32_t kRsZWrite = 8;
constexpr int32_t kRsZTest = 6;
constexpr int32_t kRsFog = 14;
constexpr int32_t kRsVertexAlpha = 12;
constexpr int32_t kRsSourceBlend = 10;
constexpr int32_t kRsDestinationBlend = 11;
constexpr uintptr_t kBlendSrcAlpha = 5;
constexpr uintptr_t kBlendInvSrcAlpha = 6;

// The cast is unchecked, so this handler may only be given to buttons whose parent is a MenuPanel,
// as holds for the rows Table builds for the constructor.
void ForwardToPanel(Button* button) {
    if (!button || !button->parent) return;
    static_cast<MenuPanel*>(button->parent)->OnButton(button->legendIndex);
}

std::vector<ButtonSpec> Table(const std::vector<uint32_t>& tooltips,
                              const std::vector<int32_t>& kinds) {
    // The longer list sets the number of buttons and the shorter one is filled up with 0: tooltips
    // {5, 7} without kinds give two buttons of kind 0.
    const size_t n = std::max(tooltips.size(), kinds.size());
    std::vector<ButtonSpec> rows(n);
    for (size_t i = 0; i < n; ++i) {
        rows[i].handler = ForwardToPanel;
        rows[i].textId = i < tooltips.size() ? tooltips[i] : 0;
        rows[i].kind = i < kinds.size() ? kinds[i] : 0;
    }
    return rows;
}

} // namespace

void SetPanelRenderStates() {
    RenderStateSet(kRsZWrite, 0);
    RenderStateSet(kRsZTest, 0);
    RenderStateSet(kRsFog, 0);
    RenderStateSet(kRsVertexAlpha, 1);
    RenderStateSet(kRsSourceBlend, kBlendSrcAlpha);
    RenderStateSet(kRsDestinationBlend, kBlendInvSrcAlpha);
}

bool PictureLoaded(const Picture* picture) {
    return picture && (picture->tiles || picture->texture);
}

namespace {
MainPanel* MainOf(VornGame* game) {
    return game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
}
} // namespace

Font* MainPanelFont(VornGame* game) {
    MainPanel* main = MainOf(game);
    return main && main->panelFont && main->panelFont->font ? main->panelFont : nullptr;
}

Picture* MainPanelActivePicture(VornGame* game) {
    MainPanel* main = MainOf(game);
    return main ? main->activePicture : nullptr;
}

void CentreOnScreen(Panel* panel, VornGame* game) {
    if (!panel) return;
    // A panel 200 wide on a screen 800 wide gets x = 400 - 100 = 300.
    panel->x = static_cast<float>(game ? game->screenWidth : 800) * 0.5f - panel->width * 0.5f;
    panel->y = static_cast<float>(game ? game->screenHeight : 600) * 0.5f - panel->height * 0.5f;
}

void DrawNarrowText(Font* font, const char* text, float x, float y, int32_t alignment) {
    if (!font || !text) return;
    char16_t wide[128];
    Utf8ToUtf16(text, std::strlen(text), wide, 128);
    font->DrawText(wide, x, y, 0, alignment, 0, 0, nullptr);
}

void SetLeadingTileWidths(Picture* picture, int32_t count, float width) {
    PictureTile* tile = picture ? picture->tiles : nullptr;
    // A picture with fewer tiles than count ends the loop early.
    for (int32_t k = 0; k < count && tile; ++k, tile = tile->next) tile->width = width;
}

// The table is a temporary that dies once the Panel constructor returns, so no pointer to its rows
// may be kept beyond that.
MenuPanel::MenuPanel(VornGame* owner_, const char* file, float px, float py,
                     const std::vector<uint32_t>& tooltips, const std::vector<int32_t>& kinds,
                     int32_t isClickable)
    : Panel(owner_, file, px, py, Table(tooltips, kinds).data(),
            static_cast<int32_t>(std::max(tooltips.size(), kinds.size())), isClickable, 0),
      game(owner_) {}

MenuPanel::MenuPanel(VornGame* owner_, const char* file, float px, float py,
                     const std::vector<ButtonSpec>& buttons, int32_t isClickable)
    : Panel(owner_, file, px, py, buttons.data(), static_cast<int32_t>(buttons.size()), isClickable,
            0),
      game(owner_) {}

bool MenuPanel::Loaded() const { return PictureLoaded(background) && width > 0; }

void MenuPanel::OnButton(int32_t colour) {
    lastButton = colour;
    ++clicks;
    // The close comes before the callback, so with the default Close onButton finds the panel
    // already hidden.
    if (colour == closeColour) Close();
    if (onButton) onButton(this, colour);
}
