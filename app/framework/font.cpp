/*
 * Draws and measures single text lines and flowed text boxes through the 2D toolkit, converting
 * layout pixels to 2D units with the toolkit's pixel mapping. DrawText is the path the backed and
 * shadowed variants end in; it reports to the draw log first, then sets up a matrix, places the
 * text and restores the matrix. TextBox supplies the glyph rectangle for both the log and the
 * backing plate. The brush is shared between calls and is expected to be white, so code that
 * recolours it sets it back.
 */
#include "app/framework/font.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/drawlog.h"
#include "app/framework/gamebase.h"
#include "app/framework/picture.h"
#include "engine/src/camera.h"
#include "engine/src/raster.h"
#include "engine/tool/2d/brush.h"
#include "engine/tool/2d/font.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/2d/path.h"

float g_rainbowHue = 0.0f;

namespace {

const RGBA kWhite{255, 255, 255, 255};

Raster* ScreenRaster(GameBase* owner) {
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    return camera ? camera->colourRaster : nullptr;
}

// The text as the toolkit reads it: 16-bit for a wide font, else one byte a
// character ('?' for those past 255).
struct ToolkitText {
    // A wide font gets the caller's pointer itself, so the text must outlive this object;
    // otherwise the narrow copy is what Get returns, valid only while this object lives.
    ToolkitText(Font2D* font, const char16_t* text) : wide(Font2DIsWide(font) != 0), source(text) {
        if (wide) return;
        for (const char16_t* c = text; *c; ++c)
            narrow.push_back(*c < 256 ? static_cast<char>(*c) : '?');
    }
    const void* Get() const { return wide ? static_cast<const void*>(source) : narrow.c_str(); }
    bool wide;
    const char16_t* source;
    std::string narrow;
};

} // namespace

void HsvToRgb(float h, float s, float v, RGBA* out) {
    if (!out) return;
    if (h < 0) h = 0;
    // Exactly 1 is not folded here; it reaches sector 6 below and is reset to sector 0, the same
    // red as hue 0.
    if (h > 1) h -= std::floor(h);
    float h6 = h * 6.0f;
    auto i = static_cast<int32_t>(h6);
    if (i >= 6) {
        i = 0;
        h6 = 0;
    }
    // f is the position inside one of six sectors. Hue 0.5 with s = v = 1 gives h6 = 3, f = 0, p =
    // 0 and q = 1, so case 3 yields 0, 1, 1: cyan.
    const float f = h6 - static_cast<float>(i);
    const float p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    float r = v, g = t, b = p;
    switch (i) {
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    case 5:
        r = v, g = p, b = q;
        break;
    default:
        break;
    }
    out->red = static_cast<uint8_t>(r * 255.0f);
    out->green = static_cast<uint8_t>(g * 255.0f);
    out->blue = static_cast<uint8_t>(b * 255.0f);
}

Font::Font(GameBase* game, const char* path, int32_t scaled) : owner(game) {
    if (!path) path = "";
    const char* slash = std::strrchr(path, '/');
    // The folder keeps its slash: "a/b/name" splits into "a/b/" and "name". The path has to be set
    // before Font2DRead, which is given the bare name.
    const std::string folder =
        slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
    Font2DSetPath(folder.c_str());
    font = Font2DRead(slash ? slash + 1 : path);
    if (!font) std::fprintf(stderr, "Font: cannot read %s\n", path);
    brush = Brush2DCreate();
    if (brush) Brush2DSetColors(brush, &kWhite, &kWhite, &kWhite, &kWhite);
    height = font ? Font2DGetHeight(font) : 0.0f;
    GState2DGetPixelMapping(&xStep, &yStep, &origin);
    unitX = Vector2Length(&xStep) * (scaled ? g_uiScaleX : 1.0f);
    unitY = Vector2Length(&yStep) * (scaled ? g_uiScaleY : 1.0f);
}

Font::~Font() {
    if (brush) Brush2DDestroy(brush);
    if (font) Font2DDestroy(font);
}

float Font::MeasureText(const char16_t* text) {
    if (!font || !text) return 0.0f;
    // 2D units to screen pixels through the pixel mapping (a unit is the
    // view's shorter side, not its width). Letters are drawn square in
    // pixels, so the vertical step measures them.
    Vector2 pixelX{}, pixelY{}, pixelOrigin{};
    GState2DGetPixelMapping(&pixelX, &pixelY, &pixelOrigin);
    const float unit = Vector2Length(&pixelY);
    if (unit <= 0) return 0.0f;
    const ToolkitText toolkitText(font, text);
    // Width in 2D units divided by units per pixel: 0.5 / 0.0025 = 200 pixels. The height is the
    // member last set by the constructor or DrawText.
    return Font2DGetStringWidth(font, toolkitText.Get(), height) / unit;
}

void Font::DrawText(const char16_t* text, float x, float y, int32_t rainbow, int32_t alignment,
                    float centreX, int32_t scaled, const float* box) {
    if (!font || !brush || !text) return;
    if (ActiveDrawLog()) {
        const float sx = scaled ? g_uiScaleX : 1.0f, sy = scaled ? g_uiScaleY : 1.0f;
        // A flow box's corner is in layout units, its size in screen pixels.
        float line[4] = {0, 0, 0, 0};
        bool drawn = true;
        if (box) {
            drawn = RecordDraw(box[0] * sx, box[1] * sy, box[2], box[3], true);
            // RecordDraw has just appended this text's entry, so back() is that entry whether or
            // not it is to be drawn.
            ActiveDrawLog()->entries.back().flowBox = true;
        } else {
            TextBox(text, x, y, alignment, centreX, line);
            drawn = RecordDraw(line[0] * sx, line[1] * sy, line[2] * sx, line[3] * sy, true);
        }
        // Leaving here, before the hue advances and the matrix is pushed, means a skipped text
        // changes neither.
        if (!drawn) return;
    }
    const ToolkitText toolkitText(font, text);
    if (rainbow) {
        g_rainbowHue += 0.01f;
        if (g_rainbowHue >= 1.0f) g_rainbowHue -= 1.0f;
        RGBA a{0, 0, 0, 255}, b{0, 0, 0, 255};
        HsvToRgb(g_rainbowHue, 1.0f, 1.0f, &a);
        // The second colour runs a quarter turn ahead and darker. Its hue may pass 1, which
        // HsvToRgb folds back: 0.9 + 0.25 becomes 0.15.
        HsvToRgb(g_rainbowHue + 0.25f, 1.0f, 0.75f, &b);
        Brush2DSetColors(brush, &a, &b, &b, &a);
    }
    // Pairs with the pop at the end; there is no return in between, so the caller's matrix comes
    // back on either path.
    GState2DPushMatrix();
    GState2DSetIdentity();
    GState2DTranslate(-0.5f * xStep.x, -0.5f * xStep.y);
    GState2DTranslate(0.5f * yStep.x, 0.5f * yStep.y);
    {
        UiScaleGuard guard(scaled == 0);
        height = Font2DGetHeight(font);
        GState2DGetPixelMapping(&xStep, &yStep, &origin);
        unitX = Vector2Length(&xStep);
        unitY = Vector2Length(&yStep);
        // When the view window is not shaped like the raster a 2D unit spans
        // more pixels across than down: x is scaled so that a letter keeps
        // its width in pixels.
        if (unitX > 0.0f && unitY > 0.0f && unitX != unitY) {
            // With unitX 0.003 and unitY 0.002, x is stretched by 1.5 and unitX becomes 0.002. A
            // start at x = 100 is then 0.2 * 1.5 = 0.3, the same place as 100 * 0.003, so only the
            // glyph widths change.
            GState2DScale(unitX / unitY, 1.0f);
            unitX = unitY;
        }
        // Measured after height and units are refreshed, in the same 2D units as start, so
        // alignment can subtract it directly.
        const float w = Font2DGetStringWidth(font, toolkitText.Get(), height);
        Vector2 start{x * unitX, y * unitY};
        // The start point is in layout units and the scale below applies
        // once to point and glyphs alike.
        if (alignment == 2) start.x = centreX * unitX - w * 0.5f;
        else if (alignment == 1) start.x = x * unitX - w;
        if (scaled) GState2DScale(g_uiScaleX, g_uiScaleY);
        if (!box) {
            Font2DShow(font, toolkitText.Get(), height, &start, brush);
        } else {
            Rect2D device{};
            if (Path2D* scratch = Path2DCreate()) {
                GState2DGetDevicePath(scratch);
                Path2DGetBBox(scratch, &device);
                Path2DDestroy(scratch);
            }
            Raster* raster = ScreenRaster(owner);
            // The box size is taken as a share of the screen: 400 pixels on a 1600 wide raster
            // cover a quarter of the device width. Without a raster the 800 x 600 layout stands
            // in.
            const float sw = raster ? static_cast<float>(raster->width) : 800.0f;
            const float sh = raster ? static_cast<float>(raster->height) : 600.0f;
            const Rect2D flow{device.x + box[0] * unitX, device.y + box[1] * unitY,
                              device.w * box[2] / sw, device.h * box[3] / sh};
            const int32_t flowAlign = alignment == 1   ? FONT2D_ALIGN_RIGHT
                                      : alignment == 2 ? FONT2D_ALIGN_CENTRE
                                                       : FONT2D_ALIGN_LEFT;
            Font2DFlowText(font, toolkitText.Get(), height, &flow, flowAlign, brush);
        }
    }
    GState2DPopMatrix();
    // Later draws count on a white brush and do not set it themselves.
    if (rainbow) Brush2DSetColors(brush, &kWhite, &kWhite, &kWhite, &kWhite);
}

bool Font::TextBox(const char16_t* text, float x, float y, int32_t alignment, float centreX,
                   float box[4]) {
    if (!font || !text || !box) return false;
    const float w = MeasureText(text);
    const float h = font->height;
    float left = x;
    if (alignment == 1) left = x - w;
    else if (alignment == 2) left = centreX - w * 0.5f;
    box[0] = left;
    // y is the text's baseline, and the cell reaches below it by the font's baseline fraction: y =
    // 100, baseline 0.2 and height 20 give a bottom of 96.
    box[1] = y - font->baseline * h;
    box[2] = w;
    box[3] = h;
    return true;
}

float Font::LineHeight() const { return font ? font->height : 0.0f; }

void Font::DrawTextBacked(const char16_t* text, float x, float y, int32_t alignment, float centreX,
                          int32_t scaled, const RGBA& backing, float pad) {
    float box[4];
    if (!TextBox(text, x, y, alignment, centreX, box)) return;
    const float sx = scaled ? g_uiScaleX : 1.0f, sy = scaled ? g_uiScaleY : 1.0f;
    if (Brush2D* plate = Brush2DCreate()) {
        Brush2DSetColors(plate, &backing, &backing, &backing, &backing);
        UiScaleGuard guard(true);
        // Padding goes on both sides, hence twice in the size: a box at 100, 80 wide, with pad 4
        // becomes 96 and 88 before scaling. The plate is drawn first so that the text lies over
        // it.
        DrawBrushRect(plate, nullptr, (box[0] - pad) * sx, (box[1] - pad) * sy,
                      (box[2] + 2 * pad) * sx, (box[3] + 2 * pad) * sy);
        Brush2DDestroy(plate);
    }
    DrawText(text, x, y, 0, alignment, centreX, scaled, nullptr);
}

void Font::DrawTextShadowed(const char16_t* text, float x, float y, int32_t alignment,
                            float centreX, int32_t scaled, const RGBA& shadow) {
    if (!font || !brush || !text) return;
    Brush2DSetColors(brush, &shadow, &shadow, &shadow, &shadow);
    // Both x and centreX shift, since centred text ignores x. The rainbow flag stays 0, as it
    // would replace the shadow colour and then reset the brush to white.
    DrawText(text, x + 1, y - 1, 0, alignment, centreX + 1, scaled, nullptr);
    Brush2DSetColors(brush, &kWhite, &kWhite, &kWhite, &kWhite);
    DrawText(text, x, y, 0, alignment, centreX, scaled, nullptr);
}
