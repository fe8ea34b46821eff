/*
 * Stands in for Direct3D 8 so that driver code can run without a graphics card. The answers about
 * adapters, modes, formats and capabilities come from the `adapters` table, which a test fills
 * before the driver asks. A test puts an object in `next`, the driver collects it through
 * `Create`, and `CreateDevice` then leaves the new device in `lastDevice` for the test to look at.
 * Buffer creation on that device is logged in `calls`, which `Count` and `Named` search by name.
 */
#include "tests/engine/driver/d3d8/fake_d3d8.h"

#include <algorithm>
#include <cstring>

FakeDirect3D* FakeDirect3D::next = nullptr;

uint32_t FakeVertexBuffer::Release() {
    // The count is a member, so after `delete this` it can't be read again; hence the literal 0.
    if (--refs == 0) {
        delete this;
        return 0;
    }
    return refs;
}

RecordingDevice::RecordingDevice() = default;
RecordingDevice::~RecordingDevice() = default;

uint32_t RecordingDevice::Release() {
    if (--refs == 0) {
        delete this;
        return 0;
    }
    return refs;
}

int RecordingDevice::Count(const std::string& name) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const D3DCall& c) { return c.name == name; }));
}

std::vector<D3DCall> RecordingDevice::Named(const std::string& name) const {
    std::vector<D3DCall> out;
    for (const D3DCall& c : calls)
        if (c.name == name) out.push_back(c);
    return out;
}

HRESULT RecordingDevice::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf,
                                            D3DPOOL pool, IDirect3DVertexBuffer8** buffer) {
    // Logged before the failure check, so refused attempts count too. With `failVertexBuffers` at
    // 2, the next two calls fail and the third succeeds, leaving three entries.
    calls.push_back({"CreateVertexBuffer", {length, usage, fvf, pool}});
    if (failVertexBuffers > 0) {
        --failVertexBuffers;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    auto* b = new FakeVertexBuffer(length, usage, fvf, pool);
    // The list takes no reference: an entry is valid only until the buffer's last `Release`
    // deletes it.
    createdBuffers.push_back(b);
    *buffer = b;
    return D3D_OK;
}

HRESULT RecordingDevice::CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format,
                                           D3DPOOL pool, IDirect3DIndexBuffer8** buffer) {
    calls.push_back({"CreateIndexBuffer", {length, usage, format, pool}});
    *buffer = new FakeIndexBuffer(length);
    return D3D_OK;
}

uint32_t FakeDirect3D::Release() {
    if (--refs == 0) {
        delete this;
        return 0;
    }
    return refs;
}

HRESULT FakeDirect3D::GetAdapterIdentifier(uint32_t adapter, uint32_t,
                                           D3DADAPTER_IDENTIFIER8* identifier) {
    if (adapter >= adapters.size()) return D3DERR_INVALIDCALL;
    // Zeroing first and copying one byte less than the field keeps a long description terminated.
    std::memset(identifier, 0, sizeof *identifier);
    std::strncpy(identifier->Description, adapters[adapter].description.c_str(),
                 sizeof identifier->Description - 1);
    return D3D_OK;
}

HRESULT FakeDirect3D::EnumAdapterModes(uint32_t adapter, uint32_t mode, D3DDISPLAYMODE* out) {
    // The adapter is tested first because the second test indexes with it. With three modes, 0 to
    // 2 succeed and 3 is refused.
    if (adapter >= adapters.size() || mode >= adapters[adapter].modes.size())
        return D3DERR_INVALIDCALL;
    *out = adapters[adapter].modes[mode];
    return D3D_OK;
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) {
    if (adapter >= adapters.size()) return D3DERR_INVALIDCALL;
    *out = adapters[adapter].desktop;
    return D3D_OK;
}

namespace {
bool DepthAccepted(const FakeAdapter& a, D3DFORMAT format) {
    // An empty list accepts every depth format; a test lists formats only to restrict them.
    return a.depthFormats.empty() ||
           std::find(a.depthFormats.begin(), a.depthFormats.end(), format) != a.depthFormats.end();
}
} // namespace

HRESULT FakeDirect3D::CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE, D3DFORMAT, uint32_t usage,
                                        D3DRESOURCETYPE, D3DFORMAT checkFormat) {
    if (adapter >= adapters.size()) return D3DERR_INVALIDCALL;
    // Only depth-stencil use consults the list; other uses succeed on an existing adapter.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return DepthAccepted(adapters[adapter], checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT FakeDirect3D::CheckDepthStencilMatch(uint32_t adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                             D3DFORMAT depthStencilFormat) {
    if (adapter >= adapters.size()) return D3DERR_INVALIDCALL;
    return DepthAccepted(adapters[adapter], depthStencilFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::GetDeviceCaps(uint32_t adapter, D3DDEVTYPE, D3DCAPS8* caps) {
    if (adapter >= adapters.size() || !adapters[adapter].capsReadable) return D3DERR_NOTAVAILABLE;
    *caps = adapters[adapter].caps;
    return D3D_OK;
}

HRESULT FakeDirect3D::CreateDevice(uint32_t, D3DDEVTYPE, SDL_Window*, uint32_t behaviourFlags,
                                   D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) {
    // Recorded before the refusal below, so a test can read what a failed attempt asked for;
    // `lastDevice` then keeps its earlier value.
    lastBehaviourFlags = behaviourFlags;
    lastParams = *params;
    if (failCreateDevice || params->AutoDepthStencilFormat == D3DFMT_UNKNOWN)
        return D3DERR_NOTAVAILABLE;
    lastDevice = new RecordingDevice;
    *device = lastDevice;
    return D3D_OK;
}

IDirect3D8* FakeDirect3D::Create(uint32_t sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    FakeDirect3D* d = next;
    // Each object is handed out once; a further call gets null until `next` is set again. A
    // version mismatch returns earlier and leaves `next` in place.
    next = nullptr;
    return d;
}
