// BMP pictures read by file name from a file held in memory.
#include <cstdint>
#include <vector>

#include "engine/src/image.h"
#include "engine/tool/bmp/bmp.h"
#include "tests/fuzz/fuzz_engine.h"

// The engine starts without the world library. The file functions are replaced afterwards, since
// their table is fetched from the engine.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(false);
    FuzzInstallMemoryFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReadPicture(data, size, BmpReadImage);
    return 0;
}

namespace {

// A bitmap with the 40-byte info header, `colours` palette entries and
// `pixels` as stored.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                         uint32_t colours, const std::vector<uint8_t>& pixels) {
    // Pixels start after the 14-byte file header, the info header and the palette: 8 colours give
    // 14 + 40 + 32 = 86.
    const uint32_t offset = 14 + 40 + 4 * colours;
    FuzzBytes o;
    o.U8('B').U8('M').U32(offset + static_cast<uint32_t>(pixels.size())).U32(0).U32(offset);
    // A negative height keeps its bits through the cast: -2 is stored as 0xFFFFFFFE, which marks
    // rows stored from the top down.
    o.U32(40).U32(static_cast<uint32_t>(width)).U32(static_cast<uint32_t>(height));
    o.U16(1).U16(bits).U32(compression).U32(static_cast<uint32_t>(pixels.size()));
    o.U32(2835).U32(2835).U32(colours).U32(0);
    for (uint32_t i = 0; i < colours; ++i) o.U32(0x00102030u * i);
    return o.Bytes(pixels).b;
}

// The OS/2 form: the 12-byte core header and three-byte palette entries.
std::vector<uint8_t> CoreBmp() {
    // Two rows of three one-bit pixels, each padded to four bytes. 0x80 sets the first pixel and
    // 0x40 the second.
    const std::vector<uint8_t> rows = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
    const uint32_t offset = 14 + 12 + 3 * 2;
    FuzzBytes o;
    o.U8('B').U8('M').U32(offset + 8).U32(0).U32(offset);
    o.U32(12).U16(3).U16(2).U16(1).U16(1);
    o.U8(0).U8(0).U8(0).U8(255).U8(255).U8(255);
    return o.Bytes(rows).b;
}

} // namespace

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    Image* image = ImageCreate(5, 3, 32);
    ImageAllocatePixels(image);
    // Covers whole rows including any padding. The cast wraps the value, so byte 37 gets 259 - 256
    // = 3.
    for (int32_t i = 0; i < image->stride * image->height; ++i)
        image->pixels[i] = static_cast<uint8_t>(i * 7);
    // The writer opens the special name, so its output lands in memory. On failure the empty
    // vector makes FuzzEmitSeed abort.
    const bool written = BmpWriteImage(image, FUZZ_MEMORY_FILE) != nullptr;
    ImageDestroy(image);
    FuzzEmitSeed(emit, "written_24.bmp", written ? FuzzTakeMemoryFile() : std::vector<uint8_t>{});
    // Row one is a run of three 1s, then three literal bytes 4, 5, 6 with one byte of padding. Row
    // two is six 2s. The last row holds only two 7s before the end mark, leaving four pixels unset
    // by the data.
    FuzzEmitSeed(emit, "rle8.bmp",
                 Bmp(6, 3, 8, BMP_COMPRESSION_RLE8, 8,
                     {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 6, 2, 0, 0, 2, 7, 0, 1}));
    FuzzEmitSeed(emit, "plain_8.bmp",
                 Bmp(3, 2, 8, BMP_COMPRESSION_NONE, 4, {0, 1, 2, 0, 3, 2, 1, 0}));
    FuzzEmitSeed(
        emit, "plain_4.bmp",
        Bmp(5, 2, 4, BMP_COMPRESSION_NONE, 16, {0x01, 0x23, 0x40, 0, 0x56, 0x78, 0x90, 0}));
    FuzzEmitSeed(emit, "top_down_32.bmp",
                 Bmp(2, -2, 32, BMP_COMPRESSION_NONE, 0,
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    FuzzEmitSeed(emit, "core_1.bmp", CoreBmp());
}
