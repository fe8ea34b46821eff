// Pictures: tiling, pixel conversion, drawing with read-back and the
// pixel-exact hit test, at 800 x 600 and 1024 x 768.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "app/framework/picture.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "tests/app/framework/ui_fixture.h"
#include "tests/engine/tool/2d/font_writer.h"

namespace {

// Checks pictures from image file to screen: how a length is cut into tile sides, how a pixel is
// stored in each raster format, where tiles land and which points count as hits. The cutting and
// conversion functions are tested alone. The other tests write an image, build a Picture from it,
// draw it between Begin and End, and examine the pixels End returns. A picture's y is measured
// upwards from the bottom of the window, while At and HitTest count rows down from the top, so
// expected rows are the window height minus y.
std::vector<int32_t> Cut(int32_t length) {
    int32_t sides[64];
    const int32_t n = PictureCutLength(length, sides, 64);
    return std::vector<int32_t>(sides, sides + n);
}

TEST(PictureCut, SidesArePowersOfTwoUpTo256) {
    // Each side is the largest power of two that still fits, with 256 as the ceiling: 300 = 256 +
    // 32 + 8 + 4, and 800 = 3 * 256 + 32. A length of 0 has no sides.
    const struct {
        int32_t length;
        std::vector<int32_t> sides;
    } cases[] = {
        {300, {256, 32, 8, 4}},
        {20, {16, 4}},
        {800, {256, 256, 256, 32}},
        {600, {256, 256, 64, 16, 8}},
        {1, {1}},
        {43, {32, 8, 2, 1}},
        {34, {32, 2}},
        {0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Cut(c.length), c.sides) << c.length;
}

TEST(PictureConvert, EachRasterFormat) {
    // Stored bytes are in memory order, low byte first, so 8888 reads blue, green, red, alpha. For
    // 4444 the top four bits of each channel are kept: alpha C, red F, green 8 and blue 1 make
    // 0xCF81, stored as 81 CF.
    const struct {
        uint8_t rgba[4];
        int32_t format;
        std::vector<uint8_t> stored;
    } cases[] = {
        {{10, 20, 30, 40}, RASTER_FORMAT_8888, {30, 20, 10, 40}},
        {{0, 0, 0, 255}, RASTER_FORMAT_8888, {0, 1, 0, 255}}, // opaque black gets G 1
        {{0, 0, 0, 255}, RASTER_FORMAT_888, {0, 1, 0, 255}},
        {{0, 0, 0, 0}, RASTER_FORMAT_8888, {0, 0, 0, 0}}, // clear black stays
        {{0xFF, 0x80, 0x10, 0xC0}, RASTER_FORMAT_4444, {0x81, 0xCF}},
        {{0, 0, 0, 255}, RASTER_FORMAT_565, {1, 0}}, // black is stored as 1
        {{0xFF, 0xFF, 0xFF, 0}, RASTER_FORMAT_565, {0xFF, 0xFF}},
        // Standard bit positions: 1 alpha, 5 red, 5 green, 5 blue.
        {{0x08, 0x08, 0x08, 0xFF}, RASTER_FORMAT_1555, {0x21, 0x84}},
        {{0xFF, 0xFF, 0xFF, 0x00}, RASTER_FORMAT_1555, {0xFF, 0x7F}},
        {{0x08, 0x08, 0x08, 0xFF}, RASTER_FORMAT_555, {0x21, 0x04}},
        {{0, 0, 0, 0xFF}, RASTER_FORMAT_555, {1, 0}},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {0, 0, 0, 0};
        const int32_t n = PictureConvertPixel(c.rgba, c.format, out);
        // The return value is the number of bytes written. It is asserted before it is used as the
        // end of a range over `out`.
        ASSERT_EQ(n, static_cast<int32_t>(c.stored.size())) << std::hex << c.format;
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.stored) << std::hex << c.format;
    }
    // The 7s show that an unsupported format returns 0 without writing to the output.
    uint8_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(PictureConvertPixel(cases[0].rgba, RASTER_FORMAT_LUM8, out), 0);
    EXPECT_EQ(out[0], 7);
}

class PictureDevice : public UiDeviceTest {
protected:
    // Compares red, green and blue separately and allows each to be off by up to 12; the top byte
    // is ignored.
    static bool Near(uint32_t got, uint32_t want) {
        for (int shift : {16, 8, 0})
            if (std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > 12) return false;
        return true;
    }
    // 300 x 20: red, its rightmost column and bottom row blue, its top-left
    // pixel opaque black; a clear 4 x 4 corner at the top right.
    void WriteStrip() {
        std::vector<uint32_t> argb(300 * 20, 0xFFFF0000);
        for (int y = 0; y < 20; ++y) argb[y * 300 + 299] = 0xFF0000FF;
        for (int x = 0; x < 300; ++x) argb[19 * 300 + x] = 0xFF0000FF;
        argb[0] = 0xFF000000;
        // The corner is red with zero alpha, so nothing but the alpha sets it apart from its
        // surroundings. Columns 280..283 fall in the second tile column, which covers 256..287.
        for (int y = 0; y < 4; ++y)
            for (int x = 280; x < 284; ++x) argb[y * 300 + x] = 0x00FF0000;
        WritePicture("pics/strip.png", argb, 300, 20);
    }
};

TEST_F(PictureDevice, TilesColumnByColumnFromTheTopRow) {
    WriteStrip();
    Picture picture(&game, "pics/strip.png", 10, 20, 1, nullptr, 1);
    // The name is the file part of the path, without its directory.
    EXPECT_STREQ(picture.name, "strip.png");
    struct Tile {
        float x, y, w, h;
    };
    // Tile positions are relative to the picture, not to its place at (10, 20), and y counts from
    // the picture's bottom edge. The 20 rows are cut into 16 and 4, so the upper tile starts at y
    // 4 and the lower one at 0.
    const Tile want[] = {{0, 4, 256, 16}, {0, 0, 256, 4}, {256, 4, 32, 16}, {256, 0, 32, 4},
                         {288, 4, 8, 16}, {288, 0, 8, 4}, {296, 4, 4, 16},  {296, 0, 4, 4}};
    int i = 0;
    for (PictureTile* t = picture.tiles; t; t = t->next, ++i) {
        // Stops before reading past the eight expected tiles; the count after the loop catches a
        // list that is too short.
        ASSERT_LT(i, 8);
        EXPECT_EQ(t->x, want[i].x) << i;
        EXPECT_EQ(t->y, want[i].y) << i;
        EXPECT_EQ(t->width, want[i].w) << i;
        EXPECT_EQ(t->height, want[i].h) << i;
        // Each raster is exactly as wide as its tile, without padding.
        EXPECT_EQ(t->texture->raster->width, static_cast<int>(want[i].w));
    }
    EXPECT_EQ(i, 8);
    EXPECT_EQ(picture.width, 300);
    EXPECT_EQ(picture.height, 20);

    // The opaque black pixel is stored with green 1 in 32-bit tiles.
    Raster* first = picture.tiles->texture->raster;
    // The raster keeps its format shifted down by 8 bits, so it is shifted back before the mask
    // applies. Other formats store black differently, and the check is skipped for them.
    if ((first->format << 8 & RASTER_FORMAT_PIXEL_MASK) == RASTER_FORMAT_8888) {
        const uint8_t* p = RasterLock(first, 0, RASTER_LOCK_READ);
        ASSERT_NE(p, nullptr);
        // The first tile is the top left one and its first four bytes are the black pixel, as
        // blue, green, red and alpha.
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 1);
        EXPECT_EQ(p[2], 0);
        EXPECT_EQ(p[3], 255);
        RasterUnlock(first);
    }
}

TEST_F(PictureDevice, OnePixelAndResampledPng) {
    WritePicture("one.png", {0xFF00FF00}, 1, 1);
    Picture one(&game, "one.png", 0, 0, 1, nullptr, 0);
    ASSERT_NE(one.tiles, nullptr);
    EXPECT_EQ(one.tiles->next, nullptr);
    EXPECT_EQ(one.tiles->width, 1);

    WritePicture("big.png", std::vector<uint32_t>(100 * 50, 0xFF808080), 100, 50);
    // The last two arguments ask for a size: the 100 x 50 image is resampled to 43 x 34 before it
    // is cut.
    Picture resampled(&game, "big.png", 0, 0, 1, nullptr, 0, 43, 34);
    EXPECT_EQ(resampled.width, 43);
    EXPECT_EQ(resampled.height, 34);
    std::vector<float> columns, rows;
    for (PictureTile* t = resampled.tiles; t; t = t->next) {
        // Tiles whose upper edge reaches 34 form the top row and give the widths; those at x 0
        // form the first column and give the heights.
        if (t->y + t->height == 34) columns.push_back(t->width);
        if (t->x == 0) rows.push_back(t->height);
    }
    EXPECT_EQ(columns, (std::vector<float>{32, 8, 2, 1}));
    EXPECT_EQ(rows, (std::vector<float>{32, 2}));
}

TEST_F(PictureDevice, MissingFileGivesAnEmptyPicture) {
    // A file that cannot be read leaves a picture of size 0 without tiles, on which HitTest and
    // Draw can still be called.
    Picture missing(&game, "nothere/none.png", 5, 5, 1, nullptr, 1);
    EXPECT_EQ(missing.tiles, nullptr);
    EXPECT_EQ(missing.width, 0);
    const float point[2] = {5, 590};
    EXPECT_EQ(missing.HitTest(point), 0);
    Picture untiled(&game, "none.png", 5, 5, 0, nullptr, 1);
    EXPECT_EQ(untiled.texture, nullptr);
    Begin();
    missing.Draw(camera, 0, 0);
    untiled.Draw(camera, 0, 0);
    const auto pixels = End("picture_missing");
    // Row 594 is 600 - 5 - 1, where the lower left pixel would be if anything had been drawn; it
    // still has the background colour.
    EXPECT_EQ(At(pixels, 5, 594), 0x202020u);
}

TEST_F(PictureDevice, DrawsAtItsPlaceAndHitsItsOpaquePixels) {
    WriteStrip();
    Picture picture(&game, "pics/strip.png", 100, 200, 1, nullptr, 1);
    Begin();
    picture.Draw(camera, 0, 0);
    // The last argument moves the picture up, so the second copy covers window rows 280..299.
    picture.Draw(camera, 0, 100); // the offset moves tiled pictures
    const auto pixels = End("picture_strip_800");
    // Lower-left corner at (100, 200) from the bottom: window rows 380..399.
    EXPECT_EQ(At(pixels, 150, 390), 0xFF0000u);
    EXPECT_EQ(At(pixels, 100, 399), 0x0000FFu); // bottom row blue
    EXPECT_TRUE(Near(At(pixels, 399, 390), 0x0000FF))
        << std::hex << At(pixels, 399, 390); // right column blue
    EXPECT_EQ(At(pixels, 400, 390), 0x202020u);
    EXPECT_EQ(At(pixels, 99, 390), 0x202020u);
    EXPECT_EQ(At(pixels, 150, 379), 0x202020u);
    EXPECT_EQ(At(pixels, 150, 290), 0xFF0000u); // drawn again 100 higher

    // The area includes its left and top edges and excludes the right and bottom ones: x from 100
    // up to but not including 400, y from 380 up to 400. The clear corner lies at columns and rows
    // 380..383, so 381.5 misses while 379.5, just left of it, hits.
    const struct {
        float x, y;
        int32_t hit;
    } cases[] = {
        {100, 380, 1},                                           // left and top edges
        {150, 390, 1},       {399.5f, 399.5f, 1}, {400, 390, 0}, // right edge misses
        {150, 400, 0},                                           // bottom edge misses
        {381.5f, 381.5f, 0},                                     // clear pixel
        {379.5f, 381.5f, 1}, {99, 390, 0},
    };
    for (const auto& c : cases) {
        const float point[2] = {c.x, c.y};
        EXPECT_EQ(picture.HitTest(point), c.hit) << c.x << "," << c.y;
    }
}

TEST_F(PictureDevice, UntiledNeverHitAndIgnoresTheOffset) {
    WritePicture("flat.png", std::vector<uint32_t>(16 * 8, 0xFF00FF00), 16, 8);
    // The 0 after the position leaves the picture untiled, with one texture of its own in place of
    // a tile list.
    Picture picture(&game, "flat.png", 50, 60, 0, nullptr, 1);
    ASSERT_NE(picture.texture, nullptr);
    EXPECT_EQ(picture.width, 16);
    Begin();
    // Had the offset counted, the green would have moved 100 pixels away; it is still found at row
    // 536, inside the unmoved rows 532..539.
    picture.Draw(camera, 100, 100);
    const auto pixels = End("picture_untiled");
    EXPECT_EQ(At(pixels, 58, 600 - 64), 0x00FF00u);
    // The very point just seen to be green, yet it is not a hit.
    const float point[2] = {58, 536};
    EXPECT_EQ(picture.HitTest(point), 0);
}

TEST_F(PictureDevice, FromMemoryStretches) {
    const uint8_t black[4] = {0, 0, 0, 255};
    Picture picture(&game, black, 0, 0, 1, 1);
    // The picture comes from a single pixel in memory. Drawing goes by these fields, so setting
    // them after construction stretches it over the whole 800 x 600 window.
    picture.width = 800;
    picture.height = 600;
    Begin();
    picture.Draw(camera, 0, 0);
    const auto pixels = End("picture_memory");
    // Both far corners and the middle must differ from the 0x202020 background, which shows that
    // the window is fully covered.
    EXPECT_EQ(At(pixels, 0, 0), 0u);
    EXPECT_EQ(At(pixels, 799, 599), 0u);
    EXPECT_EQ(At(pixels, 400, 300), 0u);
}

class PictureDevice1024 : public PictureDevice {
protected:
    // Replaces the base set-up so that both window sides are 1.28 times the usual ones: 1024 / 800
    // and 768 / 600.
    void SetUp() override { Open(1024, 768); }
};

TEST_F(PictureDevice1024, ScaledGrowsUnscaledKeepsItsPixels) {
    WriteStrip();
    // The last argument selects scaling. With it, both place and size are multiplied: x is 100 *
    // 1.28 = 128 and the width 300 * 1.28 = 384. Without it, the picture keeps 100 and 300.
    Picture scaled(&game, "pics/strip.png", 100, 200, 1, nullptr, 1);
    Picture unscaled(&game, "pics/strip.png", 100, 500, 1, nullptr, 0);
    EXPECT_FLOAT_EQ(scaled.x, 128);
    EXPECT_FLOAT_EQ(scaled.width, 384);
    EXPECT_FLOAT_EQ(unscaled.width, 300);
    EXPECT_FLOAT_EQ(g_uiScaleX, 1.28f);
    Begin();
    scaled.Draw(camera, 0, 0);
    unscaled.Draw(camera, 0, 0);
    const auto pixels = End("picture_strip_1024");
    // Scaled: x 128..511, from the bottom 256..281.6 -> window rows ~486..511.
    EXPECT_EQ(At(pixels, 200, 500), 0xFF0000u);
    EXPECT_TRUE(Near(At(pixels, 511, 500), 0x0000FF)) << std::hex << At(pixels, 511, 500);
    EXPECT_EQ(At(pixels, 515, 500), 0x202020u);
    // Unscaled: x 100..399, rows 768-520..768-501.
    EXPECT_EQ(At(pixels, 200, 258), 0xFF0000u);
    EXPECT_TRUE(Near(At(pixels, 399, 258), 0x0000FF));
    EXPECT_EQ(At(pixels, 400, 258), 0x202020u);

    // The scaled picture ends at 128 + 384 = 512 and the unscaled one at 100 + 300 = 400. As at
    // the smaller size, the right edge itself is outside.
    const float inScaled[2] = {511, 500}, pastScaled[2] = {512.5f, 500};
    EXPECT_EQ(scaled.HitTest(inScaled), 1);
    EXPECT_EQ(scaled.HitTest(pastScaled), 0);
    const float inUnscaled[2] = {399, 258}, pastUnscaled[2] = {400, 258};
    EXPECT_EQ(unscaled.HitTest(inUnscaled), 1);
    EXPECT_EQ(unscaled.HitTest(pastUnscaled), 0);
    EXPECT_FLOAT_EQ(g_uiScaleX, 1.28f); // restored
    // The clear corner of the scaled picture: columns 280..283, top rows 0..3.
    const float clear[2] = {128 + 281 * 1.28f, 768 - 281.6f + 1.5f * 1.28f};
    EXPECT_EQ(scaled.HitTest(clear), 0);
}

} // namespace

namespace {

// Swaps the first tile's raster for one of `format` made from `pixels`.
Raster* SwapFirstTile(Picture& picture, int32_t format,
                      const std::function<void(int, int, uint8_t[4])>& pixels) {
    PictureTile* tile = picture.tiles;
    const int w = static_cast<int>(tile->width), h = static_cast<int>(tile->height);
    // The depth is fixed at 16 bits, so `format` has to be one that stores two bytes per pixel.
    Raster* raster = RasterCreate(w, h, 16, RASTER_TYPE_TEXTURE | format);
    if (!raster) return nullptr;
    uint8_t* out = RasterLock(raster, 0, RASTER_LOCK_WRITE);
    if (!out) return raster;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Not initialised, so the callback must set all four bytes for every pixel.
            uint8_t rgba[4];
            pixels(x, y, rgba);
            // Rows are found through the stride, which may be larger than w * 2.
            PictureConvertPixel(rgba, format, out + y * raster->stride + x * 2);
        }
    RasterUnlock(raster);
    // The old raster is destroyed after the texture has been given the new one, so the texture
    // does not point at freed memory. From then on the new raster belongs to the picture's
    // texture.
    Raster* old = tile->texture->raster;
    TextureSetRaster(tile->texture, raster);
    RasterDestroy(old);
    return raster;
}

TEST_F(PictureDevice, AlphaFormatsDecideTheHit) {
    WriteStrip();
    Picture picture(&game, "pics/strip.png", 100, 200, 1, nullptr, 1);
    // 1555: the top-left pixel has colour but a clear alpha bit.
    ASSERT_NE(SwapFirstTile(picture, RASTER_FORMAT_1555,
                            [](int x, int y, uint8_t p[4]) {
                                p[0] = p[1] = p[2] = 200;
                                // Only pixel (0, 0) gets zero alpha, and its colour matches its
                                // neighbours, so a miss there can come from the alpha bit alone.
                                p[3] = x == 0 && y == 0 ? 0 : 255;
                            }),
              nullptr);
    // Pixel centres: the tile's first pixel is at window column 100, row 380, and the second point
    // is one column to its right.
    const float corner[2] = {100.5f, 380.5f}, next[2] = {101.5f, 380.5f};
    EXPECT_EQ(picture.HitTest(corner), 0);
    EXPECT_EQ(picture.HitTest(next), 1);
    // 565 has no alpha: every pixel inside is hit.
    ASSERT_NE(SwapFirstTile(picture, RASTER_FORMAT_565,
                            [](int, int, uint8_t p[4]) { p[0] = p[1] = p[2] = p[3] = 0; }),
              nullptr);
    // The callback supplied zero alpha everywhere, but 565 has nowhere to keep it, so the pixel
    // that missed before is now a hit.
    EXPECT_EQ(picture.HitTest(corner), 1);
}

TEST_F(PictureDevice, PalettisedBmpShowsItsColours) {
    Image* image = ImageCreate(8, 4, 8);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(ImageAllocatePixels(image), nullptr);
    ASSERT_NE(image->palette, nullptr);
    const uint8_t colours[2][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    // Only the first two palette entries are filled in, and the pixels below use no index but 0
    // and 1.
    std::memcpy(image->palette, colours, sizeof colours);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) image->pixels[y * image->stride + x] = x < 4 ? 0 : 1;
    ASSERT_NE(BmpWriteImage(image, dir.File("pal.bmp").c_str()), nullptr);
    ImageDestroy(image);
    Picture picture(&game, "pal.bmp", 10, 10, 1, nullptr, 0);
    ASSERT_NE(picture.tiles, nullptr);
    EXPECT_EQ(picture.width, 8);
    Begin();
    picture.Draw(camera, 0, 0);
    const auto pixels = End("picture_palettised");
    // The picture starts at column 10, so column 11 is its second pixel, from the red half, and
    // column 16 its seventh, from the green half.
    EXPECT_EQ(At(pixels, 11, 600 - 12), 0xFF0000u);
    EXPECT_EQ(At(pixels, 16, 600 - 12), 0x00FF00u);
}

// An 8 x 4 picture at (10, 10): window rows 586..589, columns 10..17.
constexpr int kTopRow = 586;

TEST_F(PictureDevice, MaskImageGivesTheAlphaFromItsFirstByte) {
    std::filesystem::create_directories(dir.File("pics"));
    ASSERT_TRUE(fontwriter::WritePicture(dir.File("pics/face.bmp"), 8, 4,
                                         [](int, int) { return 0xFF0000u; }));
    // Byte 0 clear on the right half; the other bytes say the opposite.
    Image* mask = ImageCreate(8, 4, 32);
    ASSERT_NE(ImageAllocatePixels(mask), nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = mask->pixels + y * mask->stride + 4 * x;
            // The left half has 255 in byte 0 and the right half 0. Reading the alpha from another
            // byte would swap the halves and fail both checks.
            p[0] = x < 4 ? 255 : 0;
            p[1] = p[2] = p[3] = x < 4 ? 0 : 255;
        }
    Image* small = ImageCreate(4, 4, 32);
    ASSERT_NE(ImageAllocatePixels(small), nullptr);
    // All zero, so this mask would hide the whole picture if it were applied. Since 4 x 4 does not
    // match 8 x 4, it is ignored and the right half stays visible.
    std::memset(small->pixels, 0, size_t(small->stride) * 4);

    const struct {
        const char* name;
        Image* mask;
        bool rightShown;
    } cases[] = {{"mask_image", mask, false}, {"mask_image_other_size", small, true}};
    for (const auto& c : cases) {
        Picture picture(&game, "pics/face.bmp", 10, 10, 1, c.mask, 0);
        ASSERT_NE(picture.tiles, nullptr) << c.name;
        Begin();
        picture.Draw(camera, 0, 0);
        const auto pixels = End(std::string("picture_") + c.name);
        EXPECT_TRUE(Near(At(pixels, 12, kTopRow + 1), 0xFF0000)) << c.name;
        EXPECT_TRUE(Near(At(pixels, 15, kTopRow + 1), c.rightShown ? 0xFF0000 : 0x202020))
            << c.name;
        // The centres of picture columns 2 and 5, one on each side of the mask's edge at column 4.
        // The hit test has to agree with what was drawn.
        const float left[2] = {12.5f, kTopRow + 1.5f}, right[2] = {15.5f, kTopRow + 1.5f};
        EXPECT_EQ(picture.HitTest(left), 1) << c.name;
        EXPECT_EQ(picture.HitTest(right), c.rightShown ? 1 : 0) << c.name;
    }
    // The masks remain the caller's: the pictures built with them are already gone, and the test
    // frees them here.
    ImageDestroy(mask);
    ImageDestroy(small);
}

TEST_F(PictureDevice, AlphaBmpBesideTheFileMasksIt) {
    std::filesystem::create_directories(dir.File("pics"));
    auto green = [](int, int) { return 0x00FF00u; };
    // Rows: white, white, black (clear), blue (its brightest channel counts).
    auto rows = [](int, int y) { return y < 2 ? 0xFFFFFFu : y == 2 ? 0x000000u : 0x0000FFu; };
    ASSERT_TRUE(fontwriter::WritePicture(dir.File("pics/sign.bmp"), 8, 4, green));
    // The mask is found by name: the picture's own name with " alpha" before the extension, in the
    // same directory.
    ASSERT_TRUE(fontwriter::WritePicture(dir.File("pics/sign alpha.bmp"), 8, 4, rows));
    ASSERT_TRUE(fontwriter::WritePicture(dir.File("pics/odd.bmp"), 8, 4, green));
    // Only 4 wide against the picture's 8, so this mask does not apply and row 2 remains visible.
    ASSERT_TRUE(fontwriter::WritePicture(dir.File("pics/odd alpha.bmp"), 4, 4, rows));
    ASSERT_TRUE(fontwriter::WritePicture(dir.File("pics/bare.bmp"), 8, 4, green));

    const struct {
        const char* file;
        bool rowTwoShown; // a mask of another size, or none, leaves it opaque
    } cases[] = {{"pics/sign.bmp", false}, {"pics/odd.bmp", true}, {"pics/bare.bmp", true}};
    for (const auto& c : cases) {
        Picture picture(&game, c.file, 10, 10, 1, nullptr, 0);
        ASSERT_NE(picture.tiles, nullptr) << c.file;
        EXPECT_EQ(picture.width, 8) << c.file;
        Begin();
        picture.Draw(camera, 0, 0);
        const std::string base = std::filesystem::path(c.file).stem().string();
        const auto pixels = End("picture_alpha_bmp_" + base);
        for (int row = 0; row < 4; ++row) {
            // Row 2 is the black mask row, hidden only where the mask applies; the other rows show
            // in every case.
            const bool shown = row != 2 || c.rowTwoShown;
            EXPECT_TRUE(Near(At(pixels, 13, kTopRow + row), shown ? 0x00FF00 : 0x202020))
                << c.file << " row " << row;
            // The middle of the pixel just checked, so a hidden row must also let the point
            // through.
            const float point[2] = {13.5f, kTopRow + row + 0.5f};
            EXPECT_EQ(picture.HitTest(point), shown ? 1 : 0) << c.file << " row " << row;
        }
    }
}

} // namespace
