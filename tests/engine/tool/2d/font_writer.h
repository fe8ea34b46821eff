// Writers of test fonts: metrics (".met") texts of the three formats and
// their page pictures, drawn in code and saved as BMP files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "engine/tool/bmp/bmp.h"

namespace fontwriter {

struct Box {
    std::string code; // as written: "65", "0x41", "0101"
    int left, top, right, bottom;
};

inline std::string Metrics1(const std::string& names, int baseline, const std::vector<Box>& boxes,
                            const std::vector<std::string>& extraLines = {}) {
    std::string s = "METRICS1\n" + names + "\n" + std::to_string(baseline) + "\n";
    for (const Box& b : boxes) {
        s += b.code + " " + std::to_string(b.left) + " " + std::to_string(b.top) + " " +
             std::to_string(b.right) + " " + std::to_string(b.bottom) + "\n";
    }
    for (const std::string& l : extraLines) s += l + "\n";
    return s;
}

struct Page {
    std::string names; // picture name and optionally a mask name
    int baseline;
    std::vector<std::string> chars; // character lines (UTF-8)
};

inline std::string Metrics2(const std::vector<Page>& pages) {
    std::string s = "METRICS2\n";
    for (const Page& p : pages) {
        s += p.names + "\n" + std::to_string(p.baseline) + "\n";
        for (const std::string& c : p.chars) s += c + "\n";
    }
    return s;
}

struct Outline {
    std::string character;             // UTF-8
    std::vector<std::string> commands; // between "begin" and "end"
};

inline std::string Metrics3(const std::string& name, const std::vector<Outline>& glyphs) {
    std::string s = "METRICS3\n" + name + "\n";
    for (const Outline& g : glyphs) {
        s += " " + g.character + "\nbegin\n";
        for (const std::string& c : g.commands) s += c + "\n";
        s += "end\n";
    }
    return s;
}

// A glyph of the given advance without a drawn outline.
inline Outline Blank(const std::string& character, float advance) {
    char line[64];
    std::snprintf(line, sizeof line, "moveto %g 0", advance);
    return {character, {line}};
}

// Writes a w x h picture of colours f(x, y) = 0xRRGGBB (rows from the top) as a
// BMP file; false when the engine cannot write it.
inline bool WritePicture(const std::string& path, int w, int h,
                         const std::function<uint32_t(int, int)>& f) {
    Image* image = ImageCreate(w, h, 32);
    if (!image) return false;
    if (!ImageAllocatePixels(image)) {
        ImageDestroy(image);
        return false;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = f(x, y);
            uint8_t* p = image->pixels + y * image->stride + 4 * x;
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = 255;
        }
    }
    const bool ok = BmpWriteImage(image, path.c_str()) != nullptr;
    ImageDestroy(image);
    return ok;
}

// The METRICS1 test page: 64 x 32, 'A' a full white box over columns 0..15,
// 'B' white over columns 16..23 and black over 24..31; the rest black.
inline uint32_t Page1(int x, int) {
    if (x < 16) return 0xFFFFFF;
    if (x < 24) return 0xFFFFFF;
    return 0x000000;
}

constexpr uint32_t kDivider = 0xFF00FF;

// The METRICS2 test page: 64 x 40 in bands of 20 rows. The top band's row 0
// reads divider, 10 pixels, divider, 12 pixels, divider, divider; the second
// band has one cell of 21 columns. Cells are white inside, two pixels in.
inline uint32_t Page2(int x, int y) {
    const int band = y / 20, row = y % 20;
    if (x == 0 && row == 0) return kDivider;
    if (row == 0) {
        if (band == 0 && (x == 11 || x == 24 || x == 25)) return kDivider;
        if (band == 1 && (x == 21 || x == 22)) return kDivider;
        return 0x000000;
    }
    if (row < 2 || row >= 18) return 0x000000;
    const bool inside =
        band == 0 ? ((x >= 2 && x <= 9) || (x >= 13 && x <= 22)) : (x >= 2 && x <= 19);
    return inside ? 0xFFFFFF : 0x000000;
}

} // namespace fontwriter
