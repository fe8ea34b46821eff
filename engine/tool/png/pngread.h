// PNG pictures read through libpng into engine images (32-bit RGBA, or 4- and
// 8-bit palettised with one index per byte).
#pragma once

#include <cstdint>

#include "engine/src/image.h"

constexpr int32_t PLUGIN_ID_PNG = 0x10D;

Image* PngReadImage(const char* fileName);
