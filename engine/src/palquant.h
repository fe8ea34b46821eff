// Palette quantisation: chooses at most 256 colours for one or more images
// with a colour tree over the top five bits of each channel and median-style
// box splitting, then maps pixels to palette indices.
#pragma once

#include <cstdint>

#include "engine/src/image.h"
#include "engine/src/plcore/memory.h"

constexpr int32_t QUANT_DEPTH = 5;
constexpr int32_t QUANT_MAX_COLOURS = 256;

// A half-open box [min, max) per channel (red, green, blue, alpha) in 5-bit units.
struct PaletteQuantiserBox {
    uint8_t min[4];
    uint8_t max[4];
};

struct QuantNode;

struct PaletteQuantiser {
    PaletteQuantiserBox* boxes; // QUANT_MAX_COLOURS
    float* variances;           // QUANT_MAX_COLOURS
    QuantNode* root;
    FreeList* nodes;
};

int32_t PaletteQuantiserInit(PaletteQuantiser* quantiser);
void PaletteQuantiserAddImage(PaletteQuantiser* quantiser, const Image* image, float weight);
int32_t PaletteQuantiserMakePalette(uint8_t* palette, int32_t maxColours,
                                    PaletteQuantiser* quantiser);
void PaletteQuantiserMapPixels(uint8_t* destPixels, int32_t destStride, int32_t destDepth,
                               const PaletteQuantiser* quantiser, const Image* image);
void PaletteQuantiserRelease(PaletteQuantiser* quantiser);
