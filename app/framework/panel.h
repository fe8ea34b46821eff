// A screen of the user interface: a background picture with buttons found in
// a colour-key picture beside it ("<name>_p.<ext>": row 0 holds the legend
// colours up to the first white pixel; below, one key pixel per button marks
// its lower-left corner). Button k's pictures are the files of the folder
// named "<k>..._s.<ext>"; its handler, tooltip and kind come from row k - 1 of
// the panel's ButtonSpec table. Works in two passes: Draw in the render pass,
// Update in the update pass.
#pragma once

#include <cstdint>

#include "app/framework/button.h"

class GameBase;
class Picture;
class Tips;

struct ButtonSpec {
    ButtonHandler handler;
    uint32_t textId; // tooltip text id, 0 for none
    int32_t kind;    // 0 push, 1 toggle, anything else no button
};

struct PanelChild {
    PushButton* button = nullptr; // owned; null for a row of another kind
    PanelChild* next = nullptr;
};

class Panel {
public:
    // `specCount` rows of `specs`: legend colours beyond them make no
    // buttons, nor does a legend that does not end in white (both logged).
    Panel(GameBase* owner, const char* backgroundFile, float x, float y, const ButtonSpec* specs,
          int32_t specCount, int32_t clickable, int32_t scaled);
    virtual ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Update pass: clicks and hover.
    virtual void Update();
    // Render pass, after Draw: the tooltips of buttons and tip areas.
    virtual void DrawTips();
    // Render pass: background and buttons at the panel's place.
    void Draw(int32_t unused = 0);
    void ResetHover();
    void SetButtonEnabled(int32_t enabled, ButtonHandler handler);
    PushButton* FindButton(ButtonHandler handler);
    int32_t ButtonCount() const;

    int32_t hideHandled = 0;
    GameBase* owner = nullptr;
    float x = 0, y = 0;
    float width = 0, height = 0;
    int32_t clickable = 0;
    Button* hoveredChild = nullptr;
    int32_t scaled = 0;
    Picture* background = nullptr;
    PanelChild* children = nullptr;
    int32_t visible = 0;
    Tips* tips = nullptr;
    uint32_t firstTipId = 0, lastTipId = 0;

private:
    void FindButtons(const char* backgroundFile, const ButtonSpec* specs, int32_t specCount);
    bool IsModalElsewhere() const;
};
