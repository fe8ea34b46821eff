// Raster pixel access, palettes, clears of the current raster context and
// drawing one raster into it (standard-function slots 11, 13-19, 23, 24).
#pragma once

#include <cstdint>

struct Raster;

// The raster that 2D raster operations draw into (slot 11); null when none.
Raster* D3D8RasterGetContext();

bool D3D8RasterSetContext(void* unused, void* raster, int32_t unusedNumber);
bool D3D8RasterLock(void* outPixels, void* raster, int32_t lockWord);
bool D3D8RasterUnlock(void* unused, void* raster, int32_t unusedNumber);
bool D3D8RasterLockPalette(void* outPalette, void* raster, int32_t mode);
bool D3D8RasterUnlockPalette(void* unused, void* raster, int32_t unusedNumber);
bool D3D8RasterClearRect(void* unused, void* rect, int32_t pixelValue);
bool D3D8RasterClear(void* unused, void* unusedRect, int32_t pixelValue);
bool D3D8RasterRender(void* raster, void* position, int32_t unusedNumber);
bool D3D8RasterRenderScaled(void* raster, void* rect, int32_t unusedNumber);
bool D3D8RasterRenderFast(void* raster, void* position, int32_t unusedNumber);
// `area` is a position {x, y} when not scaled, else a rectangle {x, y, w, h}.
bool D3D8RasterRenderCommon(Raster* source, const int32_t* area, bool scaled, bool alpha);

// The topmost parent of a raster (the one that owns the Direct3D object).
Raster* D3D8RasterTopParent(Raster* raster);
