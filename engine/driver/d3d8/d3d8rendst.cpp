// Render-state and texture-stage caches, the engine's render-state codes and
// the binding of rasters to texture stages.
#include "engine/driver/d3d8/d3d8rendst.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rasterext.h"
#include "engine/src/camera.h"

// Keeps three levels of device state: the engine's own values, the latest Direct3D values asked
// for, and the values last sent to the device. The setters compare a request with the engine
// record, queue the matching Direct3D states and update the record. Nothing queued reaches the
// device until D3D8FlushRenderStates runs, so it must run before a draw that depends on the
// changes; texture bindings are the exception and go to the device at once. Start and restore
// empty the cache first, then queue the whole record again. All of this shares s_rs and the device
// and capabilities in g_d3d8.
int32_t g_d3d8RasterExtensionOffset = -1;

namespace {

// The newest requested value of one state. The queued flag is 1 while the state's number waits in
// the queue, which keeps each state there at most once however often it changes between flushes.
struct Wanted {
    uint32_t value;
    uint32_t queued;
};

// Names a queued stage state. The flush needs both parts for the device call and rebuilds the flat
// array index from them.
struct StagePair {
    uint32_t stage;
    uint32_t type;
};

constexpr uint32_t kStageEntries = D3D8_TEXTURE_STAGES * D3D8_STAGE_STATE_TYPES;

// The queues are as long as the state arrays and need no overflow check, because the queued flags
// stop an entry from being added twice.
struct RenderStateModule {
    Wanted wanted[D3D8_RENDER_STATE_COUNT];
    // What the device was last given. It differs from wanted only between a set and the next
    // flush.
    uint32_t sent[D3D8_RENDER_STATE_COUNT];
    uint32_t queue[D3D8_RENDER_STATE_COUNT];
    uint32_t queueCount;
    Wanted stageWanted[kStageEntries];
    uint32_t stageSent[kStageEntries];
    StagePair stageQueue[kStageEntries];
    uint32_t stageQueueCount;

    // Engine-level values.
    uint32_t zWrite, zTest;
    uint32_t stencilEnable, stencilFail, stencilZFail, stencilPass, stencilFunction;
    uint32_t stencilRef, stencilMask, stencilWriteMask;
    // This flag and textureAlpha together decide blending: alpha blend and alpha test stay on
    // while either is 1, so each setter looks at the other flag before switching them off.
    uint32_t vertexAlpha;
    // Follows the raster on stage 0 only; rasters on higher stages do not change it.
    uint32_t textureAlpha;
    uint32_t cullMode, fogEnable, fogType;
    float fogDensity;
    uint32_t fogColor, shadeMode;
    D3D8TextureStageRecord stages[D3D8_TEXTURE_STAGES];
    uint32_t srcBlend, destBlend;
};

// Zero-filled at load, where 0 would pass for a value already requested. D3D8RenderStateCacheReset
// must therefore run before the first setter, as D3D8InitRenderStates does.
RenderStateModule s_rs{};

// Filter mode -> {min/mag filter, mip filter}.
constexpr uint32_t kFilters[7][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}};
// Engine fog type -> Direct3D fog mode.
constexpr uint32_t kFogModes[4] = {0, 3, 1, 2};

uint32_t RasterCaps() { return g_d3d8.caps.RasterCaps; }
// Table fog is chosen only when the device has both capabilities; with just one of them
// SetFogModes falls back to vertex fog.
bool HasTableAndWFog() {
    return (RasterCaps() & D3DPRASTERCAPS_FOGTABLE) && (RasterCaps() & D3DPRASTERCAPS_WFOG);
}

// Direct3D takes float states as the raw bits in a 32-bit integer, so 1.0f must go in as
// 0x3F800000 and not as 1. Copying the bytes avoids reading a float through an integer pointer.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// The Direct3D texture and whether the raster has alpha; both empty for a
// raster without a Direct3D object.
struct RasterInfo {
    IDirect3DTexture8* texture;
    D3D8Palette* palette;
    bool alpha;
};
// Callers test only the texture field, so a missing extension and a missing Direct3D object both
// act like no raster at all.
RasterInfo InfoOf(Raster* raster) {
    const D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    if (!ext || !ext->object) return {nullptr, nullptr, false};
    return {static_cast<IDirect3DTexture8*>(ext->object), ext->palette, ext->alpha != 0};
}

// One of the two modes is set to 0 each time, so fog is not applied both per pixel and per vertex.
// The type indexes kFogModes and must be 0 to 3, which callers check; type 1 gives 3, which is
// D3DFOG_LINEAR.
void SetFogModes(uint32_t type) {
    if (HasTableAndWFog()) {
        D3D8SetRenderState(D3DRS_FOGTABLEMODE, kFogModes[type]);
        D3D8SetRenderState(D3DRS_FOGVERTEXMODE, 0);
    } else {
        D3D8SetRenderState(D3DRS_FOGTABLEMODE, 0);
        D3D8SetRenderState(D3DRS_FOGVERTEXMODE, kFogModes[type]);
    }
}

// Direct3D writes no depth while ZENABLE is 0, so writing without testing needs the depth buffer
// on with a compare that passes everything. With zTest 0 and zWrite 1 this queues ZENABLE 1, ZFUNC
// ALWAYS and ZWRITEENABLE 1.
void SetDepthStates() {
    D3D8SetRenderState(D3DRS_ZENABLE, (s_rs.zTest || s_rs.zWrite) ? 1 : 0);
    D3D8SetRenderState(D3DRS_ZFUNC, s_rs.zTest ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
    D3D8SetRenderState(D3DRS_ZWRITEENABLE, s_rs.zWrite);
}

// Shared shape of the single-state setters: compare with the engine value,
// queue the mapped value, record the engine value.
bool SetMapped(uint32_t* engineValue, uint32_t value, uint32_t limit, uint32_t id) {
    // The equality test comes before the limit test, so a repeated value returns true at once. A
    // refused value changes neither the record nor the queue.
    if (value == *engineValue) return true;
    if (value > limit) return false;
    // The number goes through unchanged, so the engine's codes for these states must equal the
    // Direct3D ones.
    D3D8SetRenderState(id, value);
    *engineValue = value;
    return true;
}

// For states where no upper limit applies, such as the stencil reference and masks; it cannot
// fail.
bool SetPlain(uint32_t* engineValue, uint32_t value, uint32_t id) {
    if (value == *engineValue) return true;
    D3D8SetRenderState(id, value);
    *engineValue = value;
    return true;
}

// The mode indexes kFilters and must be 0 to 6; callers check it first. Mode 4 reads {2, 1}:
// linear for min and mag, point between mip levels.
void SetStageFilter(uint32_t stage, uint32_t mode) {
    D3D8SetTextureStageState(stage, D3DTSS_MINFILTER, kFilters[mode][0]);
    D3D8SetTextureStageState(stage, D3DTSS_MAGFILTER, kFilters[mode][0]);
    D3D8SetTextureStageState(stage, D3DTSS_MIPFILTER, kFilters[mode][1]);
    s_rs.stages[stage].filterMode = mode;
}

// Unbinds on the device directly, not through the queue. Clearing the recorded raster as well
// matters: otherwise binding the same raster again would look like no change and the stage would
// stay empty.
void ClearStageBindings() {
    for (uint32_t stage = 0; stage < D3D8_TEXTURE_STAGES; ++stage) {
        if (g_d3d8.device) g_d3d8.device->SetTexture(stage, nullptr);
        s_rs.stages[stage].raster = nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The Direct3D-level cache

void D3D8RenderStateCacheReset() {
    for (uint32_t id = 0; id < D3D8_RENDER_STATE_COUNT; ++id) {
        // These four hold full 32-bit colours or masks, so they start from 0 instead of the unset
        // marker. A first request for 0 then counts as already in place and queues nothing.
        const bool zeroSent = id == D3DRS_FOGCOLOR || id == D3DRS_STENCILMASK ||
                              id == D3DRS_STENCILWRITEMASK || id == D3DRS_AMBIENT;
        s_rs.sent[id] = zeroSent ? 0 : D3D8_CACHE_UNSET;
        s_rs.wanted[id] = {s_rs.sent[id], 0};
    }
    for (uint32_t i = 0; i < kStageEntries; ++i) {
        s_rs.stageSent[i] = D3D8_CACHE_UNSET;
        s_rs.stageWanted[i] = {D3D8_CACHE_UNSET, 0};
    }
    // Emptying the queues belongs with clearing the queued flags above: an entry with one but not
    // the other would be lost or added twice.
    s_rs.queueCount = 0;
    s_rs.stageQueueCount = 0;
}

bool D3D8SetRenderState(uint32_t id, uint32_t value) {
    if (id >= D3D8_RENDER_STATE_COUNT) return false;
    Wanted& w = s_rs.wanted[id];
    // Compares with the last request, not with what the device has, so a state still waiting in
    // the queue is handled correctly.
    if (w.value == value) return true;
    w.value = value;
    // A state already queued only gets its new value, since the flush reads the value from wanted.
    // Setting 1, then 2, then 3 leaves one entry and sends 3.
    if (!w.queued) {
        w.queued = 1;
        s_rs.queue[s_rs.queueCount++] = id;
    }
    return true;
}

// Gives the requested value, which may not have reached the device yet. For a bad id the output is
// left untouched.
void D3D8GetRenderState(uint32_t id, uint32_t* value) {
    if (id < D3D8_RENDER_STATE_COUNT && value) *value = s_rs.wanted[id].value;
}

bool D3D8SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    if (stage >= D3D8_TEXTURE_STAGES || type >= D3D8_STAGE_STATE_TYPES) return false;
    // The stages lie one after another in a flat array, each with D3D8_STAGE_STATE_TYPES entries;
    // type 5 of stage 1 is at D3D8_STAGE_STATE_TYPES + 5. The range check above keeps the index
    // inside it.
    Wanted& w = s_rs.stageWanted[stage * D3D8_STAGE_STATE_TYPES + type];
    if (w.value == value) return true;
    w.value = value;
    if (!w.queued) {
        w.queued = 1;
        s_rs.stageQueue[s_rs.stageQueueCount++] = {stage, type};
    }
    return true;
}

void D3D8GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) {
    if (stage < D3D8_TEXTURE_STAGES && type < D3D8_STAGE_STATE_TYPES && value)
        *value = s_rs.stageWanted[stage * D3D8_STAGE_STATE_TYPES + type].value;
}

// Sends the queued states in the order they were first queued, render states before stage states.
void D3D8FlushRenderStates() {
    IDirect3DDevice8* device = g_d3d8.device;
    for (uint32_t i = 0; i < s_rs.queueCount; ++i) {
        const uint32_t id = s_rs.queue[i];
        Wanted& w = s_rs.wanted[id];
        w.queued = 0;
        // A state can be changed and changed back before a flush. If the device has 1 and the
        // requests were 0 and then 1, the entry is still queued but no call is made.
        if (s_rs.sent[id] != w.value) {
            if (device) device->SetRenderState(id, w.value);
            // Recorded as sent even when there is no device, so a device that appears later needs
            // a cache reset before these values are sent again.
            s_rs.sent[id] = w.value;
        }
    }
    s_rs.queueCount = 0;
    for (uint32_t i = 0; i < s_rs.stageQueueCount; ++i) {
        const StagePair p = s_rs.stageQueue[i];
        const uint32_t index = p.stage * D3D8_STAGE_STATE_TYPES + p.type;
        Wanted& w = s_rs.stageWanted[index];
        w.queued = 0;
        if (s_rs.stageSent[index] != w.value) {
            if (device) device->SetTextureStageState(p.stage, p.type, w.value);
            s_rs.stageSent[index] = w.value;
        }
    }
    s_rs.stageQueueCount = 0;
}

// ---------------------------------------------------------------------------
// Single-state setters

bool D3D8SetZTest(uint32_t enable) {
    // Any nonzero value becomes 1, so that 1 and 5 do not count as a change. The depth states are
    // then worked out from both flags together.
    enable = enable ? 1 : 0;
    if (enable == s_rs.zTest) return true;
    s_rs.zTest = enable;
    SetDepthStates();
    return true;
}

bool D3D8SetZWrite(uint32_t enable) {
    enable = enable ? 1 : 0;
    if (enable == s_rs.zWrite) return true;
    s_rs.zWrite = enable;
    SetDepthStates();
    return true;
}

// The limit is the highest accepted Direct3D number, here 2 for D3DSHADE_GOURAUD; 3 returns false.
// The cull, blend and stencil setters below work the same way with limits 3, 11 and 8.
bool D3D8SetShadeMode(uint32_t mode) {
    return SetMapped(&s_rs.shadeMode, mode, 2, D3DRS_SHADEMODE);
}
bool D3D8SetCullMode(uint32_t mode) { return SetMapped(&s_rs.cullMode, mode, 3, D3DRS_CULLMODE); }
bool D3D8SetSrcBlend(uint32_t blend) {
    return SetMapped(&s_rs.srcBlend, blend, 11, D3DRS_SRCBLEND);
}
bool D3D8SetDestBlend(uint32_t blend) {
    return SetMapped(&s_rs.destBlend, blend, 11, D3DRS_DESTBLEND);
}
bool D3D8SetStencilEnable(uint32_t enable) {
    return SetPlain(&s_rs.stencilEnable, enable, D3DRS_STENCILENABLE);
}
bool D3D8SetStencilFail(uint32_t op) {
    return SetMapped(&s_rs.stencilFail, op, 8, D3DRS_STENCILFAIL);
}
bool D3D8SetStencilZFail(uint32_t op) {
    return SetMapped(&s_rs.stencilZFail, op, 8, D3DRS_STENCILZFAIL);
}
bool D3D8SetStencilPass(uint32_t op) {
    return SetMapped(&s_rs.stencilPass, op, 8, D3DRS_STENCILPASS);
}
bool D3D8SetStencilFunction(uint32_t function) {
    return SetMapped(&s_rs.stencilFunction, function, 8, D3DRS_STENCILFUNC);
}
bool D3D8SetStencilRef(uint32_t ref) { return SetPlain(&s_rs.stencilRef, ref, D3DRS_STENCILREF); }
bool D3D8SetStencilMask(uint32_t mask) {
    return SetPlain(&s_rs.stencilMask, mask, D3DRS_STENCILMASK);
}
bool D3D8SetStencilWriteMask(uint32_t mask) {
    return SetPlain(&s_rs.stencilWriteMask, mask, D3DRS_STENCILWRITEMASK);
}

// Affects stage 0 only; other stages get their border colour from the record during start and
// restore.
bool D3D8SetBorderColor(uint32_t colour) {
    if (colour == s_rs.stages[0].borderColor) return true;
    D3D8SetTextureStageState(0, D3DTSS_BORDERCOLOR, colour);
    s_rs.stages[0].borderColor = colour;
    return true;
}

bool D3D8SetTextureFilter(uint32_t mode) {
    if (mode == s_rs.stages[0].filterMode) return true;
    // Keeps the mode inside kFilters before SetStageFilter uses it as an index.
    if (mode > FILTER_LINEAR_MIP_LINEAR) return false;
    SetStageFilter(0, mode);
    return true;
}

// Chooses the stage 0 alpha source from the two alpha flags: vertex only takes diffuse, texture
// only takes the texture, both multiply them, neither disables the alpha operation.
bool D3D8SetVertexAlpha(uint32_t enable) {
    if (enable && !s_rs.vertexAlpha) {
        if (!s_rs.textureAlpha) {
            D3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 1);
            D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        } else {
            // Blending is already on here because the texture has alpha, so only the stage
            // operation changes, from texture alpha alone to texture times vertex alpha.
            D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            D3D8SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        }
        D3D8SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        s_rs.vertexAlpha = 1;
    } else if (!enable && s_rs.vertexAlpha) {
        // The texture still needs blending, so the blend and test switches stay on and only the
        // vertex part is dropped.
        if (s_rs.textureAlpha) {
            D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            D3D8SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        } else {
            D3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
            D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 0);
            D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
        s_rs.vertexAlpha = 0;
    }
    return true;
}

uint32_t D3D8GetVertexAlpha() { return s_rs.vertexAlpha; }

// ---------------------------------------------------------------------------
// Stage binding

bool D3D8SetStageRaster(Raster* raster, uint32_t stage) {
    if (stage >= D3D8_TEXTURE_STAGES) return false;
    const RasterInfo info = InfoOf(raster);
    if (stage == 0) {
        // Runs before the early return below, so the blend switches follow the raster's alpha flag
        // even when the same raster is set again. Blending goes off only if vertex alpha does not
        // need it.
        if ((!info.texture || !info.alpha) && s_rs.textureAlpha) {
            s_rs.textureAlpha = 0;
            if (!s_rs.vertexAlpha) {
                D3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
                D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 0);
            }
        } else if (info.texture && info.alpha && !s_rs.textureAlpha) {
            s_rs.textureAlpha = 1;
            if (!s_rs.vertexAlpha) {
                D3D8SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
                D3D8SetRenderState(D3DRS_ALPHATESTENABLE, 1);
            }
        }
    }
    // Rasters are compared by address only. With the same raster, neither the binding nor the
    // stage operations are touched.
    if (raster == s_rs.stages[stage].raster) return true;
    IDirect3DDevice8* device = g_d3d8.device;

    if (!info.texture) {
        if (device) device->SetTexture(stage, nullptr);
        // Without a texture, stage 0 must still output the vertex colour, while a higher stage is
        // disabled, which also ends the Direct3D stage chain there.
        if (stage == 0) {
            D3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
            D3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            if (!s_rs.vertexAlpha) {
                D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            } else {
                D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                D3D8SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            }
        } else {
            D3D8SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
            D3D8SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
    } else {
        if (device) {
            device->SetTexture(stage, info.texture);
            // Direct3D 8 has one current palette for the whole device, not one per stage, so the
            // paletted raster bound last decides it.
            if (info.palette) device->SetCurrentTexturePalette(info.palette->number);
        }
        D3D8SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
        D3D8SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        if (stage == 0) {
            D3D8SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            // The four cases match those in D3D8SetVertexAlpha, so both setters end in the same
            // state whichever is called first. Change them together.
            if (s_rs.textureAlpha && !s_rs.vertexAlpha) {
                D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                D3D8SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            } else if (s_rs.textureAlpha) {
                D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                D3D8SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                D3D8SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            } else if (!s_rs.vertexAlpha) {
                D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            } else {
                D3D8SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                D3D8SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            }
        } else {
            // Higher stages multiply their texture with the result of the stage before, not with
            // the vertex colour again.
            D3D8SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
            // Alpha here depends on the flag that stage 0 set, and a later change of stage 0 does
            // not revisit this stage. Bind stage 0 first, then the higher ones.
            if (!s_rs.textureAlpha && !s_rs.vertexAlpha) {
                D3D8SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            } else if (s_rs.textureAlpha && info.alpha) {
                D3D8SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                D3D8SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
                D3D8SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            } else {
                // Passes the earlier alpha on unchanged, either because this raster has none or
                // because only vertex alpha is in use.
                D3D8SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                D3D8SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            }
        }
    }
    // A plain pointer with no ownership taken. It is set for rasters without a texture too, so
    // D3D8GetStageRaster returns what the caller passed.
    s_rs.stages[stage].raster = raster;
    return true;
}

Raster* D3D8GetStageRaster(uint32_t stage) {
    return stage < D3D8_TEXTURE_STAGES ? s_rs.stages[stage].raster : nullptr;
}

// Points into the live record, so later setter calls show through it; null for a stage out of
// range.
const D3D8TextureStageRecord* D3D8GetStageRecord(uint32_t stage) {
    return stage < D3D8_TEXTURE_STAGES ? &s_rs.stages[stage] : nullptr;
}

bool D3D8SetStageTexture(Raster* raster, uint32_t filterAddressing, uint32_t stage) {
    // Binding first also checks the stage number, which the record lookup below relies on.
    if (!D3D8SetStageRaster(raster, stage)) return false;
    // The filter is in bits 0-7, the U addressing in bits 8-11 and the V addressing in bits 12-15.
    // For example 0x3102 gives filter 2, U 1 and V 3.
    const uint32_t filter = filterAddressing & 0xFF;
    const uint32_t u = (filterAddressing >> 8) & 0xF;
    const uint32_t v = (filterAddressing >> 12) & 0xF;
    D3D8TextureStageRecord& rec = s_rs.stages[stage];
    if (u != rec.addressU) {
        D3D8SetTextureStageState(stage, D3DTSS_ADDRESSU, u);
        rec.addressU = u;
    }
    if (v != rec.addressV) {
        D3D8SetTextureStageState(stage, D3DTSS_ADDRESSV, v);
        rec.addressV = v;
    }
    // An unknown filter is skipped and the old one stays, but the call still returns true.
    if (filter != rec.filterMode && filter <= FILTER_LINEAR_MIP_LINEAR)
        SetStageFilter(stage, filter);
    return true;
}

bool D3D8SetTexture(Texture* texture, uint32_t stage) {
    // Unbinding leaves the stage's filter and addressing as they were.
    if (!texture) return D3D8SetStageRaster(nullptr, stage);
    return D3D8SetStageTexture(texture->raster, texture->filterAddressing, stage);
}

// ---------------------------------------------------------------------------
// Engine render states

bool D3D8SetEngineRenderState(int32_t code, uintptr_t value) {
    // Numeric states use the low 32 bits. Raster and fog density carry pointers and read the full
    // value instead.
    const auto v = static_cast<uint32_t>(value);
    D3D8TextureStageRecord& stage0 = s_rs.stages[0];
    switch (code) {
    case RENDERSTATE_TEXTURE_RASTER:
        return D3D8SetStageRaster(reinterpret_cast<Raster*>(value), 0);
    case RENDERSTATE_TEXTURE_ADDRESS:
        // Both calls check the same value against the same limit, so a bad mode fails on U and V
        // is never reached.
        return D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_ADDRESS_U, value) &&
               D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_ADDRESS_V, value);
    case RENDERSTATE_TEXTURE_ADDRESS_U:
        if (v > ADDRESS_BORDER) return false;
        if (v != stage0.addressU) {
            D3D8SetTextureStageState(0, D3DTSS_ADDRESSU, v);
            stage0.addressU = v;
        }
        return true;
    case RENDERSTATE_TEXTURE_ADDRESS_V:
        if (v > ADDRESS_BORDER) return false;
        if (v != stage0.addressV) {
            D3D8SetTextureStageState(0, D3DTSS_ADDRESSV, v);
            stage0.addressV = v;
        }
        return true;
    // Changes nothing; the result only says whether the value is nonzero.
    case 5:
        return value != 0;
    case RENDERSTATE_Z_TEST_ENABLE:
        return D3D8SetZTest(v);
    case RENDERSTATE_SHADE_MODE:
        return D3D8SetShadeMode(v);
    case RENDERSTATE_Z_WRITE_ENABLE:
        return D3D8SetZWrite(v);
    case RENDERSTATE_TEXTURE_FILTER:
        return D3D8SetTextureFilter(v);
    case RENDERSTATE_SRC_BLEND:
        return D3D8SetSrcBlend(v);
    case RENDERSTATE_DEST_BLEND:
        return D3D8SetDestBlend(v);
    case RENDERSTATE_VERTEX_ALPHA_ENABLE:
        return D3D8SetVertexAlpha(v);
    case RENDERSTATE_BORDER_COLOR:
        return D3D8SetBorderColor(v);
    case RENDERSTATE_FOG_ENABLE:
        // The record holds 0 or 1, whatever nonzero value was passed. On a device with neither
        // vertex nor table fog, enabling returns true but leaves fog off, and reading the state
        // back gives 0.
        if (!v) {
            if (s_rs.fogEnable) {
                D3D8SetRenderState(D3DRS_FOGENABLE, 0);
                s_rs.fogEnable = 0;
            }
        } else if (!s_rs.fogEnable &&
                   (RasterCaps() & (D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE))) {
            D3D8SetRenderState(D3DRS_FOGENABLE, 1);
            s_rs.fogEnable = 1;
        }
        return true;
    case RENDERSTATE_FOG_COLOR:
        if (v != s_rs.fogColor) {
            D3D8SetRenderState(D3DRS_FOGCOLOR, v);
            s_rs.fogColor = v;
        }
        return true;
    case RENDERSTATE_FOG_TYPE: {
        // Type 0 is refused here, so fog is turned off through RENDERSTATE_FOG_ENABLE and not
        // through the type.
        if (v < FOG_LINEAR || v > FOG_EXPONENTIAL2) return false;
        if (v != s_rs.fogType) {
            SetFogModes(v);
            s_rs.fogType = v;
        }
        const Camera* camera = g_engine ? g_engine->currentCamera : nullptr;
        // Done even when the type has not changed: setting linear fog again after a camera change
        // refreshes the start and end distances. Without a current camera the old distances stay.
        if (v == FOG_LINEAR && camera) {
            D3D8SetRenderState(D3DRS_FOGSTART, FloatBits(camera->fogDistance));
            D3D8SetRenderState(D3DRS_FOGEND, FloatBits(camera->farPlane));
        }
        return true;
    }
    case RENDERSTATE_FOG_DENSITY: {
        // The value is the address of a float, not the float itself, and is read during the call.
        const auto* density = reinterpret_cast<const float*>(value);
        if (!density) return false;
        // Comparing bits makes a repeated NaN count as equal, which a float comparison would not.
        if (FloatBits(*density) != FloatBits(s_rs.fogDensity)) {
            D3D8SetRenderState(D3DRS_FOGDENSITY, FloatBits(*density));
            s_rs.fogDensity = *density;
        }
        return true;
    }
    case RENDERSTATE_CULL_MODE:
        return D3D8SetCullMode(v);
    case RENDERSTATE_STENCIL_ENABLE:
        return D3D8SetStencilEnable(v);
    case RENDERSTATE_STENCIL_FAIL:
        return D3D8SetStencilFail(v);
    case RENDERSTATE_STENCIL_Z_FAIL:
        return D3D8SetStencilZFail(v);
    case RENDERSTATE_STENCIL_PASS:
        return D3D8SetStencilPass(v);
    case RENDERSTATE_STENCIL_FUNCTION:
        return D3D8SetStencilFunction(v);
    case RENDERSTATE_STENCIL_REF:
        return D3D8SetStencilRef(v);
    case RENDERSTATE_STENCIL_MASK:
        return D3D8SetStencilMask(v);
    case RENDERSTATE_STENCIL_WRITE_MASK:
        return D3D8SetStencilWriteMask(v);
    default:
        return false;
    }
}

// Reads the engine record and never asks the device. An unknown code returns false and leaves the
// output untouched.
bool D3D8GetEngineRenderState(int32_t code, void* out) {
    if (!out) return false;
    // Writes a whole uintptr_t, so the caller must provide pointer-sized storage even for small
    // numbers.
    auto put = [out](uint32_t v) {
        *static_cast<uintptr_t*>(out) = v;
        return true;
    };
    const D3D8TextureStageRecord& stage0 = s_rs.stages[0];
    switch (code) {
    case RENDERSTATE_TEXTURE_RASTER:
        *static_cast<uintptr_t*>(out) = reinterpret_cast<uintptr_t>(stage0.raster);
        return true;
    case RENDERSTATE_TEXTURE_ADDRESS:
        // One number cannot describe two different modes, so the output becomes 0 and the result
        // false. Ask for U and V separately in that case.
        if (stage0.addressU != stage0.addressV) {
            put(0);
            return false;
        }
        return put(stage0.addressU);
    case RENDERSTATE_TEXTURE_ADDRESS_U:
        return put(stage0.addressU);
    case RENDERSTATE_TEXTURE_ADDRESS_V:
        return put(stage0.addressV);
    case RENDERSTATE_Z_TEST_ENABLE:
        return put(s_rs.zTest);
    case RENDERSTATE_SHADE_MODE:
        return put(s_rs.shadeMode);
    case RENDERSTATE_Z_WRITE_ENABLE:
        return put(s_rs.zWrite);
    case RENDERSTATE_TEXTURE_FILTER:
        return put(stage0.filterMode);
    case RENDERSTATE_SRC_BLEND:
        return put(s_rs.srcBlend);
    case RENDERSTATE_DEST_BLEND:
        return put(s_rs.destBlend);
    case RENDERSTATE_VERTEX_ALPHA_ENABLE:
        return put(s_rs.vertexAlpha);
    case RENDERSTATE_BORDER_COLOR:
        return put(stage0.borderColor);
    case RENDERSTATE_FOG_ENABLE:
        return put(s_rs.fogEnable);
    case RENDERSTATE_FOG_COLOR:
        return put(s_rs.fogColor);
    case RENDERSTATE_FOG_TYPE:
        return put(s_rs.fogType);
    // The one state written as a float, so the output must point to a float here. The setter
    // likewise takes a float's address.
    case RENDERSTATE_FOG_DENSITY:
        *static_cast<float*>(out) = s_rs.fogDensity;
        return true;
    case RENDERSTATE_CULL_MODE:
        return put(s_rs.cullMode);
    case RENDERSTATE_STENCIL_ENABLE:
        return put(s_rs.stencilEnable);
    case RENDERSTATE_STENCIL_FAIL:
        return put(s_rs.stencilFail);
    case RENDERSTATE_STENCIL_Z_FAIL:
        return put(s_rs.stencilZFail);
    case RENDERSTATE_STENCIL_PASS:
        return put(s_rs.stencilPass);
    case RENDERSTATE_STENCIL_FUNCTION:
        return put(s_rs.stencilFunction);
    case RENDERSTATE_STENCIL_REF:
        return put(s_rs.stencilRef);
    case RENDERSTATE_STENCIL_MASK:
        return put(s_rs.stencilMask);
    case RENDERSTATE_STENCIL_WRITE_MASK:
        return put(s_rs.stencilWriteMask);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Start and restore

namespace {

// A device state the start and a restore send, its value drawn from the
// engine's record; the start leaves restore-only rows at the device defaults.
struct RecordedState {
    uint32_t state;
    // A function rather than a stored number, because the engine record and the capabilities are
    // filled in after this table is built. It is called when the row is queued.
    uint32_t (*value)();
    bool restoreOnly;
};

// The depth rows repeat the rule in SetDepthStates and must change with it. Alpha blend and test
// follow vertex alpha alone, which is right only because the stage bindings are dropped in the
// same pass.
const RecordedState kRecordedStates[] = {
    {D3DRS_FOGDENSITY, [] { return FloatBits(s_rs.fogDensity); }, true},
    {D3DRS_FOGENABLE, [] { return s_rs.fogEnable; }, false},
    {D3DRS_FOGCOLOR, [] { return s_rs.fogColor; }, false},
    {D3DRS_SHADEMODE, [] { return s_rs.shadeMode; }, false},
    {D3DRS_ZWRITEENABLE, [] { return s_rs.zWrite; }, false},
    {D3DRS_ZFUNC, [] { return s_rs.zTest ? uint32_t{D3DCMP_LESSEQUAL} : D3DCMP_ALWAYS; }, false},
    {D3DRS_ZENABLE, [] { return (s_rs.zTest || s_rs.zWrite) ? 1u : 0u; }, false},
    {D3DRS_STENCILENABLE, [] { return s_rs.stencilEnable; }, true},
    {D3DRS_STENCILFAIL, [] { return s_rs.stencilFail; }, true},
    {D3DRS_STENCILZFAIL, [] { return s_rs.stencilZFail; }, true},
    {D3DRS_STENCILPASS, [] { return s_rs.stencilPass; }, true},
    {D3DRS_STENCILFUNC, [] { return s_rs.stencilFunction; }, true},
    {D3DRS_STENCILREF, [] { return s_rs.stencilRef; }, true},
    {D3DRS_STENCILMASK, [] { return s_rs.stencilMask; }, true},
    {D3DRS_STENCILWRITEMASK, [] { return s_rs.stencilWriteMask; }, true},
    {D3DRS_SRCBLEND, [] { return s_rs.srcBlend; }, false},
    {D3DRS_DESTBLEND, [] { return s_rs.destBlend; }, false},
    {D3DRS_ALPHAFUNC, [] { return uint32_t{D3DCMP_GREATER}; }, false},
    {D3DRS_ALPHAREF, [] { return 0u; }, false},
    {D3DRS_ALPHABLENDENABLE, [] { return s_rs.vertexAlpha; }, false},
    {D3DRS_ALPHATESTENABLE, [] { return s_rs.vertexAlpha; }, false},
    {D3DRS_LIGHTING, [] { return 0u; }, false},
    {D3DRS_CULLMODE, [] { return s_rs.cullMode; }, false},
    {D3DRS_DIFFUSEMATERIALSOURCE, [] { return 0u; }, false},
    {D3DRS_SPECULARMATERIALSOURCE, [] { return 0u; }, false},
    {D3DRS_AMBIENTMATERIALSOURCE, [] { return 0u; }, false},
    {D3DRS_DITHERENABLE, [] { return RasterCaps() & D3DPRASTERCAPS_DITHER ? 1u : 0u; }, false},
    {D3DRS_SPECULARENABLE, [] { return 0u; }, false},
    {D3DRS_LOCALVIEWER, [] { return 0u; }, false},
    {D3DRS_AMBIENT, [] { return 0xFFFFFFFFu; }, false},
    {D3DRS_NORMALIZENORMALS, [] { return 0u; }, false},
};

// Stage 0 draws the vertex colour (and its alpha when vertex alpha is on).
const struct {
    uint32_t type;
    uint32_t (*value)();
} kStage0States[] = {
    {D3DTSS_COLOROP, [] { return uint32_t{D3DTOP_SELECTARG2}; }},
    {D3DTSS_COLORARG2, [] { return uint32_t{D3DTA_DIFFUSE}; }},
    {D3DTSS_ALPHAOP,
     [] { return s_rs.vertexAlpha ? uint32_t{D3DTOP_SELECTARG2} : uint32_t{D3DTOP_DISABLE}; }},
    {D3DTSS_ALPHAARG2, [] { return uint32_t{D3DTA_DIFFUSE}; }},
};

// Queues every state the record describes, drops the stage bindings; the
// caller flushes.
void QueueRecordedStates(bool restore) {
    for (const RecordedState& row : kRecordedStates) {
        if (restore || !row.restoreOnly) D3D8SetRenderState(row.state, row.value());
    }
    // Falls back to linear so that a bad recorded type cannot index past the end of kFogModes.
    SetFogModes(s_rs.fogType <= FOG_EXPONENTIAL2 ? s_rs.fogType : FOG_LINEAR);

    ClearStageBindings();
    for (uint32_t stage = 0; stage < D3D8_TEXTURE_STAGES; ++stage) {
        D3D8TextureStageRecord& rec = s_rs.stages[stage];
        // A recorded filter out of range is sent as mode 0, but the record keeps its value;
        // SetStageFilter is not used here because it would overwrite it.
        const uint32_t mode = rec.filterMode <= FILTER_LINEAR_MIP_LINEAR ? rec.filterMode : 0;
        D3D8SetTextureStageState(stage, D3DTSS_MINFILTER, kFilters[mode][0]);
        D3D8SetTextureStageState(stage, D3DTSS_MAGFILTER, kFilters[mode][0]);
        D3D8SetTextureStageState(stage, D3DTSS_MIPFILTER, kFilters[mode][1]);
        D3D8SetTextureStageState(stage, D3DTSS_ADDRESSU, rec.addressU);
        D3D8SetTextureStageState(stage, D3DTSS_ADDRESSV, rec.addressV);
        D3D8SetTextureStageState(stage, D3DTSS_BORDERCOLOR, rec.borderColor);
        rec.anisotropy = 1;
        D3D8SetTextureStageState(stage, D3DTSS_MAXANISOTROPY, 1);
        // Higher stages have just lost their textures, so they are disabled until
        // D3D8SetStageRaster sets them up again.
        if (stage > 0) {
            D3D8SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
            D3D8SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
    }
    // No texture is bound now. If this stayed 1, the next raster with alpha on stage 0 would look
    // like no change and blending would not be turned on.
    s_rs.textureAlpha = 0;
    for (const auto& row : kStage0States) D3D8SetTextureStageState(0, row.type, row.value());
}

} // namespace

// Needs g_d3d8 filled in first, since the capabilities choose the filter and the dithering. The
// reset must precede the queueing, or values that match old requests would be dropped as
// unchanged.
void D3D8InitRenderStates() {
    D3D8RenderStateCacheReset();

    // The engine's starting record.
    s_rs.fogEnable = 0;
    s_rs.fogType = FOG_LINEAR;
    s_rs.fogDensity = 1.0f;
    s_rs.fogColor = 0;
    s_rs.shadeMode = SHADE_GOURAUD;
    s_rs.zWrite = 1;
    s_rs.zTest = 1;
    s_rs.srcBlend = BLEND_SRC_ALPHA;
    s_rs.destBlend = BLEND_INV_SRC_ALPHA;
    s_rs.vertexAlpha = 0;
    s_rs.cullMode = CULL_CLOCKWISE;
    // Starts with linear filtering if the device can do it when shrinking textures, otherwise with
    // point filtering.
    const bool linear = (g_d3d8.caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR) != 0;
    for (D3D8TextureStageRecord& rec : s_rs.stages) {
        rec.filterMode = linear ? FILTER_LINEAR : FILTER_POINT;
        rec.addressU = ADDRESS_WRAP;
        rec.addressV = ADDRESS_WRAP;
        rec.borderColor = 0xFF000000u;
    }

    // Rows marked restore-only are skipped. The fog density among them needs no call, as its
    // starting 1.0 is also the Direct3D default.
    QueueRecordedStates(false);
    D3D8FlushRenderStates();
}

// Sends the recorded state to a device that has lost it. Texture bindings are not brought back, so
// callers must bind their rasters again afterwards.
void D3D8RestoreRenderStates() {
    // Fog start and end exist only in the cache, not in the engine record, so they must be read
    // before the reset wipes them.
    uint32_t fogStart = 0, fogEnd = 0;
    D3D8GetRenderState(D3DRS_FOGSTART, &fogStart);
    D3D8GetRenderState(D3DRS_FOGEND, &fogEnd);
    D3D8RenderStateCacheReset();

    QueueRecordedStates(true);
    // If fog start was never set, the saved value is the unset marker, which equals the freshly
    // reset entry; nothing is queued and the device keeps its default. The same holds for fog end.
    D3D8SetRenderState(D3DRS_FOGSTART, fogStart);
    D3D8SetRenderState(D3DRS_FOGEND, fogEnd);
    D3D8FlushRenderStates();
}
