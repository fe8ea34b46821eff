// Conversions between colours, pixels, images and rasters, and the choice of
// a raster format for an image.
#pragma once

#include <cstdint>

struct Image;
struct Raster;

// Conversions. Colours are four bytes red, green, blue, alpha.
using D3D8ColorConverter = uint32_t (*)(const uint8_t* colour);
uint32_t D3D8ColorTo1555(const uint8_t* colour);
uint32_t D3D8ColorTo565(const uint8_t* colour);
uint32_t D3D8ColorTo4444(const uint8_t* colour);
uint32_t D3D8ColorToLum8(const uint8_t* colour);
uint32_t D3D8ColorTo8888(const uint8_t* colour);
uint32_t D3D8ColorTo888(const uint8_t* colour);
uint32_t D3D8ColorTo555(const uint8_t* colour);
// The converter of a pixel nibble (format & 0xF00), null for the depth formats.
D3D8ColorConverter D3D8ConverterForFormat(int32_t format);

bool D3D8PixelFromColor(void* outPixel, void* colour, int32_t format);
bool D3D8ColorFromPixel(void* outColour, void* pixel, int32_t format);
bool D3D8ImageFromRaster(void* image, void* raster, int32_t unused);
bool D3D8RasterFromImage(void* raster, void* image, int32_t unused);
bool D3D8ImageFindRasterFormat(void* rasterRecord, void* image, int32_t createFlags);
int32_t D3D8RasterFindFormat(int32_t type, int32_t createFlags);
bool D3D8RasterSetFormat(Raster* record, int32_t createFlags);
int32_t D3D8ImageBestFormat(const Image* image);
