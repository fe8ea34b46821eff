// Rasters on Direct3D 8: the format table, the Direct3D objects behind each
// raster type, palettes, mip-level counts, the list of rasters rebuilt around
// a device reset. Conversions are in d3d8convert.h, native textures in
// d3d8nativetex.h.
#pragma once

#include <cstdint>

#include "engine/driver/d3d8/d3d8rasterext.h"
#include "platform/d3d8/d3d8.h"

struct Raster;
struct Image;
struct Texture;

// One row of the format table, indexed by the pixel nibble of a RasterFormat.
struct D3D8RasterFormatInfo {
    D3DFORMAT format;
    uint8_t depth;
    uint8_t alpha;
};
constexpr int32_t D3D8_RASTER_FORMAT_COUNT = 11;
extern const D3D8RasterFormatInfo D3D8RasterFormatTable[D3D8_RASTER_FORMAT_COUNT];

struct D3D8RasterListEntry {
    Raster* raster;
    D3D8RasterListEntry* next;
};

// Plugin registration (before the engine opens) and the module around the device.
bool D3D8RasterPluginAttach();
void* D3D8RasterExtensionConstruct(void* raster, int32_t offset, int32_t size);
void* D3D8RasterExtensionDestruct(void* raster, int32_t offset, int32_t size);
bool D3D8RasterModuleOpen();
void D3D8RasterModuleClose();

// Standard functions.
bool D3D8RasterCreate(void* unused, void* raster, int32_t createFlags);
bool D3D8RasterDestroy(void* unused, void* raster, int32_t unusedNumber);
bool D3D8TextureSetRaster(void* texture, void* raster, int32_t unused);
bool D3D8RasterMakeSubRaster(void* subRaster, void* parent, int32_t unused);
bool D3D8RasterGetMipLevelCount(void* outCount, void* raster, int32_t unused);

bool D3D8TextureHasAlpha(const Texture* texture);
bool D3D8RasterIsCubeMap(Raster* raster);
bool D3D8RasterIsCompressed(Raster* raster);
// The RasterFormat (index << 8) of the first table row with that format;
// 0 with ERR_UNSUPPORTED_FORMAT when none.
int32_t D3D8RasterFormatFromD3DFormat(D3DFORMAT format);
void D3D8ClampTextureSize(int32_t* width, int32_t* height, int32_t createFlags);

// Device reset: default-pool objects released before, rebuilt after.
bool D3D8ReleaseDeviceRasters();
bool D3D8RestoreDeviceRasters();

// The rasters kept for device resets, newest first.
const D3D8RasterListEntry* D3D8RasterListHead();
