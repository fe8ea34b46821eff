// The driver's data in every raster: the Direct3D object behind it, its
// palette and whether its pixels carry alpha.
#pragma once

#include <cstdint>

struct Raster;

struct D3D8Palette;

struct D3D8RasterExtension {
    void* object; // IDirect3DTexture8 of texture rasters, a surface for depth rasters
    D3D8Palette* palette;
    uint8_t alpha;
    uint8_t cube;
    uint8_t face;
    void* lockSurface;
    int32_t lockPitch;
    void* lockBits;
    int32_t lockLevel;    // 255 when no level has been locked
    uint32_t compression; // DXT four-character code, 0 when uncompressed
    uintptr_t window;     // window of a camera raster that presents elsewhere
    void* swapChain;      // that camera raster's IDirect3DSwapChain8
};

// Entries are red, green, blue, alpha; `number` names the palette on the device.
struct D3D8Palette {
    uint8_t entries[256][4];
    uint32_t number;
};

// Plugin id of the raster extension.
constexpr uint32_t D3D8_RASTER_PLUGIN_ID = 0x40C;

// Offset of the extension in a raster; negative while the raster extension
// is not registered (rasters then carry no Direct3D object).
extern int32_t g_d3d8RasterExtensionOffset;

inline D3D8RasterExtension* D3D8RasterGetExtension(Raster* raster) {
    if (!raster || g_d3d8RasterExtensionOffset < 0) return nullptr;
    return reinterpret_cast<D3D8RasterExtension*>(reinterpret_cast<uint8_t*>(raster) +
                                                  g_d3d8RasterExtensionOffset);
}
