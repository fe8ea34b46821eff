// Native textures: the body of a Direct3D 8 native texture chunk.
#pragma once

#include <cstdint>

// Native textures (the body of a native texture chunk).
constexpr uint32_t D3D8_NATIVE_PLATFORM_ID = 8;
bool D3D8NativeTextureGetSize(void* outSize, void* texture, int32_t unused);
bool D3D8NativeTextureRead(void* stream, void* outTexture, int32_t chunkLength);
bool D3D8NativeTextureWrite(void* stream, void* texture, int32_t chunkLength);
