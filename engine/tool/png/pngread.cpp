#include "engine/tool/png/pngread.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"

namespace {
png_voidp Allocate(png_structp, png_alloc_size_t size) {
    return EngineMalloc(size > 0 ? static_cast<size_t>(size) : 1);
}

void Release(png_structp, png_voidp pointer) { EngineFree(pointer); }

// The largest side a picture may have: the largest texture the device makes.
constexpr png_uint_32 kMaxSide = 16384;
// Ancillary chunks libpng may keep at once (text, palettes, profiles).
constexpr png_uint_32 kMaxCachedChunks = 32;
// The most bytes any one chunk may make libpng allocate.
constexpr png_alloc_size_t kMaxChunkBytes = 8000000;
// Deflate's best ratio: no picture decodes to more than this many times the
// bytes that hold it.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Ancillary chunks the engine does not use: skipped as they are read, so
// their sizes and contents allocate nothing.
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0"
                                      "pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr int kIgnoredChunkCount = 17;

// Every libpng error, benign ones included, ends the read with a reason posted.
[[noreturn]] void Fail(png_structp png, png_const_charp) {
    ErrorPost(PLUGIN_ID_PNG, ERR_BAD_IMAGE);
    png_longjmp(png, 1);
}
void Warn(png_structp, png_const_charp) {}

// Bounds what a file of `fileBytes` bytes may make libpng allocate.
void SetLimits(png_structp png, uint64_t fileBytes) {
    png_set_benign_errors(png, 0);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    // No chunk is longer than the file that holds it.
    png_set_chunk_malloc_max(png, fileBytes < kMaxChunkBytes
                                      ? static_cast<png_alloc_size_t>(fileBytes > 0 ? fileBytes : 1)
                                      : kMaxChunkBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
}

void ReadData(png_structp png, png_bytep data, size_t length) {
    auto* stream = static_cast<Stream*>(png_get_io_ptr(png));
    if (!stream) png_error(png, "no input stream");
    // A short read would leave libpng decoding bytes that were never read.
    if (StreamRead(stream, data, static_cast<uint32_t>(length)) != length) {
        png_error(png, "read past the end of the file");
    }
}

// Everything a read holds. Kept outside the function that calls setjmp so
// that a long jump finds the values stored before it.
struct PngRead {
    Stream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Image* image = nullptr;
    png_bytepp rows = nullptr;

    void Release() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
        EngineFree(rows);
        rows = nullptr;
        if (stream) StreamClose(stream, nullptr);
        stream = nullptr;
    }
};

void FillPalette(PngRead& r, int32_t colourType) {
    Image* image = r.image;
    const int32_t entries = 1 << image->depth;
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t* p = image->palette + 4 * i;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(i);
        p[3] = 255;
    }
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(r.png, r.info, &colours, &count) && colours) {
        if (count > entries) count = entries;
        for (int i = 0; i < count; ++i) {
            image->palette[4 * i] = colours[i].red;
            image->palette[4 * i + 1] = colours[i].green;
            image->palette[4 * i + 2] = colours[i].blue;
        }
    }
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p transparent = nullptr;
    if (colourType == PNG_COLOR_TYPE_PALETTE &&
        png_get_tRNS(r.png, r.info, &alphas, &alphaCount, &transparent) && alphas) {
        if (alphaCount > entries) alphaCount = entries;
        for (int i = 0; i < alphaCount; ++i) image->palette[4 * i + 3] = alphas[i];
    }
}

// Decodes into r.image; returns false when libpng reports an error.
bool Decode(PngRead& r) {
    if (setjmp(png_jmpbuf(r.png))) return false;

    png_set_read_fn(r.png, r.stream, ReadData);
    png_read_info(r.png, r.info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &bitDepth, &colourType, &interlace, nullptr,
                 nullptr);
    // The compressed rows must be able to hold the picture before it is made.
    const uint64_t rawRow =
        (static_cast<uint64_t>(width) * png_get_channels(r.png, r.info) * bitDepth + 7) / 8;
    const uint64_t left = StreamBytesLeft(r.stream);
    if (left != STREAM_SIZE_UNKNOWN && (rawRow + 1) * height > kMaxDeflateRatio * left) {
        png_error(r.png, "the file is too short for its picture");
    }
    png_set_strip_16(r.png);

    int32_t depth = 0;
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
        depth = 8;
        break;
    case PNG_COLOR_TYPE_RGB:
        png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
        depth = 32;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        if (bitDepth < 8) png_set_packing(r.png);
        depth = bitDepth < 8 ? 4 : 8;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(r.png);
        depth = 32;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        depth = 32;
        break;
    default:
        break;
    }
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);

    r.image = ImageCreate(static_cast<int32_t>(width), static_cast<int32_t>(height), depth);
    if (!r.image) return false;
    if (!ImageAllocatePixels(r.image)) return false;
    // The decoded rows must fit the image's rows.
    if (png_get_rowbytes(r.png, r.info) > static_cast<size_t>(r.image->stride))
        png_error(r.png, "decoded rows wider than the image");
    r.rows = static_cast<png_bytepp>(EngineMalloc(sizeof(png_bytep) * (height > 0 ? height : 1)));
    if (!r.rows) {
        ErrorPost(PLUGIN_ID_PNG, ERR_OUT_OF_MEMORY);
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        r.rows[y] = r.image->pixels + static_cast<ptrdiff_t>(y) * r.image->stride;
    }
    if (r.image->palette) FillPalette(r, colourType);

    png_read_image(r.png, r.rows);
    png_read_end(r.png, nullptr);
    return true;
}
} // namespace

Image* PngReadImage(const char* fileName) {
    if (!fileName) {
        ErrorPost(PLUGIN_ID_PNG, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    PngRead r;
    r.stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, fileName);
    if (!r.stream) return nullptr;
    // The library's own version string: libpng refuses structures made for
    // another version.
    r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn, nullptr, Allocate,
                                     Release);
    if (r.png) {
        SetLimits(r.png, StreamBytesLeft(r.stream));
        r.info = png_create_info_struct(r.png);
    }
    if (!r.png || !r.info) ErrorPost(PLUGIN_ID_PNG, ERR_OUT_OF_MEMORY);
    if (!r.png || !r.info || !Decode(r)) {
        if (r.image) ImageDestroy(r.image);
        r.Release();
        return nullptr;
    }
    Image* image = r.image;
    r.Release();
    return image;
}
