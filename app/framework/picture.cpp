/*
 * Turns image files, or pixels in memory, into textures, draws them as 2D rectangles and tests
 * them for hits. An untiled file becomes one texture; a tiled one is loaded as a 32-bit image, cut
 * into power-of-two tiles of at most 256 texels a side and kept as a linked list. One brush serves
 * the whole picture: its texture is set once when untiled and switched before each tile otherwise.
 * The global UI scale is built into the tile rectangles and divided out again by the hit test, so
 * both must see the same factors.
 */
#include "app/framework/picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/drawlog.h"
#include "app/framework/gamebase.h"
#include "app/framework/strings.h"
#include "engine/src/camera.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"
#include "engine/src/resamp.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/brush.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/2d/path.h"

float g_uiScaleX = 1.0f;
float g_uiScaleY = 1.0f;

// The factors are saved whether or not they are replaced, so the destructor can restore them
// unconditionally. Nested guards must end in reverse order, as local variables do.
UiScaleGuard::UiScaleGuard(bool unscaled) : savedX(g_uiScaleX), savedY(g_uiScaleY) {
    if (unscaled) g_uiScaleX = g_uiScaleY = 1.0f;
}

UiScaleGuard::~UiScaleGuard() {
    g_uiScaleX = savedX;
    g_uiScaleY = savedY;
}

namespace {

constexpr uint32_t kLinear = 2;
constexpr uint32_t kLinearMip = 6;
constexpr uint32_t kClamp = 3;
// A remainder of 255 takes 8 cuts (128 down to 1), so the first length that does not fit is 57 *
// 256 + 255 = 14847. Cutting stops at the limit and the rest of the side gets no tile.
constexpr int32_t kMaxCuts = 64;

// The filter sits in the low byte and the clamp mode twice above it, at bits 8 and 12, once for
// each texture direction: filter 2 gives 0x3302. Clamping keeps the opposite edge of a tile from
// being blended in along the seams.
uint32_t FilterAddressing(uint32_t filter) { return filter | (kClamp << 8) | (kClamp << 12); }

// Writes the low byte first on any host, so the alpha bits of a 16-bit pixel land in the second
// byte, where HitTest reads them.
void Store16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// Everything up to and including the last '/', or "".
std::string FolderOf(const char* fileName) {
    const char* slash = std::strrchr(fileName, '/');
    return slash ? std::string(fileName, static_cast<size_t>(slash - fileName + 1)) : std::string();
}

const char* BaseOf(const char* fileName) {
    const char* slash = std::strrchr(fileName, '/');
    return slash ? slash + 1 : fileName;
}

} // namespace

// Callers must go on with the returned pointer alone, since the original is destroyed on the
// failure path as well. Null passes straight through, so a failed read can be handed in directly.
Image* ImageTo32Bit(Image* image) {
    if (!image || image->depth == 32) return image;
    Image* rgba = ImageCreate(image->width, image->height, 32);
    if (rgba && ImageAllocatePixels(rgba) && ImageConvertPixels(rgba, image)) {
        ImageDestroy(image);
        return rgba;
    }
    if (rgba) ImageDestroy(rgba);
    ImageDestroy(image);
    return nullptr;
}

// Cuts greedily, largest first: 800 gives 256, 256, 256, 32 and 600 gives 256, 256, 64, 16, 8. A
// zero or negative length gives no sides.
int32_t PictureCutLength(int32_t length, int32_t* sides, int32_t capacity) {
    int32_t count = 0;
    while (length > 0 && count < capacity) {
        int32_t side = 256;
        if (length < 256) {
            side = 1;
            while (side * 2 <= length) side *= 2;
        }
        sides[count++] = side;
        length -= side;
    }
    return count;
}

int32_t PictureConvertPixel(const uint8_t rgba[4], int32_t format, uint8_t* out) {
    const uint32_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    switch (format & RASTER_FORMAT_PIXEL_MASK) {
    case RASTER_FORMAT_8888:
    case RASTER_FORMAT_888:
        // Bytes go out in B, G, R, A order. The 888 case also writes four bytes, so both formats
        // need a 32-bit raster.
        out[0] = static_cast<uint8_t>(b);
        // No opaque pixel is stored as pure black.
        out[1] = static_cast<uint8_t>(r == 0 && g == 0 && b == 0 && a == 255 ? 1 : g);
        out[2] = static_cast<uint8_t>(r);
        out[3] = static_cast<uint8_t>(a);
        return 4;
    case RASTER_FORMAT_4444:
        // Keeps the top four bits of each channel: R 255, G 128, B 0, A 255 becomes 0xFF80.
        Store16(out, ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
        return 2;
    case RASTER_FORMAT_565: {
        const uint32_t v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        // The test is on the packed value, so near-black counts too: (7, 3, 7) loses all its bits,
        // packs to 0 and is stored as 1, the lowest blue step.
        Store16(out, v ? v : 1);
        return 2;
    }
    case RASTER_FORMAT_1555:
        // One alpha bit is left, so 127 turns clear and 128 opaque. Zero is a valid result here,
        // being a clear black pixel.
        Store16(out, ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        return 2;
    case RASTER_FORMAT_555: {
        const uint32_t v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        Store16(out, v ? v : 1);
        return 2;
    }
    default:
        return 0;
    }
}

void Picture::MakeBrush(Texture* withTexture) {
    brush = Brush2DCreate();
    if (!brush) return;
    // White at all four corners leaves the texture's own colours unchanged.
    const RGBA white{255, 255, 255, 255};
    Brush2DSetColors(brush, &white, &white, &white, &white);
    // V runs down the image while layout y runs up, so the first two corners take v = 1, the
    // bottom row, and the last two v = 0.
    const Vector2 uv0{0, 1}, uv1{1, 1}, uv2{1, 0}, uv3{0, 0};
    Brush2DSetUVs(brush, &uv0, &uv1, &uv2, &uv3);
    if (withTexture) Brush2DSetTexture(brush, withTexture);
}

Picture::Picture(GameBase* game, const char* fileName, int16_t px, int16_t py, int32_t tiled,
                 Image* maskImage, int32_t isScaled, int32_t resampleWidth, int32_t resampleHeight)
    : owner(game), x(px), y(py), scaled(isScaled) {
    if (!fileName) fileName = "";
    AssignOwnedString(&name, BaseOf(fileName));
    // Lives to the end of the constructor, so MakeTiles and the scaling of the position see the
    // same factors, both 1 for an unscaled picture.
    UiScaleGuard guard(scaled == 0);
    const std::string folder = FolderOf(fileName);
    // The folder goes into the image search path, so the reads by base name below find the file.
    ImageSetPath(folder.c_str());

    if (!tiled) {
        texture = TextureRead(BaseOf(fileName), nullptr);
        if (texture) {
            texture->filterAddressing = FilterAddressing(kLinear);
            if (texture->raster) {
                width = static_cast<float>(texture->raster->width);
                height = static_cast<float>(texture->raster->height);
            }
        } else {
            std::fprintf(stderr, "Picture: cannot read %s\n", fileName);
        }
        // The untiled path ends here, before the scaling at the end, so its position and size stay
        // in unscaled pixels. After a failed read the brush has no texture and Draw returns early.
        MakeBrush(texture);
        return;
    }

    Image* image = nullptr;
    if (std::strstr(fileName, ".png")) {
        image = ImageRead(BaseOf(fileName));
        // Resampling needs both sizes non-zero; if it fails, the image is kept at its own size.
        if (image && resampleWidth && resampleHeight) {
            if (Image* resampled = ImageResample(image, resampleWidth, resampleHeight)) {
                ImageDestroy(image);
                image = resampled;
            }
        }
        image = ImageTo32Bit(image);
    } else if (maskImage) {
        image = ImageTo32Bit(ImageRead(BaseOf(fileName)));
        // The mask's first channel becomes the alpha of the pixel at the same place, so a mask
        // value of 0 makes it clear. A mask of another size or depth is ignored, and the mask is
        // not destroyed here.
        if (image && maskImage->depth == 32 && maskImage->width == image->width &&
            maskImage->height == image->height) {
            for (int32_t row = 0; row < image->height; ++row)
                for (int32_t col = 0; col < image->width; ++col)
                    image->pixels[row * image->stride + col * 4 + 3] =
                        maskImage->pixels[row * maskImage->stride + col * 4];
        }
    } else {
        // The mask's name is built from the picture's: "ui/box.bmp" looks for "ui/box alpha.bmp".
        const char* dot = std::strrchr(fileName, '.');
        const std::string stem = dot ? std::string(fileName, static_cast<size_t>(dot - fileName))
                                     : std::string(fileName);
        const std::string maskName = stem + " alpha.bmp";
        // The next reads pass the full name, so the search path is emptied lest the folder be
        // applied twice.
        ImageSetPath("");
        image = ImageReadMasked(fileName, maskName.c_str());
        // Without a usable mask the picture is read by itself.
        if (!image) image = ImageRead(fileName);
        image = ImageTo32Bit(image);
    }

    if (image) {
        // The tiles hold converted copies of the pixels, so the image can go straight afterwards.
        MakeTiles(image);
        ImageDestroy(image);
    } else {
        std::fprintf(stderr, "Picture: cannot read %s\n", fileName);
    }
    MakeBrush(nullptr);
    // MakeTiles left width and height in image pixels, so this must follow it; the tile rectangles
    // were already scaled there. With a horizontal factor of 1.28, x = 100 becomes 128 and a width
    // of 200 becomes 256.
    x *= g_uiScaleX;
    width *= g_uiScaleX;
    y *= g_uiScaleY;
    height *= g_uiScaleY;
    ImageSetPath("");
}

// Builds the tile list column by column from the left, each column from the top down, with one
// texture to a tile. The image must be 32-bit, as source pixels are stepped by four bytes.
void Picture::MakeTiles(Image* image) {
    width = static_cast<float>(image->width);
    height = static_cast<float>(image->height);
    int32_t unusedWidth = 0, unusedHeight = 0, depth = 0, format = 0;
    // Only the depth and format are used; the tile sides come from the cuts below.
    ImageFindRasterFormat(image, RASTER_TYPE_TEXTURE, &unusedWidth, &unusedHeight, &depth, &format);
    int32_t columns[kMaxCuts], rows[kMaxCuts];
    const int32_t columnCount = PictureCutLength(image->width, columns, kMaxCuts);
    const int32_t rowCount = PictureCutLength(image->height, rows, kMaxCuts);

    // Points at the link to fill next, so tiles are appended in order without a special case for
    // the first.
    PictureTile** tail = &tiles;
    int32_t left = 0;
    for (int32_t c = 0; c < columnCount; ++c) {
        int32_t top = 0;
        for (int32_t r = 0; r < rowCount; ++r) {
            const int32_t tw = columns[c], th = rows[r];
            Raster* raster = RasterCreate(tw, th, depth, format);
            uint8_t* pixels = raster ? RasterLock(raster, 0, RASTER_LOCK_WRITE) : nullptr;
            if (pixels) {
                const int32_t bytes = depth / 8;
                for (int32_t row = 0; row < th; ++row) {
                    const uint8_t* in = image->pixels + (top + row) * image->stride + left * 4;
                    uint8_t* out = pixels + row * raster->stride;
                    for (int32_t col = 0; col < tw; ++col)
                        PictureConvertPixel(in + col * 4, format, out + col * bytes);
                }
                RasterUnlock(raster);
            }
            Texture* tileTexture = raster ? TextureCreate(raster) : nullptr;
            // The raster is destroyed here only when no texture took it over. A tile that fails is
            // left out, but top still advances so that the tiles below keep their places.
            if (!tileTexture) {
                if (raster) RasterDestroy(raster);
                top += th;
                continue;
            }
            tileTexture->filterAddressing = FilterAddressing(kLinearMip);
            auto* tile = new PictureTile;
            tile->texture = tileTexture;
            tile->x = static_cast<float>(left) * g_uiScaleX;
            // Turns a distance from the image's top into one from its bottom. An image 200 high is
            // cut into 128, 64 and 8, whose unscaled y values are 72, 8 and 0.
            tile->y = static_cast<float>(image->height - top - th) * g_uiScaleY;
            tile->width = static_cast<float>(tw) * g_uiScaleX;
            tile->height = static_cast<float>(th) * g_uiScaleY;
            *tail = tile;
            tail = &tile->next;
            top += th;
        }
        left += columns[c];
    }
}

Picture::Picture(GameBase* game, const void* pixels, int16_t px, int16_t py, int16_t w, int16_t h)
    : owner(game), x(px), y(py) {
    // Missing pixels or a size of zero or less leave the picture without a texture, and Draw then
    // does nothing.
    Image* image = pixels && w > 0 && h > 0 ? ImageCreate(w, h, 32) : nullptr;
    if (image) {
        image->stride = w * 4;
        // The image only borrows the caller's block, which is read while the raster is filled and
        // not written here.
        image->pixels = static_cast<uint8_t*>(const_cast<void*>(pixels));
        int32_t rw = 0, rh = 0, depth = 0, format = 0;
        ImageFindRasterFormat(image, RASTER_TYPE_TEXTURE, &rw, &rh, &depth, &format);
        Raster* raster = RasterCreate(rw, rh, depth, format);
        if (raster && RasterSetFromImage(raster, image)) texture = TextureCreate(raster);
        if (!texture && raster) RasterDestroy(raster);
        // Detached first, so that destroying the image cannot free the caller's pixels.
        image->pixels = nullptr;
        ImageDestroy(image);
    }
    if (texture) {
        texture->filterAddressing = FilterAddressing(kLinear);
        // The size is the raster's, which may differ from w by h because ImageFindRasterFormat
        // chose it.
        width = static_cast<float>(texture->raster->width) * g_uiScaleX;
        height = static_cast<float>(texture->raster->height) * g_uiScaleY;
    }
    MakeBrush(texture);
}

// Releases the brush before the textures it may still refer to, then the tiles with their
// textures, then the single texture.
Picture::~Picture() {
    if (brush) Brush2DDestroy(brush);
    while (tiles) {
        PictureTile* next = tiles->next;
        TextureDestroy(tiles->texture);
        delete tiles;
        tiles = next;
    }
    if (texture) TextureDestroy(texture);
    owner = nullptr;
    FreeOwnedString(&name);
}

namespace {

void FillBrushRect(Brush2D* brush, Texture* texture, float x, float y, float w, float h) {
    GState2DPushMatrix();
    GState2DSetIdentity();
    Vector2 xStep{}, yStep{}, origin{};
    GState2DGetPixelMapping(&xStep, &yStep, &origin);
    // Shifts by half a pixel, back along the x step and forward along the y step. The matrix was
    // pushed and reset above, so the shift touches this rectangle alone.
    GState2DTranslate(-0.5f * xStep.x, -0.5f * xStep.y);
    GState2DTranslate(0.5f * yStep.x, 0.5f * yStep.y);
    // The step lengths are the size of one pixel in toolkit units and turn layout pixels into
    // those units: with a step of 0.002, x = 100 lands at 0.2.
    const float px = Vector2Length(&xStep);
    const float py = Vector2Length(&yStep);
    if (Path2D* path = Path2DCreate()) {
        Path2DRect(path, x * px, y * py, w * px, h * py);
        if (texture) Brush2DSetTexture(brush, texture);
        Path2DFill(path, brush);
        Path2DDestroy(path);
    }
    // Reached also when no path could be made, to balance the push.
    GState2DPopMatrix();
}

// Where a tile drawn at (x, y, w, h) shows: the rectangle round its pixels
// that are not fully clear (the whole tile for a format without alpha);
// false when every pixel is clear. For the draw log only.
bool ShownPart(const PictureTile* tile, float x, float y, float out[4]) {
    // The whole tile is the answer until the scan finds a tighter one, so each early return of
    // true reports the full rectangle.
    out[0] = x;
    out[1] = y;
    out[2] = tile->width;
    out[3] = tile->height;
    Raster* raster = tile->texture ? tile->texture->raster : nullptr;
    if (!raster || raster->width <= 0 || raster->height <= 0) return true;
    // The raster keeps its format shifted down by eight bits; shifting it back lets it be compared
    // with the RASTER_FORMAT constants.
    const int32_t format = (raster->format << 8) & RASTER_FORMAT_PIXEL_MASK;
    if (format != RASTER_FORMAT_8888) return true;
    const uint8_t* pixels = RasterLock(raster, 0, RASTER_LOCK_READ);
    if (!pixels) return true;
    // The bounds start inside out, so right stays -1 when no pixel shows.
    int32_t left = raster->width, right = -1, top = raster->height, bottom = -1;
    for (int32_t row = 0; row < raster->height; ++row)
        for (int32_t column = 0; column < raster->width; ++column)
            if (pixels[row * raster->stride + column * (raster->depth / 8) + 3] != 0) {
                left = std::min(left, column);
                right = std::max(right, column);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
    RasterUnlock(raster);
    if (right < 0) return false;
    // Texels are scaled to the drawn size: in a tile 64 texels wide drawn 128 wide, columns 10 to
    // 19 give an offset of 20 and a width of 20.
    const float sx = tile->width / float(raster->width), sy = tile->height / float(raster->height);
    out[0] = x + float(left) * sx;
    out[2] = float(right + 1 - left) * sx;
    // Row 0 is the tile's top; layout rectangles run up from the bottom.
    out[1] = y + float(raster->height - 1 - bottom) * sy;
    out[3] = float(bottom + 1 - top) * sy;
    return true;
}

} // namespace

void DrawBrushRect(Brush2D* brush, Texture* texture, float x, float y, float w, float h) {
    // RecordDraw is asked before anything is filled, and a false result suppresses the fill.
    if (!brush || !RecordDraw(x, y, w, h, false)) return;
    FillBrushRect(brush, texture, x, y, w, h);
}

void Picture::Draw(Camera*, float dx, float dy) {
    if (!brush || (!tiles && !texture)) return;
    if (!tiles) {
        // No texture is passed because MakeBrush already set it on the brush.
        DrawBrushRect(brush, nullptr, x, y, width, height);
        return;
    }
    MarkDrawnPicture();
    for (PictureTile* tile = tiles; tile; tile = tile->next) {
        const float tx = x + dx + tile->x, ty = y + dy + tile->y;
        // The log notes where the tile shows, not its clear margins.
        float shown[4];
        // ShownPart locks and scans the raster, so it runs only while a log is active. A wholly
        // clear tile is not recorded but is still filled.
        if (ActiveDrawLog() && ShownPart(tile, tx, ty, shown) &&
            !RecordDraw(shown[0], shown[1], shown[2], shown[3], false))
            continue;
        FillBrushRect(brush, tile->texture, tx, ty, tile->width, tile->height);
    }
    MarkDrawnPicture();
}

int32_t Picture::HitTest(const float point[2]) {
    // Must match the guard in the constructor, or the divisions below would take out a scale that
    // was never put in.
    UiScaleGuard guard(scaled == 0);
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    if (!point || !camera || !camera->colourRaster) return 0;
    const float px = point[0];
    // Flips window y to layout y: in a buffer 600 high, a point at 100 becomes 500.
    const float py = static_cast<float>(camera->colourRaster->height) - point[1];
    if (px < x || px > x + width || py < y || py > y + height) return 0;
    const float lx = px - x;
    // Measured down from the picture's top edge, as image rows are; height - ly is then the
    // distance up from its bottom.
    const float ly = (y + height) - py;
    // An untiled picture has no tile list and so gives 0 here.
    if (!(lx >= 0 && lx < width && ly >= 0 && ly < height && tiles)) return 0;
    PictureTile* tile = tiles;
    // Tiles include their left and top edges but not their right and bottom ones, so a point on a
    // seam belongs to one tile.
    for (; tile; tile = tile->next) {
        if (tile->x <= lx && lx < tile->x + tile->width && tile->y < height - ly &&
            height - ly <= tile->y + tile->height)
            break;
    }
    if (!tile || !tile->texture || !tile->texture->raster) return 0;
    // Divides the scale out to get texels of this tile. At a scale of 2, lx = 600 in a tile at x =
    // 512 is column 300 - 256 = 44.
    const auto column = static_cast<int32_t>(lx / g_uiScaleX - tile->x / g_uiScaleX);
    const auto row = static_cast<int32_t>((tile->y + tile->height) / g_uiScaleY -
                                          (height / g_uiScaleY - ly / g_uiScaleY));
    Raster* raster = tile->texture->raster;
    const int32_t format = (raster->format << 8) & RASTER_FORMAT_PIXEL_MASK;
    // Formats without alpha are solid, so being inside the tile is enough.
    if (format != RASTER_FORMAT_8888 && format != RASTER_FORMAT_4444 &&
        format != RASTER_FORMAT_1555)
        return 1;
    // Float rounding can push an index just past an edge, so it is checked before any pixel is
    // read.
    if (column < 0 || row < 0 || column >= raster->width || row >= raster->height) return 0;
    const uint8_t* pixels = RasterLock(raster, 0, RASTER_LOCK_READ);
    if (!pixels) return 0;
    const uint8_t* pixel = pixels + row * raster->stride + column * (raster->depth / 8);
    int32_t opaque = 0;
    // Any alpha left after conversion counts as a hit: from 1 in 8888, from 16 in 4444 and from
    // 128 in 1555, in terms of source alpha.
    if (format == RASTER_FORMAT_8888) opaque = pixel[3] != 0;
    else if (format == RASTER_FORMAT_4444) opaque = (pixel[1] & 0xF0) != 0;
    else opaque = (pixel[1] & 0x80) != 0;
    RasterUnlock(raster);
    return opaque;
}
