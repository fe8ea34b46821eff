// Buttons: pictures that react to the mouse. Drawn and hit-tested in the
// render pass (Update), acting on the left button in the update pass
// (HandleClick) through the game object's input words.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/picture.h"

class Button;
class Font;
class Panel;

using ButtonHandler = void (*)(Button* button);

class Button : public Picture {
public:
    Button(GameBase* owner, const char* fileName, int16_t x, int16_t y, ButtonHandler handler,
           Panel* parent, int32_t scaled);
    ~Button() override;

    // Hit-tests against the owner's mouse and draws; in place of Draw.
    virtual void Update(Camera* camera, float dx, float dy);
    virtual void HandleClick();
    void Draw(Camera* camera, float dx, float dy) override { Update(camera, dx, dy); }

    Panel* parent = nullptr;
    uint8_t legendIndex = 0;
    const char16_t* tooltip = nullptr;
    int32_t state = 1; // 1 idle, 3 fired in this frame's click
    ButtonHandler handler = nullptr;
    ButtonHandler releaseHandler = nullptr;

protected:
    // Sets `hovered` from a hit test at the mouse.
    int32_t TrackHover();
    void PlayClick();
    void ConsumeClick();
};

// The name of a button's inactive picture: the base name up to its last "_s"
// (else "_S") followed by "_i.png"; without either, "no" before the base name.
std::string InactivePictureName(const char* fileName);

class PushButton : public Button {
public:
    PushButton(GameBase* owner, const char* fileName, int16_t x, int16_t y, ButtonHandler handler,
               Panel* parent, int32_t scaled);
    ~PushButton() override;
    void Update(Camera* camera, float dx, float dy) override;
    void HandleClick() override;

    Picture* inactive = nullptr;
    int32_t hidden = 0;
    int32_t enabled = 1;

protected:
    void DrawInactive(Camera* camera, float dx, float dy);
};

class ToggleButton : public PushButton {
public:
    ToggleButton(GameBase* owner, const char* fileName, int16_t x, int16_t y, ButtonHandler handler,
                 Panel* parent, int32_t scaled);
    void Update(Camera* camera, float dx, float dy) override;
    void HandleClick() override;

    int32_t on = 0;
};

class SliderButton : public PushButton {
public:
    SliderButton(GameBase* owner, const char* fileName, int16_t x, int16_t y, int16_t minX,
                 int16_t minY, int16_t maxX, int16_t maxY, ButtonHandler handler, Panel* parent,
                 int32_t scaled);
    void Update(Camera* camera, float dx, float dy) override;
    void HandleClick() override;
    // Moves the knob with the mouse while the left button is down, within the
    // limits.
    void Drag();

    int16_t maxX = 0, maxY = 0, minX = 0, minY = 0;
    int16_t rangeX = 0, rangeY = 0;
};

// Draws a tooltip's text left-aligned at (x, y) on a dark plate a few pixels
// larger than its glyphs, readable over any picture.
void DrawTooltipAt(Font* font, const char16_t* text, float x, float y, int32_t scaled);
// Draws a text next to the mouse, flipped left of it past x = 800, with the
// owner's tooltip font. Shared by buttons and tip areas.
void DrawTooltipText(GameBase* owner, const char16_t* text, int32_t scaled);
// The hovered button's tooltip from 0.6 s after the mouse stopped.
void ButtonTooltip(Button* button, int32_t scaled);
