/*
 * Checks PngReadImage by writing PNG files into the fixture's directory, reading them back and
 * comparing depth, pixels and palette. Well-formed pictures come from libpng through MakePng;
 * files with false lengths or extreme sizes are put together chunk by chunk with Header and
 * PutChunk. Files the reader must refuse have to return null, and these tests also watch memory or
 * the engine error left behind. A successful read hands over an image that the test destroys
 * itself.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "engine/tool/png/pngread.h"
#include "tests/engine/src/peak_memory.h"
#include "tests/engine/src/picture_fixture.h"
#include "tests/engine/tool/png/png_writer.h"

namespace {

using Colour = std::array<uint8_t, 4>;

// A PNG written by libpng into memory.
std::vector<uint8_t> MakePng(const PngSpec& s) {
    std::vector<uint8_t> out = WritePng(s);
    // GoogleTest allows fatal assertions only in functions returning void, so this records a
    // failure and hands the empty file on.
    if (out.empty()) ADD_FAILURE() << "the test's PNG could not be written";
    return out;
}

class Png : public PictureTest {
protected:
    // Each call writes to the same t.png, and the caller has to destroy the image returned.
    Image* Read(const PngSpec& spec) {
        return PngReadImage(dir.Write("t.png", MakePng(spec)).c_str());
    }
    // Palette entries are four bytes each, in the order red, green, blue, alpha.
    static Colour Entry(const Image* image, int i) {
        Colour c;
        std::memcpy(c.data(), image->palette + 4 * i, 4);
        return c;
    }
    // For 32-bit images only; stride counts bytes, so rows are found without assuming that they
    // are packed tightly.
    static Colour Pixel(const Image* image, int x, int y) {
        Colour c;
        std::memcpy(c.data(), image->pixels + y * image->stride + 4 * x, 4);
        return c;
    }
    // For palette images, which keep one index in a whole byte.
    static uint8_t Index(const Image* image, int x, int y) {
        return image->pixels[y * image->stride + x];
    }
};

TEST_F(Png, PalettesWithLowBitDepthsGiveFourBitImages) {
    struct Case {
        int bitDepth;
        std::vector<uint8_t> row;     // packed, one row of 4 pixels
        std::vector<uint8_t> indices; // what the image holds
    };
    // Samples are packed from the high bits down: 0x50 starts with the bits 0101, 0x1B is 00 01 10
    // 11, and 0xF0 0x2A is the four nibbles 15, 0, 2, 10.
    for (const Case& c : {Case{1, {0x50}, {0, 1, 0, 1}}, Case{2, {0x1B}, {0, 1, 2, 3}},
                          Case{4, {0xF0, 0x2A}, {15, 0, 2, 10}}}) {
        SCOPED_TRACE(c.bitDepth);
        PngSpec spec;
        spec.width = 4;
        spec.height = 1;
        spec.colourType = PNG_COLOR_TYPE_PALETTE;
        spec.bitDepth = c.bitDepth;
        spec.rows = {c.row};
        for (int i = 0; i < (1 << c.bitDepth); ++i) {
            spec.palette.push_back(
                png_color{static_cast<png_byte>(100 + i), 50, static_cast<png_byte>(200 - i)});
        }
        if (c.bitDepth == 1) spec.palette.resize(2);
        Image* image = Read(spec);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->depth, 4);
        EXPECT_EQ(image->flags & IMAGE_OWNS_PIXELS, IMAGE_OWNS_PIXELS);
        // Depth 4 limits the index to 0..15 but does not pack it: four pixels take four bytes.
        EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 4), c.indices);
        // All 16 entries are filled whatever the file holds. With 1-bit input, entries 0 and 1
        // come from the file and entry 2 is the grey (2, 2, 2).
        for (int i = 0; i < 16; ++i) {
            // Palette colours first, the grey ramp after them.
            const Colour expected =
                i < static_cast<int>(spec.palette.size())
                    ? Colour{static_cast<uint8_t>(100 + i), 50, static_cast<uint8_t>(200 - i), 255}
                    : Colour{static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                             static_cast<uint8_t>(i), 255};
            EXPECT_EQ(Entry(image, i), expected) << i;
        }
        ImageDestroy(image);
    }
}

TEST_F(Png, EightBitPaletteWithTransparencyOnTheFirstEntries) {
    PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.colourType = PNG_COLOR_TYPE_PALETTE;
    spec.rows = {{0, 1, 2}, {199, 3, 0}};
    for (int i = 0; i < 200; ++i) spec.palette.push_back(png_color{static_cast<png_byte>(i), 1, 2});
    // Only the first three of the 200 entries get an alpha; the later ones have to come out
    // opaque, and entry 230, past the file's palette, belongs to the grey ramp.
    spec.alphas = {0, 128, 64};
    Image* image = Read(spec);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    // Reads from the second row, so a wrong stride would show here.
    EXPECT_EQ(Index(image, 0, 1), 199);
    EXPECT_EQ(Entry(image, 0), (Colour{0, 1, 2, 0}));
    EXPECT_EQ(Entry(image, 1), (Colour{1, 1, 2, 128}));
    EXPECT_EQ(Entry(image, 2), (Colour{2, 1, 2, 64}));
    EXPECT_EQ(Entry(image, 3), (Colour{3, 1, 2, 255}));
    EXPECT_EQ(Entry(image, 199), (Colour{199, 1, 2, 255}));
    EXPECT_EQ(Entry(image, 230), (Colour{230, 230, 230, 255}));
    ImageDestroy(image);
}

TEST_F(Png, TrueColourAndGreyTypes) {
    struct Case {
        const char* what;
        PngSpec spec;
        int32_t depth;
        Colour first, second; // 32-bit: the two pixels; 8-bit: their palette entries
    };
    auto spec = [](int type, int bits, std::vector<uint8_t> row, bool key = false,
                   bool interlaced = false) {
        PngSpec s;
        s.width = 2;
        s.height = 1;
        s.colourType = type;
        s.bitDepth = bits;
        s.rows = {std::move(row)};
        s.transparentColour = key;
        s.interlaced = interlaced;
        return s;
    };
    // 16-bit samples keep their high byte, so 0x1234 becomes 0x12. Grey without alpha becomes an
    // 8-bit palette image, and 2-bit grey is stretched to the full range: 0x70 starts with the
    // samples 1 and 3, giving 85 and 255. Grey with alpha becomes 32-bit. A transparent colour is
    // ignored: WritePng marks (1, 1, 1), yet that pixel keeps alpha 255.
    const std::vector<Case> cases = {
        {"16-bit RGB",
         spec(PNG_COLOR_TYPE_RGB, 16,
              {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0, 1, 0x80, 0}),
         32,
         {0x12, 0x56, 0x9A, 255},
         {0xFF, 0, 0x80, 255}},
        {"8-bit RGB with a transparent colour",
         spec(PNG_COLOR_TYPE_RGB, 8, {1, 1, 1, 9, 8, 7}, true),
         32,
         {1, 1, 1, 255},
         {9, 8, 7, 255}},
        {"interlaced RGB",
         spec(PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}, false, true),
         32,
         {10, 20, 30, 255},
         {40, 50, 60, 255}},
        {"RGBA",
         spec(PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}),
         32,
         {1, 2, 3, 4},
         {5, 6, 7, 8}},
        {"16-bit RGBA",
         spec(PNG_COLOR_TYPE_RGB_ALPHA, 16, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0}),
         32,
         {1, 2, 3, 4},
         {5, 6, 7, 8}},
        {"grey with alpha",
         spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {77, 200, 3, 0}),
         32,
         {77, 77, 77, 200},
         {3, 3, 3, 0}},
        {"grey", spec(PNG_COLOR_TYPE_GRAY, 8, {5, 250}), 8, {5, 5, 5, 255}, {250, 250, 250, 255}},
        {"2-bit grey",
         spec(PNG_COLOR_TYPE_GRAY, 2, {0x70}),
         8,
         {85, 85, 85, 255},
         {255, 255, 255, 255}},
        {"16-bit grey",
         spec(PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD, 0x01, 0x02}),
         8,
         {0xAB, 0xAB, 0xAB, 255},
         {1, 1, 1, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image* image = Read(c.spec);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->depth, c.depth);
        if (c.depth == 32) {
            EXPECT_EQ(image->palette, nullptr);
            EXPECT_EQ(Pixel(image, 0, 0), c.first);
            EXPECT_EQ(Pixel(image, 1, 0), c.second);
        } else {
            // Compares the colour behind the index rather than the index, so the test does not fix
            // how the grey palette is laid out.
            EXPECT_EQ(Entry(image, Index(image, 0, 0)), c.first);
            EXPECT_EQ(Entry(image, Index(image, 1, 0)), c.second);
        }
        ImageDestroy(image);
    }
}

TEST_F(Png, DamagedFilesFailWithoutLeaks) {
    PngSpec spec;
    spec.width = 16;
    spec.height = 16;
    spec.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (uint32_t y = 0; y < 16; ++y) {
        std::vector<uint8_t> row(64);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13);
        spec.rows.push_back(row);
    }
    const std::vector<uint8_t> whole = MakePng(spec);
    // Keeps the fixed cuts below, up to 45 bytes, as well as the ones counted from the end, inside
    // the file.
    ASSERT_GT(whole.size(), 60u);
    // Taken before the first read. The undamaged file goes first, to show that a read and a
    // destroy bring the figure back to this value; each damaged read must then do so by itself.
    const int64_t before = CountingMemory::live;
    Image* image = PngReadImage(dir.Write("whole.png", whole).c_str());
    ASSERT_NE(image, nullptr);
    ImageDestroy(image);
    EXPECT_EQ(CountingMemory::live, before);

    // Cut 8 leaves just the signature and 33 the signature with the whole IHDR chunk. The IEND
    // chunk takes 12 bytes, so size - 13 also takes the last byte of the chunk before it, and size
    // - 1 only shortens the final checksum.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{8}, size_t{20}, size_t{33}, size_t{45},
                       whole.size() / 2, whole.size() - 13, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string path =
            dir.Write("cut.png", std::vector<uint8_t>(whole.begin(),
                                                      whole.begin() + static_cast<ptrdiff_t>(cut)));
        EXPECT_EQ(PngReadImage(path.c_str()), nullptr);
        EXPECT_EQ(CountingMemory::live, before);
    }
    std::vector<uint8_t> garbage = whole;
    // The first 33 bytes, signature and IHDR, stay whole, so the reader accepts the header before
    // it meets the damage.
    for (size_t i = 40; i < garbage.size() - 20; ++i) garbage[i] ^= 0x5A;
    EXPECT_EQ(PngReadImage(dir.Write("bad.png", garbage).c_str()), nullptr);
    EXPECT_EQ(CountingMemory::live, before);
    EXPECT_EQ(PngReadImage(dir.Path("missing.png").c_str()), nullptr);

    // Drops any error left by the failed reads, so that the one checked below comes from the null
    // path.
    TakeError();
    EXPECT_EQ(PngReadImage(nullptr), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_NULL_ARGUMENT}));
}

// ---- files made by hand, chunk by chunk ----

uint32_t Crc(const std::vector<uint8_t>& typeAndData) {
    // CRC-32 one bit at a time, over the type and data but not the length, as PNG defines it. 0u -
    // (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is applied
    // without a branch.
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : typeAndData) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
// PNG stores its numbers with the high byte first: 16385 is written as 00 00 40 01.
void PutBE(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A chunk whose length field says `length`, followed by `data` and its CRC.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data,
              uint32_t length) {
    // Written as given even when it disagrees with data, while the checksum covers the bytes
    // really present. A false length is then the only thing wrong with the chunk.
    PutBE(out, length);
    // Takes exactly four characters, leaving out the string's terminator.
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBE(out, Crc(typed));
}
// The honest form, whose length field matches the data.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutChunk(out, type, data, static_cast<uint32_t>(data.size()));
}
// Signature and IHDR with 8 bits per sample, 33 bytes in all. Colour type 6 is RGBA and 3 is
// palette; the caller adds the chunks that follow.
std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint8_t colourType = 6) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBE(ihdr, width);
    PutBE(ihdr, height);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    PutChunk(out, "IHDR", ihdr);
    return out;
}

TEST_F(Png, SmallFilesAskForLittleMemoryAndSayWhyTheyFail) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    { // A palette chunk that says it is 2 GB long.
        std::vector<uint8_t> b = Header(1, 1);
        // The length claims 2147483632 bytes where five follow, so a reader that trusted it would
        // ask for about 2 GB.
        PutChunk(b, "sPLT", {'p', 0, 8, 1, 2}, 0x7FFFFFF0u);
        cases.push_back({"huge sPLT", b});
    }
    { // A text chunk longer than the file.
        std::vector<uint8_t> b = Header(1, 1);
        PutChunk(b, "zTXt", {'k', 0, 0, 0x78}, 5000000);
        cases.push_back({"zTXt past the end", b});
    }
    { // The largest picture the engine takes, from a few bytes of rows.
        // As RGBA this would need 16384 x 16384 x 4 bytes, 1 GiB, so the reader must not take that
        // much on the header's word alone.
        std::vector<uint8_t> b = Header(16384, 16384);
        PutChunk(b, "IDAT", {0x78, 0x9C, 0x03, 0x00});
        cases.push_back({"16384 x 16384 from 4 bytes", b});
    }
    cases.push_back({"wider than any texture", Header(16385, 1)});
    cases.push_back({"taller than any texture", Header(1, 0x7FFFFFFF)});
    { // More transparency entries than the palette has: a benign error.
        auto paletted = [](std::vector<uint8_t> alphas) {
            std::vector<uint8_t> b = Header(1, 1, 3);
            PutChunk(b, "PLTE", {1, 2, 3});
            PutChunk(b, "tRNS", alphas);
            PutChunk(b, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
            PutChunk(b, "IEND", {});
            return b;
        };
        // The same file with a single alpha has to load first, which shows that the second alpha
        // is what makes the other one fail.
        Image* fine = PngReadImage(dir.Write("fine.png", paletted({9})).c_str());
        ASSERT_NE(fine, nullptr);
        EXPECT_EQ(Entry(fine, 0), (Colour{1, 2, 3, 9}));
        ImageDestroy(fine);
        cases.push_back({"tRNS longer than the palette", paletted({9, 9})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("small.png", c.bytes);
        // Clears earlier errors, so that the one compared below belongs to this read.
        TakeError();
        // Starts after the file is written, leaving the test's own buffers for it out of the
        // measurement. The limit depends on the file's real size, not on the sizes it claims.
        PeakMemory watch;
        EXPECT_EQ(PngReadImage(path.c_str()), nullptr);
        EXPECT_LE(watch.Worst(), PeakMemory::Bound(c.bytes.size()));
        EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_BAD_IMAGE}));
    }
}

TEST_F(Png, ChunksTheEngineDoesNotUseAreSkipped) {
    PngSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.rows = {{1, 2, 3, 4, 5, 6}};
    std::vector<uint8_t> bytes = MakePng(spec);
    // A large text chunk and a profile before the rows.
    std::vector<uint8_t> extra;
    // The data has no zero byte to end a keyword, so the chunk must be passed over rather than
    // parsed.
    PutChunk(extra, "tEXt", std::vector<uint8_t>(200000, 'a'));
    PutChunk(extra, "iCCP", {'p', 0, 0, 1, 2, 3});
    // 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of data and 4
    // of checksum.
    bytes.insert(bytes.begin() + 33, extra.begin(), extra.end());
    Image* image = PngReadImage(dir.Write("text.png", bytes).c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Pixel(image, 1, 0), (Colour{4, 5, 6, 255}));
    ImageDestroy(image);
}

TEST_F(Png, RegisteredReaderServesImageRead) {
    // Has to come before ImageRead, which is given only a file name and finds the reader through
    // this registration.
    ASSERT_EQ(ImageRegisterFileFormat("png", PngReadImage, nullptr), 1);
    PngSpec spec;
    spec.width = 1;
    spec.height = 1;
    spec.rows = {{9, 8, 7}};
    dir.Write("textures/sign.png", MakePng(spec));
    // Directories are separated by semicolons and each ends in a slash. The picture is only under
    // textures/, so the search has to go on after models/ fails.
    ImageSetPath((dir.Path("models/") + ";" + dir.Path("textures/")).c_str());
    Image* image = ImageRead("sign.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Pixel(image, 0, 0), (Colour{9, 8, 7, 255}));
    ImageDestroy(image);
}

} // namespace
