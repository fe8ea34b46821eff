/*
 * Paints images in memory and turns them into PNG bytes. Shapes and text both end in
 * Canvas::Blend, which clips to the canvas and composites by coverage, so edges are smooth and
 * drawing may run over the border. Text is decoded from UTF-8, each code is rendered by FreeType
 * into a coverage bitmap, and that bitmap is blended at a pen that moves along the baseline. The
 * typeface keeps one FreeType face whose pixel size is shared state, set anew before each
 * measurement or rendering.
 */
#include "tools/mkdata/canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace mkdata {

// Blends all four channels, alpha included, from a at t = 0 to b at t = 1. Keep t within 0..1, as
// the result is not clamped: 200 towards 255 at 0.15 is 208.25, stored as 208.
Colour Mix(Colour a, Colour b, float t) {
    auto m = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(
            static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t));
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

Canvas::Canvas(int width, int height, Colour fill)
    : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width) * height * 4) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) Set(x, y, fill);
    }
}

// Has no range check, unlike Set and Blend; the caller must pass a point inside the canvas.
Colour Canvas::Get(int x, int y) const {
    const uint8_t* p = &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Replaces the pixel, alpha included, without compositing; points outside are dropped.
void Canvas::Set(int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    uint8_t* p = &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

// Source-over with unpremultiplied colour, where cover scales the source alpha. An opaque 200 at
// cover 0.5 over an opaque 100 gives 150; over a fully transparent pixel it stays 200 and the
// alpha becomes 128.
void Canvas::Blend(int x, int y, Colour c, float cover) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || cover <= 0) return;
    const float sa = std::min(1.0f, cover) * static_cast<float>(c.a) / 255.0f;
    const Colour d = Get(x, y);
    const float da = static_cast<float>(d.a) / 255.0f;
    const float oa = sa + da * (1 - sa);
    // Both source and target are fully transparent here, and the division by oa below would be by
    // zero.
    if (oa <= 0) return;
    auto ch = [&](uint8_t s, uint8_t t) {
        const float v = (static_cast<float>(s) * sa + static_cast<float>(t) * da * (1 - sa)) / oa;
        return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    Set(x, y,
        {ch(c.r, d.r), ch(c.g, d.g), ch(c.b, d.b), static_cast<uint8_t>(std::lround(oa * 255.0f))});
}

void Canvas::VerticalGradient(Colour top, Colour bottom) {
    for (int y = 0; y < m_height; ++y) {
        // Dividing by height - 1 makes the last row exactly the bottom colour; a single row takes
        // the top one.
        const Colour c = Mix(top, bottom, m_height > 1 ? float(y) / float(m_height - 1) : 0);
        for (int x = 0; x < m_width; ++x) Set(x, y, c);
    }
}

void Canvas::FillRect(int x, int y, int w, int h, Colour c) {
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) Blend(i, j, c);
    }
}

// Coverage comes from each pixel centre's signed distance to the rounded outline, negative inside,
// which gives a one-pixel soft edge.
void Canvas::FillRoundRect(float x, float y, float w, float h, float radius, Colour c) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const int x1 = static_cast<int>(std::ceil(x + w)), y1 = static_cast<int>(std::ceil(y + h));
    for (int j = y0; j < y1; ++j) {
        for (int i = x0; i < x1; ++i) {
            const float px = float(i) + 0.5f, py = float(j) + 0.5f;
            // Distance beyond the inner box whose corners are the arc centres, zero within it. For
            // x = 3, w = 122, radius = 7, pixel 3 gives 60.5 - 54 = 6.5; halfway down the side d
            // is then -0.5 and the cover 1.
            const float qx = std::max(std::abs(px - (x + w / 2)) - (w / 2 - radius), 0.0f);
            const float qy = std::max(std::abs(py - (y + h / 2)) - (h / 2 - radius), 0.0f);
            const float d = std::sqrt(qx * qx + qy * qy) - radius;
            Blend(i, j, c, std::clamp(0.5f - d, 0.0f, 1.0f));
        }
    }
}

void Canvas::FillCircle(float cx, float cy, float radius, Colour c) {
    // With the radius at half the side the inner box shrinks to the centre point, leaving a plain
    // circle.
    FillRoundRect(cx - radius, cy - radius, 2 * radius, 2 * radius, radius, c);
}

void Canvas::Ring(float cx, float cy, float radius, float width, Colour c) {
    for (int j = int(cy - radius - 2); j <= int(cy + radius + 2); ++j) {
        for (int i = int(cx - radius - 2); i <= int(cx + radius + 2); ++i) {
            const float d = std::hypot(float(i) + 0.5f - cx, float(j) + 0.5f - cy);
            // The band straddles the radius: at width 2 the cover is full up to 0.5 off it and
            // fades to none at 1.5.
            Blend(i, j, c, std::clamp(width / 2 + 0.5f - std::abs(d - radius), 0.0f, 1.0f));
        }
    }
}

// ---- text ---------------------------------------------------------------------

struct Typeface::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// Takes the first listed path that exists and that FreeType can open, and throws DataError if none
// does.
Typeface::Typeface(bool bold) : m_impl(std::make_unique<Impl>()) {
    const char* regular[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/TTF/DejaVuSans.ttf",
                             "/usr/share/fonts/dejavu/DejaVuSans.ttf"};
    const char* heavy[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf"};
    if (FT_Init_FreeType(&m_impl->library) != 0) throw DataError("FreeType does not start");
    for (const char* path : bold ? heavy : regular) {
        if (std::filesystem::exists(path) &&
            FT_New_Face(m_impl->library, path, 0, &m_impl->face) == 0) {
            return;
        }
    }
    // The destructor does not run when a constructor throws, so the library has to be released
    // here.
    FT_Done_FreeType(m_impl->library);
    throw DataError("no DejaVu font found (install fonts-dejavu-core)");
}

Typeface::~Typeface() {
    // The face goes first: closing the library also frees its faces, and the reverse order would
    // free this one twice.
    FT_Done_Face(m_impl->face);
    FT_Done_FreeType(m_impl->library);
}

// Index 0 is FreeType's answer for a character the font does not map.
bool Typeface::Has(uint32_t code) const { return FT_Get_Char_Index(m_impl->face, code) != 0; }

// FreeType gives these in 1/64 pixel, and both are rounded up so that no row is cut: 950 becomes
// 15. Its descender is negative below the baseline; the result here is positive.
void Typeface::Metrics(int pixelSize, int* ascender, int* descender) const {
    FT_Set_Pixel_Sizes(m_impl->face, 0, static_cast<FT_UInt>(pixelSize));
    *ascender = static_cast<int>((m_impl->face->size->metrics.ascender + 63) >> 6);
    *descender = static_cast<int>((-m_impl->face->size->metrics.descender + 63) >> 6);
}

// If loading fails, the bitmap is returned unfilled. An unmapped code does not fail but yields the
// font's missing-glyph shape, so ask Has first where that matters.
GlyphBitmap Typeface::Render(uint32_t code, int pixelSize) const {
    GlyphBitmap g;
    FT_Face face = m_impl->face;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return g;
    const FT_Bitmap& b = face->glyph->bitmap;
    g.width = static_cast<int>(b.width);
    g.rows = static_cast<int>(b.rows);
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    g.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.width; ++x) {
            // Source rows are pitch bytes apart, which may exceed the width, while the copy is
            // packed. Copying is needed because the next load reuses the face's glyph slot.
            g.coverage[static_cast<size_t>(y) * g.width + x] = b.buffer[y * b.pitch + x];
        }
    }
    return g;
}

// Adds the same rounded advances that Draw moves by, without kerning, so the two agree.
int Typeface::TextWidth(const std::string& text, int pixelSize) const {
    int w = 0;
    for (uint32_t code : DecodeUtf8(text)) w += Render(code, pixelSize).advance;
    return w;
}

// x, y is the pen's start on the baseline, not the top left corner. As y grows downwards, a glyph
// with top 15 drawn at y = 30 begins in row 15.
void Typeface::Draw(Canvas& canvas, const std::string& text, int pixelSize, int x, int y,
                    Colour c) const {
    for (uint32_t code : DecodeUtf8(text)) {
        const GlyphBitmap g = Render(code, pixelSize);
        for (int j = 0; j < g.rows; ++j) {
            for (int i = 0; i < g.width; ++i) {
                canvas.Blend(x + g.left + i, y - g.top + j, c,
                             g.coverage[static_cast<size_t>(j) * g.width + i] / 255.0f);
            }
        }
        x += g.advance;
    }
}

// Centres horizontally only; y is still the baseline. A text 101 wide around cx = 64 starts at 64
// - 50 = 14.
void Typeface::DrawCentred(Canvas& canvas, const std::string& text, int pixelSize, int cx, int y,
                           Colour c, bool shadow) const {
    const int x = cx - TextWidth(text, pixelSize) / 2;
    if (shadow) {
        // The shadow offset grows with the text, 1 pixel at size 20 and 3 at 48, and it is drawn
        // first so the text covers it.
        const int off = std::max(1, pixelSize / 16);
        Draw(canvas, text, pixelSize, x + off, y + off, {0, 0, 0, 150});
    }
    Draw(canvas, text, pixelSize, x, y, c);
}

std::vector<uint32_t> DecodeUtf8(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte alone decides the length, and nothing is validated, so the text should be
        // well-formed UTF-8. C3 A9 gives n = 2 and (0x03 << 6) | 0x29 = 0xE9.
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t code = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
        // A sequence cut off by the end of the text keeps the bits it has, and the step past the
        // end then stops the outer loop.
        for (int k = 1; k < n && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        out.push_back(code);
        i += static_cast<size_t>(n);
    }
    return out;
}

// Writes at most three bytes, so it serves codes up to 0xFFFF; 0xE9 becomes C3 A9.
std::string EncodeUtf8(uint32_t code) {
    std::string s;
    if (code < 0x80) {
        s += static_cast<char>(code);
    } else if (code < 0x800) {
        s += static_cast<char>(0xC0 | (code >> 6));
        s += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (code >> 12));
        s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (code & 0x3F));
    }
    return s;
}

Bytes EncodePng(const Canvas& canvas) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.Width());
    image.height = static_cast<png_uint_32>(canvas.Height());
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed. The row stride of 0 means tightly
    // packed rows, as the canvas stores them.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, canvas.Pixels().data(), 0, nullptr)) {
        throw DataError("PNG size query failed");
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, canvas.Pixels().data(), 0,
                                   nullptr)) {
        throw DataError("PNG encoding failed");
    }
    // The second call sets size to the bytes really written, so any excess is trimmed.
    out.resize(size);
    return out;
}

} // namespace mkdata
