// PNG pictures read by file name from a file held in memory. Chunk checksums
// are put right before the read so that mutations reach the decoder.
#include <cstdint>
#include <vector>

#include "engine/tool/png/pngread.h"
#include "tests/engine/tool/png/png_writer.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(false);
    FuzzInstallMemoryFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    PngFixChecksums(bytes);
    FuzzReadPicture(bytes.data(), bytes.size(), PngReadImage);
    return 0;
}

namespace {

// A 6 x 5 picture of the colour type and depth, rows of varied samples; a
// palette of 16 with two transparent entries for palettised pictures.
PngSpec Spec(int colourType, int depth, bool interlaced, bool transparentColour = false) {
    PngSpec s;
    s.width = 6;
    s.height = 5;
    s.colourType = colourType;
    s.bitDepth = depth;
    s.interlaced = interlaced;
    s.transparentColour = transparentColour;
    const int channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : colourType == PNG_COLOR_TYPE_RGB        ? 3
                         : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    const size_t rowBytes = (s.width * channels * depth + 7) / 8;
    const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    for (uint32_t y = 0; y < s.height; ++y) {
        std::vector<uint8_t> row(rowBytes);
        for (size_t x = 0; x < rowBytes; ++x) {
            row[x] = static_cast<uint8_t>(x * 9 + y * 5);
            if (palette && depth == 8) row[x] %= 16;
        }
        s.rows.push_back(row);
    }
    if (palette) {
        for (int i = 0; i < (depth < 4 ? 1 << depth : 16); ++i)
            s.palette.push_back({uint8_t(16 * i), 7, uint8_t(255 - i)});
        s.alphas = {0, 128};
    }
    return s;
}

} // namespace

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    FuzzEmitSeed(emit, "palette4.png", WritePng(Spec(PNG_COLOR_TYPE_PALETTE, 4, false)));
    FuzzEmitSeed(emit, "palette8.png", WritePng(Spec(PNG_COLOR_TYPE_PALETTE, 8, false)));
    FuzzEmitSeed(emit, "rgba_interlaced.png", WritePng(Spec(PNG_COLOR_TYPE_RGB_ALPHA, 8, true)));
    FuzzEmitSeed(emit, "rgb16_keyed.png", WritePng(Spec(PNG_COLOR_TYPE_RGB, 16, false, true)));
    FuzzEmitSeed(emit, "grey2.png", WritePng(Spec(PNG_COLOR_TYPE_GRAY, 2, false)));
    FuzzEmitSeed(emit, "grey_alpha.png", WritePng(Spec(PNG_COLOR_TYPE_GRAY_ALPHA, 8, false)));
}
