/*
 * Plays a graphics device in main memory so that texture code can run without a real one. Install
 * puts the functions here into the engine's standard-function slots; the engine's raster and
 * texture calls then land in them, and they keep pixels in FakeTextureDevice::rasters, keyed by
 * the Raster pointer. Create adds the entry, Lock, Unlock and the image copies work on it, and
 * Destroy removes it. Around that sit a reader for the test pictures, plugins that carry a word or
 * count images, and the SetUp and TearDown that start the engine in a fixed order and look for
 * leftovers.
 */
#include "tests/engine/src/texture_fixture.h"

#include <cstdio>
#include <cstring>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"

namespace {
FakeTextureDevice& Dev() { return FakeTextureDevice::Get(); }

// A palette bit decides before the pixel format does: PAL8 together with 8888 gives 8, 8888 alone
// gives 32, and other pixel formats give 16.
int32_t DepthOf(int32_t format) {
    if (format & RASTER_FORMAT_PAL8) return 8;
    if (format & RASTER_FORMAT_PAL4) return 4;
    return (format & RASTER_FORMAT_PIXEL_MASK) == RASTER_FORMAT_8888 ? 32 : 16;
}

// Null means the device does not hold the raster. Unlike indexing the map, this lookup adds no
// entry.
FakeRaster* Find(Raster* r) {
    auto it = Dev().rasters.find(r);
    return it == Dev().rasters.end() ? nullptr : &it->second;
}

int32_t CurrentLevel(const FakeRaster& f) { return f.lockedLevel < 0 ? 0 : f.lockedLevel; }

bool Create(void*, void* object, int32_t flags) {
    auto* r = static_cast<Raster*>(object);
    if (Dev().refuseCreate) return false;
    int32_t format = flags & RASTER_FORMAT_MASK;
    if (!(format & RASTER_FORMAT_PIXEL_MASK)) format |= RASTER_FORMAT_8888;
    r->type = static_cast<uint8_t>(flags & RASTER_TYPE_MASK);
    r->flags = static_cast<uint8_t>(flags & RASTER_FLAGS_MASK);
    // The format is stored shifted down by 8 to fit a byte, so code that tests r->format has to
    // shift the constants likewise.
    r->format = static_cast<uint8_t>(format >> 8);
    r->depth = DepthOf(format);
    // The level helpers read format and size from r, so the fields above must be set first.
    // Storage is 4 bytes per pixel whatever the format: a mipmapped 4 x 4 raster gets levels of
    // 64, 16 and 4 bytes.
    FakeRaster& f = Dev().rasters[r];
    const int32_t levels = FakeTextureDevice::LevelCount(r);
    f.levels.resize(static_cast<size_t>(levels));
    f.levelPalettes.resize(static_cast<size_t>(levels));
    for (int32_t i = 0; i < levels; ++i) {
        f.levels[static_cast<size_t>(i)].assign(
            4 * static_cast<size_t>(FakeTextureDevice::LevelWidth(r, i)) *
                static_cast<size_t>(FakeTextureDevice::LevelHeight(r, i)),
            0);
    }
    return true;
}

bool Destroy(void*, void* object, int32_t) {
    Dev().rasters.erase(static_cast<Raster*>(object));
    return true;
}

bool Lock(void* target, void* object, int32_t word) {
    auto* r = static_cast<Raster*>(object);
    FakeRaster* f = Find(r);
    const int32_t level = (word >> 8) & 0xFF;
    // Logged before the checks, so refused locks appear in the list as well.
    Dev().lockWords.push_back(word);
    // A raster can have one lock at a time, because Unlock restores a single saved size.
    if (!f || f->lockedLevel >= 0 || level >= static_cast<int32_t>(f->levels.size())) return false;
    f->lockedLevel = level;
    // The full size must be saved before width and height change: with lockedLevel set, LevelWidth
    // and LevelHeight take it from lockData. Locking level 1 of an 8 x 4 raster saves 8 and 4,
    // then shows 4 x 2 with a stride of 16.
    r->lockData[1] = static_cast<uint32_t>(r->width);
    r->lockData[2] = static_cast<uint32_t>(r->height);
    r->width = FakeTextureDevice::LevelWidth(r, level);
    r->height = FakeTextureDevice::LevelHeight(r, level);
    r->stride = 4 * r->width;
    r->pixels = f->levels[static_cast<size_t>(level)].data();
    *static_cast<uint8_t**>(target) = r->pixels;
    return true;
}

bool Unlock(void*, void* object, int32_t) {
    auto* r = static_cast<Raster*>(object);
    FakeRaster* f = Find(r);
    // Refusing an unlocked raster keeps stale lockData from overwriting its size.
    if (!f || f->lockedLevel < 0) return false;
    f->lockedLevel = -1;
    r->width = static_cast<int32_t>(r->lockData[1]);
    r->height = static_cast<int32_t>(r->lockData[2]);
    r->pixels = nullptr;
    return true;
}

bool MipLevels(void* target, void* object, int32_t) {
    auto* r = static_cast<Raster*>(object);
    *static_cast<int32_t*>(target) =
        Dev().levelCountOverride ? Dev().levelCountOverride : FakeTextureDevice::LevelCount(r);
    return true;
}

bool FindFormat(void* target, void* object, int32_t flags) {
    if (Dev().refuseFormat) return false;
    auto* out = static_cast<Raster*>(target);
    auto* image = static_cast<Image*>(object);
    // Largest power of two that fits, unless the test fixes a size.
    auto fit = [](int32_t v) {
        // For 5 the steps are 1, 2, 4, and 8 no longer fits, so the result is 4.
        int32_t p = 1;
        while (p * 2 <= v) p *= 2;
        return p;
    };
    out->width = Dev().fixedWidth ? Dev().fixedWidth : fit(image->width);
    out->height = Dev().fixedHeight ? Dev().fixedHeight : fit(image->height);
    // The caller contributes just the mipmap bits; pixel and palette format are the test's choice
    // in Dev().format.
    const int32_t format =
        Dev().format | (flags & (RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP));
    out->format = static_cast<uint8_t>(format >> 8);
    out->depth = DepthOf(format);
    out->type = static_cast<uint8_t>(flags & RASTER_TYPE_MASK);
    return true;
}

// Writes the image into the locked level (level 0 when none is locked); its
// size must be the level's.
bool FromImage(void* target, void* object, int32_t) {
    auto* r = static_cast<Raster*>(target);
    auto* image = static_cast<Image*>(object);
    FakeRaster* f = Find(r);
    ++Dev().fromImageCalls;
    if (!f || Dev().refuseFromImage) return false;
    const int32_t level = CurrentLevel(*f);
    if (image->width != FakeTextureDevice::LevelWidth(r, level) ||
        image->height != FakeTextureDevice::LevelHeight(r, level)) {
        return false;
    }
    const bool palettised = (r->format & ((RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4) >> 8)) != 0;
    if (palettised && image->depth == 32) return false;
    std::vector<uint8_t>& out = f->levels[static_cast<size_t>(level)];
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
            // Unless the image is 32 bits deep, a pixel is a one-byte index into 4-byte palette
            // entries: index 3 picks bytes 12 to 15. The level receives four bytes per pixel
            // either way.
            const uint8_t* c = image->depth == 32 ? row + 4 * x : image->palette + 4 * row[x];
            std::memcpy(out.data() + 4 * (static_cast<size_t>(y) * image->width + x), c, 4);
        }
    }
    // 4 << depth is the palette's size in bytes: 64 for a 4-bit image, 1024 for an 8-bit one.
    if (image->depth <= 8) {
        f->levelPalettes[static_cast<size_t>(level)].assign(image->palette,
                                                            image->palette + (4 << image->depth));
    }
    // Restricting this to level 0 keeps writes to the smaller levels from starting another
    // generation.
    if (level == 0 && (r->format & (RASTER_FORMAT_AUTO_MIPMAP >> 8)) && Dev().generateOnAutoWrite) {
        ++Dev().autoGenerations;
        const int32_t locked = f->lockedLevel;
        // Lock refuses a raster that is already locked, so the caller's lock is released while the
        // mipmaps are made and taken again afterwards. The second lock adds its own entry to
        // lockWords.
        if (locked >= 0) Unlock(nullptr, r, 0);
        RasterGenerateMipmaps(r, nullptr);
        if (locked >= 0) {
            uint8_t* p = nullptr;
            Lock(&p, r, locked << 8 | RASTER_LOCK_WRITE);
        }
    }
    return true;
}

// Converts nothing: the image must be 32 bits deep and exactly the size of the current level,
// which is the locked one or level 0.
bool ToImage(void* target, void* object, int32_t) {
    auto* image = static_cast<Image*>(target);
    auto* r = static_cast<Raster*>(object);
    FakeRaster* f = Find(r);
    if (!f || image->depth != 32) return false;
    const int32_t level = CurrentLevel(*f);
    if (image->width != FakeTextureDevice::LevelWidth(r, level) ||
        image->height != FakeTextureDevice::LevelHeight(r, level)) {
        return false;
    }
    const std::vector<uint8_t>& in = f->levels[static_cast<size_t>(level)];
    for (int32_t y = 0; y < image->height; ++y) {
        std::memcpy(image->pixels + static_cast<ptrdiff_t>(y) * image->stride,
                    in.data() + 4 * static_cast<size_t>(y) * image->width,
                    4 * static_cast<size_t>(image->width));
    }
    return true;
}

// Stores the pointer and leaves the previous raster alive, so whoever replaces a raster still has
// to destroy the old one.
bool SetRaster(void* target, void* object, int32_t) {
    static_cast<Texture*>(target)->raster = static_cast<Raster*>(object);
    return true;
}

// Native body: a struct chunk holding the filter word, both 32-byte names,
// format, width, height, level count, then each level as u32 size and RGBA.
constexpr uint32_t kNativeFixed = 4 + 32 + 32 + 4 * 4;

// The fixed part is 84 bytes. A 4 x 4 texture with one level adds 4 for the size word and 64 for
// pixels, 152 in all besides the chunk header.
bool NativeSize(void* target, void* object, int32_t) {
    if (Dev().refuseNativeSize) return false;
    auto* t = static_cast<Texture*>(object);
    uint32_t size = CHUNK_HEADER_SIZE + kNativeFixed;
    if (t->raster) {
        for (const std::vector<uint8_t>& level : Dev().rasters[t->raster].levels) {
            size += 4 + static_cast<uint32_t>(level.size());
        }
    }
    *static_cast<int32_t*>(target) = static_cast<int32_t>(size);
    return true;
}

bool NativeWrite(void* target, void* object, int32_t) {
    auto* stream = static_cast<Stream*>(target);
    auto* t = static_cast<Texture*>(object);
    int32_t size = 0;
    NativeSize(&size, t, 0);
    // The body is assembled in memory first because the chunk header, written ahead of it, states
    // its length.
    std::vector<uint8_t> body;
    PutLE(body, t->filterAddressing, 4);
    char names[64] = {};
    std::memcpy(names, t->name, strnlen(t->name, 31));
    std::memcpy(names + 32, t->maskName, strnlen(t->maskName, 31));
    body.insert(body.end(), names, names + 64);
    FakeRaster* f = t->raster ? Find(t->raster) : nullptr;
    // Shifted back up to its place in the flags, so that NativeRead can pass the word straight to
    // RasterCreate.
    PutLE(body, t->raster ? static_cast<uint32_t>(t->raster->format) << 8 : 0, 4);
    PutLE(body, t->raster ? static_cast<uint32_t>(t->raster->width) : 0, 4);
    PutLE(body, t->raster ? static_cast<uint32_t>(t->raster->height) : 0, 4);
    PutLE(body, f ? static_cast<uint32_t>(f->levels.size()) : 0, 4);
    if (f) {
        for (const std::vector<uint8_t>& level : f->levels) {
            PutLE(body, static_cast<uint32_t>(level.size()), 4);
            body.insert(body.end(), level.begin(), level.end());
        }
    }
    return StreamWriteChunkHeader(stream, CHUNK_STRUCT, static_cast<uint32_t>(body.size()),
                                  LIBRARY_VERSION, LIBRARY_BUILD) &&
           StreamWrite(stream, body.data(), static_cast<uint32_t>(body.size()));
}

bool NativeRead(void* target, void* object, int32_t) {
    auto* stream = static_cast<Stream*>(target);
    uint32_t length = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, nullptr) || length < kNativeFixed)
        return false;
    uint8_t fixed[kNativeFixed];
    if (StreamRead(stream, fixed, kNativeFixed) != kNativeFixed) return false;
    // Offsets follow the layout: 4 bytes of filter word and 64 of names put the format at 68, with
    // width, height and level count after it in steps of 4.
    const uint32_t format = ReadU32LE(fixed + 68);
    const uint32_t width = ReadU32LE(fixed + 72), height = ReadU32LE(fixed + 76);
    const uint32_t levels = ReadU32LE(fixed + 80);
    // A texture written without a raster has zero sizes and is refused here. The upper bound
    // applies before the raster is created.
    if (width == 0 || height == 0 || width > 4096 || height > 4096) return false;
    Raster* r = RasterCreate(static_cast<int32_t>(width), static_cast<int32_t>(height), 0,
                             RASTER_TYPE_TEXTURE | static_cast<int32_t>(format));
    if (!r) return false;
    FakeRaster& f = Dev().rasters[r];
    bool ok = levels == f.levels.size();
    for (uint32_t i = 0; ok && i < levels; ++i) {
        uint8_t word[4];
        // The size word is compared with the level before the pixels are read, as the read goes
        // straight into storage of that length. The first mismatch ends the loop.
        ok = StreamRead(stream, word, 4) == 4 && ReadU32LE(word) == f.levels[i].size() &&
             StreamRead(stream, f.levels[i].data(), ReadU32LE(word)) == ReadU32LE(word);
    }
    Texture* t = ok ? TextureCreate(r) : nullptr;
    if (!t) {
        // No texture owns the raster yet, so it has to be destroyed here.
        RasterDestroy(r);
        return false;
    }
    t->filterAddressing = ReadU32LE(fixed) & 0xFFFF;
    // The extra byte keeps a zero at the end even when the stream fills all 32 bytes of a name.
    char name[33] = {}, mask[33] = {};
    std::memcpy(name, fixed + 4, 32);
    std::memcpy(mask, fixed + 36, 32);
    TextureSetName(t, name);
    TextureSetMaskName(t, mask);
    *static_cast<Texture**>(object) = t;
    return true;
}

// The picture reader of the ".tpx" test format.
Image* ReadPicture(const char* path) {
    // Recorded before the file is opened, so failed attempts count too.
    PicturesRead().push_back(path);
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "TPX", 3) != 0) return nullptr;
    const int32_t depth = bytes[3];
    const int32_t width = bytes[4] | bytes[5] << 8, height = bytes[6] | bytes[7] << 8;
    const size_t palette = depth <= 8 ? 4u << depth : 0;
    const size_t pixelBytes = depth <= 8 ? 1 : 4;
    // The length must match exactly: a 4 x 4 picture takes 8 + 64 = 72 bytes at depth 32 and 8 +
    // 1024 + 16 = 1048 at depth 8.
    if (bytes.size() != 8 + palette + pixelBytes * width * height) return nullptr;
    Image* image = ImageCreate(width, height, depth);
    if (!image || !ImageAllocatePixels(image)) {
        if (image) ImageDestroy(image);
        return nullptr;
    }
    // At depth 32 the copy length is 0, and buffer just supplies a valid address when there is no
    // palette.
    std::memcpy(image->palette ? image->palette : buffer, bytes.data() + 8, palette);
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(image->pixels + static_cast<ptrdiff_t>(y) * image->stride,
                    bytes.data() + 8 + palette + pixelBytes * width * y, pixelBytes * width);
    }
    return image;
}

// Raised and lowered by the callbacks of a zero-size image plugin, so it also follows images the
// engine makes itself.
int32_t g_liveImages = 0;
void* ImageBorn(void* object, int32_t, int32_t) {
    ++g_liveImages;
    return object;
}
void* ImageGone(void* object, int32_t, int32_t) {
    --g_liveImages;
    return object;
}

// Texture and dictionary plugin: one word, streamed when not zero.
constexpr uint32_t kPluginId = 0xF0A1;
Stream* PluginRead(Stream* stream, int32_t length, void* object, int32_t offset, int32_t) {
    uint8_t word[4];
    if (length != 4 || StreamRead(stream, word, 4) != 4) return nullptr;
    *reinterpret_cast<uint32_t*>(static_cast<char*>(object) + offset) = ReadU32LE(word);
    return stream;
}
Stream* PluginWrite(Stream* stream, int32_t, const void* object, int32_t offset, int32_t) {
    uint8_t word[4];
    WriteU32LE(word, *reinterpret_cast<const uint32_t*>(static_cast<const char*>(object) + offset));
    return StreamWrite(stream, word, 4);
}
int32_t PluginSize(const void* object, int32_t offset, int32_t) {
    return *reinterpret_cast<const uint32_t*>(static_cast<const char*>(object) + offset) ? 4 : 0;
}
// A new object's word is zero, so it streams no plugin data until a test sets it.
void* PluginConstruct(void* object, int32_t offset, int32_t) {
    *reinterpret_cast<uint32_t*>(static_cast<char*>(object) + offset) = 0;
    return object;
}
} // namespace

// The slot functions receive no context argument, so they reach their state through this one
// shared instance.
FakeTextureDevice& FakeTextureDevice::Get() {
    static FakeTextureDevice d;
    return d;
}

// Needs a live g_engine. Calling it again restores slots that a test has replaced with stubs.
void FakeTextureDevice::Install() {
    StandardFunction* s = g_engine->standardFunctions.slots;
    s[STDFN_RASTER_CREATE] = Create;
    s[STDFN_RASTER_DESTROY] = Destroy;
    s[STDFN_IMAGE_FROM_RASTER] = ToImage;
    s[STDFN_RASTER_FROM_IMAGE] = FromImage;
    s[STDFN_TEXTURE_SET_RASTER] = SetRaster;
    s[STDFN_IMAGE_FIND_RASTER_FORMAT] = FindFormat;
    s[STDFN_RASTER_LOCK] = Lock;
    s[STDFN_RASTER_UNLOCK] = Unlock;
    s[STDFN_RASTER_GET_MIP_LEVELS] = MipLevels;
    s[STDFN_NATIVE_TEXTURE_GET_SIZE] = NativeSize;
    s[STDFN_NATIVE_TEXTURE_READ] = NativeRead;
    s[STDFN_NATIVE_TEXTURE_WRITE] = NativeWrite;
}

int32_t FakeTextureDevice::LevelCount(const Raster* r) {
    if (!(r->format & (RASTER_FORMAT_MIPMAP >> 8))) return 1;
    int32_t n = 1;
    // The larger side decides: 8 x 2 goes through 8, 4, 2, 1 and so has 4 levels.
    for (int32_t size = r->width > r->height ? r->width : r->height; size > 1; size /= 2) ++n;
    return n;
}

int32_t FakeTextureDevice::LevelWidth(const Raster* r, int32_t level) {
    // A locked raster's width is that of the level, so the full width comes from lockData. The
    // count test comes first because indexing the map would add an entry. Sizes stop at 1: a width
    // of 2 at level 3 shifts to 0 and becomes 1.
    const int32_t full = Get().rasters.count(const_cast<Raster*>(r)) &&
                                 Get().rasters[const_cast<Raster*>(r)].lockedLevel >= 0
                             ? static_cast<int32_t>(r->lockData[1])
                             : r->width;
    return full >> level ? full >> level : 1;
}

int32_t FakeTextureDevice::LevelHeight(const Raster* r, int32_t level) {
    const int32_t full = Get().rasters.count(const_cast<Raster*>(r)) &&
                                 Get().rasters[const_cast<Raster*>(r)].lockedLevel >= 0
                             ? static_cast<int32_t>(r->lockData[2])
                             : r->height;
    return full >> level ? full >> level : 1;
}

const uint8_t* FakeTextureDevice::Pixel(Raster* r, int32_t level, int32_t x, int32_t y) {
    // Nothing is range-checked: the raster must be on the device, and level, x and y within it. In
    // a level 4 pixels wide, pixel (1, 2) starts at byte 4 * (2 * 4 + 1) = 36.
    return Get().rasters[r].levels[static_cast<size_t>(level)].data() +
           4 * (static_cast<size_t>(y) * LevelWidth(r, level) + x);
}

TestPicture TestPicture::Solid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    TestPicture p;
    p.width = w;
    p.height = h;
    for (int32_t i = 0; i < w * h; ++i) p.pixels.insert(p.pixels.end(), {r, g, b, a});
    return p;
}

TestPicture TestPicture::Palettised(int32_t w, int32_t h, int32_t colours) {
    TestPicture p;
    p.width = w;
    p.height = h;
    p.depth = 8;
    p.palette.assign(1024, 0);
    for (int32_t i = 0; i < colours; ++i) {
        // Entry 2, for example, is 80, 175, 128. Values wrap from entry 7 on, where 40 * 7 = 280
        // is stored as 24.
        p.palette[4 * i] = static_cast<uint8_t>(40 * i);
        p.palette[4 * i + 1] = static_cast<uint8_t>(255 - 40 * i);
        p.palette[4 * i + 2] = 0x80;
        p.palette[4 * i + 3] = 0xFF;
    }
    for (int32_t i = 0; i < w * h; ++i) p.pixels.push_back(static_cast<uint8_t>(i % colours));
    return p;
}

// Produces the layout that ReadPicture expects, so a change to one needs the same change in the
// other.
std::vector<uint8_t> TestPicture::Bytes() const {
    std::vector<uint8_t> out = {'T', 'P', 'X', static_cast<uint8_t>(depth)};
    PutLE(out, static_cast<uint32_t>(width), 2);
    PutLE(out, static_cast<uint32_t>(height), 2);
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::vector<std::string>& PicturesRead() {
    static std::vector<std::string> paths;
    return paths;
}

uint32_t& PluginWord(Texture* texture) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(texture) +
                                        TextureGetPluginOffset(kPluginId));
}

uint32_t& PluginWord(TexDictionary* dictionary) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(dictionary) +
                                        TexDictionaryGetPluginOffset(kPluginId));
}

void TextureTest::SetUp() {
    FakeTextureDevice::Get() = FakeTextureDevice{};
    PicturesRead().clear();
    g_liveImages = 0;
    FakeDriver::Install();
    // Every free-list entry is its own counted allocation, so leaks show.
    ASSERT_TRUE(EngineInit(&CountingMemory::table, ENGINE_INIT_MALLOC_FREELISTS, 0x400000));
    pluginOffset = TextureRegisterPlugin(4, kPluginId, PluginConstruct, PluginNoOp, nullptr);
    ASSERT_GE(pluginOffset, 0);
    ASSERT_GE(PluginRegistrySetStreamCallbacks(TextureGetRegistry(), kPluginId, PluginRead,
                                               PluginWrite, PluginSize),
              0);
    // Registered before the start because a started engine already has a dictionary of its own,
    // which needs room for this word too.
    dictionaryPluginOffset =
        TexDictionaryRegisterPlugin(4, kPluginId, PluginConstruct, PluginNoOp, nullptr);
    ASSERT_GE(PluginRegistrySetStreamCallbacks(TexDictionaryGetRegistry(), kPluginId, PluginRead,
                                               PluginWrite, PluginSize),
              0);
    ASSERT_GE(ImageRegisterPlugin(0, kPluginId, ImageBorn, ImageGone, nullptr), 0);
    EngineOpenParams params{nullptr};
    ASSERT_TRUE(EngineOpen(&params));
    ASSERT_TRUE(EngineStart());
    FakeTextureDevice::Install();
    ASSERT_TRUE(ImageRegisterFileFormat("tpx", ReadPicture, nullptr));
    ASSERT_NE(ImageSetPath((dir.Root() + "/").c_str()), nullptr);
    // Drops whatever error setup left, so a test's first TakeError reports the test's own.
    TakeError();
}

void TextureTest::TearDown() {
    // Images are checked before the shutdown, rasters after it: textures still in the default
    // dictionary release theirs when the engine stops.
    EXPECT_EQ(g_liveImages, 0) << "images left alive";
    EngineFixtureBase::ShutDown();
    EXPECT_TRUE(FakeTextureDevice::Get().rasters.empty()) << "rasters left on the device";
    FakeTextureDevice::Get().rasters.clear();
}

void TextureTest::WritePicture(const std::string& fileName, const TestPicture& picture) {
    dir.Write(fileName, picture.Bytes());
}

// The texture comes back with one reference and in no dictionary, so the caller must add it to one
// or destroy it. The shade fills the alpha byte too.
Texture* TextureTest::MakeTexture(const char* name, uint8_t shade) {
    Raster* raster = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
    if (!raster) return nullptr;
    for (uint8_t& b : FakeTextureDevice::Get().rasters[raster].levels[0]) b = shade;
    Texture* texture = TextureCreate(raster);
    if (texture) TextureSetName(texture, name);
    return texture;
}

EngineError TextureTest::TakeError() {
    EngineError e{};
    ErrorGetAndClear(&e);
    return e;
}

Stream* TextureTest::ReadOver(std::vector<uint8_t>& bytes) {
    // The stream is given a pointer to the vector's storage, so keep the vector alive and
    // unchanged while reading.
    StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
    return StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
}

// Closing hands over the engine's buffer, which must be copied before it is freed; without the
// free, Live would show a leak.
std::vector<uint8_t> TextureTest::CloseWritten(Stream* s) {
    StreamMemory out{};
    EXPECT_TRUE(StreamClose(s, &out));
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

// A raster counts twice, as engine memory and as a device entry, so compare two readings instead
// of taking the figure as a number of objects.
int64_t TextureTest::Live() {
    return CountingMemory::live + static_cast<int64_t>(FakeTextureDevice::Get().rasters.size()) +
           g_liveImages;
}
