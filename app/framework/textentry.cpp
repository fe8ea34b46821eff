/*
 * Queues typed characters and edits a line of text with them. TypedKeyQueue::Deliver puts one pair
 * of key and character into the game's frame slots, and TextEntryPanel::HandleKeys takes it from
 * there and clears both slots. The panel limits its text by capacity and by drawn width. Between
 * calls text[length] is the terminator; Draw borrows that place for a blinking asterisk.
 */
#include "app/framework/textentry.h"

#include <cmath>

#include "app/framework/font.h"
#include "app/framework/gamebase.h"
#include "engine/tool/2d/font.h"

namespace {

bool Typeable(char16_t c) {
    if (c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
        (c >= u'a' && c <= u'z'))
        return true;
    static const struct {
        char16_t first, last;
    } ranges[] = {{192, 194}, {199, 203}, {205, 207}, {209, 209}, {211, 212},
                  {217, 220}, {224, 226}, {231, 235}, {237, 239}, {241, 241},
                  {243, 244}, {249, 252}, {338, 339}};
    for (const auto& r : ranges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

} // namespace

void TypedKeyQueue::Character(char16_t c) {
    // The key goes with one character only; another that follows before a new key gets
    // kCharacterOnlyKey.
    pending.emplace_back(frameKey ? frameKey : kCharacterOnlyKey, c);
    frameKey = 0;
}

void TypedKeyQueue::Deliver(GameBase* game) {
    // Cleared even when nothing is delivered, so a key that made no character is not paired with a
    // later one.
    frameKey = 0;
    if (pending.empty() || !game) return;
    int32_t* key = game->FrameKeySlot();
    uint16_t* ch = game->FrameCharSlot();
    if (!key || !ch) return;
    *key = pending.front().first;
    *ch = pending.front().second;
    pending.pop_front();
}

TextEntryPanel::TextEntryPanel(GameBase* game, const char* backgroundFile, float px, float py,
                               const ButtonSpec* specs, int32_t specCount, Font* textFont,
                               int32_t widthInChars, int32_t isClickable, int32_t isScaled)
    : Panel(game, backgroundFile, px, py, specs, specCount, isClickable, isScaled), font(textFont) {
    maxWidth = TextWidth(u"W") * static_cast<float>(widthInChars);
    const float narrow = TextWidth(u"i");
    // The narrowest expected letter bounds the count: a width of 100 and an "i" of 3 give 33 + 1 =
    // 34. When nothing can be measured, kMaxCapacity applies.
    const float fits = narrow > 0 ? std::trunc(maxWidth / narrow) + 1 : kMaxCapacity;
    capacity = fits < 0 ? 0 : fits > kMaxCapacity ? kMaxCapacity : static_cast<int32_t>(fits);
    // The two extra places hold the asterisk and its terminator when length equals capacity.
    text = new char16_t[static_cast<size_t>(capacity) + 2]();
}

TextEntryPanel::~TextEntryPanel() {
    delete[] text;
    text = nullptr;
}

float TextEntryPanel::TextWidth(const char16_t* s) const {
    if (!font || !font->font || !owner) return 0;
    return Font2DGetStringWidth(font->font, s, font->height) *
           static_cast<float>(owner->screenWidth);
}

void TextEntryPanel::Update() {
    HandleKeys();
    Panel::Update();
}

void TextEntryPanel::HandleKeys() {
    if (!owner) return;
    int32_t* key = owner->FrameKeySlot();
    uint16_t* ch = owner->FrameCharSlot();
    if (!key || !ch || *key == 0 || *ch == 0) return;
    const char16_t c = static_cast<char16_t>(*ch);
    if (*key == 142 || *key == 152 || *key == 168) {
        if (length > 0) --length;
        text[length] = 0;
    } else if (Typeable(c) && length < capacity && !(c == u' ' && length == 0)) {
        const char16_t one[2] = {c, 0};
        if (std::trunc(TextWidth(text) + TextWidth(one)) <= std::trunc(maxWidth)) {
            text[length++] = c;
            text[length] = 0;
        }
    }
    *key = 0;
    *ch = 0;
}

void TextEntryPanel::Draw() {
    Panel::Draw();
    if (owner) blinkTime += owner->frameTime;
    // The fraction of blinkTime in tenths: 2.35 gives 3 and shows the asterisk, 2.85 gives 8 and
    // hides it.
    const float tenths = (blinkTime - std::floor(blinkTime)) * 10.0f;
    if (static_cast<int32_t>(tenths) < 7) {
        text[length] = u'*';
        text[length + 1] = 0;
        if (TextWidth(text) > maxWidth) text[length] = 0;
    }
    if (font)
        font->DrawText(text, x + textX, y + textY, rainbow, alignment, centreX, textScaled,
                       nullptr);
    // Takes the asterisk off again, so HandleKeys measures only typed text.
    text[length] = 0;
}
