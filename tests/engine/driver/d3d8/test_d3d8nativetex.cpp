// Native textures on Direct3D 8: bodies written and read through memory
// streams, dictionaries round-tripped, malformed bodies refused.
#include <cstring>
#include <string>
#include <vector>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8nativetex.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/bintex.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/texread.h"
#include "engine/src/textur.h"
#include "tests/engine/driver/d3d8/raster_fixture.h"
#include "tests/engine/src/plcore/chunk_read.h"

namespace {

// Offsets in a written body (struct chunk header first).
constexpr size_t kPlatform = 12;
// The name and the mask name take 32 bytes each, 20 to 51 and 52 to 83, directly before the
// format.
constexpr size_t kName = 20;
constexpr size_t kMask = 52;
constexpr size_t kFormat = 84;
// Width and height are 16 bits each, at 92 and 94, so one Put32 here writes both, width in the low
// half.
constexpr size_t kWidth = 92;
constexpr size_t kLevels = 97;
constexpr size_t kType = 98;
constexpr size_t kCompression = 99;
// The palette, if there is one, starts here with 1024 bytes. After it comes each level as a 4-byte
// size and then its pixels.
constexpr size_t kAfterHeader = 100;

// Writes the low byte first whatever the host's byte order. The four bytes must already exist, as
// the vector is not grown.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is cast before the shift because it would otherwise be promoted to a signed int
    // and could run into the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Turns textures and dictionaries into bytes and back, so the tests can compare or damage the
// stored form. Each helper opens and closes its own stream.
class NativeTextures : public D3D8RasterTest {
protected:
    std::vector<uint8_t> Close(Stream* s) {
        StreamMemory out{};
        // Closing a written memory stream hands its block to the caller, which is why the bytes
        // are copied out and the block is freed with EngineFree.
        EXPECT_TRUE(StreamClose(s, &out));
        std::vector<uint8_t> bytes(out.start, out.start + out.length);
        EngineFree(out.start);
        return bytes;
    }
    std::vector<uint8_t> WriteBody(Texture* t) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_TRUE(D3D8NativeTextureWrite(s, t, 0));
        return Close(s);
    }
    // Reads a body; chunkLength < 0 uses the body's own size.
    Texture* ReadBody(std::vector<uint8_t> bytes, int64_t chunkLength = -1) {
        // The stream reads straight from the parameter's own copy, which lives until the function
        // returns, after the stream is closed.
        StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
        // A pointer that is neither null nor valid: if a failed read left it untouched, the
        // comparison of ok with t below would catch it.
        Texture* t = reinterpret_cast<Texture*>(0x1);
        const bool ok = D3D8NativeTextureRead(
            s, &t,
            static_cast<int32_t>(chunkLength < 0 ? static_cast<int64_t>(bytes.size())
                                                 : chunkLength));
        StreamClose(s, nullptr);
        EXPECT_EQ(ok, t != nullptr);
        return t;
    }
    std::vector<uint8_t> WriteDictionary(TexDictionary* d) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_EQ(TexDictionaryStreamWrite(d, s), d);
        return Close(s);
    }
    TexDictionary* ReadDictionary(std::vector<uint8_t> bytes) {
        return ReadChunk(bytes, CHUNK_TEX_DICTIONARY, [](Stream* s, uint32_t length) {
            return TexDictionaryStreamReadSized(s, length);
        });
    }
    // Makes a raster, fills it from the image and wraps it in a texture. With the mipmap flag the
    // image fills the whole chain, otherwise just the one level. The caller owns the result, and
    // null comes back if the raster cannot be made.
    Texture* MakeTexture(int32_t w, int32_t h, int32_t flags, const char* name, Image* image) {
        Raster* r = RasterCreate(w, h, 0, flags);
        EXPECT_NE(r, nullptr);
        if (!r) return nullptr;
        if (flags & RASTER_FORMAT_MIPMAP) {
            EXPECT_NE(RasterGenerateMipmapsDefault(r, image), nullptr);
        } else {
            EXPECT_EQ(RasterSetFromImage(r, image), r);
        }
        Texture* t = TextureCreate(r);
        TextureSetName(t, name);
        return t;
    }
    // Gives neighbouring pixels different values so that swapped rows or columns show up. Pixel
    // (2, 1) becomes 32, 16, 24 with alpha 14, or 255 when alpha is off. At sizes up to 16 the
    // colour values fit a byte; alpha wraps.
    Image* Pattern(int32_t w, int32_t h, bool alpha) {
        return MakeImage(w, h, [=](int32_t x, int32_t y, uint8_t* p) {
            p[0] = static_cast<uint8_t>(x * 16);
            p[1] = static_cast<uint8_t>(y * 16);
            p[2] = static_cast<uint8_t>((x ^ y) * 8);
            p[3] = alpha ? static_cast<uint8_t>(x * y * 7) : 255;
        });
    }
    // Copies whole rows, padding included. Stride and height are read while the level is locked,
    // and the copy is made before the unlock ends the pointer's use.
    std::vector<uint8_t> LevelBytes(Raster* r, int32_t level) {
        uint8_t* p = RasterLock(r, level, RASTER_LOCK_READ);
        EXPECT_NE(p, nullptr);
        if (!p) return {};
        std::vector<uint8_t> bytes(p, p + static_cast<size_t>(r->stride) *
                                              static_cast<size_t>(r->height));
        RasterUnlock(r);
        return bytes;
    }
    // A plain 565 texture's body: 8 x 4, one level.
    std::vector<uint8_t> PlainBody() {
        Texture* t = MakeTexture(8, 4, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565, "plain",
                                 Pattern(8, 4, false));
        // The body comes to 168 bytes: 100 of header, 4 of level size and 8 * 4 * 2 = 64 of
        // pixels.
        std::vector<uint8_t> body = WriteBody(t);
        TextureDestroy(t);
        return body;
    }
};

// Checks that the size announced for a texture equals the number of bytes really written, with
// mipmaps, with a palette and without a raster.
TEST_F(NativeTextures, BodySizesCountHeaderPaletteAndEveryLevel) {
    Raster* r =
        RasterCreate(256, 256, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565 | RASTER_FORMAT_MIPMAP);
    ASSERT_NE(r, nullptr);
    Texture* mip = TextureCreate(r);
    int32_t size = 0;
    ASSERT_TRUE(D3D8NativeTextureGetSize(&size, mip, 0));
    int32_t expected = 100;
    // Nine levels run from 256 x 256 down to 1 x 1, each with its 4-byte size and two bytes per
    // pixel. The last one adds 4 + 2 = 6 bytes.
    for (int32_t i = 0; i < 9; ++i) expected += 4 + (256 >> i) * (256 >> i) * 2;
    EXPECT_EQ(size, expected);
    EXPECT_EQ(WriteBody(mip).size(), static_cast<size_t>(expected));

    Texture* pal = MakeTexture(8, 8, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888,
                               "pal", MakeIndexedImage(8, 8, 8));
    ASSERT_TRUE(D3D8NativeTextureGetSize(&size, pal, 0));
    // The palette has 256 entries of 4 bytes, and the 8 x 8 pixels take one byte each, 1192 bytes
    // in all.
    EXPECT_EQ(size, 100 + 1024 + 4 + 64);
    const std::vector<uint8_t> body = WriteBody(pal);
    ASSERT_EQ(body.size(), static_cast<size_t>(size));
    // The length stored in the chunk header does not count the 12 bytes of the header itself.
    EXPECT_EQ(Get32(body, 4), static_cast<uint32_t>(size - 12));
    EXPECT_EQ(Get32(body, kAfterHeader + 1024), 64u);

    // A texture without a raster is written with the body it really has.
    Texture* bare = TextureCreate(nullptr);
    ASSERT_TRUE(D3D8NativeTextureGetSize(&size, bare, 0));
    EXPECT_EQ(WriteBody(bare).size(), static_cast<size_t>(size));
    for (Texture* t : {mip, pal, bare}) TextureDestroy(t);
}

TEST_F(NativeTextures, NameFieldsAreZeroFilledAfterTheName) {
    Texture* t =
        MakeTexture(4, 4, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565, "ab", Pattern(4, 4, false));
    // The name "ab" ends at index 2. The 20 bytes set from index 3 on are leftovers behind the
    // terminator and must not reach the body.
    std::memset(t->name + 3, 'x', 20);
    std::memset(t->maskName, 'y', 31);
    t->maskName[31] = '\0';
    // Cuts the mask name to two characters and leaves the old letters standing behind the new
    // terminator.
    t->maskName[2] = '\0';
    t->filterAddressing = 0x00324306;
    const std::vector<uint8_t> body = WriteBody(t);
    EXPECT_EQ(Get32(body, kPlatform), D3D8_NATIVE_PLATFORM_ID);
    // Only the low 16 bits are stored: 0x00324306 is written as 0x4306.
    EXPECT_EQ(Get32(body, kPlatform + 4), 0x4306u);
    EXPECT_EQ(body[kName], 'a');
    // Starts at 2, where the terminator sits, and runs to the end of the 32-byte field.
    for (size_t i = 2; i < 32; ++i) EXPECT_EQ(body[kName + i], 0) << i;
    for (size_t i = 2; i < 32; ++i) EXPECT_EQ(body[kMask + i], 0) << i;
    TextureDestroy(t);
}

// Covers a mipmapped raster with alpha, one with a palette, and a 5 x 3 one whose width is not a
// power of two. Each is compared field by field and level by level after a round trip.
TEST_F(NativeTextures, TexturesOfEveryKindComeBackAsStored) {
    Texture* mip =
        MakeTexture(16, 8, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP,
                    "mipped", Pattern(16, 8, true));
    mip->filterAddressing = 0x3206;
    TextureSetMaskName(mip, "mippedmask");
    Texture* pal = MakeTexture(8, 8, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888,
                               "pal", MakeIndexedImage(8, 8, 8));
    Texture* lum =
        MakeTexture(5, 3, RASTER_TYPE_TEXTURE | RASTER_FORMAT_LUM8, "lum", Pattern(5, 3, false));
    for (Texture* t : {mip, pal, lum}) {
        SCOPED_TRACE(t->name);
        const std::vector<uint8_t> body = WriteBody(t);
        Texture* back = ReadBody(body);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->name, t->name);
        EXPECT_STREQ(back->maskName, t->maskName);
        EXPECT_EQ(back->filterAddressing, t->filterAddressing);
        Raster* a = t->raster;
        Raster* b = back->raster;
        EXPECT_EQ(b->format, a->format);
        EXPECT_EQ(b->width, a->width);
        EXPECT_EQ(b->height, a->height);
        EXPECT_EQ(D3D8RasterGetExtension(b)->alpha, D3D8RasterGetExtension(a)->alpha);
        ASSERT_EQ(RasterGetNumLevels(b), RasterGetNumLevels(a));
        for (int32_t i = 0; i < RasterGetNumLevels(a); ++i)
            EXPECT_EQ(LevelBytes(b, i), LevelBytes(a, i)) << i;
        if (D3D8RasterGetExtension(a)->palette) {
            EXPECT_EQ(0, std::memcmp(D3D8RasterGetExtension(b)->palette->entries,
                                     D3D8RasterGetExtension(a)->palette->entries, 1024));
        }
        // Writing the texture just read must give the same bytes, which also covers fields not
        // compared one by one above.
        EXPECT_EQ(WriteBody(back), body);
        TextureDestroy(back);
    }
    // The auto-mipmap bit comes back with the stored levels.
    mip->raster->format |= RASTER_FORMAT_AUTO_MIPMAP >> 8;
    const std::vector<uint8_t> body = WriteBody(mip);
    Texture* back = ReadBody(body);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->raster->format & (RASTER_FORMAT_AUTO_MIPMAP >> 8));
    // The stored level must come back as it was, not as one generated again from the top level.
    EXPECT_EQ(LevelBytes(back->raster, 1), LevelBytes(mip->raster, 1));
    TextureDestroy(back);
    for (Texture* t : {mip, pal, lum}) TextureDestroy(t);
    // Every raster made or read has been destroyed with its texture; any other count means a leak.
    EXPECT_EQ(LiveRasters(), 0);
}

TEST_F(NativeTextures, DictionariesRoundTripByteForByte) {
    TexDictionary* d = TexDictionaryCreate();
    const char* names[] = {"first", "second", "third", "fourth"};
    Texture* made[] = {
        MakeTexture(16, 16, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565 | RASTER_FORMAT_MIPMAP,
                    names[0], Pattern(16, 16, false)),
        MakeTexture(8, 8, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888, names[1],
                    MakeIndexedImage(8, 8, 8)),
        MakeTexture(4, 4, RASTER_TYPE_TEXTURE | RASTER_FORMAT_4444, names[2], Pattern(4, 4, true)),
        TextureCreate(nullptr),
    };
    // The fourth texture has no raster, so the dictionary must also carry an entry without pixels.
    TextureSetName(made[3], names[3]);
    for (Texture* t : made) TexDictionaryAddTexture(d, t);
    const std::vector<uint8_t> first = WriteDictionary(d);
    // Destroying the dictionary destroys the textures in it, as the count of live rasters then
    // confirms.
    TexDictionaryDestroy(d);
    EXPECT_EQ(LiveRasters(), 0);

    // Read back, the newest-first list comes in reverse; twice restores the order.
    TexDictionary* once = ReadDictionary(first);
    ASSERT_NE(once, nullptr);
    std::vector<std::string> order;
    TexDictionaryForAllTextures(
        once,
        [](Texture* t, void* data) {
            static_cast<std::vector<std::string>*>(data)->push_back(t->name);
            return t;
        },
        &order);
    // Adding puts a texture at the head, so the dictionary is written as fourth, third, second,
    // first. Reading adds them in that order, and "first", added last, ends up in front.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_EQ(TexDictionaryFindNamedTexture(once, "fourth")->raster, nullptr);
    const std::vector<uint8_t> second = WriteDictionary(once);
    TexDictionaryDestroy(once);
    TexDictionary* twice = ReadDictionary(second);
    ASSERT_NE(twice, nullptr);
    // The second pass reverses the list again, so the bytes match the very first writing.
    EXPECT_EQ(WriteDictionary(twice), first);
    TexDictionaryDestroy(twice);
    EXPECT_EQ(LiveRasters(), 0);
}

// Damages a good body in one way per case. Each must be refused with an error set and no raster
// left alive.
TEST_F(NativeTextures, MalformedBodiesAreRefusedAndLeaveNothing) {
    const std::vector<uint8_t> good = PlainBody();
    // The offsets and sizes used in the cases rest on this layout, so a change in it stops the
    // test here.
    ASSERT_EQ(good.size(), kAfterHeader + 4 + 64);
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*mutate)(std::vector<uint8_t>&);
    };
    // The good level holds 64 bytes, so 63 and 65 lie just beside it. An 8 x 4 chain has four
    // levels at most (8 x 4, 4 x 2, 2 x 1, 1 x 1), which makes 5 too many. Format 8888 would need
    // 128 bytes for the same size, and a width of 9 would need 72.
    const Case cases[] = {
        {"platform", [](std::vector<uint8_t>& b) { Put32(b, kPlatform, 9); }},
        {"version", [](std::vector<uint8_t>& b) { Put32(b, 8, 0x36000 << 0 | 0x0); }},
        {"level size too big", [](std::vector<uint8_t>& b) { Put32(b, kAfterHeader, 65); }},
        {"level size too small", [](std::vector<uint8_t>& b) { Put32(b, kAfterHeader, 63); }},
        {"level size huge", [](std::vector<uint8_t>& b) { Put32(b, kAfterHeader, 0xFFFFFFF0u); }},
        {"too many levels", [](std::vector<uint8_t>& b) { b[kLevels] = 5; }},
        {"no levels", [](std::vector<uint8_t>& b) { b[kLevels] = 0; }},
        {"compression", [](std::vector<uint8_t>& b) { b[kCompression] = 6; }},
        {"depth raster", [](std::vector<uint8_t>& b) { b[kType] = RASTER_TYPE_ZBUFFER; }},
        {"camera raster", [](std::vector<uint8_t>& b) { b[kType] = RASTER_TYPE_CAMERA; }},
        // A dictionary makes no render targets.
        {"camera texture", [](std::vector<uint8_t>& b) { b[kType] = RASTER_TYPE_CAMERA_TEXTURE; }},
        // Sizes whose pixels the body cannot hold are refused before the raster is made.
        {"size past the body",
         [](std::vector<uint8_t>& b) { Put32(b, kWidth, 20743u << 16 | 16646u); }},
        {"many levels past the body",
         [](std::vector<uint8_t>& b) {
             // The mipmap flag is set so that a count above one is not wrong in itself. The 200
             // level sizes alone would take 800 bytes, far more than the body has.
             Put32(b, kFormat, RASTER_FORMAT_565 | RASTER_FORMAT_MIPMAP);
             b[kLevels] = 200;
         }},
        {"both palettes",
         [](std::vector<uint8_t>& b) {
             Put32(b, kFormat, RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4 | RASTER_FORMAT_888);
         }},
        {"palette on 565",
         [](std::vector<uint8_t>& b) {
             Put32(b, kFormat, RASTER_FORMAT_PAL8 | RASTER_FORMAT_565);
         }},
        {"other format", [](std::vector<uint8_t>& b) { Put32(b, kFormat, RASTER_FORMAT_8888); }},
        {"other size", [](std::vector<uint8_t>& b) { b[kWidth] = 9; }},
        {"struct longer than body",
         [](std::vector<uint8_t>& b) { Put32(b, 4, Get32(b, 4) + 100); }},
        {"truncated level", [](std::vector<uint8_t>& b) { b.resize(b.size() - 10); }},
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(60); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so no damage carries over to the next.
        std::vector<uint8_t> bad = good;
        c.mutate(bad);
        EXPECT_EQ(ReadBody(bad), nullptr);
        EXPECT_EQ(LiveRasters(), 0);
        EngineError e{};
        // Reading the error also clears it, so the next case cannot pass on an error left by this
        // one.
        ErrorGetAndClear(&e);
        EXPECT_NE(e.code, ERR_NONE); // every refusal says why
    }
    // A stored size the card would clamp is not loaded.
    g_d3d8.caps.MaxTextureWidth = 4;
    // The stored width is 8 and the card now takes 4 at most. Loading at a smaller size would no
    // longer match the stored pixels.
    EXPECT_EQ(ReadBody(good), nullptr);
    g_d3d8.caps.MaxTextureWidth = 4096;
    // The struct chunk must lie within the chunk that holds it.
    EXPECT_EQ(ReadBody(good, static_cast<int64_t>(good.size()) - 1), nullptr);
    EXPECT_EQ(LiveRasters(), 0);
    // The unchanged body still loads after all the refusals, which shows that the changes caused
    // them and that no state was left behind.
    Texture* t = ReadBody(good);
    ASSERT_NE(t, nullptr);
    TextureDestroy(t);
}

TEST_F(NativeTextures, PalettesAndNamesMustFitTheirFields) {
    Texture* pal = MakeTexture(8, 8, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888,
                               "pal", MakeIndexedImage(8, 8, 8));
    std::vector<uint8_t> body = WriteBody(pal);
    TextureDestroy(pal);
    std::vector<uint8_t> shortPalette = body;
    // Leaves 500 of the palette's 1024 bytes.
    shortPalette.resize(kAfterHeader + 500);
    // The chunk length is corrected to the shortened body, so that the refusal comes from the
    // missing palette bytes and not from a length that runs past the end.
    Put32(shortPalette, 4, static_cast<uint32_t>(shortPalette.size() - 12));
    EXPECT_EQ(ReadBody(shortPalette), nullptr);
    EXPECT_EQ(LiveRasters(), 0);

    // A 32-byte name without terminator is cut to 31 characters.
    std::memset(&body[kName], 'n', 32);
    std::memset(&body[kMask], 'm', 32);
    Texture* named = ReadBody(body);
    ASSERT_NE(named, nullptr);
    // The fields hold 32 bytes, so the last one has to become the terminator for this comparison
    // to end in the right place.
    EXPECT_EQ(std::string(named->name), std::string(31, 'n'));
    EXPECT_EQ(std::string(named->maskName), std::string(31, 'm'));
    TextureDestroy(named);
}

// Turns the plain body into a compressed one, reads it, and then shows two ways it is refused: a
// wrong level size and an adapter without the format.
TEST_F(NativeTextures, CompressedTexturesLoadOnlyWhereTheCardTakesThem) {
    if (!D3D8IsTextureFormatSupported(D3DFMT_DXT1)) GTEST_SKIP() << "no DXT1 on this adapter";
    // One 4 x 4 DXT1 block.
    std::vector<uint8_t> body = PlainBody();
    // Header, level size and a single block of 8 bytes, 112 bytes in all. The chunk length is set
    // to match on the next line.
    body.resize(kAfterHeader + 4 + 8);
    Put32(body, 4, static_cast<uint32_t>(body.size() - 12));
    Put32(body, kFormat, RASTER_FORMAT_565);
    // Only the low bytes of width and height are written; their high bytes are already zero from
    // the 8 x 4 body.
    body[kWidth] = 4;
    body[kWidth + 2] = 4;
    body[kCompression] = 1;
    Put32(body, kAfterHeader, 8);
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
    std::memcpy(&body[kAfterHeader + 4], block, 8);
    Texture* t = ReadBody(body);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(D3D8RasterIsCompressed(t->raster));
    EXPECT_EQ(D3D8RasterGetExtension(t->raster)->compression, D3DFMT_DXT1);
    // The block must be written back unchanged, with the compression and level size it was read
    // with.
    EXPECT_EQ(WriteBody(t), body);
    // No conversion from compressed rasters.
    Image* image = MakeImage(4, 4, [](int32_t, int32_t, uint8_t* p) { std::memset(p, 0, 4); });
    EXPECT_EQ(ImageSetFromRaster(image, t->raster), nullptr);
    TextureDestroy(t);

    // A single 4 x 4 block takes 8 bytes, so a level size of 16 is wrong.
    Put32(body, kAfterHeader, 16);
    EXPECT_EQ(ReadBody(body), nullptr);
    // The right size is put back first, so that the refusal below can only come from the format
    // the adapter no longer takes.
    Put32(body, kAfterHeader, 8);
    Filter().refusedTextures = {D3DFMT_DXT1};
    EXPECT_EQ(ReadBody(body), nullptr);
    EXPECT_EQ(LiveRasters(), 0);
}

} // namespace
