/*
 * Resizes images with a box filter: each destination pixel is the weighted average of the source
 * area it covers. ImageResample checks its input, converts other depths to 32 bits and allocates
 * the result, then ImageResampleBox walks the destination and calls ImageSampleSpan for each
 * source row it needs. Positions are 16.16 fixed point, while colours are summed as floats from 0
 * to 1.
 */
#include "engine/src/resamp.h"

#include "engine/src/plcore/err.h"

namespace {
constexpr int32_t kOne = 0x10000;
constexpr float kUnit = 1.0f / 65536.0f;
// Source coordinates are 16.16 fixed point in 32 bits: wider or taller
// sources would overflow them.
constexpr int32_t kMaxSourceSize = 0x7FFF;

// Source distance per destination pixel in 16.16: shrinking 4 pixels to 2 gives 0x20000. The
// largest allowed source over one pixel gives 0x7FFF0000, which still fits in 32 bits.
int32_t Step(int32_t from, int32_t to) {
    const float product = static_cast<float>(from) / static_cast<float>(to) * 65536.0f;
    const int32_t step = static_cast<int32_t>(product);
    // Enlargements beyond 65536 times would give a zero step.
    return step > 0 ? step : 1;
}

// Catches positions past the last pixel, which the minimum step of 1 can reach in extreme
// enlargements.
int32_t Clamp(int32_t v, int32_t last) { return v < last ? v : last; }
} // namespace

// Averages one row between x0 and x1; the fraction of y is ignored. Pixels are read as four bytes
// each.
float* ImageSampleSpan(const Image* source, int32_t x0, int32_t x1, int32_t y, float* out) {
    const int32_t lastColumn = source->width - 1;
    const int32_t row = Clamp(y >> 16, source->height - 1);
    const uint8_t* pixels = source->pixels + static_cast<ptrdiff_t>(row) * source->stride;
    auto add = [&](int32_t column, float weight) {
        const uint8_t* p = pixels + 4 * static_cast<ptrdiff_t>(Clamp(column, lastColumn));
        for (int c = 0; c < 4; ++c) out[c] += static_cast<float>(p[c]) / 255.0f * weight;
    };
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    const int32_t first = x0 >> 16;
    const int32_t last = x1 >> 16;
    // Also covers x0 == x1, where the span below would be zero and could not be divided by.
    if (first == last) {
        add(first, 1.0f);
        return out;
    }
    // The end columns count by the part covered. From 0x8000 to 0x1FFFF, column 0 weighs 0.5 and
    // column 1 just under 1, and dividing by the span of about 1.5 restores the average.
    add(first, static_cast<float>((first + 1) * kOne - x0) * kUnit);
    for (int32_t column = first + 1; column < last; ++column) add(column, 1.0f);
    add(last, static_cast<float>(x1 - last * kOne) * kUnit);
    const float span = static_cast<float>(x1 - x0) * kUnit;
    for (int c = 0; c < 4; ++c) out[c] /= span;
    return out;
}

// Both images must hold four bytes per pixel, which is not checked here. Unusable sizes or missing
// pixels return dest untouched, with no error posted.
Image* ImageResampleBox(Image* dest, const Image* source) {
    // An empty destination has no pixel to fill (and no step to divide by).
    if (source->width <= 0 || source->height <= 0 || source->width > kMaxSourceSize ||
        source->height > kMaxSourceSize || dest->width <= 0 || dest->height <= 0 ||
        !source->pixels || !dest->pixels) {
        return dest;
    }
    const int32_t xStep = Step(source->width, dest->width);
    const int32_t yStep = Step(source->height, dest->height);
    for (int32_t j = 0; j < dest->height; ++j) {
        const int32_t y0 = j * yStep;
        // The end is inclusive, so an exact fit stays off the next row: at equal size the step is
        // 0x10000 and row 0 covers 0 to 0xFFFF, giving a plain copy.
        const int32_t y1 = y0 + yStep - 1;
        const int32_t firstRow = y0 >> 16;
        const int32_t lastRow = y1 >> 16;
        uint8_t* out = dest->pixels + static_cast<ptrdiff_t>(j) * dest->stride;
        for (int32_t i = 0; i < dest->width; ++i) {
            const int32_t x0 = i * xStep;
            const int32_t x1 = x0 + xStep - 1;
            float colour[4];
            if (firstRow == lastRow) {
                ImageSampleSpan(source, x0, x1, y0, colour);
            } else {
                float span[4];
                auto add = [&](int32_t row, float weight) {
                    // The row number goes back to 16.16 because ImageSampleSpan shifts it down
                    // again. The span is cleared on each call, so the sum is kept in colour.
                    ImageSampleSpan(source, x0, x1, row * kOne, span);
                    for (int c = 0; c < 4; ++c) colour[c] += span[c] * weight;
                };
                colour[0] = colour[1] = colour[2] = colour[3] = 0.0f;
                add(firstRow, static_cast<float>((firstRow + 1) * kOne - y0) * kUnit);
                for (int32_t row = firstRow + 1; row < lastRow; ++row) add(row, 1.0f);
                add(lastRow, static_cast<float>(y1 - lastRow * kOne) * kUnit);
                const float height = static_cast<float>(y1 - y0) * kUnit;
                for (int c = 0; c < 4; ++c) colour[c] /= height;
            }
            for (int c = 0; c < 4; ++c) {
                // Adding 0.5 rounds to nearest; full intensity becomes 255.5, which the limit
                // below brings back to 255.
                const float v = colour[c] * 255.0f + 0.5f;
                out[4 * i + c] = static_cast<uint8_t>(
                    v >= 255.0f ? 255 : (v <= 0.0f ? 0 : static_cast<int32_t>(v)));
            }
        }
    }
    if (source->flags & IMAGE_GAMMA_CORRECTED) dest->flags |= IMAGE_GAMMA_CORRECTED;
    return dest;
}

// Returns a new 32-bit image that the caller must destroy, or null on failure. The source image is
// not modified.
Image* ImageResample(const Image* image, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || image->width <= 0 || image->height <= 0 ||
        image->width > kMaxSourceSize || image->height > kMaxSourceSize || !image->pixels) {
        ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    const Image* source = image;
    Image* temporary = nullptr;
    // The box filter reads four bytes per pixel, so other depths go through a temporary copy.
    if (image->depth != 32) {
        temporary = ImageCreate(image->width, image->height, 32);
        if (!temporary) return nullptr;
        if (!ImageAllocatePixels(temporary) || !ImageCopy(temporary, image)) {
            ImageDestroy(temporary);
            return nullptr;
        }
        source = temporary;
    }
    Image* result = ImageCreate(width, height, 32);
    if (result && !ImageAllocatePixels(result)) {
        ImageDestroy(result);
        result = nullptr;
    }
    if (result) ImageResampleBox(result, source);
    // Reached with or without a result, so the temporary is released either way.
    if (temporary) ImageDestroy(temporary);
    return result;
}
