// Device-state caches and draw calls.
#include "engine/driver/d3d8/d3d8cache.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/plcore/matrix.h"

// Keeps a copy of what was last sent to the Direct3D 8 device and skips calls that would set the
// same thing again. The setters compare with g_d3d8cache, call the device on a difference and
// record the new value, so state changed on the device behind their back goes unnoticed until the
// caches are reset. Transforms are copied into blocks from a free list and lights into an array
// that grows on demand. The draw calls flush pending render states, then turn element counts into
// the primitive counts Direct3D expects.
D3D8CacheState g_d3d8cache = [] {
    D3D8CacheState s{};
    // Zero cannot stand for unset, because it is a value a caller may really ask for, such as no
    // pixel shader.
    s.vertexShader = D3D8_CACHE_UNSET;
    s.pixelShader = D3D8_CACHE_UNSET;
    s.baseVertexIndex = D3D8_CACHE_UNSET;
    s.ambientLight[3] = 1.0f;
    return s;
}();

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// About 1/255, which takes a colour byte to the range 0 to 1.
constexpr float kByteToUnit = 0.003921569f;

// Compares bits, not values: 0.0 and -0.0 differ, which costs at most a redundant device call, and
// a NaN equals its own copy.
bool SameWords(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// The block comes with no matrix in it, so the caller must copy one in. Null means no memory; the
// transform is then sent to the device without being cached.
float* TakeTransformEntry() {
    if (!g_d3d8cache.transformFreeList) {
        g_d3d8cache.transformFreeList = FreeListCreate(64, 15, 16, 0, nullptr);
        if (!g_d3d8cache.transformFreeList) return nullptr;
    }
    return static_cast<float*>(EngineFreeListAlloc(g_d3d8cache.transformFreeList));
}

void GiveBackTransforms() {
    for (float*& slot : g_d3d8cache.transforms) {
        if (slot && g_d3d8cache.transformFreeList)
            EngineFreeListFree(g_d3d8cache.transformFreeList, slot);
        // A null slot reads as identity in D3D8GetTransform and makes the next D3D8SetTransform
        // reach the device.
        slot = nullptr;
    }
}

void FreeLights() {
    if (g_d3d8cache.lights) EngineFree(g_d3d8cache.lights);
    g_d3d8cache.lights = nullptr;
    g_d3d8cache.lightCount = 0;
}

// Sends without comparing; D3D8SetWorldMatrix has already decided that the call is needed and set
// worldIsIdentity.
bool SetWorld(const float* m) {
    float*& slot = g_d3d8cache.transforms[D3D8_TRANSFORM_WORLD];
    if (!slot) slot = TakeTransformEntry();
    const HRESULT hr =
        g_d3d8.device->SetTransform(D3D8_TRANSFORM_WORLD, reinterpret_cast<const D3DMATRIX*>(m));
    if (slot) std::memcpy(slot, m, 64);
    return SUCCEEDED(hr);
}

bool EqualVector(const D3DVECTOR& a, const D3DVECTOR& b) { return SameWords(&a, &b, sizeof a); }
bool EqualFloat(float a, float b) { return SameWords(&a, &b, sizeof a); }

} // namespace

IDirect3DVertexBuffer8* D3D8UnsetVertexBuffer() {
    // All bits set, a value no real buffer has. Null would not do, since it is a valid request to
    // unbind. The pointer is for comparison only and must not be dereferenced.
    return reinterpret_cast<IDirect3DVertexBuffer8*>(~uintptr_t{0});
}
IDirect3DIndexBuffer8* D3D8UnsetIndexBuffer() {
    return reinterpret_cast<IDirect3DIndexBuffer8*>(~uintptr_t{0});
}

void D3D8TransformCacheReset() {
    // Cleared although the world slot is set to identity below, so the first identity passed to
    // D3D8SetWorldMatrix still reaches the device.
    g_d3d8cache.worldIsIdentity = 0;
    if (!g_d3d8cache.transformFreeList) {
        for (float*& slot : g_d3d8cache.transforms) slot = nullptr;
    } else {
        // The slots are emptied before the purge, so none is left pointing into the list's memory.
        GiveBackTransforms();
        FreeListPurge(g_d3d8cache.transformFreeList);
    }
    float* world = TakeTransformEntry();
    if (world) std::memcpy(world, kIdentity, 64);
    g_d3d8cache.transforms[D3D8_TRANSFORM_WORLD] = world;
}

// Touches only the cached copies and makes no device call. The ambient light colour is kept.
void D3D8DeviceCachesReset() {
    g_d3d8cache.streamStride = 0;
    g_d3d8cache.vertexShader = D3D8_CACHE_UNSET;
    g_d3d8cache.pixelShader = D3D8_CACHE_UNSET;
    g_d3d8cache.streamBuffer = D3D8UnsetVertexBuffer();
    g_d3d8cache.indexBuffer = D3D8UnsetIndexBuffer();
    g_d3d8cache.baseVertexIndex = D3D8_CACHE_UNSET;
    D3D8TransformCacheReset();
    FreeLights();
    std::memset(&g_d3d8cache.material, 0, sizeof g_d3d8cache.material);
}

void D3D8DeviceCachesRelease() {
    // Must precede the destruction of the free list that the blocks came from.
    GiveBackTransforms();
    if (g_d3d8cache.transformFreeList) FreeListDestroy(g_d3d8cache.transformFreeList);
    g_d3d8cache.transformFreeList = nullptr;
    FreeLights();
    if (IDirect3DDevice8* device = g_d3d8.device) {
        // The device holds references to bound textures and buffers, so unbinding them lets their
        // memory go once their owners release them.
        for (uint32_t stage = 0; stage < 8; ++stage) device->SetTexture(stage, nullptr);
        device->SetStreamSource(0, nullptr, 0);
        device->SetIndices(nullptr, 0);
    }
    g_d3d8cache.streamBuffer = D3D8UnsetVertexBuffer();
    g_d3d8cache.indexBuffer = D3D8UnsetIndexBuffer();
}

bool D3D8SetVertexShader(uint32_t handle) {
    if (handle == g_d3d8cache.vertexShader) return true;
    if (FAILED(g_d3d8.device->SetVertexShader(handle))) {
        // After a failure the device's state is uncertain, so the next call is sent whatever its
        // handle.
        g_d3d8cache.vertexShader = D3D8_CACHE_UNSET;
        return false;
    }
    g_d3d8cache.vertexShader = handle;
    return true;
}

bool D3D8SetPixelShader(uint32_t handle) {
    if (handle == g_d3d8cache.pixelShader) return true;
    if (FAILED(g_d3d8.device->SetPixelShader(handle))) {
        g_d3d8cache.pixelShader = D3D8_CACHE_UNSET;
        return false;
    }
    g_d3d8cache.pixelShader = handle;
    return true;
}

bool D3D8SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer, uint32_t stride) {
    // The stride counts as well, since one buffer can hold vertices of different sizes.
    if (buffer == g_d3d8cache.streamBuffer && stride == g_d3d8cache.streamStride) return true;
    g_d3d8cache.streamBuffer = buffer;
    g_d3d8cache.streamStride = stride;
    return SUCCEEDED(g_d3d8.device->SetStreamSource(stream, buffer, stride));
}

bool D3D8SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t baseVertexIndex) {
    // Direct3D 8 takes the base vertex together with the index buffer and not in the draw call, so
    // a new base alone needs a device call.
    if (buffer == g_d3d8cache.indexBuffer && baseVertexIndex == g_d3d8cache.baseVertexIndex)
        return true;
    g_d3d8cache.indexBuffer = buffer;
    g_d3d8cache.baseVertexIndex = baseVertexIndex;
    return SUCCEEDED(g_d3d8.device->SetIndices(buffer, baseVertexIndex));
}

bool D3D8SetTransform(uint32_t state, const float* matrix) {
    if (state >= D3D8_TRANSFORM_STATES) return false;
    // A null matrix stands for identity.
    const float* m = matrix ? matrix : kIdentity;
    float*& slot = g_d3d8cache.transforms[state];
    if (slot && SameWords(slot, m, 64)) return true;
    if (!slot) slot = TakeTransformEntry();
    const HRESULT hr = g_d3d8.device->SetTransform(state, reinterpret_cast<const D3DMATRIX*>(m));
    if (slot) std::memcpy(slot, m, 64);
    // Keeps the flag in step for D3D8SetWorldMatrix, which relies on it to skip identities.
    if (state == D3D8_TRANSFORM_WORLD)
        g_d3d8cache.worldIsIdentity = SameWords(m, kIdentity, 64) ? 1 : 0;
    return SUCCEEDED(hr);
}

// Answers from the cache without asking the device. A transform not set so far, or a state out of
// range, gives identity.
void D3D8GetTransform(uint32_t state, float* out) {
    if (!out) return;
    const float* slot = state < D3D8_TRANSFORM_STATES ? g_d3d8cache.transforms[state] : nullptr;
    std::memcpy(out, slot ? slot : kIdentity, 64);
}

bool D3D8SetWorldMatrix(const Matrix* matrix) {
    // The flag settles the identity case without building or comparing a matrix.
    if (!matrix || (matrix->flags & MATRIX_FLAG_IDENTITY)) {
        if (g_d3d8cache.worldIsIdentity) return true;
        g_d3d8cache.worldIsIdentity = 1;
        return SetWorld(kIdentity);
    }
    // The engine's matrix has no fourth column, so 0, 0, 0, 1 is filled in; the translation lands
    // in the last row, as Direct3D's row vectors need.
    const float m[16] = {matrix->right.x,    matrix->right.y,    matrix->right.z,    0,
                         matrix->up.x,       matrix->up.y,       matrix->up.z,       0,
                         matrix->at.x,       matrix->at.y,       matrix->at.z,       0,
                         matrix->position.x, matrix->position.y, matrix->position.z, 1};
    const float* slot = g_d3d8cache.transforms[D3D8_TRANSFORM_WORLD];
    if (g_d3d8cache.worldIsIdentity || !slot || !SameWords(slot, m, 64)) {
        g_d3d8cache.worldIsIdentity = 0;
        return SetWorld(m);
    }
    return true;
}

// Builds the material from the surface and, when modulate is set, the colour. The ambient light is
// multiplied in here, so a change to it shows only after the next call.
bool D3D8SetSurfaceProperties(const uint8_t colour[4], const SurfaceProperties* surface,
                              uint32_t modulate) {
    D3DMATERIAL8 material{};
    const float* light = g_d3d8cache.ambientLight;
    uint32_t word;
    std::memcpy(&word, colour, 4);
    // Opaque white would multiply by one, so it takes the shorter path. The test works in either
    // byte order because all four bytes are equal.
    if (!modulate || word == 0xFFFFFFFFu) {
        const float d = surface->diffuse;
        material.Diffuse = {d, d, d, 1.0f};
        if (surface->ambient == 1.0f) {
            material.Ambient = {light[0], light[1], light[2], 1.0f};
        } else {
            const float a = surface->ambient;
            material.Ambient = {light[0] * a, light[1] * a, light[2] * a, 1.0f};
        }
    } else {
        // The byte scale is folded in once. With diffuse 0.5 and a colour byte of 128, the result
        // is 128 * 0.5 / 255, about 0.25.
        const float d = surface->diffuse * kByteToUnit;
        const float a = surface->ambient * kByteToUnit;
        const float alpha = colour[3] * kByteToUnit;
        material.Diffuse = {colour[0] * d, colour[1] * d, colour[2] * d, alpha};
        material.Ambient = {colour[0] * light[0] * a, colour[1] * light[1] * a,
                            colour[2] * light[2] * a, alpha};
    }
    // Sixteen bytes are the four floats of a colour. The other fields are zero in each material
    // built here, so they need no comparison.
    if (SameWords(&material.Diffuse, &g_d3d8cache.material.Diffuse, 16) &&
        SameWords(&material.Ambient, &g_d3d8cache.material.Ambient, 16))
        return true;
    const HRESULT hr = g_d3d8.device->SetMaterial(&material);
    g_d3d8cache.material = material;
    return SUCCEEDED(hr);
}

bool D3D8LightsEqual(const D3DLIGHT8* a, const D3DLIGHT8* b) {
    if (a->Type != b->Type || !EqualFloat(a->Diffuse.r, b->Diffuse.r) ||
        !EqualFloat(a->Diffuse.g, b->Diffuse.g) || !EqualFloat(a->Diffuse.b, b->Diffuse.b))
        return false;
    // Past type and diffuse colour, the comparison depends on the type: a directional light's
    // position, for instance, has no effect and is ignored.
    switch (a->Type) {
    case D3DLIGHT_POINT:
        return EqualVector(a->Position, b->Position) && EqualFloat(a->Range, b->Range);
    case D3DLIGHT_SPOT:
        return EqualVector(a->Position, b->Position) && EqualVector(a->Direction, b->Direction) &&
               EqualFloat(a->Range, b->Range) && EqualFloat(a->Theta, b->Theta) &&
               EqualFloat(a->Phi, b->Phi);
    case D3DLIGHT_DIRECTIONAL:
        return EqualVector(a->Direction, b->Direction);
    default:
        return true;
    }
}

bool D3D8SetLight(int32_t index, const D3DLIGHT8* light) {
    if (index < 0 || !light) return false;
    // A slot that was only zero-filled has type 0, which is no Direct3D light type, so a real
    // light does not match it.
    if (index < g_d3d8cache.lightCount && D3D8LightsEqual(light, &g_d3d8cache.lights[index].light))
        return true;
    if (index >= g_d3d8cache.lightCount) {
        const size_t count = static_cast<size_t>(index) + 1;
        auto* grown = static_cast<D3D8LightSlot*>(
            g_d3d8cache.lights ? EngineRealloc(g_d3d8cache.lights, count * sizeof(D3D8LightSlot))
                               : EngineMalloc(count * sizeof(D3D8LightSlot)));
        if (!grown) return false;
        // Indices may be skipped. With 2 slots and index 5 the array grows to 6, and slots 2 to 5
        // start zeroed and disabled. This needs the old count, so lightCount changes afterwards.
        std::memset(grown + g_d3d8cache.lightCount, 0,
                    (count - static_cast<size_t>(g_d3d8cache.lightCount)) * sizeof(D3D8LightSlot));
        g_d3d8cache.lights = grown;
        g_d3d8cache.lightCount = static_cast<int32_t>(count);
    }
    const HRESULT hr = g_d3d8.device->SetLight(static_cast<uint32_t>(index), light);
    g_d3d8cache.lights[index].light = *light;
    return SUCCEEDED(hr);
}

bool D3D8EnableLight(int32_t index, uint32_t enable) {
    // A light that was never set has no slot; the request is dropped and counts as success, so
    // D3D8SetLight has to come first.
    if (index < 0 || index >= g_d3d8cache.lightCount) return true;
    D3D8LightSlot& slot = g_d3d8cache.lights[index];
    // Reduced to 0 or 1 so that different nonzero values compare as equal.
    enable = enable ? 1 : 0;
    if (slot.enabled == enable) return true;
    slot.enabled = enable;
    return SUCCEEDED(g_d3d8.device->LightEnable(static_cast<uint32_t>(index), enable));
}

// Sends the cached lights without comparing, for a device that has lost them while the cache has
// not.
bool D3D8RestoreLights() {
    bool ok = true;
    for (int32_t i = 0; i < g_d3d8cache.lightCount; ++i) {
        const D3D8LightSlot& slot = g_d3d8cache.lights[i];
        g_d3d8.device->SetLight(static_cast<uint32_t>(i), &slot.light);
        ok = SUCCEEDED(g_d3d8.device->LightEnable(static_cast<uint32_t>(i), slot.enabled));
    }
    return ok;
}

uint32_t D3D8PrimitiveCount(uint32_t type, uint32_t n, bool indexed) {
    switch (type) {
    case 1: // point list
        // Direct3D 8 does not draw point lists through the indexed call.
        return indexed ? 0 : n;
    case 2: // line list
        return n / 2;
    case 3: // line strip; too few elements draw nothing
        // The count is unsigned, so 0 - 1 would wrap to over four billion lines.
        return n >= 1 ? n - 1 : 0;
    case 4: // triangle list
        // Leftover elements are dropped: 7 give 2 triangles. As a strip or fan the same 7 give 5.
        return n / 3;
    case 5: // triangle strip
    case 6: // triangle fan
        return n >= 2 ? n - 2 : 0;
    default:
        return 0;
    }
}

namespace {
uint32_t s_drawCalls = 0;
} // namespace

uint32_t D3D8DrawCallCount() { return s_drawCalls; }

void D3D8FlushQueuedDraws() {
    if (g_d3d8.device) D3D8FlushCommands(g_d3d8.device);
}

void D3D8FinishQueuedDraws() {
    if (g_d3d8.device) D3D8FinishCommands(g_d3d8.device);
}

bool D3D8DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t vertexCount) {
    // Counted before the device is called, so failed and empty draws are included.
    ++s_drawCalls;
    D3D8FlushRenderStates();
    return SUCCEEDED(g_d3d8.device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(type), startVertex,
                                                  D3D8PrimitiveCount(type, vertexCount, false)));
}

bool D3D8DrawIndexedPrimitive(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                              uint32_t startIndex, uint32_t indexCount) {
    ++s_drawCalls;
    D3D8FlushRenderStates();
    // The primitive count comes from indexCount; minIndex and vertexCount only tell the device
    // which range of vertices the indices use, relative to the base vertex given to
    // D3D8SetIndices.
    return SUCCEEDED(g_d3d8.device->DrawIndexedPrimitive(
        static_cast<D3DPRIMITIVETYPE>(type), minIndex, vertexCount, startIndex,
        D3D8PrimitiveCount(type, indexCount, true)));
}
