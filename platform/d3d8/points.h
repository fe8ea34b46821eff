// Point sizes and point sprites: the Direct3D size and attenuation rules as
// GLSL, their uniforms and GL state, and the point capabilities.
#pragma once

#include <cstdint>
#include <string>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/shaders.h"

namespace d3d8gl {

constexpr GLuint kPointSizeAttribute = 12;
// Texture coordinates across a sprite: (0, 0) at its top left on the screen.
constexpr const char* kSpriteCoord = "vec2(gl_PointCoord.x, 1.0 - gl_PointCoord.y)";

// Fills the key's point fields from the render states and the vertex layout.
void PointKey(ShaderKey& key, const uint32_t* renderStates, const FvfLayout& layout);
// Vertex-shader declarations and the statements that set gl_PointSize.
std::string PointSizeDeclarations(const ShaderKey& key);
std::string PointSizeSource(const ShaderKey& key);
void UploadPointUniforms(Program& program, const uint32_t* renderStates, float viewportHeight);
// Enables program point sizes and sprites for the key; `applied` remembers
// what GL holds so unchanged draws make no calls.
void ApplyPointGlState(const ShaderKey& key, uint8_t& applied);

// The device's point limits (from GL) and the test switch applied to caps.
void SetPointCaps(D3DCAPS8& caps, float glMaxPointSize);
void ApplyPointCapsSwitch(D3DCAPS8& caps);
// Render-state defaults of the point states.
void ResetPointStates(uint32_t* renderStates);

} // namespace d3d8gl
