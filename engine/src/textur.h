// Textures: named, reference-counted wrappers of rasters with their sampling
// settings, and texture dictionaries that hold textures by name. Reading a
// texture by name looks in the loaded dictionaries first and falls back on
// the read hook, whose default builds the texture from picture files.
#pragma once

#include <cstdint>

#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/tkreg.h"

struct Raster;
struct Image;
struct TexDictionary;

constexpr int32_t TEXTURE_NAME_SIZE = 32;

// Filter modes (bits 0-7 of the filter/addressing word).
enum TextureFilterMode : uint32_t {
    FILTER_NONE = 0,
    FILTER_POINT = 1,
    FILTER_LINEAR = 2,
    FILTER_POINT_MIP_POINT = 3,
    FILTER_LINEAR_MIP_POINT = 4,
    FILTER_POINT_MIP_LINEAR = 5,
    FILTER_LINEAR_MIP_LINEAR = 6,
};

// Addressing modes (bits 8-11 for U, 12-15 for V).
enum TextureAddressMode : uint32_t {
    ADDRESS_NONE = 0,
    ADDRESS_WRAP = 1,
    ADDRESS_MIRROR = 2,
    ADDRESS_CLAMP = 3,
    ADDRESS_BORDER = 4,
};

constexpr uint32_t TEXTURE_FILTER_MASK = 0x00FF;
constexpr uint32_t TEXTURE_ADDRESS_U_MASK = 0x0F00;
constexpr uint32_t TEXTURE_ADDRESS_V_MASK = 0xF000;
constexpr uint32_t TEXTURE_DEFAULT_FILTER_ADDRESSING = 0x1101;

// Object type of a dictionary's header.
constexpr uint8_t TEX_DICTIONARY_OBJECT_TYPE = 6;

struct Texture {
    Raster* raster;
    TexDictionary* dictionary;
    EngineLink link;
    char name[TEXTURE_NAME_SIZE];
    char maskName[TEXTURE_NAME_SIZE];
    uint32_t filterAddressing;
    int32_t refCount;
    // In memory only: set by a watcher of still models; a new raster then
    // counts as a watched change (EngineWatchedChanges).
    uint8_t watched;
};

struct TexDictionary {
    ObjectHeader object;
    EngineLink textures;
    EngineLink inEngine;
};

using TextureReadCallback = Texture* (*)(const char* name, const char* maskName);
using TextureFindCallback = Texture* (*)(const char* name);
using RasterMipmapCallback = Raster* (*)(Raster* raster, Image* image);
using TextureMipLevelNameCallback = bool (*)(char* name, char* maskName, uint8_t level,
                                             int32_t createFlags);
using TextureCallback = Texture* (*)(Texture* texture, void* data);

// The texture module's slice of the engine instance.
struct TextureModuleGlobals {
    EngineLink dictionaries;
    FreeList* textureList;
    FreeList* dictionaryList;
    TexDictionary* current;
    TextureReadCallback read;
    TextureFindCallback find;
    int32_t mipmapping;
    int32_t autoMipmapping;
    RasterMipmapCallback mipmap;
    TextureMipLevelNameCallback mipLevelName;
};

// Textures.
Texture* TextureCreate(Raster* raster);
int32_t TextureDestroy(Texture* texture);
Texture* TextureSetName(Texture* texture, const char* name);
Texture* TextureSetMaskName(Texture* texture, const char* name);
Texture* TextureSetRaster(Texture* texture, Raster* raster);
int32_t TextureRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                              PluginDestructor destructor, PluginCopier copy);
int32_t TextureGetPluginOffset(uint32_t id);
PluginRegistry* TextureGetRegistry();
int32_t TextureSetMipmapping(int32_t flag);
int32_t TextureSetAutoMipmapping(int32_t flag);
int32_t TextureGetMipmapping();
int32_t TextureGetAutoMipmapping();
Texture* TextureRead(const char* name, const char* maskName);
bool RasterGenerateMipmaps(Raster* raster, Image* image);

// Dictionaries.
TexDictionary* TexDictionaryCreate();
int32_t TexDictionaryDestroy(TexDictionary* dictionary);
Texture* TexDictionaryAddTexture(TexDictionary* dictionary, Texture* texture);
Texture* TexDictionaryFindNamedTexture(TexDictionary* dictionary, const char* name);
TexDictionary* TexDictionaryForAllTextures(TexDictionary* dictionary, TextureCallback callback,
                                           void* data);
TexDictionary* TexDictionarySetCurrent(TexDictionary* dictionary);
TexDictionary* TexDictionaryGetCurrent();
int32_t TexDictionaryRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                                    PluginDestructor destructor, PluginCopier copy);
int32_t TexDictionaryGetPluginOffset(uint32_t id);
PluginRegistry* TexDictionaryGetRegistry();

// Default find hook.
Texture* TextureFindDefault(const char* name);

// The module's slice while it is open, else null.
TextureModuleGlobals* TextureGetModuleGlobals();

void* TextureModuleOpen(void* instance, int32_t offset, int32_t size);
void* TextureModuleClose(void* instance, int32_t offset, int32_t size);
