// 2D fonts read from metrics (".met") files: bitmap fonts whose glyphs are
// boxes on up to four texture pages, drawn as textured quads, and outline
// fonts whose glyphs are paths, drawn by stroking. Text is drawn, measured and
// flowed into boxes in the toolkit's 2D coordinates. Strings end at character
// 0 and are 8-bit, or 16-bit (char16_t) when the font is wide.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/plcore/vector.h"

struct Brush2D;
struct GrowableList;
struct Path2D;
struct Raster;
struct Rect2D;
struct TexDictionary;

constexpr int32_t FONT2D_BITMAP = 0;
constexpr int32_t FONT2D_OUTLINE = 1;
constexpr uint32_t FONT2D_WIDE = 0x2;

constexpr int32_t FONT2D_ALIGN_LEFT = 0;
constexpr int32_t FONT2D_ALIGN_CENTRE = 1;
constexpr int32_t FONT2D_ALIGN_RIGHT = 2;

constexpr int32_t FONT2D_PATH_SIZE = 128;
constexpr int32_t FONT2D_LINE_SIZE = 2560;
constexpr int32_t FONT2D_QUADS_PER_BATCH = 64;
// Glyph indices are 16-bit: at most this many glyphs per font.
constexpr int32_t FONT2D_MAX_GLYPHS = 32767;

struct Glyph2D {
    float advance; // width in units of the font height
    Raster* raster;
    float uLeft, vTop, uRight, vBottom;
    Path2D* path; // outline glyphs, compact
    uint8_t page; // 'a' for the first page
};

struct Font2D;
// Draws `count` characters of `text`.
using Font2DShowFunction = void (*)(Font2D* font, const void* text, int32_t count, float height,
                                    Vector2* position, Brush2D* brush);

struct Font2D {
    int32_t type;
    float height;
    float baseline;
    float intergap;
    uint32_t flags;
    TexDictionary* texDictionary;
    int16_t glyphMap[128];
    int32_t rangeFirst;
    int32_t rangeCount;
    int16_t* rangeMap;
    int32_t glyphCount;
    GrowableList* glyphs;
    Font2DShowFunction show;
};

int32_t Font2DModuleOpen();
void Font2DModuleClose();

const char* Font2DSetPath(const char* path);
const char* Font2DGetPath();
Font2D* Font2DRead(const char* name);
// The metrics reader over text in memory; page pictures are found through the
// font search path as for files.
Font2D* Font2DReadMetrics(const void* bytes, size_t size);
int32_t Font2DDestroy(Font2D* font);

Font2D* Font2DShow(Font2D* font, const void* text, float height, Vector2* position, Brush2D* brush);
float Font2DGetHeight(Font2D* font);
float Font2DGetStringWidth(Font2D* font, const void* text, float height);
Font2D* Font2DFlowText(Font2D* font, const void* text, float height, const Rect2D* box,
                       int32_t alignment, Brush2D* brush);
int32_t Font2DIsWide(const Font2D* font);

// The glyph of a character code, or null.
const Glyph2D* Font2DFindGlyph(const Font2D* font, uint32_t code);
// Entry 0..383 of the quad index table.
const uint16_t* Font2DGetQuadIndices();
