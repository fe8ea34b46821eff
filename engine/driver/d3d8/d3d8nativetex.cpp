// Native textures on Direct3D 8: the struct chunk that holds a texture's
// raster exactly as the device keeps it, level by level.
#include "engine/driver/d3d8/d3d8nativetex.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8convert.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"

namespace {

// Bytes of the fixed header in front of the palette and levels: two words, two name fields, the
// raster format at 72, alpha at 76, then sizes and single-byte fields from 80 to 87.
constexpr uint32_t kFixedSize = 88;
constexpr uint32_t kNameOffset = 8;
constexpr uint32_t kMaskOffset = 40;
constexpr uint32_t kRasterOffset = 72;
constexpr uint32_t kPiece = 1024;
constexpr uint32_t kPal4Bytes = 128;
constexpr uint32_t kPal8Bytes = 1024;
constexpr int32_t kPaletteFormats = RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4;
constexpr int32_t kMipBits = RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP;

// Expects the format in its full position. A raster keeps those bits shifted down by 8, so callers
// holding a raster pass raster->format << 8.
uint32_t PaletteBytes(int32_t format) {
    if (format & RASTER_FORMAT_PAL4) return kPal4Bytes;
    if (format & RASTER_FORMAT_PAL8) return kPal8Bytes;
    return 0;
}

// ext->object is untyped, so it is cast to a texture just for these three raster types. Null for
// the others tells callers there are no levels to work on.
IDirect3DTexture8* TextureObject(Raster* raster) {
    if (!raster) return nullptr;
    if (raster->type != RASTER_TYPE_NORMAL && raster->type != RASTER_TYPE_TEXTURE &&
        raster->type != RASTER_TYPE_CAMERA_TEXTURE)
        return nullptr;
    D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    return ext ? static_cast<IDirect3DTexture8*>(ext->object) : nullptr;
}

uint32_t LevelCount(Raster* raster) {
    IDirect3DTexture8* texture = TextureObject(raster);
    return texture ? texture->GetLevelCount() : 0;
}

// Size in bytes as the device reports it, which also covers block-compressed levels. On failure
// *size is left alone.
bool LevelSize(Raster* raster, uint32_t level, uint32_t* size) {
    IDirect3DTexture8* texture = TextureObject(raster);
    D3DSURFACE_DESC desc{};
    if (!texture || FAILED(texture->GetLevelDesc(level, &desc))) return false;
    *size = desc.Size;
    return true;
}

// Adds up what D3D8NativeTextureWrite emits: chunk header, fixed header, palette, then a 4-byte
// size word and the pixels for each level. An 8-bit paletted raster with one 4096-byte level adds
// 1024 + 4 + 4096. The sum is 64-bit so that callers can test it against INT32_MAX before
// narrowing.
bool BodySize(Texture* texture, uint64_t* size) {
    uint64_t total = CHUNK_HEADER_SIZE + kFixedSize;
    Raster* raster = texture->raster;
    if (raster) {
        total += PaletteBytes(raster->format << 8);
        const uint32_t levels = LevelCount(raster);
        for (uint32_t i = 0; i < levels; ++i) {
            uint32_t n = 0;
            if (!LevelSize(raster, i, &n)) return false;
            total += 4 + static_cast<uint64_t>(n);
        }
    }
    *size = total;
    return true;
}

// The DXT codes are four characters whose digit is the top byte, so adding 1 << 24 steps from DXT1
// to DXT2. DXT1 gives 1, DXT5 gives 5, and other codes give 0, stored as uncompressed.
uint8_t CompressionNumber(uint32_t code) {
    for (uint8_t i = 0; i < 5; ++i)
        if (code == D3DFMT_DXT1 + (static_cast<uint32_t>(i) << 24))
            return static_cast<uint8_t>(i + 1);
    return 0;
}

// The name up to its terminator, the rest of the field zero.
void CopyName(uint8_t* field, const char* name) {
    std::memset(field, 0, TEXTURE_NAME_SIZE);
    // Stops one byte short of the field, so a longer name is cut and the last byte stays zero.
    for (int32_t i = 0; i < TEXTURE_NAME_SIZE - 1 && name[i]; ++i)
        field[i] = static_cast<uint8_t>(name[i]);
}

// Writes in pieces of at most kPiece bytes: 2500 bytes go out as 1024, 1024 and 452. A size of 0
// writes nothing and succeeds.
bool WriteLocked(Stream* stream, const uint8_t* bytes, uint32_t size) {
    while (size > 0) {
        const uint32_t piece = size < kPiece ? size : kPiece;
        if (!StreamWrite(stream, bytes, piece)) return false;
        bytes += piece;
        size -= piece;
    }
    return true;
}

// A stored name field as a terminated string.
void NameFrom(const uint8_t* field, char* out) {
    // A stored field may use its full width with no zero, so out must have room for
    // TEXTURE_NAME_SIZE + 1 bytes.
    std::memcpy(out, field, TEXTURE_NAME_SIZE);
    out[TEXTURE_NAME_SIZE] = '\0';
}

// The fixed header unpacked into native types. The values are as stored; D3D8NativeTextureRead
// checks them before they are used to make a raster.
struct Header {
    uint32_t platform;
    uint32_t filterAddressing;
    char name[TEXTURE_NAME_SIZE + 1];
    char mask[TEXTURE_NAME_SIZE + 1];
    int32_t format;
    uint32_t alpha;
    int32_t width;
    int32_t height;
    int32_t depth;
    uint32_t levels;
    int32_t type;
    uint32_t compression;
};

Header ParseHeader(const uint8_t* b) {
    Header h{};
    h.platform = ReadU32LE(b);
    h.filterAddressing = ReadU32LE(b + 4);
    NameFrom(b + kNameOffset, h.name);
    NameFrom(b + kMaskOffset, h.mask);
    h.format = static_cast<int32_t>(ReadU32LE(b + kRasterOffset));
    h.alpha = ReadU32LE(b + 76);
    // Width and height are 16-bit little-endian: bytes 0x00 0x01 read as 256.
    h.width = b[80] | (b[81] << 8);
    h.height = b[82] | (b[83] << 8);
    h.depth = b[84];
    h.levels = b[85];
    h.type = b[86];
    h.compression = b[87];
    return h;
}

// Does not destroy the raster when it returns null, so the caller still has to.
Texture* MakeTexture(Raster* raster, const Header& h) {
    Texture* texture = TextureCreate(raster);
    if (!texture) return nullptr;
    texture->filterAddressing = h.filterAddressing & 0xFFFF;
    TextureSetName(texture, h.name);
    TextureSetMaskName(texture, h.mask);
    return texture;
}

// Creates the raster a stored header describes; null when the device cannot
// hold it exactly as stored.
Raster* CreateStoredRaster(const Header& h) {
    if (h.compression == 0) {
        // The result may differ from the stored format; D3D8NativeTextureRead compares the two
        // after creation and refuses a mismatch.
        const int32_t flags =
            h.type | D3D8RasterFindFormat(h.type, h.format) | (h.format & kMipBits);
        return RasterCreate(h.width, h.height, h.depth, flags);
    }
    // Reverses CompressionNumber: 3 adds 2 << 24 to DXT1 and gives DXT3. The caller has already
    // limited the number to 5.
    const D3DFORMAT dxt = D3DFMT_DXT1 + ((h.compression - 1) << 24);
    if ((h.format & kPaletteFormats) || !D3D8IsTextureFormatSupported(dxt) || !g_d3d8.device)
        return nullptr;
    // The raster is made without storage because the compressed texture is created here by hand
    // and attached afterwards.
    Raster* raster = RasterCreate(h.width, h.height, h.depth,
                                  h.type | RASTER_DONT_ALLOCATE | (h.format & RASTER_FORMAT_MASK));
    if (!raster) return nullptr;
    D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    IDirect3DTexture8* texture = nullptr;
    // Relies on the caller having refused h.levels == 0, since Direct3D takes 0 as a request for
    // the whole mipmap chain.
    const uint32_t levels = (h.format & RASTER_FORMAT_MIPMAP) ? h.levels : 1;
    if (h.width == 0 || h.height == 0 ||
        FAILED(g_d3d8.device->CreateTexture(static_cast<uint32_t>(h.width),
                                            static_cast<uint32_t>(h.height), levels, 0, dxt,
                                            D3DPOOL_MANAGED, &texture)) ||
        !texture) {
        RasterDestroy(raster);
        return nullptr;
    }
    ext->object = texture;
    // The raster has its texture now, so the mark that it has no storage comes off.
    raster->flags = static_cast<uint8_t>(raster->flags & ~RASTER_DONT_ALLOCATE);
    ext->alpha = h.alpha ? 1 : 0;
    ext->compression = dxt;
    return raster;
}

// Posts why a stored texture is refused; always false.
bool Refuse(int32_t code) {
    ErrorPost(ERR_ID_CORE, code);
    return false;
}

// The fewest bytes level 0 of a stored raster can take: the palette index,
// pixel or block size of its stored format.
uint64_t LeastLevelBytes(const Header& h) {
    // The sides are widened to 64 bits because 4 * 65535 * 65535 does not fit in 32.
    const auto w = static_cast<uint64_t>(h.width), hh = static_cast<uint64_t>(h.height);
    if (h.compression != 0) {
        // Blocks cover 4x4 pixels and partial ones count whole: 10x6 needs 3 * 2 = 6 blocks, 48
        // bytes in DXT1 and 96 in the other DXT formats.
        const uint64_t blocks = ((w + 3) / 4) * ((hh + 3) / 4);
        return blocks * (h.compression == 1 ? 8 : 16);
    }
    // Palette bits are tested before the pixel format because the level then holds indices, not
    // colours. Two 4-bit indices share a byte, rounded up: 5x3 takes 8 bytes.
    if (h.format & RASTER_FORMAT_PAL4) return (w * hh + 1) / 2;
    if (h.format & RASTER_FORMAT_PAL8) return w * hh;
    switch (h.format & RASTER_FORMAT_PIXEL_MASK) {
    case RASTER_FORMAT_8888:
    case RASTER_FORMAT_32:
        return 4 * w * hh;
    case RASTER_FORMAT_888:
    case RASTER_FORMAT_24:
        return 3 * w * hh;
    case RASTER_FORMAT_1555:
    case RASTER_FORMAT_565:
    case RASTER_FORMAT_4444:
    case RASTER_FORMAT_555:
    case RASTER_FORMAT_16:
        return 2 * w * hh;
    default:
        return w * hh;
    }
}

// Reads `size` bytes of the struct payload, counting them off `remaining`.
bool ReadBounded(Stream* stream, void* buffer, uint32_t size, uint32_t* remaining) {
    // Checking before subtracting keeps the unsigned count from wrapping round to a huge value.
    if (size > *remaining) return Refuse(ERR_READ_FAILED);
    *remaining -= size;
    return StreamRead(stream, buffer, size) == size;
}

bool ReadPalette(Stream* stream, Raster* raster, uint32_t bytes, uint32_t* remaining) {
    uint8_t* palette = RasterLockPalette(raster, RASTER_LOCK_WRITE);
    if (!palette) return Refuse(ERR_RASTER_LOCK);
    const bool ok = ReadBounded(stream, palette, bytes, remaining);
    // Unlocks whether or not the read worked, so a failed load does not leave the palette locked.
    RasterUnlockPalette(raster);
    return ok;
}

// Fills levels 0 to levels - 1 from the stream, each a size word followed by its bytes. The raster
// must have at least that many levels.
bool ReadLevels(Stream* stream, Raster* raster, uint32_t levels, uint32_t* remaining) {
    const uint8_t savedFormat = raster->format;
    // The auto-mipmap bit is off while the levels are locked, as their pixels come from the
    // stream. The shift by 8 matches the raster's narrower format field.
    raster->format = static_cast<uint8_t>(raster->format & ~(RASTER_FORMAT_AUTO_MIPMAP >> 8));
    bool ok = true;
    for (uint32_t i = 0; ok && i < levels; ++i) {
        uint8_t word[4];
        uint32_t expected = 0;
        ok = ReadBounded(stream, word, 4, remaining) && LevelSize(raster, i, &expected);
        // The stored count must be the level's real size: the bytes go
        // straight into the locked level.
        const uint32_t n = ok ? ReadU32LE(word) : 0;
        if (ok && (n != expected || n > *remaining)) ok = Refuse(ERR_SIZE_MISMATCH);
        uint8_t* pixels =
            ok ? RasterLock(raster, static_cast<int32_t>(i), RASTER_LOCK_WRITE) : nullptr;
        // Null means an earlier step failed or the lock did; just the lock failure posts its error
        // here. The break still reaches the line that restores the format.
        if (!pixels) {
            if (ok) Refuse(ERR_RASTER_LOCK);
            ok = false;
            break;
        }
        ok = ReadBounded(stream, pixels, n, remaining);
        RasterUnlock(raster);
    }
    raster->format = savedFormat;
    return ok;
}

} // namespace

// Gives the size D3D8NativeTextureWrite will produce, chunk header included. Fails when a level's
// size cannot be read or the total does not fit the int32_t result.
bool D3D8NativeTextureGetSize(void* outSize, void* texture, int32_t) {
    uint64_t size = 0;
    if (!BodySize(static_cast<Texture*>(texture), &size) || size > INT32_MAX) return false;
    *static_cast<int32_t*>(outSize) = static_cast<int32_t>(size);
    return true;
}

// Writes the struct chunk in the order the reader expects: fixed header, palette, levels. A
// failure part way leaves the bytes already written in the stream.
bool D3D8NativeTextureWrite(void* streamObject, void* textureObject, int32_t) {
    auto* stream = static_cast<Stream*>(streamObject);
    auto* texture = static_cast<Texture*>(textureObject);
    uint64_t size = 0;
    if (!BodySize(texture, &size) || size > INT32_MAX) return false;
    if (!StreamWriteChunkHeader(stream, CHUNK_STRUCT,
                                static_cast<uint32_t>(size) - CHUNK_HEADER_SIZE, LIBRARY_VERSION,
                                LIBRARY_BUILD))
        return false;

    Raster* raster = texture->raster;
    // Zeroed first, so a texture without a raster stores zero format, sizes and levels, which is
    // how the reader recognises it.
    uint8_t header[kFixedSize] = {};
    WriteU32LE(header, D3D8_NATIVE_PLATFORM_ID);
    WriteU32LE(header + 4, texture->filterAddressing & 0xFFFF);
    CopyName(header + kNameOffset, texture->name);
    CopyName(header + kMaskOffset, texture->maskName);
    const uint32_t levels = LevelCount(raster);
    if (raster) {
        const D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
        // Shifted up to the full position, where the reader tests the palette and mipmap bits.
        WriteU32LE(header + kRasterOffset, static_cast<uint32_t>(raster->format) << 8);
        WriteU32LE(header + 76, ext && ext->alpha ? 1 : 0);
        header[80] = static_cast<uint8_t>(raster->width);
        header[81] = static_cast<uint8_t>(raster->width >> 8);
        header[82] = static_cast<uint8_t>(raster->height);
        header[83] = static_cast<uint8_t>(raster->height >> 8);
        header[84] = static_cast<uint8_t>(raster->depth);
        header[85] = static_cast<uint8_t>(levels);
        header[86] = raster->type;
        header[87] = ext ? CompressionNumber(ext->compression) : 0;
    }
    if (!StreamWrite(stream, header, kFixedSize)) return false;
    if (!raster) return true;

    if (const uint32_t bytes = PaletteBytes(raster->format << 8)) {
        const uint8_t* palette = RasterLockPalette(raster, RASTER_LOCK_READ);
        if (!palette) return false;
        const bool ok = StreamWrite(stream, palette, bytes) != nullptr;
        // Unlocked before the result is tested, so the error return does not leave the palette
        // locked.
        RasterUnlockPalette(raster);
        if (!ok) return false;
    }
    for (uint32_t i = 0; i < levels; ++i) {
        uint32_t n = 0;
        uint8_t word[4];
        if (!LevelSize(raster, i, &n)) return false;
        WriteU32LE(word, n);
        if (!StreamWrite(stream, word, 4)) return false;
        const uint8_t* pixels = RasterLock(raster, static_cast<int32_t>(i), RASTER_LOCK_READ);
        if (!pixels) return false;
        const bool ok = WriteLocked(stream, pixels, n);
        RasterUnlock(raster);
        if (!ok) return false;
    }
    return true;
}

// Reads one native texture and checks the header before any raster is made. *outTexture stays null
// unless the whole load succeeds. A negative chunkLength turns off the check against the enclosing
// chunk.
bool D3D8NativeTextureRead(void* streamObject, void* outTexture, int32_t chunkLength) {
    auto* stream = static_cast<Stream*>(streamObject);
    auto** out = static_cast<Texture**>(outTexture);
    *out = nullptr;
    // Taken before the search, so the bytes StreamFindChunk consumes count towards the enclosing
    // chunk's length.
    const uint64_t start = stream->transferred;
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return false;
    if (version < LIBRARY_VERSION_MIN || version > LIBRARY_VERSION_MAX)
        return Refuse(ERR_BAD_CHUNK_VERSION);
    // The struct chunk lies inside the native chunk.
    if (chunkLength >= 0 &&
        stream->transferred - start + length > static_cast<uint64_t>(chunkLength))
        return Refuse(ERR_READ_FAILED);
    uint32_t remaining = length;
    uint8_t bytes[kFixedSize];
    if (!ReadBounded(stream, bytes, kFixedSize, &remaining)) return false;
    const Header h = ParseHeader(bytes);
    if (h.platform != D3D8_NATIVE_PLATFORM_ID) return Refuse(ERR_UNSUPPORTED);
    // The compression number goes up to 5 for DXT5. Having both palette bits set is refused, as a
    // raster's indices are either 4-bit or 8-bit.
    if (h.compression > 5 || (h.format & kPaletteFormats) == kPaletteFormats)
        return Refuse(ERR_UNSUPPORTED_FORMAT);

    // A texture written without a raster.
    if (h.format == 0 && h.width == 0 && h.height == 0 && h.levels == 0 && h.compression == 0) {
        // Moves past the rest of the chunk so the stream ends up behind it.
        if (remaining && !StreamSkip(stream, remaining)) return false;
        *out = MakeTexture(nullptr, h);
        return *out != nullptr;
    }
    // Dictionaries hold textures: a file makes no render targets.
    if (h.type != RASTER_TYPE_NORMAL && h.type != RASTER_TYPE_TEXTURE)
        return Refuse(ERR_UNSUPPORTED_FORMAT);
    if (h.levels == 0) return Refuse(ERR_SIZE_MISMATCH);
    // The palette, every level's size word and at least level 0's bytes must
    // be there before the raster is made for them.
    const uint64_t least = PaletteBytes(h.format) + 4ull * h.levels + LeastLevelBytes(h);
    // An 8-bit paletted 64x64 texture with 7 levels needs at least 1024 + 28 + 4096 = 5148 bytes.
    // A header claiming large sizes over a short payload stops here, before memory is taken.
    if (least > remaining) return Refuse(ERR_SIZE_MISMATCH);
    if (!StreamHasBytes(stream, least)) return false;

    Raster* raster = CreateStoredRaster(h);
    if (!raster) return Refuse(ERR_UNSUPPORTED_FORMAT);
    // Until MakeTexture succeeds the raster belongs to this function, so the error returns below
    // go through here to destroy it.
    auto fail = [&] {
        RasterDestroy(raster);
        return false;
    };
    // Loaded only as stored: no conversion, no resampling.
    if ((static_cast<int32_t>(raster->format) << 8) != h.format || raster->width != h.width ||
        raster->height != h.height) {
        Refuse(ERR_UNSUPPORTED_FORMAT);
        return fail();
    }
    // Fewer stored levels than the raster has are accepted; more would leave ReadLevels without a
    // level to fill.
    if (h.levels > LevelCount(raster)) {
        Refuse(ERR_SIZE_MISMATCH);
        return fail();
    }
    if (const uint32_t paletteBytes = PaletteBytes(h.format)) {
        if (!ReadPalette(stream, raster, paletteBytes, &remaining)) return fail();
    }
    if (!ReadLevels(stream, raster, h.levels, &remaining)) return fail();
    if (remaining && !StreamSkip(stream, remaining)) return fail();
    // Made last, so that the failures above have just the raster to undo.
    Texture* texture = MakeTexture(raster, h);
    if (!texture) return fail();
    *out = texture;
    return true;
}
