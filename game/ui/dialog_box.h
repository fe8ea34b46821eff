// The two modal boxes of a game: a confirmation with two lines of text and OK
// and cancel, and a one-line text entry with OK and cancel. A button only
// records the answer; the main panel calls the handler the caller gave (with a
// null button, while the box still exists) and then deletes the box.
#pragma once

#include <cstdint>

#include "app/framework/panel.h"
#include "app/framework/textentry.h"
#include "game/ui/panel_labels.h"

class FileBrowser;
class Font;
class VornGame;

// What both boxes keep: the answer (1 open, 2 cancelled, 4 confirmed), the
// handlers the main panel calls for it, and the file browser whose answered
// flag a button sets.
struct BoxAnswer {
    static constexpr int32_t kOpen = 1;
    static constexpr int32_t kCancelled = 2;
    static constexpr int32_t kConfirmed = 4;

    int32_t result = kOpen;
    ButtonHandler okHandler = nullptr;
    // Null: a cancel calls nothing.
    ButtonHandler cancelHandler = nullptr;
    FileBrowser* browser = nullptr;
};

class DialogBox : public Panel, public BoxAnswer {
public:
    // Centred on the screen, visible, open; the texts are not owned.
    DialogBox(VornGame* game, ButtonHandler ok, const char16_t* text1, const char16_t* text2,
              const char* pictureFile);
    ~DialogBox() override;

    static void OnOk(Button* button);
    // A cancel over an open load or save screen gives that screen the modal
    // place back.
    static void OnCancel(Button* button);
    // The box at UI scale 1, the depth cleared, then the two lines centred on
    // the screen's middle.
    void Draw(Font* font);

    VornGame* game = nullptr;
    const char16_t* text1 = nullptr;
    const char16_t* text2 = nullptr;
};

class InputBox : public TextEntryPanel, public BoxAnswer {
public:
    // Room for 8 "W"s; the text at (40, 76) in the box, left-aligned. The
    // prompt (not owned, may be null) tells the player what to type.
    InputBox(VornGame* game, ButtonHandler ok, const char* pictureFile, Font* font,
             const char16_t* prompt = nullptr);
    ~InputBox() override;

    static void OnOk(Button* button);
    static void OnCancel(Button* button);
    // The box with the typed text, then the prompt.
    void Draw() override;
    // The prompt as drawn: centred on the box in the band between the
    // field's top and the box's top edge. Empty text without a prompt.
    PanelLabel PromptLabel() const;

    VornGame* game = nullptr;
    const char16_t* prompt = nullptr;
};

// A box's lower-left corner that centres it on a screen: half the screen
// (whole pixels) less half the box.
float CentredBoxX(int32_t screenWidth, float width);
float CentredBoxY(int32_t screenHeight, float height);
