// The framework's text drawer: one 2D toolkit font with a white brush, placed
// in the 800 x 600 layout's pixels (y up from the bottom).
#pragma once

#include <cstdint>

#include "engine/src/plcore/vector.h"

struct Brush2D;
struct Font2D;
struct RGBA;
class GameBase;

// Grows by 0.01 with every rainbow text; wraps at 1.0.
extern float g_rainbowHue;

// Hue folded into [0, 1] (negative to 0, 1 gives the colour of 0). Writes
// red, green and blue; never alpha.
void HsvToRgb(float hue, float saturation, float value, RGBA* out);

class Font {
public:
    // `path` is a folder and a font name without extension. A font that
    // cannot be read draws nothing and measures 0 (logged).
    Font(GameBase* owner, const char* path, int32_t scaled);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Width in screen pixels.
    float MeasureText(const char16_t* text);
    // Alignment 0 starts at x, 1 ends at x, 2 centres on centreX. With a box
    // (dx, dy, width, height in layout pixels) the text flows into it and x, y
    // and centreX are not used. Render pass only.
    void DrawText(const char16_t* text, float x, float y, int32_t rainbow, int32_t alignment,
                  float centreX, int32_t scaled, const float* box);
    // The glyph cells of a text drawn at (x, y) with the alignment, unscaled:
    // left, bottom, width and height in layout pixels. False without a font.
    bool TextBox(const char16_t* text, float x, float y, int32_t alignment, float centreX,
                 float box[4]);
    // The height of a line's glyph cells in layout pixels (0 without a font):
    // lines this far apart or more do not overlap.
    float LineHeight() const;
    // DrawText (no rainbow, no box) over a plate of the backing colour `pad`
    // pixels larger than the glyph cells, so that it reads over any picture.
    // DrawText (no rainbow, no box) over the same text in the shadow colour
    // one pixel right and down.
    void DrawTextShadowed(const char16_t* text, float x, float y, int32_t alignment, float centreX,
                          int32_t scaled, const RGBA& shadow);
    void DrawTextBacked(const char16_t* text, float x, float y, int32_t alignment, float centreX,
                        int32_t scaled, const RGBA& backing, float pad);

    GameBase* owner = nullptr;
    Vector2 xStep{}, yStep{}, origin{};
    float unitX = 0, unitY = 0;
    float height = 0;
    Font2D* font = nullptr;
    Brush2D* brush = nullptr;
};
