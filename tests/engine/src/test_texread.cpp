/*
 * Runs the texture reader on picture files written by each test and inspects the rasters that end
 * up in a fake device. The device settles the format, size and level count of a raster and can be
 * told to refuse a step, so tests steer the reader by setting its members first. Mipmapping is
 * likewise switched on before the read it affects; the lower levels then come from files of their
 * own or, in automatic mode, from level zero. Failed reads are checked by comparing the live count
 * before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "engine/src/plcore/err.h"
#include "engine/src/raster.h"
#include "engine/src/texread.h"
#include "engine/src/textur.h"
#include "tests/engine/src/texture_fixture.h"

namespace {

// Holds the device by reference, so what a test sets through dev is what the reader meets.
class PictureTextures : public TextureTest {
protected:
    FakeTextureDevice& dev = FakeTextureDevice::Get();

    // Copies one pixel of a raster level. For a palettised raster this is the palette's colour and
    // not the index, so both kinds compare alike.
    static std::vector<uint8_t> Rgba(Raster* r, int32_t level, int32_t x, int32_t y) {
        const uint8_t* p = FakeTextureDevice::Pixel(r, level, x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    // Strips the test directory and the separator after it, leaving names in the order the files
    // were read.
    std::vector<std::string> ReadNames() const {
        std::vector<std::string> names;
        for (const std::string& p : PicturesRead())
            names.push_back(p.substr(dir.Root().size() + 1));
        return names;
    }
};

TEST_F(PictureTextures, MipLevelNamesAppendAHexDigit) {
    struct Case {
        uint8_t level;
        const char* name;
        const char* mask;
    };
    // The suffix is m and one hex digit: 10 gives ma, 15 gives mf. Level 0, and level 16 which no
    // single digit can express, leave the names alone and still return true.
    for (const Case& c :
         {Case{0, "brick", "mask"}, Case{1, "brickm1", "maskm1"}, Case{10, "brickma", "maskma"},
          Case{15, "brickmf", "maskmf"}, Case{16, "brick", "mask"}}) {
        // The names are changed in place, so they are filled again for each case. The second call
        // below extends name once more, at level 10 to brickmama, which still fits 16 bytes.
        char name[16] = "brick";
        char mask[16] = "mask";
        EXPECT_TRUE(TextureMipLevelName(name, mask, c.level, 0));
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(mask, c.mask);
        // An empty mask name stays empty.
        char empty[4] = "";
        EXPECT_TRUE(TextureMipLevelName(name, empty, c.level, 0));
        EXPECT_STREQ(empty, "");
    }
}

TEST_F(PictureTextures, PlainReadWritesThePictureAtTheDeviceSize) {
    WritePicture("brick.tpx", TestPicture::Solid(8, 8, 200, 100, 50));
    WritePicture("odd.tpx", TestPicture::Solid(6, 5, 10, 20, 30));
    Texture* brick = TextureReadDefault("brick", nullptr);
    ASSERT_NE(brick, nullptr);
    EXPECT_STREQ(brick->name, "brick");
    EXPECT_STREQ(brick->maskName, "");
    ASSERT_NE(brick->raster, nullptr);
    EXPECT_EQ(brick->raster->width, 8);
    // A raster holds its format shifted down by 8, so the constants are shifted to match.
    EXPECT_EQ(brick->raster->format, RASTER_FORMAT_8888 >> 8);
    EXPECT_EQ(Rgba(brick->raster, 0, 7, 7), (std::vector<uint8_t>{200, 100, 50, 255}));
    EXPECT_EQ(ReadNames(), (std::vector<std::string>{"brick.tpx"}));

    // The device takes 4 x 4 for a 6 x 5 picture: it is resampled.
    Texture* odd = TextureReadDefault("odd", "");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->raster->width, 4);
    EXPECT_EQ(odd->raster->height, 4);
    EXPECT_EQ(Rgba(odd->raster, 0, 3, 3), (std::vector<uint8_t>{10, 20, 30, 255}));

    // A name that carries its extension is read under it.
    Texture* whole = TextureReadDefault("brick.tpx", nullptr);
    ASSERT_NE(whole, nullptr);
    // The name is kept as given, extension included.
    EXPECT_STREQ(whole->name, "brick.tpx");
    for (Texture* t : {brick, odd, whole}) TextureDestroy(t);
}

TEST_F(PictureTextures, MaskSetsAlphaAndAnUnresolvedMaskFailsTheRead) {
    WritePicture("leaf.tpx", TestPicture::Solid(4, 4, 10, 200, 10));
    // Three different channel values narrow down where alpha comes from: 0x80 rules out red, blue
    // and the mean, which is about 0x4B.
    WritePicture("leafmask.tpx", TestPicture::Solid(4, 4, 0x20, 0x80, 0x40));
    Texture* leaf = TextureReadDefault("leaf", "leafmask");
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(leaf->maskName, "leafmask");
    EXPECT_EQ(Rgba(leaf->raster, 0, 2, 1), (std::vector<uint8_t>{10, 200, 10, 0x80}));
    TextureDestroy(leaf);

    // The picture exists and only its mask is missing, so whatever was allocated before the read
    // gave up has to be freed again.
    const int64_t before = Live();
    EXPECT_EQ(TextureRead("leaf", "nomask"), nullptr);
    EXPECT_EQ(Live(), before);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_CORE, ERR_TEXTURE_NOT_FOUND}));
}

TEST_F(PictureTextures, FailuresLeaveNothingBehind) {
    WritePicture("brick.tpx", TestPicture::Solid(4, 4, 1, 2, 3));
    // Pairs a refusal with the error it leaves. The pointer to member lets one loop switch a
    // different device flag for each case.
    struct Case {
        const char* what;
        bool FakeTextureDevice::*flag;
        EngineError error;
    };
    for (const Case& c :
         {Case{"format", &FakeTextureDevice::refuseFormat,
               EngineError{ERR_ID_GENERAL, ERR_UNSUPPORTED}},
          Case{"create", &FakeTextureDevice::refuseCreate, EngineError{ERR_ID_GENERAL, ERR_NONE}},
          Case{"write", &FakeTextureDevice::refuseFromImage,
               EngineError{ERR_ID_GENERAL, ERR_NONE}}}) {
        SCOPED_TRACE(c.what);
        // Member access binds tighter than .*, so this reads as dev.*(c.flag).
        dev.*c.flag = true;
        const int64_t before = Live();
        EXPECT_EQ(TextureReadDefault("brick", nullptr), nullptr);
        EXPECT_EQ(TakeError(), c.error);
        EXPECT_EQ(Live(), before);
        // Repeats the read with mipmapping on and the refusal still in force, checking only the
        // null result and the live count.
        TextureSetMipmapping(1);
        EXPECT_EQ(TextureReadDefault("brick", nullptr), nullptr);
        EXPECT_EQ(Live(), before);
        TextureSetMipmapping(0);
        dev.*c.flag = false;
        // Drops the error of the second read so that it cannot be taken for one of the next case.
        TakeError();
    }
}

TEST_F(PictureTextures, OverlongNamesAreCutAndReported) {
    // 126 folders and "pic" make 255 characters; what follows is cut off.
    std::string folders;
    for (int i = 0; i < 126; ++i) folders += "d/";
    WritePicture(folders + "pic.tpx", TestPicture::Solid(2, 2, 5, 6, 7));
    // 252 characters of folders and 8 more make 260. The cut at 255 leaves pic as the last part,
    // which is why pic.tpx is found.
    const std::string name = folders + "picXXXXX";
    ASSERT_EQ(name.size(), 260u);
    int32_t w = 0, h = 0, d = 0, f = 0;
    // The cut is reported, yet the picture is still returned. The width goes in as 0 and comes
    // back as the picture's own.
    Image* image = TextureReadImage(name.c_str(), nullptr, RASTER_TYPE_TEXTURE, &w, &h, &d, &f);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_NAME_TOO_LONG}));
    EXPECT_EQ(ReadNames(), (std::vector<std::string>{folders + "pic.tpx"}));
    EXPECT_EQ(w, 2);
    ImageDestroy(image);
}

TEST_F(PictureTextures, PalettisedPicturesStayPalettisedWhenResized) {
    WritePicture("pal.tpx", TestPicture::Palettised(8, 8, 3));
    // Width and height are inputs too: asking for the file's own 8 x 8 keeps its palette, while
    // the 4 x 4 below forces a resize.
    int32_t w = 8, h = 8, d = 0, f = 0;
    Image* same = TextureReadImage("pal", nullptr, RASTER_TYPE_TEXTURE, &w, &h, &d, &f);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->depth, 8);
    EXPECT_EQ(same->palette[4], 40); // the file's own palette
    ImageDestroy(same);

    w = h = 4;
    Image* resized = TextureReadImage("pal", nullptr, RASTER_TYPE_TEXTURE, &w, &h, &d, &f);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->depth, 8);
    EXPECT_EQ(resized->width, 4);
    // Every pixel maps to a palette entry that is one of the picture's colours
    // or a blend of them; entries past the colours used are zero.
    int used = 0;
    // A nonzero alpha marks a used entry, as unused ones are all zero. The limit is 16 because a 4
    // x 4 picture has no more pixels than that.
    for (int i = 0; i < 256; ++i) used += resized->palette[4 * i + 3] != 0;
    EXPECT_GE(used, 1);
    EXPECT_LE(used, 16);
    ImageDestroy(resized);
}

TEST_F(PictureTextures, PalettisedRasterFormatGetsAQuantisedPalette) {
    // The device's format decides, so a plain picture has to be turned into 8-bit indices.
    dev.format = RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888;
    WritePicture("flat.tpx", TestPicture::Solid(4, 4, 90, 60, 30));
    Texture* t = TextureReadDefault("flat", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->raster->depth, 8);
    const FakeRaster& f = dev.rasters[t->raster];
    // 256 entries of four bytes each. A single colour keeps its exact value and takes entry 0.
    ASSERT_EQ(f.levelPalettes[0].size(), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(f.levelPalettes[0].begin(), f.levelPalettes[0].begin() + 4),
              (std::vector<uint8_t>{90, 60, 30, 255}));
    EXPECT_EQ(Rgba(t->raster, 0, 1, 1), (std::vector<uint8_t>{90, 60, 30, 255}));
    TextureDestroy(t);
}

TEST_F(PictureTextures, MipmappedReadTakesEachLevelFromItsOwnFile) {
    // An 8 x 8 raster has levels of 8, 4, 2 and 1, hence four files. Their sizes need not match: 3
    // x 7 has to become 4 x 4, and 5 x 5 has to become 1 x 1.
    WritePicture("wood.tpx", TestPicture::Solid(8, 8, 255, 0, 0));
    WritePicture("woodm1.tpx", TestPicture::Solid(3, 7, 0, 255, 0));
    WritePicture("woodm2.tpx", TestPicture::Solid(1, 1, 0, 0, 255));
    WritePicture("woodm3.tpx", TestPicture::Solid(5, 5, 9, 9, 9));
    TextureSetMipmapping(1);
    Texture* t = TextureRead("wood", nullptr);
    ASSERT_NE(t, nullptr);
    // The level suffixes must not end up in the texture's own name.
    EXPECT_STREQ(t->name, "wood");
    EXPECT_EQ(ReadNames(),
              (std::vector<std::string>{"wood.tpx", "woodm1.tpx", "woodm2.tpx", "woodm3.tpx"}));
    EXPECT_EQ(t->raster->format, (RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP) >> 8);
    EXPECT_EQ(Rgba(t->raster, 0, 7, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    // The far corner of the 4 x 4 level, which a picture 3 pixels wide reaches only if it was
    // resized.
    EXPECT_EQ(Rgba(t->raster, 1, 3, 3), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(Rgba(t->raster, 2, 1, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(Rgba(t->raster, 3, 0, 0), (std::vector<uint8_t>{9, 9, 9, 255}));
    // Each level was written under a write lock of mode 5.
    EXPECT_NE(std::find(dev.lockWords.begin(), dev.lockWords.end(), 0x305), dev.lockWords.end());
    TextureDestroy(t);
}

TEST_F(PictureTextures, MipmappedReadWithAMissingLevelLeavesNothing) {
    // A 4 x 4 raster needs levels of 4, 2 and 1, and no woodm2 exists. The read cannot complete,
    // so nothing made for the levels that were found may remain.
    WritePicture("wood.tpx", TestPicture::Solid(4, 4, 255, 0, 0));
    WritePicture("woodm1.tpx", TestPicture::Solid(2, 2, 0, 255, 0));
    TextureSetMipmapping(1);
    const int64_t before = Live();
    EXPECT_EQ(TextureReadDefault("wood", nullptr), nullptr);
    EXPECT_EQ(Live(), before);
}

TEST_F(PictureTextures, MipmappedLevelsShareOnePalette) {
    dev.format = RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888;
    WritePicture("tile.tpx", TestPicture::Solid(4, 4, 200, 0, 0));
    WritePicture("tilem1.tpx", TestPicture::Solid(2, 2, 0, 200, 0));
    // An indexed picture of the wrong size: its own palette cannot be kept, because the raster's
    // levels share one.
    WritePicture("tilem2.tpx", TestPicture::Palettised(3, 3, 2));
    TextureSetMipmapping(1);
    Texture* t = TextureReadDefault("tile", nullptr);
    ASSERT_NE(t, nullptr);
    const FakeRaster& f = dev.rasters[t->raster];
    ASSERT_EQ(f.levelPalettes.size(), 3u);
    // One palette serves the red of level 0 and the green of level 1, so it has to draw on more
    // than the first picture. The colours are far fewer than 256, so both can read back exactly.
    EXPECT_EQ(f.levelPalettes[1], f.levelPalettes[0]);
    EXPECT_EQ(f.levelPalettes[2], f.levelPalettes[0]);
    EXPECT_EQ(Rgba(t->raster, 0, 0, 0), (std::vector<uint8_t>{200, 0, 0, 255}));
    EXPECT_EQ(Rgba(t->raster, 1, 0, 0), (std::vector<uint8_t>{0, 200, 0, 255}));
    TextureDestroy(t);
}

TEST_F(PictureTextures, MipmappedReadHandlesAtMostSixteenLevels) {
    // A 32768 x 1 raster has 16 levels; the device claims 20.
    WritePicture("line.tpx", TestPicture::Solid(32768, 1, 1, 1, 1));
    // 32768 is 2^15, so halving down to 1 gives 16 levels, and the digits name the fifteen below
    // the top. A level 16 would get no suffix and read line.tpx a second time, which the count of
    // files would show.
    const char* digits = "123456789abcdef";
    for (int i = 0; i < 15; ++i) {
        WritePicture(std::string("linem") + digits[i] + ".tpx", TestPicture::Solid(1, 1, 2, 2, 2));
    }
    dev.levelCountOverride = 20;
    TextureSetMipmapping(1);
    Texture* t = TextureReadDefault("line", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(PicturesRead().size(), 16u);
    EXPECT_EQ(ReadNames().back(), "linemf.tpx");
    EXPECT_EQ(Rgba(t->raster, 15, 0, 0), (std::vector<uint8_t>{2, 2, 2, 255}));
    TextureDestroy(t);
}

TEST_F(PictureTextures, AutomaticMipmapsAreBuiltFromLevelZero) {
    // Left half black, right half white: level 1 averages to grey columns,
    // level 2 to one grey pixel.
    TestPicture p = TestPicture::Solid(4, 4, 0, 0, 0);
    for (int y = 0; y < 4; ++y) {
        // Sets three bytes per pixel and leaves alpha as it was. Each 2 x 2 block lies within one
        // half, so the level 1 pixels checked below stay pure black and white; only level 2 mixes
        // the halves.
        for (int x = 2; x < 4; ++x) std::memset(&p.pixels[4 * (y * 4 + x)], 255, 3);
    }
    WritePicture("half.tpx", p);
    TextureSetMipmapping(1);
    TextureSetAutoMipmapping(1);
    Texture* t = TextureReadDefault("half", nullptr);
    ASSERT_NE(t, nullptr);
    // Only half.tpx is read: automatic mipmaps need no files for the lower levels.
    EXPECT_EQ(PicturesRead().size(), 1u);
    EXPECT_EQ(dev.autoGenerations, 1);
    EXPECT_EQ(t->raster->format,
              (RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP) >> 8);
    EXPECT_EQ(Rgba(t->raster, 1, 0, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(Rgba(t->raster, 1, 1, 1), (std::vector<uint8_t>{255, 255, 255, 255}));
    const uint8_t grey = Rgba(t->raster, 2, 0, 0)[0];
    // The mean of 0 and 255 is 127.5, so 127 and 128 are both accepted.
    EXPECT_NEAR(grey, 128, 1);
    TextureDestroy(t);
}

TEST_F(PictureTextures, GeneratingMipmapsKeepsTheCallersImage) {
    dev.generateOnAutoWrite = false;
    Raster* r = RasterCreate(4, 4, 0,
                             RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP |
                                 RASTER_FORMAT_AUTO_MIPMAP);
    ASSERT_NE(r, nullptr);
    Image* image = ImageCreate(4, 4, 32);
    ImageAllocatePixels(image);
    // The same value in every byte, alpha included, means that averaging gives 60 at each level
    // however pixels are weighted.
    std::memset(image->pixels, 60, static_cast<size_t>(image->stride) * 4);
    EXPECT_TRUE(RasterGenerateMipmaps(r, image));
    EXPECT_EQ(r->format & (RASTER_FORMAT_AUTO_MIPMAP >> 8), RASTER_FORMAT_AUTO_MIPMAP >> 8);
    EXPECT_EQ(Rgba(r, 0, 3, 3), (std::vector<uint8_t>{60, 60, 60, 60}));
    EXPECT_EQ(Rgba(r, 2, 0, 0), (std::vector<uint8_t>{60, 60, 60, 60}));
    // The image is read here and destroyed below, so the call must neither free nor change it.
    EXPECT_EQ(image->pixels[0], 60); // still the caller's, still alive
    ImageDestroy(image);

    // An 8-bit picture is converted; without a picture level 0 is read back.
    TestPicture pal = TestPicture::Palettised(4, 4, 1);
    Image* indexed = ImageCreate(4, 4, 8);
    ImageAllocatePixels(indexed);
    // With every index 0, the levels can only show palette entry 0.
    std::memset(indexed->pixels, 0, static_cast<size_t>(indexed->stride) * 4);
    std::memcpy(indexed->palette, pal.palette.data(), 1024);
    EXPECT_TRUE(RasterGenerateMipmaps(r, indexed));
    EXPECT_EQ(Rgba(r, 1, 1, 1), (std::vector<uint8_t>{0, 255, 128, 255}));
    ImageDestroy(indexed);
    // 64 bytes are 4 x 4 pixels of four bytes. Only level 0 is changed, so the 7s found in level 2
    // must come from reading it back.
    dev.rasters[r].levels[0].assign(64, 7);
    EXPECT_TRUE(RasterGenerateMipmaps(r, nullptr));
    EXPECT_EQ(Rgba(r, 2, 0, 0), (std::vector<uint8_t>{7, 7, 7, 7}));
    RasterDestroy(r);
}

} // namespace
