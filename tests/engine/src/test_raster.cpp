/*
 * Tests the raster functions against a device kept in main memory. SetUp starts the engine with a
 * raster and an image plugin and then puts the callbacks below into its standard function slots,
 * so a call such as RasterLock ends in Lock here. The callbacks share the single MemoryDevice,
 * which holds pixels and palettes, logs calls for the tests to compare and has switches that make
 * some callbacks refuse. SetUp resets it and TearDown expects its pixels to be gone, so a test
 * must destroy the rasters it makes. File loading is tested with ReadFlat and a count of live
 * images.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"
#include "tests/engine/src/picture_fixture.h"

namespace {

// A device in main memory behind the raster standard functions: it keeps each
// raster's levels in a byte vector and logs the calls the tests look at.
struct MemoryDevice {
    // Keyed by the raster that owns the memory. Rasters made without pixels, windows among them,
    // have no entry, and SubRaster and Lock rely on that.
    std::map<Raster*, std::vector<uint8_t>> pixels;
    std::map<Raster*, std::vector<uint8_t>> palettes;
    std::vector<Raster*> contexts; // set-context calls, in order
    // The words Lock received, with the level in bits 8 to 15 and the mode below. A lock refused
    // because the raster is already locked is not logged.
    std::vector<int32_t> lockWords;
    int32_t levelQueries = 0;
    int32_t paletteUploads = 0;
    // The three switches make SetContext, FromImage and FindFormat answer false.
    bool refuseContext = false;
    bool refuseFromImage = false;
    bool refuseFormat = false;
    int32_t formatWidth = 0; // non-zero: the size slot 9 answers
    int32_t formatHeight = 0;
    Rect scaled{};
    // Kept for comparing addresses and not read through.
    void* shownArgument = nullptr;

    // The slots are plain function pointers that cannot carry a test's own data, so the state is
    // reached through one static object.
    static MemoryDevice& Get() {
        static MemoryDevice d;
        return d;
    }
};

// The palette bits are tested first because a palette raster also carries a pixel format: PAL8 |
// 8888 must give 8, not 32.
int32_t DepthOf(int32_t format) {
    if (format & RASTER_FORMAT_PAL8) return 8;
    if (format & RASTER_FORMAT_PAL4) return 4;
    switch (format & RASTER_FORMAT_PIXEL_MASK) {
    case RASTER_FORMAT_LUM8:
        return 8;
    case RASTER_FORMAT_8888:
    case RASTER_FORMAT_888:
    case RASTER_FORMAT_32:
        return 32;
    default:
        return 16;
    }
}

// The format field holds the flags shifted down by 8, so the mipmap bit is shifted to match. A
// 32x16 raster counts 32, 16, 8, 4, 2, 1 and has 6 levels.
int32_t Levels(const Raster* r) {
    if (!(r->format & (RASTER_FORMAT_MIPMAP >> 8))) return 1;
    int32_t n = 1;
    for (int32_t size = r->width > r->height ? r->width : r->height; size > 1; size /= 2) ++n;
    return n;
}

// Adds up the bytes of the levels before the given one. For 32x16 at 32 bits, level 3 starts at
// 2048 + 512 + 128 = 2688. Passing Levels(r) gives the size of the whole chain, which Create
// allocates.
size_t LevelOffset(const Raster* r, int32_t level) {
    size_t offset = 0;
    int32_t w = r->width, h = r->height;
    for (int32_t i = 0; i < level; ++i) {
        // A 4-bit depth divides to 0, so it is counted as one byte per pixel.
        offset += static_cast<size_t>(w) * static_cast<size_t>(h) *
                  static_cast<size_t>(r->depth / 8 ? r->depth / 8 : 1);
        // A side stops at 1 while the longer one goes on halving; at 0 the remaining levels would
        // take no room.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return offset;
}

bool Create(void*, void* object, int32_t flags) {
    auto* r = static_cast<Raster*>(object);
    const int32_t type = flags & RASTER_TYPE_MASK;
    if (type == 3 || type > RASTER_TYPE_CAMERA_TEXTURE) {
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
        return false;
    }
    int32_t format = flags & RASTER_FORMAT_MASK;
    // Flags without a pixel format get a default by type, while the palette and mipmap bits
    // already present are kept.
    if (!(format & RASTER_FORMAT_PIXEL_MASK)) {
        format |= type == RASTER_TYPE_ZBUFFER  ? RASTER_FORMAT_16
                  : type == RASTER_TYPE_CAMERA ? RASTER_FORMAT_888
                                               : RASTER_FORMAT_8888;
    }
    r->type = static_cast<uint8_t>(type);
    r->flags = static_cast<uint8_t>(flags & RASTER_FLAGS_MASK);
    r->format = static_cast<uint8_t>(format >> 8);
    r->depth = DepthOf(format);
    // An empty raster is not an error; it is marked as having no pixels, just as if the caller had
    // asked for that.
    if (r->width == 0 || r->height == 0) r->flags |= RASTER_DONT_ALLOCATE;
    if (!(r->flags & RASTER_DONT_ALLOCATE)) {
        // Levels reads the format and LevelOffset the depth, so both fields must be set before the
        // block is sized.
        MemoryDevice::Get().pixels[r].assign(LevelOffset(r, Levels(r)), 0);
        // Four bytes for each possible index: 4 << 4 = 64 and 4 << 8 = 1024.
        if (r->depth <= 8) MemoryDevice::Get().palettes[r].assign(4u << r->depth, 0);
    }
    return true;
}

bool Destroy(void*, void* object, int32_t) {
    // Erasing a key that is absent does nothing, so windows and empty rasters can come through
    // here too.
    MemoryDevice::Get().pixels.erase(static_cast<Raster*>(object));
    MemoryDevice::Get().palettes.erase(static_cast<Raster*>(object));
    return true;
}

// Succeeds when the parent has pixels on the device. A window has none, so for a window inside a
// window the parent must already be the topmost raster when this runs.
bool SubRaster(void*, void* object, int32_t) {
    return MemoryDevice::Get().pixels.count(static_cast<Raster*>(object)->parent) != 0;
}

bool Lock(void* target, void* object, int32_t word) {
    auto* r = static_cast<Raster*>(object);
    // Tested before anything changes: a second lock would store the level's reduced size over the
    // full size kept in lockData.
    if (r->privateFlags & (RASTER_PRIVATE_LOCKED_READ | RASTER_PRIVATE_LOCKED_WRITE)) {
        ErrorPost(ERR_ID_CORE, ERR_RASTER_LOCK);
        return false;
    }
    MemoryDevice::Get().lockWords.push_back(word);
    Raster* top = r->parent;
    auto it = MemoryDevice::Get().pixels.find(top);
    const int32_t level = (word >> 8) & 0xFF;
    // A window has no pixels of its own, so the memory and the number of levels come from the
    // parent. A raster that is no window is its own parent.
    if (it == MemoryDevice::Get().pixels.end() || level >= Levels(top)) return false;
    const int32_t bytes = r->depth / 8;
    const int32_t topWidth = top->width >> level ? top->width >> level : 1;
    // The full size is put aside for Unlock before the fields are reduced to the level's size.
    r->lockData[1] = static_cast<uint32_t>(r->width);
    r->lockData[2] = static_cast<uint32_t>(r->height);
    // Rows step by the width of the parent's level, not the window's. In a 64-pixel wide 32-bit
    // parent the stride is 256, so a window at (10, 7) starts at 7 * 256 + 10 * 4 = 1832.
    r->stride = topWidth * bytes;
    r->pixels =
        it->second.data() + LevelOffset(top, level) + r->offsetY * r->stride + r->offsetX * bytes;
    // The raster may be its own parent, so its size is reduced last: the stride and LevelOffset
    // above need the full size. Level 3 of 32x16 becomes 4x2.
    r->width = r->width >> level ? r->width >> level : 1;
    r->height = r->height >> level ? r->height >> level : 1;
    if (word & RASTER_LOCK_WRITE) r->privateFlags |= RASTER_PRIVATE_LOCKED_WRITE;
    if (word & RASTER_LOCK_READ) r->privateFlags |= RASTER_PRIVATE_LOCKED_READ;
    *static_cast<uint8_t**>(target) = r->pixels;
    return true;
}

bool Unlock(void*, void* object, int32_t) {
    auto* r = static_cast<Raster*>(object);
    // Puts back the size that Lock saved; without this a raster would stay as small as the last
    // level locked.
    r->width = static_cast<int32_t>(r->lockData[1]);
    r->height = static_cast<int32_t>(r->lockData[2]);
    r->pixels = nullptr;
    r->privateFlags &=
        static_cast<uint8_t>(~(RASTER_PRIVATE_LOCKED_READ | RASTER_PRIVATE_LOCKED_WRITE));
    return true;
}

bool LockPalette(void* target, void* object, int32_t mode) {
    auto* r = static_cast<Raster*>(object);
    auto it = MemoryDevice::Get().palettes.find(r);
    if (it == MemoryDevice::Get().palettes.end()) return false;
    r->palette = it->second.data();
    r->privateFlags |= RASTER_PRIVATE_PALETTE_LOCKED;
    // Remembers that the palette may have changed, which UnlockPalette uses to decide whether to
    // count an upload.
    if (mode & RASTER_LOCK_WRITE) r->privateFlags |= RASTER_PRIVATE_PALETTE_LOCKED_WRITE;
    *static_cast<uint8_t**>(target) = r->palette;
    return true;
}

bool UnlockPalette(void*, void* object, int32_t) {
    auto* r = static_cast<Raster*>(object);
    // The lock flags are read but not cleared here. LockProtocol expects them to be gone after
    // RasterUnlockPalette, so clearing them is left to that function.
    if (r->privateFlags & RASTER_PRIVATE_PALETTE_LOCKED_WRITE) ++MemoryDevice::Get().paletteUploads;
    r->palette = nullptr;
    return true;
}

bool MipLevels(void* target, void* object, int32_t) {
    // Counted so that a test can tell when RasterGetNumLevels answers without asking the device.
    ++MemoryDevice::Get().levelQueries;
    *static_cast<int32_t*>(target) = Levels(static_cast<Raster*>(object));
    return true;
}

bool SetContext(void*, void* object, int32_t) {
    // Logged before the answer, so refused calls appear in the list as well.
    MemoryDevice::Get().contexts.push_back(static_cast<Raster*>(object));
    return !MemoryDevice::Get().refuseContext;
}

bool RenderScaled(void*, void* object, int32_t) {
    // Copied, because the rectangle belongs to the caller.
    MemoryDevice::Get().scaled = *static_cast<Rect*>(object);
    return true;
}

bool Show(void*, void* object, int32_t) {
    MemoryDevice::Get().shownArgument = object;
    return true;
}

bool FindFormat(void* target, void* object, int32_t flags) {
    MemoryDevice& d = MemoryDevice::Get();
    // Refuses before writing to the target, so the caller's record is left as it was.
    if (d.refuseFormat) return false;
    auto* out = static_cast<Raster*>(target);
    auto* image = static_cast<Image*>(object);
    // Width and height are overridden separately: with formatWidth 64 alone, a 2x2 image is
    // answered with 64x2.
    out->width = d.formatWidth ? d.formatWidth : image->width;
    out->height = d.formatHeight ? d.formatHeight : image->height;
    out->depth = 32;
    out->format = RASTER_FORMAT_8888 >> 8;
    out->type = static_cast<uint8_t>(flags & RASTER_TYPE_MASK);
    return true;
}

// 32-bit images only: rows copied into level 0.
bool FromImage(void* target, void* object, int32_t) {
    MemoryDevice& d = MemoryDevice::Get();
    auto* r = static_cast<Raster*>(target);
    auto* image = static_cast<Image*>(object);
    if (d.refuseFromImage || image->depth != 32) return false;
    std::vector<uint8_t>& mem = d.pixels[r];
    // Limited to the smaller of the two sizes in each direction. Image rows step by stride, while
    // raster rows are packed at four bytes per pixel, so the raster must be 32-bit and have pixels
    // of its own.
    for (int32_t y = 0; y < image->height && y < r->height; ++y) {
        std::memcpy(mem.data() + y * r->width * 4, image->pixels + y * image->stride,
                    4 * static_cast<size_t>(image->width < r->width ? image->width : r->width));
    }
    return true;
}

bool ToImage(void* target, void* object, int32_t) {
    auto* image = static_cast<Image*>(target);
    auto* r = static_cast<Raster*>(object);
    const std::vector<uint8_t>& mem = MemoryDevice::Get().pixels[r];
    // There is no clipping here: the raster must be 32-bit and at least as large as the image.
    for (int32_t y = 0; y < image->height; ++y) {
        std::memcpy(image->pixels + y * image->stride, mem.data() + y * r->width * 4,
                    4 * static_cast<size_t>(image->width));
    }
    return true;
}

int32_t g_pluginConstructs = 0;
int32_t g_pluginDestructs = 0;
// Where the plugin's four bytes lie within a Raster, as returned when SetUp registers it.
int32_t g_pluginOffset = -1;
// Leaves a mark in the plugin's own bytes, which shows the creation test that the constructor ran
// on that raster with the right offset.
void* PluginConstruct(void* object, int32_t offset, int32_t) {
    ++g_pluginConstructs;
    *reinterpret_cast<uint32_t*>(static_cast<char*>(object) + offset) = 0xC0FFEE;
    return object;
}
void* PluginDestruct(void* object, int32_t, int32_t) {
    ++g_pluginDestructs;
    return object;
}

// Live images, counted through an image plugin.
int32_t g_liveImages = 0;
// With ImageGone this keeps a balance, so a count of 0 after a load means that each image made on
// the way was destroyed.
void* ImageBorn(void* object, int32_t, int32_t) {
    ++g_liveImages;
    return object;
}
void* ImageGone(void* object, int32_t, int32_t) {
    --g_liveImages;
    return object;
}

// Test pictures: width, height and one RGBA colour for every pixel.
Image* ReadFlat(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    uint8_t head[6] = {};
    const bool ok = std::fread(head, 1, 6, file) == 6;
    // Closed before the result is looked at, so a short file does not leave the handle open.
    std::fclose(file);
    if (!ok) return nullptr;
    Image* image = ImageCreate(head[0], head[1], 32);
    ImageAllocatePixels(image);
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x)
            std::memcpy(image->pixels + y * image->stride + 4 * x, head + 2, 4);
    // The loading test expects this mark to arrive on the raster made from the picture.
    image->flags |= IMAGE_GAMMA_CORRECTED;
    return image;
}

class Rasters : public PictureTest {
protected:
    void SetUp() override {
        // The device is static and outlives a test, so its logs, switches and memory are reset by
        // assigning a fresh object.
        MemoryDevice::Get() = MemoryDevice{};
        g_pluginConstructs = g_pluginDestructs = 0;
        g_liveImages = 0;
        // Both plugins are registered from the callback passed to the engine start, and the
        // counters are cleared before it so that they start from zero.
        ASSERT_TRUE(StartEngineCounted([] {
            g_pluginOffset =
                RasterRegisterPlugin(4, 0xF0F0, PluginConstruct, PluginDestruct, nullptr);
            ImageRegisterPlugin(0, 0xF0F1, ImageBorn, ImageGone, nullptr);
        }));
        // The slots are part of g_engine, so they are filled once the start has succeeded and
        // before a test creates its first raster.
        StandardFunction* s = g_engine->standardFunctions.slots;
        s[STDFN_RASTER_CREATE] = Create;
        s[STDFN_RASTER_DESTROY] = Destroy;
        s[STDFN_IMAGE_FROM_RASTER] = ToImage;
        s[STDFN_RASTER_FROM_IMAGE] = FromImage;
        s[STDFN_IMAGE_FIND_RASTER_FORMAT] = FindFormat;
        s[STDFN_SET_RASTER_CONTEXT] = SetContext;
        s[STDFN_RASTER_MAKE_SUB_RASTER] = SubRaster;
        s[STDFN_RASTER_LOCK] = Lock;
        s[STDFN_RASTER_UNLOCK] = Unlock;
        s[STDFN_RASTER_RENDER_SCALED] = RenderScaled;
        s[STDFN_RASTER_SHOW] = Show;
        s[STDFN_RASTER_LOCK_PALETTE] = LockPalette;
        s[STDFN_RASTER_UNLOCK_PALETTE] = UnlockPalette;
        s[STDFN_RASTER_GET_MIP_LEVELS] = MipLevels;
    }
    void TearDown() override {
        // Catches rasters with pixels that a test forgot. A forgotten window is not noticed, since
        // it has no entry.
        EXPECT_TRUE(MemoryDevice::Get().pixels.empty()) << "rasters left on the device";
        PictureTest::TearDown();
    }
};

TEST_F(Rasters, CreationByTypeAndFormat) {
    struct Case {
        int32_t flags;
        uint8_t type, format;
        int32_t depth;
    };
    // The expected format is the flag word shifted down by 8 with defaults filled in: a depth
    // buffer without a format gets 0x07 at 16 bits, a camera 0x06 at 32. The palette case has a
    // depth of 8 although it names 8888.
    for (const Case& c : {
             Case{RASTER_TYPE_NORMAL | RASTER_FORMAT_8888, 0, 0x05, 32},
             Case{RASTER_TYPE_ZBUFFER, 1, 0x07, 16},
             Case{RASTER_TYPE_CAMERA, 2, 0x06, 32},
             Case{RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888 |
                      RASTER_FORMAT_MIPMAP,
                  4, 0xA5, 8},
             Case{RASTER_TYPE_CAMERA_TEXTURE | RASTER_FORMAT_565, 5, 0x02, 16},
         }) {
        SCOPED_TRACE(c.flags);
        Raster* r = RasterCreate(16, 8, 0, c.flags);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(r->format, c.format);
        EXPECT_EQ(r->depth, c.depth);
        EXPECT_EQ(r->flags, 0);
        EXPECT_EQ(r->parent, r);
        EXPECT_EQ(r->pixels, nullptr);
        EXPECT_EQ(r->offsetX, 0);
        EXPECT_EQ(*reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(r) + g_pluginOffset),
                  0xC0FFEEu);
        EXPECT_EQ(RasterDestroy(r), 1);
    }
    // One for each row of the table, so no raster was constructed twice or left without its
    // destructor.
    EXPECT_EQ(g_pluginConstructs, 5);
    EXPECT_EQ(g_pluginDestructs, 5);

    // The device refuses type 3; nothing is constructed and the record goes back.
    EXPECT_EQ(RasterCreate(4, 4, 0, 3), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_UNSUPPORTED_FORMAT));
    EXPECT_EQ(g_pluginConstructs, 5);

    Raster* empty = RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->flags, RASTER_DONT_ALLOCATE);
    RasterDestroy(empty);
}

TEST_F(Rasters, SubRastersNameTheTopmostParentAndAddOffsets) {
    Raster* top = RasterCreate(64, 32, 0, RASTER_TYPE_CAMERA);
    Raster* sub = RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA | RASTER_DONT_ALLOCATE);
    Raster* subsub = RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA | RASTER_DONT_ALLOCATE);
    const Rect window{8, 4, 16, 16};
    ASSERT_EQ(RasterMakeSubRaster(sub, top, &window), sub);
    EXPECT_EQ(sub->parent, top);
    EXPECT_EQ(sub->width, 16);
    EXPECT_EQ(sub->offsetX, 8);
    EXPECT_EQ(sub->offsetY, 4);
    const Rect inner{2, 3, 4, 4};
    // Offsets add up along the chain, 8 + 2 = 10 and 4 + 3 = 7, and the parent becomes the top
    // raster, not the window it was cut from.
    ASSERT_EQ(RasterMakeSubRaster(subsub, sub, &inner), subsub);
    EXPECT_EQ(subsub->parent, top);
    EXPECT_EQ(subsub->offsetX, 10);
    EXPECT_EQ(subsub->offsetY, 7);

    // Writing through the sub-sub-raster lands in the top raster's pixels.
    uint8_t* p = RasterLock(subsub, 0, RASTER_LOCK_WRITE);
    ASSERT_NE(p, nullptr);
    p[0] = 0x5A;
    RasterUnlock(subsub);
    uint8_t* whole = RasterLock(top, 0, RASTER_LOCK_READ);
    EXPECT_EQ(whole[7 * top->stride + 10 * 4], 0x5A);
    RasterUnlock(top);

    // Only a raster made without pixels can become a window.
    Raster* owner = RasterCreate(4, 4, 0, RASTER_TYPE_CAMERA);
    // A refused call must leave the raster as it was: still its own parent, 4 wide and not 16,
    // with no offset.
    EXPECT_EQ(RasterMakeSubRaster(owner, top, &window), nullptr);
    EXPECT_EQ(owner->parent, owner);
    EXPECT_EQ(owner->width, 4);
    EXPECT_EQ(owner->offsetX, 0);
    for (Raster* r : {subsub, sub, owner, top}) RasterDestroy(r);
}

TEST_F(Rasters, LockProtocol) {
    Raster* r =
        RasterCreate(32, 16, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP);
    ASSERT_NE(r, nullptr);
    uint8_t* level0 = RasterLock(r, 0, RASTER_LOCK_WRITE);
    ASSERT_NE(level0, nullptr);
    EXPECT_EQ(r->pixels, level0);
    // 32 pixels of 4 bytes. The stride and the pixel pointer are filled in by the lock, and the
    // pointer is null again after unlocking.
    EXPECT_EQ(r->stride, 128);
    EXPECT_TRUE(r->privateFlags & RASTER_PRIVATE_LOCKED_WRITE);
    // A locked raster cannot be locked again.
    EXPECT_EQ(RasterLock(r, 0, RASTER_LOCK_READ), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_RASTER_LOCK));
    EXPECT_EQ(RasterUnlock(r), r);
    EXPECT_EQ(r->pixels, nullptr);
    EXPECT_EQ(r->privateFlags & (RASTER_PRIVATE_LOCKED_READ | RASTER_PRIVATE_LOCKED_WRITE), 0);

    // While level 3 is locked the raster reports that level's size, 32 >> 3 = 4 by 16 >> 3 = 2,
    // and unlocking brings back 32x16.
    ASSERT_NE(RasterLock(r, 3, RASTER_LOCK_WRITE | RASTER_LOCK_NO_FETCH), nullptr);
    EXPECT_EQ(r->width, 4);
    EXPECT_EQ(r->height, 2);
    RasterUnlock(r);
    EXPECT_EQ(r->width, 32);
    EXPECT_EQ(r->height, 16);
    // The level sits above the mode bits: 3 << 8 is 0x300, and the two mode flags make up the 5.
    EXPECT_EQ(MemoryDevice::Get().lockWords.back(), 0x305);
    // The six levels are numbered 0 to 5, so 6 is the first one past the end.
    EXPECT_EQ(RasterLock(r, 6, RASTER_LOCK_READ), nullptr); // no such level

    EXPECT_EQ(RasterGetNumLevels(r), 6);
    EXPECT_EQ(MemoryDevice::Get().levelQueries, 1);
    Raster* plain =
        RasterCreate(32, 16, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888);
    EXPECT_EQ(RasterGetNumLevels(plain), 1);
    EXPECT_EQ(MemoryDevice::Get().levelQueries, 1); // answered without the device
    // With a slot that answers false, a mipmapped raster yields -1, which cannot be mistaken for a
    // real count.
    g_engine->standardFunctions.slots[STDFN_RASTER_GET_MIP_LEVELS] = StubReturnFalse;
    EXPECT_EQ(RasterGetNumLevels(r), -1);

    uint8_t* palette = RasterLockPalette(plain, RASTER_LOCK_WRITE);
    ASSERT_NE(palette, nullptr);
    // These are the two palette lock bits, locked and locked for writing. Both must be clear after
    // unlocking.
    EXPECT_EQ(plain->privateFlags & 0x18, 0x18);
    palette[4] = 9;
    EXPECT_EQ(RasterUnlockPalette(plain), plain);
    EXPECT_EQ(plain->privateFlags & 0x18, 0);
    EXPECT_EQ(MemoryDevice::Get().paletteUploads, 1);
    EXPECT_EQ(RasterLockPalette(r, RASTER_LOCK_READ), nullptr); // no palette
    RasterDestroy(plain);
    RasterDestroy(r);
}

TEST_F(Rasters, ContextStackRefusesOverflowAndUnderflow) {
    MemoryDevice& d = MemoryDevice::Get();
    Raster* bottom = RasterGetCurrentContext();
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->width, 0);
    EXPECT_EQ(bottom->flags, RASTER_DONT_ALLOCATE);
    // Popping at the bottom is refused without calling the device, which the empty context log
    // confirms.
    EXPECT_EQ(RasterPopContext(), nullptr); // the null raster stays
    EXPECT_EQ(RasterGetCurrentContext(), bottom);
    EXPECT_TRUE(d.contexts.empty());

    std::vector<Raster*> rasters;
    for (int i = 0; i < RASTER_CONTEXT_STACK_SIZE; ++i)
        rasters.push_back(RasterCreate(4, 4, 0, RASTER_TYPE_CAMERA));
    // The bottom raster takes one entry of the stack, so one push fewer than its size fits.
    for (int i = 0; i < RASTER_CONTEXT_STACK_SIZE - 1; ++i) {
        ASSERT_EQ(RasterPushContext(rasters[static_cast<size_t>(i)]),
                  rasters[static_cast<size_t>(i)]);
    }
    // The tenth push is refused before the device hears of it.
    EXPECT_EQ(RasterPushContext(rasters.back()), nullptr);
    EXPECT_EQ(d.contexts.size(), 9u);
    EXPECT_EQ(RasterGetCurrentContext(), rasters[8]);

    // A pop returns the raster it removes, so they come back in reverse, from rasters[8] down to
    // rasters[0].
    for (int i = RASTER_CONTEXT_STACK_SIZE - 2; i >= 0; --i) {
        EXPECT_EQ(RasterPopContext(), rasters[static_cast<size_t>(i)]);
        // Each pop makes the entry below current on the device.
        EXPECT_EQ(d.contexts.back(), i > 0 ? rasters[static_cast<size_t>(i - 1)] : bottom);
    }
    EXPECT_EQ(RasterGetCurrentContext(), bottom);
    EXPECT_EQ(RasterPopContext(), nullptr);

    // A push the device refuses leaves the stack alone; a refused pop still removes.
    d.refuseContext = true;
    EXPECT_EQ(RasterPushContext(rasters[0]), nullptr);
    EXPECT_EQ(RasterGetCurrentContext(), bottom);
    d.refuseContext = false;
    RasterPushContext(rasters[0]);
    d.refuseContext = true;
    // Null reports the device's refusal, yet the entry is gone: the current context is the bottom
    // raster again.
    EXPECT_EQ(RasterPopContext(), nullptr);
    EXPECT_EQ(RasterGetCurrentContext(), bottom);

    Rect target{1, 2, 30, 40};
    EXPECT_EQ(RasterRenderScaled(rasters[0], &target), rasters[0]);
    EXPECT_EQ(d.scaled.w, 30);
    // Used for its address alone, which must reach the device unchanged.
    int window = 0;
    EXPECT_EQ(RasterShowRaster(rasters[0], &window, 0), rasters[0]);
    EXPECT_EQ(d.shownArgument, &window);
    for (Raster* r : rasters) RasterDestroy(r);
}

TEST_F(Rasters, ImageFrontEndsCarryTheGammaFlag) {
    Raster* r = RasterCreate(2, 2, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
    Image* image = ImageCreate(2, 2, 32);
    ImageAllocatePixels(image);
    // Two rows of 8 bytes numbered 0 to 15; i / 8 picks the row and i % 8 the byte, so the last
    // byte of the second row is 15.
    for (int i = 0; i < 16; ++i)
        image->pixels[(i / 8) * image->stride + i % 8] = static_cast<uint8_t>(i);
    image->flags |= IMAGE_GAMMA_CORRECTED;
    ASSERT_EQ(RasterSetFromImage(r, image), r);
    // FromImage and ToImage do not touch the gamma mark, so the functions that call them have to
    // carry it across.
    EXPECT_EQ(r->privateFlags & RASTER_PRIVATE_GAMMA_CORRECTED, RASTER_PRIVATE_GAMMA_CORRECTED);

    Image* back = ImageCreate(2, 2, 32);
    ImageAllocatePixels(back);
    ASSERT_EQ(ImageSetFromRaster(back, r), back);
    EXPECT_TRUE(back->flags & IMAGE_GAMMA_CORRECTED);
    EXPECT_EQ(back->pixels[back->stride + 7], 15);

    int32_t w = -1, h = -1, depth = -1, flags = -1;
    MemoryDevice::Get().formatWidth = 64;
    ASSERT_EQ(ImageFindRasterFormat(image, RASTER_TYPE_TEXTURE, &w, &h, &depth, &flags), image);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(depth, 32);
    // The format is returned as a flag word with the type in it, ready to be passed to
    // RasterCreate.
    EXPECT_EQ(flags, RASTER_FORMAT_8888 | RASTER_TYPE_TEXTURE);
    MemoryDevice::Get().refuseFormat = true;
    // Reset to a marker value to show that a refused query leaves the caller's variable alone.
    w = -1;
    EXPECT_EQ(ImageFindRasterFormat(image, RASTER_TYPE_TEXTURE, &w, &h, &depth, &flags), nullptr);
    EXPECT_EQ(w, -1);

    ImageDestroy(back);
    ImageDestroy(image);
    RasterDestroy(r);
}

TEST_F(Rasters, CreateFromImageFileResamplesOrFailsCleanly) {
    ImageRegisterFileFormat("flat", ReadFlat, nullptr);
    // The bytes are a width of 4, a height of 2, and the colour 10, 20, 30, 40 for all eight
    // pixels.
    const std::string file = dir.Write("pic.flat", {4, 2, 10, 20, 30, 40});
    MemoryDevice& d = MemoryDevice::Get();

    Raster* r = RasterCreateFromImageFile(file.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 4);
    EXPECT_EQ(r->height, 2);
    EXPECT_EQ(r->type, RASTER_TYPE_NORMAL);
    // The third byte of the last pixel, number 7, so the whole picture must have arrived.
    EXPECT_EQ(d.pixels[r][4 * 7 + 2], 30);
    EXPECT_EQ(r->privateFlags & RASTER_PRIVATE_GAMMA_CORRECTED, RASTER_PRIVATE_GAMMA_CORRECTED);
    RasterDestroy(r);
    EXPECT_EQ(g_liveImages, 0);

    // The device wants another size: the picture is resampled to it first.
    d.formatWidth = 8;
    d.formatHeight = 8;
    r = RasterCreateFromImageFile(file.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 8);
    EXPECT_EQ(r->height, 8);
    // The alpha of pixel 63, the last of 8x8. The picture has a single colour, so blending
    // neighbours while resampling cannot change the value.
    EXPECT_EQ(d.pixels[r][4 * 63 + 3], 40);
    RasterDestroy(r);
    EXPECT_EQ(g_liveImages, 0);

    // Pixels that cannot be written give no raster at all.
    d.refuseFromImage = true;
    // The copy is refused after the raster has been created, so that raster must be destroyed
    // again, and the device map has to be empty.
    EXPECT_EQ(RasterCreateFromImageFile(file.c_str()), nullptr);
    EXPECT_TRUE(d.pixels.empty());
    EXPECT_EQ(g_liveImages, 0);

    // The earlier switch is turned off first so that the failure comes from the format query
    // alone.
    d.refuseFromImage = false;
    d.refuseFormat = true;
    EXPECT_EQ(RasterCreateFromImageFile(file.c_str()), nullptr);
    EXPECT_EQ(g_liveImages, 0);
    EXPECT_EQ(RasterCreateFromImageFile(dir.Path("none.flat").c_str()), nullptr);

    // A resample that cannot be made destroys the image read.
    d.refuseFormat = false;
    d.formatWidth = 0x10000;
    // A 32-bit image of this size needs 2^34 bytes, the amount that
    // PixelBlockHoldsRowsAndPaletteTogether expects to be refused, so the load stops before a
    // raster gets pixels.
    d.formatHeight = 0x10000;
    EXPECT_EQ(RasterCreateFromImageFile(file.c_str()), nullptr);
    EXPECT_EQ(g_liveImages, 0);
    EXPECT_TRUE(d.pixels.empty());
}

} // namespace
