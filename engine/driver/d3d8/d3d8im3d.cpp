/*
 * Draws the current immediate-mode 3D batch on Direct3D 8 and keeps the index buffer its indexed
 * draws share. SubmitNoLightBody sets the matrix and render states, then picks one of three routes
 * that convert the vertices into a dynamic vertex buffer: unindexed, de-indexed or indexed. When a
 * route returns false, DrawFromMemory hands the caller's arrays to the device instead. The index
 * buffer and its write position live in g_d3d8im3d, and Im3DIndexBufferCreate has to succeed
 * before the indexed route can draw.
 */
#include "engine/driver/d3d8/d3d8im3d.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"

D3D8Im3DState g_d3d8im3d = {};

namespace {
constexpr uint32_t kFvfPlain = 0x042;    // position, diffuse
constexpr uint32_t kFvfTextured = 0x142; // position, diffuse, one texture set
constexpr uint32_t kFvfCaller = 0x152;   // the Im3DVertex layout
constexpr uint32_t kIndexBufferBytes = 0x1FFFE;
// One more than the 65535 indices that fit in kIndexBufferBytes. The wrap test uses >=, so write
// position plus count can reach 65535 but not pass it.
constexpr uint32_t kIndexBufferCapacity = 65536;
constexpr int32_t kMaxDeIndexed = 8;

// From line lists to triangle fans the engine's values sit one below Direct3D's: triangle list 3
// becomes D3DPT_TRIANGLELIST, 4.
uint32_t D3DType(int32_t engineType) { return static_cast<uint32_t>(engineType) + 1; }

bool HardwareTnL() { return (g_d3d8.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0; }

// Packs one vertex to match kFvfPlain (16 bytes) or kFvfTextured (24 bytes), dropping the normal
// that kFvfCaller includes. Returns where the next vertex goes, so callers chain the calls.
uint8_t* Convert(uint8_t* out, const Im3DVertex& v, bool textured) {
    std::memcpy(out, &v.x, 12);
    std::memcpy(out + 12, &v.color, 4);
    if (!textured) return out + 16;
    std::memcpy(out + 16, &v.u, 4);
    std::memcpy(out + 20, &v.v, 4);
    return out + 24;
}

// Draws the batch straight from the caller's memory.
void DrawFromMemory(const Im3DBatch& b, uint32_t type) {
    D3D8SetVertexShader(kFvfCaller);
    // Direct3D's UP draws leave stream 0 unset on the device, and the indexed one the index buffer
    // too. Clearing both through the wrappers first keeps their view in step with the device.
    D3D8SetStreamSource(0, nullptr, 0);
    D3D8SetIndices(nullptr, 0);
    // The draws below call the device directly instead of going through D3D8DrawPrimitive, so the
    // render states are flushed here.
    D3D8FlushRenderStates();
    const auto d3dType = static_cast<D3DPRIMITIVETYPE>(type);
    if (b.indices && b.indexCount > 0) {
        g_d3d8.device->DrawIndexedPrimitiveUP(
            d3dType, 0, static_cast<uint32_t>(b.vertexCount),
            D3D8PrimitiveCount(type, static_cast<uint32_t>(b.indexCount), true), b.indices,
            D3DFMT_INDEX16, b.vertices, sizeof(Im3DVertex));
    } else {
        g_d3d8.device->DrawPrimitiveUP(
            d3dType, D3D8PrimitiveCount(type, static_cast<uint32_t>(b.vertexCount), false),
            b.vertices, sizeof(Im3DVertex));
    }
}

// Copies the vertices in order and draws them from the base vertex the lock returned. False means
// nothing was drawn from the buffer and the caller falls back.
bool DrawUnindexed(const Im3DBatch& b, uint32_t type, uint32_t fvf, uint32_t stride,
                   bool textured) {
    IDirect3DVertexBuffer8* vb = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    const auto n = static_cast<uint32_t>(b.vertexCount);
    if (!D3D8DynamicVertexBufferLock(stride, n, &vb, &data, &base)) return false;
    auto* out = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < n; ++i) out = Convert(out, b.vertices[i], textured);
    if (!D3D8VertexBufferUnlock(vb)) return false;
    D3D8SetVertexShader(fvf);
    D3D8SetStreamSource(0, vb, stride);
    return D3D8DrawPrimitive(type, base, n);
}

// Few indices: the indexed vertices are written out one after another.
bool DrawDeIndexed(const Im3DBatch& b, uint32_t type, uint32_t fvf, uint32_t stride,
                   bool textured) {
    IDirect3DVertexBuffer8* vb = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    const auto count = static_cast<uint32_t>(b.indexCount);
    if (!D3D8DynamicVertexBufferLock(stride, count, &vb, &data, &base)) return false;
    auto* out = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t index = b.indices[i];
        // An index past the batch draws its first vertex rather than foreign memory.
        const Im3DVertex& v = b.vertices[index < b.vertexCount ? index : 0];
        out = Convert(out, v, textured);
    }
    if (!D3D8VertexBufferUnlock(vb)) return false;
    D3D8SetVertexShader(fvf);
    D3D8SetStreamSource(0, vb, stride);
    return D3D8DrawPrimitive(type, base, count);
}

// Uploads each vertex once and appends the indices to the shared index buffer. Returns false
// without a buffer or with more than 65535 indices, which could not fit even at position 0.
bool DrawIndexed(const Im3DBatch& b, uint32_t type, uint32_t fvf, uint32_t stride, bool textured) {
    D3D8Im3DState& s = g_d3d8im3d;
    const auto count = static_cast<uint32_t>(b.indexCount);
    if (!s.indexBuffer || count > D3D8_IM3D_INDEX_BUFFER_INDICES) return false;
    IDirect3DVertexBuffer8* vb = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    const auto n = static_cast<uint32_t>(b.vertexCount);
    if (!D3D8DynamicVertexBufferLock(stride, n, &vb, &data, &base)) return false;
    auto* out = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < n; ++i) out = Convert(out, b.vertices[i], textured);
    if (!D3D8VertexBufferUnlock(vb)) return false;

    // NOOVERWRITE promises not to touch indices that earlier draws may still be reading, so the
    // lock need not wait. DISCARD makes the same true after a wrap by handing out fresh memory.
    // For example, position 65000 plus 600 indices gives 65600, so the batch starts again at 0.
    uint32_t flags = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
    if (s.writePosition + count >= kIndexBufferCapacity) {
        s.writePosition = 0;
        flags = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
    }
    uint8_t* indexData = nullptr;
    if (FAILED(s.indexBuffer->Lock(s.writePosition * 2, count * 2, &indexData, flags))) {
        return false;
    }
    std::memcpy(indexData, b.indices, count * 2);
    s.indexBuffer->Unlock();
    D3D8SetVertexShader(fvf);
    D3D8SetStreamSource(0, vb, stride);
    // The batch's indices count from its own first vertex; passing base as the base vertex lets
    // them be copied unchanged.
    D3D8SetIndices(s.indexBuffer, base);
    const bool drawn = D3D8DrawIndexedPrimitive(type, 0, n, s.writePosition, count);
    s.writePosition += count;
    return drawn;
}

// Node body for the current batch. It returns true even with no batch, no device or a failed
// buffer route, so a drawing problem does not stop the pipeline.
bool SubmitNoLightBody(PipelineNode*, const PipelineExecParams*) {
    Im3DBatch* batch = Im3DGetCurrentBatch();
    if (!batch || !g_d3d8.device) return true;
    const Im3DBatch& b = *batch;
    const bool textured = (b.flags & IM3D_TEXTURED) != 0;
    const uint32_t fvf = textured ? kFvfTextured : kFvfPlain;
    const uint32_t stride = textured ? 24 : 16;
    D3D8SetVertexAlpha((b.flags & IM3D_NO_VERTEX_ALPHA) ? 0 : 1);
    D3D8SetWorldMatrix(b.matrix);
    D3D8SetRenderState(D3DRS_LIGHTING, 0);
    D3D8SetRenderState(D3DRS_NORMALIZENORMALS, 0);
    D3D8SetRenderState(D3DRS_CLIPPING, (b.flags & IM3D_NO_CLIP) ? 0 : 1);
    D3D8SetPixelShader(0);
    D3D8SetVertexShader(fvf);
    const uint32_t type = D3DType(b.primitiveType);
    // An empty batch still leaves the states above set, but locks and draws nothing.
    if (b.vertexCount == 0) return true;

    bool drawn;
    if (!b.indices || b.indexCount == 0) {
        // Three indices over three vertices are de-indexed. Six over four go indexed because 6
        // exceeds 4, so shared vertices are not written twice; twelve over a hundred go indexed
        // because 12 exceeds kMaxDeIndexed.
        drawn = DrawUnindexed(b, type, fvf, stride, textured);
    } else if (b.indexCount > kMaxDeIndexed || b.indexCount > b.vertexCount) {
        drawn = DrawIndexed(b, type, fvf, stride, textured);
    } else {
        drawn = DrawDeIndexed(b, type, fvf, stride, textured);
    }
    if (!drawn) DrawFromMemory(b, type);
    return true;
}

const Im3DDriver kIm3DDriver = {&D3D8SubmitNoLightNodeDefinition, Im3DIndexBufferCreate,
                                Im3DIndexBufferRelease};
} // namespace

PipelineNodeDefinition D3D8SubmitNoLightNodeDefinition = {"nodeD3D8SubmitNoLight.csl",
                                                          SubmitNoLightBody,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          0,
                                                          nullptr,
                                                          nullptr,
                                                          0,
                                                          nullptr,
                                                          0,
                                                          0,
                                                          0};

// Safe to repeat: an existing buffer is kept and reported as success, while a missing device gives
// false.
bool Im3DIndexBufferCreate() {
    g_d3d8im3d.writePosition = 0;
    if (g_d3d8im3d.indexBuffer || !g_d3d8.device) return g_d3d8im3d.indexBuffer != nullptr;
    IDirect3DIndexBuffer8* buffer = nullptr;
    // A default-pool buffer has to be released before a device reset and created again afterwards.
    // Without hardware transform the vertices are processed by the CPU, so the indices stay in
    // system memory.
    const D3DPOOL pool = HardwareTnL() ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM;
    if (FAILED(g_d3d8.device->CreateIndexBuffer(kIndexBufferBytes,
                                                D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                                D3DFMT_INDEX16, pool, &buffer))) {
        return false;
    }
    g_d3d8im3d.indexBuffer = buffer;
    return true;
}

void Im3DIndexBufferRelease() {
    if (g_d3d8im3d.indexBuffer) {
        // The device must not keep drawing from a released buffer.
        D3D8SetIndices(nullptr, 0);
        g_d3d8im3d.indexBuffer->Release();
    }
    g_d3d8im3d.indexBuffer = nullptr;
    g_d3d8im3d.writePosition = 0;
}

const Im3DDriver* D3D8GetIm3DDriver() { return &kIm3DDriver; }
