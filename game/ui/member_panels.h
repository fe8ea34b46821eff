// The panels the main panel owns, in their least form: each is made from its
// picture, shown, hidden and closed, and updated and drawn through Panel. The
// lists keep their entries and scroll state; the ticker keeps its messages;
// the boxes record their answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/panel.h"
#include "game/ui/file_browser.h"
#include "game/ui/services.h"

class Font;
class ObjectList;
class Picture;
class VornGame;
class ListedObject;
class MallObject;

// A menu or side panel of the main panel, placed in screen pixels.
class MenuPanel : public Panel {
public:
    // One push button per tooltip id (0 none), or per kind when given.
    MenuPanel(VornGame* game, const char* file, float x, float y,
              const std::vector<uint32_t>& tooltips, const std::vector<int32_t>& kinds = {},
              int32_t clickable = 1);
    // Buttons with their own handlers, tooltips and kinds.
    MenuPanel(VornGame* game, const char* file, float x, float y,
              const std::vector<ButtonSpec>& buttons, int32_t clickable);

    virtual void Show() { visible = 1; }
    virtual void Hide() { visible = 0; }
    virtual void Close() { Hide(); }
    bool Hovered() const { return visible && background && background->hovered; }
    // The picture and its colour key were read.
    bool Loaded() const;
    // Called with the legend colour of the button clicked.
    virtual void OnButton(int32_t colour);

    VornGame* game = nullptr;
    // The legend colour of the last button clicked, and how many clicks.
    int32_t lastButton = 0;
    int32_t clicks = 0;
    // The legend colour of the close button, 0 for none.
    int32_t closeColour = 0;
    // Runs with the panel and the legend colour when set.
    void (*onButton)(MenuPanel* panel, int32_t colour) = nullptr;
    void* user = nullptr;
};

// The side panels have files of their own: staff_panel, staff_popup,
// finance_panel, loans_panel, mall_panel, shopper_stats_panel, person_view,
// shopper_panel, shop_panel and special_room_panel.

// The panel of type P a button belongs to, or null.
template <typename P>
P* ParentPanel(Button* button) {
    return button ? dynamic_cast<P*>(button->parent) : nullptr;
}
// Sets one of the choices of the button's panel; its chart is computed anew
// at the next drawing.
template <typename P>
void SetPanelChoice(Button* button, int32_t P::*field, int32_t value) {
    if (P* panel = ParentPanel<P>(button)) {
        panel->*field = value;
        panel->dirty = 1;
    }
}

// The 2D pass's render states: no depth write or test, no fog, alpha
// blended over what is drawn.
void SetPanelRenderStates();
// Whether a picture file was read (it has tiles or a texture).
bool PictureLoaded(const Picture* picture);
// The main panel's text font and period highlight, null without them.
Font* MainPanelFont(VornGame* game);
Picture* MainPanelActivePicture(VornGame* game);
// Places a panel in the middle of the game's screen.
void CentreOnScreen(Panel* panel, VornGame* game);
// Draws an ASCII text unscaled (alignment 0 starts, 1 ends at x).
void DrawNarrowText(Font* font, const char* text, float x, float y, int32_t alignment);
// Gives the first `count` tiles of a one-column picture a drawn width: a bar
// or gauge of that length.
void SetLeadingTileWidths(Picture* picture, int32_t count, float width);
