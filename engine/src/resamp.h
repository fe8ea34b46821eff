// Box-filter resampling of 32-bit images in 16.16 fixed point.
#pragma once

#include <cstdint>

#include "engine/src/image.h"

Image* ImageResample(const Image* image, int32_t width, int32_t height);
Image* ImageResampleBox(Image* dest, const Image* source);
// The average colour of row y >> 16 between the 16.16 columns x0 and x1, as
// red, green, blue, alpha in 0..1.
float* ImageSampleSpan(const Image* source, int32_t x0, int32_t x1, int32_t y, float* out);
