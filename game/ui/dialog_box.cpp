/*
 * Builds two modal boxes, one that shows two lines of text and one that takes typed input, each
 * centred on the screen with an OK and a Cancel button. A press ends in a static handler that
 * finds the box through the button's parent, stores the result in it and flags the browser if
 * there is one. No handler deletes the box; its destructor gives up the game's modal slot if the
 * box still holds it.
 */
#include "game/ui/dialog_box.h"

#include <cmath>

#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "engine/src/camera.h"
#include "game/mall/vorngame.h"
#include "game/ui/member_panels.h"

namespace {

constexpr int32_t kInputWidthInChars = 8;
constexpr float kInputTextX = 40;
constexpr float kInputTextY = 76;
constexpr float kInputCentreX = 400;
constexpr float kUpperLineY = 95;
constexpr float kLowerLineY = 77;
// The typing field's top edge in the input box's picture.
constexpr float kInputFieldTop = 86;
constexpr RGBA kDepthClearColour{104, 104, 188, 255};

// The handlers cast the button's parent to their own box type without checking, so each table may
// only serve that class.
const ButtonSpec kDialogButtons[2] = {{DialogBox::OnOk, 0, 0}, {DialogBox::OnCancel, 0, 0}};
const ButtonSpec kInputButtons[2] = {{InputBox::OnOk, 0, 0}, {InputBox::OnCancel, 0, 0}};

// The answer of a box: the browser's answered flag and the click consumed.
void Answer(BoxAnswer* box, GameBase* owner, int32_t result) {
    if (box->browser) box->browser->answered = 1;
    box->result = result;
    if (owner) owner->leftButton = 0;
}

// Needs width and height already set, so the constructors call it after the base panel is built.
// Without a game it assumes 800 by 600.
void Centre(Panel* box, const VornGame* game) {
    box->x = CentredBoxX(game ? game->screenWidth : 800, box->width);
    box->y = CentredBoxY(game ? game->screenHeight : 600, box->height);
    box->visible = 1;
}

// Clears the slot only while it holds this box, so a panel that took over meanwhile stays modal.
void ReleaseModal(VornGame* game, Panel* box) {
    if (game && game->modalPanel == static_cast<void*>(box)) game->modalPanel = nullptr;
}

} // namespace

float CentredBoxX(int32_t screenWidth, float width) {
    return static_cast<float>(screenWidth / 2) - width * 0.5f;
}

float CentredBoxY(int32_t screenHeight, float height) {
    return static_cast<float>(screenHeight / 2) - height * 0.5f;
}

DialogBox::DialogBox(VornGame* owner_, ButtonHandler ok, const char16_t* upper,
                     const char16_t* lower, const char* pictureFile)
    : Panel(owner_, pictureFile, 0, 0, kDialogButtons, 2, 0, 0), game(owner_), text1(upper),
      text2(lower) {
    okHandler = ok;
    Centre(this, owner_);
}

// The texts are borrowed pointers, so they are dropped, not freed, and must outlive the box.
DialogBox::~DialogBox() {
    ReleaseModal(game, this);
    text1 = text2 = nullptr;
}

void DialogBox::OnOk(Button* button) {
    if (!button || !button->parent) return;
    auto* box = static_cast<DialogBox*>(button->parent);
    Answer(box, box->game, kConfirmed);
}

// Hands the modal slot back to the browser's screen if that is still shown, otherwise empties it.
void DialogBox::OnCancel(Button* button) {
    if (!button || !button->parent) return;
    auto* box = static_cast<DialogBox*>(button->parent);
    Answer(box, box->game, kCancelled);
    if (!box->game) return;
    FileBrowser* browser = box->browser;
    box->game->modalPanel = browser && browser->ScreenShown()
                                ? static_cast<void*>(static_cast<Panel*>(browser->screen))
                                : nullptr;
}

void DialogBox::Draw(Font* font) {
    if (!visible) return;
    UiScaleGuard unscaled(true);
    Panel::Draw(1);
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    // Clears depth only, after the picture, so that depth already written cannot hide the text.
    if (camera) CameraClear(camera, &kDepthClearColour, CAMERA_CLEAR_Z);
    if (!font || !game) return;
    const auto middle = static_cast<float>(game->screenWidth / 2);
    if (text1) font->DrawText(text1, x, y + kUpperLineY, 0, 2, middle, 1, nullptr);
    if (text2) font->DrawText(text2, x, y + kLowerLineY, 0, 2, middle, 1, nullptr);
}

InputBox::InputBox(VornGame* owner_, ButtonHandler ok, const char* pictureFile, Font* textFont,
                   const char16_t* promptText)
    : TextEntryPanel(owner_, pictureFile, 0, 0, kInputButtons, 2, textFont, kInputWidthInChars, 0,
                     0),
      game(owner_), prompt(promptText) {
    okHandler = ok;
    textX = kInputTextX;
    textY = kInputTextY;
    centreX = kInputCentreX;
    textScaled = 0;
    alignment = 0;
    Centre(this, owner_);
}

InputBox::~InputBox() { ReleaseModal(game, this); }

void InputBox::Draw() {
    TextEntryPanel::Draw();
    if (!visible || !font || !prompt || !*prompt) return;
    const PanelLabel label = PromptLabel();
    font->DrawText(label.text.c_str(), label.x, label.y, 0, label.alignment, label.x, 0, nullptr);
}

// Gives a default label when there is no prompt or font, or the text cannot be measured.
PanelLabel InputBox::PromptLabel() const {
    PanelLabel label;
    float cell[4];
    if (!prompt || !font || !font->TextBox(prompt, 0, 0, 2, 0, cell)) return label;
    label.text = prompt;
    label.alignment = 2;
    label.x = std::floor(x + width * 0.5f);
    // The glyph cells centred in the band, on a whole pixel.
    const float band = height - kInputFieldTop;
    // With y 200, height 150, cell[1] -4 and cell[3] 20, the band is 64 and the result 200 + 86 +
    // 22 + 4 = 312.
    label.y = std::floor(y + kInputFieldTop + (band - cell[3]) * 0.5f - cell[1]);
    return label;
}

void InputBox::OnOk(Button* button) {
    if (!button || !button->parent) return;
    auto* box = static_cast<InputBox*>(button->parent);
    Answer(box, box->game, kConfirmed);
}

// Leaves the modal slot alone; the destructor empties it.
void InputBox::OnCancel(Button* button) {
    if (!button || !button->parent) return;
    auto* box = static_cast<InputBox*>(button->parent);
    Answer(box, box->game, kCancelled);
}
