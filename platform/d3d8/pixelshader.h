// ps.1.0 and ps.1.1 pixel shaders: the token stream is checked and turned
// into GLSL once, when the shader is created; the draw then uses that text as
// its fragment stage in place of the texture-stage combiners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace d3d8gl {

// Texture stages (t registers) a ps.1.x shader can sample.
constexpr uint32_t kPixelShaderTextures = 4;
// Constant registers c0-c7.
constexpr uint32_t kPixelShaderConstants = 8;

struct PixelShaderCode {
    // GLSL statements run inside main(): they read tex0..tex3 (the sampled
    // textures of stages 0-3), diffuse, specular and uPixelConstants[8], and
    // leave the result in `cur`.
    std::string body;
    uint32_t textureCount = 0; // highest sampled stage + 1
    size_t tokenCount = 0;     // tokens up to and including the end token
};

// Translates the token stream; at most `maxTokens` tokens are read. False
// for anything outside the supported set (the device then answers
// D3DERR_INVALIDCALL): versions other than ps.1.0 and ps.1.1, instructions
// other than tex, mov, add, sub, mul, mad, lrp, dp3, cnd and nop, source
// modifiers other than the complement, swizzles other than none and .a,
// result shifts, unknown registers, more than four tex or eight arithmetic
// slots, or a missing end token.
bool TranslatePixelShader(const uint32_t* tokens, size_t maxTokens, PixelShaderCode* out);

// The device's answer to PixelShaderVersion and whether CreatePixelShader
// works (on unless D3D8TestReportNoPixelShaders switched it off).
bool PixelShadersEnabled();

} // namespace d3d8gl
