// Conversions between images and Direct3D 8 rasters: pixel encodings, the
// best format for an image, format requests, round trips and mip levels.
#include <cstring>

#include "engine/driver/d3d8/d3d8convert.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/err.h"
#include "engine/src/texread.h"
#include "tests/engine/driver/d3d8/raster_fixture.h"

namespace {

using Conversions = D3D8RasterTest;

// One colour in R, G, B, A order, the pixel it must encode to, and the colour that pixel must
// decode to. The two colours differ wherever the format drops bits or has no alpha.
struct PixelCase {
    int32_t format;
    uint8_t in[4];
    uint32_t pixel;
    uint8_t out[4];
};

TEST_F(Conversions, ColoursEncodeAndDecodeByFormat) {
    // In 565, {255, 128, 0} gives 31 << 11 | 32 << 5 = 0xFC00, and red comes back as 31 << 3 =
    // 248, without the low bits being filled. One-bit alpha is cut between 127 and 200 here. In
    // 4444 an alpha nibble of 7 decodes to 0x70, but 15 decodes to a full 255. For luminance the
    // usual weights give a grey of 124, and 124 x 128 / 255 is 62.
    const PixelCase cases[] = {
        {RASTER_FORMAT_565, {255, 128, 0, 255}, 0xFC00, {248, 128, 0, 255}},
        {RASTER_FORMAT_565, {8, 4, 8, 0}, 0x0821, {8, 4, 8, 255}},
        {RASTER_FORMAT_1555, {255, 0, 8, 200}, 0xFC01, {248, 0, 8, 255}},
        {RASTER_FORMAT_1555, {0, 255, 0, 127}, 0x03E0, {0, 248, 0, 0}},
        {RASTER_FORMAT_555, {16, 32, 64, 0}, 0x0888, {16, 32, 64, 255}},
        {RASTER_FORMAT_4444, {0x12, 0x34, 0x56, 0x78}, 0x7135, {0x10, 0x30, 0x50, 0x70}},
        {RASTER_FORMAT_4444, {0, 0, 0, 0xF0}, 0xF000, {0, 0, 0, 255}},
        {RASTER_FORMAT_LUM8, {200, 100, 50, 128}, 62, {62, 62, 62, 255}},
        {RASTER_FORMAT_8888, {1, 2, 3, 4}, 0x04010203, {1, 2, 3, 4}},
        {RASTER_FORMAT_DEFAULT, {1, 2, 3, 4}, 0x04010203, {1, 2, 3, 4}},
        {RASTER_FORMAT_888, {1, 2, 3, 4}, 0xFF010203, {1, 2, 3, 255}},
    };
    for (const PixelCase& c : cases) {
        // The format plus the first channel is enough to tell the rows apart in a failure message.
        SCOPED_TRACE(c.format + c.in[0]);
        uint32_t pixel = 0;
        uint8_t colour[4] = {};
        uint8_t in[4];
        std::memcpy(in, c.in, 4);
        ASSERT_TRUE(D3D8PixelFromColor(&pixel, in, c.format));
        EXPECT_EQ(pixel, c.pixel);
        ASSERT_TRUE(D3D8ColorFromPixel(colour, &pixel, c.format));
        EXPECT_EQ(0, std::memcmp(colour, c.out, 4));
        // The default format encodes like 8888 in the two calls above, but it is not put to the
        // converter lookup.
        if (c.format != RASTER_FORMAT_DEFAULT) {
            EXPECT_EQ(D3D8ConverterForFormat(c.format)(in), c.pixel);
        }
    }
    // Palette pixels are copied unchanged; depth formats have no encoding.
    uint32_t p = 0x11223344;
    uint8_t colour[4] = {};
    ASSERT_TRUE(D3D8ColorFromPixel(colour, &p, RASTER_FORMAT_PAL8 | RASTER_FORMAT_888));
    // The pixel lies in memory low byte first, so 0x44 comes out as the first channel and 0x11 as
    // the fourth. The palette bit overrides the 888 bits, which would have forced alpha to 255.
    EXPECT_EQ(colour[0], 0x44);
    EXPECT_EQ(colour[3], 0x11);
    for (int32_t f : {RASTER_FORMAT_16, RASTER_FORMAT_24, RASTER_FORMAT_32}) {
        EXPECT_FALSE(D3D8PixelFromColor(&p, colour, f));
        EXPECT_EQ(TakeError(), ERR_UNSUPPORTED_FORMAT);
        EXPECT_FALSE(D3D8ColorFromPixel(colour, &p, f));
        EXPECT_EQ(TakeError(), ERR_UNSUPPORTED_FORMAT);
        // The lookup reports a format without an encoding by a null pointer, so a caller has to
        // test the result before calling it.
        EXPECT_EQ(D3D8ConverterForFormat(f), nullptr);
    }
}

TEST_F(Conversions, BestFormatFollowsAlphaDisplayAndCard) {
    struct Case {
        // Alpha of the two pixels of the test image, left then right.
        uint8_t alphas[2];
        uint32_t display;
        // Texture formats that the card is made to refuse, which forces the next choice.
        std::set<D3DFORMAT> refused;
        int32_t format;
    };
    // Opaque images get 888 or 565 by display depth. Alpha such as 128 needs 8888 or 4444, while
    // alpha that is only on or off can do with the single bit of 1555 on a 16-bit display. An
    // alpha of 15 still counts as off: with 8888 refused, {15, 255} ends at 1555, as {0, 255} does
    // at 16 bits.
    const Case cases[] = {
        {{255, 255}, 32, {}, RASTER_FORMAT_888},
        {{255, 255}, 16, {}, RASTER_FORMAT_565},
        {{255, 255}, 32, {D3DFMT_X8R8G8B8}, RASTER_FORMAT_565},
        {{255, 128}, 32, {}, RASTER_FORMAT_8888},
        {{255, 128}, 16, {}, RASTER_FORMAT_4444},
        {{255, 128}, 16, {D3DFMT_A4R4G4B4}, RASTER_FORMAT_1555},
        {{0, 255}, 32, {}, RASTER_FORMAT_8888},
        {{0, 255}, 16, {}, RASTER_FORMAT_1555},
        {{15, 255}, 32, {D3DFMT_A8R8G8B8}, RASTER_FORMAT_1555},
        // The first alpha above 15 decides at once.
        {{16, 0}, 32, {}, RASTER_FORMAT_8888},
    };
    for (const Case& c : cases) {
        // Packs the row into one number for the failure message: alphas 255 and 128 at 16 bits
        // read as 255000 + 1280 + 16 = 256296.
        SCOPED_TRACE(c.alphas[0] * 1000 + c.alphas[1] * 10 + static_cast<int32_t>(c.display));
        // The display and the refusals persist from one pass to the next, so both are set for
        // every row.
        SetDisplay(c.display);
        Filter().refusedTextures = c.refused;
        Image* image = MakeImage(2, 1, [&](int32_t x, int32_t, uint8_t* p) {
            p[0] = p[1] = p[2] = 90;
            p[3] = c.alphas[x];
        });
        EXPECT_EQ(D3D8ImageBestFormat(image), c.format);
    }
    // Palettised images: only the entries that pixels use count.
    Image* indexed = MakeIndexedImage(4, 4, 8);
    // The last row above leaves a 32-bit display and no refusals, and these checks run under that.
    EXPECT_EQ(D3D8ImageBestFormat(indexed), RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    // Entries are four bytes with alpha last. The 16 pixels of this image do not use entry 255, so
    // its alpha must not matter.
    indexed->palette[4 * 255 + 3] = 10; // unused entry
    EXPECT_EQ(D3D8ImageBestFormat(indexed), RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    // The same change to the entry of the second pixel does count and turns the palette format
    // into one with alpha.
    indexed->palette[4 * indexed->pixels[1] + 3] = 10;
    EXPECT_EQ(D3D8ImageBestFormat(indexed), RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888);
    Image* nibbles = MakeIndexedImage(4, 4, 4);
    EXPECT_EQ(D3D8ImageBestFormat(nibbles), RASTER_FORMAT_PAL4 | RASTER_FORMAT_888);
    // A 4-bit image also keeps one index per byte, so a pixel can index the palette directly.
    nibbles->palette[4 * nibbles->pixels[0] + 3] = 0;
    EXPECT_EQ(D3D8ImageBestFormat(nibbles), RASTER_FORMAT_PAL4 | RASTER_FORMAT_8888);
}

TEST_F(Conversions, FormatRequestsAreAnsweredWithWhatTheCardTakes) {
    // One request under a given display and card. The flags hold the raster type in the low three
    // bits and the wanted format above them; the answer has no type bits but keeps the mipmap bit.
    struct Case {
        uint32_t display;
        std::set<D3DFORMAT> refused;
        // Formats refused as render targets, kept apart from the texture refusals because camera
        // textures are drawn into.
        std::set<D3DFORMAT> refusedTargets;
        // Whether the card reports palettes with alpha.
        bool alphaPalette;
        int32_t flags;
        int32_t answer;
    };
    const int32_t T = RASTER_TYPE_TEXTURE;
    // Camera textures follow the display depth more than the request. On a 16-bit display 8888
    // becomes 4444, then 1555 and finally 565 as the targets are refused; on a 32-bit display 1555
    // is raised to 8888, or to 888 when that target is refused.
    const int32_t CT = RASTER_TYPE_CAMERA_TEXTURE;
    // Without alpha palettes, a bare palette request keeps the palette and gives up alpha, but one
    // that names 8888 keeps alpha and gives up the palette. Requests for 4-bit palettes are
    // answered with 8-bit ones.
    const int32_t P8 = RASTER_FORMAT_PAL8;
    // A plain texture request prefers 8888 and falls back to 4444. When the card refuses a palette
    // or luminance format, the answer is a colour format that it does take.
    const Case cases[] = {
        {32, {}, {}, true, T, RASTER_FORMAT_8888},
        {32, {D3DFMT_A8R8G8B8}, {}, true, T, RASTER_FORMAT_4444},
        {32, {}, {}, true, T | P8, P8 | RASTER_FORMAT_8888},
        {32, {}, {}, false, T | P8, P8 | RASTER_FORMAT_888},
        {32, {D3DFMT_P8}, {}, true, T | P8, RASTER_FORMAT_8888},
        {32, {}, {}, true, T | RASTER_FORMAT_PAL4 | RASTER_FORMAT_888, P8 | RASTER_FORMAT_888},
        {32, {}, {}, false, T | P8 | RASTER_FORMAT_8888, RASTER_FORMAT_8888},
        {16, {D3DFMT_P8}, {}, true, T | P8 | RASTER_FORMAT_888, RASTER_FORMAT_565},
        {32, {D3DFMT_P8}, {}, true, T | P8 | RASTER_FORMAT_888, RASTER_FORMAT_888},
        {32, {D3DFMT_L8}, {}, true, T | RASTER_FORMAT_LUM8, RASTER_FORMAT_888},
        {32, {D3DFMT_L8, D3DFMT_X8R8G8B8}, {}, true, T | RASTER_FORMAT_LUM8, RASTER_FORMAT_565},
        {32, {D3DFMT_A4R4G4B4}, {}, true, T | RASTER_FORMAT_4444, RASTER_FORMAT_1555},
        {32,
         {},
         {},
         true,
         T | RASTER_FORMAT_565 | RASTER_FORMAT_MIPMAP,
         RASTER_FORMAT_565 | RASTER_FORMAT_MIPMAP},
        {16, {}, {}, true, CT, RASTER_FORMAT_565},
        {32, {}, {}, true, CT, RASTER_FORMAT_888},
        {16, {}, {}, true, CT | RASTER_FORMAT_8888, RASTER_FORMAT_4444},
        {16, {}, {D3DFMT_A4R4G4B4}, true, CT | RASTER_FORMAT_8888, RASTER_FORMAT_1555},
        {16,
         {},
         {D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5},
         true,
         CT | RASTER_FORMAT_4444,
         RASTER_FORMAT_565},
        {32, {}, {}, true, CT | RASTER_FORMAT_1555, RASTER_FORMAT_8888},
        {32, {}, {D3DFMT_A8R8G8B8}, true, CT | RASTER_FORMAT_4444, RASTER_FORMAT_888},
        {32, {}, {}, true, CT | RASTER_FORMAT_LUM8, RASTER_FORMAT_888},
    };
    // Saved before the loop, so that each row sets or clears the palette bit on the original value
    // and not on what the row before left.
    const uint32_t caps = g_d3d8.caps.TextureCaps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags + static_cast<int32_t>(c.display) * 0x10000);
        SetDisplay(c.display);
        Filter().refusedTextures = c.refused;
        Filter().refusedTargets = c.refusedTargets;
        g_d3d8.caps.TextureCaps = c.alphaPalette ? (caps | D3DPTEXTURECAPS_ALPHAPALETTE)
                                                 : (caps & ~D3DPTEXTURECAPS_ALPHAPALETTE);
        EXPECT_EQ(D3D8RasterFindFormat(c.flags & 7, c.flags), c.answer);
    }
    // Depth and camera rasters take no format of their own.
    const int32_t z = g_d3d8.zBufferDepth == 16 ? RASTER_FORMAT_16 : RASTER_FORMAT_32;
    // The depth format comes from the device's depth buffer: 16 bits if that has 16, otherwise 32.
    EXPECT_EQ(D3D8RasterFindFormat(RASTER_TYPE_ZBUFFER, RASTER_TYPE_ZBUFFER), z);
    EXPECT_EQ(TakeError(), ERR_NONE);
    // A refused request still returns the format that was asked for, so only the error tells the
    // caller that it failed.
    EXPECT_EQ(D3D8RasterFindFormat(RASTER_TYPE_ZBUFFER, RASTER_FORMAT_565), RASTER_FORMAT_565);
    EXPECT_EQ(TakeError(), ERR_UNSUPPORTED_FORMAT);
    EXPECT_EQ(D3D8RasterFindFormat(RASTER_TYPE_CAMERA, RASTER_FORMAT_565), RASTER_FORMAT_565);
    EXPECT_EQ(TakeError(), ERR_UNSUPPORTED_FORMAT);
    // Type 3 is not accepted. Only the error is checked, as the return value says nothing about
    // failure.
    D3D8RasterFindFormat(3, 0);
    EXPECT_EQ(TakeError(), ERR_UNSUPPORTED_FORMAT);
}

TEST_F(Conversions, ImageFindRasterFormatClampsAndChoosesByType) {
    // Makes the card one that takes only power-of-two textures, with no conditional exception, so
    // that the size has to be clamped.
    g_d3d8.caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
    g_d3d8.caps.TextureCaps &= ~D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    Image* opaque = MakeImage(300, 200, [](int32_t, int32_t, uint8_t* p) {
        p[0] = p[1] = p[2] = 1;
        p[3] = 255;
    });
    int32_t w = 0, h = 0, depth = 0, flags = 0;
    ASSERT_NE(ImageFindRasterFormat(opaque,
                                    RASTER_TYPE_TEXTURE | RASTER_FORMAT_MIPMAP | RASTER_FORMAT_4444,
                                    &w, &h, &depth, &flags),
              nullptr);
    // Sizes go down to the power of two below, not up: 300 to 256 and 200 to 128.
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(depth, 32);
    // The requested 4444 gives way to 888, the best format for an opaque image, while the mipmap
    // bit of the request is kept.
    EXPECT_EQ(flags, RASTER_TYPE_TEXTURE | RASTER_FORMAT_888 | RASTER_FORMAT_MIPMAP);
    // A palettised image asks for a palettised texture; its table depth is 32.
    Image* indexed = MakeIndexedImage(16, 16, 8);
    ASSERT_NE(ImageFindRasterFormat(indexed, RASTER_TYPE_TEXTURE, &w, &h, &depth, &flags), nullptr);
    EXPECT_EQ(flags, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    EXPECT_EQ(depth, 32);
    // Normal rasters drop the mip bits.
    ASSERT_NE(ImageFindRasterFormat(indexed, RASTER_FORMAT_MIPMAP, &w, &h, &depth, &flags),
              nullptr);
    EXPECT_EQ(flags, RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    // A width that no successful call would give, to show that a refused type leaves the outputs
    // untouched.
    w = -1;
    EXPECT_EQ(ImageFindRasterFormat(indexed, 7, &w, &h, &depth, &flags), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(TakeError(), ERR_UNSUPPORTED_FORMAT);
}

// Channel values every format holds exactly: top bits only.
uint8_t Exact(int32_t format, int32_t channel, int32_t x, int32_t y) {
    // Bits that the format keeps for this channel. Both 555 and 1555 fall through to 5, as do red
    // and blue of 565.
    const int32_t bits = format == RASTER_FORMAT_4444                                    ? 4
                         : (format == RASTER_FORMAT_565 && channel == 1)                 ? 6
                         : (format == RASTER_FORMAT_8888 || format == RASTER_FORMAT_888) ? 8
                                                                                         : 5;
    // The factors make neighbouring pixels and channels differ. For green in 565 at x = 2, y = 1
    // the sum is 74 + 91 + 53 = 218, the low six bits are 26, and 26 << 2 = 104 survives the trip
    // unchanged.
    const int32_t v = (x * 37 + y * 91 + channel * 53) & ((1 << bits) - 1);
    return static_cast<uint8_t>(v << (8 - bits));
}

TEST_F(Conversions, ImagesRoundTripThroughEachRasterFormat) {
    struct Case {
        int32_t format;
        bool alpha;       // the format keeps alpha
        bool alphaOneBit; // only the top bit of alpha
    };
    const Case cases[] = {
        {RASTER_FORMAT_8888, true, false}, {RASTER_FORMAT_888, false, false},
        {RASTER_FORMAT_565, false, false}, {RASTER_FORMAT_555, false, false},
        {RASTER_FORMAT_1555, true, true},  {RASTER_FORMAT_4444, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Thirteen 16-bit pixels make a row of 26 bytes, which is no multiple of four, so code
        // that ignored the stride would be likely to shift the rows.
        Image* in = MakeImage(13, 7, [&](int32_t x, int32_t y, uint8_t* p) {
            for (int32_t ch = 0; ch < 3; ++ch) p[ch] = Exact(c.format, ch, x, y);
            // Alpha also has to be exact. One bit can hold only 0 or 255. For 4444 the nibble
            // stops at 14, because 15 would come back as 255 and not 0xF0. The last form peaks at
            // 12 x 19 + 6 = 234 and so fits a byte.
            p[3] = c.alphaOneBit
                       ? ((x + y) % 2 ? 255 : 0)
                       : (c.format == RASTER_FORMAT_4444 ? static_cast<uint8_t>(((x + y) % 15) << 4)
                                                         : static_cast<uint8_t>(x * 19 + y));
        });
        Raster* raster = RasterCreate(13, 7, 0, RASTER_TYPE_TEXTURE | c.format);
        ASSERT_NE(raster, nullptr);
        ASSERT_EQ(RasterSetFromImage(raster, in), raster);
        EXPECT_EQ(D3D8RasterGetExtension(raster)->alpha, c.alpha ? 1 : 0);
        // Filled with 0xAB first, so a pixel that the conversion skipped cannot pass for a
        // converted one.
        Image* out =
            MakeImage(13, 7, [](int32_t, int32_t, uint8_t* p) { std::memset(p, 0xAB, 4); });
        ASSERT_EQ(ImageSetFromRaster(out, raster), out);
        for (int32_t y = 0; y < 7; ++y) {
            for (int32_t x = 0; x < 13; ++x) {
                const uint8_t* a = in->pixels + y * in->stride + 4 * x;
                const uint8_t* b = out->pixels + y * out->stride + 4 * x;
                ASSERT_EQ(b[0], a[0]) << x << "," << y;
                ASSERT_EQ(b[1], a[1]);
                ASSERT_EQ(b[2], a[2]);
                // Formats without alpha must read back as opaque, whatever the source alpha was.
                ASSERT_EQ(b[3], c.alpha ? a[3] : 255);
            }
        }
        EXPECT_EQ(raster->pixels, nullptr); // both conversions unlocked
        RasterDestroy(raster);
    }
}

TEST_F(Conversions, PalettisedAndLuminanceRastersRoundTrip) {
    // An 8-bit picture into a palettised texture: indices and palette exact.
    Image* indexed = MakeIndexedImage(9, 5, 8);
    Raster* pal =
        RasterCreate(9, 5, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    ASSERT_NE(pal, nullptr);
    ASSERT_EQ(RasterSetFromImage(pal, indexed), pal);
    Image* back = Track(ImageCreate(9, 5, 8));
    ASSERT_NE(ImageAllocatePixels(back), nullptr);
    ASSERT_EQ(ImageSetFromRaster(back, pal), back);
    // Compared row by row, because only the first 9 bytes of a row are pixels and the two strides
    // need not agree.
    for (int32_t y = 0; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(back->pixels + y * back->stride,
                                 indexed->pixels + y * indexed->stride, 9));
    // 256 entries of four bytes each.
    EXPECT_EQ(0, std::memcmp(back->palette, indexed->palette, 1024));
    // The device holds the uploaded palette.
    PALETTEENTRY entries[256] = {};
    g_d3d8.device->GetPaletteEntries(D3D8RasterGetExtension(pal)->palette->number, entries);
    // Entry 3 starts at byte 12 of the image palette, red first.
    EXPECT_EQ(entries[3].peRed, indexed->palette[12]);

    // A 32-bit picture of few colours is quantised exactly; an opaque result drops alpha.
    Raster* quant =
        RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888);
    ASSERT_NE(quant, nullptr);
    // One colour for each 4 x 4 quadrant, k = 0 to 3. Four colours fit easily in 256 entries, so
    // quantising need not lose anything.
    Image* four = MakeImage(8, 8, [](int32_t x, int32_t y, uint8_t* p) {
        const int32_t k = (x / 4) + 2 * (y / 4);
        p[0] = static_cast<uint8_t>(k * 64);
        p[1] = static_cast<uint8_t>(255 - k * 64);
        p[2] = 128;
        p[3] = 255;
    });
    ASSERT_EQ(RasterSetFromImage(quant, four), quant);
    // The raster stores its format bits shifted down by 8, and the shift back lets them be
    // compared with the flags. The request was for a palette with alpha, but the raster ends up
    // with 888.
    EXPECT_EQ(quant->format << 8, RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    EXPECT_EQ(D3D8RasterGetExtension(quant)->alpha, 0);
    Image* colours = MakeImage(8, 8, [](int32_t, int32_t, uint8_t* p) { std::memset(p, 0, 4); });
    ASSERT_EQ(ImageSetFromRaster(colours, quant), colours);
    // All 256 bytes are compared in one go, which relies on both images having rows of exactly 32
    // bytes.
    EXPECT_EQ(0, std::memcmp(colours->pixels, four->pixels, static_cast<size_t>(8 * 4 * 8)));

    // Luminance: the weighted grey of each pixel, alpha-scaled.
    Raster* lum = RasterCreate(2, 1, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_LUM8);
    ASSERT_NE(lum, nullptr);
    Image* two = MakeImage(2, 1, [](int32_t x, int32_t, uint8_t* p) {
        // The first pixel has a grey of about 124, which alpha 128 halves to 62. Opaque white
        // stays at 255.
        const uint8_t c[2][4] = {{200, 100, 50, 128}, {255, 255, 255, 255}};
        std::memcpy(p, c[x], 4);
    });
    ASSERT_EQ(RasterSetFromImage(lum, two), lum);
    Image* grey = MakeImage(2, 1, [](int32_t, int32_t, uint8_t* p) { std::memset(p, 0, 4); });
    ASSERT_EQ(ImageSetFromRaster(grey, lum), grey);
    EXPECT_EQ(grey->pixels[0], 62);
    EXPECT_EQ(grey->pixels[3], 255);
    EXPECT_EQ(grey->pixels[4], 255);
    for (Raster* r : {pal, quant, lum}) RasterDestroy(r);
}

TEST_F(Conversions, PalettisedImagesIntoColourRastersGoThroughTheirPalette) {
    Image* indexed = MakeIndexedImage(6, 3, 4);
    for (int32_t format : {RASTER_FORMAT_8888, RASTER_FORMAT_565}) {
        SCOPED_TRACE(format);
        Raster* raster = RasterCreate(6, 3, 0, RASTER_TYPE_TEXTURE | format);
        ASSERT_NE(raster, nullptr);
        ASSERT_EQ(RasterSetFromImage(raster, indexed), raster);
        Image* out = MakeImage(6, 3, [](int32_t, int32_t, uint8_t* p) { std::memset(p, 0, 4); });
        ASSERT_EQ(ImageSetFromRaster(out, raster), out);
        // 565 keeps the top five bits of red, so the expected value loses its low three.
        const uint8_t mask = format == RASTER_FORMAT_8888 ? 0xFF : 0xF8;
        for (int32_t i = 0; i < 6 * 3; ++i) {
            // The palette entry of pixel i, at row i / 6 and column i % 6, with one index per byte
            // even though this is a 4-bit image.
            const uint8_t* e =
                indexed->palette + 4 * indexed->pixels[(i / 6) * indexed->stride + i % 6];
            EXPECT_EQ(out->pixels[(i / 6) * out->stride + 4 * (i % 6)], e[0] & mask);
        }
        RasterDestroy(raster);
    }
}

TEST_F(Conversions, WritingALowerLevelKeepsThePaletteOfLevelZero) {
    Raster* raster = RasterCreate(8, 8, 0,
                                  RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888 |
                                      RASTER_FORMAT_MIPMAP);
    ASSERT_NE(raster, nullptr);
    Image* level0 = MakeIndexedImage(8, 8, 8);
    ASSERT_EQ(RasterSetFromImage(raster, level0), raster);
    Image* level1 = Track(ImageCreate(4, 4, 8));
    ASSERT_NE(ImageAllocatePixels(level1), nullptr);
    // A palette unlike that of level 0, so that an unwanted upload would show in the comparison
    // below.
    std::memset(level1->palette, 0x55, 1024);
    std::memset(level1->pixels, 9, static_cast<size_t>(level1->stride * 4));
    // With level 1 already locked, the conversion writes into that level, and the lock remains the
    // caller's to release.
    ASSERT_NE(RasterLock(raster, 1, RASTER_LOCK_WRITE | RASTER_LOCK_NO_FETCH), nullptr);
    ASSERT_EQ(RasterSetFromImage(raster, level1), raster);
    RasterUnlock(raster);
    EXPECT_EQ(0,
              std::memcmp(D3D8RasterGetExtension(raster)->palette->entries, level0->palette, 1024));
    // Locked again for reading: the indices did reach level 1, although the palette that came with
    // them was ignored.
    ASSERT_NE(RasterLock(raster, 1, RASTER_LOCK_READ), nullptr);
    EXPECT_EQ(raster->pixels[0], 9);
    RasterUnlock(raster);
    RasterDestroy(raster);
}

TEST_F(Conversions, ImagesFromRastersRefuseWhatTheyCannotHold) {
    Raster* colour = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565);
    ASSERT_NE(colour, nullptr);
    Image* indexed = MakeIndexedImage(4, 4, 8);
    // A palettised image cannot take the pixels of a colour raster; the call returns null and sets
    // a driver error.
    EXPECT_EQ(ImageSetFromRaster(indexed, colour), nullptr);
    EXPECT_EQ(TakeError(), ERR_DRIVER);
    Image* nibbles = MakeIndexedImage(4, 4, 4);
    EXPECT_EQ(ImageSetFromRaster(nibbles, colour), nullptr);
    EXPECT_EQ(TakeError(), ERR_DRIVER);
    // The refusals leave the raster unlocked.
    EXPECT_EQ(colour->pixels, nullptr);
    // A compressed raster converts to nothing and leaves the image alone.
    D3D8RasterGetExtension(colour)->compression = D3DFMT_DXT1;
    Image* out = MakeImage(4, 4, [](int32_t, int32_t, uint8_t* p) { std::memset(p, 7, 4); });
    EXPECT_EQ(ImageSetFromRaster(out, colour), nullptr);
    EXPECT_EQ(TakeError(), ERR_DRIVER);
    EXPECT_EQ(out->pixels[0], 7);
    // The field was set by hand on an ordinary 565 raster, so it has to be cleared before the
    // raster is converted again.
    D3D8RasterGetExtension(colour)->compression = 0;
    // An image of another size is resampled to the raster.
    Image* big = MakeImage(8, 8, [](int32_t, int32_t, uint8_t* p) {
        p[0] = 255;
        p[1] = p[2] = 0;
        p[3] = 255;
    });
    ASSERT_EQ(RasterSetFromImage(colour, big), colour);
    ASSERT_EQ(ImageSetFromRaster(out, colour), out);
    // The picture is one flat colour, so the resampling from 8 x 8 to 4 x 4 cannot change it; 248
    // is just 255 cut to the five bits of red.
    EXPECT_EQ(out->pixels[0], 248);
    EXPECT_EQ(out->pixels[1], 0);
    RasterDestroy(colour);
}

TEST_F(Conversions, MipLevelsAreBuiltFromLevelZero) {
    Raster* raster =
        RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP);
    ASSERT_NE(raster, nullptr);
    // Levels of 4, 2 and 1 pixels.
    ASSERT_EQ(RasterGetNumLevels(raster), 3);
    // Four 2 x 2 blocks of one colour each.
    Image* image = MakeImage(4, 4, [](int32_t x, int32_t y, uint8_t* p) {
        // The block number, 0 to 3 in reading order. Each block shrinks to exactly one pixel of
        // level 1, so its colour should come through nearly unchanged.
        const int32_t k = (x / 2) + 2 * (y / 2);
        p[0] = static_cast<uint8_t>(k * 80);
        p[1] = 40;
        p[2] = static_cast<uint8_t>(200 - k * 40);
        p[3] = 255;
    });
    ASSERT_EQ(RasterGenerateMipmapsDefault(raster, image), raster);
    ASSERT_NE(RasterLock(raster, 1, RASTER_LOCK_READ), nullptr);
    // While a level is locked, the raster's width is that of the level and not of the whole
    // raster.
    EXPECT_EQ(raster->width, 2);
    for (int32_t k = 0; k < 4; ++k) {
        // Pixel k of the 2 x 2 level, in the same order as the blocks.
        const uint8_t* p = raster->pixels + (k / 2) * raster->stride + 4 * (k % 2);
        EXPECT_NEAR(p[2], k * 80, 1) << k; // red in the B, G, R, A layout
        EXPECT_NEAR(p[0], 200 - k * 40, 1);
    }
    RasterUnlock(raster);
    ASSERT_NE(RasterLock(raster, 2, RASTER_LOCK_READ), nullptr);
    EXPECT_EQ(raster->width, 1);
    // The average of the four reds is 480 / 4 = 120. The tolerance is wider than for level 1, as
    // rounding may have happened twice on the way down.
    EXPECT_NEAR(raster->pixels[2], (0 + 80 + 160 + 240) / 4, 2);
    EXPECT_EQ(raster->pixels[3], 255);
    RasterUnlock(raster);
    RasterDestroy(raster);
}

} // namespace

namespace {

TEST_F(Conversions, CameraRastersReadBackTheFrame) {
    Raster* camera = RasterCreate(800, 600, 0, RASTER_TYPE_CAMERA);
    ASSERT_NE(camera, nullptr);
    // The clear colour is packed as alpha, red, green, blue, so the image must read 0x33, 0x66,
    // 0x99 in its own channel order.
    ASSERT_TRUE(SUCCEEDED(g_d3d8.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0)));
    Image* frame = MakeImage(800, 600, [](int32_t, int32_t, uint8_t* p) { std::memset(p, 0, 4); });
    ASSERT_EQ(ImageSetFromRaster(frame, camera), frame);
    // Byte offsets of the first pixel, the last one of the first row and one in the middle of the
    // last row. They assume rows of 800 x 4 bytes without padding.
    for (const int32_t at : {0, 799 * 4, 599 * 800 * 4 + 400 * 4}) {
        const uint8_t* p = frame->pixels + at;
        EXPECT_EQ(p[0], 0x33);
        EXPECT_EQ(p[1], 0x66);
        EXPECT_EQ(p[2], 0x99);
        EXPECT_EQ(p[3], 255);
    }
    RasterDestroy(camera);
}

} // namespace
