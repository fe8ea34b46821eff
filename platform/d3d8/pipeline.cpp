// Fixed-function state and drawing: render and texture-stage states,
// transforms, material, lights, streams and the draw calls, drawn with the
// GLSL program of the current state.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/d3d8/formats.h"
#include "platform/d3d8/objects.h"
#include "platform/d3d8/points.h"
#include "platform/d3d8/shaders.h"

namespace d3d8gl {

namespace {

// SetLight and LightEnable grow lights_ to index + 1 slots, so this bounds what one call can
// allocate: 4095 is the highest index taken and gives 4096 slots.
constexpr uint32_t kMaxLightIndex = 4096;
// LightEnable refuses to switch on a ninth light and CurrentProgram stops counting at the same
// number. The local light arrays in UploadUniforms have eight rows to match, so these change
// together.
constexpr uint32_t kMaxEnabledLights = 8;

// Render states are stored as uint32_t, and the float ones hold the bits of the float rather than
// a converted number: 1.0f is kept as 0x3F800000. Copying with memcpy avoids the undefined
// behaviour of reading a float through an integer pointer.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Undoes FloatBits. UploadUniforms needs it for the fog start, end and density, which would be
// huge numbers if cast from the stored integer.
float BitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

// Vectors are rows here, so the product applies a first and then b: world times view takes a
// vertex from model to view space. The result has to start at zero because the inner loop adds
// into it.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Inverse of the upper 3 x 3 of m (row-major); the identity when singular.
void Inverse3(const D3DMATRIX& m, float out[9]) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // The test is on the absolute determinant, which for a uniform scale s is s cubed: a scale of
    // 1e-5 gives about 1e-15 and is still inverted. Falling back to the identity avoids a division
    // by zero and keeps infinities out of the normal matrix.
    if (std::fabs(det) < 1e-30f) {
        const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(out, id, sizeof(id));
        return;
    }
    // The inverse is the transposed cofactor matrix divided by the determinant. For a diagonal of
    // 2, 1, 1 the determinant is 2 and k is 0.5, so out[0] becomes 1 * 0.5 = 0.5 and out[4]
    // becomes 2 * 0.5 = 1.
    const float k = 1.0f / det;
    out[0] = (e * i - f * h) * k;
    out[1] = (c * h - b * i) * k;
    out[2] = (b * f - c * e) * k;
    out[3] = (f * g - d * i) * k;
    out[4] = (a * i - c * g) * k;
    out[5] = (c * d - a * f) * k;
    out[6] = (d * h - e * g) * k;
    out[7] = (b * g - a * h) * k;
    out[8] = (a * e - b * d) * k;
}

// Takes a colour packed as 0xAARRGGBB and writes it in red, green, blue, alpha order, which is
// what the GL calls and vec4 uniforms take. 0x80FF0000 gives 1, 0, 0 and about 0.502.
void ColourToFloats(uint32_t argb, float out[4]) {
    out[0] = ((argb >> 16) & 0xFF) / 255.0f;
    out[1] = ((argb >> 8) & 0xFF) / 255.0f;
    out[2] = (argb & 0xFF) / 255.0f;
    out[3] = ((argb >> 24) & 0xFF) / 255.0f;
}

// Any value not listed falls to the triangle fan, so callers must check the range of the type
// first, as the draw calls below do.
GLenum GlPrimitive(D3DPRIMITIVETYPE type) {
    switch (type) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST:
        return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    default:
        return GL_TRIANGLE_FAN;
    }
}

// Vertices (or indices) of `count` primitives; 0 for an unknown type.
uint64_t ElementCount(D3DPRIMITIVETYPE type, uint32_t count) {
    // The count is widened before it is multiplied. 0x60000000 triangles need 0x120000000
    // vertices, which would wrap to 0x20000000 in 32 bits and could then pass a buffer size check.
    // Strips and fans share vertices: 4 triangles in a strip take 4 + 2 = 6.
    switch (type) {
    case D3DPT_POINTLIST:
        return count;
    case D3DPT_LINELIST:
        return uint64_t(count) * 2;
    case D3DPT_LINESTRIP:
        return uint64_t(count) + 1;
    case D3DPT_TRIANGLELIST:
        return uint64_t(count) * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return uint64_t(count) + 2;
    default:
        return 0;
    }
}

// Serves both the depth and the stencil test. A value outside the enumeration, zero included,
// passes like D3DCMP_ALWAYS.
GLenum GlCompare(uint32_t f) {
    switch (f) {
    case D3DCMP_NEVER:
        return GL_NEVER;
    case D3DCMP_LESS:
        return GL_LESS;
    case D3DCMP_EQUAL:
        return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
        return GL_LEQUAL;
    case D3DCMP_GREATER:
        return GL_GREATER;
    case D3DCMP_NOTEQUAL:
        return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// D3DBLEND_BOTHSRCALPHA and D3DBLEND_BOTHINVSRCALPHA set two factors at once and cannot be
// expressed by one return value. They come out of here as GL_ONE, and ApplyGlState then replaces
// the source and destination together.
GLenum GlBlend(uint32_t b) {
    switch (b) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    default:
        return GL_ONE;
    }
}

// The saturating and wrapping pairs are named the other way round in GL: D3DSTENCILOP_INCRSAT is
// GL_INCR, which holds an 8-bit 255 at 255, while D3DSTENCILOP_INCR is GL_INCR_WRAP, which takes
// it to 0.
GLenum GlStencilOp(uint32_t op) {
    switch (op) {
    case D3DSTENCILOP_ZERO:
        return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
        return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
        return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
        return GL_DECR;
    case D3DSTENCILOP_INVERT:
        return GL_INVERT;
    case D3DSTENCILOP_INCR:
        return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

GLenum GlAddress(uint32_t a) {
    switch (a) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    default:
        return GL_REPEAT;
    }
}

// GL folds the minification and mipmap filters into one enum, so the two stage states are combined
// here: linear minification with point mipmapping gives GL_LINEAR_MIPMAP_NEAREST.
GLenum GlMinFilter(uint32_t min, uint32_t mip) {
    // Filters numbered above D3DTEXF_LINEAR, such as anisotropic, also count as linear.
    const bool linear = min >= D3DTEXF_LINEAR;
    if (mip == D3DTEXF_NONE)
        return linear ? GL_LINEAR : GL_NEAREST;
    if (mip == D3DTEXF_POINT)
        return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

// What a render state feeds: the program key, the GL state set before a draw,
// or uniforms.
enum : uint32_t { kFeedsKey = 1, kFeedsGl = 2, kFeedsUniforms = 4 };

// SetRenderState uses these bits to mark only what a change affects. A state read in
// CurrentProgram needs kFeedsKey, one read in ApplyGlState needs kFeedsGl and one read for
// uniforms needs kFeedsUniforms. If the bit is missing, the new value is stored but draws go on
// with the old one until something else marks that part dirty.
uint32_t StateFeeds(D3DRENDERSTATETYPE state) {
    switch (state) {
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_SPECULARENABLE:
    case D3DRS_FOGENABLE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
        return kFeedsKey;
    case D3DRS_POINTSIZE: // size 1 needs no point program
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
        return kFeedsKey | kFeedsUniforms;
    case D3DRS_ZENABLE:
    case D3DRS_ZFUNC:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_CULLMODE:
    case D3DRS_FILLMODE:
    case D3DRS_SHADEMODE:
    case D3DRS_DITHERENABLE:
        return kFeedsGl;
    case D3DRS_AMBIENT:
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_ALPHAREF:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
        return kFeedsUniforms;
    default:
        return 0; // not drawn with (clipping, for one)
    }
}

// Accepts view, projection, eight texture matrices and four world matrices. SetTransform and
// GetTransform subtract the base from the state to index their arrays without a further check, so
// these ranges must not exceed the array sizes.
bool ValidTransform(D3DTRANSFORMSTATETYPE s) {
    return s == D3DTS_VIEW || s == D3DTS_PROJECTION ||
           (s >= D3DTS_TEXTURE0 && s < D3DTS_TEXTURE0 + 8) ||
           (s >= D3DTS_WORLD && s < D3DTS_WORLD + 4);
}

} // namespace

// ---------------------------------------------------------------------------
// Defaults

void Device::ResetStates() {
    // Bound objects hold references, so they are released before the rest of the state is
    // overwritten.
    ReleaseBindings();
    std::fill(std::begin(renderStates_), std::end(renderStates_), 0u);
    uint32_t* rs = renderStates_;
    // The depth test starts on only when the device has its automatic depth buffer, so autoDepth_
    // must be settled before this runs.
    rs[D3DRS_ZENABLE] = autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_CLIPPING] = 1;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_COLORVERTEX] = 1;
    rs[D3DRS_LOCALVIEWER] = 1;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    ResetPointStates(rs);
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t* ts = stageStates_[i];
        std::fill(ts, ts + D3D8_STAGE_STATE_LIMIT, 0u);
        // Stage 0 starts by modulating the texture with the current colour, and the later stages
        // are off. As CurrentProgram stops at the first disabled colour operation, the default
        // state makes a program with one stage.
        ts[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_COLORARG0] = ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        // By default a stage reads the texture coordinate set of its own number.
        ts[D3DTSS_TEXCOORDINDEX] = i;
        ts[D3DTSS_ADDRESSU] = ts[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        ts[D3DTSS_MAGFILTER] = ts[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        ts[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        ts[D3DTSS_MAXANISOTROPY] = 1;
        textureMatrix_[i] = Identity();
    }
    view_ = projection_ = Identity();
    for (D3DMATRIX& w : world_)
        w = Identity();
    // The zeroed material and the empty light list leave lighting on with nothing lit until the
    // caller sets them or an ambient colour.
    material_ = {};
    lights_.clear();
    fvf_ = 0;
    // The layout is decoded again along with fvf_, because the draw calls and the program key read
    // layout_ and never fvf_ itself.
    layout_ = DecodeFvf(0);
    // Forces the next SetVertexArrays to specify its arrays anew instead of trusting the
    // remembered ones.
    attribs_.valid = false;
    std::memset(pixelShaderConstants_, 0, sizeof(pixelShaderConstants_));
    pixelShader_ = 0;
    // The fields above were written directly and not through the setters, so the dirty flags and
    // the three serials are raised by hand. Without this, programs would keep uniforms from before
    // the reset.
    keyDirty_ = glDirty_ = true;
    ++stateSerial_;
    ++transformSerial_;
    ++materialSerial_;
}

// Drops the device's reference on each bound texture, vertex buffer and index buffer. Pointers are
// cleared as they are released, so a second call finds nothing to do and no reference is given
// back twice.
void Device::ReleaseBindings() {
    for (Texture*& t : textures_) {
        if (t)
            t->Release();
        t = nullptr;
    }
    if (stream_)
        stream_->Release();
    stream_ = nullptr;
    streamStride_ = 0;
    if (indices_)
        indices_->Release();
    indices_ = nullptr;
    baseVertexIndex_ = 0;
}

// The map owns its programs, and program_ is a plain pointer to one of them. It must be cleared
// with the map or it would dangle, and the dirty key makes the next draw build its program again.
void Device::DestroyPrograms() {
    for (auto& entry : programs_)
        delete entry.second;
    programs_.clear();
    program_ = nullptr;
    keyDirty_ = true;
}

// ---------------------------------------------------------------------------
// State setters

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) {
    if (state >= D3D8_RENDER_STATE_LIMIT)
        return D3DERR_INVALIDCALL;
    // Setting the value already held does no further work, so redundant calls cost neither a key
    // rebuild nor a uniform upload.
    if (renderStates_[state] != value) {
        renderStates_[state] = value;
        const uint32_t feeds = StateFeeds(state);
        if (feeds & kFeedsKey)
            keyDirty_ = true;
        if (feeds & kFeedsGl)
            glDirty_ = true;
        // A program's uniforms do not depend on state that only picks the
        // program.
        if (feeds & kFeedsUniforms)
            ++stateSerial_;
    }
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, uint32_t* value) {
    if (state >= D3D8_RENDER_STATE_LIMIT || !value)
        return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type,
                                     uint32_t value) {
    if (stage >= 8 || type >= D3D8_STAGE_STATE_LIMIT)
        return D3DERR_INVALIDCALL;
    if (stageStates_[stage][type] != value) {
        stageStates_[stage][type] = value;
        // Any change marks the key, even of a filter or address state that the key does not hold.
        // CurrentProgram then arrives at an equal key and keeps the same program, while
        // BindTextures reads the sampler states straight from stageStates_ on each draw.
        keyDirty_ = true;
    }
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type,
                                     uint32_t* value) {
    if (stage >= 8 || type >= D3D8_STAGE_STATE_LIMIT || !value)
        return D3DERR_INVALIDCALL;
    *value = stageStates_[stage][type];
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix || !ValidTransform(state))
        return D3DERR_INVALIDCALL;
    // The order of the tests relies on the enum values: D3DTS_WORLD is 256 and the texture
    // matrices start at 16, so once the world range is taken, what remains after ValidTransform
    // can only be a texture matrix. D3DTS_TEXTURE0 + 2 lands in textureMatrix_[2].
    if (state == D3DTS_VIEW)
        view_ = *matrix;
    else if (state == D3DTS_PROJECTION)
        projection_ = *matrix;
    else if (state >= D3DTS_WORLD)
        world_[state - D3DTS_WORLD] = *matrix;
    else
        textureMatrix_[state - D3DTS_TEXTURE0] = *matrix;
    // The world matrix changes every draw and is sent alone; the view also
    // moves the lights.
    if (state == D3DTS_WORLD)
        ++transformSerial_;
    else
        ++stateSerial_;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    if (!matrix || !ValidTransform(state))
        return D3DERR_INVALIDCALL;
    if (state == D3DTS_VIEW)
        *matrix = view_;
    else if (state == D3DTS_PROJECTION)
        *matrix = projection_;
    else if (state >= D3DTS_WORLD)
        *matrix = world_[state - D3DTS_WORLD];
    else
        *matrix = textureMatrix_[state - D3DTS_TEXTURE0];
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* material) {
    if (!material)
        return D3DERR_INVALIDCALL;
    // The driver sets the material before every mesh; the same values again
    // leave the programs' copies as they are.
    if (std::memcmp(&material_, material, sizeof(material_)) != 0) {
        // The comparison above is on bytes, so 0.0f and -0.0f count as different. That costs one
        // extra upload and changes nothing else.
        material_ = *material;
        ++materialSerial_;
    }
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* material) {
    if (!material)
        return D3DERR_INVALIDCALL;
    *material = material_;
    return D3D_OK;
}

HRESULT Device::SetLight(uint32_t index, const D3DLIGHT8* light) {
    // D3DLIGHT_POINT is 1, so a stored light never has type 0. GetLight, LightEnable and
    // GetLightEnable rely on this to recognise slots that exist but were never set.
    if (!light || index >= kMaxLightIndex || light->Type < D3DLIGHT_POINT ||
        light->Type > D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    // Setting light 5 on an empty list creates slots 0 to 5, and 0 to 4 stay zeroed and disabled.
    if (index >= lights_.size())
        lights_.resize(index + 1, LightSlot{D3DLIGHT8{}, false});
    lights_[index].light = *light;
    // The type of an enabled light is part of the program key and its other values are uniforms,
    // so both are marked. Whether the light is enabled does not change here.
    keyDirty_ = true;
    ++stateSerial_;
    return D3D_OK;
}

HRESULT Device::GetLight(uint32_t index, D3DLIGHT8* light) {
    // A slot of type 0 was made only to fill the list up to a higher index, and is reported like
    // an index that does not exist.
    if (!light || index >= lights_.size() || lights_[index].light.Type == 0)
        return D3DERR_INVALIDCALL;
    *light = lights_[index].light;
    return D3D_OK;
}

HRESULT Device::LightEnable(uint32_t index, uint32_t enable) {
    if (index >= kMaxLightIndex)
        return D3DERR_INVALIDCALL;
    if (index >= lights_.size())
        lights_.resize(index + 1, LightSlot{D3DLIGHT8{}, false});
    // The reference stays good to the end because lights_ is not resized again below this line.
    LightSlot& slot = lights_[index];
    if (slot.light.Type == 0) {
        // A light never set becomes a white directional light looking along +z.
        slot.light = D3DLIGHT8{};
        slot.light.Type = D3DLIGHT_DIRECTIONAL;
        slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        slot.light.Direction = {0.0f, 0.0f, 1.0f};
    }
    const bool on = enable != 0;
    // The limit is checked only when a light goes from off to on, so enabling a light that is
    // already on succeeds even with eight enabled.
    if (on && !slot.enabled) {
        uint32_t enabled = 0;
        for (const LightSlot& l : lights_)
            enabled += l.enabled ? 1 : 0;
        if (enabled >= kMaxEnabledLights)
            return D3DERR_INVALIDCALL;
    }
    if (slot.enabled != on) {
        slot.enabled = on;
        // The number and types of the enabled lights shape the program, and their values move to
        // other rows of the uniform arrays, so the key and the uniforms are both out of date.
        keyDirty_ = true;
        ++stateSerial_;
    }
    return D3D_OK;
}

HRESULT Device::GetLightEnable(uint32_t index, uint32_t* enable) {
    if (!enable || index >= lights_.size() || lights_[index].light.Type == 0)
        return D3DERR_INVALIDCALL;
    *enable = lights_[index].enabled ? 1 : 0;
    return D3D_OK;
}

HRESULT Device::SetTexture(uint32_t stage, IDirect3DBaseTexture8* texture) {
    if (stage >= 8)
        return D3DERR_INVALIDCALL;
    // The cast yields null for an interface that is not this library's Texture, and the next check
    // rejects that along with textures of another device. A null argument is valid and unbinds the
    // stage.
    Texture* t = texture ? dynamic_cast<Texture*>(texture) : nullptr;
    if (texture && (!t || t->device_ != this))
        return D3DERR_INVALIDCALL;
    if (t == textures_[stage])
        return D3D_OK;
    // The new reference is taken before the old one is given up, so the stage holds a counted
    // reference to whatever it points at.
    if (t)
        t->AddRef();
    // Programs differ only in whether a stage has a texture.
    if ((t == nullptr) != (textures_[stage] == nullptr))
        keyDirty_ = true;
    if (textures_[stage])
        textures_[stage]->Release();
    textures_[stage] = t;
    return D3D_OK;
}

HRESULT Device::GetTexture(uint32_t stage, IDirect3DBaseTexture8** texture) {
    if (stage >= 8 || !texture)
        return D3DERR_INVALIDCALL;
    *texture = textures_[stage];
    // The caller receives its own reference and has to release it. An empty stage gives a null
    // pointer and still succeeds.
    if (textures_[stage])
        textures_[stage]->AddRef();
    return D3D_OK;
}

// Walks the stages as CurrentProgram does, up to the first disabled colour operation, but reports
// an unsupported operation or argument where the key builder would stop or substitute. A bound
// pixel shader skips the loop, since the stage operations are then not used. passes stays 0 on
// failure and is 1 on success.
HRESULT Device::ValidateDevice(uint32_t* passes) {
    if (!passes)
        return D3DERR_INVALIDCALL;
    *passes = 0;
    for (uint32_t i = 0; i < 8 && !pixelShader_; ++i) {
        const uint32_t* ts = stageStates_[i];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        if (!ColourOpSupported(ts[D3DTSS_COLOROP]))
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        if (!AlphaOpSupported(ts[D3DTSS_ALPHAOP]))
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
        for (uint32_t a : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2})
            if (!ArgumentSupported(ts[a]))
                return D3DERR_UNSUPPORTEDCOLORARG;
        for (uint32_t a : {D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
            if (!ArgumentSupported(ts[a]))
                return D3DERR_UNSUPPORTEDALPHAARG;
        // Stages beyond the adapter's texture limit may still combine colours; they are refused
        // only when they have a texture bound.
        if (i >= Adapter().caps.MaxSimultaneousTextures && textures_[i])
            return D3DERR_TOOMANYOPERATIONS;
    }
    *passes = 1;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Vertex shaders: flexible vertex formats only (pixel shaders: pixelshader.cpp).

HRESULT Device::CreateVertexShader(const uint32_t*, const uint32_t*, uint32_t* handle, uint32_t) {
    // Vertex shader programs are not offered. The handle is zeroed so that a caller ignoring the
    // error does not go on with an uninitialised value.
    if (handle)
        *handle = 0;
    return D3DERR_NOTAVAILABLE;
}

// The handle is taken as a flexible vertex format code. Its decoded form is kept in layout_, so
// the draw calls need not decode it each time.
HRESULT Device::SetVertexShader(uint32_t handle) {
    if (!DecodeFvf(handle).valid)
        return D3DERR_INVALIDCALL;
    if (fvf_ != handle) {
        fvf_ = handle;
        layout_ = DecodeFvf(handle);
        keyDirty_ = true;
    }
    return D3D_OK;
}

HRESULT Device::GetVertexShader(uint32_t* handle) {
    if (!handle)
        return D3DERR_INVALIDCALL;
    *handle = fvf_;
    return D3D_OK;
}

HRESULT Device::DeleteVertexShader(uint32_t) {
    return D3DERR_INVALIDCALL;
}

// ---------------------------------------------------------------------------
// Streams

HRESULT Device::SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer, uint32_t stride) {
    if (stream != 0)
        return D3DERR_INVALIDCALL; // one stream
    VertexBuffer* vb = buffer ? dynamic_cast<VertexBuffer*>(buffer) : nullptr;
    if (buffer && (!vb || vb->device_ != this))
        return D3DERR_INVALIDCALL;
    // Adding the new reference before releasing the old one matters when the same buffer is set
    // again: if the device held the last reference, the opposite order would destroy the buffer
    // about to be stored.
    if (vb)
        vb->AddRef();
    if (stream_)
        stream_->Release();
    // Nothing is marked dirty here. The draw passes buffer and stride to SetVertexArrays, which
    // compares them with what GL was last given.
    stream_ = vb;
    streamStride_ = stride;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t baseVertexIndex) {
    IndexBuffer* ib = buffer ? dynamic_cast<IndexBuffer*>(buffer) : nullptr;
    if (buffer && (!ib || ib->device_ != this))
        return D3DERR_INVALIDCALL;
    if (ib)
        ib->AddRef();
    if (indices_)
        indices_->Release();
    indices_ = ib;
    // The base belongs to the index buffer binding in Direct3D 8 and is applied in
    // DrawIndexedPrimitive, not added to the indices.
    baseVertexIndex_ = baseVertexIndex;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Drawing

Program* Device::CurrentProgram() {
    // Turns the current state into a key and finds or builds the program for it. The three levels
    // are the unchanged key here, then a new key equal to the current program's, then the map, so
    // a build happens only for a combination not yet stored.
    if (!keyDirty_ && program_)
        return program_;
    const FvfLayout& layout = layout_;
    const uint32_t* rs = renderStates_;
    ShaderKey k;
    // Fields that do not matter in the current state stay zero. With lighting off, for instance,
    // the material sources are never filled in, so changing them does not lead to a second,
    // identical program.
    std::memset(&k, 0, sizeof(k));
    k.rhw = layout.rhw;
    k.hasNormal = layout.normal >= 0;
    k.hasDiffuse = layout.diffuse >= 0;
    k.hasSpecular = layout.specular >= 0;
    k.texSets = static_cast<uint8_t>(layout.texSets);
    for (uint32_t i = 0; i < layout.texSets; ++i)
        k.texSize[i] = static_cast<uint8_t>(layout.texSize[i]);
    // Pre-transformed vertices already carry their final colours, so lighting is off for them
    // whatever the render state says.
    k.lighting = rs[D3DRS_LIGHTING] && !layout.rhw;
    if (k.lighting) {
        for (const LightSlot& l : lights_) {
            if (!l.enabled || k.lightCount >= kMaxEnabledLights)
                continue;
            // Lights are packed in slot order without gaps: with slots 1 and 4 enabled, they
            // become program lights 0 and 1. UploadUniforms walks the list in the same order, and
            // the two loops must agree or a light would be fed to code for another type.
            k.lightType[k.lightCount++] = static_cast<uint8_t>(l.light.Type);
        }
        // Picks where a material colour comes from. A vertex colour is used only when the vertex
        // format has it, otherwise the material stands in: D3DMCS_COLOR2 with no specular colour
        // in the vertex gives kSourceMaterial.
        auto source = [&](uint32_t src) -> uint8_t {
            if (!rs[D3DRS_COLORVERTEX])
                return kSourceMaterial;
            if (src == D3DMCS_COLOR1 && k.hasDiffuse)
                return kSourceDiffuse;
            if (src == D3DMCS_COLOR2 && k.hasSpecular)
                return kSourceSpecular;
            return kSourceMaterial;
        };
        k.diffuseSource = source(rs[D3DRS_DIFFUSEMATERIALSOURCE]);
        k.ambientSource = source(rs[D3DRS_AMBIENTMATERIALSOURCE]);
        k.specularSource = source(rs[D3DRS_SPECULARMATERIALSOURCE]);
        k.emissiveSource = source(rs[D3DRS_EMISSIVEMATERIALSOURCE]);
        k.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
        k.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
    }
    k.specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
    // Table fog wins over vertex fog when both modes are set. Pre-transformed vertices get no
    // computed vertex fog; with no table mode their specular alpha serves as the fog factor, and
    // without a specular colour there is no fog.
    if (rs[D3DRS_FOGENABLE]) {
        const uint32_t table = rs[D3DRS_FOGTABLEMODE], vertex = rs[D3DRS_FOGVERTEXMODE];
        if (table >= D3DFOG_EXP && table <= D3DFOG_LINEAR) {
            k.fog = kFogTable;
            k.fogType = static_cast<uint8_t>(table);
        } else if (vertex >= D3DFOG_EXP && vertex <= D3DFOG_LINEAR && !layout.rhw) {
            k.fog = kFogVertex;
            k.fogType = static_cast<uint8_t>(vertex);
        } else if (k.hasSpecular) {
            k.fog = kFogSpecularAlpha;
        }
    }
    // A test that always passes is left out of the key, so it shares its program with the alpha
    // test switched off.
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS &&
        rs[D3DRS_ALPHAFUNC] >= D3DCMP_NEVER && rs[D3DRS_ALPHAFUNC] <= D3DCMP_GREATEREQUAL)
        k.alphaFunc = static_cast<uint8_t>(rs[D3DRS_ALPHAFUNC]);
    // A bound pixel shader replaces the combiners: its stages only sample.
    const PixelShaderCode* ps = BoundPixelShader();
    // Without a pixel shader the first disabled or unsupported colour operation ends the cascade,
    // and later stages are ignored even if set. With one, the shader's texture count decides and
    // the operations do not stop the loop.
    for (uint32_t i = 0; i < (ps ? ps->textureCount : 8); ++i) {
        const uint32_t* ts = stageStates_[i];
        if (!ps && (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE || !ColourOpSupported(ts[D3DTSS_COLOROP])))
            break;
        StageKey& st = k.stages[k.stageCount++];
        st.colourOp = static_cast<uint8_t>(ts[D3DTSS_COLOROP]);
        st.alphaOp = static_cast<uint8_t>(AlphaOpSupported(ts[D3DTSS_ALPHAOP]) ? ts[D3DTSS_ALPHAOP]
                                                                               : D3DTOP_DISABLE);
        const uint32_t colourArgs[3] = {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2};
        const uint32_t alphaArgs[3] = {D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2};
        for (int a = 0; a < 3; ++a) {
            // The six low bits keep the argument selector together with the complement (0x10) and
            // alpha replicate (0x20) modifiers.
            st.colourArg[a] = static_cast<uint8_t>(ts[colourArgs[a]] & 0x3F);
            st.alphaArg[a] = static_cast<uint8_t>(ts[alphaArgs[a]] & 0x3F);
        }
        const uint32_t tci = ts[D3DTSS_TEXCOORDINDEX];
        // The low half of the state is the coordinate set and the high half says how coordinates
        // are generated. 0x00020001 gives set 1 and generator 2, the camera-space position. The
        // clamp to 255 keeps a large set number from wrapping to a valid one in eight bits.
        st.texSet = static_cast<uint8_t>(std::min<uint32_t>(tci & 0xFFFF, 255));
        st.texGen = static_cast<uint8_t>((tci >> 16) & 3);
        const uint32_t ttff = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The low byte is the number of transformed coordinates and D3DTTFF_PROJECTED is the bit
        // at 256. A value of 0x103 gives a count of 3 with projection, while 0x100 alone has count
        // 0 and is not treated as projected.
        st.transformCount = static_cast<uint8_t>(std::min<uint32_t>(ttff & 0xFF, 4));
        st.projected = (ttff & D3DTTFF_PROJECTED) && st.transformCount ? 1 : 0;
        st.hasTexture = textures_[i] != nullptr;
    }
    PointKey(k, rs, layout);
    if (ps)
        std::memcpy(k.pixelShader, &pixelShader_, sizeof(k.pixelShader));
    // Cleared before the build. If that fails, program_ is null, nothing is stored in the map, and
    // the test at the top lets the next call try again.
    keyDirty_ = false;
    if (program_ && program_->key == k)
        return program_;
    auto it = programs_.find(k);
    if (it != programs_.end()) {
        program_ = it->second;
    } else {
        program_ = BuildProgram(k, ps ? &ps->body : nullptr);
        if (program_)
            programs_.emplace(k, program_);
    }
    return program_;
}

void Device::UploadTransforms(Program& p) {
    // Pre-transformed vertices skip the matrices, and UploadUniforms sends the viewport they are
    // placed with.
    if (!p.key.rhw) {
        const D3DMATRIX worldView = Multiply(world_[0], view_);
        SendMat4(p.uWorldView, p.sent.worldView, &worldView.m[0][0]);
        // Straight to GL's clip space: depth [0, w] becomes [-w, w], y turns
        // over (row 0 is the top) and half a pixel moves pixel centres onto
        // whole coordinates.
        D3DMATRIX clip = Multiply(worldView, projection_);
        // Clip space spans 2 across the viewport, so 1 / Width is half a pixel: 1/640 for a width
        // of 640. A zero size is raised to 1 to avoid dividing by zero.
        const float ox = 1.0f / float(std::max(viewport_.Width, 1u));
        const float oy = 1.0f / float(std::max(viewport_.Height, 1u));
        // Column 3 yields w for a row vector, so adding a multiple of it to another column moves
        // the result by that much after the divide by w. For depth, z = 0 becomes -w and z = w
        // becomes 2w - w = w.
        for (auto& row : clip.m) {
            row[0] += ox * row[3];
            row[1] = oy * row[3] - row[1];
            row[2] = 2.0f * row[2] - row[3];
        }
        SendMat4(p.uWorldViewClip, p.sent.worldViewClip, &clip.m[0][0]);
        // Row-vector normals go through the inverse transpose of the world-view
        // matrix; as GLSL applies it to a column, that is the inverse itself.
        if (p.uNormalMatrix >= 0) {
            float inverse[9];
            Inverse3(worldView, inverse);
            SendMat3Rows(p.uNormalMatrix, p.sent.normalMatrix, inverse);
        }
    }
    // Recorded even when nothing was sent, so PrepareDraw does not come back here until the world
    // matrix changes again.
    p.transformSerial = transformSerial_;
}

void Device::UploadMaterial(Program& p) {
    // Unlit programs need no material, and a program's key never changes, so skipping the upload
    // while still recording the serial loses nothing.
    if (p.key.lighting) {
        SendVec4(p.uMaterialDiffuse, p.sent.materialDiffuse, &material_.Diffuse.r);
        SendVec4(p.uMaterialAmbient, p.sent.materialAmbient, &material_.Ambient.r);
        SendVec4(p.uMaterialSpecular, p.sent.materialSpecular, &material_.Specular.r);
        SendVec4(p.uMaterialEmissive, p.sent.materialEmissive, &material_.Emissive.r);
        SendFloat(p.uMaterialPower, p.sent.materialPower, material_.Power);
    }
    p.materialSerial = materialSerial_;
}

void Device::UploadUniforms(Program& p) {
    const ShaderKey& k = p.key;
    const uint32_t* rs = renderStates_;
    // The full upload covers transforms and material too, which is why PrepareDraw tests their own
    // serials only when the main one matches.
    UploadTransforms(p);
    UploadMaterial(p);
    const float viewport[4] = {float(viewport_.X), float(viewport_.Y),
                               float(std::max(viewport_.Width, 1u)),
                               float(std::max(viewport_.Height, 1u))};
    SendVec4(p.uViewport, p.sent.viewport, viewport);
    if (k.lighting) {
        float pos[8][4] = {}, dir[8][3] = {}, diffuse[8][4] = {}, specular[8][4] = {},
              ambient[8][4] = {}, atten[8][4] = {}, spot[8][4] = {};
        int n = 0;
        for (const LightSlot& slot : lights_) {
            // Slots are skipped by the same rule as in CurrentProgram, so row n here belongs to
            // lightType[n] in the key.
            if (!slot.enabled || n >= k.lightCount)
                continue;
            const D3DLIGHT8& l = slot.light;
            const D3DVECTOR& P = l.Position;
            const D3DVECTOR& D = l.Direction;
            // Lights are given in world space and lit in view space.
            for (int c = 0; c < 3; ++c) {
                // A position takes the translation in row 3 of the view matrix. A direction does
                // not, since moving the camera must not turn a light.
                pos[n][c] =
                    P.x * view_.m[0][c] + P.y * view_.m[1][c] + P.z * view_.m[2][c] + view_.m[3][c];
                dir[n][c] = D.x * view_.m[0][c] + D.y * view_.m[1][c] + D.z * view_.m[2][c];
            }
            const float len =
                std::sqrt(dir[n][0] * dir[n][0] + dir[n][1] * dir[n][1] + dir[n][2] * dir[n][2]);
            // A view matrix with scaling changes the length, so directions are normalised after
            // the transform. A zero direction stays zero instead of becoming NaN.
            if (len > 0.0f)
                for (float& c : dir[n])
                    c /= len;
            pos[n][3] = 1.0f;
            std::memcpy(diffuse[n], &l.Diffuse, 16);
            std::memcpy(specular[n], &l.Specular, 16);
            std::memcpy(ambient[n], &l.Ambient, 16);
            atten[n][0] = l.Attenuation0;
            atten[n][1] = l.Attenuation1;
            atten[n][2] = l.Attenuation2;
            atten[n][3] = l.Range;
            // Theta and Phi are full cone angles, and the half angle is what is measured from the
            // axis. A Phi of 60 degrees sends cos 30, about 0.866. Sending cosines lets a shader
            // compare them with a dot product.
            spot[n][0] = std::cos(l.Theta * 0.5f);
            spot[n][1] = std::cos(l.Phi * 0.5f);
            spot[n][2] = l.Falloff;
            ++n;
        }
        SendVec4(p.uLightPosition, p.sent.lightPosition, &pos[0][0]);
        SendVec3(p.uLightDirection, p.sent.lightDirection, &dir[0][0]);
        SendVec4(p.uLightDiffuse, p.sent.lightDiffuse, &diffuse[0][0]);
        SendVec4(p.uLightSpecular, p.sent.lightSpecular, &specular[0][0]);
        SendVec4(p.uLightAmbient, p.sent.lightAmbient, &ambient[0][0]);
        SendVec4(p.uLightAttenuation, p.sent.lightAttenuation, &atten[0][0]);
        SendVec4(p.uLightSpot, p.sent.lightSpot, &spot[0][0]);
        float ambientLight[4];
        ColourToFloats(rs[D3DRS_AMBIENT], ambientLight);
        SendVec4(p.uGlobalAmbient, p.sent.globalAmbient, ambientLight);
    }
    float colour[4];
    ColourToFloats(rs[D3DRS_FOGCOLOR], colour);
    SendVec4(p.uFogColour, p.sent.fogColour, colour);
    const float fog[4] = {BitsFloat(rs[D3DRS_FOGSTART]), BitsFloat(rs[D3DRS_FOGEND]),
                          BitsFloat(rs[D3DRS_FOGDENSITY]), 0.0f};
    SendVec4(p.uFogParams, p.sent.fogParams, fog);
    ColourToFloats(rs[D3DRS_TEXTUREFACTOR], colour);
    SendVec4(p.uTextureFactor, p.sent.textureFactor, colour);
    // Only the low byte counts, and it is sent on the 0 to 255 scale rather than as a fraction.
    SendFloat(p.uAlphaRef, p.sent.alphaRef, float(rs[D3DRS_ALPHAREF] & 0xFF));
    SendVec4(p.uPixelConstants, p.sent.pixelConstants, &pixelShaderConstants_[0][0]);
    SendMat4(p.uTextureMatrix, p.sent.textureMatrix, &textureMatrix_[0].m[0][0]);
    UploadPointUniforms(p, rs, float(viewport_.Height));
    p.serial = stateSerial_;
}

// Sets the GL state from scratch rather than by difference, so it does not matter what other GL
// code left behind as long as glDirty_ was raised.
void Device::ApplyGlState() {
    const uint32_t* rs = renderStates_;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Any nonzero value enables the test, so D3DZB_USEW acts like D3DZB_TRUE. With the test
    // disabled GL writes no depth either, whatever the depth mask says.
    if (rs[D3DRS_ZENABLE])
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDepthFunc(GlCompare(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        GLenum src = GlBlend(rs[D3DRS_SRCBLEND]), dst = GlBlend(rs[D3DRS_DESTBLEND]);
        // These two source values fix both factors and override the destination state.
        if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHSRCALPHA) {
            src = GL_SRC_ALPHA;
            dst = GL_ONE_MINUS_SRC_ALPHA;
        } else if (rs[D3DRS_SRCBLEND] == D3DBLEND_BOTHINVSRCALPHA) {
            src = GL_ONE_MINUS_SRC_ALPHA;
            dst = GL_SRC_ALPHA;
        }
        glBlendFunc(src, dst);
    } else {
        glDisable(GL_BLEND);
    }
    if (rs[D3DRS_STENCILENABLE]) {
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GlCompare(rs[D3DRS_STENCILFUNC]), static_cast<GLint>(rs[D3DRS_STENCILREF]),
                      rs[D3DRS_STENCILMASK]);
        glStencilOp(GlStencilOp(rs[D3DRS_STENCILFAIL]), GlStencilOp(rs[D3DRS_STENCILZFAIL]),
                    GlStencilOp(rs[D3DRS_STENCILPASS]));
        glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    } else {
        glDisable(GL_STENCIL_TEST);
        // GL applies the stencil write mask to clears even with the stencil test off, so a mask
        // left from earlier drawing would limit them.
        glStencilMask(0xFFFFFFFFu);
    }
    // Window coordinates here carry Direct3D's screen numbers unchanged, and a
    // triangle clockwise on the screen winds counter-clockwise in GL's terms.
    glFrontFace(GL_CCW);
    if (rs[D3DRS_CULLMODE] == D3DCULL_CW) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
    } else if (rs[D3DRS_CULLMODE] == D3DCULL_CCW) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    const uint32_t fill = rs[D3DRS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT       ? GL_POINT
                                     : fill == D3DFILL_WIREFRAME ? GL_LINE
                                                                 : GL_FILL);
    glShadeModel(rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);
    // Direct3D takes a flat-shaded colour from the first vertex of a primitive, while GL uses the
    // last by default. The entry point is optional and is skipped when the driver lacks it.
    if (gl.ProvokingVertex)
        gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    if (rs[D3DRS_DITHERENABLE])
        glEnable(GL_DITHER);
    else
        glDisable(GL_DITHER);
    glDisable(GL_SCISSOR_TEST);
    // The alpha comparison is part of the program key, with its reference sent as a uniform, so
    // GL's own alpha test stays off.
    glDisable(GL_ALPHA_TEST);
    glPointSize(1.0f);
    pointGl_ = 0xFF; // unknown: the next draw sets it
    glDirty_ = false;
}

void Device::BindTextures() {
    const ShaderKey& k = program_->key;
    for (uint32_t i = 0; i < k.stageCount; ++i) {
        // hasTexture comes from the time the key was built, so the pointer is tested as well
        // before it is used.
        if (!k.stages[i].hasTexture || !textures_[i])
            continue;
        Texture* t = textures_[i];
        const GLuint name = t->PrepareForSampling();
        gl.ActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, name);
        const uint32_t* ts = stageStates_[i];
        const uint32_t border = ts[D3DTSS_BORDERCOLOR];
        // A texture with a single level is sampled without mipmaps. GL regards a texture as
        // incomplete if its filter asks for levels it does not have.
        const uint32_t mip = t->GetLevelCount() > 1 ? ts[D3DTSS_MIPFILTER] : D3DTEXF_NONE;
        const std::array<uint32_t, 6> sampler = {
            ts[D3DTSS_MINFILTER], ts[D3DTSS_MAGFILTER], mip,
            ts[D3DTSS_ADDRESSU],  ts[D3DTSS_ADDRESSV],  border};
        // Filters and wrap modes belong to the GL texture object, so the texture remembers what it
        // was last given. A different name means another GL object that has not had these
        // settings, so it gets them even when the values are equal.
        if (sampler != t->sampler_ || name != t->samplerName_) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            static_cast<GLint>(GlMinFilter(sampler[0], mip)));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                            sampler[1] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S,
                            static_cast<GLint>(GlAddress(sampler[3])));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T,
                            static_cast<GLint>(GlAddress(sampler[4])));
            float colour[4];
            ColourToFloats(border, colour);
            glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, colour);
            t->sampler_ = sampler;
            t->samplerName_ = name;
        }
    }
    // Unit 0 is left active so that code binding a texture without choosing a unit does not
    // disturb a higher one.
    gl.ActiveTexture(GL_TEXTURE0);
}

// Points the attributes at vertex 0 of the stream; `base` is an offset into
// `buffer`, or an address in memory when `buffer` is 0. Left alone when GL
// already has these arrays.
void Device::SetVertexArrays(GLuint buffer, uintptr_t base, uint32_t stride) {
    if (attribs_.valid && attribs_.buffer == buffer && attribs_.base == base &&
        attribs_.stride == stride && attribs_.fvf == fvf_)
        return;
    const FvfLayout& layout = layout_;
    // A negative offset marks an element missing from the vertex format. Its array is switched
    // off, as one left enabled from an earlier format would still be read with the old pointer.
    auto attrib = [&](GLuint index, int32_t offset, GLint size, GLenum type, bool normalised) {
        if (offset < 0) {
            gl.DisableVertexAttribArray(index);
            return;
        }
        // Offsets into a buffer are integers until GL takes them as a pointer.
        const uintptr_t at = base + static_cast<uintptr_t>(offset);
        gl.VertexAttribPointer(index, size, type, normalised ? GL_TRUE : GL_FALSE,
                               static_cast<GLsizei>(stride), reinterpret_cast<const void*>(at));
        gl.EnableVertexAttribArray(index);
    };
    attrib(0, 0, static_cast<GLint>(layout.positionSize), GL_FLOAT, false);
    attrib(1, layout.normal, 3, GL_FLOAT, false);
    attrib(2, layout.diffuse, 4, GL_UNSIGNED_BYTE, true);
    attrib(3, layout.specular, 4, GL_UNSIGNED_BYTE, true);
    attrib(kPointSizeAttribute, layout.pointSize, 1, GL_FLOAT, false);
    // Coordinate sets take attributes 4 to 11. Sets beyond the format's count pass -1 and are
    // disabled.
    for (uint32_t i = 0; i < 8; ++i)
        attrib(4 + i, i < layout.texSets ? layout.texOffset[i] : -1,
               static_cast<GLint>(layout.texSize[i]), GL_FLOAT, false);
    attribs_ = {true, buffer, base, stride, fvf_};
}

// Brings GL in line with the device state before a draw. A true result must be followed by
// FinishDraw, which undoes the depth range set at the end. On false no program was available and
// the depth range has not been touched.
bool Device::PrepareDraw(GLuint buffer, const void* clientVertices, uint32_t stride,
                         uint32_t baseVertex) {
    MakeCurrent();
    BindRenderFramebuffer();
    Program* p = CurrentProgram();
    if (!p)
        return false;
    gl.UseProgram(p->id); // other GL users may have changed it
    // A program is brought up to date only when it is used. One that sat idle while others drew
    // has old serials and catches up here. The program has to be current first, because uniform
    // calls act on the bound program.
    if (p->serial != stateSerial_) {
        UploadUniforms(*p);
    } else {
        if (p->transformSerial != transformSerial_)
            UploadTransforms(*p);
        if (p->materialSerial != materialSerial_)
            UploadMaterial(*p);
    }
    if (glDirty_)
        ApplyGlState();
    // Comes after ApplyGlState, which resets the point size and marks pointGl_ as unknown.
    ApplyPointGlState(p->key, pointGl_);
    BindTextures();
    // The buffer must be bound before the arrays are specified, since glVertexAttribPointer
    // captures the current binding. With buffer 0 the same pointers are read as memory addresses.
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    SetVertexArrays(buffer,
                    reinterpret_cast<uintptr_t>(clientVertices) + uintptr_t(baseVertex) * stride,
                    stride);
    // Screen-space vertices carry their depth as it is.
    if (layout_.rhw)
        glDepthRange(0.0, 1.0);
    return true;
}

// A software GL driver starts rasterising only what it has been handed (by
// a flush or a swap): a frame's draws would otherwise all be sent before its
// raster threads start on them. Handed over every few dozen draws, those
// threads work while the rest is sent; much more often, each hand-over's own
// cost outweighs the gain.
constexpr uint32_t kDrawsPerHandOver = 32;

void Device::FinishDraw() {
    // Gives the viewport's depth range back after PrepareDraw widened it to 0 to 1 for
    // pre-transformed vertices. The layout cannot change between the two calls, so the same test
    // matches.
    if (layout_.rhw)
        glDepthRange(viewport_.MinZ, viewport_.MaxZ);
    if (++drawsHeld_ >= kDrawsPerHandOver)
        HandOver();
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex,
                              uint32_t primitiveCount) {
    const uint64_t n = ElementCount(type, primitiveCount);
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !inScene_)
        return D3DERR_INVALIDCALL;
    const FvfLayout& layout = layout_;
    if (!stream_ || !stream_->device_ || !layout.valid || streamStride_ == 0)
        return D3DERR_INVALIDCALL;
    // The vertices from startVertex on must fit in the buffer, and one vertex must fit in the
    // stride. Starting at vertex 10 with 2 triangles and a stride of 32 needs (10 + 6) * 32 = 512
    // bytes.
    if ((uint64_t(startVertex) + n) * streamStride_ > stream_->store_.Bytes().size() ||
        layout.size > streamStride_)
        return D3DERR_INVALIDCALL;
    // A valid call that cannot or need not draw succeeds quietly. This comes after the argument
    // checks, so bad arguments are reported even while drawing is skipped.
    if (primitiveCount == 0 || state_ != State::Ok || drawsSkipped_)
        return D3D_OK;
    // The upload below already makes GL calls, so the context is made current before PrepareDraw
    // does it again.
    MakeCurrent();
    const GLuint vertices = stream_->store_.Upload(GL_ARRAY_BUFFER, streams_);
    if (!PrepareDraw(vertices, nullptr, streamStride_, 0))
        return D3DERR_INVALIDCALL;
    glDrawArrays(GlPrimitive(type), static_cast<GLint>(startVertex), static_cast<GLsizei>(n));
    FinishDraw();
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t vertexCount,
                                     uint32_t startIndex, uint32_t primitiveCount) {
    const uint64_t n = ElementCount(type, primitiveCount);
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !inScene_)
        return D3DERR_INVALIDCALL;
    const FvfLayout& layout = layout_;
    if (!stream_ || !indices_ || !stream_->device_ || !indices_->device_ || !layout.valid ||
        streamStride_ == 0 || layout.size > streamStride_)
        return D3DERR_INVALIDCALL;
    // Indices in a buffer are 16 bits wide, hence the factor of 2 here and in the byte offset
    // passed to GL.
    if ((uint64_t(startIndex) + n) * 2 > indices_->store_.Bytes().size())
        return D3DERR_INVALIDCALL;
    const uint64_t vertices = stream_->store_.Bytes().size() / streamStride_;
    // The range declared by the caller is offset by the base vertex and checked in 64 bits, so
    // large values cannot wrap round to a small sum.
    if (uint64_t(baseVertexIndex_) + minIndex + vertexCount > vertices)
        return D3DERR_INVALIDCALL;
    if (primitiveCount == 0 || state_ != State::Ok || drawsSkipped_)
        return D3D_OK;
    MakeCurrent();
    const GLuint buffer = stream_->store_.Upload(GL_ARRAY_BUFFER, streams_);
    indices_->store_.Upload(GL_ELEMENT_ARRAY_BUFFER, streams_);
    // GL is told the range of vertices the indices reach, so a software
    // renderer transforms those alone and not the whole shared buffer. With a
    // base vertex in the draw, the arrays stay put from draw to draw.
    const bool withBase = gl.DrawRangeElementsBaseVertex != nullptr;
    // The base vertex is applied exactly once: by the draw call when the driver supports it,
    // otherwise by moving the start of the arrays. In the second case each new base makes
    // SetVertexArrays specify them again.
    if (!PrepareDraw(buffer, nullptr, streamStride_, withBase ? 0 : baseVertexIndex_))
        return D3DERR_INVALIDCALL;
    // GL takes an inclusive end: minIndex 4 with 10 vertices gives 13. A count of zero would
    // otherwise step below minIndex, or wrap when that is 0.
    const GLuint last = vertexCount > 0 ? minIndex + vertexCount - 1 : minIndex;
    // With an element buffer bound GL reads this pointer as a byte offset into it, so startIndex 6
    // becomes 12.
    const void* first = reinterpret_cast<const void*>(uintptr_t(startIndex) * 2);
    if (withBase)
        gl.DrawRangeElementsBaseVertex(GlPrimitive(type), minIndex, last, static_cast<GLsizei>(n),
                                       GL_UNSIGNED_SHORT, first,
                                       static_cast<GLint>(baseVertexIndex_));
    else
        gl.DrawRangeElements(GlPrimitive(type), minIndex, last, static_cast<GLsizei>(n),
                             GL_UNSIGNED_SHORT, first);
    FinishDraw();
    return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount,
                                const void* vertices, uint32_t stride) {
    const uint64_t n = ElementCount(type, primitiveCount);
    const FvfLayout& layout = layout_;
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !inScene_ || !vertices ||
        !layout.valid || stride < layout.size)
        return D3DERR_INVALIDCALL;
    // Drawing from memory leaves no stream set.
    SetStreamSource(0, nullptr, 0);
    // Placed after the stream is cleared, so a skipped draw leaves the same bindings behind as one
    // that is carried out.
    if (primitiveCount == 0 || state_ != State::Ok || drawsSkipped_)
        return D3D_OK;
    MakeCurrent();
    // Buffer 0 makes GL read the caller's memory during the draw call itself, so the vertices must
    // stay valid only until this method returns.
    if (!PrepareDraw(0, vertices, stride, 0))
        return D3DERR_INVALIDCALL;
    glDrawArrays(GlPrimitive(type), 0, static_cast<GLsizei>(n));
    FinishDraw();
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t, uint32_t,
                                       uint32_t primitiveCount, const void* indices,
                                       D3DFORMAT indexFormat, const void* vertices,
                                       uint32_t stride) {
    const uint64_t n = ElementCount(type, primitiveCount);
    const FvfLayout& layout = layout_;
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !inScene_ || !vertices || !indices ||
        !layout.valid || stride < layout.size ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // Both bindings are dropped, as with DrawPrimitiveUP; a later indexed draw from buffers has to
    // set stream and indices again.
    SetStreamSource(0, nullptr, 0);
    SetIndices(nullptr, 0);
    if (primitiveCount == 0 || state_ != State::Ok || drawsSkipped_)
        return D3D_OK;
    MakeCurrent();
    // Without this GL would take the indices pointer as an offset into whatever element buffer an
    // earlier draw left bound.
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (!PrepareDraw(0, vertices, stride, 0))
        return D3DERR_INVALIDCALL;
    glDrawElements(GlPrimitive(type), static_cast<GLsizei>(n),
                   indexFormat == D3DFMT_INDEX16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, indices);
    FinishDraw();
    return D3D_OK;
}

} // namespace d3d8gl
