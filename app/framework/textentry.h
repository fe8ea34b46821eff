// A panel with one extra job: a one-line text field the player types into,
// with a blinking caret. (The list panel is in listpanel.h.)
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "app/framework/panel.h"

class Font;

// Turns the window's key-downs and typed characters into the one key code and
// character per frame that a text field reads. A character goes with the
// key-down of its frame; one without (dead keys, input methods) goes with
// kCharacterOnlyKey. Several characters of one frame come out one per frame.
class TypedKeyQueue {
public:
    static constexpr int32_t kCharacterOnlyKey = -1;

    void KeyDown(int32_t keyCode) { frameKey = keyCode; }
    void Character(char16_t c);
    // Once per frame before the update pass: the next character with its key
    // into the game's slots (untouched when none waits).
    void Deliver(GameBase* game);
    size_t Waiting() const { return pending.size(); }

private:
    int32_t frameKey = 0;
    std::deque<std::pair<int32_t, char16_t>> pending;
};

class TextEntryPanel : public Panel {
public:
    static constexpr int32_t kMaxCapacity = 127;

    // Room for `widthInChars` "W"s; at most kMaxCapacity characters.
    TextEntryPanel(GameBase* owner, const char* backgroundFile, float x, float y,
                   const ButtonSpec* specs, int32_t specCount, Font* font, int32_t widthInChars,
                   int32_t clickable, int32_t scaled);
    ~TextEntryPanel() override;

    void Update() override;
    // Takes the frame's character when the game holds both it and a key.
    void HandleKeys();
    // Render pass: the panel, then the text with its caret.
    virtual void Draw();
    // Width in screen pixels at the font's height.
    float TextWidth(const char16_t* s) const;

    Font* font = nullptr;
    float textX = 0, textY = 0;
    int32_t rainbow = 0, alignment = 0;
    float centreX = 0;
    int32_t textScaled = 1;
    int32_t length = 0;
    float blinkTime = 0;
    float maxWidth = 0;
    int32_t capacity = 0;
    char16_t* text = nullptr; // capacity characters, the caret and a 0
};
