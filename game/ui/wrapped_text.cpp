/*
 * Breaks text into lines and shows them one at a time as a caption over a picture. WrappedText
 * either holds its own lines or links to another one, and its readers go to the end of that link
 * chain. AnimatedCaption links to a source in ShowText, and Draw advances the time and picks the
 * line due. Links do not own their source, so it must outlive the captions showing it. WrapWithin
 * is a separate, stricter wrapper that returns its lines.
 */
#include "game/ui/wrapped_text.h"

#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "game/mall/vorngame.h"

void WrappedText::Init() {
    link = nullptr;
    lines.clear();
}

// Null text leaves no lines. Without a font every width is 0, so any positive maxWidth keeps the
// text on one line.
void WrappedText::Wrap(const char16_t* text, Font* font, float maxWidth) {
    ClearLines();
    if (!text) return;
    auto width = [font](const std::u16string& s) {
        return font ? font->MeasureText(s.c_str()) : 0.0f;
    };
    const std::u16string whole = text;
    if (width(whole) < maxWidth) {
        lines.push_back(whole);
        return;
    }
    std::u16string current;
    bool hasCurrent = false;
    size_t start = 0;
    while (start < whole.size()) {
        // Searching from start + 1 leaves the blank at the front of each later word, so words can
        // be appended as they are.
        size_t end = whole.find(u' ', start + 1);
        if (end == std::u16string::npos) end = whole.size();
        const std::u16string word = whole.substr(start, end - start);
        start = end;
        // Measures the line before the word is added. At 10 pixels a character and a maxWidth of
        // 45, "aa bb cc" gives "aa bb" (50 wide) and then "cc".
        const float measured = hasCurrent ? width(current) : 0.0f;
        if (measured <= maxWidth) {
            current += word;
            hasCurrent = true;
        } else {
            lines.push_back(current);
            // The new line drops the blank that the word carries in front.
            current = word.substr(1);
            hasCurrent = true;
        }
    }
    if (hasCurrent) lines.push_back(current);
}

// Runs of blanks shrink to one, and blanks at either end vanish. At 10 pixels a character and a
// maxWidth of 30, "ab cdefg" gives "ab", "cde" and "fg"; the rest "fg" can still take further
// words. Without a font everything fits.
std::vector<std::u16string> WrapWithin(const std::u16string& text, Font* font, float maxWidth) {
    std::vector<std::u16string> lines;
    const auto fits = [&](const std::u16string& s) {
        return !font || font->MeasureText(s.c_str()) <= maxWidth;
    };
    std::u16string line;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == u' ') ++at;
        if (at >= text.size()) break;
        size_t end = text.find(u' ', at);
        if (end == std::u16string::npos) end = text.size();
        std::u16string word = text.substr(at, end - at);
        at = end;
        if (!line.empty() && fits(line + u' ' + word)) {
            line += u' ' + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
        // A word wider than a line is cut where it stops fitting.
        while (word.size() > 1 && !fits(word)) {
            // Starting at one character means each pass removes something, so the loop ends even
            // when no character fits.
            size_t n = 1;
            while (n < word.size() && fits(word.substr(0, n + 1))) ++n;
            lines.push_back(word.substr(0, n));
            word.erase(0, n);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void WrappedText::LinkTo(const WrappedText* source, Font*, float) {
    lines.clear();
    link = source;
}

void WrappedText::ClearLines() {
    lines.clear();
    link = nullptr;
}

// For a chain a, b, a the walk from a stops at b. The limit of 64 steps ends loops that never
// return to the starting object.
const WrappedText* WrappedText::ChainEnd() const {
    const WrappedText* end = this;
    // A chain that comes back on itself ends where it would repeat.
    for (int32_t guard = 0; end->link && end->link != this && guard < 64; ++guard) end = end->link;
    return end;
}

// The pointer refers to the string at the chain's end and lasts only while those lines stay
// unchanged.
const char16_t* WrappedText::LineAt(int32_t index) const {
    const WrappedText* end = ChainEnd();
    if (index < 0 || static_cast<size_t>(index) >= end->lines.size()) return nullptr;
    return end->lines[static_cast<size_t>(index)].c_str();
}

int32_t WrappedText::LineCount() const { return static_cast<int32_t>(ChainEnd()->lines.size()); }

void AnimatedCaption::Init() {
    owner = nullptr;
    picture = nullptr;
    ownFont = nullptr;
    shown = 0;
    alignment = 0;
    offsetX = offsetY = 0;
    time = 0;
}

void AnimatedCaption::Load(VornGame* game, const char* pictureFile, const char* fontFile) {
    owner = game;
    picture = new Picture(game, pictureFile, 0, 0, 1, nullptr, 0);
    if (fontFile) ownFont = new ::Font(game, fontFile, 0);
}

::Font* AnimatedCaption::Font() const {
    if (ownFont) return ownFont;
    return owner ? owner->mainFont : nullptr;
}

void AnimatedCaption::SetLayout(float dx, float dy, int32_t align) {
    offsetX = dx;
    offsetY = dy;
    alignment = align;
}

void AnimatedCaption::ShowText(const WrappedText* source) {
    time = 0;
    caption.LinkTo(source, Font(), 0);
}

// With 4 lines over a period of 8, each gets 2: at 5 the index is 2, and at 9 it is held at 3. A
// period of zero or less goes straight to the last line.
int32_t AnimatedCaption::LineShown(int32_t count, float elapsed, float period) {
    if (count <= 0) return -1;
    if (count == 1 || period <= 0) return count == 1 ? 0 : count - 1;
    const auto line = static_cast<int32_t>(elapsed / (period / static_cast<float>(count)));
    return line < count - 1 ? line : count - 1;
}

void AnimatedCaption::Draw(float period) {
    if (!picture) return;
    picture->Draw(owner ? owner->ScreenCamera() : nullptr, 0, 0);
    float ax = picture->x + offsetX;
    float ay = picture->y + offsetY;
    // Alignment 1 anchors the text at the picture's right edge, halfway up, instead of at its
    // corner.
    if (alignment == 1) {
        ax = picture->x + picture->width + offsetX;
        ay = picture->y + picture->height * 0.5f + offsetY;
    }
    const int32_t n = caption.LineCount();
    // Time runs only when there are several lines to step through.
    if (n > 1 && owner) time += owner->frameTime;
    const int32_t line = LineShown(n, time, period);
    ::Font* font = Font();
    if (line < 0 || !font) return;
    UiScaleGuard guard(true);
    font->DrawText(caption.LineAt(line), ax, ay, 0, alignment, ax, 0, nullptr);
}

// Both pointers are cleared, so a second call is harmless and Draw returns early until a picture
// is loaded again.
void AnimatedCaption::ReleaseParts() {
    delete picture;
    picture = nullptr;
    delete ownFont;
    ownFont = nullptr;
}
