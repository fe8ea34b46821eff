// The render-state and texture-stage caches and the engine's render states on
// Direct3D 8. State changes wait in the caches until the next draw, which
// sends only the states whose value differs from what the device holds.
#pragma once

#include <cstdint>

#include "engine/src/textur.h"

struct Raster;

enum RenderState : int32_t {
    RENDERSTATE_TEXTURE_RASTER = 1,
    RENDERSTATE_TEXTURE_ADDRESS = 2,
    RENDERSTATE_TEXTURE_ADDRESS_U = 3,
    RENDERSTATE_TEXTURE_ADDRESS_V = 4,
    RENDERSTATE_Z_TEST_ENABLE = 6,
    RENDERSTATE_SHADE_MODE = 7,
    RENDERSTATE_Z_WRITE_ENABLE = 8,
    RENDERSTATE_TEXTURE_FILTER = 9,
    RENDERSTATE_SRC_BLEND = 10,
    RENDERSTATE_DEST_BLEND = 11,
    RENDERSTATE_VERTEX_ALPHA_ENABLE = 12,
    RENDERSTATE_BORDER_COLOR = 13,
    RENDERSTATE_FOG_ENABLE = 14,
    RENDERSTATE_FOG_COLOR = 15,
    RENDERSTATE_FOG_TYPE = 16,
    RENDERSTATE_FOG_DENSITY = 17,
    RENDERSTATE_CULL_MODE = 20,
    RENDERSTATE_STENCIL_ENABLE = 21,
    RENDERSTATE_STENCIL_FAIL = 22,
    RENDERSTATE_STENCIL_Z_FAIL = 23,
    RENDERSTATE_STENCIL_PASS = 24,
    RENDERSTATE_STENCIL_FUNCTION = 25,
    RENDERSTATE_STENCIL_REF = 26,
    RENDERSTATE_STENCIL_MASK = 27,
    RENDERSTATE_STENCIL_WRITE_MASK = 28,
};

enum BlendFactor : uint32_t {
    BLEND_ZERO = 1,
    BLEND_ONE = 2,
    BLEND_SRC_COLOR = 3,
    BLEND_INV_SRC_COLOR = 4,
    BLEND_SRC_ALPHA = 5,
    BLEND_INV_SRC_ALPHA = 6,
    BLEND_DEST_ALPHA = 7,
    BLEND_INV_DEST_ALPHA = 8,
    BLEND_DEST_COLOR = 9,
    BLEND_INV_DEST_COLOR = 10,
    BLEND_SRC_ALPHA_SAT = 11,
};

enum ShadeMode : uint32_t { SHADE_FLAT = 1, SHADE_GOURAUD = 2 };
enum CullMode : uint32_t { CULL_NONE = 1, CULL_CLOCKWISE = 2, CULL_COUNTER_CLOCKWISE = 3 };
enum FogType : uint32_t { FOG_LINEAR = 1, FOG_EXPONENTIAL = 2, FOG_EXPONENTIAL2 = 3 };

constexpr uint32_t D3D8_RENDER_STATE_COUNT = 180;
constexpr uint32_t D3D8_TEXTURE_STAGES = 8;
constexpr uint32_t D3D8_STAGE_STATE_TYPES = 32;

// Engine-level record of a texture stage.
struct D3D8TextureStageRecord {
    Raster* raster;
    uint32_t filterMode;
    uint32_t addressU;
    uint32_t addressV;
    uint32_t borderColor;
    uint8_t anisotropy;
};

// Direct3D-level cache.
bool D3D8SetRenderState(uint32_t id, uint32_t value);
void D3D8GetRenderState(uint32_t id, uint32_t* value);
bool D3D8SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
void D3D8GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value);
void D3D8FlushRenderStates();
void D3D8RenderStateCacheReset();

// Engine render states (device record slots).
bool D3D8SetEngineRenderState(int32_t code, uintptr_t value);
bool D3D8GetEngineRenderState(int32_t code, void* value);

// Single-state setters.
bool D3D8SetZTest(uint32_t enable);
bool D3D8SetZWrite(uint32_t enable);
bool D3D8SetShadeMode(uint32_t mode);
bool D3D8SetCullMode(uint32_t mode);
bool D3D8SetSrcBlend(uint32_t blend);
bool D3D8SetDestBlend(uint32_t blend);
bool D3D8SetBorderColor(uint32_t colour);
bool D3D8SetStencilEnable(uint32_t enable);
bool D3D8SetStencilFail(uint32_t op);
bool D3D8SetStencilZFail(uint32_t op);
bool D3D8SetStencilPass(uint32_t op);
bool D3D8SetStencilFunction(uint32_t function);
bool D3D8SetStencilRef(uint32_t ref);
bool D3D8SetStencilMask(uint32_t mask);
bool D3D8SetStencilWriteMask(uint32_t mask);
bool D3D8SetTextureFilter(uint32_t mode);
bool D3D8SetVertexAlpha(uint32_t enable);
uint32_t D3D8GetVertexAlpha();

// Stage binding. `D3D8SetStageTexture` binds a texture's raster with its
// filter/addressing word (filter bits 0-7, U bits 8-11, V bits 12-15).
bool D3D8SetStageRaster(Raster* raster, uint32_t stage);
Raster* D3D8GetStageRaster(uint32_t stage);
bool D3D8SetStageTexture(Raster* raster, uint32_t filterAddressing, uint32_t stage);
// Binds a texture (null: none) with its raster, filter and addressing.
bool D3D8SetTexture(Texture* texture, uint32_t stage);
const D3D8TextureStageRecord* D3D8GetStageRecord(uint32_t stage);

void D3D8InitRenderStates();
void D3D8RestoreRenderStates();
