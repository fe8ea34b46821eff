// Material effects: up to two extra effects per material (bump map, environment
// map, a second "dual" texture, texture-coordinate transforms), kept in a
// record per material, streamed with the material, and drawn by the effect
// pipelines that atomics and world sectors with effects use.
#pragma once

#include <cstdint>

struct Atomic;
struct Frame;
struct Material;
struct Matrix;
struct Pipeline;
struct Raster;
struct Stream;
struct Texture;
struct WorldSector;

#include "engine/src/plcore/binary.h" // PLUGIN_ID_MATFX

enum MatFXEffect : uint32_t {
    MATFX_NONE = 0,
    MATFX_BUMP = 1,
    MATFX_ENV = 2,
    MATFX_BUMPENV = 3,
    MATFX_DUAL = 4,
    MATFX_UVTRANSFORM = 5,
    MATFX_UVTRANSFORMDUAL = 6,
};
constexpr uint32_t MATFX_EFFECT_COUNT = 7;

// Slot types.
enum MatFXSlotType : uint32_t {
    MATFX_SLOT_NONE = 0,
    MATFX_SLOT_BUMP = 1,
    MATFX_SLOT_ENV = 2,
    MATFX_SLOT_DUAL = 4,
    MATFX_SLOT_UVTRANSFORM = 5,
};

struct MatFXBumpData {
    Frame* frame;           // null: the current camera's frame
    Texture* bumpedTexture; // the material texture with the bump in its alpha
    Texture* bumpTexture;   // the bump map
    float coefficient;
    float invBumpWidth; // texel step
};

struct MatFXEnvData {
    Frame* frame; // null: fixed orientation
    Texture* texture;
    float coefficient; // 0 to 1
    uint32_t frameBufferAlpha;
};

struct MatFXDualData {
    Texture* texture;
    uint32_t srcBlend; // engine blend codes
    uint32_t dstBlend;
};

struct MatFXUVTransformData {
    Matrix* baseTransform; // not owned
    Matrix* dualTransform;
};

struct MatFXEffectSlot {
    union {
        MatFXBumpData bump;
        MatFXEnvData env;
        MatFXDualData dual;
        MatFXUVTransformData uv;
    };
    uint32_t type; // MatFXSlotType
};

struct MatFX {
    MatFXEffectSlot slots[2];
    uint32_t effects; // MatFXEffect
};

bool MatFXPluginAttach();

// The material's record (null when it never had an effect).
MatFX* MatFXMaterialGetData(const Material* material);
// The first slot of the type, or null.
MatFXEffectSlot* MatFXGetSlot(MatFX* matfx, uint32_t slotType);

Material* MatFXMaterialSetEffects(Material* material, uint32_t effects);
uint32_t MatFXMaterialGetEffects(const Material* material);
Material* MatFXMaterialSetDualTexture(Material* material, Texture* texture, uint32_t srcBlend,
                                      uint32_t dstBlend);
Material* MatFXMaterialSetDualBlendModes(Material* material, uint32_t srcBlend, uint32_t dstBlend);
Texture* MatFXMaterialGetDualTexture(const Material* material);
Material* MatFXMaterialSetBumpTexture(Material* material, Texture* bump);
Texture* MatFXBumpTextureCreate(Texture* materialTexture, Texture* bump);

// Settings of the environment, bump and uv-transform slots; null without the
// slot. Textures are referenced (the old one released).
Material* MatFXMaterialSetEnvMap(Material* material, Texture* texture, Frame* frame,
                                 float coefficient, uint32_t frameBufferAlpha);
Material* MatFXMaterialSetBumpMap(Material* material, Frame* frame, float coefficient);
Material* MatFXMaterialSetUVTransforms(Material* material, Matrix* base, Matrix* dual);

Pipeline* MatFXAtomicEnableEffects(Atomic* atomic);
Pipeline* MatFXWorldSectorEnableEffects(WorldSector* sector);
bool MatFXAtomicEffectsEnabled(const Atomic* atomic);
bool MatFXWorldSectorEffectsEnabled(const WorldSector* sector);

// The material sub-chunk (the caller has read the sub-chunk header).
Stream* MatFXMaterialStreamRead(Stream* stream, int32_t length, void* material, int32_t offset,
                                int32_t size);
Stream* MatFXMaterialStreamWrite(Stream* stream, int32_t length, const void* material,
                                 int32_t offset, int32_t size);
int32_t MatFXMaterialStreamGetSize(const void* material, int32_t offset, int32_t size);

// The device's render paths: opened at the first engine open, closed at the
// last close, and the pipelines that enabling effects gives atomics and
// sectors, and whether the device holds a raster compressed (bumped textures
// need uncompressed pixels). Installed before MatFXPluginAttach
// (MatFXD3D8Attach does both); without them there are no effect pipelines.
struct MatFXRenderPaths {
    bool (*open)();
    bool (*close)();
    Pipeline* (*atomicPipeline)();
    Pipeline* (*sectorPipeline)();
    bool (*rasterIsCompressed)(Raster* raster);
};
void MatFXSetRenderPaths(const MatFXRenderPaths* paths);
