// Test doubles of the Direct3D 8 layer: an adapter whose modes, capabilities
// and accepted formats a test chooses, and a device that records every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d8/d3d8.h"

// One recorded device call: its name and its arguments as 64-bit words.
struct D3DCall {
    std::string name;
    std::vector<uint64_t> args;
};

// A vertex buffer held in ordinary memory. It never refuses a lock; it notes the range and flags
// asked for, and a test reads them back to learn how the buffer layer used it.
class FakeVertexBuffer final : public IDirect3DVertexBuffer8 {
public:
    struct LockCall {
        uint32_t offset, size, flags;
    };
    // The storage gets at least one byte, because data() of an empty vector may be null. A buffer
    // of length 0 therefore still locks to a real pointer, while `length` keeps the 0 that was
    // asked for.
    FakeVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool)
        : length(length), usage(usage), fvf(fvf), pool(pool), data(length ? length : 1) {}
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override;
    HRESULT GetDevice(IDirect3DDevice8**) override { return D3DERR_INVALIDCALL; }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    // Every lock returns memory from the same storage, whatever the flags say, so a discard keeps
    // the old bytes. Offset and size are only recorded; the caller keeps them within `length`.
    HRESULT Lock(uint32_t offset, uint32_t size, uint8_t** out, uint32_t flags) override {
        locks.push_back({offset, size, flags});
        *out = data.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override {
        ++unlocks;
        return D3D_OK;
    }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override {
        *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
        return D3D_OK;
    }

    uint32_t refs = 1;
    uint32_t length, usage, fvf;
    D3DPOOL pool;
    std::vector<uint8_t> data;
    // In call order, so the last element is the latest lock; nothing here empties the list.
    std::vector<LockCall> locks;
    int unlocks = 0;
};

// An index buffer that deletes itself with its last reference, so an instance that gets released
// to zero has to come from new.
class FakeIndexBuffer final : public IDirect3DIndexBuffer8 {
public:
    // Without a length there is no storage, and Lock refuses such a buffer; it serves where only
    // the pointer or the reference count matters.
    FakeIndexBuffer() = default;
    explicit FakeIndexBuffer(uint32_t length) : data(length) {}
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override {
        // The count dies with the object, so the zero is returned as a constant and `refs` isn't
        // read after the delete.
        if (--refs == 0) {
            delete this;
            return 0;
        }
        return refs;
    }
    HRESULT GetDevice(IDirect3DDevice8**) override { return D3DERR_INVALIDCALL; }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    // Lockable only when made with a length (by a device that records).
    HRESULT Lock(uint32_t offset, uint32_t size, uint8_t** out, uint32_t) override {
        // The size is compared with what remains after the offset, not added to it, because a
        // 32-bit sum could wrap. With 600 bytes, offset 4 and size 0xFFFFFFFE would add up to 2,
        // but 0xFFFFFFFE is above 596 and is refused. Offset 600 with size 0 passes.
        if (data.empty() || offset > data.size() || size > data.size() - offset)
            return D3DERR_INVALIDCALL;
        *out = data.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override { return D3D_OK; }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC*) override { return D3DERR_INVALIDCALL; }
    uint32_t refs = 1;
    std::vector<uint8_t> data;
};

// A texture that exists only to be bound.
class FakeTexture final : public IDirect3DTexture8 {
public:
    uint32_t AddRef() override { return ++refs; }
    // Only counts: reaching zero deletes nothing, so the texture can be a local variable and a
    // test can still read `refs` afterwards.
    uint32_t Release() override { return --refs; }
    HRESULT GetDevice(IDirect3DDevice8**) override { return D3DERR_INVALIDCALL; }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    uint32_t GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(uint32_t, D3DSURFACE_DESC*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetSurfaceLevel(uint32_t, IDirect3DSurface8**) override { return D3DERR_INVALIDCALL; }
    HRESULT LockRect(uint32_t, D3DLOCKED_RECT*, const RECT*, uint32_t) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT UnlockRect(uint32_t) override { return D3DERR_INVALIDCALL; }
    uint32_t refs = 1;
};

// A device that draws nothing. Methods that go through Log leave an entry in `calls` and can be
// told to fail; others, such as SetViewport and SetRenderTarget, succeed without a trace, so
// counting them gives 0. State getters such as GetRenderState and GetTransform answer
// D3DERR_INVALIDCALL, so code under test has to keep its own copy of what it set.
class RecordingDevice final : public IDirect3DDevice8 {
public:
    RecordingDevice();
    ~RecordingDevice() override;

    // Calls named `name` since the last Clear.
    int Count(const std::string& name) const;
    std::vector<D3DCall> Named(const std::string& name) const;
    // Without arguments this empties the record; the six-argument overload below is the Direct3D
    // call and adds an entry. Saved matrices, materials and pending failures stay as they are.
    void Clear() { calls.clear(); }

    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override;

    HRESULT TestCooperativeLevel() override { return D3D_OK; }
    uint32_t GetAvailableTextureMem() override { return 64u << 20; }
    HRESULT ResourceManagerDiscardBytes(uint32_t) override { return D3D_OK; }
    HRESULT GetDirect3D(IDirect3D8**) override { return D3DERR_INVALIDCALL; }
    HRESULT GetDeviceCaps(D3DCAPS8*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetDisplayMode(D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return Log("Reset", {}); }
    HRESULT Present(const RECT*, const RECT*, SDL_Window*, const void*) override {
        return Log("Present", {});
    }
    HRESULT GetBackBuffer(uint32_t, D3DBACKBUFFER_TYPE, IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateTexture(uint32_t, uint32_t, uint32_t, uint32_t, D3DFORMAT, D3DPOOL,
                          IDirect3DTexture8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override;
    HRESULT CreateRenderTarget(uint32_t, uint32_t, D3DFORMAT, D3DMULTISAMPLE_TYPE, uint32_t,
                               IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateDepthStencilSurface(uint32_t, uint32_t, D3DFORMAT, D3DMULTISAMPLE_TYPE,
                                      IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateImageSurface(uint32_t, uint32_t, D3DFORMAT, IDirect3DSurface8**) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CopyRects(IDirect3DSurface8*, const RECT*, uint32_t, IDirect3DSurface8*,
                      const POINT*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT SetRenderTarget(IDirect3DSurface8*, IDirect3DSurface8*) override { return D3D_OK; }
    // Clears the output before failing, so a caller that tests the pointer instead of the result
    // finds null and not a stale value.
    HRESULT GetRenderTarget(IDirect3DSurface8** surface) override {
        *surface = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) override {
        *surface = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT BeginScene() override { return Log("BeginScene", {}); }
    HRESULT EndScene() override { return Log("EndScene", {}); }
    HRESULT Clear(uint32_t, const D3DRECT*, uint32_t, D3DCOLOR, float, uint32_t) override {
        return Log("Clear", {});
    }
    HRESULT SetViewport(const D3DVIEWPORT8*) override { return D3D_OK; }
    HRESULT GetViewport(D3DVIEWPORT8*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetPaletteEntries(uint32_t, const PALETTEENTRY*) override { return D3D_OK; }
    HRESULT GetPaletteEntries(uint32_t, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetCurrentTexturePalette(uint32_t number) override {
        return Log("SetCurrentTexturePalette", {number});
    }
    HRESULT GetCurrentTexturePalette(uint32_t*) override { return D3DERR_INVALIDCALL; }

    // The matrix doesn't fit in a 64-bit word, so it goes to `transforms` and the entry holds just
    // the state. It is stored before Log decides the result, so a call made to fail leaves its
    // matrix too. Entry n of the SetTransform calls pairs with matrix n only until `calls` is
    // cleared.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
        transforms.push_back(*matrix);
        return Log("SetTransform", {state});
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetMaterial(const D3DMATERIAL8* material) override {
        materials.push_back(*material);
        return Log("SetMaterial", {});
    }
    HRESULT GetMaterial(D3DMATERIAL8*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetLight(uint32_t index, const D3DLIGHT8*) override { return Log("SetLight", {index}); }
    HRESULT GetLight(uint32_t, D3DLIGHT8*) override { return D3DERR_INVALIDCALL; }
    HRESULT LightEnable(uint32_t index, uint32_t enable) override {
        return Log("LightEnable", {index, enable});
    }
    HRESULT GetLightEnable(uint32_t, uint32_t*) override { return D3DERR_INVALIDCALL; }
    // The value isn't remembered or compared with an earlier one, so setting the same state twice
    // leaves two entries. That shows whether the layer above filters repeated states.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) override {
        return Log("SetRenderState", {state, value});
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, uint32_t*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetTexture(uint32_t stage, IDirect3DBaseTexture8* texture) override {
        // The pointer is stored as an integer: a test compares it with the address of its texture,
        // and unbinding shows up as 0.
        return Log("SetTexture", {stage, reinterpret_cast<uintptr_t>(texture)});
    }
    HRESULT GetTexture(uint32_t, IDirect3DBaseTexture8**) override { return D3DERR_INVALIDCALL; }
    HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type,
                                 uint32_t value) override {
        return Log("SetTextureStageState", {stage, type, value});
    }
    HRESULT GetTextureStageState(uint32_t, D3DTEXTURESTAGESTATETYPE, uint32_t*) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT ValidateDevice(uint32_t* passes) override {
        *passes = 1;
        return D3D_OK;
    }
    // Vertex and pixel shaders draw handles from one counter, so the two kinds don't share a
    // number and the first handle is 1. Here the handle is written before the call is logged, so
    // it is set even when the call is made to fail.
    HRESULT CreateVertexShader(const uint32_t*, const uint32_t*, uint32_t* handle,
                               uint32_t) override {
        *handle = ++lastHandle;
        return Log("CreateVertexShader", {});
    }
    HRESULT SetVertexShader(uint32_t handle) override { return Log("SetVertexShader", {handle}); }
    HRESULT GetVertexShader(uint32_t*) override { return D3DERR_INVALIDCALL; }
    HRESULT DeleteVertexShader(uint32_t handle) override {
        return Log("DeleteVertexShader", {handle});
    }
    HRESULT CreatePixelShader(const uint32_t*, uint32_t* handle) override {
        const HRESULT hr = Log("CreatePixelShader", {});
        // A failed creation leaves the caller's handle alone and doesn't use up a number.
        if (SUCCEEDED(hr)) *handle = ++lastHandle;
        return hr;
    }
    HRESULT SetPixelShader(uint32_t handle) override { return Log("SetPixelShader", {handle}); }
    HRESULT DeletePixelShader(uint32_t handle) override {
        return Log("DeletePixelShader", {handle});
    }
    HRESULT SetPixelShaderConstant(uint32_t reg, const void*, uint32_t count) override {
        return Log("SetPixelShaderConstant", {reg, count});
    }
    HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer,
                            uint32_t stride) override {
        return Log("SetStreamSource", {stream, reinterpret_cast<uintptr_t>(buffer), stride});
    }
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t base) override {
        return Log("SetIndices", {reinterpret_cast<uintptr_t>(buffer), base});
    }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t start, uint32_t count) override {
        return Log("DrawPrimitive", {type, start, count});
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t vertexCount,
                                 uint32_t startIndex, uint32_t count) override {
        // The words keep the parameter order, so the number of primitives is the last one,
        // args[4].
        return Log("DrawIndexedPrimitive", {type, minIndex, vertexCount, startIndex, count});
    }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, uint32_t, const void*, uint32_t) override {
        return Log("DrawPrimitiveUP", {});
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, uint32_t, uint32_t, uint32_t, const void*,
                                   D3DFORMAT, const void*, uint32_t) override {
        return Log("DrawIndexedPrimitiveUP", {});
    }

    std::vector<D3DCall> calls;
    std::vector<D3DMATRIX> transforms;
    std::vector<D3DMATERIAL8> materials;
    // Calls by name that fail (each failure lowers the count).
    std::map<std::string, int> failures;
    uint32_t lastHandle = 0;
    uint32_t refs = 1;
    // Creations of vertex buffers fail while this is above 0 (each failure lowers it).
    int failVertexBuffers = 0;
    std::vector<FakeVertexBuffer*> createdBuffers;

private:
    // Records the call first and then decides its result, so a failed call is counted as well.
    // With failures["Present"] = 2, the first two Present calls return D3DERR_INVALIDCALL and the
    // third returns D3D_OK.
    HRESULT Log(const char* name, std::vector<uint64_t> args) {
        calls.push_back({name, std::move(args)});
        auto it = failures.find(name);
        // A name that isn't listed never fails, and one whose count has reached 0 stays in the map
        // without effect.
        if (it != failures.end() && it->second > 0) {
            --it->second;
            return D3DERR_INVALIDCALL;
        }
        return D3D_OK;
    }
};

// An adapter set for one test.
struct FakeAdapter {
    std::string description = "Fake adapter";
    // The desktop mode is separate from `modes`, which starts empty: an adapter left at its
    // defaults has a desktop but no mode to enumerate.
    D3DDISPLAYMODE desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    std::vector<D3DDISPLAYMODE> modes;
    // All zero until a test fills it in, so by default no capability bit is set, hardware
    // transform and lighting included.
    D3DCAPS8 caps{};
    bool capsReadable = true;
    // Depth formats accepted by both checks; empty: every one.
    std::vector<D3DFORMAT> depthFormats;
};

class FakeDirect3D final : public IDirect3D8 {
public:
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override;
    uint32_t GetAdapterCount() override { return static_cast<uint32_t>(adapters.size()); }
    HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                 D3DADAPTER_IDENTIFIER8* identifier) override;
    // An index past the end has 0 modes, so a loop over them does nothing and the vector isn't
    // read out of range.
    uint32_t GetAdapterModeCount(uint32_t adapter) override {
        return adapter < adapters.size() ? static_cast<uint32_t>(adapters[adapter].modes.size())
                                         : 0;
    }
    HRESULT EnumAdapterModes(uint32_t adapter, uint32_t mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) override;
    HRESULT CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                              uint32_t usage, D3DRESOURCETYPE resourceType,
                              D3DFORMAT checkFormat) override;
    HRESULT CheckDepthStencilMatch(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthStencilFormat) override;
    HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
    HRESULT CreateDevice(uint32_t adapter, D3DDEVTYPE type, SDL_Window* focusWindow,
                         uint32_t behaviourFlags, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice8** device) override;

    std::vector<FakeAdapter> adapters = {FakeAdapter{}};
    uint32_t refs = 1;
    bool failCreateDevice = false;
    uint32_t lastBehaviourFlags = 0;
    D3DPRESENT_PARAMETERS lastParams{};
    RecordingDevice* lastDevice = nullptr;

    // The object the next Direct3DCreate8 through `Create` hands out.
    static FakeDirect3D* next;
    // Being static, it can be passed as a plain function pointer; no object comes with such a
    // call, so the one to hand out is taken from `next`.
    static IDirect3D8* Create(uint32_t sdkVersion);
};
