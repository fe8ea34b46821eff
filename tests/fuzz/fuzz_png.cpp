// PNG pictures read by file name from a file held in memory. Chunk checksums
// are put right before the read so that mutations reach the decoder.
#include <png.h>

#include <cstdint>
#include <vector>

#include "engine/src/image.h"
#include "engine/tool/png/pngread.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void FixChecksums(std::vector<uint8_t>& b) {
    size_t at = 8;
    while (at + 12 <= b.size()) {
        const uint32_t length = uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 |
                                uint32_t{b[at + 2]} << 8 | b[at + 3];
        if (length > b.size() - at - 12) break;
        const uint32_t crc = Crc32(&b[at + 4], 4 + size_t{length});
        for (int i = 0; i < 4; ++i) b[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + size_t{length};
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(false);
    FuzzInstallMemoryFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    FixChecksums(bytes);
    const int64_t before = FuzzLiveAllocations();
    FuzzSetMemoryFile(bytes.data(), bytes.size());
    if (Image* image = PngReadImage(FUZZ_MEMORY_FILE)) ImageDestroy(image);
    FuzzSetMemoryFile(nullptr, 0);
    FuzzClearErrors();
    FuzzCheckNothingLive();
    if (FuzzLiveAllocations() != before) __builtin_trap();
    return 0;
}

namespace {

void Append(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

// A 6 x 5 picture through libpng's writer: colour type, bit depth, interlace,
// a palette with transparency for palettised pictures.
std::vector<uint8_t> Png(int colourType, int depth, int interlace) {
    constexpr uint32_t w = 6, h = 5;
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, w, h, depth, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color colours[16];
    uint8_t alphas[2] = {0, 128};
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 16; ++i) colours[i] = {uint8_t(16 * i), 7, uint8_t(255 - i)};
        png_set_PLTE(png, info, colours, 1 << (depth < 4 ? depth : 4));
        png_set_tRNS(png, info, alphas, 2, nullptr);
    }
    const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : colourType == PNG_COLOR_TYPE_RGB     ? 3
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    const size_t rowBytes = (w * channels * depth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(rowBytes));
    std::vector<png_bytep> pointers;
    for (uint32_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < rowBytes; ++x) rows[y][x] = static_cast<uint8_t>(x * 9 + y * 5);
        if (colourType == PNG_COLOR_TYPE_PALETTE && depth == 8)
            for (uint8_t& v : rows[y]) v %= 16;
        pointers.push_back(rows[y].data());
    }
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    FuzzEmitSeed(emit, "palette4.png", Png(PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_NONE));
    FuzzEmitSeed(emit, "palette8.png", Png(PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE));
    FuzzEmitSeed(emit, "rgba_interlaced.png", Png(PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7));
    FuzzEmitSeed(emit, "rgb16.png", Png(PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE));
    FuzzEmitSeed(emit, "grey2.png", Png(PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_NONE));
    FuzzEmitSeed(emit, "grey_alpha.png", Png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE));
}
