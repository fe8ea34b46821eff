/*
 * Carries Direct3D point state into shader text, uniforms, GL switches and caps. PointKey
 * condenses the render states and vertex layout into the key; the source functions,
 * UploadPointUniforms and ApplyPointGlState then work from that key, so they agree on whether
 * point code exists. Render states hold floats as raw bits, hence Float and Bits.
 * ApplyPointCapsSwitch has to run after SetPointCaps, which would otherwise raise the limits
 * again.
 */
#include "platform/d3d8/points.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d8/d3d8_testhooks.h"
#include "platform/d3d8/gl.h"

namespace d3d8gl {

namespace {

bool s_noPointSprites = false;

float Float(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

} // namespace

void PointKey(ShaderKey& k, const uint32_t* rs, const FvfLayout& layout) {
    const bool sprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
    const bool scale = rs[D3DRS_POINTSCALEENABLE] != 0 && !layout.rhw;
    const bool perVertex = layout.pointSize >= 0;
    // A point of the default size 1 needs no program of its own.
    if (!sprite && !scale && !perVertex && Float(rs[D3DRS_POINTSIZE]) == 1.0f)
        return;
    // 2 takes the size from the vertex, 1 from the render state.
    k.pointSize = perVertex ? 2 : 1;
    k.pointScale = scale;
    k.pointSprite = sprite;
}

std::string PointSizeDeclarations(const ShaderKey& k) {
    if (!k.pointSize)
        return {};
    std::string s = "uniform vec4 uPointSize;\nuniform vec3 uPointScale;\n";
    if (k.pointSize == 2)
        s += "attribute float aPointSize;\n";
    return s;
}

std::string PointSizeSource(const ShaderKey& k) {
    if (!k.pointSize)
        return {};
    // uPointSize: state size, minimum, maximum, viewport height.
    std::string s =
        k.pointSize == 2 ? "    float ps = aPointSize;\n" : "    float ps = uPointSize.x;\n";
    // `pv` exists only in the untransformed branch of VertexShaderSource. With factors 0, 0, 1, a
    // viewport height of 480, size 2 and distance 10, the result is 480 * 2 * sqrt(1 / 100) = 96
    // pixels.
    if (k.pointScale && !k.rhw)
        s += "    float de = length(pv.xyz);\n"
             "    ps = uPointSize.w * ps * sqrt(1.0 / max(uPointScale.x + uPointScale.y * de +"
             " uPointScale.z * de * de, 1e-20));\n";
    s += "    gl_PointSize = clamp(ps, uPointSize.y, uPointSize.z);\n";
    return s;
}

void UploadPointUniforms(Program& p, const uint32_t* rs, float viewportHeight) {
    if (!p.key.pointSize)
        return;
    const float size[4] = {Float(rs[D3DRS_POINTSIZE]), Float(rs[D3DRS_POINTSIZE_MIN]),
                           std::max(Float(rs[D3DRS_POINTSIZE_MAX]), 0.0f), viewportHeight};
    const float scale[3] = {Float(rs[D3DRS_POINTSCALE_A]), Float(rs[D3DRS_POINTSCALE_B]),
                            Float(rs[D3DRS_POINTSCALE_C])};
    SendVec4(p.uPointSize, p.sent.pointSize, size);
    SendVec3(p.uPointScale, p.sent.pointScale, scale);
}

void ApplyPointGlState(const ShaderKey& k, uint8_t& applied) {
    // Bit 0 is program point size, bit 1 is sprites. `applied` must start out matching GL's real
    // state, or the first needed switch may be skipped.
    const uint8_t want = static_cast<uint8_t>((k.pointSize ? 1 : 0) | (k.pointSprite ? 2 : 0));
    if (want == applied)
        return;
    if (want & 1)
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    else
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    if (want & 2)
        glEnable(GL_POINT_SPRITE);
    else
        glDisable(GL_POINT_SPRITE);
    applied = want;
}

void SetPointCaps(D3DCAPS8& caps, float glMaxPointSize) {
    caps.MaxPointSize = std::max(glMaxPointSize, 1.0f);
    if (caps.MaxPointSize > 1.0f)
        caps.FVFCaps |= D3DFVFCAPS_PSIZE;
}

// Undoes both changes SetPointCaps can make: the larger size and the per-vertex size flag.
void ApplyPointCapsSwitch(D3DCAPS8& caps) {
    if (!s_noPointSprites)
        return;
    caps.MaxPointSize = 1.0f;
    caps.FVFCaps &= ~D3DFVFCAPS_PSIZE;
}

void ResetPointStates(uint32_t* rs) {
    rs[D3DRS_POINTSIZE] = Bits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = Bits(0.0f);
    rs[D3DRS_POINTSIZE_MAX] = Bits(64.0f);
    rs[D3DRS_POINTSCALE_A] = Bits(1.0f);
    rs[D3DRS_POINTSCALE_B] = Bits(0.0f);
    rs[D3DRS_POINTSCALE_C] = Bits(0.0f);
}

} // namespace d3d8gl

void D3D8TestReportNoPointSprites(bool off) {
    d3d8gl::s_noPointSprites = off;
}
