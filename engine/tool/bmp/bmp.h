// BMP pictures: reads Windows and OS/2 bitmaps into images and writes images
// as 24-bit bitmaps.
#pragma once

#include <cstdint>

#include "engine/src/image.h"
#include "engine/src/plcore/stream.h"

constexpr int32_t PLUGIN_ID_BMP = 0x19D;

// Header forms.
constexpr int32_t BMP_HEADER_INFO = 1; // Windows, 40-byte info header
constexpr int32_t BMP_HEADER_CORE = 2; // OS/2, 12-byte core header

// Compression codes of the info header.
constexpr uint32_t BMP_COMPRESSION_NONE = 0;
constexpr uint32_t BMP_COMPRESSION_RLE8 = 1;
constexpr uint32_t BMP_COMPRESSION_RLE4 = 2;

Image* BmpReadImage(const char* fileName);
// Null (an error posted) when the file cannot be made or a write or its
// close fails; the file may then hold part of the picture.
Image* BmpWriteImage(Image* image, const char* fileName);
// The same bytes into an engine-allocated buffer (freed with EngineFree);
// false with nothing allocated when the image cannot be written.
bool BmpWriteImageMemory(Image* image, StreamMemory* out);

int32_t BmpFileHeaderSize(int32_t form);
int32_t BmpInfoHeaderSize(int32_t form);
int32_t BmpRowBytes(int32_t form, int32_t bitsPerPixel, int32_t width);
int32_t BmpHeadersSize(int32_t form);
// Converts one stored row into image row `row`; 0 (with an error posted) for
// a layout it cannot convert.
int32_t BmpConvertRow(Image* image, int32_t row, const uint8_t* source, int32_t bitsPerPixel,
                      bool runLength);
