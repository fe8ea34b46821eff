// The game's six bitmap fonts: one METRICS2 page each, rendered from the
// system's DejaVu faces. Every page holds ASCII and Latin-1, so each font has
// glyphs at 128 and above.
#include <algorithm>

#include "tools/mkdata/parts.h"

namespace mkdata {

const std::vector<FontSpec>& GameFonts() {
    static const std::vector<FontSpec> fonts = {{"malfont", 20, false},
                                                {"tooltip", 18, false},
                                                {"pnlfont", 20, true},
                                                {"msgfont", 19, false},
                                                {"bigfont", 34, true},
                                                // The panels' small labels.
                                                {"lblfont", 16, false}};
    return fonts;
}

// Gives 191 codes: 95 from the first range, 94 from the second and the last two. WriteFonts makes
// its cells in this order and uses a cell's index to find its code again, so the order must stay
// the same between calls.
const std::vector<uint32_t>& FontCodes() {
    static const std::vector<uint32_t> codes = [] {
        std::vector<uint32_t> c;
        for (uint32_t i = 32; i <= 126; ++i) c.push_back(i);
        for (uint32_t i = 161; i <= 255; ++i) {
            if (i != 173) c.push_back(i); // the soft hyphen has no picture
        }
        c.push_back(338);
        c.push_back(339);
        return c;
    }();
    return codes;
}

namespace {

constexpr Colour kDivider{255, 0, 255, 255};
// White like the glyph pixels, so filtering at a glyph's edge changes the alpha and not the
// colour.
constexpr Colour kEmpty{255, 255, 255, 0};

struct Cell {
    GlyphBitmap glyph;
    int width; // cell width less the two dividers' insets
};

// Lays the cells out in bands over a w x h page; false when they do not fit.
bool Layout(const std::vector<Cell>& cells, int band, int w, int h,
            std::vector<std::vector<int>>* rows) {
    rows->clear();
    int x = 0;
    rows->emplace_back();
    for (int i = 0; i < static_cast<int>(cells.size()); ++i) {
        // A band ends with two adjacent dividers, so one column stays free.
        if (x + cells[i].width + 4 + 2 > w) {
            rows->emplace_back();
            x = 0;
        }
        rows->back().push_back(i);
        x += cells[i].width + 4;
    }
    // With a band of 20, a page 256 high takes 12 bands (240 rows); a thirteenth would need 260.
    return static_cast<int>(rows->size()) * band <= h;
}

} // namespace

void WriteFonts(OutputSet& out, const Faces& faces) {
    for (const FontSpec& spec : GameFonts()) {
        const Typeface& face = spec.bold ? faces.bold : faces.regular;
        // Starts at the band less two rows above and two below, then shrinks until ascender and
        // descender together fit there. A band of 20 leaves 16 rows.
        int size = spec.band - 4, ascender = 0, descender = 0;
        for (;; --size) {
            face.Metrics(size, &ascender, &descender);
            if (ascender + descender <= spec.band - 4) break;
        }
        std::vector<Cell> cells;
        for (uint32_t code : FontCodes()) {
            Cell c{face.Render(code, size), 0};
            // The widest of advance and drawn extent, so a glyph that reaches past its advance
            // keeps its right edge. The 1 keeps a cell from having no width.
            c.width = std::max({c.glyph.advance, c.glyph.left + c.glyph.width, 1});
            cells.push_back(std::move(c));
        }
        int w = 256, h = 256;
        std::vector<std::vector<int>> rows;
        // The page grows by doubling width and height in turn: 256 x 256, 512 x 256, 512 x 512.
        // Layout starts afresh on each try.
        while (!Layout(cells, spec.band, w, h, &rows)) {
            if (w == h) w *= 2;
            else h *= 2;
        }
        Canvas page(w, h, kEmpty);
        const std::string pageName = std::string(spec.name) + "p1.png";
        std::string met = "METRICS2\n" + pageName + "\n" + std::to_string(ascender) + "\n";
        for (size_t r = 0; r < rows.size(); ++r) {
            const int y0 = static_cast<int>(r) * spec.band;
            int x = 0;
            for (int index : rows[r]) {
                const Cell& c = cells[static_cast<size_t>(index)];
                // The divider sits only in the band's top row. A cell of width 10 at x 0 has its
                // glyph in columns 2 to 11 and the next divider at column 14.
                page.Set(x, y0, kDivider);
                const int left = x + 2 + std::max(0, c.glyph.left);
                const int baseline = y0 + 2 + ascender;
                for (int j = 0; j < c.glyph.rows; ++j) {
                    const int py = baseline - c.glyph.top + j;
                    // Rows outside the band's inset are dropped, so a tall glyph cannot touch the
                    // divider row or the next band.
                    if (py < y0 + 2 || py >= y0 + spec.band - 2) continue;
                    for (int i = 0; i < c.glyph.width; ++i) {
                        const int px = left + i;
                        if (px >= x + 2 + c.width) continue;
                        const uint8_t a =
                            c.glyph.coverage[static_cast<size_t>(j) * c.glyph.width + i];
                        page.Set(px, py, {255, 255, 255, a});
                    }
                }
                // The characters follow the cells from left to right, one text line per band, so
                // the metrics match the picture.
                met += EncodeUtf8(FontCodes()[static_cast<size_t>(index)]);
                x += c.width + 4;
            }
            // The first divider closes the last cell and the second, right beside it, marks the
            // end of the band.
            page.Set(x, y0, kDivider);
            if (x + 1 < w) page.Set(x + 1, y0, kDivider);
            met += "\n";
        }
        out.Add("images/fonts/" + pageName, EncodePng(page));
        out.AddText("images/fonts/" + std::string(spec.name) + ".met", met);
    }
}

} // namespace mkdata
