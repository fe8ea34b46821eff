/*
 * Draws buttons, hit-tests them and turns the owner's mouse words into handler calls. Update runs
 * in the render pass and leaves its result in `hovered`; HandleClick and ButtonTooltip rely on
 * that value, so they act on the last drawn position. In the owner's `leftButton`, 1 and 2 mean
 * held and 3 means released, and ConsumeClick sets it to 0. The subclasses differ in which picture
 * they show and in whether they fire on release, on press or for as long as the button is held.
 */
#include "app/framework/button.h"

#include <cstdio>
#include <cstring>

#include "app/framework/font.h"
#include "app/framework/gamebase.h"
#include "engine/src/camera.h"
#include "platform/files/files.h"

namespace {

constexpr float kTooltipDelay = 0.6f;
constexpr float kLayoutWidth = 800.0f;

bool FileExists(const std::string& name) {
    FILE* file = platform::OpenFile(name.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// The last occurrence of `needle` in `text`, or null.
const char* FindLast(const char* text, const char* needle) {
    const char* found = nullptr;
    // Steps on by one character, so overlapping matches are found as well.
    for (const char* at = std::strstr(text, needle); at; at = std::strstr(at + 1, needle))
        found = at;
    return found;
}

} // namespace

Button::Button(GameBase* game, const char* fileName, int16_t px, int16_t py, ButtonHandler onClick,
               Panel* owningPanel, int32_t isScaled)
    : Picture(game, fileName, px, py, 1, nullptr, isScaled), parent(owningPanel), handler(onClick) {
}

// Drops the pointer without freeing the text, which the button does not own.
Button::~Button() { tooltip = nullptr; }

int32_t Button::TrackHover() {
    const float mouse[2] = {owner ? owner->mouseX : 0.0f, owner ? owner->mouseY : 0.0f};
    hovered = HitTest(mouse) ? 1 : 0;
    return hovered;
}

void Button::PlayClick() {
    if (owner && owner->playSample) owner->playSample(owner->clickSample, 0);
}

// Clears the word for everyone, so controls handled later in the same pass do not react to this
// click.
void Button::ConsumeClick() {
    if (owner) owner->leftButton = 0;
}

// The offsets are ignored, and nothing is drawn unless the mouse is over the button: this picture
// is the lit face.
void Button::Update(Camera* camera, float, float) {
    if (!TrackHover()) return;
    // Held down, the lit face sinks a pixel right and down: pressed looks
    // unlike hovered.
    const bool pressed = owner && (owner->leftButton == 1 || owner->leftButton == 2);
    Picture::Draw(camera, pressed ? 1.0f : 0.0f, pressed ? -1.0f : 0.0f);
}

void Button::HandleClick() {
    if (!hovered || !owner) return;
    if (owner->leftButton == 3) {
        state = 3;
        PlayClick();
        // Runs before ConsumeClick, so the handler still sees `leftButton` as 3. It must not
        // delete the button, whose `owner` is read again below.
        if (handler) handler(this);
    } else {
        state = 1;
    }
    ConsumeClick();
}

// "ui/play_s.png" gives "ui/play_i.png" and "ui/play.png" gives "ui/noplay.png". Whatever follows
// the mark is replaced, extension included. Null gives an empty name, which PushButton takes as no
// picture.
std::string InactivePictureName(const char* fileName) {
    if (!fileName) return std::string();
    const char* slash = std::strrchr(fileName, '/');
    const char* base = slash ? slash + 1 : fileName;
    const std::string folder(fileName, static_cast<size_t>(base - fileName));
    // Searches the base name alone, so a folder such as "my_set/" does not count as a mark.
    const char* mark = FindLast(base, "_s");
    if (!mark) mark = FindLast(base, "_S");
    if (mark) return folder + std::string(base, static_cast<size_t>(mark - base)) + "_i.png";
    return folder + "no" + base;
}

PushButton::PushButton(GameBase* game, const char* fileName, int16_t px, int16_t py,
                       ButtonHandler onClick, Panel* owningPanel, int32_t isScaled)
    : Button(game, fileName, px, py, onClick, owningPanel, isScaled) {
    const std::string inactiveName = InactivePictureName(fileName);
    // The inactive picture is optional: without the file the pointer stays null and a disabled
    // button draws nothing.
    if (!inactiveName.empty() && FileExists(inactiveName)) {
        inactive = new Picture(game, inactiveName.c_str(), px, py, 1, nullptr, isScaled);
        // Takes the button's final position, so both faces lie in the same place.
        inactive->x = x;
        inactive->y = y;
    }
}

PushButton::~PushButton() { delete inactive; }

void PushButton::DrawInactive(Camera* camera, float dx, float dy) {
    if (inactive) inactive->Draw(camera, dx, dy);
}

void PushButton::Update(Camera* camera, float dx, float dy) {
    if (hidden) return;
    if (enabled) {
        Button::Update(camera, dx, dy);
        return;
    }
    if (!inactive || !owner) return;
    DrawInactive(camera, dx, dy);
    // The hit test takes no offset, so the picture is moved for its duration to where it was just
    // drawn. Moving it before the draw would apply the offset twice. `hovered` is kept up to date
    // here so that a disabled button can still show its tooltip.
    const float savedX = inactive->x, savedY = inactive->y;
    inactive->x += dx;
    inactive->y += dy;
    const float mouse[2] = {owner->mouseX, owner->mouseY};
    hovered = inactive->HitTest(mouse) ? 1 : 0;
    inactive->x = savedX;
    inactive->y = savedY;
}

void PushButton::HandleClick() {
    if (hidden || !enabled) return;
    if (hovered) Button::HandleClick();
    else state = 1;
}

ToggleButton::ToggleButton(GameBase* game, const char* fileName, int16_t px, int16_t py,
                           ButtonHandler onClick, Panel* owningPanel, int32_t isScaled)
    : PushButton(game, fileName, px, py, onClick, owningPanel, isScaled) {
    // The toggle's own Update and HandleClick do not look at `hidden`; it switches off just the
    // PushButton versions.
    hidden = 1;
}

void ToggleButton::Update(Camera* camera, float dx, float dy) {
    if (!enabled) return;
    // Drawn first, so that the lit face of a hovered toggle lands on top.
    if (!on) DrawInactive(camera, dx, dy);
    Button::Update(camera, dx, dy);
}

void ToggleButton::HandleClick() {
    if (!enabled || !owner) return;
    if (!hovered) {
        state = 1;
        return;
    }
    // Fires on the press, where a plain button waits for the release. `on` flips before the
    // handler runs, so the handler reads the new value.
    if (owner->leftButton == 1 && state != 3) {
        state = 3;
        on = !on;
        PlayClick();
        if (handler) handler(this);
    } else {
        state = 1;
        if (owner->leftButton == 3) {
            if (releaseHandler) releaseHandler(this);
            owner->cameraDrag = 0;
        }
    }
    ConsumeClick();
}

SliderButton::SliderButton(GameBase* game, const char* fileName, int16_t px, int16_t py,
                           int16_t lowX, int16_t lowY, int16_t highX, int16_t highY,
                           ButtonHandler onClick, Panel* owningPanel, int32_t isScaled)
    : PushButton(game, fileName, px, py, onClick, owningPanel, isScaled) {
    const float sx = isScaled ? g_uiScaleX : 1.0f;
    const float sy = isScaled ? g_uiScaleY : 1.0f;
    // The limits are in layout units and are scaled like the picture, with fractions cut: 105 at
    // scale 1.5 gives 157. The ranges come from the cut values, so they match the distance the
    // knob can really travel.
    maxX = static_cast<int16_t>(static_cast<float>(highX) * sx);
    maxY = static_cast<int16_t>(static_cast<float>(highY) * sy);
    minX = static_cast<int16_t>(static_cast<float>(lowX) * sx);
    minY = static_cast<int16_t>(static_cast<float>(lowY) * sy);
    rangeX = static_cast<int16_t>(maxX - minX);
    rangeY = static_cast<int16_t>(maxY - minY);
}

void SliderButton::Update(Camera* camera, float dx, float dy) {
    if (!enabled) {
        DrawInactive(camera, dx, dy);
        return;
    }
    TrackHover();
    Picture::Draw(camera, 0, 0);
}

// Does not consume the click, so the handler runs again in each frame the button is held over the
// knob, and Drag still sees the button down.
void SliderButton::HandleClick() {
    if (!enabled || !owner) return;
    if (!hovered) {
        state = 1;
        return;
    }
    if (owner->leftButton == 1 || owner->leftButton == 2) {
        state = 3;
        if (handler) handler(this);
    } else if (owner->leftButton == 3) {
        state = 1;
        if (releaseHandler) releaseHandler(this);
        owner->cameraDrag = 0;
    }
}

void SliderButton::Drag() {
    if (!owner || (owner->leftButton != 1 && owner->leftButton != 2)) return;
    x += owner->mouseDX;
    // Mouse movement counts downwards and picture positions upwards, hence the minus.
    y -= owner->mouseDY;
    if (x >= maxX) x = maxX;
    else if (x <= minX) x = minX;
    // Equal limits lock an axis: with both at 40, a y of 50 or of 30 ends at 40. The lower limit
    // must not exceed the upper one.
    if (y >= maxY) y = maxY;
    else if (y <= minY) y = minY;
}

void DrawTooltipAt(Font* font, const char16_t* text, float x, float y, int32_t scaled) {
    if (!font || !text) return;
    const RGBA backing{12, 14, 30, 230};
    font->DrawTextBacked(text, x, y, 0, x, scaled, backing, 3.0f);
}

void DrawTooltipText(GameBase* owner, const char16_t* text, int32_t scaled) {
    if (!owner || !text || !owner->tooltipFont || owner->mouseIdleTime < kTooltipDelay) return;
    const float w = owner->tooltipFont->MeasureText(text);
    const float mx = owner->mouseX, my = owner->mouseY;
    const auto h = static_cast<float>(owner->screenHeight);
    float tx = 0, ty = 0;
    if (!scaled) {
        ty = h - my;
        // At mouse x 700 a text 120 wide would reach 840, past 800, so it starts at 595, left of
        // the mouse; at mouse x 100 it starts at 125.
        tx = mx + 20 + w > kLayoutWidth ? mx - w + 15 : mx + 25;
    } else {
        ty = (h - my) / g_uiScaleY;
        tx = (mx + 20) / g_uiScaleX + w > kLayoutWidth ? (mx - w + 15) / g_uiScaleX
                                                       : (mx + 25) / g_uiScaleX;
    }
    DrawTooltipAt(owner->tooltipFont, text, tx, ty, scaled);
}

void ButtonTooltip(Button* button, int32_t scaled) {
    if (!button || !button->hovered || !button->tooltip) return;
    DrawTooltipText(button->owner, button->tooltip, scaled);
}
