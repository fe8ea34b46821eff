// Conversions between images and Direct3D 8 rasters: pixel encodings, the
// raster format that suits an image, and writing and reading pixels.
#include "engine/driver/d3d8/d3d8convert.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/palquant.h"
#include "engine/src/plcore/err.h"
#include "engine/src/raster.h"
#include "engine/src/resamp.h"

namespace {

// Converts pixels between engine images, stored as red, green, blue, alpha bytes or palette
// indices, and the encodings of Direct3D 8 rasters. The format functions first turn an image or a
// set of flags into a request, then adjust it to what the card and display mode support, and store
// the result in the raster record. Writing an image resamples it if needed, locks whatever the
// caller has not locked, and then copies, encodes or quantises the pixels. Reading goes the other
// way without resampling and covers fewer combinations. A raster's format byte holds bits 8 to 15
// of the flags, hence the many shifts by 8.
constexpr int32_t kPaletteFormats = RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4;

bool TextureFormatOk(D3DFORMAT format) { return D3D8IsTextureFormatSupported(format); }
bool RenderTargetFormatOk(D3DFORMAT format) { return D3D8IsRenderTargetFormatSupported(format); }
// Bits per pixel of the current display mode. The format choices treat more than 16 as a deep
// display.
uint32_t DisplayDepth() { return g_d3d8.currentMode.depth; }
// Tells whether the card uses the alpha in texture palettes. Without it, a palettised raster is
// kept only for opaque colours.
bool AlphaPalette() { return (g_d3d8.caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0; }

// 32-bit formats with alpha: 8888 when the display is deep and the card takes it.
int32_t AlphaFormatFallback() {
    // On a 16-bit display this is skipped even if the card supports 8888 textures, and a 16-bit
    // format with alpha is chosen. 1555 is the last resort and is not checked.
    if (DisplayDepth() > 16 && TextureFormatOk(D3DFMT_A8R8G8B8)) return RASTER_FORMAT_8888;
    return TextureFormatOk(D3DFMT_A4R4G4B4) ? RASTER_FORMAT_4444 : RASTER_FORMAT_1555;
}

// Looks up the alpha entry by the pixel format number, which is the format's bits shifted down by
// 8. Numbers past the table's end count as having no alpha.
uint8_t AlphaOfFormat(int32_t format) {
    const int32_t n = (format & RASTER_FORMAT_PIXEL_MASK) >> 8;
    return n < D3D8_RASTER_FORMAT_COUNT ? D3D8RasterFormatTable[n].alpha : 0;
}

// Expands one encoded pixel into red, green, blue, alpha bytes. Channels are shifted up and the
// low bits stay zero, so full 5-bit white reads back as 248 and not 255. The 1555 pixel 0xFC00
// gives {248, 0, 0, 255}.
void ColourFrom(uint32_t p, int32_t nibble, uint8_t* c) {
    switch (nibble) {
    case RASTER_FORMAT_1555:
    case RASTER_FORMAT_555:
        c[0] = static_cast<uint8_t>((p >> 7) & 0xF8);
        c[1] = static_cast<uint8_t>((p >> 2) & 0xF8);
        c[2] = static_cast<uint8_t>((p << 3) & 0xFF);
        // 555 has no alpha bit, so its top bit is ignored and the pixel is opaque.
        c[3] = (nibble == RASTER_FORMAT_555 || (p & 0x8000)) ? 255 : 0;
        break;
    case RASTER_FORMAT_565:
        c[0] = static_cast<uint8_t>((p >> 8) & 0xF8);
        c[1] = static_cast<uint8_t>((p >> 3) & 0xFC);
        c[2] = static_cast<uint8_t>((p << 3) & 0xFF);
        c[3] = 255;
        break;
    case RASTER_FORMAT_4444:
        // The highest alpha value is widened to a full 255, so that opaque pixels stay opaque on
        // the way back. Lower ones keep a zero low nibble: 0xE gives 224.
        c[3] = (p & 0xF000) == 0xF000 ? 255 : static_cast<uint8_t>((p >> 8) & 0xF0);
        c[0] = static_cast<uint8_t>((p >> 4) & 0xF0);
        c[1] = static_cast<uint8_t>(p & 0xF0);
        c[2] = static_cast<uint8_t>((p << 4) & 0xFF);
        break;
    case RASTER_FORMAT_LUM8:
        c[0] = c[1] = c[2] = static_cast<uint8_t>(p & 0xFF);
        c[3] = 255;
        break;
    case RASTER_FORMAT_888:
        c[0] = static_cast<uint8_t>(p >> 16);
        c[1] = static_cast<uint8_t>(p >> 8);
        c[2] = static_cast<uint8_t>(p);
        c[3] = 255;
        break;
    default: // 8888 and the default format
        c[0] = static_cast<uint8_t>(p >> 16);
        c[1] = static_cast<uint8_t>(p >> 8);
        c[2] = static_cast<uint8_t>(p);
        c[3] = static_cast<uint8_t>(p >> 24);
        break;
    }
}

// Format 0 has no converter but still counts, because ColourFrom reads it as 8888 in its default
// case.
bool HasEncoding(int32_t nibble) {
    return nibble == 0 || D3D8ConverterForFormat(nibble) != nullptr;
}

// The load and store helpers work byte by byte in little-endian order, the layout of Direct3D
// pixels, so the address needs no alignment.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Records whether a raster has alpha. A parent is only ever marked, not cleared, since its other
// parts may still have alpha. The last test skips a raster that is its own parent.
void SetAlpha(Raster* raster, uint8_t alpha) {
    if (D3D8RasterExtension* ext = D3D8RasterGetExtension(raster)) ext->alpha = alpha;
    if (alpha && raster->parent && raster->parent != raster) {
        if (D3D8RasterExtension* top = D3D8RasterGetExtension(raster->parent)) top->alpha = 1;
    }
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Writes a 4-, 8- or 32-bit image into a locked raster level; `palette` is
// the raster's locked palette (null when none).
bool WriteLocked(Raster* raster, const Image* image, uint8_t* palette, bool levelZero) {
    // Brings the stored byte back to the bit positions of the RASTER_FORMAT constants.
    const int32_t format = raster->format << 8;
    const int32_t nibble = format & RASTER_FORMAT_PIXEL_MASK;
    // Only the area common to both is written, so neither buffer is overrun when the sizes differ.
    const int32_t width = Min(raster->width, image->width);
    const int32_t height = Min(raster->height, image->height);
    const bool indexed = image->depth == 4 || image->depth == 8;
    if (indexed && !image->palette) return false;
    // 16 or 256 palette entries, or 0 for a direct colour image, which makes the table loops below
    // do nothing.
    const int32_t entries = indexed ? (1 << image->depth) : 0;

    switch (raster->depth) {
    case 4:
    case 8:
        if (format & kPaletteFormats) {
            if (!indexed) return false; // quantised by the caller
            // When both strides equal the width there is no padding, and all rows can be copied in
            // one block. Otherwise the rows are copied one at a time. Each index takes one byte,
            // also in 4-bit images.
            if (image->stride == raster->stride && raster->width == image->stride &&
                width == raster->width) {
                std::memcpy(raster->pixels, image->pixels,
                            static_cast<size_t>(image->stride) * static_cast<size_t>(height));
            } else {
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride,
                                image->pixels + static_cast<ptrdiff_t>(y) * image->stride,
                                static_cast<size_t>(width));
            }
            // The levels of a raster share one palette, so only level 0 writes it and smaller
            // levels cannot overwrite it.
            if (levelZero && palette) {
                const int32_t room = (format & RASTER_FORMAT_PAL4) ? 16 : 256;
                // Copies the smaller of the two palettes: a 16-entry image in a PAL8 raster fills
                // 64 bytes and leaves the other entries as they were.
                std::memcpy(palette, image->palette, static_cast<size_t>(4 * Min(entries, room)));
            }
            return true;
        }
        if (nibble == RASTER_FORMAT_LUM8) {
            // Each palette entry is converted once, and the pixels then need just a lookup.
            uint8_t table[256];
            for (int32_t i = 0; i < entries; ++i)
                table[i] = static_cast<uint8_t>(D3D8ColorToLum8(image->palette + 4 * i));
            for (int32_t y = 0; y < height; ++y) {
                uint8_t* out = raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride;
                const uint8_t* in = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
                // The mask keeps an index inside the filled part of the table: in a 4-bit image,
                // 0x1F becomes entry 15.
                for (int32_t x = 0; x < width; ++x)
                    out[x] = indexed ? table[in[x] & (entries - 1)]
                                     : static_cast<uint8_t>(D3D8ColorToLum8(in + 4 * x));
            }
            return true;
        }
        return true;
    case 16: {
        const D3D8ColorConverter convert = D3D8ConverterForFormat(nibble);
        if (!convert) return true; // no 16-bit colour encoding: left unwritten
        // Holds the palette already encoded for the raster. Only the first `entries` values are
        // set, and the index mask below never reaches past them.
        uint32_t table[256];
        for (int32_t i = 0; i < entries; ++i) table[i] = convert(image->palette + 4 * i);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* out = raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride;
            const uint8_t* in = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
            for (int32_t x = 0; x < width; ++x)
                Store16(out + 2 * x, indexed ? table[in[x] & (entries - 1)] : convert(in + 4 * x));
        }
        return true;
    }
    case 24:
    case 32: {
        // 888 pixels are stored with alpha 255, whatever the image has. The other formats here are
        // encoded as 8888.
        const bool opaque = nibble == RASTER_FORMAT_888;
        const D3D8ColorConverter convert = opaque ? D3D8ColorTo888 : D3D8ColorTo8888;
        uint32_t table[256];
        for (int32_t i = 0; i < entries; ++i) table[i] = convert(image->palette + 4 * i);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* out = raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride;
            const uint8_t* in = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
            for (int32_t x = 0; x < width; ++x)
                Store32(out + 4 * x, indexed ? table[in[x] & (entries - 1)] : convert(in + 4 * x));
        }
        // The flag follows the encoding and not the pixels: an 8888 raster is marked as having
        // alpha even if the image is opaque. This replaces the value set by D3D8RasterFromImage.
        SetAlpha(raster, opaque ? 0 : 1);
        return true;
    }
    default:
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_DEPTH);
        return false;
    }
}

// A 32-bit image quantised into a palettised raster.
bool WriteQuantised(Raster* raster, const Image* image, uint8_t* palette, bool levelZero) {
    // The temporary image has the raster's size and depth, so the quantised result can go through
    // the indexed path of WriteLocked.
    Image* temporary = ImageCreate(raster->width, raster->height, raster->depth);
    if (!temporary) return true;
    if (!ImageAllocatePixels(temporary)) {
        ImageDestroy(temporary);
        return true; // nothing written
    }
    PaletteQuantiser q{};
    if (!PaletteQuantiserInit(&q)) {
        ImageDestroy(temporary);
        return true;
    }
    // The quantiser needs this order: collect the colours, make the palette from them, then map
    // the pixels to that palette.
    PaletteQuantiserAddImage(&q, image, 1.0f);
    const int32_t colours = 1 << raster->depth;
    // Clears the whole palette, 64 bytes for 4 bits or 1024 for 8, so entries that get no colour
    // are zero and not random.
    std::memset(temporary->palette, 0, static_cast<size_t>(4 << temporary->depth));
    PaletteQuantiserMakePalette(temporary->palette, colours, &q);
    PaletteQuantiserMapPixels(temporary->pixels, temporary->stride, temporary->depth, &q, image);
    PaletteQuantiserRelease(&q);
    D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    // A raster marked as having alpha may turn out opaque after quantising. It then becomes 888,
    // with the palette and mipmap bits in the upper nibble kept, and its alpha mark is removed.
    if (ext && ext->alpha &&
        (D3D8ImageBestFormat(temporary) & RASTER_FORMAT_PIXEL_MASK) == RASTER_FORMAT_888) {
        raster->format = static_cast<uint8_t>((raster->format & 0xF0) | (RASTER_FORMAT_888 >> 8));
        ext->alpha = 0;
    }
    const bool ok = WriteLocked(raster, temporary, palette, levelZero);
    ImageDestroy(temporary);
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------
// Single pixels

uint32_t D3D8ColorTo1555(const uint8_t* c) {
    // Alpha is cut to one bit, set from 128 upwards. {255, 128, 0, 200} becomes 0x8000 + 0x7C00 +
    // 0x0200 = 0xFE00.
    return ((c[3] & 0x80u) << 8) | ((c[0] >> 3u) << 10) | ((c[1] >> 3u) << 5) | (c[2] >> 3u);
}
// Green keeps six bits and alpha is dropped: {255, 128, 0} becomes 0xF800 + 0x0400 = 0xFC00.
uint32_t D3D8ColorTo565(const uint8_t* c) {
    return ((c[0] >> 3u) << 11) | ((c[1] >> 2u) << 5) | (c[2] >> 3u);
}
// Keeps the upper four bits of each channel: {255, 128, 0, 200} becomes 0xCF80.
uint32_t D3D8ColorTo4444(const uint8_t* c) {
    return ((c[3] >> 4u) << 12) | ((c[0] >> 4u) << 8) | ((c[1] >> 4u) << 4) | (c[2] >> 4u);
}
// Weighs the channels as 30, 59 and 11 percent, then darkens by alpha because the format has no
// place for it. {255, 128, 0, 200} gives 152, then 152 * 200 / 255 = 119. The weights add up to
// 100, so the result never exceeds 255.
uint32_t D3D8ColorToLum8(const uint8_t* c) {
    const uint32_t luminance = (30u * c[0] + 59u * c[1] + 11u * c[2]) / 100u;
    return luminance * c[3] / 255u;
}
// Keeps all four channels and only changes their order: {255, 128, 0, 200} becomes 0xC8FF8000.
uint32_t D3D8ColorTo8888(const uint8_t* c) {
    return (static_cast<uint32_t>(c[3]) << 24) | (static_cast<uint32_t>(c[0]) << 16) |
           (static_cast<uint32_t>(c[1]) << 8) | c[2];
}
// Ignores the image's alpha and fills the top byte with 255, so the pixel also reads as opaque
// when taken as 8888.
uint32_t D3D8ColorTo888(const uint8_t* c) {
    return 0xFF000000u | (static_cast<uint32_t>(c[0]) << 16) | (static_cast<uint32_t>(c[1]) << 8) |
           c[2];
}
// Same layout as 1555 with the top bit left at zero: {255, 128, 0} becomes 0x7E00.
uint32_t D3D8ColorTo555(const uint8_t* c) {
    return ((c[0] >> 3u) << 10) | ((c[1] >> 3u) << 5) | (c[2] >> 3u);
}

// Returns null for format 0 and for formats without a colour encoding, so callers must test the
// result or handle 0 themselves. Palette and mipmap bits are masked off first.
D3D8ColorConverter D3D8ConverterForFormat(int32_t format) {
    switch (format & RASTER_FORMAT_PIXEL_MASK) {
    case RASTER_FORMAT_1555:
        return D3D8ColorTo1555;
    case RASTER_FORMAT_565:
        return D3D8ColorTo565;
    case RASTER_FORMAT_4444:
        return D3D8ColorTo4444;
    case RASTER_FORMAT_LUM8:
        return D3D8ColorToLum8;
    case RASTER_FORMAT_8888:
        return D3D8ColorTo8888;
    case RASTER_FORMAT_888:
        return D3D8ColorTo888;
    case RASTER_FORMAT_555:
        return D3D8ColorTo555;
    default:
        return nullptr;
    }
}

bool D3D8PixelFromColor(void* outPixel, void* colour, int32_t format) {
    const int32_t nibble = format & RASTER_FORMAT_PIXEL_MASK;
    // Format 0 is taken as 8888, as ColourFrom does when reading. Four bytes are written whatever
    // the format, so a 16-bit pixel fills the low half and the rest is zero.
    const D3D8ColorConverter convert =
        nibble == 0 ? D3D8ColorTo8888 : D3D8ConverterForFormat(nibble);
    if (!convert) {
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
        return false;
    }
    *static_cast<uint32_t*>(outPixel) = convert(static_cast<const uint8_t*>(colour));
    return true;
}

bool D3D8ColorFromPixel(void* outColour, void* pixel, int32_t format) {
    auto* c = static_cast<uint8_t*>(outColour);
    // Reads four bytes whatever the format, so the caller must supply that many even for an 8- or
    // 16-bit pixel.
    const uint32_t p = *static_cast<const uint32_t*>(pixel);
    // A palettised pixel is an index and there is no palette here to look it up in, so its value
    // is passed on unchanged, with the index in the first byte.
    if (format & RASTER_FORMAT_PAL8) {
        Store32(c, p);
        return true;
    }
    const int32_t nibble = format & RASTER_FORMAT_PIXEL_MASK;
    if (!HasEncoding(nibble)) {
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
        return false;
    }
    ColourFrom(p, nibble, c);
    return true;
}

// ---------------------------------------------------------------------------
// Format choice

int32_t D3D8ImageBestFormat(const Image* image) {
    // Sorts 32-bit images by their alpha: all 255 is opaque, 255 mixed with values up to 15 counts
    // as a cut-out, and anything between is translucent.
    if (image->depth == 32) {
        bool lowAlpha = false;
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
            for (int32_t x = 0; x < image->width; ++x) {
                const uint8_t a = row[4 * x + 3];
                if (a == 255) continue;
                // One value from 16 to 254 settles the answer, so the scan stops here. An alpha of
                // 128, for example, needs a format with several alpha bits if there is one.
                if (a > 15) return AlphaFormatFallback();
                lowAlpha = true;
            }
        }
        if (lowAlpha) {
            // One alpha bit is enough for a cut-out, so a 16-bit display gets 1555, which leaves
            // more bits for colour than 4444.
            if (DisplayDepth() <= 16) return RASTER_FORMAT_1555;
            return TextureFormatOk(D3DFMT_A8R8G8B8) ? RASTER_FORMAT_8888 : RASTER_FORMAT_1555;
        }
        if (DisplayDepth() <= 16) return RASTER_FORMAT_565;
        return TextureFormatOk(D3DFMT_X8R8G8B8) ? RASTER_FORMAT_888 : RASTER_FORMAT_565;
    }
    if (image->depth == 8 || image->depth == 4) {
        const int32_t paletteBit = image->depth == 8 ? RASTER_FORMAT_PAL8 : RASTER_FORMAT_PAL4;
        const int32_t entries = 1 << image->depth;
        // Without a palette there is no alpha to look at, so the image counts as opaque.
        if (!image->palette) return paletteBit | RASTER_FORMAT_888;
        bool opaque = true;
        // The cheap test comes first: if every palette entry is opaque, the pixels need not be
        // read.
        for (int32_t i = 0; i < entries && opaque; ++i) opaque = image->palette[4 * i + 3] == 255;
        if (opaque) return paletteBit | RASTER_FORMAT_888;
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
            for (int32_t x = 0; x < image->width; ++x) {
                // An entry that is not opaque matters only if some pixel uses it, so an unused
                // transparent entry still gives 888.
                if (image->palette[4 * (row[x] & (entries - 1)) + 3] != 255)
                    return paletteBit | RASTER_FORMAT_8888;
            }
        }
        return paletteBit | RASTER_FORMAT_888;
    }
    return RASTER_FORMAT_8888;
}

// Turns the requested format into one that the card or display can use, by raster type. Palette
// and mipmap bits are carried along separately from the pixel format. Where the request cannot be
// met for a type, an error is posted and the format comes back unchanged.
int32_t D3D8RasterFindFormat(int32_t type, int32_t flags) {
    int32_t format = flags & RASTER_FORMAT_MASK;
    const int32_t modifiers = format & ~RASTER_FORMAT_PIXEL_MASK;
    int32_t nibble = format & RASTER_FORMAT_PIXEL_MASK;
    const bool deep = DisplayDepth() > 16;
    switch (type) {
    case RASTER_TYPE_NORMAL:
    case RASTER_TYPE_TEXTURE: {
        // No pixel format requested: a palettised one is tried first if asked for, then 8888, then
        // the 16-bit formats with alpha.
        if (nibble == 0) {
            if (format & RASTER_FORMAT_PAL8) {
                if (TextureFormatOk(D3DFMT_P8))
                    return format | (AlphaPalette() ? RASTER_FORMAT_8888 : RASTER_FORMAT_888);
                // The palette bit must go before a direct colour format is chosen, or later code
                // would treat the pixels as indices.
                format &= ~RASTER_FORMAT_PAL8;
            }
            if (TextureFormatOk(D3DFMT_A8R8G8B8)) return format | RASTER_FORMAT_8888;
            return format |
                   (TextureFormatOk(D3DFMT_A4R4G4B4) ? RASTER_FORMAT_4444 : RASTER_FORMAT_1555);
        }
        int32_t mods = modifiers;
        // Direct3D 8 has no 4-bit palettised texture format, so such requests are stored with
        // 8-bit indices.
        if (mods & RASTER_FORMAT_PAL4) mods = (mods & ~RASTER_FORMAT_PAL4) | RASTER_FORMAT_PAL8;
        if (mods & RASTER_FORMAT_PAL8) {
            // Palettised 8888 also needs palette alpha. On a card without it the raster becomes
            // direct colour, so that transparency is kept.
            if (TextureFormatOk(D3DFMT_P8) && !(nibble == RASTER_FORMAT_8888 && !AlphaPalette()))
                return mods | nibble;
            mods &= ~RASTER_FORMAT_PAL8;
            if (nibble == RASTER_FORMAT_888)
                return mods | ((deep && TextureFormatOk(D3DFMT_X8R8G8B8)) ? RASTER_FORMAT_888
                                                                          : RASTER_FORMAT_565);
            // Formats other than 888 may need alpha, so they get the best direct format that has
            // it.
            return mods | AlphaFormatFallback();
        }
        switch (nibble) {
        case RASTER_FORMAT_8888:
            if (TextureFormatOk(D3DFMT_A8R8G8B8)) return mods | nibble;
            return mods |
                   (TextureFormatOk(D3DFMT_A4R4G4B4) ? RASTER_FORMAT_4444 : RASTER_FORMAT_1555);
        case RASTER_FORMAT_888:
            return mods |
                   (TextureFormatOk(D3DFMT_X8R8G8B8) ? RASTER_FORMAT_888 : RASTER_FORMAT_565);
        case RASTER_FORMAT_4444:
            return mods |
                   (TextureFormatOk(D3DFMT_A4R4G4B4) ? RASTER_FORMAT_4444 : RASTER_FORMAT_1555);
        case RASTER_FORMAT_LUM8:
            // Without luminance textures the grey values are stored in an opaque colour format.
            if (TextureFormatOk(D3DFMT_L8)) return mods | nibble;
            return mods |
                   (TextureFormatOk(D3DFMT_X8R8G8B8) ? RASTER_FORMAT_888 : RASTER_FORMAT_565);
        default:
            return mods | nibble;
        }
    }
    case RASTER_TYPE_ZBUFFER:
        // The depth format follows the device's depth buffer, so the caller may not ask for one.
        if (nibble != 0) {
            ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
            return format;
        }
        return format | (g_d3d8.zBufferDepth == 16 ? RASTER_FORMAT_16 : RASTER_FORMAT_32);
    case RASTER_TYPE_CAMERA:
        if (nibble != 0) {
            ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
            return format;
        }
        // A camera raster is the back buffer, so its format is that of the display mode.
        return format | D3D8RasterFormatFromD3DFormat(g_d3d8.currentMode.format);
    case RASTER_TYPE_CAMERA_TEXTURE:
        if (nibble == 0) {
            if (deep && RenderTargetFormatOk(D3DFMT_X8R8G8B8)) return format | RASTER_FORMAT_888;
            return format | RASTER_FORMAT_565;
        }
        // On a 16-bit display the request is narrowed to a 16-bit format, then moved to the next
        // one the card can render to. An 8888 request becomes 4444, then 1555, then 565, where
        // alpha is lost.
        if (!deep) {
            if (nibble == RASTER_FORMAT_8888) nibble = RASTER_FORMAT_4444;
            else if (nibble == RASTER_FORMAT_888) nibble = RASTER_FORMAT_565;
            else if (nibble < D3D8_RASTER_FORMAT_COUNT << 8 &&
                     D3D8RasterFormatTable[nibble >> 8].depth == 32)
                nibble = RASTER_FORMAT_565;
            if (nibble == RASTER_FORMAT_4444 && !RenderTargetFormatOk(D3DFMT_A4R4G4B4))
                nibble = RASTER_FORMAT_1555;
            if (nibble == RASTER_FORMAT_1555 && !RenderTargetFormatOk(D3DFMT_A1R5G5B5))
                nibble = RASTER_FORMAT_565;
        } else {
            // On a deep display the 16-bit formats are widened to the 32-bit one with or without
            // alpha to match. If the card cannot render to 8888, alpha is given up for 888.
            if (nibble == RASTER_FORMAT_4444 || nibble == RASTER_FORMAT_1555)
                nibble = RASTER_FORMAT_8888;
            else if (nibble == RASTER_FORMAT_565) nibble = RASTER_FORMAT_888;
            else if (nibble >= D3D8_RASTER_FORMAT_COUNT << 8 ||
                     D3D8RasterFormatTable[nibble >> 8].depth != 32)
                nibble = RASTER_FORMAT_888;
            if (nibble == RASTER_FORMAT_8888 && !RenderTargetFormatOk(D3DFMT_A8R8G8B8))
                nibble = RASTER_FORMAT_888;
        }
        return modifiers | nibble;
    default:
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
        return format;
    }
}

// Fills in the record from the flags: type, flag bits, the adjusted format shifted down to fit one
// byte, and the depth from the format table. A format past the table's end gets depth 0.
bool D3D8RasterSetFormat(Raster* record, int32_t flags) {
    record->type = static_cast<uint8_t>(flags & RASTER_TYPE_MASK);
    record->flags = static_cast<uint8_t>(flags & RASTER_FLAGS_MASK);
    const int32_t format = D3D8RasterFindFormat(flags & RASTER_TYPE_MASK, flags);
    record->format = static_cast<uint8_t>(format >> 8);
    const int32_t n = (format & RASTER_FORMAT_PIXEL_MASK) >> 8;
    record->depth = n < D3D8_RASTER_FORMAT_COUNT ? D3D8RasterFormatTable[n].depth : 0;
    return true;
}

bool D3D8ImageFindRasterFormat(void* recordObject, void* imageObject, int32_t flags) {
    auto* record = static_cast<Raster*>(recordObject);
    const auto* image = static_cast<const Image*>(imageObject);
    // The record starts with the image's size, which the texture cases below may reduce. The
    // stride is not known yet and is set to 0.
    record->width = image->width;
    record->height = image->height;
    record->stride = 0;
    const int32_t type = flags & RASTER_TYPE_MASK;
    const int32_t mipBits = RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP;
    int32_t request = 0;
    switch (type) {
    case RASTER_TYPE_NORMAL:
        D3D8ClampTextureSize(&record->width, &record->height, flags);
        // A normal raster takes its format from the image and never has mipmaps, so those bits are
        // removed from the request.
        request = D3D8ImageBestFormat(image) | (flags & ~mipBits);
        break;
    case RASTER_TYPE_ZBUFFER:
    case RASTER_TYPE_CAMERA:
        request = flags;
        break;
    case RASTER_TYPE_TEXTURE:
    case RASTER_TYPE_CAMERA_TEXTURE:
        D3D8ClampTextureSize(&record->width, &record->height, flags);
        // For textures only the type and the mipmap bits come from the caller, while the pixel
        // format is decided by the image alone.
        request = type | D3D8ImageBestFormat(image) | (flags & mipBits);
        break;
    default:
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
        return false;
    }
    return D3D8RasterSetFormat(record, request);
}

// ---------------------------------------------------------------------------
// Whole rasters

bool D3D8RasterFromImage(void* rasterObject, void* imageObject, int32_t) {
    auto* raster = static_cast<Raster*>(rasterObject);
    auto* source = static_cast<Image*>(imageObject);
    D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    if (!ext || !source->pixels) return false;
    // A normal raster gets its alpha mark from the image's contents, other types from the format
    // they already have. Writing 24- or 32-bit pixels sets it again later.
    const uint8_t alpha = AlphaOfFormat(
        raster->type == RASTER_TYPE_NORMAL ? D3D8ImageBestFormat(source) : raster->format << 8);
    SetAlpha(raster, alpha);

    Image* resampled = nullptr;
    const Image* image = source;
    // The image is scaled to the raster's size, so WriteLocked fills the whole raster. The source
    // image itself is not changed.
    if (raster->width != source->width || raster->height != source->height) {
        resampled = ImageResample(source, raster->width, raster->height);
        if (!resampled) return false;
        image = resampled;
    }
    // Frees the resampled copy, if there is one. Every return after this point must go through it.
    auto done = [&](bool result) {
        if (resampled) ImageDestroy(resampled);
        return result;
    };

    bool lockedPixels = false;
    // A raster the caller has already locked for writing is used as it is, possibly at another
    // level, and stays locked on return. Otherwise level 0 is locked here, without fetching pixels
    // that are about to be replaced.
    if (!(raster->privateFlags & RASTER_PRIVATE_LOCKED_WRITE)) {
        if (!RasterLock(raster, 0, RASTER_LOCK_WRITE | RASTER_LOCK_NO_FETCH)) return done(false);
        lockedPixels = true;
    }
    const bool palettised = (raster->format << 8) & kPaletteFormats;
    bool lockedPalette = false;
    if (palettised && !(raster->privateFlags & RASTER_PRIVATE_PALETTE_LOCKED_WRITE)) {
        if (!RasterLockPalette(raster, RASTER_LOCK_WRITE | RASTER_LOCK_NO_FETCH)) {
            // Undoes the pixel lock taken above, so a failure leaves the raster as the caller
            // passed it.
            if (lockedPixels) RasterUnlock(raster);
            return done(false);
        }
        lockedPalette = true;
    }
    uint8_t* palette =
        (raster->privateFlags & RASTER_PRIVATE_PALETTE_LOCKED) ? raster->palette : nullptr;
    const D3D8RasterExtension* lockExt = D3D8RasterGetExtension(raster);
    // Read after locking, when lockLevel tells which level is open. It decides whether the palette
    // may be written.
    const bool levelZero = lockExt->lockLevel == 0;

    bool ok;
    // Only a 32-bit image needs quantising; one that already has indices is copied together with
    // its palette.
    if (palettised && image->depth == 32 && (raster->depth == 8 || raster->depth == 4))
        ok = WriteQuantised(raster, image, palette, levelZero);
    else ok = WriteLocked(raster, image, palette, levelZero);

    // Releases just the locks taken here, the palette first, in the reverse order of locking.
    if (lockedPalette) RasterUnlockPalette(raster);
    if (lockedPixels) RasterUnlock(raster);
    return done(ok);
}

bool D3D8ImageFromRaster(void* imageObject, void* rasterObject, int32_t) {
    auto* image = static_cast<Image*>(imageObject);
    auto* raster = static_cast<Raster*>(rasterObject);
    if (D3D8RasterIsCompressed(raster)) {
        ErrorPost(ERR_ID_CORE, ERR_DRIVER); // no conversion from compressed rasters
        return false;
    }
    // Checked before any lock is taken, so these returns have nothing to undo.
    if (!image->pixels || ((image->depth == 4 || image->depth == 8) && !image->palette))
        return false;
    bool lockedPixels = false;
    // A write lock held by the caller will do for reading too, so a new lock is taken only when
    // there is neither.
    if (!(raster->privateFlags & (RASTER_PRIVATE_LOCKED_READ | RASTER_PRIVATE_LOCKED_WRITE))) {
        if (!RasterLock(raster, 0, RASTER_LOCK_READ)) return false;
        lockedPixels = true;
    }
    const int32_t format = raster->format << 8;
    const bool palettised = format & kPaletteFormats;
    bool lockedPalette = false;
    if (palettised && !(raster->privateFlags & RASTER_PRIVATE_PALETTE_LOCKED)) {
        // Failing to lock the palette does not stop the conversion: the palette stays null and the
        // indices are turned into greys below.
        if (RasterLockPalette(raster, RASTER_LOCK_READ)) lockedPalette = true;
    }
    const uint8_t* palette =
        (raster->privateFlags & RASTER_PRIVATE_PALETTE_LOCKED) ? raster->palette : nullptr;
    const int32_t nibble = format & RASTER_FORMAT_PIXEL_MASK;
    const int32_t width = Min(raster->width, image->width);
    const int32_t height = Min(raster->height, image->height);
    bool ok = true;

    if (image->depth == 32) {
        for (int32_t y = 0; y < height && ok; ++y) {
            const uint8_t* in = raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride;
            uint8_t* out = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* c = out + 4 * x;
                switch (raster->depth) {
                case 4:
                case 8:
                    if (palette) {
                        // The palette has the same byte order as a 32-bit image, so an entry is
                        // copied as it is.
                        std::memcpy(c, palette + 4 * in[x], 4);
                    } else {
                        // Without a palette the byte is taken as brightness, which suits luminance
                        // rasters: 200 gives {200, 200, 200, 255}.
                        c[0] = c[1] = c[2] = in[x];
                        c[3] = 255;
                    }
                    break;
                case 16:
                    if (nibble == RASTER_FORMAT_4444 || nibble == RASTER_FORMAT_1555 ||
                        nibble == RASTER_FORMAT_565 || nibble == RASTER_FORMAT_555) {
                        ColourFrom(Load16(in + 2 * x), nibble, c);
                    }
                    break;
                case 24:
                case 32:
                    // Only 888 ignores the top byte. Any other format at this depth is read as
                    // 8888, with its alpha.
                    ColourFrom(Load32(in + 4 * x),
                               nibble == RASTER_FORMAT_888 ? RASTER_FORMAT_888 : RASTER_FORMAT_8888,
                               c);
                    break;
                default:
                    ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_DEPTH);
                    ok = false;
                    // Ends the row loop, while ok ends the outer one, so the error is posted once
                    // and not for each pixel. The locks are still released below.
                    x = width;
                    break;
                }
            }
        }
    } else if (image->depth == 8) {
        // Indices can be copied without conversion, because both sides use one byte per pixel.
        if (raster->depth == 8) {
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(image->pixels + static_cast<ptrdiff_t>(y) * image->stride,
                            raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride,
                            static_cast<size_t>(width));
            for (int32_t i = 0; i < 256; ++i) {
                if (palette) {
                    std::memcpy(image->palette + 4 * i, palette + 4 * i, 4);
                } else {
                    // A luminance raster gets a grey ramp as its palette, entry i being {i, i, i,
                    // 255}, so that the copied bytes keep their brightness.
                    image->palette[4 * i] = image->palette[4 * i + 1] = image->palette[4 * i + 2] =
                        static_cast<uint8_t>(i);
                    image->palette[4 * i + 3] = 255;
                }
            }
        } else if (raster->depth == 16 || raster->depth == 24 || raster->depth == 32) {
            ErrorPost(ERR_ID_CORE, ERR_DRIVER); // non-palettised raster into an 8-bit image
            ok = false;
        } else {
            ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_DEPTH);
            ok = false;
        }
    } else {
        ErrorPost(ERR_ID_CORE, ERR_DRIVER); // no conversion into 4-bit images
        ok = false;
    }
    if (lockedPalette) RasterUnlockPalette(raster);
    if (lockedPixels) RasterUnlock(raster);
    return ok;
}
