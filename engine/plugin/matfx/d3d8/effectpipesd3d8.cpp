// The effect pipelines on Direct3D 8: the atomic and world-sector all-in-one
// nodes with a render callback that draws each mesh with the path of its
// material's effect, in one pass (texture stages or a pixel shader) where the
// device can, otherwise in two blended passes.
#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/world.h"

namespace {

// Compared with the callback's type argument; any other value makes the callback treat the object
// as a world sector.
constexpr uint8_t kTypeAtomic = 1;
// Either flag means the mesh has at least one set of texture coordinates, so a base texture can be
// mapped on it.
constexpr uint32_t kTextured = GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_MULTI_TEXCOORD_SETS;
constexpr uint32_t kBumpFvf = 0x252; // XYZ | NORMAL | DIFFUSE | TEX2
constexpr uint32_t kBumpStride = 44;
// Direct3D takes generated coordinates from the high half of D3DTSS_TEXCOORDINDEX and a coordinate
// set from the low half, so writing a plain index later also turns generation off.
constexpr uint32_t kCameraNormal = 0x10000;
constexpr uint32_t kCameraReflection = 0x30000;

// Engine blend codes.
constexpr uint32_t kBlendZero = 1, kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;

// ---- the six ps.1.0 programs, as tokens ------------------------------------------

constexpr uint32_t kVersion = 0xFFFF0100, kEnd = 0x0000FFFF, kCo = 0x40000000;
constexpr uint32_t TEX = 66, MOV = 1, MAD = 4, MUL = 5;
// One bit per channel, red lowest and alpha highest. The two partial masks let a colour and an
// alpha instruction run as a co-issued pair, the second one marked with kCo.
constexpr uint32_t kAll = 0xF, kRgb = 0x7, kA = 0x8;
// Register kinds in bits 28-30: r 0, v 1, c 2, t 3.
constexpr uint32_t R = 0, V = 1, C = 2, T = 3;
// Destination token: the top bit marks a parameter, the mask sits in bits 16-19. D(R, 0, kRgb)
// gives 0x80070000, which writes r0 without touching its alpha.
constexpr uint32_t D(uint32_t kind, uint32_t n, uint32_t mask = kAll) {
    return 0x80000000u | kind << 28 | mask << 16 | n;
}
// Source token with the identity swizzle 0xE4, two bits per channel in bits 16-23. S(T, 1) gives
// 0xB0E40001.
constexpr uint32_t S(uint32_t kind, uint32_t n) {
    return 0x80000000u | kind << 28 | 0xE4u << 16 | n;
}
// Swizzle 0xFF picks channel 3 four times, so the alpha of the register is read in all channels.
constexpr uint32_t SA(uint32_t kind, uint32_t n) {
    return 0x80000000u | kind << 28 | 0xFFu << 16 | n;
}
// The modifier in bits 24-27 turns the value x into 1 - x before the instruction uses it.
constexpr uint32_t InvSA(uint32_t kind, uint32_t n) { return SA(kind, n) | 6u << 24; }

// clang-format off
// Bump: colour x (1 - bump) unshifted plus colour x bump shifted (t0, t1).
#define MATFX_BUMP_TERMS                                                                    \
    MUL, D(R, 0), S(T, 0), InvSA(T, 0), MUL, D(R, 0), S(R, 0), S(V, 0), MUL, D(R, 1), S(T, 1), \
        SA(T, 1), MAD, D(R, 0), S(R, 1), S(V, 0), S(R, 0)
// The same keeping the bumped alpha in r0.a.
#define MATFX_BUMP_TERMS_KEEP_ALPHA                                                          \
    MUL, D(R, 0, kRgb), S(T, 0), InvSA(T, 0), MOV | kCo, D(R, 0, kA), SA(T, 0), MUL, D(R, 0), \
        S(R, 0), S(V, 0), MUL, D(R, 1, kRgb), S(T, 1), SA(T, 1), MOV | kCo, D(R, 1, kA),      \
        SA(T, 1), MAD, D(R, 0), S(R, 1), S(V, 0), S(R, 0)
// Version and three texture reads; the programs that start with it need the bumped texture in
// stages 0 and 1 and the environment in stage 2.
#define MATFX_TEX3 kVersion, TEX, D(T, 0), TEX, D(T, 1), TEX, D(T, 2)

// Where t0 and t1 read the same texel the two weights add up to one, (1 - a) + a, and the colour
// is just texture x diffuse. Only a coordinate shift between the stages makes relief visible.
const uint32_t kShader0[] = {kVersion, TEX, D(T, 0), TEX, D(T, 1), MATFX_BUMP_TERMS, kEnd};
// Environment over a base texture.
const uint32_t kShader1[] = {kVersion, TEX, D(T, 0), TEX, D(T, 1),
                             MUL, D(R, 0), S(T, 0), S(V, 0),
                             MUL, D(R, 1), S(T, 1), SA(T, 1),
                             MAD, D(R, 0, kRgb), S(R, 1), S(C, 0), S(R, 0), kEnd};
// Environment without a base texture.
const uint32_t kShader2[] = {kVersion, TEX, D(T, 0),
                             MUL, D(R, 0), S(T, 0), SA(T, 0),
                             MAD, D(R, 0, kRgb), S(R, 0), S(C, 0), S(V, 0),
                             MOV | kCo, D(R, 0, kA), SA(V, 0), kEnd};
// Bump, then the environment (t2) scaled by c0.
const uint32_t kShader3[] = {MATFX_TEX3, MATFX_BUMP_TERMS,
                             MUL, D(R, 1), S(T, 2), SA(T, 2),
                             MAD, D(R, 0), S(R, 1), S(C, 0), S(R, 0), kEnd};
// Bump, then the environment also scaled by the bumped alpha; environment
// with alpha.
const uint32_t kShader4[] = {MATFX_TEX3, MATFX_BUMP_TERMS_KEEP_ALPHA,
                             MUL, D(R, 1), S(T, 2), SA(T, 2),
                             MUL, D(R, 1), S(R, 1), SA(R, 0),
                             MAD, D(R, 0), S(R, 1), S(C, 0), S(R, 0), kEnd};
// As 4, for an environment without alpha.
const uint32_t kShader5[] = {MATFX_TEX3, MATFX_BUMP_TERMS_KEEP_ALPHA,
                             MUL, D(R, 1), S(T, 2), SA(R, 0),
                             MAD, D(R, 0), S(R, 1), S(C, 0), S(R, 0), kEnd};
#undef MATFX_BUMP_TERMS
#undef MATFX_BUMP_TERMS_KEEP_ALPHA
#undef MATFX_TEX3
// clang-format on
const uint32_t* const kShaders[6] = {kShader0, kShader1, kShader2, kShader3, kShader4, kShader5};

// ---- module state -----------------------------------------------------------------

struct State {
    // Both pipelines belong to this state: MatFXD3D8Open creates them, MatFXD3D8Close destroys
    // them and sets them back to null.
    Pipeline* atomicPipeline = nullptr;
    Pipeline* sectorPipeline = nullptr;
    uint32_t blendStages = 0;
    // Capability switches for the single-pass paths. modulate2x can still be cleared after Open,
    // when the first real use fails validation.
    bool multitexture = false, multiplyAdd = false, modulate2x = false;
    // Tried once per process.
    bool addValidated = false, validateAddPending = true, validateModulate2xPending = true;
    // Zero means the program does not exist, and the mesh paths test for that to choose a
    // fallback.
    uint32_t shaders[6] = {};
    // Scratch matrix shared by all uv transforms. Open zeroes it and sets element 10 to one;
    // SetUVTransform rewrites just the six 2D elements, so the others must stay as Open left them.
    float textureMatrix[16] = {};
};
State s;

// ---- small helpers ----------------------------------------------------------------

void Stage(uint32_t stage, uint32_t type, uint32_t value) {
    D3D8SetTextureStageState(stage, type, value);
}
// Operation and arguments persist in the stage until changed, so a path that alters them has to
// put back what later meshes rely on.
void ColourOp(uint32_t stage, uint32_t op, uint32_t a1, uint32_t a2) {
    Stage(stage, D3DTSS_COLOROP, op);
    Stage(stage, D3DTSS_COLORARG1, a1);
    Stage(stage, D3DTSS_COLORARG2, a2);
}
void AlphaOp(uint32_t stage, uint32_t op, uint32_t a1, uint32_t a2) {
    Stage(stage, D3DTSS_ALPHAOP, op);
    Stage(stage, D3DTSS_ALPHAARG1, a1);
    Stage(stage, D3DTSS_ALPHAARG2, a2);
}

uint32_t GetState(uint32_t id) {
    uint32_t v = 0;
    D3D8GetRenderState(id, &v);
    return v;
}

bool HasAlpha(const Texture* t) { return t && D3D8TextureHasAlpha(t); }

// The raster stores its format shifted down by eight bits; shifting it up again lines it up with
// the RASTER_FORMAT flags. A null texture or raster counts as not palettised.
bool Palettised(const Texture* t) {
    return t && t->raster &&
           ((static_cast<int32_t>(t->raster->format) << 8) & RASTER_FORMAT_PAL8) != 0;
}

// Goes by the matrix's flag, not its elements, and takes a null matrix as identity, so callers can
// test an unset transform directly.
bool NonIdentity(const Matrix* m) { return m && !(m->flags & MATRIX_FLAG_IDENTITY); }

// The coefficient as a byte: x 255, rounded, low byte.
uint32_t CoefficientByte(float c) {
    // 1.0 gives 255 and 0.5 gives 128 (127.5 rounded away from zero), while 0.001 gives 0, which
    // the environment paths take as no effect. Just the low byte survives, so the range that maps
    // in order is 0 to 1.
    return static_cast<uint32_t>(static_cast<int32_t>(std::lround(c * 255.0f))) & 0xFF;
}

// The engine's source and destination blends, kept while a pass changes them.
struct SavedBlends {
    // The constructor does the reading, so the object must be created before the pass sets its own
    // blends. There is no destructor to put them back: each user has to call Restore.
    uintptr_t src = 0, dst = 0;
    SavedBlends() {
        RenderStateGet(RENDERSTATE_SRC_BLEND, &src);
        RenderStateGet(RENDERSTATE_DEST_BLEND, &dst);
    }
    void Restore() const {
        D3D8SetSrcBlend(static_cast<uint32_t>(src));
        D3D8SetDestBlend(static_cast<uint32_t>(dst));
    }
};

// Rows stay rows, as Direct3D multiplies row vectors from the left. The fourth column, absent in
// the engine's matrix, becomes 0, 0, 0, 1.
void ToD3D(const Matrix& m, float out[16]) {
    const Vector3* rows[4] = {&m.right, &m.up, &m.at, &m.position};
    for (int r = 0; r < 4; ++r) {
        out[r * 4 + 0] = rows[r]->x;
        out[r * 4 + 1] = rows[r]->y;
        out[r * 4 + 2] = rows[r]->z;
        out[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
    }
}

// Row vectors go through a first and then b. The result is written while the inputs are still
// being read, so out must not be the same array as a or b.
void Multiply4(const float a[16], const float b[16], float out[16]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float v = 0;
            for (int k = 0; k < 4; ++k) v += a[i * 4 + k] * b[k * 4 + j];
            out[i * 4 + j] = v;
        }
}

// Null when there is no engine or no current camera; callers have to handle that.
Frame* CameraFrame() {
    Camera* c = g_engine ? g_engine->currentCamera : nullptr;
    return c ? CameraGetFrame(c) : nullptr;
}

// The mesh's draw: its vertex format, buffers and draw call.
void Draw(const D3D8InstanceData& d) {
    // Textures, stages, blends and the pixel shader must be set before this, as it adds only the
    // geometry.
    D3D8SetVertexShader(d.vertexFormat);
    D3D8SetStreamSource(0, d.vertexBuffer, d.stride);
    if (d.indexBuffer) {
        // Indices count from the mesh's own first vertex, and the base moves them to its place in
        // the vertex buffer. Without indices the draw starts at that base directly.
        D3D8SetIndices(d.indexBuffer, d.baseVertexIndex);
        D3D8DrawIndexedPrimitive(d.primitiveType, 0, d.vertexCount, 0, d.indexCount);
    } else {
        D3D8DrawPrimitive(d.primitiveType, d.baseVertexIndex, d.vertexCount);
    }
}

// Transparency comes from the vertex colours or from a material alpha below 255. The state is
// written only when it differs from the current one. The diffuse source is the vertex colour (1)
// when vertices carry alpha, else the material (0). The material must not be null.
void VertexAlphaRule(const D3D8InstanceData& d) {
    const bool want = d.vertexAlpha || d.material->color.alpha != 255;
    if (want != (D3D8GetVertexAlpha() != 0)) D3D8SetVertexAlpha(want ? 1 : 0);
    D3D8SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, d.vertexAlpha ? 1 : 0);
}

// Stage texture transform from the uv matrix's 2D part.
void SetUVTransform(uint32_t stage, const Matrix* m) {
    // Direct3D extends a two-part coordinate to (u, v, 1), so the translation belongs in the third
    // row, elements 8 and 9, not in the fourth. With right (2, 0), up (0, 1) and position (0.5,
    // 0), u = 0.25 becomes 0.25 x 2 + 0.5 = 1.0 and v is unchanged.
    float* t = s.textureMatrix;
    t[0] = m->right.x;
    t[1] = m->right.y;
    t[4] = m->up.x;
    t[5] = m->up.y;
    t[8] = m->position.x;
    t[9] = m->position.y;
    // Two coordinates come out of the transform. The flag stays on for later draws, so the caller
    // has to set it back to 0.
    Stage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 2);
    D3D8SetTransform(D3DTS_TEXTURE0 + stage, t);
}

// Undoes MatFXD3D8SetupEnvMap on a stage: the plain index also ends coordinate generation, which
// would otherwise apply to the next texture bound there.
void UnbindStage(uint32_t stage, uint32_t texCoordIndex) {
    D3D8SetTexture(nullptr, stage);
    Stage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    Stage(stage, D3DTSS_TEXCOORDINDEX, texCoordIndex);
}

bool ValidateOnePass() {
    // ValidateDevice judges the state the device holds now, so cached changes must be flushed
    // first, and textures and stages must already be set as for the draw. A missing device, an
    // error or more than one pass all give false.
    D3D8FlushRenderStates();
    uint32_t passes = 0;
    return g_d3d8.device && SUCCEEDED(g_d3d8.device->ValidateDevice(&passes)) && passes == 1;
}

} // namespace

// ---- environment set-up -------------------------------------------------------------

bool MatFXD3D8SetupEnvMap(Texture* texture, uint32_t stage, Frame* frame) {
    // Chooses between two mappings. A cube map is looked up with the reflection vector turned from
    // camera to world space; any other texture is used as a sphere map, addressed by the
    // camera-space normal.
    D3D8SetTexture(texture, stage);
    Frame* cameraFrame = CameraFrame();
    float m[16] = {};
    if (texture && texture->raster && D3D8RasterIsCubeMap(texture->raster)) {
        // A cube map lookup needs a direction, so three coordinates are passed on instead of two.
        Stage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 3);
        Stage(stage, D3DTSS_TEXCOORDINDEX, kCameraReflection);
        if (cameraFrame) {
            ToD3D(*FrameGetWorldMatrix(cameraFrame), m);
            // Negating the right row mirrors the camera-space x of the generated vector before the
            // rotation is applied.
            for (int i = 0; i < 3; ++i) m[i] = -m[i];
        }
        // A direction must not move with the camera, so the translation is dropped.
        m[12] = m[13] = m[14] = 0;
        m[15] = 1;
        D3D8SetTransform(D3DTS_TEXTURE0 + stage, m);
        return true;
    }
    Stage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 2);
    Stage(stage, D3DTSS_TEXCOORDINDEX, kCameraNormal);
    // Maps a normal from -1..1 to texture range: u = 0.5x + 0.5, v = 0.5 - 0.5y. A normal pointing
    // straight up, (0, 1, 0), reads u = 0.5, v = 0. The offsets sit in the fourth row because
    // generated normals have three parts and are extended with 1 in fourth place.
    static const float kScale[16] = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 0};
    if (frame && cameraFrame) {
        Matrix inverse, combined;
        // The inverse of the frame's matrix joined with the camera's makes the lookup depend on
        // how the camera is turned relative to the frame, so turning the frame turns the
        // reflection.
        MatrixInvert(&inverse, FrameGetWorldMatrix(frame));
        MatrixMultiply(&combined, &inverse, FrameGetWorldMatrix(cameraFrame));
        ToD3D(combined, m);
        for (int i = 0; i < 3; ++i) m[i] = -m[i];
        // Only the rotation is wanted. Element 15 keeps the 1 from ToD3D, which carries the 0.5
        // offsets of kScale through the multiplication.
        m[12] = m[13] = m[14] = 0;
        float out[16];
        Multiply4(m, kScale, out);
        D3D8SetTransform(D3DTS_TEXTURE0 + stage, out);
    } else {
        D3D8SetTransform(D3DTS_TEXTURE0 + stage, kScale);
    }
    return true;
}

// ---- per-mesh paths ----------------------------------------------------------------

void MatFXD3D8RenderPlain(D3D8InstanceData* d, uint32_t flags, Texture* texture) {
    // Records whether the stage 0 transform was switched on, so that it is switched off after the
    // draw and does not reach the next mesh.
    bool transform = false;
    if (flags & kTextured) {
        D3D8SetTexture(texture, 0);
        MatFX* fx = MatFXMaterialGetData(d->material);
        const MatFXEffectSlot* uv = MatFXGetSlot(fx, MATFX_SLOT_UVTRANSFORM);
        // The transform applies only when the uv transform is the whole effect. Meshes that come
        // here as a fallback from another effect are drawn with untouched coordinates.
        if (fx && fx->effects == MATFX_UVTRANSFORM && uv && NonIdentity(uv->uv.baseTransform)) {
            SetUVTransform(0, uv->uv.baseTransform);
            transform = true;
        }
    } else {
        D3D8SetTexture(nullptr, 0);
    }
    VertexAlphaRule(*d);
    D3D8SetPixelShader(0);
    Draw(*d);
    if (transform) Stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
}

// Leaves texture and stage 0 alone: the callback has already set them to give black, and this adds
// only the alpha rule and the draw.
void MatFXD3D8RenderUnlit(D3D8InstanceData* d, uint32_t) {
    VertexAlphaRule(*d);
    D3D8SetPixelShader(0);
    Draw(*d);
}

namespace {

bool Pair(uint32_t src, uint32_t dst, uint32_t a, uint32_t b) { return src == a && dst == b; }

// Alpha of stage 1 when stage 2 is not used: kept from stage 0 when both
// textures have alpha, the dual's own alpha left out when only it has one.
void DualAlphaSecondCase(bool baseAlpha, bool dualAlpha) {
    if (!dualAlpha) return;
    if (baseAlpha) AlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
    else Stage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// With both alphas present, stages 1 and 2 hand on the alpha of stage 0, so the dual's alpha does
// not change the mesh's transparency. Below three stages there is no stage 2 to set, and
// DualAlphaSecondCase decides for stage 1.
void DualAlphaModulate(bool baseAlpha, bool dualAlpha) {
    if (s.blendStages >= 3) {
        if (baseAlpha && dualAlpha) {
            AlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
            AlphaOp(2, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_CURRENT);
        }
    } else {
        DualAlphaSecondCase(baseAlpha, dualAlpha);
    }
}

// Stage 0 the base, stage 2 the diffuse colour, when three stages exist.
void DualThreeStages() {
    // Moves the diffuse colour from stage 0 to stage 2, so that the two textures are combined
    // first and the result is lit as a whole. RestoreStagesAfterDual undoes it.
    ColourOp(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    ColourOp(2, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
}

// Sets up one pass for the blend pair; false: two passes are needed.
bool SetupDualSinglePass(Texture* base, Texture* dual, uint32_t src, uint32_t dst) {
    // Rebuilds in texture stages what the blend pair would do against the frame buffer. Without a
    // base the dual goes into stage 0 even if the pair is then refused, so the caller clears that
    // stage on false. With a base, each refusal comes before any state is changed.
    const bool baseAlpha = HasAlpha(base), dualAlpha = HasAlpha(dual);
    // Both pairs amount to multiplying the two colours, so they share one set-up.
    const bool modulate = Pair(src, dst, 9, 1) || Pair(src, dst, 1, 3);
    if (!base) {
        D3D8SetTexture(dual, 0);
        if (modulate) {
            Stage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        } else if (Pair(src, dst, 5, 6)) {
            // White stands in for the missing base: stage 0 gives dual x a + white x (1 - a), and
            // stage 1 multiplies by the diffuse. Where the dual's alpha is 0 the plain diffuse
            // colour shows.
            D3D8SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
            ColourOp(0, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR);
            Stage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            ColourOp(1, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
        } else if (Pair(src, dst, 9, 3)) {
            if (!s.modulate2x) return false;
            Stage(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
            Stage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        } else if (Pair(src, dst, 2, 2)) {
            // Stage 0 still gives dual x diffuse; adding the diffuse again matches a white base
            // under an additive dual.
            ColourOp(1, D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_CURRENT);
            Stage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        } else if (Pair(src, dst, 1, 5)) {
            // Here the dual's alpha, not its colour, is the multiplier, so it is replicated to all
            // channels.
            ColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE);
            Stage(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        } else {
            return false;
        }
        return true;
    }
    if (modulate) {
        D3D8SetTexture(dual, 1);
        if (s.blendStages >= 3) {
            DualThreeStages();
            ColourOp(1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT);
        }
        DualAlphaModulate(baseAlpha, dualAlpha);
    } else if (Pair(src, dst, 5, 6)) {
        // Needs the third stage: with two, the diffuse would be used up on the base in stage 0 and
        // the dual would be blended in unlit.
        if (s.blendStages < 3) return false;
        D3D8SetTexture(dual, 1);
        DualThreeStages();
        ColourOp(1, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT);
        if (baseAlpha) {
            AlphaOp(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
            // The alpha is blended by the dual's own alpha: 0.5 over a base alpha of 1 gives 0.5 x
            // 0.5 + 1 x 0.5 = 0.75, which stage 2 multiplies by the diffuse alpha.
            AlphaOp(1, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT);
            AlphaOp(2, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
        }
    } else if (Pair(src, dst, 9, 3)) {
        if (!s.modulate2x) return false;
        D3D8SetTexture(dual, 1);
        // Twice the product: two mid-grey values of 0.5 give 0.5, so mid grey in the dual leaves
        // the base as it is.
        ColourOp(1, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT);
        if (s.blendStages >= 3) DualThreeStages();
        DualAlphaModulate(baseAlpha, dualAlpha);
    } else if (Pair(src, dst, 2, 2)) {
        if (!s.multiplyAdd) return false;
        D3D8SetTexture(dual, 1);
        // The operation gives arg0 + arg1 x arg2, here base x diffuse from stage 0 plus dual x
        // diffuse. Both textures are lit without a third stage.
        Stage(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
        Stage(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
        Stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        Stage(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        DualAlphaSecondCase(baseAlpha, dualAlpha);
    } else if (Pair(src, dst, 1, 5)) {
        D3D8SetTexture(dual, 1);
        ColourOp(1, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_CURRENT);
        if (s.blendStages >= 3) {
            DualThreeStages();
            if (baseAlpha) {
                AlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
                AlphaOp(2, D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_CURRENT);
            }
        } else if (baseAlpha) {
            AlphaOp(1, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT);
        }
    } else {
        return false;
    }
    return true;
}

// Stage 0 goes back to texture x diffuse, which the other paths expect to find, and stage 2 is off
// again for meshes that use fewer stages.
void RestoreStagesAfterDual() {
    ColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    D3D8SetTexture(nullptr, 1);
    Stage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Stage(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

} // namespace

// Tries to combine both textures in one draw; if that is not possible, it draws the base normally
// and then the dual over it with the material's blend pair. Stage settings changed on either route
// are reset for the next mesh.
void MatFXD3D8RenderDual(D3D8InstanceData* d, uint32_t flags, Texture* baseTexture,
                         Texture* dualTexture) {
    MatFX* fx = MatFXMaterialGetData(d->material);
    const MatFXEffectSlot* dualSlot = MatFXGetSlot(fx, MATFX_SLOT_DUAL);
    if (!dualTexture || !dualSlot) {
        MatFXD3D8RenderPlain(d, flags, baseTexture);
        return;
    }
    const bool uvDual = fx->effects == MATFX_UVTRANSFORMDUAL;
    const MatFXEffectSlot* uv = uvDual ? MatFXGetSlot(fx, MATFX_SLOT_UVTRANSFORM) : nullptr;
    Texture* base = (flags & kTextured) ? baseTexture : nullptr;
    D3D8SetTexture(base, 0);
    if (uv && base && NonIdentity(uv->uv.baseTransform)) SetUVTransform(0, uv->uv.baseTransform);
    VertexAlphaRule(*d);

    const uint32_t src = dualSlot->dual.srcBlend, dst = dualSlot->dual.dstBlend;
    // Direct3D 8 has one current palette for the whole device, so two palettised textures with
    // different rasters cannot be sampled in the same pass. Sharing one raster is fine.
    const bool palettesDiffer =
        base && Palettised(base) && Palettised(dualTexture) && base->raster != dualTexture->raster;
    bool single =
        s.multitexture && !palettesDiffer && SetupDualSinglePass(base, dualTexture, src, dst);
    // The first doubled modulate with a full set-up in place is tested on the device. If it fails,
    // the stages are undone, this mesh takes two passes, and the cleared flag makes
    // SetupDualSinglePass refuse the pair from then on.
    if (single && Pair(src, dst, 9, 3) && s.validateModulate2xPending) {
        s.validateModulate2xPending = false;
        if (!ValidateOnePass()) {
            s.modulate2x = false;
            D3D8SetTexture(base, 0);
            ColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
            RestoreStagesAfterDual();
            single = false;
        }
    }
    // A refused set-up may have left the dual in stage 0, but the first pass must show the
    // untextured surface.
    if (!single && !base) D3D8SetTexture(nullptr, 0);
    if (single) {
        // With a single coordinate set, stage 1 has to read set 0 too; its usual index 1 is put
        // back after the draw.
        if (!(flags & GEOMETRY_MULTI_TEXCOORD_SETS)) Stage(1, D3DTSS_TEXCOORDINDEX, 0);
        if (uv && NonIdentity(uv->uv.dualTransform)) SetUVTransform(1, uv->uv.dualTransform);
    }
    D3D8SetPixelShader(0);
    Draw(*d);
    if (single) {
        RestoreStagesAfterDual();
        if (!(flags & GEOMETRY_MULTI_TEXCOORD_SETS)) Stage(1, D3DTSS_TEXCOORDINDEX, 1);
    } else {
        // The dual texture blended over what the first pass drew.
        D3D8SetTexture(dualTexture, 0);
        // The first pass may have left the base's transform on stage 0, so it is either replaced
        // by the dual's or switched off.
        if (uv) {
            if (NonIdentity(uv->uv.dualTransform)) SetUVTransform(0, uv->uv.dualTransform);
            else Stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        }
        D3D8SetVertexAlpha(1);
        // These pairs weight by colour and not by source alpha, so a texel of low alpha still
        // counts and must not be dropped by the alpha test.
        if (Pair(src, dst, 9, 1) || Pair(src, dst, 1, 3) || Pair(src, dst, 9, 3))
            D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        const SavedBlends blends;
        D3D8SetSrcBlend(src);
        D3D8SetDestBlend(dst);
        // The first pass has already written depth for the same triangles.
        const uint32_t zWrite = GetState(D3DRS_ZWRITEENABLE);
        D3D8SetRenderState(D3DRS_ZWRITEENABLE, 0);
        const bool fog = GetState(D3DRS_FOGENABLE) != 0;
        const uint32_t fogColour = GetState(D3DRS_FOGCOLOR);
        // The first pass is already fogged, so in full fog the second must leave the picture
        // alone. Adding black does that, and so does multiplying by white: with the pair (1, 3)
        // the result is target x 1.
        if (fog && dst == kBlendOne) D3D8SetRenderState(D3DRS_FOGCOLOR, 0);
        else if (fog && (src == 9 || dst == 3)) D3D8SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFFu);
        // The dual has its own coordinates in set 1, but is bound to stage 0 in this pass.
        if (flags & GEOMETRY_MULTI_TEXCOORD_SETS) Stage(0, D3DTSS_TEXCOORDINDEX, 1);
        Draw(*d);
        D3D8SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
        if (fog) D3D8SetRenderState(D3DRS_FOGCOLOR, fogColour);
        Stage(0, D3DTSS_TEXCOORDINDEX, 0);
        D3D8SetVertexAlpha(0);
        blends.Restore();
    }
    if (uvDual) {
        Stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        Stage(1, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    }
}

namespace {

// The environment added over what was drawn, blended by source alpha.
void EnvBlendedPass(D3D8InstanceData* d, const MatFXEnvData& env, Texture* texture, uint32_t s8) {
    // Expects the surface to be in the frame buffer already. Adds environment x its alpha x
    // coefficient, and blends whatever transparency the mesh itself has.
    MatFXD3D8SetupEnvMap(texture, 0, env.frame);
    D3D8SetPixelShader(0);
    D3D8SetVertexAlpha(1);
    const SavedBlends blends;
    D3D8SetSrcBlend(kBlendSrcAlpha);
    D3D8SetDestBlend(kBlendOne);
    // A full coefficient needs no scaling, so the texture goes through unchanged.
    if (s8 == 255) {
        Stage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        Stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    } else {
        // The multiplication copies the byte into all four channels: 128 becomes 0x80808080, about
        // half strength.
        D3D8SetRenderState(D3DRS_TEXTUREFACTOR, s8 * 0x01010101u);
        ColourOp(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR);
        // Only the texture's alpha is taken. Since the blend multiplies colour by alpha, scaling
        // the alpha as well would apply the coefficient twice.
        AlphaOp(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR);
    }
    const uint32_t lighting = GetState(D3DRS_LIGHTING);
    const uint32_t zWrite = GetState(D3DRS_ZWRITEENABLE);
    // Neither branch above reads the diffuse colour, so lighting would be computed for nothing.
    D3D8SetRenderState(D3DRS_LIGHTING, 0);
    D3D8SetRenderState(D3DRS_ZWRITEENABLE, 0);
    const bool fog = GetState(D3DRS_FOGENABLE) != 0;
    const uint32_t fogColour = GetState(D3DRS_FOGCOLOR);
    // Fog was applied with the surface; a black fog colour makes the added light fade out with
    // distance instead of adding the fog colour a second time.
    if (fog) D3D8SetRenderState(D3DRS_FOGCOLOR, 0);
    Draw(*d);
    if (fog) D3D8SetRenderState(D3DRS_FOGCOLOR, fogColour);
    D3D8SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
    D3D8SetRenderState(D3DRS_LIGHTING, lighting);
    if (s8 == 255) {
        Stage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    } else {
        Stage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    }
    D3D8SetVertexAlpha(0);
    blends.Restore();
    Stage(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    // Index 0 also ends the generation of coordinates from normals.
    Stage(0, D3DTSS_TEXCOORDINDEX, 0);
}

} // namespace

// pass 0 draws surface and environment, in one pass if the textures and the device allow it. pass
// 1 adds just the environment to a surface that is already drawn, as the bump path needs it.
void MatFXD3D8RenderEnvMap(D3D8InstanceData* d, uint32_t flags, uint32_t pass, Texture* baseTexture,
                           Texture* envTexture) {
    const MatFXEffectSlot* slot = MatFXGetSlot(MatFXMaterialGetData(d->material), MATFX_SLOT_ENV);
    const uint32_t s8 = slot ? CoefficientByte(slot->env.coefficient) : 0;
    // With nothing to reflect, pass 0 still owes the surface, while in pass 1 it is there already.
    if (s8 == 0 || !envTexture) {
        if (pass == 0) MatFXD3D8RenderPlain(d, flags, baseTexture);
        return;
    }
    const MatFXEnvData& env = slot->env;
    VertexAlphaRule(*d);
    if (pass == 1) {
        EnvBlendedPass(d, env, envTexture, s8);
        return;
    }
    const bool baseBound = (flags & kTextured) && baseTexture;
    D3D8SetTexture(baseBound ? baseTexture : nullptr, 0);
    bool twoPasses = baseBound && Palettised(baseTexture) && Palettised(envTexture) &&
                     baseTexture->raster != envTexture->raster;
    // On a transparent surface a single pass would weaken the reflection along with the base: with
    // alpha blending, a base alpha of 0.25 would leave a quarter of it. Two passes add it at full
    // strength, unless frameBufferAlpha asks for the combined result.
    if (!twoPasses && env.frameBufferAlpha == 0 &&
        (d->vertexAlpha || d->material->color.alpha != 255 ||
         (baseBound && HasAlpha(baseTexture)))) {
        twoPasses = true;
    }
    // An environment with alpha has to be multiplied by its own alpha and by the coefficient in
    // the same draw, which is left to the pixel shaders here. Without them it falls back to two
    // passes.
    if (!twoPasses && HasAlpha(envTexture)) {
        const uint32_t shader = baseBound ? s.shaders[1] : s.shaders[2];
        if (s.shaders[1] && shader) {
            const float c0[4] = {env.coefficient, env.coefficient, env.coefficient,
                                 env.coefficient};
            D3D8SetPixelShaderConstant(0, c0, 1);
            // Must agree with the programs: the one with a base reads the environment from t1, the
            // one without from t0.
            const uint32_t stage = baseBound ? 1 : 0;
            MatFXD3D8SetupEnvMap(envTexture, stage, env.frame);
            D3D8SetPixelShader(shader);
            Draw(*d);
            // Only the stage is cleaned up. The program stays set, because each path sets its own
            // shader, or none, before it draws.
            UnbindStage(stage, stage);
            return;
        }
        twoPasses = true;
    } else if (!twoPasses) {
        // Without alpha, multiply-add covers any coefficient. A plain add serves only for 255, and
        // with a base it must have passed validation or still be waiting for it. So 128 on a
        // device without multiply-add takes two passes.
        twoPasses = !(s.multiplyAdd ||
                      (s8 == 255 && (!baseBound || s.addValidated || s.validateAddPending)));
    }
    D3D8SetPixelShader(0);
    if (twoPasses) {
        Draw(*d);
        EnvBlendedPass(d, env, envTexture, s8);
        return;
    }
    if (s8 != 255 || baseBound) {
        MatFXD3D8SetupEnvMap(envTexture, 1, env.frame);
        if (s8 == 255) {
            ColourOp(1, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_CURRENT);
            // Tested here because the textures and stages are now set up as they will be drawn.
            // The outcome feeds the choice above for later meshes.
            if (s.validateAddPending) {
                s.addValidated = ValidateOnePass();
                s.validateAddPending = false;
            }
        } else {
            D3D8SetRenderState(D3DRS_TEXTUREFACTOR, s8 * 0x01010101u);
            // Gives surface + environment x factor, the factor being the coefficient in all
            // channels.
            Stage(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
            Stage(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
            Stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            Stage(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        }
        Draw(*d);
        UnbindStage(1, 1);
    } else {
        // No base and full strength: stage 0 is free, so the environment is added straight to the
        // diffuse colour, with no second stage and no factor.
        MatFXD3D8SetupEnvMap(envTexture, 0, env.frame);
        Stage(0, D3DTSS_COLOROP, D3DTOP_ADD);
        Draw(*d);
        UnbindStage(0, 0);
    }
}

// ---- bump map -----------------------------------------------------------------------

namespace {

// Layout that kBumpFvf describes to the device, so members and their order must change together
// with it. Set 0 keeps the original coordinates, set 1 holds those shifted by the light.
struct BumpVertex {
    Vector3 position;
    Vector3 normal;
    uint32_t colour;
    float u0, v0, u1, v1;
};
// 12 + 12 + 4 + 16 bytes; padding or an extra member would make the device read each following
// vertex from the wrong place.
static_assert(sizeof(BumpVertex) == kBumpStride);

Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Scale(const Vector3& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector stays zero instead of dividing by zero, so a degenerate triangle or a light
// exactly at the vertex simply gives no shift.
Vector3 Normalised(const Vector3& v) {
    const float l2 = Dot(v, v);
    return l2 > 0 ? Scale(v, MathInvSqrt(l2)) : Vector3{0, 0, 0};
}

// The mesh's vertices as the bump path needs them.
struct SourceVertices {
    std::vector<BumpVertex> v;
    // Finds each part by walking the vertex format in the order Direct3D fixes: position, normal,
    // point size, diffuse, specular, texture coordinates. Format 0x152 puts the normal at 12, the
    // colour at 24 and the coordinates at 28. Returns false without data for an unsuitable format
    // or a failed lock.
    bool Read(const D3D8InstanceData& d) {
        const uint32_t fvf = d.vertexFormat;
        uint32_t offset = 12;
        int32_t normal = -1, colour = -1, uv = -1;
        if (fvf & 0x10) normal = static_cast<int32_t>(offset), offset += 12;
        if (fvf & 0x20) offset += 4;
        if (fvf & 0x40) colour = static_cast<int32_t>(offset), offset += 4;
        if (fvf & 0x80) offset += 4;
        if (((fvf >> 8) & 0xF) > 0) uv = static_cast<int32_t>(offset), offset += 8;
        // Accepts just the untransformed three-part position, without blend weights, and a stride
        // that can hold the parts found.
        if ((fvf & 0xE) != 0x2 || offset > d.stride) return false;
        uint8_t* p = nullptr;
        const uint32_t bytes = d.vertexCount * d.stride;
        // Locks only this mesh's range, so i = 0 in the loop is its first vertex in the buffer.
        if (FAILED(d.vertexBuffer->Lock(d.baseVertexIndex * d.stride, bytes, &p,
                                        D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY)))
            return false;
        v.resize(d.vertexCount);
        for (uint32_t i = 0; i < d.vertexCount; ++i) {
            const uint8_t* src = p + size_t(i) * d.stride;
            BumpVertex& o = v[i];
            o = BumpVertex{};
            std::memcpy(&o.position, src, 12);
            if (normal >= 0) std::memcpy(&o.normal, src + normal, 12);
            // Parts the mesh lacks get defaults: white for the colour, zeros for the normal and
            // the coordinates.
            o.colour = 0xFFFFFFFFu;
            if (colour >= 0) std::memcpy(&o.colour, src + colour, 4);
            if (uv >= 0) std::memcpy(&o.u0, src + uv, 8);
        }
        d.vertexBuffer->Unlock();
        return true;
    }
};

// The light in object space: a direction towards the light, or a point.
struct BumpLight {
    Vector3 value{0, 0, 0};
    bool direction = false;

    // A directional light looks the same from everywhere; for a point the direction changes with
    // the vertex. The result has length one, or is zero.
    Vector3 Towards(const Vector3& p) const {
        return Normalised(direction ? value : Sub(value, p));
    }
};

// Uses the world transform currently set on the device, so that must already be the one of the
// object being drawn. Working in object space spares transforming each vertex. A null frame gives
// a point at the object's origin.
BumpLight LightInObjectSpace(Frame* frame) {
    BumpLight l;
    if (!frame) return l;
    float world[16];
    D3D8GetTransform(D3DTS_WORLD, world);
    // The flags stay zero, so the rebuilt matrix is not marked as an identity when it is inverted.
    Matrix w{}, inverse{};
    w.right = {world[0], world[1], world[2]};
    w.up = {world[4], world[5], world[6]};
    w.at = {world[8], world[9], world[10]};
    w.position = {world[12], world[13], world[14]};
    MatrixInvert(&inverse, &w);
    const Matrix* ltm = FrameGetWorldMatrix(frame);
    uint8_t lightType = 0;
    // The frame's objects form a ring that ends back at its head. The first light found decides
    // the type.
    for (EngineLink* k = frame->objects.next; k != &frame->objects; k = k->next) {
        auto* o = LINK_OWNER(k, FramedObjectHeader, inFrame);
        if (o->object.type == OBJECT_TYPE_LIGHT) {
            lightType = o->object.subType;
            break;
        }
    }
    // w4 is 1 for a point, which adds the translation, and 0 for a direction, which must be
    // rotated only.
    auto apply = [&inverse](const Vector3& v, float w4) {
        return Vector3{v.x * inverse.right.x + v.y * inverse.up.x + v.z * inverse.at.x +
                           w4 * inverse.position.x,
                       v.x * inverse.right.y + v.y * inverse.up.y + v.z * inverse.at.y +
                           w4 * inverse.position.y,
                       v.x * inverse.right.z + v.y * inverse.up.z + v.z * inverse.at.z +
                           w4 * inverse.position.z};
    };
    if (lightType == LIGHT_DIRECTIONAL || lightType == LIGHT_SPOT || lightType == LIGHT_SPOT_SOFT) {
        // Light travels along the frame's at axis; towards it is the reverse.
        l.value = apply(Scale(ltm->at, -1.0f), 0.0f);
        l.direction = true;
    } else {
        // Any other type is taken as a point at the frame's position.
        l.value = apply(ltm->position, 1.0f);
    }
    return l;
}

// Along e1 x dv2 - e2 x dv1 the v coordinate does not change, so it is the tangent t; b is at
// right angles to t and the normal. For edges (1, 0, 0) and (0, 1, 0) with coordinates (1, 0) and
// (0, 1), t is (1, 0, 0). A light direction of (0.6, 0, 0.8) with k = 0.01 and normal (0, 0, 1)
// shifts u by 0.006 and v by 0. Light straight along the normal shifts nothing.
void BumpVertex3(BumpVertex& out, const BumpVertex& p0, const BumpVertex& p1, const BumpVertex& p2,
                 const BumpLight& light, float k) {
    out = p0;
    const Vector3 L = light.Towards(p0.position);
    const Vector3 e1 = Sub(p1.position, p0.position), e2 = Sub(p2.position, p0.position);
    const float dv1 = p1.v0 - p0.v0, dv2 = p2.v0 - p0.v0;
    const Vector3 t = Normalised(Sub(Scale(e1, dv2), Scale(e2, dv1)));
    const Vector3 b = Cross(t, p0.normal);
    out.u1 = p0.u0 + Dot(t, L) * k;
    out.v1 = p0.v0 + Dot(b, L) * k;
}

// Positions of the other two corners of the triangle using list entry i.
bool Neighbours(uint32_t type, uint32_t i, uint32_t count, uint32_t* a, uint32_t* b) {
    if (type == D3DPT_TRIANGLESTRIP) {
        if (i < 2) {
            *a = i + 1, *b = i + 2;
        } else {
            *a = i - 2, *b = i - 1;
        }
        // Every second triangle of a strip is wound the other way; swapping keeps the corner order
        // consistent. Entry 1 gets 3 and 2 instead of 2 and 3.
        if (i & 1) std::swap(*a, *b);
    } else {
        // Lists (and other kinds, taken in list order).
        const uint32_t first = i - i % 3;
        *a = first + (i % 3 + 1) % 3;
        *b = first + (i % 3 + 2) % 3;
    }
    // False for an incomplete triangle at the end of the list, so callers never index beyond it.
    return *a < count && *b < count;
}

} // namespace

// Fills out, which must have room for vertexCount vertices of kBumpStride bytes, with copies of
// the mesh's vertices and a second coordinate set shifted towards the light. The source is copied
// to memory first, so neighbours can be read in any order.
void MatFXD3D8BumpVertices(D3D8InstanceData* d, void* out) {
    auto* o = static_cast<BumpVertex*>(out);
    SourceVertices src;
    const bool read = d->vertexBuffer && src.Read(*d);
    MatFXEffectSlot* slot = MatFXGetSlot(MatFXMaterialGetData(d->material), MATFX_SLOT_BUMP);
    // Sets the largest shift in u, as tangent and light direction are at most of length one: 1/128
    // x 2 gives 0.015625. Without a bump slot k is 0 and nothing moves.
    const float k = slot ? slot->bump.invBumpWidth * slot->bump.coefficient : 0.0f;
    // The light is the frame chosen in the effect, else the camera.
    Frame* frame = slot && slot->bump.frame ? slot->bump.frame : CameraFrame();
    const BumpLight light = LightInObjectSpace(frame);
    if (!read) {
        // The buffer must not keep undefined contents. With all corners at the same point the
        // triangles have no area and draw nothing.
        std::memset(out, 0, size_t(d->vertexCount) * kBumpStride);
        return;
    }
    // Unvisited vertices keep their coordinates unshifted.
    for (uint32_t i = 0; i < d->vertexCount; ++i) {
        o[i] = src.v[i];
        o[i].u1 = o[i].u0;
        o[i].v1 = o[i].v0;
    }
    if (!d->indexBuffer) {
        for (uint32_t i = 0; i < d->vertexCount; ++i) {
            uint32_t a = 0, b = 0;
            if (Neighbours(d->primitiveType, i, d->vertexCount, &a, &b))
                BumpVertex3(o[i], src.v[i], src.v[a], src.v[b], light, k);
        }
        return;
    }
    uint8_t* p = nullptr;
    // Indices are 16 bits wide, hence two bytes each. If the lock fails, the unshifted copies made
    // above remain.
    if (FAILED(d->indexBuffer->Lock(0, d->indexCount * 2, &p, D3DLOCK_READONLY))) return;
    std::vector<uint16_t> indices(d->indexCount);
    std::memcpy(indices.data(), p, indices.size() * 2);
    d->indexBuffer->Unlock();
    // A vertex shared by several triangles is shifted once, by the first one that has three valid
    // corners. It is marked only then, so an unusable triangle leaves it open for a later one.
    std::vector<uint8_t> done(d->vertexCount, 0);
    for (uint32_t i = 0; i < d->indexCount; ++i) {
        const uint16_t v = indices[i];
        uint32_t a = 0, b = 0;
        if (v >= d->vertexCount || done[v] ||
            !Neighbours(d->primitiveType, i, d->indexCount, &a, &b) ||
            indices[a] >= d->vertexCount || indices[b] >= d->vertexCount)
            continue;
        done[v] = 1;
        BumpVertex3(o[v], src.v[v], src.v[indices[a]], src.v[indices[b]], light, k);
    }
}

// Writes shifted vertices into a dynamic buffer and draws them in one pass with a pixel shader, or
// in two blended passes without. The alpha of the bumped texture sets how much of the shifted
// image is used.
void MatFXD3D8RenderBump(D3D8InstanceData* d, uint32_t flags, Texture* baseTexture,
                         Texture* bumpedTexture, Texture* envTexture) {
    // The bump height is held in alpha, so the base texture can stand in only if it has some;
    // otherwise nothing can be bumped and the mesh is drawn plain.
    if (!bumpedTexture) {
        if (!HasAlpha(baseTexture)) {
            MatFXD3D8RenderPlain(d, flags, baseTexture);
            return;
        }
        bumpedTexture = baseTexture;
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    // The dynamic buffer is shared, so base tells where this mesh's vertices begin. If there is no
    // room to write, the mesh is left out.
    if (!D3D8DynamicVertexBufferLock(kBumpStride, d->vertexCount, &buffer, &data, &base)) return;
    MatFXD3D8BumpVertices(d, data);
    D3D8VertexBufferUnlock(buffer);

    D3D8SetTexture(bumpedTexture, 0);
    D3D8SetVertexShader(kBumpFvf);
    D3D8SetStreamSource(0, buffer, kBumpStride);
    auto draw = [&] {
        if (d->indexBuffer) {
            // The mesh's own indices still fit, since the new vertices keep the old order.
            D3D8SetIndices(d->indexBuffer, base);
            D3D8DrawIndexedPrimitive(d->primitiveType, 0, d->vertexCount, 0, d->indexCount);
        } else {
            D3D8DrawPrimitive(d->primitiveType, base, d->vertexCount);
        }
    };
    if (!s.shaders[0]) {
        D3D8SetPixelShader(0);
        D3D8SetVertexAlpha(1);
        // The weight here is 1 - alpha, so texels with alpha 0 count most, and an alpha test would
        // throw them out.
        D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        const SavedBlends blends;
        D3D8SetSrcBlend(kBlendInvSrcAlpha);
        D3D8SetDestBlend(kBlendZero);
        draw(); // colour x (1 - bump), unshifted
        // In the second pass texels with alpha 0 add nothing and may be dropped.
        D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        D3D8SetSrcBlend(kBlendSrcAlpha);
        D3D8SetDestBlend(kBlendOne);
        const uint32_t zWrite = GetState(D3DRS_ZWRITEENABLE);
        D3D8SetRenderState(D3DRS_ZWRITEENABLE, 0);
        Stage(0, D3DTSS_TEXCOORDINDEX, 1);
        draw(); // plus colour x bump, shifted
        Stage(0, D3DTSS_TEXCOORDINDEX, 0);
        D3D8SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
        D3D8SetVertexAlpha(0);
        blends.Restore();
    } else {
        D3D8SetVertexAlpha(0);
        // The same texture in both stages: stage 0 reads it with the original coordinates, stage 1
        // with the shifted ones.
        D3D8SetTexture(bumpedTexture, 1);
        const uint32_t blend = GetState(D3DRS_ALPHABLENDENABLE);
        const uint32_t test = GetState(D3DRS_ALPHATESTENABLE);
        // The program has already combined everything, and alpha holds bump height rather than
        // transparency, so neither blending nor the alpha test may act on it.
        D3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        const MatFXEffectSlot* env =
            envTexture ? MatFXGetSlot(MatFXMaterialGetData(d->material), MATFX_SLOT_ENV) : nullptr;
        if (!env || !s.shaders[3] || CoefficientByte(env->env.coefficient) == 0) {
            D3D8SetPixelShader(s.shaders[0]);
            draw();
        } else {
            const float e = env->env.coefficient;
            const float c0[4] = {e, e, e, e};
            D3D8SetPixelShaderConstant(0, c0, 1);
            MatFXD3D8SetupEnvMap(envTexture, 2, env->env.frame);
            uint32_t shader = s.shaders[3];
            // With frameBufferAlpha the reflection is also scaled by the bumped alpha; the program
            // then depends on whether the environment brings its own alpha.
            if (env->env.frameBufferAlpha)
                shader = HasAlpha(envTexture) ? s.shaders[4] : s.shaders[5];
            D3D8SetPixelShader(shader);
            draw();
            UnbindStage(2, 2);
        }
        D3D8SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
        D3D8SetRenderState(D3DRS_ALPHATESTENABLE, test);
        D3D8SetTexture(nullptr, 1);
    }
    // Without program 3 the reflection was not part of the draw above, so it is added now as a
    // separate blended pass.
    if (envTexture && !s.shaders[3]) MatFXD3D8RenderEnvMap(d, flags, 1, baseTexture, envTexture);
}

// ---- render callback and life cycle --------------------------------------------------

void MatFXD3D8RenderCallback(D3D8InstanceHeader* header, void* object, uint8_t type,
                             uint32_t flags) {
    // Prelit vertex colours enter the lighting as emission, so they show even where no light
    // falls.
    const bool prelit = (flags & GEOMETRY_HAS_PRELIT) != 0;
    D3D8SetRenderState(D3DRS_COLORVERTEX, prelit ? 1 : 0);
    D3D8SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, prelit ? 1 : 0);
    bool inside = false;
    if (Camera* camera = g_engine->currentCamera) {
        inside =
            type == kTypeAtomic
                ? D3D8CameraSphereFullyInside(
                      camera, AtomicGetWorldBoundingSphere(static_cast<Atomic*>(object)))
                : D3D8CameraBoxFullyInside(camera, &static_cast<WorldSector*>(object)->boundingBox);
    }
    // Clipping is skipped only when the bounds lie wholly in view, tested with a sphere for
    // atomics and a box for sectors. Without a camera it stays on.
    D3D8SetRenderState(D3DRS_CLIPPING, inside ? 0 : 1);
    const bool lighting = GetState(D3DRS_LIGHTING) != 0;
    D3D8InstanceData* data = D3D8InstanceHeaderGetData(header);
    // Filters out meshes that are not filled or are empty. The material test matters to every
    // path, since VertexAlphaRule reads it unchecked.
    auto drawable = [](const D3D8InstanceData& d) {
        return d.filled && d.vertexBuffer && d.vertexCount && d.material;
    };
    if (!lighting && !prelit) {
        // Nothing lights the meshes: black, whatever the effect.
        D3D8SetTexture(nullptr, 0);
        D3D8SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        ColourOp(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR);
        for (uint32_t i = 0; i < header->meshCount; ++i)
            if (drawable(data[i])) MatFXD3D8RenderUnlit(&data[i], flags);
        // Stage 0 is left passing the diffuse colour, which suits the empty texture slot.
        Stage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        Stage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        return;
    }
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        D3D8InstanceData* d = &data[i];
        if (!drawable(*d)) continue;
        Material* m = d->material;
        // Material colours act only through lighting, so unlit objects skip this.
        if (lighting)
            D3D8SetSurfaceProperties(&m->color.red, &m->surfaceProps,
                                     flags & GEOMETRY_MODULATE_MATERIAL_COLOR);
        MatFX* fx = MatFXMaterialGetData(m);
        const uint32_t effects = fx ? fx->effects : MATFX_NONE;
        // What a slot holds depends on the effect: the combined effects keep their second part in
        // slot 1, so the index must match the case.
        switch (effects) {
        case MATFX_BUMP:
            MatFXD3D8RenderBump(d, flags, m->texture, fx->slots[0].bump.bumpedTexture, nullptr);
            break;
        case MATFX_BUMPENV:
            MatFXD3D8RenderBump(d, flags, m->texture, fx->slots[0].bump.bumpedTexture,
                                fx->slots[1].env.texture);
            break;
        case MATFX_ENV:
            MatFXD3D8RenderEnvMap(d, flags, 0, m->texture, fx->slots[0].env.texture);
            break;
        case MATFX_DUAL:
            MatFXD3D8RenderDual(d, flags, m->texture, fx->slots[0].dual.texture);
            break;
        case MATFX_UVTRANSFORMDUAL:
            MatFXD3D8RenderDual(d, flags, m->texture, fx->slots[1].dual.texture);
            break;
        default:
            // Also takes the pure uv transform, which MatFXD3D8RenderPlain applies by itself.
            MatFXD3D8RenderPlain(d, flags, m->texture);
            break;
        }
    }
}

namespace {
// Builds a pipeline of one node. The conditions run in order, lock, add, unlock, look up, and stop
// at the first failure, which destroys the pipeline and returns null. The callback is set last, on
// the node found by name.
Pipeline* MakePipeline(PipelineNodeDefinition* definition) {
    Pipeline* p = PipelineCreate();
    if (!p) return nullptr;
    p->ownerPluginId = PLUGIN_ID_MATFX;
    PipelineNode* node = nullptr;
    if (!PipelineLock(p) || !PipelineAddFragment(p, nullptr, definition, nullptr) ||
        !PipelineUnlock(p) ||
        !(node = PipelineFindNodeByName(p, definition->name, nullptr, nullptr))) {
        PipelineDestroy(p);
        return nullptr;
    }
    D3D8AllInOneNodeSetRenderCallback(node, MatFXD3D8RenderCallback);
    return p;
}
} // namespace

// Needs a device with known capabilities, as these choose the paths for all later draws. A
// pipeline that cannot be made stays null.
bool MatFXD3D8Open() {
    s.atomicPipeline = MakePipeline(D3D8AtomicAllInOneNodeDefinition());
    s.sectorPipeline = MakePipeline(D3D8WorldSectorAllInOneNodeDefinition());
    const D3DCAPS8* caps = D3D8GetCaps();
    s.blendStages = caps->MaxTextureBlendStages;
    const bool stages = s.blendStages >= 2;
    s.multitexture = stages && caps->MaxSimultaneousTextures > 1;
    // Each capability bit is one shifted by the operation's number less one: multiply-add is 25,
    // giving bit 24, and the doubled modulate is 5, giving 0x10.
    s.multiplyAdd = stages && (caps->TextureOpCaps & 0x01000000u);
    s.modulate2x = stages && (caps->TextureOpCaps & 0x10u);
    // With a single stage there is no combined set-up to test; clearing the flags also keeps the
    // environment path from choosing an add in stage 1.
    if (!stages) s.validateAddPending = s.validateModulate2xPending = false;
    std::memset(s.textureMatrix, 0, sizeof(s.textureMatrix));
    s.textureMatrix[10] = 1.0f;
    // The low word has the major version in its upper byte, so 1.0 reads 0x0100 and passes, while
    // 0 means no pixel shaders. A program that fails to create keeps handle 0.
    if ((caps->PixelShaderVersion & 0xFFFF) > 0xFF) {
        for (int i = 0; i < 6; ++i)
            if (!D3D8CreatePixelShader(kShaders[i], &s.shaders[i])) s.shaders[i] = 0;
    }
    return true;
}

// Pointers and handles are cleared as they are released, so a second call finds nothing to do and
// the accessors return null or 0.
bool MatFXD3D8Close() {
    if (s.atomicPipeline) PipelineDestroy(s.atomicPipeline);
    if (s.sectorPipeline) PipelineDestroy(s.sectorPipeline);
    s.atomicPipeline = s.sectorPipeline = nullptr;
    for (uint32_t& h : s.shaders) {
        if (h) D3D8DeletePixelShader(h);
        h = 0;
    }
    return true;
}

Pipeline* MatFXD3D8AtomicPipeline() { return s.atomicPipeline; }
Pipeline* MatFXD3D8WorldSectorPipeline() { return s.sectorPipeline; }

// The paths are registered before the plugin attaches. The table is static, so its address stays
// valid after this returns.
bool MatFXD3D8Attach() {
    static const MatFXRenderPaths kPaths = {MatFXD3D8Open, MatFXD3D8Close, MatFXD3D8AtomicPipeline,
                                            MatFXD3D8WorldSectorPipeline, D3D8RasterIsCompressed};
    MatFXSetRenderPaths(&kPaths);
    return MatFXPluginAttach();
}

// 0 stands both for an index out of range and for a program that was not created.
uint32_t MatFXD3D8PixelShader(uint32_t index) { return index < 6 ? s.shaders[index] : 0; }

// The tokens are constant data that ends with kEnd, available whether or not the device could
// create the program.
const uint32_t* MatFXD3D8PixelShaderTokens(uint32_t index) {
    return index < 6 ? kShaders[index] : nullptr;
}
