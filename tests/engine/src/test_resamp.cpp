/*
 * Checks the image resampler and the palette quantiser, mostly against pixel values worked out by
 * hand, with one test on generated pictures. A first fixture builds 32-bit images from pixel lists
 * and reads pixels back; a second, derived from it, adds a quantiser set up and released around
 * each test. The quantiser tests keep one order: add an image, make a palette from the collected
 * samples, then map pixels to its indices. Images have no automatic owner, so the tests end by
 * destroying them by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "engine/src/image.h"
#include "engine/src/palquant.h"
#include "engine/src/resamp.h"
#include "tests/engine/src/picture_fixture.h"

namespace {

using Colour = std::array<uint8_t, 4>;

class Resampling : public PictureTest {
protected:
    // Takes pixels row by row and needs at least width * height of them, as the list is indexed
    // without a check. Pixels are copied one at a time because rows start at multiples of the
    // image's stride, which need not equal width * 4. The caller frees the result with
    // ImageDestroy.
    static Image* Rgba(int32_t width, int32_t height, const std::vector<Colour>& pixels) {
        Image* image = ImageCreate(width, height, 32);
        EXPECT_NE(ImageAllocatePixels(image), nullptr);
        for (int32_t i = 0; i < width * height; ++i) {
            std::memcpy(image->pixels + (i / width) * image->stride + (i % width) * 4,
                        pixels[static_cast<size_t>(i)].data(), 4);
        }
        return image;
    }
    // No bounds check: x and y must lie inside an image that is 32 bits deep.
    static Colour At(const Image* image, int32_t x, int32_t y) {
        Colour c;
        std::memcpy(c.data(), image->pixels + y * image->stride + x * 4, 4);
        return c;
    }
};

TEST_F(Resampling, HalvingWeighsTheSecondColumnAndRowBy65535Over65536) {
    // Each 2 x 2 block has 255 in one pair of pixels: the first column or row
    // weighs 1, the second 65535/65536, so the first pair rounds up to 128.
    const Colour W{255, 255, 255, 255}, K{0, 0, 0, 255};
    // In rows: WWWK, KKWK, KWKK, KWKK. A lit pair gives 255 / 1.99998 = 127.501 when it comes
    // first and 127.499 when it comes second, so equal coverage ends as 128 or 127.
    Image* source = Rgba(4, 4, {W, W, W, K, K, K, W, K, K, W, K, K, K, W, K, K});
    Image* half = ImageResample(source, 2, 2);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->depth, 32);
    EXPECT_EQ(At(half, 0, 0), (Colour{128, 128, 128, 255})); // top row lit
    EXPECT_EQ(At(half, 1, 0), (Colour{128, 128, 128, 255})); // left column lit
    EXPECT_EQ(At(half, 0, 1), (Colour{127, 127, 127, 255})); // right column lit
    EXPECT_EQ(At(half, 1, 1), (Colour{0, 0, 0, 255}));
    ImageDestroy(half);
    ImageDestroy(source);

    // One lit pixel of four: a quarter, whichever corner.
    Image* corner = Rgba(2, 2, {K, K, K, W});
    // 255 / 4 = 63.75; the slightly smaller weight of the last corner is too little to stop it
    // rounding to 64.
    Image* one = ImageResample(corner, 1, 1);
    EXPECT_EQ(At(one, 0, 0), (Colour{64, 64, 64, 255}));
    ImageDestroy(one);
    ImageDestroy(corner);
}

TEST_F(Resampling, EnlargingRepeatsPixelsAndSameSizeCopies) {
    const Colour A{10, 20, 30, 40}, B{200, 150, 100, 50};
    Image* source = Rgba(2, 1, {A, B});
    Image* wide = ImageResample(source, 4, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(At(wide, 0, 0), A);
    EXPECT_EQ(At(wide, 1, 0), A);
    EXPECT_EQ(At(wide, 2, 0), B);
    EXPECT_EQ(At(wide, 3, 0), B);
    Image* tall = ImageResample(source, 2, 3);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(At(tall, 0, y), A);
        EXPECT_EQ(At(tall, 1, y), B);
    }
    float span[4];
    // The span covers 0x8000 of pixel 0 and 0x7FFF of pixel 1. The sum is divided by the covered
    // length, 0xFFFF, and by 255, so red comes out near 0.412: samples are floats from 0 to 1.
    ImageSampleSpan(source, 0x8000, 0x17FFF, 0, span); // half of each pixel
    EXPECT_NEAR(span[0],
                (10.0f * 0.5f + 200.0f * (0x7FFF / 65536.0f)) / 255.0f / (0xFFFF / 65536.0f),
                1e-5f);
    ImageDestroy(wide);
    ImageDestroy(tall);
    ImageDestroy(source);

    // Three pixels into one: the last weighs 65535/65536, close to the mean.
    Image* row = Rgba(3, 1, {{30, 30, 30, 30}, {60, 60, 60, 60}, {90, 90, 90, 90}});
    Image* one = ImageResample(row, 1, 1);
    // The weighted mean is a hair under 60, so simply cutting off the fraction would give 59.
    EXPECT_EQ(At(one, 0, 0), (Colour{60, 60, 60, 60}));
    ImageDestroy(one);
    ImageDestroy(row);
}

TEST_F(Resampling, PalettisedSourcesGoThroughTheirPaletteAndKeepTheGammaFlag) {
    Image* pal = ImageCreate(2, 2, 8);
    ImageAllocatePixels(pal);
    std::memset(pal->pixels, 0, static_cast<size_t>(pal->stride) * 2);
    // Index 5 sits in column 1 of the top row, and its palette entry starts at byte 5 * 4 = 20.
    // Enlarged to 4 x 4, that pixel fills columns 2 and 3 of rows 0 and 1, while (0, 3) falls on
    // index 0.
    pal->pixels[1] = 5;
    const uint8_t entry0[4] = {1, 2, 3, 4}, entry5[4] = {90, 80, 70, 60};
    std::memcpy(pal->palette, entry0, 4);
    std::memcpy(pal->palette + 20, entry5, 4);
    pal->flags |= IMAGE_GAMMA_CORRECTED;
    // Taken after pal is allocated, so once big is destroyed only something left over by the
    // resampler could change the count.
    const int64_t before = CountingMemory::live;
    Image* big = ImageResample(pal, 4, 4);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(At(big, 3, 0), (Colour{90, 80, 70, 60}));
    EXPECT_EQ(At(big, 0, 3), (Colour{1, 2, 3, 4}));
    EXPECT_TRUE(big->flags & IMAGE_GAMMA_CORRECTED);
    EXPECT_EQ(pal->depth, 8); // the source stays as it was
    ImageDestroy(big);
    EXPECT_EQ(CountingMemory::live, before); // the temporary copy is gone

    EXPECT_EQ(ImageResample(pal, 0, 4), nullptr);
    ImageDestroy(pal);
}

TEST_F(Resampling, SourcesBeyondTheFixedPointRangeAreRefused) {
    // 16.16 coordinates cover 32767 source pixels; a wider or taller picture
    // would overflow them and sample outside its rows.
    const Colour C{40, 80, 120, 160};
    // 32767 * 65536 = 2147418112 fits a signed 32-bit integer; 32768 would give 2^31, one past its
    // maximum. Each axis is tried on its own.
    for (const auto& [width, height, fits] :
         {std::tuple{32767, 1, true}, std::tuple{40000, 1, false}, std::tuple{1, 40000, false}}) {
        Image* source =
            Rgba(width, height, std::vector<Colour>(static_cast<size_t>(width) * height, C));
        Image* result = ImageResample(source, width > 1 ? 20000 : 1, height > 1 ? 20000 : 1);
        if (fits) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(At(result, 0, 0), C);
            // The last column samples the far end of the row, where the coordinates are largest.
            EXPECT_EQ(At(result, 19999, 0), C);
            ImageDestroy(result);
        } else {
            EXPECT_EQ(result, nullptr) << width << " x " << height;
            EXPECT_EQ(TakeError(), CoreError(ERR_INVALID_ARGUMENT));
            if (result) ImageDestroy(result);
        }
        ImageDestroy(source);
    }
}

TEST_F(Resampling, EmptyDestinationsAreLeftAlone) {
    const Colour C{40, 80, 120, 160};
    Image* source = Rgba(2, 2, std::vector<Colour>(4, C));
    Image* buffer = Rgba(2, 2, std::vector<Colour>(4, Colour{1, 2, 3, 4}));
    for (const auto& [width, height] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{0, 0}}) {
        // A destination record with pixels but no width or height.
        Image dest = *buffer;
        // dest is a plain copy of the record and shares buffer's pixels, so a stray write would
        // show in buffer. It must not be destroyed itself, since buffer frees those pixels.
        dest.width = width;
        dest.height = height;
        // An empty destination is no error here and the same pointer comes back. ImageResample
        // would have to create an image of that size, so it returns null and reports the argument.
        EXPECT_EQ(ImageResampleBox(&dest, source), &dest);
        EXPECT_EQ(At(buffer, 0, 0), (Colour{1, 2, 3, 4}));
        EXPECT_EQ(ImageResample(source, width, height), nullptr);
        EXPECT_EQ(TakeError(), CoreError(ERR_INVALID_ARGUMENT));
    }
    ImageDestroy(buffer);
    ImageDestroy(source);
}

// GoogleTest builds a new fixture object for each test, so q starts zeroed and no samples carry
// over.
class Quantising : public Resampling {
protected:
    void SetUp() override {
        Resampling::SetUp();
        ASSERT_EQ(PaletteQuantiserInit(&q), 1);
    }
    void TearDown() override {
        PaletteQuantiserRelease(&q);
        Resampling::TearDown();
    }
    // Returns one index per pixel, packed without row padding because the width is passed as the
    // stride. The tests call it once the palette has been made from q.
    std::vector<uint8_t> Map(const Image* image) {
        std::vector<uint8_t> indices(static_cast<size_t>(image->width * image->height));
        PaletteQuantiserMapPixels(indices.data(), image->width, 8, &q, image);
        return indices;
    }
    PaletteQuantiser q{};
};

TEST_F(Quantising, FewColoursKeepTheirOwnEntriesInTreeOrder) {
    std::vector<Colour> colours;
    // Red rises by 25 a step, more than the 8 values of a cell, so the ten colours land in ten
    // separate leaves and none is averaged with another.
    for (int i = 0; i < 10; ++i) {
        colours.push_back(Colour{static_cast<uint8_t>(25 * i), static_cast<uint8_t>(255 - 20 * i),
                                 static_cast<uint8_t>(i * 8), 255});
    }
    Image* image = Rgba(10, 1, colours);
    PaletteQuantiserAddImage(&q, image, 1.0f);
    uint8_t palette[16 * 4];
    // The filler shows that the zeros expected after entry 9 were written by the call.
    std::memset(palette, 0xAA, sizeof palette);
    ASSERT_EQ(PaletteQuantiserMakePalette(palette, 16, &q), 10);
    for (int i = 10; i < 16; ++i) EXPECT_EQ(0, std::memcmp(palette + 4 * i, "\0\0\0\0", 4));
    // Every colour's own index holds it exactly.
    const std::vector<uint8_t> indices = Map(image);
    std::set<uint8_t> distinct(indices.begin(), indices.end());
    EXPECT_EQ(distinct.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        ASSERT_LT(indices[static_cast<size_t>(i)], 10);
        // A lone sample survives the scaling by 255.9999 / 255: it adds less than 1, which
        // truncation drops.
        EXPECT_EQ(0, std::memcmp(palette + 4 * indices[static_cast<size_t>(i)],
                                 colours[static_cast<size_t>(i)].data(), 4));
    }
    // Entries follow the tree depth first: ascending child numbers from the root down.
    for (int i = 1; i < 10; ++i) {
        const uint8_t* prev = palette + 4 * (i - 1);
        const uint8_t* cur = palette + 4 * i;
        // Makes a 20-bit key from the top five bits of each channel, four bits per level, with red
        // worth 8, green 4, blue 2 and alpha 1. The colour {0, 255, 0, 255} gives 0101 at each
        // level, so 0x55555. Strictly rising keys also mean that no two entries share a leaf.
        auto code = [](const uint8_t* c) {
            uint32_t key = 0; // the child numbers from the root down, most significant first
            for (int level = 0; level < 5; ++level) {
                const int bit = 7 - level;
                key = key << 4 | ((c[0] >> bit & 1) << 3 | (c[1] >> bit & 1) << 2 |
                                  (c[2] >> bit & 1) << 1 | (c[3] >> bit & 1));
            }
            return key;
        };
        EXPECT_LT(code(prev), code(cur));
    }
    ImageDestroy(image);
}

TEST_F(Quantising, OneCellAveragesItsSamples) {
    // Colours differing only in their low three bits share a leaf.
    Image* image = Rgba(3, 1, {{8, 64, 200, 255}, {15, 64, 207, 255}, {8, 71, 200, 248}});
    PaletteQuantiserAddImage(&q, image, 1.0f);
    uint8_t palette[256 * 4];
    ASSERT_EQ(PaletteQuantiserMakePalette(palette, 256, &q), 1);
    // trunc(mean / 255 * 255.9999): (31/3, 199/3, 607/3, 758/3) scaled by 255.9999/255.
    const uint8_t expected[4] = {10, 66, 203, 253};
    // The third channel shows the scaling: 607 / 3 = 202.33 becomes 203.13 and is cut to 203,
    // where the plain mean would give 202.
    EXPECT_EQ(0, std::memcmp(palette, expected, 4));
    for (int i = 1; i < 256; ++i) ASSERT_EQ(0, std::memcmp(palette + 4 * i, "\0\0\0\0", 4));
    EXPECT_EQ(Map(image), (std::vector<uint8_t>{0, 0, 0}));
    ImageDestroy(image);
}

TEST_F(Quantising, SplitTakesTheChannelWithTheBestScore) {
    // Two black, two red, one blue into two entries. Cutting red scores
    // 10/3 + 8/2 = 7.33, cutting blue 20/4 + 2/1 = 7: red is cut, leaving
    // {black, black, blue} and {red, red}.
    const Colour K{0, 0, 0, 255}, R{255, 0, 0, 255}, B{0, 0, 255, 255};
    // A side's score is the sum of its squared channel totals, in units of 255, over its pixel
    // count. {black, black, blue} totals alpha 3 and blue 1, so (9 + 1) / 3; {red, red} totals red
    // 2 and alpha 2, so (4 + 4) / 2.
    Image* image = Rgba(5, 1, {K, R, B, K, R});
    PaletteQuantiserAddImage(&q, image, 1.0f);
    uint8_t palette[2 * 4];
    ASSERT_EQ(PaletteQuantiserMakePalette(palette, 2, &q), 2);
    // Entry 0 is the low side of the cut, with a blue of 255.9999 / 3 cut to 85; the red side
    // becomes entry 1.
    const uint8_t expected[8] = {0, 0, 85, 255, 255, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(palette, expected, 8));
    EXPECT_EQ(Map(image), (std::vector<uint8_t>{0, 1, 0, 0, 1}));
    ImageDestroy(image);
}

TEST_F(Quantising, UnsplittableBoxesLeaveZeroEntries) {
    // Two leaves and one entry: box 0 covers everything and the loop stops.
    Image* image = Rgba(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}});
    PaletteQuantiserAddImage(&q, image, 1.0f);
    uint8_t one[4];
    ASSERT_EQ(PaletteQuantiserMakePalette(one, 1, &q), 1);
    // 0.5 * 255.9999 = 127.99995 is truncated, hence 127 and not 128.
    const uint8_t grey[4] = {127, 127, 127, 255};
    EXPECT_EQ(0, std::memcmp(one, grey, 4));
    ImageDestroy(image);
}

// Quantised pixels land on entries of the palette made for them, within the
// colour box the pixel's leaf was put in.
TEST_F(Quantising, PropertyMappedPixelsStayWithinTheirBox) {
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps by definition and the seed is fixed, so each run sees the same
    // pixels. The low bits of such a generator repeat quickly, so bits 16 to 23 are used.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const int32_t maxColours = round % 2 ? 16 : 256;
        const int32_t width = 32 + round * 16;
        std::vector<Colour> pixels;
        for (int i = 0; i < width * 24; ++i) {
            const uint8_t alpha = round >= 4 ? next() : 255;
            // Elements in braces are evaluated from left to right, so the order of the next()
            // calls is fixed; function arguments would not promise that.
            pixels.push_back(Colour{next(), next(), next(), alpha});
        }
        Image* image = Rgba(width, 24, pixels);
        PaletteQuantiser local{};
        ASSERT_EQ(PaletteQuantiserInit(&local), 1);
        PaletteQuantiserAddImage(&local, image, 1.0f);
        std::vector<uint8_t> palette(static_cast<size_t>(maxColours) * 4);
        ASSERT_EQ(PaletteQuantiserMakePalette(palette.data(), maxColours, &local), maxColours);
        std::vector<uint8_t> indices(pixels.size());
        PaletteQuantiserMapPixels(indices.data(), width, 8, &local, image);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t index = indices[i];
            ASSERT_LT(index, maxColours);
            const PaletteQuantiserBox& box = local.boxes[index];
            for (int c = 0; c < 4; ++c) {
                const int v = pixels[i][static_cast<size_t>(c)];
                const int e = palette[4u * index + static_cast<size_t>(c)];
                // Box limits count cells of 8 values, min inclusive and max exclusive. A box from
                // 4 to 6 holds 32 to 47, and its entry is a mean of such values, so a pixel and
                // its entry stay within 2 * 8 = 16 of each other.
                ASSERT_GE(v >> 3, box.min[c]);
                ASSERT_LT(v >> 3, box.max[c]);
                ASSERT_LE(std::abs(v - e), (box.max[c] - box.min[c]) * 8) << "channel " << c;
            }
        }
        PaletteQuantiserRelease(&local);
        ImageDestroy(image);
    }
}

TEST_F(Quantising, GreyRampIntoSixteenEntriesStaysClose) {
    std::vector<Colour> ramp;
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        ramp.push_back(Colour{v, v, v, 255});
    }
    Image* image = Rgba(256, 1, ramp);
    PaletteQuantiserAddImage(&q, image, 1.0f);
    uint8_t palette[16 * 4];
    ASSERT_EQ(PaletteQuantiserMakePalette(palette, 16, &q), 16);
    const std::vector<uint8_t> indices = Map(image);
    int worst = 0;
    // Red alone is compared because the ramp's colour channels are equal. Boxes of exactly two
    // cells would stay within 8: values 0 to 15 average 7.5 and get entry 7.
    for (int i = 0; i < 256; ++i)
        worst = std::max(worst, std::abs(i - palette[4 * indices[static_cast<size_t>(i)]]));
    // 32 cells into 16 boxes: two cells (16 values) per box.
    EXPECT_LE(worst, 16);
    ImageDestroy(image);
}

} // namespace
