// A wide text broken into lines that fit a pixel width, and a picture with a
// caption that shows such lines one after another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Font;
class Picture;
class VornGame;

class WrappedText {
public:
    WrappedText() = default;
    ~WrappedText() { ClearLines(); }
    WrappedText(const WrappedText&) = delete;
    WrappedText& operator=(const WrappedText&) = delete;

    // No link, no lines.
    void Init();
    // Replaces the lines by the text broken for maxWidth pixels. A line closes
    // only once it is already wider than maxWidth, so every closed line but the
    // last overruns the width by its last word.
    void Wrap(const char16_t* text, Font* font, float maxWidth);
    // Drops the own lines and shows the source's (font and width unused).
    void LinkTo(const WrappedText* source, Font* font, float maxWidth);
    // Frees the own lines and drops the link.
    void ClearLines();
    // Line `index` and the line count of the end of the link chain; an index
    // outside the lines gives null.
    const char16_t* LineAt(int32_t index) const;
    int32_t LineCount() const;

    std::vector<std::u16string> lines;
    const WrappedText* link = nullptr;

private:
    const WrappedText* ChainEnd() const;
};

// The text in lines no wider than maxWidth pixels (a single character wider
// than that stands alone): broken at blanks, a word longer than a line at
// characters. Joined again with blanks they give the text (runs of blanks
// at breaks aside).
std::vector<std::u16string> WrapWithin(const std::u16string& text, Font* font, float maxWidth);

// A picture with a caption; several lines share a display period evenly and
// the last stays.
class AnimatedCaption {
public:
    AnimatedCaption() = default;
    virtual ~AnimatedCaption() = default;
    AnimatedCaption(const AnimatedCaption&) = delete;
    AnimatedCaption& operator=(const AnimatedCaption&) = delete;

    // Owner, picture, font, flags, offset and time back to 0 (nothing freed).
    void Init();
    // The picture (tiled, unscaled) and, with a file, an own font.
    void Load(VornGame* game, const char* pictureFile, const char* fontFile);
    // The own font, else the game's first font.
    ::Font* Font() const;
    void SetLayout(float dx, float dy, int32_t align);
    // Restarts the time and shows the source's lines.
    void ShowText(const WrappedText* source);
    // Render pass, while shown: the picture, then the line due at this time.
    void Draw(float period);
    void ClearLines() { caption.ClearLines(); }
    // Deletes the picture and the own font.
    void ReleaseParts();
    // The index of the line shown after `time` seconds of a period, -1 for none.
    static int32_t LineShown(int32_t count, float time, float period);

    WrappedText caption;
    ::Font* ownFont = nullptr;
    float offsetX = 0, offsetY = 0;
    float time = 0;
    VornGame* owner = nullptr;
    Picture* picture = nullptr;
    int32_t alignment = 0;
    int32_t shown = 0;
};
