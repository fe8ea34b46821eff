// Pixel-shader token streams through the translator of the Direct3D 8 layer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d8/pixelshader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> tokens(size / 4);
    if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
    d3d8gl::PixelShaderCode code;
    if (d3d8gl::TranslatePixelShader(tokens.data(), tokens.size(), &code) &&
        (code.tokenCount > tokens.size() || code.textureCount > d3d8gl::kPixelShaderTextures))
        __builtin_trap();
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char*, const uint8_t*, size_t)) {
    // tex t0; tex t1; mul r0, t0, 1-t0.a; mad r0.rgb, t1, c0, r0 + mov r0.a, v0.a
    const uint32_t shader[] = {0xFFFF0101, 66,         0xB00F0000, 66,         0xB00F0001,
                               5,          0x800F0000, 0xB0E40000, 0x06FF0000 | 0xB0000000,
                               4,          0x80070000, 0xB0E40001, 0xA0E40000, 0x80E40000,
                               0x40000001, 0x80080000, 0x90FF0000, 0x0000FFFF};
    emit("bump_like", reinterpret_cast<const uint8_t*>(shader), sizeof(shader));
}
