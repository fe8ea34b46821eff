// Immediate-mode 2D: vertices go into one dynamic vertex buffer (the
// renderer's own, or the driver's dynamic buffers) and indices into one
// dynamic index buffer, appended while there is room and restarted with a
// discarding lock when full.
#include "engine/driver/d3d8/d3d8im2d.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8rasterops.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/camera.h"
#include "engine/src/raster.h"

// Draws 2D lines, triangles and primitives by copying the caller's vertices into a locked dynamic
// buffer and drawing from there. Each call checks its arguments, reserves room, writes the
// vertices shifted by the target raster's offset, unlocks, sets the states and draws. The shared
// state here holds the buffers and the next free vertex and index; the positions move on after
// use, so later calls append behind data the device may still be reading. D3D8Im2DOpen needs the
// device and its caps, and D3D8Im2DClose must run before the device is released.
D3D8Im2DState g_d3d8im2d{};

namespace {

// Also the stride given to the device, so Im2DVertex must keep the layout that D3D8_IM2D_FVF
// describes.
constexpr uint32_t kStride = sizeof(Im2DVertex);
// 8 MB; the free texture memory must be above this before D3D8Im2DOpen makes a vertex buffer of
// its own.
constexpr uint32_t kAvailableMemoryForOwnBuffer = 0x800000;

// Where written vertices land: the current camera's colour raster, or (when
// a camera is not required) the current raster context.
Raster* TargetRaster(bool allowContext) {
    if (Camera* camera = g_d3d8.currentCamera) return camera->colourRaster;
    return allowContext ? D3D8RasterGetContext() : nullptr;
}

// Reserves `n` vertices and locks them; the lock's first vertex is written to
// `base` (vertexPosition afterwards).
Im2DVertex* Reserve(uint32_t n) {
    // Released buffers are not drawn from.
    if (n == 0 || g_d3d8present.restorePending) return nullptr;
    // Success leaves the buffer locked and vertexPosition at the first reserved vertex. The
    // position is not moved on here; the caller does that once the vertices are used.
    if (g_d3d8im2d.ownBuffer) {
        if (n > D3D8_IM2D_MAX_VERTICES || !g_d3d8im2d.vertexBuffer) return nullptr;
        uint8_t* data = nullptr;
        HRESULT hr;
        // If the buffer held 100 vertices, position 97 with n of 3 would just fit, while position
        // 98 would restart at 0. The discarding lock gives fresh memory, so draws still under way
        // keep their data; the other lock promises not to touch vertices already handed over.
        if (g_d3d8im2d.vertexPosition + n > D3D8_IM2D_MAX_VERTICES) {
            g_d3d8im2d.vertexPosition = 0;
            hr = g_d3d8im2d.vertexBuffer->Lock(0, n * kStride, &data,
                                               D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
        } else {
            hr = g_d3d8im2d.vertexBuffer->Lock(g_d3d8im2d.vertexPosition * kStride, n * kStride,
                                               &data, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
        }
        return SUCCEEDED(hr) ? reinterpret_cast<Im2DVertex*>(data) : nullptr;
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    void* data = nullptr;
    uint32_t base = 0;
    if (!D3D8DynamicVertexBufferLock(kStride, n, &buffer, &data, &base) || !data) return nullptr;
    // This buffer belongs to the driver's dynamic buffers and may differ from call to call, so it
    // is noted only for the draw that follows. D3D8Im2DClose does not release it.
    g_d3d8im2d.vertexBuffer = buffer;
    g_d3d8im2d.vertexPosition = base;
    return static_cast<Im2DVertex*>(data);
}

// Copies one vertex, moved to the sub-raster's origin in its parent.
void WriteVertex(Im2DVertex* out, const Im2DVertex& in, float dx, float dy) {
    *out = in;
    // With an offset of (100, 50), a vertex at (10, 5) lands at (110, 55).
    out->x += dx;
    out->y += dy;
}

// A null raster gives no offset; that can happen only in D3D8Im2DRenderPrimitive, as the other
// draws refuse one.
void Offsets(Raster* raster, float* dx, float* dy) {
    *dx = raster ? static_cast<float>(raster->offsetX) : 0.0f;
    *dy = raster ? static_cast<float>(raster->offsetY) : 0.0f;
}

// Call this after the last vertex is written, because it ends the lock from Reserve; the device
// must not draw from a locked buffer.
void SetDrawState() {
    g_d3d8im2d.vertexBuffer->Unlock();
    D3D8SetVertexShader(D3D8_IM2D_FVF);
    D3D8SetPixelShader(0);
    D3D8SetRenderState(D3DRS_CLIPPING, 0);
    D3D8SetRenderState(D3DRS_LIGHTING, 0);
    D3D8SetStreamSource(0, g_d3d8im2d.vertexBuffer, kStride);
}

bool Draw(uint32_t d3dType, uint32_t count, uint32_t written) {
    // Flushed here so that the states set just before are in force for this draw.
    D3D8FlushRenderStates();
    const HRESULT hr = g_d3d8.device->DrawPrimitive(d3dType, g_d3d8im2d.vertexPosition, count);
    // Moved on even when the draw fails, so the next non-overwriting lock stays clear of these
    // vertices.
    g_d3d8im2d.vertexPosition += written;
    return SUCCEEDED(hr);
}

bool IndexInRange(int32_t index, int32_t vertexCount) { return index >= 0 && index < vertexCount; }

} // namespace

// 0 is no Direct3D primitive type; D3D8Im2DPrimitiveCount gives 0 for the same unknown types.
uint32_t D3D8Im2DPrimitiveType(int32_t type) {
    switch (type) {
    case PRIMITIVE_LINE_LIST:
        return D3DPT_LINELIST;
    case PRIMITIVE_POLY_LINE:
        return D3DPT_LINESTRIP;
    case PRIMITIVE_TRIANGLE_LIST:
        return D3DPT_TRIANGLELIST;
    case PRIMITIVE_TRIANGLE_STRIP:
        return D3DPT_TRIANGLESTRIP;
    case PRIMITIVE_TRIANGLE_FAN:
        return D3DPT_TRIANGLEFAN;
    case PRIMITIVE_POINT_LIST:
        return D3DPT_POINTLIST;
    default:
        return 0;
    }
}

// Left-over vertices are dropped: 7 give 3 lines, 2 separate triangles, 6 joined lines or a strip
// of 5 triangles. The tests on n matter because it is unsigned, and 1 - 2 would wrap to a huge
// count.
uint32_t D3D8Im2DPrimitiveCount(int32_t type, uint32_t n) {
    switch (type) {
    case PRIMITIVE_LINE_LIST:
        return n / 2;
    case PRIMITIVE_POLY_LINE:
        return n >= 1 ? n - 1 : 0;
    case PRIMITIVE_TRIANGLE_LIST:
        return n / 3;
    case PRIMITIVE_TRIANGLE_STRIP:
    case PRIMITIVE_TRIANGLE_FAN:
        return n >= 2 ? n - 2 : 0;
    case PRIMITIVE_POINT_LIST:
        return n;
    default:
        return 0;
    }
}

bool D3D8Im2DOpen() {
    IDirect3DDevice8* device = g_d3d8.device;
    // Opening again gives back what an earlier open made.
    D3D8Im2DClose();
    if (!device) return false;
    // A buffer of its own is made only when the device lacks hardware transform and enough texture
    // memory is free. If creating it fails, ownBuffer stays 0 and Reserve uses the driver's
    // dynamic buffers.
    if (!(g_d3d8.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
        device->GetAvailableTextureMem() > kAvailableMemoryForOwnBuffer) {
        IDirect3DVertexBuffer8* buffer = nullptr;
        if (SUCCEEDED(device->CreateVertexBuffer(D3D8_IM2D_VERTEX_BUFFER_BYTES,
                                                 D3D8_IM2D_BUFFER_USAGE, D3D8_IM2D_FVF,
                                                 D3DPOOL_DEFAULT, &buffer)) &&
            buffer) {
            g_d3d8im2d.ownBuffer = 1;
            g_d3d8im2d.vertexBuffer = buffer;
        }
    }
    IDirect3DIndexBuffer8* indices = nullptr;
    // Indices are 16 bits, hence two bytes each. Without this buffer the open fails, yet the plain
    // draws still work through the dynamic buffers; only the truly indexed path is refused.
    if (SUCCEEDED(device->CreateIndexBuffer(D3D8_IM2D_MAX_INDICES * 2, D3D8_IM2D_BUFFER_USAGE,
                                            D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices)) &&
        indices) {
        g_d3d8im2d.indexBuffer = indices;
        return true;
    }
    D3D8Im2DClose();
    return false;
}

void D3D8Im2DClose() {
    // Only an own buffer is released. Stop has already released the dynamic buffers by this point,
    // so a pointer noted from them must not be used.
    if (g_d3d8im2d.ownBuffer && g_d3d8im2d.vertexBuffer) g_d3d8im2d.vertexBuffer->Release();
    if (g_d3d8im2d.indexBuffer) g_d3d8im2d.indexBuffer->Release();
    g_d3d8im2d = D3D8Im2DState{};
}

bool D3D8Im2DRenderLine(const Im2DVertex* vertices, int32_t vertexCount, int32_t index1,
                        int32_t index2) {
    Raster* raster = TargetRaster(false);
    // All checks come before Reserve, because leaving after it would keep the buffer locked.
    if (!raster || !vertices || !IndexInRange(index1, vertexCount) ||
        !IndexInRange(index2, vertexCount))
        return false;
    Im2DVertex* out = Reserve(2);
    if (!out) return false;
    float dx, dy;
    Offsets(raster, &dx, &dy);
    WriteVertex(&out[0], vertices[index1], dx, dy);
    WriteVertex(&out[1], vertices[index2], dx, dy);
    SetDrawState();
    return Draw(D3DPT_LINELIST, 1, 2);
}

bool D3D8Im2DRenderTriangle(const Im2DVertex* vertices, int32_t vertexCount, int32_t index1,
                            int32_t index2, int32_t index3) {
    Raster* raster = TargetRaster(false);
    if (!raster || !vertices || !IndexInRange(index1, vertexCount) ||
        !IndexInRange(index2, vertexCount) || !IndexInRange(index3, vertexCount))
        return false;
    Im2DVertex* out = Reserve(3);
    if (!out) return false;
    float dx, dy;
    Offsets(raster, &dx, &dy);
    WriteVertex(&out[0], vertices[index1], dx, dy);
    WriteVertex(&out[1], vertices[index2], dx, dy);
    WriteVertex(&out[2], vertices[index3], dx, dy);
    SetDrawState();
    return Draw(D3DPT_TRIANGLELIST, 1, 3);
}

bool D3D8Im2DRenderPrimitive(int32_t type, const Im2DVertex* vertices, int32_t vertexCount) {
    if (!vertices || vertexCount <= 0 || !g_d3d8.device) return false;
    // The one draw that also works outside a camera update, using the current raster context, or
    // no offset at all.
    Raster* raster = TargetRaster(true);
    const auto n = static_cast<uint32_t>(vertexCount);
    Im2DVertex* out = Reserve(n);
    if (!out) return false;
    float dx, dy;
    Offsets(raster, &dx, &dy);
    // Without an offset the vertices go over unchanged, so one block copy does.
    if (dx == 0.0f && dy == 0.0f) {
        std::memcpy(out, vertices, n * kStride);
    } else {
        for (uint32_t i = 0; i < n; ++i) WriteVertex(&out[i], vertices[i], dx, dy);
    }
    SetDrawState();
    return Draw(D3D8Im2DPrimitiveType(type), D3D8Im2DPrimitiveCount(type, n), n);
}

bool D3D8Im2DRenderIndexedPrimitive(int32_t type, const Im2DVertex* vertices, int32_t vertexCount,
                                    const uint16_t* indices, int32_t indexCount) {
    Raster* raster = TargetRaster(false);
    if (!raster || !vertices || !indices || vertexCount <= 0 || indexCount <= 0) return false;
    // Every index must name one of the given vertices.
    for (int32_t i = 0; i < indexCount; ++i)
        if (indices[i] >= vertexCount) return false;
    float dx, dy;
    Offsets(raster, &dx, &dy);
    const uint32_t d3dType = D3D8Im2DPrimitiveType(type);
    const uint32_t count = D3D8Im2DPrimitiveCount(type, static_cast<uint32_t>(indexCount));

    // Three indices into 100 vertices copy just 3 vertices. A quad of 4 vertices and 6 indices
    // goes on to the indexed path below, which copies 4 vertices and 6 indices.
    if (indexCount <= vertexCount) {
        // Few enough indices: expanded into a plain vertex stream.
        const auto n = static_cast<uint32_t>(indexCount);
        Im2DVertex* out = Reserve(n);
        if (!out) return false;
        for (uint32_t i = 0; i < n; ++i) WriteVertex(&out[i], vertices[indices[i]], dx, dy);
        SetDrawState();
        return Draw(d3dType, count, n);
    }

    if (!g_d3d8im2d.indexBuffer || static_cast<uint32_t>(indexCount) > D3D8_IM2D_MAX_INDICES)
        return false;
    const auto n = static_cast<uint32_t>(vertexCount);
    Im2DVertex* out = Reserve(n);
    if (!out) return false;
    for (uint32_t i = 0; i < n; ++i) WriteVertex(&out[i], vertices[i], dx, dy);
    // Unlocked before the index lock, so a failure there leaves nothing locked.
    g_d3d8im2d.vertexBuffer->Unlock();

    const auto ni = static_cast<uint32_t>(indexCount);
    uint8_t* data = nullptr;
    HRESULT hr;
    // The same scheme as in Reserve, counted in indices: append while they fit, otherwise start
    // again at 0 with fresh memory.
    if (g_d3d8im2d.indexPosition + ni > D3D8_IM2D_MAX_INDICES) {
        g_d3d8im2d.indexPosition = 0;
        hr = g_d3d8im2d.indexBuffer->Lock(0, ni * 2, &data, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    } else {
        hr = g_d3d8im2d.indexBuffer->Lock(g_d3d8im2d.indexPosition * 2, ni * 2, &data,
                                          D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
    }
    if (FAILED(hr) || !data) {
        // The vertices are already written, so their space is passed over although nothing is
        // drawn.
        g_d3d8im2d.vertexPosition += n;
        return false;
    }
    std::memcpy(data, indices, ni * 2);
    g_d3d8im2d.indexBuffer->Unlock();

    // The same states as SetDrawState, set here directly because the vertex buffer is already
    // unlocked.
    D3D8SetVertexShader(D3D8_IM2D_FVF);
    D3D8SetPixelShader(0);
    D3D8SetRenderState(D3DRS_CLIPPING, 0);
    D3D8SetRenderState(D3DRS_LIGHTING, 0);
    D3D8SetStreamSource(0, g_d3d8im2d.vertexBuffer, kStride);
    // The base vertex lets the caller's indices stay as they are: with vertexPosition at 40, index
    // 2 reads vertex 42. The positions may therefore move on only after the draw.
    D3D8SetIndices(g_d3d8im2d.indexBuffer, g_d3d8im2d.vertexPosition);
    D3D8FlushRenderStates();
    hr = g_d3d8.device->DrawIndexedPrimitive(d3dType, 0, n, g_d3d8im2d.indexPosition, count);
    g_d3d8im2d.indexPosition += ni;
    g_d3d8im2d.vertexPosition += n;
    return SUCCEEDED(hr);
}
