/*
 * Turns picture files into textures, and one picture or raster into a chain of mip levels.
 * TextureReadDefault hands over to the mipmapped reader when the module's flag is set; both build
 * level names through the mipLevelName hook, load through TextureReadImage, and let the size and
 * format found for the first picture decide the raster. Images for a paletted raster then pass
 * through TexturePalettizeImages, so that one palette serves every level, and gamma correction
 * comes after that and before the pixels are written. The functions own the images they load, so
 * each failure path frees both images and raster.
 */
#include "engine/src/texread.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/palquant.h"
#include "engine/src/plcore/err.h"
#include "engine/src/raster.h"
#include "engine/src/resamp.h"
#include "engine/src/textur.h"

namespace {
// Name buffers hold a cut name, then a file extension or a mip-level suffix.
constexpr size_t kNameBufferSize = TEXTURE_READ_NAME_SIZE + 24;
constexpr int32_t kMipLevelWriteMode = RASTER_LOCK_WRITE | RASTER_LOCK_NO_FETCH;
// Raster formats are kept as the upper byte of the creation flags, so these masks are shifted down
// by 8 to test raster->format or flags >> 8 directly.
constexpr uint8_t kPaletteFormats = (RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4) >> 8;
constexpr uint8_t kMipmapFormat = RASTER_FORMAT_MIPMAP >> 8;
constexpr uint8_t kAutoMipmapFormat = RASTER_FORMAT_AUTO_MIPMAP >> 8;

// Copies a name into a reader's buffer; 256 characters or more are cut to 255.
void CopyBounded(char* buffer, const char* name) {
    // A null name becomes an empty string, which the callers treat as no mask.
    buffer[0] = '\0';
    if (!name) return;
    size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(TEXTURE_READ_NAME_SIZE)) {
        ErrorPost(ERR_ID_CORE, ERR_NAME_TOO_LONG);
        // Leaves room for the terminator: a name of 300 characters is cut to 255 and the NUL goes
        // to index 255.
        length = TEXTURE_READ_NAME_SIZE - 1;
    }
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
}

// Appends the extension with which the file exists along the search path.
void AppendExtension(char* buffer) {
    // Without a matching file the name stays as it is, and the image read that follows decides the
    // outcome.
    if (const char* extension = ImageFindFileExtension(buffer)) {
        const size_t used = std::strlen(buffer);
        const size_t add = std::strlen(extension);
        // The strict comparison keeps a byte for the NUL, which add + 1 copies along. With 280
        // bytes in the buffer, a 255-character name can take an extension of up to 24 characters;
        // a longer one is not appended.
        if (used + add < kNameBufferSize) std::memcpy(buffer + used, extension, add + 1);
    }
}

// Gives 8 for anything without the 4-bit flag, so callers first check that the format is paletted
// at all.
int32_t PaletteDepthFor(uint8_t formatByte) {
    return (formatByte & (RASTER_FORMAT_PAL4 >> 8)) ? 4 : 8;
}

// Maps a 32-bit image back to a palette of 2^depth fresh colours; the
// 32-bit image is kept when the new one cannot be made.
Image* Repalettise(Image* image, int32_t depth) {
    // Takes over the image passed in: the caller must go on with the returned pointer, because on
    // success the old image has been destroyed.
    PaletteQuantiser quantiser;
    if (!PaletteQuantiserInit(&quantiser)) return image;
    PaletteQuantiserAddImage(&quantiser, image, 1.0f);
    uint8_t palette[4 * 256];
    PaletteQuantiserMakePalette(palette, 1 << depth, &quantiser);
    Image* result = ImageCreate(image->width, image->height, depth);
    if (result && !ImageAllocatePixels(result)) {
        ImageDestroy(result);
        result = nullptr;
    }
    if (!result) {
        PaletteQuantiserRelease(&quantiser);
        return image;
    }
    PaletteQuantiserMapPixels(result->pixels, result->stride, depth, &quantiser, image);
    // A palette entry is 4 bytes, so 4 << depth is the whole table: 64 bytes for 16 colours, 1024
    // for 256.
    std::memcpy(result->palette, palette, 4u << depth);
    // The new palette is made from the source's colours, so whether they were already gamma
    // corrected has to travel with them.
    result->flags |= image->flags & IMAGE_GAMMA_CORRECTED;
    ImageDestroy(image);
    PaletteQuantiserRelease(&quantiser);
    return result;
}

// Skips the image named by keep, which belongs to the caller. Clearing each slot makes a second
// pass over the same array harmless, and the failure paths rely on that.
void DestroyImages(Image** images, int32_t count, const Image* keep) {
    for (int32_t i = 0; i < count; ++i) {
        if (images[i] && images[i] != keep) ImageDestroy(images[i]);
        images[i] = nullptr;
    }
}

// Takes over the raster: if no texture can be made the raster is destroyed here, so callers must
// not free it after a null result. The names are cut further to fit the texture's own fields.
Texture* MakeTexture(Raster* raster, const char* name, const char* maskName) {
    Texture* texture = TextureCreate(raster);
    if (!texture) {
        RasterDestroy(raster);
        return nullptr;
    }
    TextureSetName(texture, name);
    TextureSetMaskName(texture, maskName);
    return texture;
}

// Writes each level image into its level, destroying the images as it goes.
bool WriteLevels(Raster* raster, Image** levels, int32_t count, const Image* keep) {
    for (int32_t i = 0; i < count; ++i) {
        // The lock selects the level that RasterSetFromImage then fills, so each level needs its
        // own lock and unlock pair.
        if (!RasterLock(raster, static_cast<uint8_t>(i), kMipLevelWriteMode)) {
            // Levels before i are already destroyed and cleared, so only the remaining count - i
            // images, including this one, are left to free.
            DestroyImages(levels + i, count - i, keep);
            return false;
        }
        const bool written = RasterSetFromImage(raster, levels[i]) != nullptr;
        RasterUnlock(raster);
        if (!written) {
            DestroyImages(levels + i, count - i, keep);
            return false;
        }
        if (levels[i] != keep) ImageDestroy(levels[i]);
        levels[i] = nullptr;
    }
    return true;
}

// Level 0's size at most halves per level; more levels than the readers hold
// are not asked for.
int32_t LevelCount(Raster* raster) {
    const int32_t n = RasterGetNumLevels(raster);
    // A count of 0 makes both callers fail, as not even the base level could be written.
    if (n < 1) return 0;
    return n > TEXTURE_MAX_MIP_LEVELS ? TEXTURE_MAX_MIP_LEVELS : n;
}
} // namespace

// Level 0 and levels above 15 leave the names alone, so the base picture keeps its plain name.
// Level 3 turns "wall" into "wallm3" and level 10 into "wallma". An empty mask stays empty, since
// a suffix would make it look like a real mask name.
bool TextureMipLevelName(char* name, char* maskName, uint8_t level, int32_t) {
    static const char kDigits[] = "0123456789abcdef";
    if (level < 1 || level > 15) return true;
    const char suffix[3] = {'m', kDigits[level], '\0'};
    std::strcat(name, suffix);
    if (maskName && maskName[0] != '\0') std::strcat(maskName, suffix);
    return true;
}

// Returns an image of exactly *width by *height that the caller must destroy, or null. With a zero
// size the raster format query fills in size, depth and flags; with a given size the picture is
// fitted to it and the last two outputs are left untouched.
Image* TextureReadImage(const char* name, const char* maskName, int32_t createFlags, int32_t* width,
                        int32_t* height, int32_t* depth, int32_t* createFlagsOut) {
    char nameBuffer[kNameBufferSize];
    char maskBuffer[kNameBufferSize];
    CopyBounded(nameBuffer, name);
    // The extension goes into this local copy only, so the caller's buffer still holds the bare
    // name that later becomes the texture's name.
    AppendExtension(nameBuffer);
    CopyBounded(maskBuffer, maskName);
    if (maskBuffer[0] != '\0') AppendExtension(maskBuffer);

    Image* image = ImageReadMasked(nameBuffer, maskBuffer);
    if (!image) return nullptr;
    if (*width == 0 || *height == 0) {
        if (!ImageFindRasterFormat(image, createFlags, width, height, depth, createFlagsOut) ||
            *width <= 0 || *height <= 0) {
            ImageDestroy(image);
            ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED);
            return nullptr;
        }
    }
    if (image->width == *width && image->height == *height) return image;

    // Read before the image is destroyed, because it decides below whether the resampled result
    // needs a palette again.
    const int32_t oldDepth = image->depth;
    Image* resampled = ImageResample(image, *width, *height);
    ImageDestroy(image);
    if (!resampled) return nullptr;
    // Resampling blends colours into a 32-bit image. Sources that had no palette are returned in
    // that form; only 4- and 8-bit ones are mapped back to their old depth.
    if (oldDepth != 4 && oldDepth != 8) return resampled;
    return Repalettise(resampled, oldDepth);
}

// Needs at least one image. Afterwards the images point at outPalette instead of owning a table,
// so that buffer must outlive their last use. If it fails midway, the slots already done hold new
// images and the others still hold their originals, so the caller can free the array as it stands.
bool TexturePalettizeImages(uint8_t* outPalette, Image* keepImage, Image** images, int32_t count,
                            int32_t depth) {
    const Image* first = images[0];
    // A single paletted image passes without entering the loop, keeping its own colours and
    // pixels; one image without a palette is enough to send the whole set to the quantiser.
    bool shared = first->palette && (first->depth == 4 || first->depth == 8);
    for (int32_t i = 1; shared && i < count; ++i) {
        const Image* other = images[i];
        const int32_t entries = 1 << (depth < first->depth ? depth : first->depth);
        shared = other->palette && other->depth == first->depth &&
                 std::memcmp(other->palette, first->palette, 4 * static_cast<size_t>(entries)) == 0;
    }
    if (shared) {
        std::memmove(outPalette, first->palette, 4u << first->depth);
        // Every level now reads the one palette, so correcting it once corrects all.
        for (int32_t i = 0; i < count; ++i) images[i]->palette = outPalette;
        return true;
    }

    PaletteQuantiser quantiser;
    if (!PaletteQuantiserInit(&quantiser)) return false;
    // All images are added before the palette is made, so its colours are chosen for the whole set
    // and not just for the first level.
    for (int32_t i = 0; i < count; ++i) PaletteQuantiserAddImage(&quantiser, images[i], 1.0f);
    PaletteQuantiserMakePalette(outPalette, 1 << depth, &quantiser);
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        Image* source = images[i];
        Image* mapped = ImageCreate(source->width, source->height, depth);
        if (mapped && !ImageAllocatePixels(mapped)) {
            ImageDestroy(mapped);
            mapped = nullptr;
        }
        if (!mapped) {
            ok = false;
            break;
        }
        PaletteQuantiserMapPixels(mapped->pixels, mapped->stride, depth, &quantiser, source);
        mapped->palette = outPalette;
        mapped->flags |= source->flags & IMAGE_GAMMA_CORRECTED;
        // The slot is updated before the source is destroyed, so the array never holds a dead
        // pointer.
        images[i] = mapped;
        if (source != keepImage) ImageDestroy(source);
    }
    PaletteQuantiserRelease(&quantiser);
    return ok;
}

// Returns a new texture with one reference, or null. It reads a single level unless mipmapping is
// switched on.
Texture* TextureReadDefault(const char* name, const char* maskName) {
    TextureModuleGlobals* g = TextureGetModuleGlobals();
    if (!g) return nullptr;
    if (g->mipmapping) return TextureReadDefaultMipmapped(name, maskName);

    char nameBuffer[kNameBufferSize];
    char maskBuffer[kNameBufferSize];
    CopyBounded(nameBuffer, name);
    CopyBounded(maskBuffer, maskName);
    g->mipLevelName(nameBuffer, maskBuffer, 0, RASTER_TYPE_TEXTURE);

    // Zero sizes make TextureReadImage ask for the format, and the answers are used directly to
    // create the raster.
    int32_t width = 0, height = 0, depth = 0, flags = 0;
    Image* image = TextureReadImage(nameBuffer, maskBuffer, RASTER_TYPE_TEXTURE, &width, &height,
                                    &depth, &flags);
    if (!image) return nullptr;
    Raster* raster = RasterCreate(width, height, depth, flags);
    if (!raster) {
        ImageDestroy(image);
        return nullptr;
    }
    uint8_t palette[4 * 256];
    if (raster->format & kPaletteFormats) {
        // The image pointer may be replaced by a remapped image here, so everything below must use
        // the variable and not an earlier copy of it.
        if (!TexturePalettizeImages(palette, nullptr, &image, 1, PaletteDepthFor(raster->format))) {
            ImageDestroy(image);
            RasterDestroy(raster);
            return nullptr;
        }
    }
    // Comes after palettising, so that colours are matched uncorrected and the correction is
    // applied to the finished palette.
    ImageGammaCorrect(image);
    if (!RasterSetFromImage(raster, image)) {
        RasterDestroy(raster);
        ImageDestroy(image);
        return nullptr;
    }
    ImageDestroy(image);
    return MakeTexture(raster, nameBuffer, maskBuffer);
}

// Reads one picture per level, named through the hook, unless the granted format has no mip levels
// or has them built automatically. In those two cases only the base picture is read.
Texture* TextureReadDefaultMipmapped(const char* name, const char* maskName) {
    TextureModuleGlobals* g = TextureGetModuleGlobals();
    if (!g) return nullptr;
    const int32_t createFlags = RASTER_TYPE_TEXTURE | RASTER_FORMAT_MIPMAP |
                                (g->autoMipmapping ? RASTER_FORMAT_AUTO_MIPMAP : 0);
    char baseName[kNameBufferSize];
    char baseMask[kNameBufferSize];
    CopyBounded(baseName, name);
    CopyBounded(baseMask, maskName);
    g->mipLevelName(baseName, baseMask, 0, createFlags);

    int32_t width = 0, height = 0, depth = 0, flags = 0;
    Image* levels[TEXTURE_MAX_MIP_LEVELS] = {};
    levels[0] = TextureReadImage(baseName, baseMask, createFlags, &width, &height, &depth, &flags);
    if (!levels[0]) return nullptr;
    Raster* raster = RasterCreate(width, height, depth, flags);
    if (!raster) {
        ImageDestroy(levels[0]);
        return nullptr;
    }
    // Tests the flags that came back from the format query, not those requested, since mipmapping
    // may have been turned down.
    const uint8_t format = static_cast<uint8_t>(flags >> 8);

    if (!(format & kMipmapFormat) || (format & kAutoMipmapFormat)) {
        // One level, or the device builds the others from it.
        if (!(format & kMipmapFormat)) ImageGammaCorrect(levels[0]);
        const bool written = RasterSetFromImage(raster, levels[0]) != nullptr;
        ImageDestroy(levels[0]);
        if (!written) {
            RasterDestroy(raster);
            return nullptr;
        }
        return MakeTexture(raster, baseName, baseMask);
    }

    const int32_t count = LevelCount(raster);
    bool ok = count > 0;
    for (int32_t i = 1; ok && i < count; ++i) {
        char levelName[kNameBufferSize];
        char levelMask[kNameBufferSize];
        CopyBounded(levelName, name);
        CopyBounded(levelMask, maskName);
        g->mipLevelName(levelName, levelMask, static_cast<uint8_t>(i), createFlags);
        // Locked only to learn the level's size: while a level is locked, raster->width and
        // raster->height are read as that level's dimensions.
        if (!RasterLock(raster, static_cast<uint8_t>(i), kMipLevelWriteMode)) {
            ok = false;
            break;
        }
        int32_t levelWidth = raster->width;
        int32_t levelHeight = raster->height;
        RasterUnlock(raster);
        int32_t levelDepth = 0, levelFlags = 0;
        // The size is not zero, so no new format is asked for, and a level file of the wrong size
        // is resampled to fit. A missing level file fails the whole texture.
        levels[i] = TextureReadImage(levelName, levelMask, createFlags, &levelWidth, &levelHeight,
                                     &levelDepth, &levelFlags);
        ok = levels[i] != nullptr;
    }
    uint8_t palette[4 * 256];
    if (ok && (format & kPaletteFormats)) {
        ok = TexturePalettizeImages(palette, nullptr, levels, count, PaletteDepthFor(format));
        // The levels share one palette buffer, so correcting through level 0 reaches them all; the
        // branch below has separate pixels per level and must correct each.
        if (ok) ImageGammaCorrect(levels[0]);
    } else if (ok) {
        for (int32_t i = 0; i < count; ++i) ImageGammaCorrect(levels[i]);
    }
    if (!ok || !WriteLevels(raster, levels, count, nullptr)) {
        // Covers the full array because unread slots are null, as are those WriteLevels has
        // already dealt with.
        DestroyImages(levels, TEXTURE_MAX_MIP_LEVELS, nullptr);
        RasterDestroy(raster);
        return nullptr;
    }
    return MakeTexture(raster, baseName, baseMask);
}

// Builds and writes every level from the given image, or from the raster's own pixels when image
// is null. The image stays the caller's property: it is passed along as the one to keep, even when
// it serves directly as level 0. Returns the raster, or null on failure.
Raster* RasterGenerateMipmapsDefault(Raster* raster, Image* image) {
    Image* levels[TEXTURE_MAX_MIP_LEVELS] = {};
    if (!image) {
        levels[0] = ImageCreate(raster->width, raster->height, 32);
        if (levels[0] &&
            (!ImageAllocatePixels(levels[0]) || !ImageSetFromRaster(levels[0], raster))) {
            ImageDestroy(levels[0]);
            levels[0] = nullptr;
        }
    } else if (image->depth == 32) {
        levels[0] = image;
    } else {
        // Converted at the raster's size; the same size converts exactly.
        levels[0] = ImageResample(image, raster->width, raster->height);
    }
    if (!levels[0]) return nullptr;

    const uint8_t savedFormat = raster->format;
    // The automatic flag is off while the levels are locked and written by hand here; it is put
    // back at the end on success and failure alike.
    raster->format = static_cast<uint8_t>(raster->format & ~kAutoMipmapFormat);
    const int32_t count = LevelCount(raster);
    bool ok = count > 0;
    for (int32_t i = 1; ok && i < count; ++i) {
        if (!RasterLock(raster, static_cast<uint8_t>(i), RASTER_LOCK_READ)) {
            ok = false;
            break;
        }
        const int32_t width = raster->width;
        const int32_t height = raster->height;
        RasterUnlock(raster);
        // Each level is made from the one before, so a 64-pixel base gives 32, then 16, and the
        // loop must run in ascending order.
        levels[i] = ImageResample(levels[i - 1], width, height);
        ok = levels[i] != nullptr;
    }
    uint8_t palette[4 * 256];
    if (ok && (raster->format & kPaletteFormats)) {
        ok = TexturePalettizeImages(palette, image, levels, count, PaletteDepthFor(raster->format));
        if (ok) ImageGammaCorrect(levels[0]);
    } else if (ok) {
        for (int32_t i = 0; i < count; ++i) ImageGammaCorrect(levels[i]);
    }
    if (ok) ok = WriteLevels(raster, levels, count, image);
    if (!ok) DestroyImages(levels, TEXTURE_MAX_MIP_LEVELS, image);
    raster->format = savedFormat;
    return ok ? raster : nullptr;
}
