// Pixel-shader token streams through the translator of the Direct3D 8 layer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"
#include "platform/d3d8/pixelshader.h"

// Copies the input into whole 32-bit tokens and translates them, trapping when a successful
// translation reports more tokens than it was given or more textures than the layer's limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Left-over bytes are dropped: 10 bytes give 2 tokens. The copy also gives the tokens the
    // alignment that raw input may lack.
    std::vector<uint32_t> tokens(size / 4);
    if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
    d3d8gl::PixelShaderCode code;
    if (d3d8gl::TranslatePixelShader(tokens.data(), tokens.size(), &code) &&
        (code.tokenCount > tokens.size() || code.textureCount > d3d8gl::kPixelShaderTextures))
        __builtin_trap();
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char*, const uint8_t*, size_t)) {
    // The material effects' six programs.
    static const char* const kNames[6] = {"bump",    "env_base",         "env",
                                          "bumpenv", "bumpenv_fb_alpha", "bumpenv_fb"};
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t* tokens = MatFXD3D8PixelShaderTokens(i);
        size_t n = 0;
        while (tokens[n] != 0x0000FFFF) ++n;
        // n stops on the end token, so n + 1 includes it in the seed.
        emit(kNames[i], reinterpret_cast<const uint8_t*>(tokens), (n + 1) * 4);
    }
}
