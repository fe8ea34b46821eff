/*
 * Tests the engine's image functions: pixel blocks, resizing, depth conversion, masks, gamma, and
 * finding and reading files by extension along a search path. The tests share one fixture, which
 * builds on PictureTest and adds helpers for making images and reaching pixels and palette
 * entries. File tests write tiny pictures below dir, register ReadTestPicture for an extension,
 * set the path and then read by name, in that order. The reader logs its calls and can be told to
 * fail for chosen paths, which lets a test check the candidates tried and their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "tests/engine/src/picture_fixture.h"

namespace {

// A test picture format: width, height, then RGBA bytes of a 32-bit image.
std::vector<uint8_t> TestPicture(uint8_t width, uint8_t height, const std::vector<uint8_t>& rgba) {
    // The size bytes come first, so a 1x1 picture of {1, 2, 3, 4} becomes the six bytes 1, 1, 1,
    // 2, 3, 4. The caller must pass width * height * 4 colour bytes; the count is not checked
    // here.
    std::vector<uint8_t> bytes(rgba.size() + 2);
    bytes[0] = width;
    bytes[1] = height;
    std::copy(rgba.begin(), rgba.end(), bytes.begin() + 2);
    return bytes;
}

// Paths given to ReadTestPicture in call order, including calls that then fail. These are globals
// because a reader is a bare function pointer and cannot reach the fixture.
std::vector<std::string> g_readCalls;
// Compared as whole strings, so an entry must be spelled exactly as the path search builds the
// candidate.
std::vector<std::string> g_failingPaths;

// Returns null for a path listed as failing, a file that does not open, or one with fewer than two
// bytes. The caller destroys the image.
Image* ReadTestPicture(const char* path) {
    g_readCalls.emplace_back(path);
    for (const std::string& f : g_failingPaths) {
        if (f == path) return nullptr;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    uint8_t size[2] = {0, 0};
    const size_t got = std::fread(size, 1, 2, file);
    Image* image = got == 2 ? ImageCreate(size[0], size[1], 32) : nullptr;
    if (image && ImageAllocatePixels(image)) {
        for (int y = 0; y < image->height; ++y) {
            // The file packs its rows while memory spaces them by stride, so each row is read
            // separately. fread counts whole 4-byte pixels; a row that comes up short is cleared
            // in full instead of being left half filled.
            if (std::fread(image->pixels + y * image->stride, 4, static_cast<size_t>(image->width),
                           file) != static_cast<size_t>(image->width)) {
                std::memset(image->pixels + y * image->stride, 0,
                            4 * static_cast<size_t>(image->width));
            }
        }
    }
    std::fclose(file);
    return image;
}
// The registry test tells readers and writers apart by address, so these two need no real work.
Image* OtherReader(const char*) { return nullptr; }
Image* WriterA(Image* image, const char*) { return image; }

class Images : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        // The globals outlive a test, and entries left by an earlier one would spoil the
        // comparisons of g_readCalls.
        g_readCalls.clear();
        g_failingPaths.clear();
    }

    // The image owns its pixel block, and the test must pass it to ImageDestroy. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    static Image* Make(int32_t width, int32_t height, int32_t depth) {
        Image* image = ImageCreate(width, height, depth);
        EXPECT_NE(image, nullptr);
        EXPECT_NE(ImageAllocatePixels(image), nullptr);
        return image;
    }
    // Bytes per pixel are the depth rounded up, so a 4-bit image spends a whole byte on each
    // index: (4 + 7) / 8 = 1, while 32 bits give 4.
    static uint8_t* Px(Image* image, int x, int y) {
        return image->pixels + y * image->stride + x * ((image->depth + 7) / 8);
    }
    // The index must stay below 16 for a 4-bit image and 256 for an 8-bit one. The palette ends
    // the pixel block, so a larger index writes past the allocation.
    static void SetEntry(Image* image, int i, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = image->palette + 4 * i;
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
};

TEST_F(Images, PixelBlockHoldsRowsAndPaletteTogether) {
    struct Case {
        int32_t width, height, depth, stride, paletteBytes;
    };
    // Strides are row bytes rounded up to a multiple of four: five 4-bit pixels take 5 bytes and
    // give 8, while three 32-bit pixels fill 12 exactly. Palettes have 16 or 256 entries of 4
    // bytes, hence 64 and 1024.
    for (const Case& c : {Case{1, 1, 8, 4, 1024}, Case{5, 2, 4, 8, 64}, Case{3, 2, 32, 12, 0},
                          Case{4, 3, 8, 4, 1024}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth);
        Image* image = ImageCreate(c.width, c.height, c.depth);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->flags, 0u);
        EXPECT_EQ(image->pixels, nullptr);
        ASSERT_EQ(ImageAllocatePixels(image), image);
        EXPECT_EQ(image->stride, c.stride);
        EXPECT_EQ(image->flags, IMAGE_OWNS_PIXELS);
        if (c.paletteBytes) {
            // The palette follows the last row in the same allocation, at byte 8 * 2 = 16 for the
            // 5x2 case, so it has no release of its own.
            EXPECT_EQ(image->palette, image->pixels + c.stride * c.height);
        } else {
            EXPECT_EQ(image->palette, nullptr);
        }
        ImageFreePixels(image);
        EXPECT_EQ(image->pixels, nullptr);
        EXPECT_EQ(image->flags, 0u);
        EXPECT_EQ(ImageDestroy(image), 1);
    }
    // Sizes whose block cannot exist are refused, not wrapped around.
    Image* huge = ImageCreate(0x10000, 0x10000, 32);
    EXPECT_EQ(ImageAllocatePixels(huge), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_OUT_OF_MEMORY));
    ImageDestroy(huge);
}

TEST_F(Images, CallerPixelsAreNeverFreed) {
    // Taken before the image is created, so an equal count at the end shows that the image record
    // itself was released. The pixels are on the stack and must not reach the allocator.
    const int64_t before = CountingMemory::live;
    uint8_t pixels[16] = {};
    Image* image = ImageCreate(2, 2, 32);
    image->pixels = pixels;
    image->stride = 8;
    // From here on the size no longer describes the array: 7x9 at 32 bits would need 252 bytes and
    // there are 16, so the pixels must not be walked by width and height.
    ImageResize(image, 7, 9); // no owned block: only the size changes
    EXPECT_EQ(image->width, 7);
    EXPECT_EQ(image->height, 9);
    EXPECT_EQ(image->pixels, pixels);
    ImageDestroy(image);
    EXPECT_EQ(CountingMemory::live, before);
}

TEST_F(Images, ResizeKeepsOverlapAndPalette) {
    Image* image = Make(3, 2, 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) *Px(image, x, y) = static_cast<uint8_t>(10 * y + x);
    SetEntry(image, 7, 1, 2, 3, 4);
    // One side shrinks and the other grows, which leaves a 2x2 overlap. Rows of 3 and of 2 bytes
    // both round up to a stride of 4, and pixel (1, 1) keeps 10 * 1 + 1 = 11.
    ASSERT_EQ(ImageResize(image, 2, 3), image);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 3);
    EXPECT_EQ(image->stride, 4);
    EXPECT_EQ(*Px(image, 0, 0), 0);
    EXPECT_EQ(*Px(image, 1, 0), 1);
    EXPECT_EQ(*Px(image, 1, 1), 11);
    // Three rows of 4 bytes push the palette from byte 8 to byte 12, so it has to be moved along
    // with the pixels. Entry 7 covers its bytes 28 to 31.
    EXPECT_EQ(image->palette, image->pixels + 12);
    EXPECT_EQ(image->palette[28], 1);
    EXPECT_EQ(image->palette[31], 4);
    ImageDestroy(image);
}

TEST_F(Images, CopyAndConvertByDepthPair) {
    Image* pal = Make(2, 2, 8);
    SetEntry(pal, 0, 10, 20, 30, 40);
    // Entry 200 starts at palette byte 800, where the checks below look. An index above 127 would
    // also go wrong if it were read as a signed byte.
    SetEntry(pal, 200, 50, 60, 70, 80);
    *Px(pal, 0, 0) = 200, *Px(pal, 1, 0) = 0, *Px(pal, 0, 1) = 0, *Px(pal, 1, 1) = 200;
    pal->flags |= IMAGE_GAMMA_CORRECTED;

    Image* rgba = Make(2, 2, 32);
    // Each index is replaced by its whole palette entry, alpha included: pixel (0, 0) holds 200
    // and becomes 50, 60, 70, 80.
    ASSERT_EQ(ImageCopy(rgba, pal), rgba);
    EXPECT_EQ(0, std::memcmp(Px(rgba, 0, 0), pal->palette + 800, 4));
    EXPECT_EQ(0, std::memcmp(Px(rgba, 1, 0), pal->palette, 4));
    EXPECT_EQ(0, std::memcmp(Px(rgba, 1, 1), pal->palette + 800, 4));
    // The flag has to travel with the colours, or the copy would look as if it still needed
    // correcting.
    EXPECT_TRUE(rgba->flags & IMAGE_GAMMA_CORRECTED);

    Image* same = Make(2, 2, 8);
    // Between equal depths both the indices and the palette are copied.
    ASSERT_EQ(ImageCopy(same, pal), same);
    EXPECT_EQ(*Px(same, 1, 1), 200);
    EXPECT_EQ(same->palette[800], 50);

    Image* four = Make(2, 2, 4);
    *Px(four, 0, 1) = 9;
    Image* eight = Make(2, 2, 8);
    eight->palette[0] = 0xEE;
    EXPECT_EQ(ImageConvertPixels(eight, four), 1);
    EXPECT_EQ(*Px(eight, 0, 1), 9);
    EXPECT_EQ(eight->palette[0], 0xEE); // 4 -> 8 copies indices only

    // Quantising is not a conversion.
    EXPECT_EQ(ImageConvertPixels(same, rgba), 0);
    EXPECT_EQ(TakeError(), CoreError(ERR_UNSUPPORTED));
    EXPECT_EQ(ImageCopy(four, rgba), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_UNSUPPORTED));
    for (Image* i : {pal, rgba, same, four, eight}) ImageDestroy(i);
}

TEST_F(Images, MasksTakeTheBrightestChannel) {
    Image* rgba = Make(2, 1, 32);
    const uint8_t px[8] = {10, 200, 30, 0, 90, 20, 50, 7};
    std::memcpy(rgba->pixels, px, 8);
    // The largest of red, green and blue replaces the old alpha: max(10, 200, 30) = 200 and
    // max(90, 20, 50) = 90, in place of 0 and 7.
    ImageMakeMask(rgba);
    EXPECT_EQ(rgba->pixels[3], 200);
    EXPECT_EQ(rgba->pixels[7], 90);

    // An 8-bit picture masked by an 8-bit mask becomes 32-bit with the mask's alpha.
    Image* picture = Make(2, 2, 8);
    SetEntry(picture, 1, 100, 110, 120, 255);
    SetEntry(picture, 2, 5, 6, 7, 255);
    *Px(picture, 0, 0) = 1, *Px(picture, 1, 0) = 2, *Px(picture, 0, 1) = 2, *Px(picture, 1, 1) = 1;
    picture->flags |= IMAGE_GAMMA_CORRECTED;
    Image* mask = Make(2, 2, 8);
    SetEntry(mask, 0, 0, 0, 0, 255);
    // The brightest channel is 250 here and 0 in entry 0. Both start with alpha 255, so a mask
    // used without ImageMakeMask would give different results.
    SetEntry(mask, 3, 40, 250, 60, 255);
    *Px(mask, 0, 0) = 3, *Px(mask, 1, 0) = 0, *Px(mask, 0, 1) = 0, *Px(mask, 1, 1) = 3;
    ImageMakeMask(mask);
    // The picture is converted in place, with a new stride of 2 * 4 = 8. Pixel (0, 0) has colour
    // index 1 and mask index 3, which gives 100, 110, 120 with alpha 250.
    ASSERT_EQ(ImageApplyMask(picture, mask), picture);
    EXPECT_EQ(picture->depth, 32);
    EXPECT_EQ(picture->palette, nullptr);
    EXPECT_EQ(picture->stride, 8);
    EXPECT_TRUE(picture->flags & IMAGE_GAMMA_CORRECTED);
    const uint8_t expected[2][2][4] = {{{100, 110, 120, 250}, {5, 6, 7, 0}},
                                       {{5, 6, 7, 0}, {100, 110, 120, 250}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(0, std::memcmp(Px(picture, x, y), expected[y][x], 4));

    // A 32-bit mask gives its own alpha bytes.
    Image* mask32 = Make(2, 2, 32);
    // The alphas are 0, 60, 120 and 180, and pixel (1, 1) is the last. The picture is already
    // 32-bit by now, so this covers masking without a palette lookup.
    for (int i = 0; i < 4; ++i) mask32->pixels[i * 4 + 3] = static_cast<uint8_t>(i * 60);
    ImageApplyMask(picture, mask32);
    EXPECT_EQ(Px(picture, 1, 1)[3], 180);

    Image* wrong = Make(3, 2, 8);
    EXPECT_EQ(ImageApplyMask(picture, wrong), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_SIZE_MISMATCH));
    // The size matches the mask, which leaves the depth as the reason for the refusal.
    Image* odd = ImageCreate(2, 2, 16);
    EXPECT_EQ(ImageApplyMask(odd, mask), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_UNSUPPORTED));
    for (Image* i : {rgba, picture, mask, mask32, wrong, odd}) ImageDestroy(i);
}

TEST_F(Images, GammaTableAndCorrection) {
    // The pointer is fetched once and read again after ImageSetGamma, so the table must be
    // rewritten in place, not replaced.
    const uint8_t* table = ImageGetGammaTable();
    ASSERT_NE(table, nullptr);
    // The engine starts with the device's gamma (1.0 here): the identity.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);

    ImageSetGamma(2.0f);
    EXPECT_EQ(table[0], 0);
    // sqrt(128 / 255) * 255 is about 180.66, and adding 0.5 before cutting off the fraction gives
    // 181.
    EXPECT_EQ(table[128], 181);
    EXPECT_EQ(table[255], 255);
    EXPECT_EQ(table[64], 128); // sqrt(64/255) * 255 + 0.5 = 128.25
    for (int i = 1; i < 256; ++i) ASSERT_GE(table[i], table[i - 1]);

    Image* rgba = Make(1, 1, 32);
    const uint8_t px[4] = {128, 64, 255, 128};
    std::memcpy(rgba->pixels, px, 4);
    ASSERT_EQ(ImageGammaCorrect(rgba), rgba);
    const uint8_t corrected[4] = {181, 128, 255, 128}; // alpha unchanged
    EXPECT_EQ(0, std::memcmp(rgba->pixels, corrected, 4));
    EXPECT_TRUE(rgba->flags & IMAGE_GAMMA_CORRECTED);

    Image* pal = Make(1, 1, 4);
    // All sixteen entries are set and the last is checked, so a loop that stopped short would be
    // noticed.
    for (int i = 0; i < 16; ++i) SetEntry(pal, i, 128, 0, 0, 9);
    *Px(pal, 0, 0) = 3;
    ImageGammaCorrect(pal);
    EXPECT_EQ(pal->palette[4 * 15], 181);
    EXPECT_EQ(pal->palette[4 * 15 + 3], 9);
    EXPECT_EQ(*Px(pal, 0, 0), 3); // indices untouched

    Image* bare = ImageCreate(1, 1, 8);
    EXPECT_EQ(ImageGammaCorrect(bare), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_NULL_ARGUMENT));
    // This image has no pixels either, yet the error is about the image and not a null argument,
    // so the depth must be checked before the pixels.
    Image* odd = ImageCreate(1, 1, 16);
    EXPECT_EQ(ImageGammaCorrect(odd), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_BAD_IMAGE));
    for (Image* i : {rgba, pal, bare, odd}) ImageDestroy(i);
}

TEST_F(Images, FormatRegistryUpdatesByLowerCaseKey) {
    EXPECT_EQ(ImageRegisterFileFormat("bmp", OtherReader, nullptr), 1);
    EXPECT_EQ(ImageRegisterFileFormat("png", ReadTestPicture, WriterA), 1);
    // The key is lowered before the lookup, so this call meets the existing record. The check that
    // two records make up the list shows that none was added.
    EXPECT_EQ(ImageRegisterFileFormat("PNG", nullptr, nullptr), 1);
    const ImageFileFormat* png = ImageFindFileFormat(".png");
    ASSERT_NE(png, nullptr);
    EXPECT_STREQ(png->upperExtension, ".PNG");
    EXPECT_EQ(png->read, ReadTestPicture); // nulls keep what the record had
    EXPECT_EQ(png->write, WriterA);
    EXPECT_EQ(ImageFindFileFormat(".PNG"), png);
    // Newest first: .png, then .bmp, and nothing else.
    ASSERT_NE(png->next, nullptr);
    EXPECT_STREQ(png->next->lowerExtension, ".bmp");
    EXPECT_EQ(png->next->next, nullptr);

    // The record is found by the dot and the first 18 letters, so an overlong extension is cut and
    // not refused.
    ImageRegisterFileFormat("abcdefghijklmnopqrstuvwxyz", OtherReader, nullptr);
    EXPECT_NE(ImageFindFileFormat(".abcdefghijklmnopqr"), nullptr);
}

TEST_F(Images, ReadFindsTheFormatByExtensionAlongThePath) {
    ImageRegisterFileFormat("png", ReadTestPicture, nullptr);
    ImageRegisterFileFormat("bmp", OtherReader, nullptr);
    const std::vector<uint8_t> pixel{1, 2, 3, 4};
    dir.Write("b/logo.png", TestPicture(1, 1, pixel));
    dir.Write("b/logo.PNG", TestPicture(1, 1, pixel));
    // A record matches its all-lower and all-upper forms. This mixed spelling is neither, so the
    // read fails although the file is there.
    dir.Write("b/logo.Png", TestPicture(1, 1, pixel));
    // The dot belongs to the directory, so the name has no extension even though the file exists.
    dir.Write("b/textures.d/logo", TestPicture(1, 1, pixel));
    ImageSetPath((dir.Path("a/") + ";" + dir.Path("b/")).c_str());

    Image* image = ImageRead("logo.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[2], 3);
    ImageDestroy(image);
    // The reader is asked only for files that exist.
    EXPECT_EQ(g_readCalls, std::vector<std::string>{dir.Path("b/logo.png")});

    image = ImageRead("logo.PNG");
    EXPECT_NE(image, nullptr);
    ImageDestroy(image);
    EXPECT_EQ(ImageRead("logo.Png"), nullptr);
    EXPECT_EQ(ImageRead("textures.d/logo"), nullptr);
    EXPECT_EQ(ImageRead("logo"), nullptr);
    EXPECT_EQ(ImageRead("missing.png"), nullptr);
    EXPECT_EQ(ImageRead("logo.tga"), nullptr);
}

TEST_F(Images, ReadGoesOnAfterAFailingReaderAndAbsoluteNamesSkipThePath) {
    ImageRegisterFileFormat("png", ReadTestPicture, nullptr);
    const std::string a = dir.Write("a/x.png", TestPicture(1, 1, {9, 9, 9, 9}));
    const std::string b = dir.Write("b/x.png", TestPicture(1, 1, {7, 7, 7, 7}));
    ImageSetPath((dir.Path("a/") + ";" + dir.Path("b/")).c_str());
    // The file in a/ exists but its reader returns null, so the search must go on to b/, whose
    // picture holds sevens.
    g_failingPaths = {a};
    Image* image = ImageRead("x.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[0], 7);
    EXPECT_EQ(g_readCalls, (std::vector<std::string>{a, b}));
    ImageDestroy(image);

    g_readCalls.clear();
    g_failingPaths.clear();
    // The failing list was emptied above so that this file can load. An absolute name is tried as
    // it stands, hence the single logged call.
    image = ImageRead(a.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(g_readCalls, std::vector<std::string>{a});
    ImageDestroy(image);
}

TEST_F(Images, PathEntriesSplitOnSemicolons) {
    std::vector<std::string> seen;
    // Returning true asks for the next candidate, so the whole path is collected.
    auto collect = [](const char* candidate, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(candidate);
        return true;
    };
    struct Case {
        const char* path;
        std::vector<std::string> expected;
    };
    // Entries are joined to the name without adding a separator, so "b" yields "bn". An empty
    // entry at the front or between two semicolons tries the bare name, while a trailing semicolon
    // adds nothing.
    for (const Case& c :
         {Case{"a/;b/", {"a/n", "b/n"}}, Case{";a/", {"n", "a/n"}}, Case{"a/;", {"a/n"}},
          Case{"a/;;b", {"a/n", "n", "bn"}}, Case{"", {"n"}}}) {
        seen.clear();
        ImageSetPath(c.path);
        EXPECT_STREQ(ImagePathSearch("n", 0, collect, &seen), "n");
        EXPECT_EQ(seen, c.expected) << c.path;
    }
    seen.clear();
    ImageSetPath("a/");
    // A name with a drive prefix counts as absolute, so the entry a/ is not put in front of it.
    ImagePathSearch("C:pic", 0, collect, &seen);
    EXPECT_EQ(seen, std::vector<std::string>{"C:pic"});
    // A callback that stops ends the search.
    seen.clear();
    ImageSetPath("a/;b/");
    ImagePathSearch(
        "n", 0,
        [](const char* c, void* d) {
            static_cast<std::vector<std::string>*>(d)->emplace_back(c);
            return false;
        },
        &seen);
    EXPECT_EQ(seen, std::vector<std::string>{"a/n"});

    // Long enough to show that the path is kept whole and not cut to a small fixed buffer.
    const std::string longPath(1000, 'p');
    ASSERT_NE(ImageSetPath(longPath.c_str()), nullptr);
    EXPECT_EQ(std::string(ImageGetPath()), longPath);
}

TEST_F(Images, FindFileExtensionRanksPathEntriesAboveFormats) {
    ImageRegisterFileFormat("bmp", OtherReader, nullptr);
    // Registered last and therefore tried first, so .png beats .bmp within one path entry.
    ImageRegisterFileFormat("png", ReadTestPicture, nullptr);
    ImageSetPath((dir.Path("a/") + ";" + dir.Path("b/")).c_str());
    dir.Write("b/x.bmp", {});
    EXPECT_STREQ(ImageFindFileExtension("x"), ".bmp");
    dir.Write("b/x.png", {});
    EXPECT_STREQ(ImageFindFileExtension("x"), ".png");
    // Files are found whatever their case, so a/x.BMP answers the first form
    // tried there; the earlier path entry wins over the better format.
    dir.Write("a/x.BMP", {});
    EXPECT_STREQ(ImageFindFileExtension("x"), ".bmp");
    EXPECT_EQ(ImageFindFileExtension("y"), nullptr);
}

TEST_F(Images, ReadMaskedAppliesTheMaskOrFailsWithoutLeaks) {
    ImageRegisterFileFormat("png", ReadTestPicture, nullptr);
    dir.Write("pic.png", TestPicture(2, 1, {10, 20, 30, 255, 40, 50, 60, 255}));
    dir.Write("mask.png", TestPicture(2, 1, {0, 90, 10, 255, 200, 0, 0, 255}));
    dir.Write("small.png", TestPicture(1, 1, {0, 0, 0, 0}));
    ImageSetPath((dir.Root() + "/").c_str());
    // Counted after the format and the path are set, because their memory stays in use beyond the
    // reads.
    const int64_t before = CountingMemory::live;

    Image* image = ImageReadMasked("pic.png", "mask.png");
    ASSERT_NE(image, nullptr);
    // The alphas are the brightest mask channels, max(0, 90, 10) = 90 and max(200, 0, 0) = 200.
    // The mask's own alpha of 255 has no effect.
    const uint8_t expected[8] = {10, 20, 30, 90, 40, 50, 60, 200};
    EXPECT_EQ(0, std::memcmp(image->pixels, expected, 8));
    ImageDestroy(image);

    image = ImageReadMasked("pic.png", "");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[3], 255);
    ImageDestroy(image);

    EXPECT_EQ(ImageReadMasked("pic.png", "none.png"), nullptr);
    // Both files load before the sizes are found to differ, so two images have to be released on
    // this way out.
    EXPECT_EQ(ImageReadMasked("pic.png", "small.png"), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_SIZE_MISMATCH));
    EXPECT_EQ(ImageReadMasked("none.png", "mask.png"), nullptr);
    EXPECT_EQ(CountingMemory::live, before);
}

} // namespace
