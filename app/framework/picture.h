// The framework's 2D picture: a PNG or BMP file (or 32-bit pixels in memory)
// made into textures and drawn over the 3D frame with the 2D toolkit. Layout
// positions are screen pixels from the lower-left corner, y up, authored for
// an 800 x 600 screen; a scaled picture multiplies them by the UI scale.
#pragma once

#include <cstdint>

#include "app/framework/objlist.h"

struct Brush2D;
struct Camera;
struct Image;
struct Texture;
class GameBase;

// Screen width / 800 and screen height / 600, set by the game object.
extern float g_uiScaleX;
extern float g_uiScaleY;

// Sets both UI scale factors to 1 while alive when `unscaled`, and puts the
// previous values back on every return.
class UiScaleGuard {
public:
    explicit UiScaleGuard(bool unscaled);
    ~UiScaleGuard();
    UiScaleGuard(const UiScaleGuard&) = delete;
    UiScaleGuard& operator=(const UiScaleGuard&) = delete;

private:
    float savedX, savedY;
};

struct PictureTile {
    Texture* texture = nullptr;
    float x = 0, y = 0;
    float width = 0, height = 0;
    PictureTile* next = nullptr;
};

// The image itself when it is 32-bit, else a 32-bit copy (palettised BMPs)
// with the original destroyed; null when that fails.
Image* ImageTo32Bit(Image* image);

// Tile sides cut from a length: 256 while at least 256 remain, then the
// largest power of two not above the rest. Returns the count written.
int32_t PictureCutLength(int32_t length, int32_t* sides, int32_t capacity);
// Converts one R, G, B, A source pixel into a tile pixel of `format`; returns
// the bytes written (0 for formats not converted).
int32_t PictureConvertPixel(const uint8_t rgba[4], int32_t format, uint8_t* out);

// Fills a rectangle in layout pixels (lower-left corner, y up) with the brush
// through the 2D toolkit, at the current pixel mapping; a texture given is
// set on the brush first.
void DrawBrushRect(Brush2D* brush, Texture* texture, float x, float y, float w, float h);

class Picture : public ListedObject {
public:
    // A file that cannot be read gives an empty picture (logged).
    Picture(GameBase* owner, const char* fileName, int16_t x, int16_t y, int32_t tiled,
            Image* maskImage, int32_t scaled, int32_t resampleWidth = 0,
            int32_t resampleHeight = 0);
    // 32-bit R, G, B, A pixels, rows of width x 4 bytes; kept by the caller.
    Picture(GameBase* owner, const void* pixels, int16_t x, int16_t y, int16_t width,
            int16_t height);
    ~Picture() override;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // Render pass only. The offset is not applied to untiled pictures.
    virtual void Draw(Camera* camera, float dx, float dy);
    // `point` in window pixels, y down. 1 on an opaque pixel of a tiled picture.
    int32_t HitTest(const float point[2]);

    Brush2D* brush = nullptr;
    GameBase* owner = nullptr;
    char* name = nullptr;
    int32_t hovered = 0;
    Texture* texture = nullptr;
    PictureTile* tiles = nullptr;
    float x = 0, y = 0;
    float width = 0, height = 0;
    int32_t scaled = 0;

private:
    void MakeBrush(Texture* withTexture);
    void MakeTiles(Image* image);
};
