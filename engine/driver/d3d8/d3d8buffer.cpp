// Vertex and index buffers, the dynamic vertex buffers, shader records,
// capability and format queries and the camera containment tests.
#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"

namespace {

// Hands out Direct3D 8 vertex buffers and pixel shaders and records each in g_d3d8 with the
// address of the caller's variable, so that the variable can be nulled before a device reset and
// filled again after it. Vertex buffers given back stay on their list as idle entries for later
// requests. The dynamic buffers are ordinary entries of that list, filled piece by piece through
// the lock function, so the list must be created before them. Vertex shaders have a list of the
// same kind. The remaining functions query format support and test bounds against a camera's
// frustum planes.
constexpr uint32_t kVertexBufferUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC;

// The pool, the number of dynamic buffers and the release and restore steps all follow from this,
// so the caps must be filled in before the first buffer is made and must not change while buffers
// exist.
bool HardwareTnL() { return (g_d3d8.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0; }
// Direct3D 8 cannot reset a device while default-pool buffers exist, whereas system-memory ones
// survive the reset.
D3DPOOL VertexBufferPool() { return HardwareTnL() ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM; }

void Unlink(D3D8VertexBufferEntry* entry) {
    // Walks the links rather than the entries, so removing the head needs no special case. The
    // entry itself is not freed here.
    for (D3D8VertexBufferEntry** link = &g_d3d8.vertexBuffers; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            return;
        }
    }
}

// A null argument would match an entry whose buffer was released for a reset, so callers must rule
// null out first.
D3D8VertexBufferEntry* FindEntry(const IDirect3DVertexBuffer8* buffer) {
    for (D3D8VertexBufferEntry* e = g_d3d8.vertexBuffers; e; e = e->next)
        if (e->buffer == buffer) return e;
    return nullptr;
}

float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

} // namespace

bool D3D8VertexBufferListCreate() {
    // A second call keeps the existing list and its entries.
    if (g_d3d8.vertexBufferFreeList) return true;
    g_d3d8.vertexBuffers = nullptr;
    g_d3d8.vertexBufferFreeList = FreeListCreate(sizeof(D3D8VertexBufferEntry), 42, 4, 0, nullptr);
    return g_d3d8.vertexBufferFreeList != nullptr;
}

// Releases buffers still in use as well as idle ones and nulls their owners' variables, so those
// variables must still exist at this point.
void D3D8VertexBufferListDestroy() {
    D3D8VertexBufferEntry* e = g_d3d8.vertexBuffers;
    while (e) {
        // The link is read first because the entry goes back to the free list below.
        D3D8VertexBufferEntry* next = e->next;
        if (e->buffer) e->buffer->Release();
        if (e->owner) *e->owner = nullptr;
        EngineFreeListFree(g_d3d8.vertexBufferFreeList, e);
        e = next;
    }
    g_d3d8.vertexBuffers = nullptr;
    if (g_d3d8.vertexBufferFreeList) FreeListDestroy(g_d3d8.vertexBufferFreeList);
    g_d3d8.vertexBufferFreeList = nullptr;
}

// Looks for an idle buffer of exactly the same format and size, then for the largest idle entry to
// refill, and adds a new entry only when nothing is idle. The address in out is kept as the owner,
// so it must stay valid until the buffer is given back.
bool D3D8CreateVertexBuffer(uint32_t fvf, uint32_t size, IDirect3DVertexBuffer8** out) {
    if (!out || !g_d3d8.device || !g_d3d8.vertexBufferFreeList) return false;
    D3D8VertexBufferEntry* largest = nullptr;
    for (D3D8VertexBufferEntry* e = g_d3d8.vertexBuffers; e; e = e->next) {
        if (e->inUse) continue;
        // The buffer test skips idle entries that were emptied for a reset and not yet restored.
        if (e->fvf == fvf && e->size == size && e->buffer) {
            e->inUse = 1;
            e->owner = out;
            *out = e->buffer;
            return true;
        }
        // Remembered in case no exact match turns up. With idle sizes 100, 400 and 200 and a
        // request for 300, the entry of 400 is the one whose buffer is replaced.
        if (!largest || e->size > largest->size) largest = e;
    }
    D3D8VertexBufferEntry* entry = largest;
    if (entry) {
        // The old buffer goes before the new one is made, so its memory is available to the new
        // one.
        if (entry->buffer) entry->buffer->Release();
        entry->buffer = nullptr;
    } else {
        entry =
            static_cast<D3D8VertexBufferEntry*>(EngineFreeListAlloc(g_d3d8.vertexBufferFreeList));
        if (!entry) return false;
        *entry = {};
        entry->next = g_d3d8.vertexBuffers;
        g_d3d8.vertexBuffers = entry;
    }
    IDirect3DVertexBuffer8* buffer = nullptr;
    if (g_d3d8.device->CreateVertexBuffer(size, kVertexBufferUsage, fvf, VertexBufferPool(),
                                          &buffer) != D3D_OK ||
        !buffer) {
        // Whether the entry was new or recycled, it has no buffer by now, so it leaves the list
        // altogether.
        Unlink(entry);
        EngineFreeListFree(g_d3d8.vertexBufferFreeList, entry);
        return false;
    }
    *out = buffer;
    // The whole entry is overwritten next, so its place in the list has to be carried over.
    D3D8VertexBufferEntry* next = entry->next;
    *entry = {fvf, size, 1, buffer, out, next};
    return true;
}

// Only marks the entry idle; the buffer lives on for reuse. A buffer that is not on the list is
// left alone.
void D3D8DestroyVertexBuffer(IDirect3DVertexBuffer8* buffer) {
    if (!buffer) return;
    if (D3D8VertexBufferEntry* e = FindEntry(buffer)) {
        e->inUse = 0;
        // Without this, a later release or restore would write through the address of a variable
        // that may be gone.
        e->owner = nullptr;
    }
}

// Empties the entries but keeps their format, size and owner, from which
// D3D8RestoreDeviceVertexBuffers makes them again. System-memory buffers need neither step.
void D3D8ReleaseDeviceVertexBuffers() {
    if (!HardwareTnL()) return;
    for (D3D8VertexBufferEntry* e = g_d3d8.vertexBuffers; e; e = e->next) {
        if (!e->buffer) continue;
        e->buffer->Release();
        e->buffer = nullptr;
        if (e->owner) *e->owner = nullptr;
    }
}

// Recreates idle buffers too. The new buffers do not have their former contents, so owners must
// fill them again. After a failure a further call carries on, since entries that already have a
// buffer are skipped.
bool D3D8RestoreDeviceVertexBuffers() {
    if (!HardwareTnL()) return true;
    for (D3D8VertexBufferEntry* e = g_d3d8.vertexBuffers; e; e = e->next) {
        if (e->buffer) continue;
        if (FAILED(g_d3d8.device->CreateVertexBuffer(e->size, kVertexBufferUsage, e->fvf,
                                                     D3DPOOL_DEFAULT, &e->buffer)))
            return false;
        if (e->owner) *e->owner = e->buffer;
    }
    return true;
}

bool D3D8DynamicVertexBuffersCreate() {
    g_d3d8.currentDynamicBuffer = 0;
    // Slots are overwritten without giving back what they hold, so D3D8DynamicVertexBuffersRelease
    // must come before a second creation.
    for (D3D8DynamicVertexBuffer& slot : g_d3d8.dynamicBuffers) slot = {};
    // Without hardware transform the lock function stays on slot 0, so one buffer is enough.
    const int32_t slots = HardwareTnL() ? D3D8_DYNAMIC_VERTEX_BUFFERS : 1;
    for (int32_t i = 0; i < slots; ++i) {
        D3D8DynamicVertexBuffer& slot = g_d3d8.dynamicBuffers[i];
        // Format 0 ties the buffer to no fixed vertex layout, so vertices of differing strides can
        // share it. The slot's own field is the owner and is updated across a reset.
        if (!D3D8CreateVertexBuffer(0, D3D8_DYNAMIC_VERTEX_BUFFER_SIZE, &slot.buffer)) return false;
        slot.size = D3D8_DYNAMIC_VERTEX_BUFFER_SIZE;
    }
    return true;
}

void D3D8DynamicVertexBuffersRelease() {
    g_d3d8.currentDynamicBuffer = 0;
    for (D3D8DynamicVertexBuffer& slot : g_d3d8.dynamicBuffers) {
        D3D8DestroyVertexBuffer(slot.buffer);
        slot = {};
    }
}

// Finds room for vertexCount vertices and locks it. The caller draws from outBaseVertex and must
// unlock with D3D8VertexBufferUnlock. The outputs are written even when the lock itself fails, so
// they count only if the result is true.
bool D3D8DynamicVertexBufferLock(uint32_t stride, uint32_t vertexCount,
                                 IDirect3DVertexBuffer8** outBuffer, void** outData,
                                 uint32_t* outBaseVertex) {
    if (stride == 0 || !outBuffer || !outData || !outBaseVertex) return false;
    // A byte count that does not fit 32 bits would lock less than is written.
    if (vertexCount > UINT32_MAX / stride) return false;
    const uint32_t bytes = stride * vertexCount;
    // Rounds up to a whole number of vertices, because the position is returned as a vertex index.
    // With stride 24 and write offset 100, (100 + 23) / 24 * 24 gives 120, which is base vertex 5.
    auto rounded = [stride](uint32_t offset) { return (offset + stride - 1) / stride * stride; };
    uint32_t offset = 0;
    if (HardwareTnL()) {
        D3D8DynamicVertexBuffer* cur = &g_d3d8.dynamicBuffers[g_d3d8.currentDynamicBuffer];
        offset = rounded(cur->writeOffset);
        if (offset + bytes > cur->size) {
            bool found = false;
            // The current buffer is full, so the first one with enough room left takes over.
            for (uint32_t i = 0; i < D3D8_DYNAMIC_VERTEX_BUFFERS; ++i) {
                const D3D8DynamicVertexBuffer& s = g_d3d8.dynamicBuffers[i];
                if (rounded(s.writeOffset) + bytes <= s.size) {
                    g_d3d8.currentDynamicBuffer = i;
                    offset = rounded(s.writeOffset);
                    found = true;
                    break;
                }
            }
            if (!found) {
                // With no room anywhere, the next slot in turn is started afresh, which spreads
                // the discards over the buffers.
                g_d3d8.currentDynamicBuffer =
                    (g_d3d8.currentDynamicBuffer + 1) % D3D8_DYNAMIC_VERTEX_BUFFERS;
                offset = 0;
            }
        }
    } else {
        // Offset stays 0 on this path, so each lock starts the single buffer again.
        g_d3d8.currentDynamicBuffer = 0;
    }
    D3D8DynamicVertexBuffer& slot = g_d3d8.dynamicBuffers[g_d3d8.currentDynamicBuffer];
    // Can only happen with offset 0, since a request larger than the buffer never fits behind
    // earlier data.
    if (bytes > slot.size) {
        // A larger buffer replaces the slot's. The old one is given back only
        // once the new one exists, so a failed creation leaves the slot as it was.
        IDirect3DVertexBuffer8* old = slot.buffer;
        if (!D3D8CreateVertexBuffer(0, bytes, &slot.buffer)) return false;
        D3D8DestroyVertexBuffer(old);
        slot.size = bytes;
        offset = 0;
    }
    if (!slot.buffer) return false;
    uint8_t* data = nullptr;
    HRESULT hr;
    if (offset == 0) {
        // Discard lets the driver supply fresh memory while earlier draws still read the old
        // contents.
        hr = slot.buffer->Lock(0, bytes, &data, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
        slot.writeOffset = bytes;
        *outBaseVertex = 0;
    } else {
        // No-overwrite promises the driver that vertices already handed out stay untouched, so it
        // need not wait for pending draws. The promise holds because offset is never below the
        // previous write offset.
        hr = slot.buffer->Lock(offset, bytes, &data, D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
        slot.writeOffset = offset + bytes;
        *outBaseVertex = offset / stride;
    }
    *outBuffer = slot.buffer;
    *outData = data;
    return SUCCEEDED(hr);
}

bool D3D8VertexBufferUnlock(IDirect3DVertexBuffer8* buffer) {
    return buffer && SUCCEEDED(buffer->Unlock());
}

bool D3D8CreateIndexBuffer(uint32_t indexCount, IDirect3DIndexBuffer8** out) {
    if (!out || !g_d3d8.device) return false;
    // Indices are 16 bits, hence two bytes each. The managed pool survives a device reset, so no
    // list entry is needed.
    return SUCCEEDED(g_d3d8.device->CreateIndexBuffer(indexCount * 2, D3DUSAGE_WRITEONLY,
                                                      D3DFMT_INDEX16, D3DPOOL_MANAGED, out));
}

// ---------------------------------------------------------------------------
// Shader records

bool D3D8CreatePixelShader(const uint32_t* function, uint32_t* handle) {
    // Neither the function code nor the handle is copied into the record, only their addresses, so
    // both must outlive it.
    if (!handle || !g_d3d8.device) return false;
    if (FAILED(g_d3d8.device->CreatePixelShader(function, handle))) return false;
    if (!g_d3d8.pixelShaderFreeList)
        g_d3d8.pixelShaderFreeList =
            FreeListCreate(sizeof(D3D8PixelShaderRecord), 40, 4, 0, nullptr);
    auto* record =
        g_d3d8.pixelShaderFreeList
            ? static_cast<D3D8PixelShaderRecord*>(EngineFreeListAlloc(g_d3d8.pixelShaderFreeList))
            : nullptr;
    if (!record) {
        // A shader the driver cannot track would not survive a reset.
        g_d3d8.device->DeletePixelShader(*handle);
        *handle = 0;
        return false;
    }
    *record = {function, handle, g_d3d8.pixelShaders};
    g_d3d8.pixelShaders = record;
    return true;
}

void D3D8DeletePixelShader(uint32_t handle) {
    if (g_d3d8.device) g_d3d8.device->DeletePixelShader(handle);
    for (D3D8PixelShaderRecord** link = &g_d3d8.pixelShaders; *link; link = &(*link)->next) {
        D3D8PixelShaderRecord* r = *link;
        // Matched through the caller's variable, which must therefore still hold the handle during
        // this call.
        if (r->handleSlot && *r->handleSlot == handle) {
            *link = r->next;
            EngineFreeListFree(g_d3d8.pixelShaderFreeList, r);
            return;
        }
    }
}

bool D3D8SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) {
    return g_d3d8.device && SUCCEEDED(g_d3d8.device->SetPixelShaderConstant(reg, data, count));
}

// Keeps the records and zeroes the handles; a zero handle is what tells D3D8RestorePixelShaders to
// create the shader again.
void D3D8DeleteAllPixelShaders() {
    for (D3D8PixelShaderRecord* r = g_d3d8.pixelShaders; r; r = r->next) {
        if (r->handleSlot && *r->handleSlot) {
            g_d3d8.device->DeletePixelShader(*r->handleSlot);
            *r->handleSlot = 0;
        }
    }
}

bool D3D8RestorePixelShaders() {
    for (D3D8PixelShaderRecord* r = g_d3d8.pixelShaders; r; r = r->next) {
        if (r->handleSlot && *r->handleSlot == 0 &&
            FAILED(g_d3d8.device->CreatePixelShader(r->function, r->handleSlot)))
            return false;
    }
    return true;
}

void D3D8PixelShaderListDestroy() {
    // The shaders are deleted first, while the records that lead to their handles still exist.
    if (g_d3d8.device) D3D8DeleteAllPixelShaders();
    D3D8PixelShaderRecord* r = g_d3d8.pixelShaders;
    while (r) {
        D3D8PixelShaderRecord* next = r->next;
        EngineFreeListFree(g_d3d8.pixelShaderFreeList, r);
        r = next;
    }
    g_d3d8.pixelShaders = nullptr;
    if (g_d3d8.pixelShaderFreeList) FreeListDestroy(g_d3d8.pixelShaderFreeList);
    g_d3d8.pixelShaderFreeList = nullptr;
}

void D3D8DeleteAllVertexShaders() {
    for (D3D8VertexShaderRecord* r = g_d3d8.vertexShaders; r; r = r->next) {
        if (r->handleSlot && *r->handleSlot) {
            g_d3d8.device->DeleteVertexShader(*r->handleSlot);
            *r->handleSlot = 0;
        }
    }
    // A recreated shader may receive the same handle, and D3D8SetVertexShader would then skip the
    // device call.
    g_d3d8cache.vertexShader = D3D8_CACHE_UNSET;
}

bool D3D8RestoreVertexShaders() {
    for (D3D8VertexShaderRecord* r = g_d3d8.vertexShaders; r; r = r->next) {
        if (r->handleSlot && *r->handleSlot == 0 &&
            FAILED(g_d3d8.device->CreateVertexShader(r->declaration, r->function, r->handleSlot,
                                                     r->usage)))
            return false;
    }
    return true;
}

void D3D8VertexShaderListDestroy() {
    if (g_d3d8.device) D3D8DeleteAllVertexShaders();
    D3D8VertexShaderRecord* r = g_d3d8.vertexShaders;
    while (r) {
        D3D8VertexShaderRecord* next = r->next;
        EngineFreeListFree(g_d3d8.vertexShaderFreeList, r);
        r = next;
    }
    g_d3d8.vertexShaders = nullptr;
    if (g_d3d8.vertexShaderFreeList) FreeListDestroy(g_d3d8.vertexShaderFreeList);
    g_d3d8.vertexShaderFreeList = nullptr;
}

// ---------------------------------------------------------------------------
// Capabilities, formats, frustum containment

const D3DCAPS8* D3D8GetCaps() { return &g_d3d8.caps; }

// The format must exist as a depth surface and also work with a render target in the display
// mode's format.
bool D3D8IsDepthFormatSupported(D3DFORMAT format) {
    IDirect3D8* d3d = g_d3d8.direct3d;
    const D3DFORMAT mode = g_d3d8.currentMode.format;
    return d3d &&
           SUCCEEDED(d3d->CheckDeviceFormat(g_d3d8.adapter, D3DDEVTYPE_HAL, mode,
                                            D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format)) &&
           SUCCEEDED(
               d3d->CheckDepthStencilMatch(g_d3d8.adapter, D3DDEVTYPE_HAL, mode, mode, format));
}

bool D3D8IsTextureFormatSupported(D3DFORMAT format) {
    IDirect3D8* d3d = g_d3d8.direct3d;
    return d3d && SUCCEEDED(d3d->CheckDeviceFormat(g_d3d8.adapter, D3DDEVTYPE_HAL,
                                                   g_d3d8.currentMode.format, 0, D3DRTYPE_TEXTURE,
                                                   format));
}

// Besides being a render target texture, the format must pair with the automatic depth buffer's
// format.
bool D3D8IsRenderTargetFormatSupported(D3DFORMAT format) {
    IDirect3D8* d3d = g_d3d8.direct3d;
    const D3DFORMAT mode = g_d3d8.currentMode.format;
    return d3d &&
           SUCCEEDED(d3d->CheckDeviceFormat(g_d3d8.adapter, D3DDEVTYPE_HAL, mode,
                                            D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format)) &&
           SUCCEEDED(d3d->CheckDepthStencilMatch(g_d3d8.adapter, D3DDEVTYPE_HAL, mode, format,
                                                 g_d3d8.presentParameters.AutoDepthStencilFormat));
}

bool D3D8CameraSphereFullyInside(const Camera* camera, const Sphere* sphere) {
    for (const FrustumPlane& p : camera->frustumPlanes) {
        // The normals point outwards, so inside is negative. A centre 2 inside a plane fails with
        // radius 3 (-2 > -3) and passes with radius 2, so touching counts as inside.
        if (Dot(p.normal, sphere->centre) - p.distance > -sphere->radius) return false;
    }
    return true;
}

bool D3D8CameraBoxFullyInside(const Camera* camera, const BoundingBox* box) {
    for (const FrustumPlane& p : camera->frustumPlanes) {
        // One corner per plane is enough if the flags select the one furthest along the outward
        // normal: when that corner is inside, so are the other seven.
        const Vector3 corner = {p.closestX ? box->maximum.x : box->minimum.x,
                                p.closestY ? box->maximum.y : box->minimum.y,
                                p.closestZ ? box->maximum.z : box->minimum.z};
        if (Dot(p.normal, corner) > p.distance) return false;
    }
    return true;
}
