// Images: device-independent pictures in main memory (4- or 8-bit palettised,
// or 32-bit RGBA), the registry of picture file formats, the image search
// path, masks, depth conversions and gamma correction.
#pragma once

#include <cstdint>

#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/tkreg.h"

// Image flags.
constexpr uint32_t IMAGE_OWNS_PIXELS = 0x01;
constexpr uint32_t IMAGE_GAMMA_CORRECTED = 0x02;

// Pixels and palette entries are four bytes red, green, blue, alpha; a 4- or
// 8-bit pixel is one byte holding a palette index. Rows run top to bottom.
struct Image {
    uint32_t flags;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t stride;
    uint8_t* pixels;
    uint8_t* palette;
};

using ImageReadFunction = Image* (*)(const char* fileName);
using ImageWriteFunction = Image* (*)(Image* image, const char* fileName);

constexpr int32_t IMAGE_EXTENSION_SIZE = 20;

struct ImageFileFormat {
    char lowerExtension[IMAGE_EXTENSION_SIZE];
    char upperExtension[IMAGE_EXTENSION_SIZE];
    ImageReadFunction read;
    ImageWriteFunction write;
    ImageFileFormat* next;
};

// The image module's slice of the engine instance.
struct ImageModuleGlobals {
    FreeList* imageList;
    char* path;
    int32_t pathSize;
    uint8_t gammaTable[256];
    char* scratch;
    int32_t scratchSize;
    FreeList* formatList;
    ImageFileFormat* formats;
};

// Records.
Image* ImageCreate(int32_t width, int32_t height, int32_t depth);
Image* ImageAllocatePixels(Image* image);
Image* ImageFreePixels(Image* image);
int32_t ImageDestroy(Image* image);
Image* ImageResize(Image* image, int32_t width, int32_t height);

// Pixel operations.
int32_t ImageCopyPixels(Image* dest, const Image* source);
int32_t ImageConvertPixels(Image* dest, const Image* source);
Image* ImageCopy(Image* dest, const Image* source);
Image* ImageMakeMask(Image* image);
Image* ImageApplyMask(Image* image, const Image* mask);
Image* ImageGammaCorrect(Image* image);
int32_t ImageSetGamma(float gamma);
// The current gamma table (256 entries).
const uint8_t* ImageGetGammaTable();

// Search path and files. A path-search callback returns false to stop.
using ImagePathCallback = bool (*)(const char* candidate, void* data);
const char* ImageSetPath(const char* path);
const char* ImageGetPath();
char* ImageGetScratchBuffer(int32_t size);
const char* ImagePathSearch(const char* name, int32_t extraBytes, ImagePathCallback callback,
                            void* data);
int32_t ImageRegisterFileFormat(const char* extension, ImageReadFunction read,
                                ImageWriteFunction write);
// The record registered for an extension (lower-case key, with its dot), or null.
const ImageFileFormat* ImageFindFileFormat(const char* dottedExtension);
Image* ImageRead(const char* fileName);
const char* ImageFindFileExtension(const char* baseName);
Image* ImageReadMasked(const char* name, const char* maskName);

// Image plugins.
int32_t ImageRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy);
int32_t ImageGetPluginOffset(uint32_t id);
PluginRegistry* ImageGetRegistry();

void* ImageModuleOpen(void* instance, int32_t offset, int32_t size);
void* ImageModuleClose(void* instance, int32_t offset, int32_t size);
