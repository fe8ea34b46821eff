// Rasters: the engine's device pixel buffers (textures, camera colour and
// depth buffers, render-target textures), sub-rasters, locks and the raster
// context stack. Every operation hands its work to a device standard function.
#pragma once

#include <cstdint>

#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/tkreg.h"

// Create flags: the raster type in bits 0-2, raster flags in bits 3-7 and the
// raster format in bits 8-15; they are combined with "|", so the codes are plain ints.

// Raster types.
constexpr int32_t RASTER_TYPE_NORMAL = 0;
constexpr int32_t RASTER_TYPE_ZBUFFER = 1;
constexpr int32_t RASTER_TYPE_CAMERA = 2;
constexpr int32_t RASTER_TYPE_TEXTURE = 4;
constexpr int32_t RASTER_TYPE_CAMERA_TEXTURE = 5;
constexpr int32_t RASTER_TYPE_MASK = 0x07;

// Raster flags (bits 3-7 of the create flags).
constexpr int32_t RASTER_FLAGS_MASK = 0xF8;
constexpr int32_t RASTER_DONT_ALLOCATE = 0x80;

// Raster formats: pixel format in bits 8-11, modifiers above.
constexpr int32_t RASTER_FORMAT_DEFAULT = 0x000;
constexpr int32_t RASTER_FORMAT_1555 = 0x100;
constexpr int32_t RASTER_FORMAT_565 = 0x200;
constexpr int32_t RASTER_FORMAT_4444 = 0x300;
constexpr int32_t RASTER_FORMAT_LUM8 = 0x400;
constexpr int32_t RASTER_FORMAT_8888 = 0x500;
constexpr int32_t RASTER_FORMAT_888 = 0x600;
constexpr int32_t RASTER_FORMAT_16 = 0x700;
constexpr int32_t RASTER_FORMAT_24 = 0x800;
constexpr int32_t RASTER_FORMAT_32 = 0x900;
constexpr int32_t RASTER_FORMAT_555 = 0xA00;
constexpr int32_t RASTER_FORMAT_AUTO_MIPMAP = 0x1000;
constexpr int32_t RASTER_FORMAT_PAL8 = 0x2000;
constexpr int32_t RASTER_FORMAT_PAL4 = 0x4000;
constexpr int32_t RASTER_FORMAT_MIPMAP = 0x8000;
constexpr int32_t RASTER_FORMAT_PIXEL_MASK = 0x0F00;
constexpr int32_t RASTER_FORMAT_MASK = 0xFF00;

// Raster private flags.
constexpr uint8_t RASTER_PRIVATE_GAMMA_CORRECTED = 0x01;
constexpr uint8_t RASTER_PRIVATE_LOCKED_READ = 0x02;
constexpr uint8_t RASTER_PRIVATE_LOCKED_WRITE = 0x04;
constexpr uint8_t RASTER_PRIVATE_PALETTE_LOCKED = 0x08;
constexpr uint8_t RASTER_PRIVATE_PALETTE_LOCKED_WRITE = 0x10;

// Lock modes (low byte of the lock word; the level goes in the next byte).
constexpr int32_t RASTER_LOCK_WRITE = 1;
constexpr int32_t RASTER_LOCK_READ = 2;
constexpr int32_t RASTER_LOCK_NO_FETCH = 4;

struct Rect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

struct Raster {
    Raster* parent;
    uint8_t* pixels;
    uint8_t* palette;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t stride;
    int16_t offsetX;
    int16_t offsetY;
    uint8_t type;
    uint8_t flags;
    uint8_t privateFlags;
    uint8_t format; // RasterFormat >> 8
    uint32_t lockData[4];
};

constexpr int32_t RASTER_CONTEXT_STACK_SIZE = 10;

// The raster module's slice of the engine instance.
struct RasterModuleGlobals {
    Raster* contexts[RASTER_CONTEXT_STACK_SIZE];
    int32_t top;
    Raster nullRaster;
    FreeList* rasterList;
};

Raster* RasterCreate(int32_t width, int32_t height, int32_t depth, int32_t createFlags);
int32_t RasterDestroy(Raster* raster);
Raster* RasterMakeSubRaster(Raster* subRaster, Raster* parent, const Rect* rect);
uint8_t* RasterLock(Raster* raster, int32_t level, int32_t mode);
Raster* RasterUnlock(Raster* raster);
uint8_t* RasterLockPalette(Raster* raster, int32_t mode);
Raster* RasterUnlockPalette(Raster* raster);
int32_t RasterGetNumLevels(Raster* raster);
Raster* RasterPushContext(Raster* raster);
Raster* RasterPopContext();
Raster* RasterGetCurrentContext();
Raster* RasterRenderScaled(Raster* raster, Rect* rect);
Raster* RasterShowRaster(Raster* raster, void* deviceArgument, uint32_t flags);

int32_t RasterRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopier copy);
int32_t RasterGetPluginOffset(uint32_t id);
PluginRegistry* RasterGetRegistry();

void* RasterModuleOpen(void* instance, int32_t offset, int32_t size);
void* RasterModuleClose(void* instance, int32_t offset, int32_t size);
