/*
 * Tests the bitmap reader and writer on files assembled byte by byte, so that each header field
 * can be set to a good or a bad value. A BmpSpec describes a file, MakeBmp turns it into bytes,
 * and the fixture writes those to a temporary folder and reads them as an Image. Checks then
 * compare colours as red, green, blue and alpha, whether the image is palettised or 32-bit.
 * Writing is tested by reading the result back and by comparing the file with the one made in
 * memory. Refused input must give null and leave the count of live allocations as it was.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "engine/src/plcore/memory.h"
#include "engine/tool/bmp/bmp.h"
#include "tests/engine/src/picture_fixture.h"

namespace {

using Colour = std::array<uint8_t, 4>;

// A bitmap file made field by field.
struct BmpSpec {
    // Size 12 selects the core form with 16-bit dimensions and 3-byte palette entries. Other sizes
    // write the 40-byte info fields. The defaults describe a 2 x 2 picture of 24 bits, whose data
    // takes 16 bytes.
    uint32_t headerSize = 40;
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0;
    // Written as it stands and not derived from the palette, so a test can make the two disagree.
    uint32_t coloursUsed = 0;
    std::vector<Colour> palette; // red, green, blue as stored
    std::vector<uint8_t> data;   // pixel data as stored
    int64_t offsetAdjust = 0;    // added to the honest data offset
};

// Lays out file header, info header, palette, filler and pixel data in that order. Nothing is
// validated, since the malformed cases depend on getting inconsistent files.
std::vector<uint8_t> MakeBmp(const BmpSpec& s) {
    const bool core = s.headerSize == 12;
    const uint32_t entry = core ? 3 : 4;
    // For the default spec this is 14 + 40 + 0 + 0 = 54.
    const uint32_t offset =
        static_cast<uint32_t>(14 + s.headerSize + entry * s.palette.size() + s.offsetAdjust);
    std::vector<uint8_t> out{'B', 'M'};
    PutLE(out, static_cast<uint32_t>(offset + s.data.size()), 4);
    PutLE(out, 0, 4);
    PutLE(out, offset, 4);
    PutLE(out, s.headerSize, 4);
    if (core) {
        PutLE(out, static_cast<uint32_t>(s.width), 2);
        PutLE(out, static_cast<uint32_t>(s.height), 2);
        PutLE(out, 1, 2);
        PutLE(out, s.bits, 2);
    } else {
        // A negative size keeps its bit pattern through the cast, so -2 is stored as 0xFFFFFFFE.
        PutLE(out, static_cast<uint32_t>(s.width), 4);
        PutLE(out, static_cast<uint32_t>(s.height), 4);
        PutLE(out, 1, 2);
        PutLE(out, s.bits, 2);
        PutLE(out, s.compression, 4);
        PutLE(out, 0, 4);
        PutLE(out, 0, 4);
        PutLE(out, 0, 4);
        PutLE(out, s.coloursUsed, 4);
        PutLE(out, 0, 4);
        // Larger headers are padded with zeros up to their stated size: 108 adds 68 bytes. A
        // stated size below 40 still gets the 40 bytes written above.
        for (uint32_t i = 40; i < s.headerSize; ++i) out.push_back(0);
    }
    for (const Colour& c : s.palette) {
        // The spec holds red first, but the file stores blue first, with a fourth byte only in the
        // info form.
        out.push_back(c[2]);
        out.push_back(c[1]);
        out.push_back(c[0]);
        if (!core) out.push_back(0);
    }
    // A positive adjustment puts filler before the pixels, so the offset stays true. A negative
    // one adds nothing and only lowers the stored offset, which then points into what precedes the
    // pixels.
    for (int64_t i = 0; i < s.offsetAdjust; ++i) out.push_back(0xEE);
    out.insert(out.end(), s.data.begin(), s.data.end());
    return out;
}

class Bmp : public PictureTest {
protected:
    Image* Read(const BmpSpec& spec) {
        return BmpReadImage(dir.Write("t.bmp", MakeBmp(spec)).c_str());
    }
    // Gives the colour for either kind of image: 32-bit pixels are copied directly, the others go
    // through a palette of 4-byte entries. Row 0 is the top of the picture.
    static Colour Pixel(const Image* image, int x, int y) {
        const uint8_t* p = image->pixels + y * image->stride;
        Colour c;
        if (image->depth == 32) {
            std::memcpy(c.data(), p + 4 * x, 4);
        } else {
            std::memcpy(c.data(), image->palette + 4 * p[x], 4);
        }
        return c;
    }
    // Palettised images use one whole byte for each pixel, even at depth 4, so x needs no nibble
    // arithmetic.
    static uint8_t Index(const Image* image, int x, int y) {
        return image->pixels[y * image->stride + x];
    }
};

// Rows are rounded up to four bytes: 33 pixels of 1 bit need 5 bytes and take 8, and 9 pixels of 4
// bits also need 5 and take 8. An unknown header form gives 0.
TEST_F(Bmp, LayoutSizes) {
    EXPECT_EQ(BmpRowBytes(BMP_HEADER_INFO, 24, 1), 4);
    EXPECT_EQ(BmpRowBytes(BMP_HEADER_INFO, 24, 2), 8);
    EXPECT_EQ(BmpRowBytes(BMP_HEADER_CORE, 1, 33), 8);
    EXPECT_EQ(BmpRowBytes(BMP_HEADER_INFO, 4, 9), 8);
    EXPECT_EQ(BmpRowBytes(3, 24, 2), 0);
    EXPECT_EQ(BmpHeadersSize(BMP_HEADER_INFO), 54);
    EXPECT_EQ(BmpHeadersSize(BMP_HEADER_CORE), 26);
    EXPECT_EQ(BmpFileHeaderSize(BMP_HEADER_CORE), 14);
    EXPECT_EQ(BmpInfoHeaderSize(0), 0);
}

TEST_F(Bmp, ReadsPalettisedDepths) {
    // 1 bit, core form: 9 x 2, rows bottom first, bits most significant first.
    BmpSpec one;
    one.headerSize = 12;
    one.width = 9;
    one.bits = 1;
    one.palette = {{0, 0, 0, 0}, {250, 240, 230, 0}};
    one.data = {0x80, 0x80, 0, 0,  // bottom row: pixels 0 and 8 set
                0x55, 0x00, 0, 0}; // top row: pixels 1, 3, 5, 7 set
    Image* image = Read(one);
    ASSERT_NE(image, nullptr);
    // One-bit files come out at depth 4.
    EXPECT_EQ(image->depth, 4);
    // 0x55 is 01010101 in binary, and its highest bit is pixel 0, so the odd pixels are set. This
    // row comes second in the file but first in the image.
    EXPECT_EQ((std::vector<uint8_t>(image->pixels, image->pixels + 9)),
              (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(Index(image, 0, 1), 1);
    EXPECT_EQ(Index(image, 8, 1), 1);
    // The stored palette has no usable alpha, so the reader sets it to 255.
    EXPECT_EQ(Pixel(image, 1, 0), (Colour{250, 240, 230, 255}));
    ImageDestroy(image);

    // 4 bit, info form, 3 colours used: high nibble first.
    BmpSpec four;
    four.width = 3;
    four.height = 1;
    four.bits = 4;
    // Only three entries are stored instead of sixteen, and the pixel data follows them directly.
    four.coloursUsed = 3;
    four.palette = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    four.data = {0x21, 0x00, 0, 0};
    image = Read(four);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 4);
    // The byte 0x21 holds index 2 for the left pixel and 1 for the next.
    EXPECT_EQ(Index(image, 0, 0), 2);
    EXPECT_EQ(Index(image, 1, 0), 1);
    EXPECT_EQ(Pixel(image, 0, 0), (Colour{7, 8, 9, 255}));
    ImageDestroy(image);

    // 8 bit: colours used 0 reads all 256 entries, 16 reads 16.
    for (uint32_t used : {0u, 16u}) {
        BmpSpec eight;
        eight.width = 2;
        eight.height = 1;
        eight.bits = 8;
        eight.coloursUsed = used;
        for (uint32_t i = 0; i < (used ? used : 256); ++i) {
            eight.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 0});
        }
        // Index 15 is the last entry of the 16-colour palette, so both palettes can serve it.
        eight.data = {15, 3, 0, 0};
        image = Read(eight);
        ASSERT_NE(image, nullptr) << used;
        EXPECT_EQ(image->depth, 8);
        EXPECT_EQ(Index(image, 0, 0), 15);
        EXPECT_EQ(Pixel(image, 0, 0), (Colour{15, 240, 7, 255}));
        EXPECT_EQ(Pixel(image, 1, 0), (Colour{3, 252, 7, 255}));
        ImageDestroy(image);
    }
}

TEST_F(Bmp, ReadsTrueColourDepths) {
    struct Case {
        uint16_t bits;
        uint32_t compression;
        std::vector<uint8_t> data; // one row of 2 pixels
        Colour first, second;
    };
    // The 16-bit values are split 5-6-5 and shifted up: 0xF81F has red and blue 31, giving 31 * 8
    // = 0xF8, and 0x07E0 has green 63, giving 63 * 4 = 0xFC. In 32-bit pixels the fourth byte,
    // here 99 and 98, is dropped and alpha becomes 255.
    const std::vector<Case> cases = {
        {16, 0, {0x1F, 0xF8, 0xE0, 0x07, 0, 0, 0, 0}, {0xF8, 0, 0xF8, 255}, {0, 0xFC, 0, 255}},
        {24, 0, {1, 2, 3, 4, 5, 6, 0, 0}, {3, 2, 1, 255}, {6, 5, 4, 255}},
        // The compression field of 24- and 32-bit files is ignored.
        {24, 1, {1, 2, 3, 4, 5, 6, 0, 0}, {3, 2, 1, 255}, {6, 5, 4, 255}},
        {32, 3, {1, 2, 3, 99, 4, 5, 6, 98}, {3, 2, 1, 255}, {6, 5, 4, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BmpSpec spec;
        spec.height = 2;
        spec.bits = c.bits;
        spec.compression = c.compression;
        spec.data = c.data;
        // At 16 bits a row takes only 4 bytes, so that case already holds both rows and these
        // zeros simply trail the picture.
        spec.data.insert(spec.data.end(), spec.data.size(), 0); // the top row is black
        Image* image = Read(spec);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->depth, 32);
        // The row stored first is the bottom one, which is row 1 of the image.
        EXPECT_EQ(Pixel(image, 0, 1), c.first);
        EXPECT_EQ(Pixel(image, 1, 1), c.second);
        EXPECT_EQ(Pixel(image, 0, 0), (Colour{0, 0, 0, 255}));
        ImageDestroy(image);
    }

    // A negative height stores the top row first.
    BmpSpec topDown;
    topDown.height = -2;
    topDown.data = {10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Image* image = Read(topDown);
    ASSERT_NE(image, nullptr);
    // The sign only tells the row order; the image gets the positive height.
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(Pixel(image, 0, 0), (Colour{30, 20, 10, 255}));
    ImageDestroy(image);
}

// Calls the row converter directly, which reaches the 15-bit layout and the flag for run-length
// rows without a file.
TEST_F(Bmp, ConvertRowFifteenBitsAndUnknownLayouts) {
    Image* image = ImageCreate(1, 1, 32);
    ImageAllocatePixels(image);
    const uint8_t v[2] = {0x1F, 0x7C}; // 0x7C1F: red 31, green 0, blue 31
    // Five bits for each channel, shifted up by three: 31 becomes 0xF8.
    EXPECT_EQ(BmpConvertRow(image, 0, v, 15, false), 1);
    EXPECT_EQ(Pixel(image, 0, 0), (Colour{0xF8, 0, 0xF8, 255}));
    const uint8_t rgb[3] = {1, 2, 3};
    EXPECT_EQ(BmpConvertRow(image, 0, rgb, 24, true), 1); // run-length rows keep stored order
    EXPECT_EQ(Pixel(image, 0, 0), (Colour{1, 2, 3, 255}));
    // A depth the converter does not know gives 0 and records an error.
    EXPECT_EQ(BmpConvertRow(image, 0, rgb, 2, false), 0);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_BAD_IMAGE}));
    // The image has one row, so row 1 lies past its end and is refused before anything is written.
    EXPECT_EQ(BmpConvertRow(image, 1, rgb, 24, false), 0); // no such row
    ImageDestroy(image);
}

// Rows are encoded as pairs of count and value. A zero count introduces an escape: 0 ends the row,
// 1 ends the bitmap, 2 is a delta, and 3 or more gives that many literal bytes, padded to an even
// number.
TEST_F(Bmp, RunLengthRows) {
    BmpSpec spec;
    spec.width = 6;
    spec.height = 3;
    spec.bits = 8;
    spec.compression = BMP_COMPRESSION_RLE8;
    spec.coloursUsed = 8;
    for (uint8_t i = 0; i < 8; ++i) spec.palette.push_back({i, i, i, 0});
    spec.data = {
        3, 1, 0, 3, 4, 5, 6, 0, 0, 0, // bottom: run of three 1s, literal 4 5 6 (padded), end of row
        9, 2, 0, 0,                   // middle: a run past the row's end is clipped
        2, 7, 0, 1,                   // top: two 7s, then the end of the bitmap
    };
    Image* image = Read(spec);
    ASSERT_NE(image, nullptr);
    // The first encoded row is the bottom of the picture, so it lands in row 2.
    const uint8_t* bottom = image->pixels + 2 * image->stride;
    EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 6), (std::vector<uint8_t>{1, 1, 1, 4, 5, 6}));
    const uint8_t* middle = image->pixels + image->stride;
    EXPECT_EQ(std::vector<uint8_t>(middle, middle + 6), (std::vector<uint8_t>(6, 2)));
    // The row buffer is not cleared between rows.
    EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 6),
              (std::vector<uint8_t>{7, 7, 2, 2, 2, 2}));
    ImageDestroy(image);

    // A delta escape fails the read.
    spec.data = {2, 1, 0, 2, 1, 1, 0, 1};
    const int64_t before = CountingMemory::live;
    EXPECT_EQ(Read(spec), nullptr);
    EXPECT_EQ(CountingMemory::live, before);
}

TEST_F(Bmp, WrittenThumbnailReadsBack) {
    // The widths give rows of 3, 6 and 15 bytes that are padded by 1, 2 and 1.
    for (int32_t width : {1, 2, 5}) {
        SCOPED_TRACE(width);
        Image* image = ImageCreate(width, 3, 32);
        ImageAllocatePixels(image);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = image->pixels + y * image->stride + 4 * x;
                // Red depends on both x and y and reaches at most 162, so swapped rows or columns
                // would show. The alpha of 17 must not come back.
                p[0] = static_cast<uint8_t>(40 * x + y), p[1] = static_cast<uint8_t>(7 * y),
                p[2] = 200, p[3] = 17;
            }
        const std::string path = dir.Path("save grab.bmp");
        ASSERT_EQ(BmpWriteImage(image, path.c_str()), image);
        const std::vector<uint8_t> bytes = dir.Read(path);
        // The same bytes made in memory.
        StreamMemory memory{nullptr, 0};
        ASSERT_TRUE(BmpWriteImageMemory(image, &memory));
        EXPECT_EQ(std::vector<uint8_t>(memory.start, memory.start + memory.length), bytes);
        // The memory writer hands its buffer to the caller, who frees it with the engine's own
        // function.
        EngineFree(memory.start);
        const size_t rowBytes = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
        // For width 5 this is 54 + 3 * 16 = 102 bytes.
        ASSERT_EQ(bytes.size(), 54 + 3 * rowBytes);
        // The two low bytes of the size field are enough, since the largest file here has 102
        // bytes.
        EXPECT_EQ(bytes[2] | bytes[3] << 8, static_cast<int>(bytes.size()));
        EXPECT_EQ(bytes[10], 54);
        EXPECT_EQ(bytes[28], 24);
        // First stored row is the bottom one, blue first, then zero padding.
        EXPECT_EQ(bytes[54], 200);
        // Red of pixel (0, 2) is 40 * 0 + 2.
        EXPECT_EQ(bytes[56], 2);
        for (size_t i = 3 * static_cast<size_t>(width); i < rowBytes; ++i)
            EXPECT_EQ(bytes[54 + i], 0);

        Image* back = BmpReadImage(path.c_str());
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->depth, 32);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                Colour expected = Pixel(image, x, y);
                expected[3] = 255; // alpha is not stored
                EXPECT_EQ(Pixel(back, x, y), expected);
            }
        ImageDestroy(back);
        ImageDestroy(image);
    }

    // Palettised images are written through their palette.
    Image* pal = ImageCreate(2, 1, 8);
    ImageAllocatePixels(pal);
    pal->pixels[0] = 3;
    pal->pixels[1] = 0;
    std::memset(pal->palette, 0, 1024);
    // Entry 3 starts at byte 12. Its alpha is left at 0, yet it reads back as 255 because the file
    // does not carry it.
    pal->palette[12] = 11, pal->palette[13] = 22, pal->palette[14] = 33;
    const std::string path = dir.Path("pal.bmp");
    ASSERT_NE(BmpWriteImage(pal, path.c_str()), nullptr);
    Image* back = BmpReadImage(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Pixel(back, 0, 0), (Colour{11, 22, 33, 255}));
    ImageDestroy(back);
    ImageDestroy(pal);
    // The image is assigned inside the call so that it can still be destroyed after the write has
    // returned null.
    EXPECT_EQ(BmpWriteImage(pal = ImageCreate(1, 1, 32), dir.Path("no/such/dir/x.bmp").c_str()),
              nullptr);
    ImageDestroy(pal);
}

// A disk that takes no bytes: the buffered writes fail at the latest when
// the file is closed, and the write says so.
TEST_F(Bmp, FailedWritesAndClosesAreReported) {
    Image* image = ImageCreate(4, 4, 32);
    ASSERT_TRUE(ImageAllocatePixels(image));
    std::memset(image->pixels, 0x40, static_cast<size_t>(image->stride) * 4);
    // The device exists only on some systems, so it is opened once as a probe and the check is
    // skipped where that fails.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        std::fclose(full);
        EXPECT_EQ(BmpWriteImage(image, "/dev/full"), nullptr);
    }
    // An image without pixels makes nothing, in memory either.
    Image* empty = ImageCreate(4, 4, 32);
    // Starts with a made-up pointer and length, so the null check below proves that the failed
    // call reset the pointer itself.
    StreamMemory memory{reinterpret_cast<uint8_t*>(1), 9};
    EXPECT_FALSE(BmpWriteImageMemory(empty, &memory));
    EXPECT_EQ(memory.start, nullptr);
    ImageDestroy(empty);
    ImageDestroy(image);
}

// Each refusal must return null and free whatever was allocated before the fault was found.
TEST_F(Bmp, MalformedFilesAreRefusedWithoutLeaks) {
    BmpSpec good;
    good.data.assign(16, 0);
    Image* image = Read(good);
    ASSERT_NE(image, nullptr);
    ImageDestroy(image);

    struct Case {
        const char* what;
        BmpSpec spec;
        int32_t code; // 0: no error of the reader's own
    };
    // Applies one change to a copy of the good spec, so each case differs from a readable file
    // only in what its name says.
    auto with = [&good](auto change) {
        BmpSpec s = good;
        change(s);
        return s;
    };
    // The good file has 16 data bytes. Height 3 needs 24 at 8 bytes a row, so it asks for more
    // than the file holds.
    std::vector<Case> cases = {
        {"header size 16", with([](BmpSpec& s) { s.headerSize = 16; }), ERR_UNSUPPORTED},
        {"header size 200", with([](BmpSpec& s) { s.headerSize = 200; }), ERR_UNSUPPORTED},
        {"width 0", with([](BmpSpec& s) { s.width = 0; }), ERR_BAD_IMAGE},
        {"negative width", with([](BmpSpec& s) { s.width = -2; }), ERR_BAD_IMAGE},
        {"height 0", with([](BmpSpec& s) { s.height = 0; }), ERR_BAD_IMAGE},
        {"rows beyond the file", with([](BmpSpec& s) { s.height = 3; }), ERR_BAD_IMAGE},
        {"huge size", with([](BmpSpec& s) {
             // A row would need about 6.4e9 bytes and the whole picture about 1.4e19, more than a
             // signed 64-bit number holds. The size check must refuse this and not wrap to a small
             // value.
             s.width = 0x7FFFFFFF;
             s.height = 0x7FFFFFFF;
         }),
         ERR_BAD_IMAGE},
        {"2 bits", with([](BmpSpec& s) { s.bits = 2; }), ERR_UNSUPPORTED},
        {"4-bit run length", with([](BmpSpec& s) {
             s.bits = 4;
             s.compression = 2;
         }),
         ERR_UNSUPPORTED},
        {"run length on 4 bits", with([](BmpSpec& s) {
             s.bits = 4;
             s.compression = 1;
         }),
         ERR_UNSUPPORTED},
        {"bit fields on 16 bits", with([](BmpSpec& s) {
             s.bits = 16;
             s.compression = 3;
         }),
         ERR_UNSUPPORTED},
        {"offset inside the palette", with([](BmpSpec& s) {
             s.bits = 8;
             s.palette.assign(256, Colour{});
             // The true offset is 14 + 40 + 1024 = 1078, so the file states 1070, inside the last
             // palette entries.
             s.offsetAdjust = -8;
         }),
         ERR_BAD_IMAGE},
        {"palette past the file", with([](BmpSpec& s) {
             s.bits = 8;
             // Colours used is 0, which at 8 bits means 256 entries or 1024 bytes, but the whole
             // file has only 54 + 16 + 16 = 86.
             s.palette.assign(4, Colour{});
         }),
         ERR_BAD_IMAGE},
        {"palettised v4 header", with([](BmpSpec& s) {
             s.headerSize = 108;
             s.bits = 8;
             s.coloursUsed = 2;
             s.palette.assign(2, Colour{});
         }),
         ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears any error left by the previous case, so that the one checked below belongs to
        // this read.
        TakeError();
        const int64_t before = CountingMemory::live;
        EXPECT_EQ(Read(c.spec), nullptr);
        EXPECT_EQ(CountingMemory::live, before);
        if (c.code) {
            EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, c.code}));
        }
    }

    // Not a bitmap, cut short, offset past the end.
    const std::vector<uint8_t> whole = MakeBmp(good);
    // The cuts fall inside the file header at 10 bytes, inside the info header at 30, and in the
    // pixel data, which lacks its last byte.
    std::vector<std::vector<uint8_t>> broken = {
        {'B', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        std::vector<uint8_t>(whole.begin(), whole.begin() + 10),
        std::vector<uint8_t>(whole.begin(), whole.begin() + 30),
        std::vector<uint8_t>(whole.begin(), whole.end() - 1),
    };
    std::vector<uint8_t> farOffset = whole;
    // Sets the low half of the data offset to 0xFFFF, far past the 70 bytes of the file.
    farOffset[10] = 0xFF, farOffset[11] = 0xFF;
    broken.push_back(farOffset);
    for (size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE(i);
        const int64_t before = CountingMemory::live;
        EXPECT_EQ(BmpReadImage(dir.Write("b.bmp", broken[i]).c_str()), nullptr);
        EXPECT_EQ(CountingMemory::live, before);
    }
    EXPECT_EQ(BmpReadImage(dir.Path("missing.bmp").c_str()), nullptr);
    // A null path is answered with null, just like a missing file.
    EXPECT_EQ(BmpReadImage(nullptr), nullptr);
}

} // namespace
