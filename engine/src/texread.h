// Reading textures from picture files: the default read hook, masks, per-level
// mip files and their names, and the default mipmap builder.
#pragma once

#include <cstdint>

struct Image;
struct Raster;
struct Texture;

// Working size of the name copies the readers make.
constexpr int32_t TEXTURE_READ_NAME_SIZE = 256;
// The most mip levels a reader handles.
constexpr int32_t TEXTURE_MAX_MIP_LEVELS = 16;

Texture* TextureReadDefault(const char* name, const char* maskName);
Texture* TextureReadDefaultMipmapped(const char* name, const char* maskName);
// Appends "m" and the level's hex digit (levels 1 to 15) to the name and to a
// non-empty mask name. Both buffers must hold the name plus two characters.
bool TextureMipLevelName(char* name, char* maskName, uint8_t level, int32_t createFlags);
Raster* RasterGenerateMipmapsDefault(Raster* raster, Image* image);

// width and height are in/out (0 asks the device); depth and createFlagsOut
// are set when the device is asked.
Image* TextureReadImage(const char* name, const char* maskName, int32_t createFlags, int32_t* width,
                        int32_t* height, int32_t* depth, int32_t* createFlagsOut);
// Gives every image one shared palette of 2^depth colours in outPalette (256
// entries); images that must be remapped are replaced in the array, and the
// replaced ones destroyed unless they are keepImage.
bool TexturePalettizeImages(uint8_t* outPalette, Image* keepImage, Image** images, int32_t count,
                            int32_t depth);
