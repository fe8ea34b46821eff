/*
 * Reads Windows bitmap files into images and writes images as 24-bit bitmaps, to a file or to
 * memory. A read checks the headers against the file's size before it allocates pixels, loads the
 * palette, and then passes one row at a time through a shared buffer to BmpConvertRow, which
 * stores it in the image's layout. Run-length data is first decoded into that same buffer. Bitmap
 * files keep blue first and mostly the bottom row first, while 32-bit pixels and palettes here
 * keep red first, so both directions reorder colours and rows.
 */
#include "engine/tool/bmp/bmp.h"

#include <cstdio>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"

namespace {
constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kCoreHeaderSize = 12;
constexpr int32_t kInfoHeaderSize = 40;
// Later Windows headers (up to 124 bytes) start with the info header's fields.
constexpr int32_t kLargestHeaderSize = 124;
// A run-length pair yields at most 255 pixels from two bytes.
constexpr int64_t kMaxPixelsPerRunByte = 128;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, so a high top byte does not run into the sign bit of an
// int.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Rounds the bits up to bytes and the bytes up to a multiple of 4. Five pixels of 24 bits are 15
// bytes and take 16. The 64-bit sum holds for widths whose row would not fit in 32 bits.
int64_t RowBytes64(int32_t bitsPerPixel, int64_t width) {
    return ((static_cast<int64_t>(bitsPerPixel) * width + 7) / 8 + 3) & ~int64_t{3};
}

// Gives -1 when the file cannot be opened or the seek fails, which BmpReadImage treats as a failed
// read.
int64_t FileSize(const char* name) {
    FileSystemFunctions& fs = g_engine->fileSystem;
    void* handle = fs.fsOpen(name, "rb");
    if (!handle) return -1;
    long size = -1;
    if (fs.fsSeek(handle, 0, SEEK_END) == 0) size = fs.fsTell(handle);
    fs.fsClose(handle);
    return size;
}

// The leftmost pixel sits in the highest bits. At 1 bit, pixel 10 is in byte 1, shifted down by 5;
// at 4 bits, even pixels use the upper half of the byte.
int32_t Index(const uint8_t* source, int32_t x, int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return (source[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (source[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    default:
        return source[x];
    }
}

void Post(int32_t code) { ErrorPost(PLUGIN_ID_BMP, code); }

bool SupportedBits(int32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 15 || bits == 16 || bits == 24 ||
           bits == 32;
}

// Everything a read holds, released together on every way out.
struct ReadState {
    Stream* stream = nullptr;
    Image* image = nullptr;
    uint8_t* row = nullptr;

    // Returns null as an image so that a caller can release and leave in one statement. Code 0
    // posts nothing here. There is no destructor, so the successful path must free the row and
    // close the stream itself.
    Image* Fail(int32_t code = 0) {
        if (code) Post(code);
        EngineFree(row);
        if (image) ImageDestroy(image);
        if (stream) StreamClose(stream, nullptr);
        return nullptr;
    }
};

bool ReadExact(Stream* stream, void* buffer, uint32_t length) {
    return StreamRead(stream, buffer, length) == length;
}

// Run-length decoding of 8-bit rows, runs clipped to the row.
bool ReadRunLength(ReadState& st, int32_t width, int32_t height) {
    // Holds the longest literal run: 255 pixels plus the byte that pads them to an even length.
    uint8_t literal[256];
    for (int32_t i = 0; i < height; ++i) {
        int32_t position = 0;
        bool endOfBitmap = false;
        for (;;) {
            uint8_t pair[2];
            if (!ReadExact(st.stream, pair, 2)) return false;
            const int32_t count = pair[0];
            const int32_t value = pair[1];
            // A zero count turns the second byte into a code: 0 ends the row, 1 ends the bitmap, 2
            // is refused, and 3 to 255 announce that many literal pixels.
            if (count != 0) {
                // A run past the row's end is shortened: at position 8 of a row of 10, a run of 5
                // writes 2 pixels. At the very end n is 0, and reading goes on until an end code
                // comes.
                const int32_t n = count < width - position ? count : width - position;
                std::memset(st.row + position, value, static_cast<size_t>(n));
                position += n;
            } else if (value == 0) {
                break;
            } else if (value == 1) {
                endOfBitmap = true;
                break;
            } else if (value == 2) {
                Post(ERR_UNSUPPORTED); // position deltas are not read
                return false;
            } else {
                // Literals are padded to an even number of bytes, so 5 pixels occupy 6. The
                // padding must be read as well, or the next pair would start one byte early.
                const uint32_t bytes = static_cast<uint32_t>(value + (value & 1));
                if (!ReadExact(st.stream, literal, bytes)) return false;
                const int32_t n = value < width - position ? value : width - position;
                std::memcpy(st.row + position, literal, static_cast<size_t>(n));
                position += n;
            }
        }
        // The data starts with the lowest row of the picture, so row 0 of the data goes to the
        // last row of the image. After an early end, the rows not reached keep the zeros that
        // BmpReadImage put there.
        BmpConvertRow(st.image, height - 1 - i, st.row, 8, true);
        if (endOfBitmap) break;
    }
    return true;
}
} // namespace

int32_t BmpFileHeaderSize(int32_t form) {
    return (form == BMP_HEADER_INFO || form == BMP_HEADER_CORE) ? kFileHeaderSize : 0;
}

int32_t BmpInfoHeaderSize(int32_t form) {
    if (form == BMP_HEADER_INFO) return kInfoHeaderSize;
    if (form == BMP_HEADER_CORE) return kCoreHeaderSize;
    return 0;
}

// Both known forms pad their rows alike, and an unknown form gives 0.
int32_t BmpRowBytes(int32_t form, int32_t bitsPerPixel, int32_t width) {
    if (form != BMP_HEADER_INFO && form != BMP_HEADER_CORE) return 0;
    return static_cast<int32_t>(RowBytes64(bitsPerPixel, width));
}

int32_t BmpHeadersSize(int32_t form) { return BmpFileHeaderSize(form) + BmpInfoHeaderSize(form); }

// The source must hold a full row of the image's width, as its length is not known here. Indexed
// rows go unchanged into indexed images, or through the palette into 32-bit ones; direct colours
// need a 32-bit image. Other pairings post an error and return 0.
int32_t BmpConvertRow(Image* image, int32_t row, const uint8_t* source, int32_t bitsPerPixel,
                      bool runLength) {
    if (!image->pixels || row < 0 || row >= image->height) {
        Post(ERR_BAD_IMAGE);
        return 0;
    }
    uint8_t* out = image->pixels + static_cast<ptrdiff_t>(row) * image->stride;
    const int32_t width = image->width;
    const bool indexed = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
    if (image->depth == 8 && bitsPerPixel == 8) {
        std::memcpy(out, source, static_cast<size_t>(width));
        return 1;
    }
    // An image of depth 4 still uses a whole byte for each pixel, so packed indices are spread out
    // to one per byte.
    if ((image->depth == 4 || image->depth == 8) && (bitsPerPixel == 1 || bitsPerPixel == 4)) {
        for (int32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>(Index(source, x, bitsPerPixel));
        return 1;
    }
    if (image->depth != 32 || (indexed && !image->palette)) {
        Post(ERR_BAD_IMAGE);
        return 0;
    }
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = out + 4 * static_cast<ptrdiff_t>(x);
        if (indexed) {
            // A 32-bit image converts indexed rows through a palette the caller
            // gave it, 2^bits entries long.
            std::memcpy(p, image->palette + 4 * Index(source, x, bitsPerPixel), 4);
            // The palette entry has brought its own fourth byte, so the 255 at the end of the loop
            // must not replace it.
            continue;
        }
        switch (bitsPerPixel) {
        case 16: {
            // Taken as 5 bits of red, 6 of green and 5 of blue. Each is moved to the top of its
            // byte with the low bits left zero, so 0xFFFF becomes 248, 252, 248.
            const uint32_t v = U16(source + 2 * x);
            p[0] = static_cast<uint8_t>((v >> 8) & 0xF8);
            p[1] = static_cast<uint8_t>((v >> 3) & 0xFC);
            p[2] = static_cast<uint8_t>((v << 3) & 0xFF);
            break;
        }
        case 15: {
            // Here each colour has 5 bits and the top bit is ignored, so 0x7FFF becomes 248 three
            // times.
            const uint32_t v = U16(source + 2 * x);
            p[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
            p[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
            p[2] = static_cast<uint8_t>((v << 3) & 0xFF);
            break;
        }
        case 24: {
            const uint8_t* s = source + 3 * x;
            // With runLength set the three bytes are copied in their order; otherwise blue and red
            // change places.
            if (runLength) {
                p[0] = s[0];
                p[1] = s[1];
                p[2] = s[2];
            } else {
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
            }
            break;
        }
        case 32: {
            const uint8_t* s = source + 4 * x;
            p[0] = s[2];
            p[1] = s[1];
            p[2] = s[0];
            break;
        }
        default:
            Post(ERR_BAD_IMAGE);
            return 0;
        }
        p[3] = 255;
    }
    return 1;
}

Image* BmpReadImage(const char* fileName) {
    if (!fileName) {
        Post(ERR_NULL_ARGUMENT);
        return nullptr;
    }
    const int64_t fileSize = FileSize(fileName);
    ReadState st;
    st.stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, fileName);
    if (!st.stream || fileSize < 0) return st.Fail();

    // Room for the 14-byte file header and the first field of the next header, which gives that
    // header's own size.
    uint8_t head[18];
    if (!ReadExact(st.stream, head, 4)) return st.Fail();
    if (head[0] != 'B' || head[1] != 'M') return st.Fail(ERR_BAD_IMAGE);
    if (!ReadExact(st.stream, head + 4, 14)) return st.Fail();
    const uint32_t dataOffset = U32(head + 10);
    const uint32_t headerSize = U32(head + 14);
    if (headerSize != kCoreHeaderSize &&
        (headerSize < kInfoHeaderSize || headerSize > kLargestHeaderSize)) {
        return st.Fail(ERR_UNSUPPORTED);
    }
    if (kFileHeaderSize + static_cast<int64_t>(headerSize) > fileSize)
        return st.Fail(ERR_BAD_IMAGE);
    // The size field counts itself and has already been read, so 4 bytes fewer remain. Offsets
    // into this buffer are therefore 4 lower than in the header: the bit count at header byte 14
    // is found at info + 10.
    uint8_t info[kLargestHeaderSize];
    if (!ReadExact(st.stream, info, headerSize - 4)) return st.Fail();

    const bool core = headerSize == kCoreHeaderSize;
    // 64 bits let the lowest 32-bit height be negated below without overflow.
    int64_t width, height;
    int32_t bits;
    uint32_t compression = BMP_COMPRESSION_NONE;
    uint32_t coloursUsed = 0;
    if (core) {
        width = static_cast<int16_t>(U16(info));
        height = static_cast<int16_t>(U16(info + 2));
        bits = U16(info + 6);
    } else {
        width = static_cast<int32_t>(U32(info));
        height = static_cast<int32_t>(U32(info + 4));
        bits = U16(info + 10);
        compression = U32(info + 12);
        coloursUsed = U32(info + 28);
    }
    if (!SupportedBits(bits)) return st.Fail(ERR_UNSUPPORTED);
    // Files of 24 and 32 bits are read as plain rows, whatever their compression field says.
    if (bits == 24 || bits == 32) compression = BMP_COMPRESSION_NONE;
    if (compression != BMP_COMPRESSION_NONE &&
        !(compression == BMP_COMPRESSION_RLE8 && bits == 8)) {
        return st.Fail(ERR_UNSUPPORTED);
    }
    // Negative heights store rows top first.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || (topDown && compression != BMP_COMPRESSION_NONE)) {
        return st.Fail(ERR_BAD_IMAGE);
    }

    int32_t colours = 0;
    int32_t entryBytes = core ? 3 : 4;
    if (bits <= 8) {
        if (headerSize != kCoreHeaderSize && headerSize != kInfoHeaderSize) {
            return st.Fail(ERR_UNSUPPORTED);
        }
        // A count of 0, or one larger than the bit depth allows, means the full palette. A 4-bit
        // file that names 10 colours has 10 entries, and one that names 0 has 16.
        colours = 1 << bits;
        if (!core && coloursUsed >= 1 && coloursUsed <= static_cast<uint32_t>(colours)) {
            colours = static_cast<int32_t>(coloursUsed);
        }
    }
    // The pixel data may not begin before the headers and the palette end. For a 24-bit file with
    // a 40-byte header that is byte 54; an offset of 70 is accepted, and the 16 bytes between are
    // skipped later.
    const int64_t consumed = kFileHeaderSize + static_cast<int64_t>(headerSize) +
                             static_cast<int64_t>(colours) * entryBytes;
    if (dataOffset < consumed || dataOffset > fileSize) return st.Fail(ERR_BAD_IMAGE);
    const int64_t dataBytes = fileSize - dataOffset;
    const int64_t rowBytes = RowBytes64(bits, width);
    // Divided rather than multiplied, so that no product can overflow.
    if (compression == BMP_COMPRESSION_NONE ? rowBytes > dataBytes / height
                                            : width > dataBytes * kMaxPixelsPerRunByte / height) {
        return st.Fail(ERR_BAD_IMAGE);
    }

    const int32_t depth = (bits == 1 || bits == 4) ? 4 : (bits == 8 ? 8 : 32);
    st.image = ImageCreate(static_cast<int32_t>(width), static_cast<int32_t>(height), depth);
    if (!st.image) return st.Fail();
    if (!ImageAllocatePixels(st.image)) return st.Fail();
    Image* image = st.image;
    // Run-length data may stop before the last row, so the pixels need a defined value beforehand.
    std::memset(image->pixels, 0, static_cast<size_t>(image->stride) * image->height);

    if (colours > 0) {
        uint8_t entries[256 * 4];
        // Clears all 16 or 256 entries, as the file may fill fewer. A pixel whose index lies
        // beyond the stored colours then finds a zero entry.
        std::memset(image->palette, 0, 4 * (size_t{1} << depth));
        if (!ReadExact(st.stream, entries, static_cast<uint32_t>(colours * entryBytes))) {
            return st.Fail();
        }
        for (int32_t i = 0; i < colours; ++i) {
            const uint8_t* e = entries + i * entryBytes;
            uint8_t* p = image->palette + 4 * i;
            p[0] = e[2];
            p[1] = e[1];
            p[2] = e[0];
            p[3] = 255;
        }
    }
    if (dataOffset > consumed &&
        !StreamSkip(st.stream, static_cast<uint32_t>(dataOffset - consumed))) {
        return st.Fail();
    }

    // One buffer serves both kinds of reading, so it takes the larger of the padded file row and
    // the width rounded up to 8 pixels in whole bytes. For 5 pixels of 24 bits that is 24 bytes
    // against 16.
    const int64_t bufferBytes = ((width + 7) & ~int64_t{7}) * ((bits + 7) / 8);
    st.row = static_cast<uint8_t*>(
        EngineCalloc(static_cast<size_t>(bufferBytes > rowBytes ? bufferBytes : rowBytes), 1));
    if (!st.row) return st.Fail(ERR_OUT_OF_MEMORY);

    if (compression == BMP_COMPRESSION_NONE) {
        for (int64_t i = 0; i < height; ++i) {
            if (!ReadExact(st.stream, st.row, static_cast<uint32_t>(rowBytes))) return st.Fail();
            const int32_t row = static_cast<int32_t>(topDown ? i : height - 1 - i);
            BmpConvertRow(image, row, st.row, bits, false);
        }
    } else if (!ReadRunLength(st, static_cast<int32_t>(width), static_cast<int32_t>(height))) {
        return st.Fail();
    }

    // The image now passes to the caller, so the row and the stream are released without Fail,
    // which would destroy it.
    EngineFree(st.row);
    StreamClose(st.stream, nullptr);
    return image;
}

namespace {

bool WritableImage(const Image* image) {
    if ((image->depth != 4 && image->depth != 8 && image->depth != 32) || !image->pixels ||
        (image->depth != 32 && !image->palette)) {
        Post(ERR_BAD_IMAGE);
        return false;
    }
    return true;
}

// The 24-bit bitmap of the image into the stream; false when a write failed.
bool WriteBitmap(const Image* image, Stream* stream) {
    const int32_t width = image->width;
    const int32_t height = image->height;
    const int32_t rowBytes = BmpRowBytes(BMP_HEADER_INFO, 24, width);
    const int32_t headers = BmpHeadersSize(BMP_HEADER_INFO);
    // Fields not set below stay zero, which among other things declares the data uncompressed.
    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<uint32_t>(headers + rowBytes * height));
    Put32(header + 10, static_cast<uint32_t>(headers));
    Put32(header + 14, kInfoHeaderSize);
    Put32(header + 18, static_cast<uint32_t>(width));
    // A positive height declares the bottom row first, which the loop below must match by counting
    // down.
    Put32(header + 22, static_cast<uint32_t>(height));
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    bool ok = StreamWrite(stream, header, sizeof header) != nullptr;

    // Depths 4 and 8 both hold one index byte per pixel and go through the palette. The fourth
    // byte of a colour is not written.
    auto colour = [image](int32_t x, int32_t y) -> const uint8_t* {
        const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
        return image->depth == 32 ? row + 4 * static_cast<ptrdiff_t>(x)
                                  : image->palette + 4 * row[x];
    };
    const uint8_t zeros[3] = {0, 0, 0};
    // From 0 to 3 bytes: a width of 5 gives 16 - 15 = 1. The fallback below relies on this bound,
    // as it has just three zeros to write from.
    const int32_t padding = rowBytes - 3 * width;
    auto* buffer =
        static_cast<uint8_t*>(EngineMalloc(static_cast<size_t>(rowBytes > 0 ? rowBytes : 1)));
    for (int32_t y = height - 1; ok && y >= 0; --y) {
        if (buffer) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* c = colour(x, y);
                buffer[3 * x] = c[2];
                buffer[3 * x + 1] = c[1];
                buffer[3 * x + 2] = c[0];
            }
            std::memset(buffer + 3 * width, 0, static_cast<size_t>(padding));
            ok = StreamWrite(stream, buffer, static_cast<uint32_t>(rowBytes)) != nullptr;
        } else {
            // Without memory for a row buffer the same bytes are written pixel by pixel, so the
            // save can still succeed.
            for (int32_t x = 0; ok && x < width; ++x) {
                const uint8_t* c = colour(x, y);
                const uint8_t bgr[3] = {c[2], c[1], c[0]};
                ok = StreamWrite(stream, bgr, 3) != nullptr;
            }
            if (ok && padding > 0)
                ok = StreamWrite(stream, zeros, static_cast<uint32_t>(padding)) != nullptr;
        }
    }
    EngineFree(buffer);
    return ok;
}

} // namespace

Image* BmpWriteImage(Image* image, const char* fileName) {
    if (!image || !fileName) {
        Post(ERR_NULL_ARGUMENT);
        return nullptr;
    }
    // Checked before the stream is opened, so an image that cannot be written does not touch the
    // file.
    if (!WritableImage(image)) return nullptr;
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, fileName);
    if (!stream) return nullptr;
    const bool written = WriteBitmap(image, stream);
    // Buffered bytes meet the disk at the close: its failure fails the write.
    const bool closed = StreamClose(stream, nullptr);
    // Posted when the writes went well and the close alone failed. The function does not remove a
    // partly written file.
    if (written && !closed) ErrorPost(ERR_ID_CORE, ERR_WRITE_FAILED);
    return written && closed ? image : nullptr;
}

bool BmpWriteImageMemory(Image* image, StreamMemory* out) {
    if (!image || !out) {
        Post(ERR_NULL_ARGUMENT);
        return false;
    }
    // Cleared before the image is checked, so a later failure leaves an empty result rather than
    // old values.
    out->start = nullptr;
    out->length = 0;
    if (!WritableImage(image)) return false;
    Stream* stream = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    if (!stream) return false;
    const bool written = WriteBitmap(image, stream);
    // The close hands over the written block. After a failed write it is freed here; otherwise it
    // goes to the caller, who then has to free it.
    StreamMemory memory{nullptr, 0};
    StreamClose(stream, &memory);
    if (!written) {
        EngineFree(memory.start);
        return false;
    }
    *out = memory;
    return true;
}
