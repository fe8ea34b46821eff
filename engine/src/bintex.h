// Textures and texture dictionaries in binary streams: a texture reference
// chunk (name, mask name, sampling settings) and a dictionary chunk holding
// its textures in the device's native form.
#pragma once

#include <cstdint>

#include "engine/src/plcore/tkreg.h"

struct Stream;
struct Texture;
struct TexDictionary;

// Bit 16 of a texture chunk's flags word: the texture's raster has no
// automatically built mip levels.
constexpr uint32_t TEXTURE_STREAM_NO_AUTO_MIPMAP = 0x10000;

// Texture reference chunks (the caller has found the chunk header).
int32_t TextureStreamGetSize(const Texture* texture);
Texture* TextureStreamWrite(Texture* texture, Stream* stream);
Texture* TextureStreamRead(Stream* stream);

// Reads a 16-bit string body of `length` bytes, keeping the low byte of each
// unit. A null buffer is allocated with `length` bytes (the caller frees it).
char* StreamReadUnicodeString(char* buffer, Stream* stream, uint32_t length);

int32_t TextureSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamGetSize getSize);
int32_t TexDictionarySetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                        PluginStreamGetSize getSize);

// Dictionary chunks. The body length, or -1 when the device cannot size a texture.
int32_t TexDictionaryStreamGetSize(TexDictionary* dictionary);
TexDictionary* TexDictionaryStreamWrite(TexDictionary* dictionary, Stream* stream);
// Reads a dictionary chunk's body; the result is not made current.
TexDictionary* TexDictionaryStreamRead(Stream* stream);
// The same for a body whose length the caller read from the chunk header:
// counts and inner chunks must fit in it.
TexDictionary* TexDictionaryStreamReadSized(Stream* stream, uint32_t length);
