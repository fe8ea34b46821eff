// Pixel formats of the layer: locked-memory layout and conversions to and
// from 8-bit RGBA (bytes R, G, B, A), the form in which GL holds colours.
#pragma once

#include <cstdint>

#include "platform/d3d8/d3d8.h"

namespace d3d8gl {

struct FormatInfo {
    D3DFORMAT format;
    uint32_t bytesPerPixel; // 0 for block-compressed formats
    uint32_t blockBytes;    // bytes of one 4 x 4 block; 0 when not compressed
    bool hasAlpha;
    bool isDepth;
    bool hasStencil;
};

// The record of a format, or null when the layer does not know it.
const FormatInfo* FindFormat(D3DFORMAT format);

bool IsColourFormat(D3DFORMAT format);     // uncompressed colour, P8 and L8 included
bool IsCompressedFormat(D3DFORMAT format); // DXT1 to DXT5
bool IsDepthFormat(D3DFORMAT format);

// Locked layout: a tight pitch (bytes of one row of pixels, or of one row of
// 4 x 4 blocks), the number of rows, and size = pitch x rows.
uint32_t FormatPitch(D3DFORMAT format, uint32_t width);
uint32_t FormatRows(D3DFORMAT format, uint32_t height);
uint32_t FormatSize(D3DFORMAT format, uint32_t width, uint32_t height);

// Converts n pixels of `format` to RGBA bytes. P8 reads its entries from
// `palette` (256 entries, alpha from peFlags; null gives zeros).
void ToRGBA8(D3DFORMAT format, const uint8_t* src, uint32_t n, uint8_t* rgba,
             const PALETTEENTRY* palette);

// Converts n RGBA pixels to `format` (colour formats other than P8).
void FromRGBA8(D3DFORMAT format, const uint8_t* rgba, uint32_t n, uint8_t* dst);

} // namespace d3d8gl
