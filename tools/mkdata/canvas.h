// A small RGBA picture drawn in code, text set through FreeType, and the
// encoders that turn it into PNG or engine pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/mkdata/output.h"

namespace mkdata {

struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};
Colour Mix(Colour a, Colour b, float t);

class Canvas {
public:
    Canvas(int width, int height, Colour fill = {0, 0, 0, 0});
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Colour Get(int x, int y) const;
    void Set(int x, int y, Colour c);
    // Blends `c` over the pixel with extra coverage `cover` (0..1).
    void Blend(int x, int y, Colour c, float cover = 1.0f);
    void VerticalGradient(Colour top, Colour bottom);
    void FillRect(int x, int y, int w, int h, Colour c);
    // A rectangle with rounded corners and soft edges.
    void FillRoundRect(float x, float y, float w, float h, float radius, Colour c);
    void FillCircle(float cx, float cy, float radius, Colour c);
    void Ring(float cx, float cy, float radius, float width, Colour c);
    const std::vector<uint8_t>& Pixels() const { return m_pixels; }

private:
    int m_width, m_height;
    std::vector<uint8_t> m_pixels; // RGBA rows from the top
};

// A coverage bitmap of one glyph.
struct GlyphBitmap {
    int width = 0, rows = 0;
    int left = 0, top = 0; // pen to the bitmap's top-left (top is up from the baseline)
    int advance = 0;       // in pixels
    std::vector<uint8_t> coverage;
};

// A scalable system font (DejaVu), opened once.
class Typeface {
public:
    // Opens the first of the system's DejaVu faces that exists; throws DataError.
    explicit Typeface(bool bold);
    ~Typeface();
    Typeface(const Typeface&) = delete;
    Typeface& operator=(const Typeface&) = delete;

    GlyphBitmap Render(uint32_t code, int pixelSize) const;
    bool Has(uint32_t code) const;
    // Ascender and descender (positive, below the baseline) at a pixel size.
    void Metrics(int pixelSize, int* ascender, int* descender) const;
    int TextWidth(const std::string& text, int pixelSize) const;
    // Draws Latin-1/ASCII text with its baseline at y; x is the left edge.
    void Draw(Canvas& canvas, const std::string& text, int pixelSize, int x, int y, Colour c) const;
    // Draws text centred on cx, with a soft shadow.
    void DrawCentred(Canvas& canvas, const std::string& text, int pixelSize, int cx, int y,
                     Colour c, bool shadow = true) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The UTF-8 characters of a text as codes.
std::vector<uint32_t> DecodeUtf8(const std::string& text);
std::string EncodeUtf8(uint32_t code);

// An 8-bit RGBA PNG with no time stamp.
Bytes EncodePng(const Canvas& canvas);

} // namespace mkdata
