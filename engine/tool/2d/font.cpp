/*
 * Loads fonts from metrics text, in a file or in memory, and measures, draws and flows strings
 * with them. ReadFrom makes the font, picks one of three readers by the first line, and finally
 * builds the lookup table for codes of 128 and up; all measuring and drawing then finds glyphs
 * through Font2DFindGlyph. Drawing goes through font->show, which is either BitmapShow, batching
 * textured quads in the brush module's vertex buffer, or OutlineShow, stroking a path per glyph.
 * Font2DModuleOpen must run first, as it sets up the font list, the quad indices and the file
 * reader, and drawing needs the brush module open as well.
 */
#include "engine/tool/2d/font.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/plcore/list.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/brush.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/2d/path.h"

namespace {

constexpr int32_t kQuadIndexCount = FONT2D_QUADS_PER_BATCH * 6;
constexpr int32_t kInitialGlyphRoom = 256;
constexpr int32_t kGlyphRoomStep = 32;
constexpr uint32_t kMaxCode = 0xFFFF;
constexpr int kNameWidth = 255; // "%255s"
constexpr int32_t kPageMipFlags = RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP;

FreeList* s_fontList = nullptr;
char s_path[FONT2D_PATH_SIZE] = "fonts\\";
uint16_t s_quadIndices[kQuadIndexCount];
Font2D* (*s_reader)(const char* name) = nullptr;

// ---- characters ---------------------------------------------------------------

uint32_t CharAt(const Font2D* font, const void* text, int32_t i) {
    // A wide font reads its text as 16-bit units, others as single bytes, so the caller must
    // encode text to suit the font. The copy through memcpy allows text that is not aligned to two
    // bytes.
    if (font->flags & FONT2D_WIDE) {
        uint16_t c;
        std::memcpy(&c, static_cast<const uint8_t*>(text) + 2 * static_cast<size_t>(i), 2);
        return c;
    }
    return static_cast<const uint8_t*>(text)[i];
}

const void* CharPtr(const Font2D* font, const void* text, int32_t i) {
    const size_t unit = (font->flags & FONT2D_WIDE) ? 2 : 1;
    return static_cast<const uint8_t*>(text) + unit * static_cast<size_t>(i);
}

// Counts characters, not bytes, up to the zero unit that ends the text.
int32_t Length(const Font2D* font, const void* text) {
    int32_t n = 0;
    while (CharAt(font, text, n) != 0) ++n;
    return n;
}

Glyph2D* GlyphAt(const Font2D* font, int32_t index) {
    return static_cast<Glyph2D*>(GrowableListGetEntry(font->glyphs, index));
}

float Advance(const Font2D* font, uint32_t code) {
    const Glyph2D* g = Font2DFindGlyph(font, code);
    // Widths are in units of the text height. A character without a glyph takes no room at all,
    // not even the gap, which matches how BitmapShow skips it.
    return g ? g->advance + font->intergap : 0.0f;
}

float Width(const Font2D* font, const void* text, int32_t count) {
    float w = 0;
    for (int32_t i = 0; i < count; ++i) w += Advance(font, CharAt(font, text, i));
    return w;
}

// Decodes the UTF-8 character at s (one to six bytes, never past the end of
// the string); returns the code and sets `used`.
uint32_t DecodeUtf8(const char* s, int32_t* used) {
    // The lead byte gives the number of following bytes and the top bits of the code. C3 A9 starts
    // with 3, then (3 << 6) | 0x29 makes 233, with two bytes used. A byte that is no valid lead,
    // such as 0x80, is returned as its own value with one byte used.
    const auto lead = static_cast<uint8_t>(s[0]);
    int32_t extra = 0;
    uint32_t code = lead;
    if (lead >= 0xFC && lead < 0xFE) {
        extra = 5, code = lead & 0x01;
    } else if (lead >= 0xF8 && lead < 0xFC) {
        extra = 4, code = lead & 0x03;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        extra = 3, code = lead & 0x07;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2, code = lead & 0x0F;
    } else if (lead >= 0xC0 && lead < 0xE0) {
        extra = 1, code = lead & 0x1F;
    }
    int32_t n = 1;
    for (; n <= extra; ++n) {
        const auto b = static_cast<uint8_t>(s[n]);
        // The zero that ends the string is no continuation byte either, so a cut-off sequence
        // stops here with the bits gathered so far.
        if ((b & 0xC0) != 0x80) break;
        code = (code << 6) | (b & 0x3F);
    }
    *used = n;
    return code;
}

// ---- the metrics reader ---------------------------------------------------------

class LineSource {
public:
    virtual ~LineSource() = default;
    // The next line, at most size - 1 bytes, with its line break; false at the end.
    virtual bool Next(char* buffer, int size) = 0;
};

// Borrows the open handle; ReadMetricsFile closes it after the font is read.
class FileLines final : public LineSource {
public:
    explicit FileLines(void* handle) : handle(handle) {}
    bool Next(char* buffer, int size) override {
        return g_engine->fileSystem.fsGets(buffer, size, handle) != nullptr;
    }
    void* handle;
};

// Serves lines from a block of memory in the manner of fgets. The block is not copied, so it must
// stay valid while lines are read.
class MemoryLines final : public LineSource {
public:
    MemoryLines(const char* bytes, size_t size) : at(bytes), left(size) {}
    bool Next(char* buffer, int size) override {
        if (left == 0) return false;
        size_t n = 0;
        // One byte is kept for the terminator. A line too long for the buffer is handed out in
        // pieces over several calls.
        while (n + 1 < static_cast<size_t>(size) && n < left) {
            buffer[n] = at[n];
            if (at[n++] == '\n') break;
        }
        buffer[n] = '\0';
        at += n;
        left -= n;
        return true;
    }
    const char* at;
    size_t left;
};

// The state of one font being read. The current line is overwritten by each Next, so anything
// needed from it must be taken out before the next call.
struct Reader {
    Font2D* font;
    LineSource* lines;
    char line[FONT2D_LINE_SIZE];
    // (code, glyph index) of every glyph with a code of 128 or more.
    std::vector<std::pair<uint32_t, int32_t>> wide;

    bool Next() {
        if (!lines->Next(line, sizeof line)) return false;
        // A line ending in CR LF reads like one ending in LF.
        const size_t n = std::strlen(line);
        if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
            line[n - 2] = '\n';
            line[n - 1] = '\0';
        }
        return true;
    }

    // A new zeroed glyph; -1 when the font is full or memory runs out.
    int32_t NewGlyph() {
        Font2D* f = font;
        if (f->glyphCount >= FONT2D_MAX_GLYPHS) return -1;
        // The list's count is the room allocated, while glyphCount is the part in use. With an
        // initial room of 256, the 257th glyph adds 32 entries. They are zeroed because
        // Font2DDestroy looks at the path of every entry, used or not.
        if (f->glyphCount >= f->glyphs->count) {
            void* more = GrowableListAppendEntries(f->glyphs, kGlyphRoomStep);
            if (!more) return -1;
            std::memset(more, 0, sizeof(Glyph2D) * kGlyphRoomStep);
        }
        return f->glyphCount++;
    }

    void MapCode(uint32_t code, int32_t index) {
        // An index of -1 comes from a full font and is ignored, as are codes that do not fit a
        // 16-bit text unit.
        if (index < 0 || code > kMaxCode) return;
        if (code < 128) {
            // When a code appears twice, the later glyph replaces the earlier one; BuildRangeMap
            // does the same for the wide codes.
            font->glyphMap[code] = static_cast<int16_t>(index);
        } else {
            wide.emplace_back(code, index);
            // A single code of 128 or more switches the whole font to 16-bit text.
            font->flags |= FONT2D_WIDE;
        }
    }

    // Turns the collected wide codes into one dense table from the lowest to the highest code,
    // with -1 in the gaps. Codes 200 and 203 give rangeFirst 200 and four entries, the middle two
    // being -1. MapCode's limit on codes keeps the table to at most 65408 entries.
    bool BuildRangeMap() {
        if (wide.empty()) return true;
        uint32_t lo = wide[0].first, hi = lo;
        for (const auto& w : wide) {
            if (w.first < lo) lo = w.first;
            if (w.first > hi) hi = w.first;
        }
        const int32_t count = static_cast<int32_t>(hi - lo + 1);
        auto* map = static_cast<int16_t*>(EngineMalloc(sizeof(int16_t) * count));
        if (!map) return false;
        for (int32_t i = 0; i < count; ++i) map[i] = -1;
        for (const auto& w : wide) map[w.first - lo] = static_cast<int16_t>(w.second);
        font->rangeFirst = static_cast<int32_t>(lo);
        font->rangeCount = count;
        font->rangeMap = map;
        return true;
    }
};

Image* ReadPicture(const char* name) {
    // ApplyMask sets no path of its own, so the picture has to be read before its mask.
    ImageSetPath(s_path);
    return ImageRead(name);
}

// Reads a mask picture and applies it; false when it cannot be read or applied.
bool ApplyMask(Image* image, const char* maskName) {
    Image* mask = ImageRead(maskName);
    // Both metrics readers ignore this result, so a mask that cannot be read leaves the page as it
    // is rather than failing the font.
    if (!mask) return false;
    ImageMakeMask(mask);
    const bool applied = ImageApplyMask(image, mask) != nullptr;
    ImageDestroy(mask);
    return applied;
}

int32_t PowerOfTwoAtLeast(int32_t n) {
    // Gives 128 for both 100 and 128, and 1 for zero or less. The bound on p stops the shift
    // before it would overflow.
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

// Brings the image to the size the device gives a texture of it: a device
// size below the image's in either direction makes it a power-of-two square,
// which the device must then take as it is; a larger one enlarges the canvas.
bool FitToDevice(Image* image, int32_t* depth, int32_t* flags) {
    int32_t w = 0, h = 0;
    // Asked as the page is made: a texture with mip levels.
    const int32_t kind = RASTER_TYPE_TEXTURE | kPageMipFlags;
    if (!ImageFindRasterFormat(image, kind, &w, &h, depth, flags)) return false;
    if (w == image->width && h == image->height) return true;
    // For a 300 by 200 image where the device answers 256 by 256, the side becomes 512 and the
    // device is asked again, since the new size can change the depth and flags as well.
    if (w < image->width || h < image->height) {
        const int32_t side =
            PowerOfTwoAtLeast(image->width > image->height ? image->width : image->height);
        if (!ImageResize(image, side, side)) return false;
        if (!ImageFindRasterFormat(image, kind, &w, &h, depth, flags)) return false;
        return w == side && h == side;
    }
    return ImageResize(image, w, h) != nullptr;
}

// Makes the page texture from the fitted image and adds it to the font's
// dictionary under the page letter; the page raster, or null.
Raster* AddPage(Font2D* font, Image* image, int32_t depth, int32_t flags, char letter) {
    // The mip flags are the same ones FitToDevice asked with, so the raster matches the format
    // that was approved.
    Raster* raster = RasterCreate(image->width, image->height, depth, flags | kPageMipFlags);
    if (!raster) return nullptr;
    if (!RasterSetFromImage(raster, image)) {
        RasterDestroy(raster);
        return nullptr;
    }
    // The dictionary is made with the first page and shared by later ones. If a later step fails
    // it stays with the font, and Font2DDestroy releases it.
    if (!font->texDictionary) font->texDictionary = TexDictionaryCreate();
    Texture* texture = font->texDictionary ? TextureCreate(raster) : nullptr;
    if (!texture) {
        RasterDestroy(raster);
        return nullptr;
    }
    const char name[2] = {letter, '\0'};
    TextureSetName(texture, name);
    TexDictionaryAddTexture(font->texDictionary, texture);
    // Glyphs keep this pointer without owning it; the pages are released through the font's
    // dictionary.
    return raster;
}

int ScanNames(const char* line, char (&image)[kNameWidth + 1], char (&mask)[kNameWidth + 1]) {
    // The width in the format must stay equal to kNameWidth, as the arrays have just one byte more
    // for the terminator. The result tells how many names were found.
    return std::sscanf(line, "%255s %255s", image, mask);
}

// Reads a picture line, a baseline line and then one line per glyph with its code and pixel box.
// Without a picture line the font is valid but empty, while a picture that cannot be read or
// turned into a page is a failure.
bool ReadMetrics1(Reader& r) {
    Font2D* font = r.font;
    char name[kNameWidth + 1] = {}, maskName[kNameWidth + 1] = {};
    if (!r.Next()) return true;
    const int names = ScanNames(r.line, name, maskName);
    if (names != 1 && names != 2) return true;
    Image* image = ReadPicture(name);
    if (!image) return false;
    // Without a second name the mask is looked for under the picture's name with an m in front, so
    // font.bmp leads to mfont.bmp.
    const std::string mask = names == 2 ? std::string(maskName) : "m" + std::string(name);
    ApplyMask(image, mask.c_str());
    int32_t depth = 0, flags = 0;
    Raster* page =
        FitToDevice(image, &depth, &flags) ? AddPage(font, image, depth, flags, 'a') : nullptr;
    ImageDestroy(image);
    if (!page) return false;

    int baseline = 0;
    if (r.Next()) std::sscanf(r.line, "%d", &baseline);
    // The boxes are in pixels, so they are divided by the size of the fitted page, which can be
    // larger than the picture that was read.
    const float pageW = static_cast<float>(page->width), pageH = static_cast<float>(page->height);
    int64_t height = 0;
    while (r.Next()) {
        int code = 0, left = 0, top = 0, right = 0, bottom = 0;
        // The %i conversion also takes hexadecimal and octal, so 0x41 is code 65 and 010 is code
        // 8. Lines that do not give five numbers are skipped.
        if (std::sscanf(r.line, "%i %i %i %i %i", &code, &left, &top, &right, &bottom) != 5)
            continue;
        // A code out of range, or a box without height, is no glyph.
        if (code < 0 || static_cast<uint32_t>(code) > kMaxCode || bottom == top) continue;
        const int32_t index = r.NewGlyph();
        // A full font ends the reading but keeps the glyphs it already has.
        if (index < 0) break;
        Glyph2D* g = GlyphAt(font, index);
        const int64_t boxH = int64_t{bottom} - top;
        g->uLeft = static_cast<float>(left) / pageW;
        g->vTop = static_cast<float>(top) / pageH;
        g->uRight = static_cast<float>(right) / pageW;
        g->vBottom = static_cast<float>(bottom) / pageH;
        // The advance is the box's width over its height: 16 wide and 32 high gives 0.5. The
        // 64-bit differences cannot overflow on extreme input.
        g->advance = static_cast<float>(static_cast<double>(int64_t{right} - left) /
                                        static_cast<double>(boxH));
        g->raster = page;
        g->page = 'a';
        r.MapCode(static_cast<uint32_t>(code), index);
        height = boxH;
    }
    font->type = FONT2D_BITMAP;
    font->intergap = 0;
    // The last accepted glyph sets the font's height. The baseline is stored as a fraction of it,
    // so 6 of 24 becomes 0.25.
    font->height = static_cast<float>(height);
    font->baseline = height != 0 ? static_cast<float>(baseline) / static_cast<float>(height) : 0;
    return true;
}

// The characters of a METRICS2 page, read line by line as the cells use them.
struct CharStream {
    Reader& r;
    const char* at = nullptr;
    // The next character; false at the end of the file.
    bool Next(uint32_t* code) {
        for (;;) {
            if (at && *at != '\0' && *at != '\n') break;
            if (!r.Next()) return false;
            at = r.line;
        }
        int32_t used = 1;
        *code = DecodeUtf8(at, &used);
        at += used;
        return true;
    }
};

// Compares the raw bytes of a pixel, so in a 32-bit picture the alpha must match too.
bool SamePixel(const Image* image, int32_t x, int32_t y, const uint8_t* divider, int32_t bytes) {
    const uint8_t* p =
        image->pixels + static_cast<size_t>(y) * image->stride + static_cast<size_t>(x) * bytes;
    return std::memcmp(p, divider, static_cast<size_t>(bytes)) == 0;
}

// Finds the page's cells and makes a glyph of each; false for a picture
// without a band height of more than two rows.
bool ScanPage(Reader& r, const Image* image, int32_t* bandOut) {
    const int32_t bytes = image->depth == 32 ? 4 : 1;
    if (image->depth != 32 && image->depth != 8 && image->depth != 4) return false;
    const int32_t W = image->width, H = image->height;
    uint8_t divider[4] = {};
    // The top left pixel defines the divider colour for the whole picture.
    std::memcpy(divider, image->pixels, static_cast<size_t>(bytes));
    int32_t band = 0;
    // The next divider pixel down the first column gives the band height, which is then used for
    // all rows of cells.
    for (int32_t y = 1; y < H && band == 0; ++y) {
        if (SamePixel(image, 0, y, divider, bytes)) band = y;
    }
    // The glyph height is the band less two rows; it must not be zero or less.
    if (band <= 2) return false;
    *bandOut = band;
    CharStream chars{r};
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const float glyphH = static_cast<float>(band - 2);
    for (int32_t y0 = 0; y0 < H; y0 += band) {
        int32_t x0 = 0;
        for (;;) {
            // A cell runs from one divider pixel to the next along the band's top row. The row
            // ends when no divider follows, or when two stand side by side.
            int32_t x1 = x0 + 1;
            while (x1 < W && !SamePixel(image, x1, y0, divider, bytes)) ++x1;
            if (x1 >= W || x1 == x0 + 1) break;
            uint32_t code = 0;
            // Running out of characters, or of room for glyphs, ends the page normally; cells
            // beyond that point get no glyph.
            if (!chars.Next(&code)) return true;
            const int32_t index = r.NewGlyph();
            if (index < 0) return true;
            Glyph2D* g = GlyphAt(r.font, index);
            // The cell is inset by two pixels on either side: dividers at 0 and 12 give 2 to 10,
            // and an advance of 8 pixels over the glyph height. These coordinates are relative to
            // the picture, and ReadMetrics2 rescales them once the page size is known.
            g->uLeft = static_cast<float>(x0 + 2) / fw;
            g->vTop = static_cast<float>(y0 + 2) / fh;
            g->uRight = static_cast<float>(x1 - 2) / fw;
            g->vBottom = static_cast<float>(y0 + band - 2) / fh;
            g->advance = static_cast<float>(x1 - x0 - 4) / glyphH;
            r.MapCode(code, index);
            x0 = x1;
        }
    }
    return true;
}

bool ReadMetrics2(Reader& r) {
    Font2D* font = r.font;
    // Reads up to four pages, lettered a to d. The end of the file or a line without a name ends
    // the list, and the glyphs of earlier pages are kept.
    for (int32_t pageNumber = 0; pageNumber < 4; ++pageNumber) {
        char name[kNameWidth + 1] = {}, maskName[kNameWidth + 1] = {};
        if (!r.Next()) break;
        const int names = ScanNames(r.line, name, maskName);
        if (names < 1) break;
        Image* image = ReadPicture(name);
        if (!image) return false;
        // The size is saved now because FitToDevice may resize the image, and the glyph
        // coordinates need the original size later.
        const int32_t W = image->width, H = image->height;
        if (H < 2 || !image->pixels) {
            ImageDestroy(image);
            return false;
        }
        int baseline = 0;
        if (r.Next()) std::sscanf(r.line, "%d", &baseline);
        // Glyphs from this index on belong to the current page, which the loop below relies on.
        const int32_t first = font->glyphCount;
        int32_t band = 0;
        if (!ScanPage(r, image, &band)) {
            ImageDestroy(image);
            return false;
        }
        // The mask waits until the scan is over, so that dividers are compared in the picture as
        // it was read. Here a mask is used only when the line names one.
        if (names == 2) ApplyMask(image, maskName);
        int32_t depth = 0, flags = 0;
        const char letter = static_cast<char>('a' + pageNumber);
        Raster* page = FitToDevice(image, &depth, &flags)
                           ? AddPage(font, image, depth, flags, letter)
                           : nullptr;
        ImageDestroy(image);
        if (!page) return false;
        // Moves coordinates from the picture to the page. For a picture 200 wide on a page 256
        // wide, pixel 100 goes from 0.5 to 0.390625, which is 100 / 256.
        const float su = static_cast<float>(W) / static_cast<float>(page->width);
        const float sv = static_cast<float>(H) / static_cast<float>(page->height);
        for (int32_t i = first; i < font->glyphCount; ++i) {
            Glyph2D* g = GlyphAt(font, i);
            g->raster = page;
            g->page = static_cast<uint8_t>(letter);
            g->uLeft *= su;
            g->uRight *= su;
            g->vTop *= sv;
            g->vBottom *= sv;
        }
        font->type = FONT2D_BITMAP;
        font->intergap = 0;
        font->height = static_cast<float>(band - 2);
        font->baseline = static_cast<float>(baseline) / static_cast<float>(band - 2);
    }
    return true;
}

// The line break is part of the comparison. A last line "end" without one does not match, and that
// glyph is finished by the check after the loop in ReadMetrics3.
bool LineIs(const char* line, const char* word) { return std::strcmp(line, word) == 0; }

// Ends an outline glyph: its path made compact and stored.
void FinishOutline(Font2D* font, int32_t index, Path2D* path, float advance) {
    if (path) {
        path = Path2DRemoveLoneMoves(path);
        if (path) Path2DUnlock(path);
    }
    // A glyph that found no room has nowhere to store its path, so the path is destroyed here.
    if (index < 0) {
        if (path) Path2DDestroy(path);
        return;
    }
    Glyph2D* g = GlyphAt(font, index);
    g->path = path;
    g->advance = advance;
}

// Reads outline glyphs as a small state machine. While no glyph is open, a line names a character
// and opens one; "begin" starts its path, drawing lines extend it, and "end" stores it. Lines it
// does not recognise are ignored.
bool ReadMetrics3(Reader& r) {
    Font2D* font = r.font;
    font->type = FONT2D_OUTLINE;
    font->height = 1.0f;
    font->baseline = 0;
    font->intergap = 0;
    if (!r.Next()) return true; // the font's name; without it the font stays empty
    bool open = false;
    int32_t index = -1;
    Path2D* path = nullptr;
    float advance = 0;
    while (r.Next()) {
        const char* line = r.line;
        if (!open) {
            int32_t used = 0;
            // The first byte of the line is skipped and the character is decoded from the second.
            const uint32_t code = line[0] != '\0' ? DecodeUtf8(line + 1, &used) : 0;
            // The index may be -1 when the font is full. The glyph's lines are still read up to
            // its end, so that they are not taken for new characters.
            index = r.NewGlyph();
            r.MapCode(code, index);
            open = true;
            path = nullptr;
            advance = 0;
            continue;
        }
        if (LineIs(line, "begin\n")) {
            // A second "begin" in the same glyph throws away the path built so far.
            if (path) Path2DDestroy(path);
            path = Path2DCreate();
            if (path) Path2DLock(path);
            continue;
        }
        if (LineIs(line, "end\n")) {
            FinishOutline(font, index, path, advance);
            path = nullptr;
            open = false;
            continue;
        }
        if (!path) continue;
        float v[6];
        if (std::sscanf(line, "moveto %f %f", &v[0], &v[1]) == 2) {
            Path2DMoveto(path, v[0], v[1]);
        } else if (std::sscanf(line, "lineto %f %f", &v[0], &v[1]) == 2) {
            Path2DLineto(path, v[0], v[1]);
        } else if (std::sscanf(line, "curveto %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4],
                               &v[5]) == 6) {
            Path2DCurveto(path, v[0], v[1], v[2], v[3], v[4], v[5]);
        } else if (LineIs(line, "closepath\n")) {
            Path2DClose(path);
            Path2DFlatten(path->current); // the sub-paths before it are flat already
            continue;
        } else {
            continue;
        }
        // The first number of the last moveto, lineto or curveto line becomes the advance. A final
        // "moveto 0.6 0" therefore sets an advance of 0.6, and FinishOutline removes the lone move
        // from the path.
        advance = v[0];
        Path2DFlatten(path->current);
    }
    // A glyph left open at the end of the file keeps what it has.
    if (open) FinishOutline(font, index, path, advance);
    return true;
}

void BitmapShow(Font2D* font, const void* text, int32_t count, float height, Vector2* position,
                Brush2D* brush);
void OutlineShow(Font2D* font, const void* text, int32_t count, float height, Vector2* position,
                 Brush2D* brush);

Font2D* CreateFont() {
    if (!s_fontList) return nullptr;
    auto* font = static_cast<Font2D*>(EngineFreeListAlloc(s_fontList));
    if (!font) return nullptr;
    *font = Font2D{};
    font->type = FONT2D_OUTLINE;
    font->height = 1.0f;
    // Zero is a valid glyph index, so unused codes have to be marked with -1.
    for (int16_t& g : font->glyphMap) g = -1;
    font->glyphs = GrowableListCreate(sizeof(Glyph2D));
    if (!font->glyphs) {
        EngineFreeListFree(s_fontList, font);
        return nullptr;
    }
    font->show = BitmapShow;
    return font;
}

Font2D* ReadFrom(LineSource& lines) {
    Font2D* font = CreateFont();
    if (!font) return nullptr;
    Reader r{font, &lines, {}, {}};
    bool ok = false;
    if (r.Next()) {
        // Entries are zeroed before a reader runs, so that Font2DDestroy can clean up after a
        // reader that stops halfway.
        void* more = GrowableListAppendEntries(font->glyphs, kInitialGlyphRoom);
        if (more) std::memset(more, 0, sizeof(Glyph2D) * kInitialGlyphRoom);
        if (!more) {
            ok = false;
        } else if (LineIs(r.line, "METRICS1\n")) {
            ok = ReadMetrics1(r);
        } else if (LineIs(r.line, "METRICS2\n")) {
            ok = ReadMetrics2(r);
        } else if (LineIs(r.line, "METRICS3\n")) {
            ok = ReadMetrics3(r);
            // CreateFont chose BitmapShow, which suits the other two formats; outline glyphs have
            // no raster to draw from.
            font->show = OutlineShow;
        }
    }
    if (ok) ok = r.BuildRangeMap();
    // An empty source or an unknown first line ends up here too, since ok starts out false.
    if (!ok) {
        Font2DDestroy(font);
        return nullptr;
    }
    return font;
}

Font2D* ReadMetricsFile(const char* name) {
    if (!name) return nullptr;
    FileSystemFunctions& fs = g_engine->fileSystem;
    const std::string path = s_path;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(';', start);
        const std::string entry = path.substr(start, end == std::string::npos ? end : end - start);
        const std::string file = entry + name + ".met";
        if (void* handle = fs.fsOpen(file.c_str(), "r")) {
            FileLines lines(handle);
            Font2D* font = ReadFrom(lines);
            fs.fsClose(handle);
            return font;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return nullptr;
}

// ---- drawing ----------------------------------------------------------------------

void Begin(Font2D* font, float height, const Vector2* position) {
    // Maps glyph space, where a glyph is one unit high, to the caller's position. The baseline is
    // a fraction of that unit, so its shift comes after the scale. The caller must pop the matrix
    // pushed here.
    GState2DPushMatrix();
    GState2DTranslate(position->x, position->y);
    GState2DScale(height, height);
    GState2DTranslate(0, -font->baseline);
}

void DrawQuads(int32_t quads, const Matrix* transform) {
    if (quads == 0) return;
    // When the transform fails the batch is dropped, and Im3DEnd must not be called.
    if (!Im3DTransform(Brush2DGetVertexBuffer(), quads * 4, transform,
                       IM3D_TEXTURED | IM3D_NO_CLIP)) {
        return;
    }
    Im3DRenderIndexedPrimitive(IM3D_TRIANGLE_LIST, s_quadIndices, quads * 6);
    Im3DEnd();
}

void BitmapShow(Font2D* font, const void* text, int32_t count, float height, Vector2* position,
                Brush2D* brush) {
    Begin(font, height, position);
    const Matrix transform = *GState2DGetTransform();
    const float total = Width(font, text, count);
    // The gradient runs over the whole string rather than each glyph, so its full width is
    // measured first. A string without width uses the start colours.
    const float kx = total > 0 ? 1.0f / total : 0.0f;
    const float z = GState2DGetLayerDepth();
    const bool gradient = (brush->flags & BRUSH2D_GRADIENT) != 0;
    const uint32_t flat = Brush2DPack(brush->highColor);
    if (brush->texture && (brush->flags & BRUSH2D_TEXTURED)) brush->flags &= ~BRUSH2D_TEXTURED;
    Im3DVertex* v = Brush2DGetVertexBuffer();
    const Raster* current = nullptr;
    int32_t quads = 0;
    float x = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Glyph2D* g = Font2DFindGlyph(font, CharAt(font, text, i));
        if (!g) continue;
        // Waiting quads belong to the old raster, so they are drawn before the state changes. A
        // full batch is flushed the same way but keeps its raster.
        if (g->raster != current || quads == FONT2D_QUADS_PER_BATCH) {
            DrawQuads(quads, &transform);
            quads = 0;
            if (g->raster != current) {
                current = g->raster;
                RenderStateSet(TOOLKIT2D_STATE_TEXTURE_RASTER,
                               reinterpret_cast<uintptr_t>(current));
            }
        }
        Im3DVertex* q = v + 4 * quads;
        // Corners go bottom left, top left, bottom right, top right, the order s_quadIndices
        // expects. The bottom takes vBottom because picture rows count downwards while y counts
        // up.
        const float xs[4] = {x, x, x + g->advance, x + g->advance};
        const float ys[4] = {0, 1, 0, 1};
        const float us[4] = {g->uLeft, g->uLeft, g->uRight, g->uRight};
        const float vs[4] = {g->vBottom, g->vTop, g->vBottom, g->vTop};
        for (int k = 0; k < 4; ++k) {
            q[k] = Im3DVertex{};
            q[k].x = xs[k];
            q[k].y = ys[k];
            q[k].z = z;
            q[k].u = us[k];
            q[k].v = vs[k];
            if (!gradient) {
                q[k].color = flat;
                continue;
            }
            float c[4];
            const float t = xs[k] * kx;
            // Odd corners are the upper ones and take the c3 to c2 edge; even corners take c0 to
            // c1.
            const float* base = k % 2 ? brush->highColor : brush->lowColor;
            const float* step = k % 2 ? brush->highColorStep : brush->lowColorStep;
            for (int ch = 0; ch < 4; ++ch) c[ch] = base[ch] + step[ch] * t;
            q[k].color = Brush2DPack(c);
        }
        ++quads;
        x += g->advance + font->intergap;
    }
    DrawQuads(quads, &transform);
    // The caller's position moves to the end of the text, so another call can carry on from there.
    position->x += x * height;
    GState2DPopMatrix();
}

void OutlineShow(Font2D* font, const void* text, int32_t count, float height, Vector2* position,
                 Brush2D* brush) {
    Begin(font, height, position);
    for (int32_t i = 0; i < count; ++i) {
        const Glyph2D* g = Font2DFindGlyph(font, CharAt(font, text, i));
        if (!g || g->raster) continue;
        // A glyph without a path, such as a space, draws nothing but still moves on by its
        // advance.
        if (g->path) Path2DStroke(g->path, brush);
        // The matrix itself moves along, because each stroke takes the current transform. The
        // final pop undoes all of these steps at once.
        GState2DTranslate(font->intergap + g->advance, 0);
    }
    GState2DPopMatrix();
}

} // namespace

int32_t Font2DModuleOpen() {
    s_fontList = FreeListCreate(sizeof(Font2D), 8, 4, 1, nullptr);
    Font2DSetPath("fonts\\");
    for (int32_t k = 0; k < FONT2D_QUADS_PER_BATCH; ++k) {
        const uint16_t base = static_cast<uint16_t>(4 * k);
        // Two triangles per quad over its four vertices; quad 1 gets 4, 6, 7 and 4, 7, 5. The
        // table is the same for every batch, so it is built once.
        const uint16_t quad[6] = {base, uint16_t(base + 2), uint16_t(base + 3),
                                  base, uint16_t(base + 3), uint16_t(base + 1)};
        std::memcpy(s_quadIndices + 6 * k, quad, sizeof quad);
    }
    s_reader = ReadMetricsFile;
    return s_fontList ? 1 : 0;
}

void Font2DModuleClose() {
    if (s_fontList) FreeListDestroy(s_fontList);
    s_fontList = nullptr;
    // Without a reader Font2DRead returns null instead of using the list that is gone.
    s_reader = nullptr;
}

const char* Font2DSetPath(const char* path) {
    if (!path) return nullptr;
    std::strncpy(s_path, path, FONT2D_PATH_SIZE - 1);
    // strncpy leaves out the terminator when the path fills the buffer, so it is written here. A
    // longer path is cut short.
    s_path[FONT2D_PATH_SIZE - 1] = '\0';
    return path;
}

const char* Font2DGetPath() { return s_path; }

Font2D* Font2DRead(const char* name) { return s_reader ? s_reader(name) : nullptr; }

Font2D* Font2DReadMetrics(const void* bytes, size_t size) {
    // Null bytes count as an empty source, which yields no font. Pictures named in the text are
    // still read through the font path.
    MemoryLines lines(static_cast<const char*>(bytes), bytes ? size : 0);
    return ReadFrom(lines);
}

int32_t Font2DDestroy(Font2D* font) {
    if (!font) return 0;
    if (font->glyphs) {
        // The whole room is walked, not just glyphCount; unused entries are zero and so have no
        // path.
        const int32_t room = font->glyphs->count;
        for (int32_t i = 0; i < room; ++i) {
            if (Path2D* p = GlyphAt(font, i)->path) Path2DDestroy(p);
        }
        GrowableListDestroy(font->glyphs);
    }
    if (font->rangeMap) EngineFree(font->rangeMap);
    if (font->texDictionary) TexDictionaryDestroy(font->texDictionary);
    EngineFreeListFree(s_fontList, font);
    return 1;
}

const Glyph2D* Font2DFindGlyph(const Font2D* font, uint32_t code) {
    int32_t index = -1;
    // Codes below 128 use the fixed table and higher ones the range table, if the font has one.
    // Both give -1 for a code without a glyph, which becomes null below.
    if (code < 128) {
        index = font->glyphMap[code];
    } else if (font->rangeMap && code >= static_cast<uint32_t>(font->rangeFirst) &&
               code - static_cast<uint32_t>(font->rangeFirst) <
                   static_cast<uint32_t>(font->rangeCount)) {
        index = font->rangeMap[code - static_cast<uint32_t>(font->rangeFirst)];
    }
    if (index < 0 || index >= font->glyphCount) return nullptr;
    return GlyphAt(font, index);
}

Font2D* Font2DShow(Font2D* font, const void* text, float height, Vector2* position,
                   Brush2D* brush) {
    if (font->show) font->show(font, text, Length(font, text), height, position, brush);
    return font;
}

float Font2DGetHeight(Font2D* font) {
    Vector2 xStep, yStep, origin;
    GState2DGetPixelMapping(&xStep, &yStep, &origin);
    // An outline font has height 1, so the result is the length of yStep alone; a bitmap font's
    // pixel height is scaled by it.
    return font->height * Vector2Length(&yStep);
}

float Font2DGetStringWidth(Font2D* font, const void* text, float height) {
    return Width(font, text, Length(font, text)) * height;
}

Font2D* Font2DFlowText(Font2D* font, const void* text, float height, const Rect2D* box,
                       int32_t alignment, Brush2D* brush) {
    const float h = height;
    // Widths are measured in units of the text height, so the limit is too: a box 200 wide holds
    // 10 units at height 20.
    const float limit = h > 0 ? box->w / h : 0.0f;
    // The factor turns the unused width into a shift. With 4 units free at height 20, centred text
    // moves by 40, right-aligned by 80 and any other by 0.
    const float a = alignment == FONT2D_ALIGN_CENTRE  ? 0.5f * h
                    : alignment == FONT2D_ALIGN_RIGHT ? h
                                                      : 0.0f;
    // The first line sits one text height below the top of the box, and later lines go down from
    // there.
    float y = box->y + box->h - h;
    int32_t lineStart = 0;
    float width = 0;
    int32_t breakAt = -1; // a break before this character
    float breakWidth = 0;
    int32_t spaceRun = 0;
    auto draw = [&](int32_t from, int32_t to, float w) {
        Vector2 at{box->x + (limit - w) * a, y};
        if (font->show) font->show(font, CharPtr(font, text, from), to - from, h, &at, brush);
    };
    int32_t i = 0;
    for (;;) {
        const uint32_t c = CharAt(font, text, i);
        if (c == 0) break;
        width += Advance(font, c);
        bool forced = false;
        if (c == ' ') {
            if (spaceRun % 2 == 0) {
                breakAt = i;
                breakWidth = width;
            }
            ++spaceRun;
        } else {
            spaceRun = 0;
        }
        if (c == '\n') {
            // The break falls after the line feed, so the next line starts with the character that
            // follows it. It is forced even when the line would still fit.
            breakAt = i + 1;
            breakWidth = width;
            forced = true;
        }
        if (width > limit || forced) {
            if (breakAt <= lineStart) {
                // A word wider than the box is broken inside it (after at least
                // one character, so that every line moves on).
                breakAt = i > lineStart ? i : i + 1;
                breakWidth = i > lineStart ? width - Advance(font, c) : width;
            }
            draw(lineStart, breakAt, breakWidth);
            int32_t next = breakAt;
            while (CharAt(font, text, next) == ' ') ++next;
            // Spaces at the break are dropped, and i goes back to the new line's start, so
            // characters already measured after the break are measured again.
            lineStart = i = next;
            width = 0;
            breakAt = -1;
            spaceRun = 0;
            y -= h;
            // Null tells the caller that the box ran out before the text was finished; lines
            // already drawn stay. The test comes after a line, so the first is drawn even in a box
            // lower than the text.
            if (y < box->y) return nullptr;
            continue;
        }
        ++i;
    }
    draw(lineStart, i, width);
    return font;
}

int32_t Font2DIsWide(const Font2D* font) { return (font->flags & FONT2D_WIDE) ? 1 : 0; }

const uint16_t* Font2DGetQuadIndices() { return s_quadIndices; }
