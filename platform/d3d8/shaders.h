// GLSL programs standing in for the fixed-function pipeline: the state that
// shapes a program is reduced to a key, and one program is made per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/d3d8/gl.h"

namespace d3d8gl {

// Vertex layout of a flexible vertex format.
struct FvfLayout {
    bool valid = false;
    bool rhw = false;
    uint32_t positionSize = 3;                        // floats
    int32_t normal = -1, diffuse = -1, specular = -1; // byte offsets, -1 absent
    int32_t pointSize = -1;
    uint32_t texSets = 0;
    int32_t texOffset[8] = {};
    uint32_t texSize[8] = {}; // floats per set
    uint32_t size = 0;        // bytes per vertex
};

FvfLayout DecodeFvf(uint32_t fvf);

// Sources of the material colours once the vertex layout is known.
enum : uint8_t { kSourceMaterial = 0, kSourceDiffuse = 1, kSourceSpecular = 2 };
// Fog: none, computed per vertex, per pixel (table), or taken from the
// specular alpha.
enum : uint8_t { kFogNone = 0, kFogVertex = 1, kFogTable = 2, kFogSpecularAlpha = 3 };

struct StageKey {
    uint8_t colourOp, colourArg[3], alphaOp, alphaArg[3];
    uint8_t texSet, texGen, transformCount, projected, hasTexture;
};

// Every field is a byte, so the key compares as its bytes.
struct ShaderKey {
    uint8_t rhw, hasNormal, hasDiffuse, hasSpecular, texSets;
    uint8_t texSize[8];
    uint8_t lighting, lightCount;
    uint8_t lightType[8];
    uint8_t diffuseSource, ambientSource, specularSource, emissiveSource;
    uint8_t specularEnable, localViewer, normalize;
    uint8_t fog, fogType;
    uint8_t alphaFunc; // 0: no alpha test
    uint8_t stageCount;
    StageKey stages[8];
    // Points: write a size (1: the POINTSIZE state, 2: the vertex's), scale it
    // with distance, cover the point with the texture (sprite).
    uint8_t pointSize, pointScale, pointSprite;
    // The bound pixel shader's handle (0: the stages' combiners).
    uint8_t pixelShader[4];

    bool operator==(const ShaderKey& other) const {
        return std::memcmp(this, &other, sizeof(*this)) == 0;
    }
};

struct ShaderKeyHash {
    size_t operator()(const ShaderKey& key) const {
        // FNV-1a over the key's bytes.
        const auto* b = reinterpret_cast<const uint8_t*>(&key);
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < sizeof(key); ++i)
            h = (h ^ b[i]) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

struct ShaderKeyEqual {
    bool operator()(const ShaderKey& a, const ShaderKey& b) const { return a == b; }
};

// The floats a uniform last received, compared bit for bit.
template <size_t N> struct SentUniform {
    bool valid = false;
    float values[N];
    // Records `v` and returns true when it differs from what was sent.
    bool Take(const float* v) {
        if (valid && std::memcmp(values, v, sizeof(values)) == 0)
            return false;
        std::memcpy(values, v, sizeof(values));
        valid = true;
        return true;
    }
};

// Send the values to the uniform at `at` unless it holds them already or the
// program lacks it (-1).
template <size_t N> void SendVec4(GLint at, SentUniform<N>& sent, const float* v) {
    if (at >= 0 && sent.Take(v))
        gl.Uniform4fv(at, GLsizei(N / 4), v);
}
template <size_t N> void SendVec3(GLint at, SentUniform<N>& sent, const float* v) {
    if (at >= 0 && sent.Take(v))
        gl.Uniform3fv(at, GLsizei(N / 3), v);
}
inline void SendFloat(GLint at, SentUniform<1>& sent, float v) {
    if (at >= 0 && sent.Take(&v))
        gl.Uniform1f(at, v);
}
template <size_t N> void SendMat4(GLint at, SentUniform<N>& sent, const float* v) {
    if (at >= 0 && sent.Take(v))
        gl.UniformMatrix4fv(at, GLsizei(N / 16), GL_FALSE, v);
}
// Rows given, as GL takes them transposed.
inline void SendMat3Rows(GLint at, SentUniform<9>& sent, const float* v) {
    if (at >= 0 && sent.Take(v))
        gl.UniformMatrix3fv(at, 1, GL_TRUE, v);
}

class Program {
  public:
    ~Program();
    GLuint id = 0;
    // Serials of the state last uploaded as uniforms.
    uint32_t serial = 0, transformSerial = 0, materialSerial = 0;
    // What each uniform holds: GL keeps a program's values, so only a changed
    // value is sent again.
    struct Sent {
        SentUniform<16> worldView, worldViewClip;
        SentUniform<9> normalMatrix;
        SentUniform<4> viewport;
        SentUniform<32> lightPosition, lightDiffuse, lightSpecular, lightAmbient, lightAttenuation,
            lightSpot;
        SentUniform<24> lightDirection;
        SentUniform<4> globalAmbient, materialDiffuse, materialAmbient, materialSpecular,
            materialEmissive;
        SentUniform<1> materialPower, alphaRef;
        SentUniform<4> fogColour, fogParams, textureFactor;
        SentUniform<32> pixelConstants;
        SentUniform<128> textureMatrix;
        SentUniform<4> pointSize;
        SentUniform<3> pointScale;
    } sent;
    ShaderKey key{};
    GLint uWorldView = -1, uWorldViewClip = -1, uNormalMatrix = -1, uViewport = -1,
          uLightPosition = -1, uLightDirection = -1, uLightDiffuse = -1, uLightSpecular = -1,
          uLightAmbient = -1, uLightAttenuation = -1, uLightSpot = -1, uMaterialDiffuse = -1,
          uMaterialAmbient = -1, uMaterialSpecular = -1, uMaterialEmissive = -1,
          uMaterialPower = -1, uGlobalAmbient = -1, uFogColour = -1, uFogParams = -1,
          uTextureFactor = -1, uAlphaRef = -1, uTextureMatrix = -1, uPointSize = -1,
          uPointScale = -1, uPixelConstants = -1;
};

// Generates, compiles and links the program of a key; null when GL refuses it.
// A pixel shader's body (PixelShaderCode) replaces the stage combiners.
Program* BuildProgram(const ShaderKey& key, const std::string* pixelShader = nullptr);

// The GLSL text of a key (for diagnostics and tests).
std::string VertexShaderSource(const ShaderKey& key);
std::string FragmentShaderSource(const ShaderKey& key, const std::string* pixelShader = nullptr);

// True when the texture operation or argument can be drawn.
bool ColourOpSupported(uint32_t op);
bool AlphaOpSupported(uint32_t op);
bool ArgumentSupported(uint32_t arg);

} // namespace d3d8gl
