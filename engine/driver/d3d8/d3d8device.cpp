// The Direct3D 8 driver's device: open, start, stop and close, the device
// record, the system function and the standard-function table.
#include "engine/driver/d3d8/d3d8device.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8camera.h"
#include "engine/driver/d3d8/d3d8convert.h"
#include "engine/driver/d3d8/d3d8im2d.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8modes.h"
#include "engine/driver/d3d8/d3d8nativetex.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/driver/d3d8/d3d8rasterops.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "platform/window/window.h"

// Brings a Direct3D 8 device up and down for the engine and answers its device requests, which
// arrive through D3D8SystemFunction. Open creates the Direct3D object and picks an adapter, after
// which modes and adapters can be queried or chosen. Start creates the device from that choice,
// and FinishStart changes the floating-point mode. Stop undoes both, and Close drops the Direct3D
// object. The steps share g_d3d8: the mode and adapter stored by Open or by a choosing request are
// what the next Start reads.
D3D8DriverState g_d3d8 = [] {
    D3D8DriverState s{};
    // All ones means no limit: D3D8FillPresentParameters takes the smaller of this and the mode's
    // own rate, so a 60 Hz mode stays at 60 until a lower rate is stored here.
    s.requestedRefreshRate = 0xFFFFFFFFu;
    return s;
}();

namespace {

// Read once in each Open, so a replacement has to be set before then; null selects
// Direct3DCreate8.
D3D8CreateFunction s_create = nullptr;

bool SetEngineRenderState(int32_t state, uintptr_t value) {
    return D3D8SetEngineRenderState(state, value);
}
bool GetEngineRenderState(int32_t state, void* value) {
    return D3D8GetEngineRenderState(state, value);
}

// Filled by position, so the entries must keep the order of Device's members.
// DEVICE_REQUEST_COPY_DEVICE_RECORD copies the whole record out, the four null pointers at its end
// included.
const Device kDeviceRecord = {1.0f,
                              D3D8SystemFunction,
                              0.0f,
                              1.0f,
                              SetEngineRenderState,
                              GetEngineRenderState,
                              D3D8Im2DRenderLine,
                              D3D8Im2DRenderTriangle,
                              D3D8Im2DRenderPrimitive,
                              D3D8Im2DRenderIndexedPrimitive,
                              {nullptr, nullptr, nullptr, nullptr}};

const EngineDriver kDriver = {D3D8GetDeviceRecord, D3D8PluginAttach};

// Driver functions of the standard-function table, by slot.
struct StandardSlot {
    int32_t slot;
    StandardFunction function;
};
// The order of entries is free, since each one names its slot. A slot not listed here keeps the
// StubReturnFalse that D3D8InstallStandardFunctions puts in first.
constexpr StandardSlot kStandardSlots[] = {
    {STDFN_CAMERA_BEGIN_UPDATE, D3D8CameraBeginUpdate},
    {STDFN_COLOR_TO_PIXEL, D3D8PixelFromColor},
    {STDFN_PIXEL_TO_COLOR, D3D8ColorFromPixel},
    {STDFN_RASTER_CREATE, D3D8RasterCreate},
    {STDFN_RASTER_DESTROY, D3D8RasterDestroy},
    {STDFN_IMAGE_FROM_RASTER, D3D8ImageFromRaster},
    {STDFN_RASTER_FROM_IMAGE, D3D8RasterFromImage},
    {STDFN_TEXTURE_SET_RASTER, D3D8TextureSetRaster},
    {STDFN_IMAGE_FIND_RASTER_FORMAT, D3D8ImageFindRasterFormat},
    {STDFN_CAMERA_END_UPDATE, D3D8CameraEndUpdate},
    {STDFN_SET_RASTER_CONTEXT, D3D8RasterSetContext},
    {STDFN_RASTER_MAKE_SUB_RASTER, D3D8RasterMakeSubRaster},
    {STDFN_RASTER_CLEAR_RECT, D3D8RasterClearRect},
    {STDFN_RASTER_CLEAR, D3D8RasterClear},
    {STDFN_RASTER_LOCK, D3D8RasterLock},
    {STDFN_RASTER_UNLOCK, D3D8RasterUnlock},
    {STDFN_RASTER_RENDER, D3D8RasterRender},
    {STDFN_RASTER_RENDER_SCALED, D3D8RasterRenderScaled},
    {STDFN_RASTER_RENDER_FAST, D3D8RasterRenderFast},
    {STDFN_RASTER_SHOW, D3D8RasterShowRaster},
    {STDFN_CAMERA_CLEAR, D3D8CameraClear},
    {STDFN_RENDER_ORDER_HINT, StubReturnFalse},
    {STDFN_RASTER_LOCK_PALETTE, D3D8RasterLockPalette},
    {STDFN_RASTER_UNLOCK_PALETTE, D3D8RasterUnlockPalette},
    {STDFN_NATIVE_TEXTURE_GET_SIZE, D3D8NativeTextureGetSize},
    {STDFN_NATIVE_TEXTURE_READ, D3D8NativeTextureRead},
    {STDFN_NATIVE_TEXTURE_WRITE, D3D8NativeTextureWrite},
    {STDFN_RASTER_GET_MIP_LEVELS, D3D8RasterGetMipLevelCount},
};

void WindowSize(PlatformWindow* window, int* width, int* height) {
    PlatformWindowGetSize(window, width, height);
}

// Accepted depth format: both checks must answer exactly D3D_OK.
bool DepthFormatAccepted(D3DFORMAT desktopFormat, D3DFORMAT modeFormat, D3DFORMAT candidate) {
    IDirect3D8* d3d = g_d3d8.direct3d;
    // The format must first be usable as a depth surface under this desktop format, and then also
    // work together with a render target of modeFormat. The second question is not asked when the
    // first is refused.
    return d3d->CheckDeviceFormat(g_d3d8.adapter, D3DDEVTYPE_HAL, desktopFormat,
                                  D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, candidate) == D3D_OK &&
           d3d->CheckDepthStencilMatch(g_d3d8.adapter, D3DDEVTYPE_HAL, desktopFormat, modeFormat,
                                       candidate) == D3D_OK;
}

bool Open(const EngineOpenParams* params) {
    if (!params) return false;
    g_d3d8.window = static_cast<PlatformWindow*>(params->window);
    // The object made here carries one reference, which Close gives back, or the failure path
    // below when no adapter is usable.
    IDirect3D8* d3d = (s_create ? s_create : Direct3DCreate8)(D3D_SDK_VERSION);
    if (!d3d) return false;
    g_d3d8.direct3d = d3d;
    g_d3d8.adapter = 0;
    g_d3d8.deviceType = D3DDEVTYPE_HAL;
    const uint32_t adapters = d3d->GetAdapterCount();
    uint32_t a = 0;
    // Takes the first adapter that reports hardware caps, leaving those caps in g_d3d8. With two
    // adapters of which adapter 0 fails, the loop stops at a == 1; if none answers, or there are
    // none, a ends equal to adapters.
    for (; a < adapters; ++a) {
        if (SUCCEEDED(d3d->GetDeviceCaps(a, D3DDEVTYPE_HAL, &g_d3d8.caps))) break;
    }
    if (a == adapters) {
        d3d->Release();
        g_d3d8.direct3d = nullptr;
        return false;
    }
    g_d3d8.adapter = a;
    g_d3d8.adapterModeCount = d3d->GetAdapterModeCount(a);
    D3DDISPLAYMODE desktop{};
    d3d->GetAdapterDisplayMode(a, &desktop);
    // The desktop mode is the starting choice. Its flags are 0, and as bit 0 means full screen, a
    // Start without an earlier UseMode opens in a window.
    g_d3d8.currentMode = {desktop.Width,
                          desktop.Height,
                          desktop.RefreshRate,
                          desktop.Format,
                          D3D8FormatDepth(desktop.Format),
                          0};
    g_d3d8.currentModeIndex = 0;
    g_d3d8.sseFlag = D3D8CpuHasSSE();
    return true;
}

// Does not touch the device, which Stop releases. The pointer is cleared, so closing twice
// releases once, and Start refuses until the next Open.
bool Close() {
    D3D8FreeVideoModeList();
    if (g_d3d8.direct3d) {
        g_d3d8.direct3d->Release();
        g_d3d8.direct3d = nullptr;
    }
    return true;
}

// Needs a successful Open. The order matters: the device is stored in g_d3d8 before the modules
// open, because D3D8Im2DOpen takes it from there, and started is set last, once everything is in
// place.
bool Start() {
    if (!g_d3d8.direct3d) return false;
    IDirect3D8* d3d = g_d3d8.direct3d;
    D3DDISPLAYMODE desktop{};
    d3d->GetAdapterDisplayMode(g_d3d8.adapter, &desktop);
    // Cleared first because D3D8FillPresentParameters sets only some fields. In a window it leaves
    // the full-screen refresh rate alone, and Direct3D 8 wants that to be 0 there.
    std::memset(&g_d3d8.presentParameters, 0, sizeof g_d3d8.presentParameters);
    D3D8FillPresentParameters(&g_d3d8.currentMode, g_d3d8.currentMode.flags, &desktop);
    D3DPRESENT_PARAMETERS& pp = g_d3d8.presentParameters;
    pp.hDeviceWindow = D3DWindowHandle(g_d3d8.window);
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.Flags = 0;

    // Read again because SetSubSystem may have changed the adapter since Open. Both
    // D3D8BehaviourFlags and D3D8Im2DOpen decide by these caps.
    d3d->GetDeviceCaps(g_d3d8.adapter, D3DDEVTYPE_HAL, &g_d3d8.caps);
    IDirect3DDevice8* device = nullptr;
    if (FAILED(d3d->CreateDevice(g_d3d8.adapter, D3DDEVTYPE_HAL, D3DWindowHandle(g_d3d8.window),
                                 D3D8BehaviourFlags(&g_d3d8.caps), &pp, &device)) ||
        !device) {
        g_d3d8.started = 0;
        return false;
    }
    g_d3d8.device = device;
    // A window's frame is its client area; full screen keeps the mode's size
    // whatever the window (the frame is shown scaled into it).
    if (g_d3d8.window && pp.Windowed) {
        int w = 0, h = 0;
        WindowSize(g_d3d8.window, &w, &h);
        g_d3d8.currentMode.width = static_cast<uint32_t>(w);
        g_d3d8.currentMode.height = static_cast<uint32_t>(h);
    }
    // Held without a reference, as the device keeps them alive.
    g_d3d8.backBuffer = nullptr;
    // Both pointers are cleared before the queries, so a query that fails leaves null and not a
    // surface of an earlier device.
    g_d3d8.depthSurface = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(&g_d3d8.backBuffer)) && g_d3d8.backBuffer)
        g_d3d8.backBuffer->Release();
    if (SUCCEEDED(device->GetDepthStencilSurface(&g_d3d8.depthSurface)) && g_d3d8.depthSurface)
        g_d3d8.depthSurface->Release();

    g_d3d8.inScene = 0;
    g_d3d8.currentCamera = nullptr;
    g_d3d8.copyToTexture = 0;
    D3D8DeviceCachesReset();
    D3D8RasterModuleOpen();
    D3D8Im2DOpen(); // the start goes on whatever it returns
    D3D8InitRenderStates();
    D3D8VertexBufferListCreate();
    D3D8DynamicVertexBuffersCreate();
    g_d3d8.started = 1;
    return true;
}

// Takes down what Start built, with the modules and their buffers going before the device they
// were created from. It can be called with no device: the release is skipped and the state is
// still reset.
bool Stop() {
    g_d3d8.started = 0;
    D3D8FreeVideoModeList();
    // Gives the thread back the control word FinishStart saved. Clearing the mark keeps a second
    // Stop from loading the old value again.
    if (g_d3d8.mxcsrSaved) {
        _mm_setcsr(g_d3d8.savedMxcsr);
        g_d3d8.mxcsrSaved = 0;
    }
    D3D8DeviceCachesRelease();
    D3D8RasterModuleClose();
    D3D8DynamicVertexBuffersRelease();
    D3D8Im2DClose();
    D3D8VertexShaderListDestroy();
    D3D8PixelShaderListDestroy();
    D3D8VertexBufferListDestroy();
    if (g_d3d8.device) {
        g_d3d8.device->Release();
        g_d3d8.device = nullptr;
    }
    g_d3d8.backBuffer = nullptr;
    g_d3d8.depthSurface = nullptr;
    // A device stopped inside a scene must not leave the next one thinking it is in one.
    g_d3d8.inScene = 0;
    g_d3d8.currentCamera = nullptr;
    g_d3d8.copyToTexture = 0;
    return true;
}

// Denormal results and inputs become zero while the engine is started.
bool FinishStart() {
    // Saved before the modes change, so that Stop can restore the caller's settings. It is saved
    // even without SSE support reported, in which case nothing is altered below.
    g_d3d8.savedMxcsr = _mm_getcsr();
    g_d3d8.mxcsrSaved = 1;
    if (g_d3d8.sseFlag) {
        _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
        _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    }
    return true;
}

// Only a full-screen mode (bit 0 of the flags) reacts: its window is hidden when focus goes, and
// shown and restored when it returns. A windowed mode, or having no window, counts as success with
// nothing done.
bool Focus(int32_t gained) {
    if (!g_d3d8.device) return false;
    if (!(g_d3d8.currentMode.flags & 1) || !g_d3d8.window) return true;
    if (gained) {
        PlatformWindowShow(g_d3d8.window, true);
        PlatformWindowRestore(g_d3d8.window);
    } else {
        PlatformWindowShow(g_d3d8.window, false);
    }
    return true;
}

bool FillModeInfo(VideoMode* out, int32_t index) {
    // Built on first use, and before the range test, because modeCount is meaningful only once the
    // list exists.
    if (!g_d3d8.modeList) D3D8BuildVideoModeList();
    if (!out || index < 0 || index >= g_d3d8.modeCount) return false;
    const D3D8ModeEntry& e = g_d3d8.modeList[index];
    out->width = static_cast<int32_t>(e.width);
    out->height = static_cast<int32_t>(e.height);
    out->depth = static_cast<int32_t>(D3D8FormatDepth(e.format));
    out->flags = e.flags;
    out->refreshRate = static_cast<int32_t>(e.refreshRate);
    out->format = D3D8FormatToRasterFormat(e.format);
    return true;
}

// Refused while started, since the running device was created from currentMode. Unlike
// FillModeInfo it does not build the list, so a mode query or SetSubSystem has to come first. The
// choice takes effect at the next Start.
bool UseMode(int32_t index) {
    if (g_d3d8.started || index < 0 || index >= g_d3d8.modeCount) return false;
    const D3D8ModeEntry& e = g_d3d8.modeList[index];
    g_d3d8.currentModeIndex = index;
    g_d3d8.currentMode = {e.width, e.height, e.refreshRate, e.format, D3D8FormatDepth(e.format),
                          e.flags};
    return true;
}

bool FillSubSystemInfo(SubSystemInfo* out, int32_t index) {
    if (!g_d3d8.direct3d || !out || index < 0) return false;
    D3DADAPTER_IDENTIFIER8 id{};
    // There is no upper range test on the index here; an adapter that does not exist makes this
    // call fail, which ends the request. The flag skips the lookup of the driver's certification
    // level, which can be slow.
    if (FAILED(g_d3d8.direct3d->GetAdapterIdentifier(static_cast<uint32_t>(index),
                                                     D3DENUM_NO_WHQL_LEVEL, &id)))
        return false;
    // strncpy writes no terminator when the description fills the space, so the last byte is kept
    // free and set by hand.
    std::strncpy(out->name, id.Description, sizeof out->name - 1);
    out->name[sizeof out->name - 1] = '\0';
    return true;
}

// Moves the choice to another adapter and takes over that adapter's desktop size, rate and format.
// The mode list is rebuilt because its entries belong to one adapter. A device that already exists
// is not changed; the next Start uses the new adapter.
bool SetSubSystem(int32_t index) {
    IDirect3D8* d3d = g_d3d8.direct3d;
    if (!d3d || index < 0 || static_cast<uint32_t>(index) >= d3d->GetAdapterCount()) return false;
    g_d3d8.adapter = static_cast<uint32_t>(index);
    g_d3d8.adapterModeCount = d3d->GetAdapterModeCount(g_d3d8.adapter);
    D3DDISPLAYMODE desktop{};
    d3d->GetAdapterDisplayMode(g_d3d8.adapter, &desktop);
    g_d3d8.currentMode.width = desktop.Width;
    g_d3d8.currentMode.height = desktop.Height;
    g_d3d8.currentMode.refreshRate = desktop.RefreshRate;
    g_d3d8.currentMode.format = desktop.Format;
    D3D8BuildVideoModeList();
    return true;
}

} // namespace

const EngineDriver* D3D8GetEngineDriver() { return &kDriver; }
const Device* D3D8GetDeviceRecord() { return &kDeviceRecord; }
// The immediate-mode 3D driver is set first; the result is that of the raster attachment alone.
bool D3D8PluginAttach() {
    Im3DSetDriver(D3D8GetIm3DDriver());
    return D3D8RasterPluginAttach();
}
void D3D8SetCreateFunction(D3D8CreateFunction create) { s_create = create; }

// Counts storage bits, not colour bits, so X8R8G8B8 is 32 although 8 of them are unused.
// D3D8FillPresentParameters uses the result to choose the depth buffer's family.
uint32_t D3D8FormatDepth(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return 16;
    default:
        return 0;
    }
}

// The codes lie in the pixel nibble (format & 0xF00) that D3D8ConverterForFormat also takes.
int32_t D3D8FormatToRasterFormat(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return 0x500;
    case D3DFMT_X8R8G8B8:
        return 0x600;
    case D3DFMT_R5G6B5:
        return 0x200;
    case D3DFMT_X1R5G5B5:
        return 0xA00;
    case D3DFMT_A1R5G5B5:
        return 0x100;
    default:
        return 0;
    }
}

// FinishStart relies on this before switching the denormal modes. On other processors the answer
// is 0 and the modes stay as they were.
uint32_t D3D8CpuHasSSE() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return (__builtin_cpu_supports("sse") || __builtin_cpu_supports("sse2")) ? 1u : 0u;
#else
    return 0;
#endif
}

// Writes into g_d3d8.presentParameters, and sets zBufferDepth and hasStencil to match the depth
// format picked. Bit 0 of flags selects full screen, which uses the mode's size and format; a
// window uses the desktop's format instead.
void D3D8FillPresentParameters(const D3D8CurrentMode* mode, uint32_t flags,
                               const D3DDISPLAYMODE* desktop) {
    D3DPRESENT_PARAMETERS& pp = g_d3d8.presentParameters;
    if (flags & 1) {
        pp.Windowed = 0;
        pp.BackBufferFormat = mode->format;
        pp.BackBufferCount = 1;
        // The smaller rate wins: a 75 Hz mode with a request of 60 gives 60, and a 60 Hz mode with
        // a request of 75 stays at 60.
        pp.FullScreen_RefreshRateInHz = mode->refreshRate < g_d3d8.requestedRefreshRate
                                            ? mode->refreshRate
                                            : g_d3d8.requestedRefreshRate;
        pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        pp.BackBufferWidth = mode->width;
        pp.BackBufferHeight = mode->height;
        pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    } else {
        pp.Windowed = 1;
        pp.BackBufferFormat = desktop->Format;
        pp.BackBufferCount = 1;
        // A client area with no extent would leave a back buffer of size zero, so that side is
        // given as 1. For a client area of 800 by 0 the width is passed as 0, which the device
        // reads as 800, and the height as 1.
        int w = 0, h = 0;
        WindowSize(g_d3d8.window, &w, &h);
        // 0 lets the device take the client area's size.
        pp.BackBufferWidth = w == 0 ? 1 : 0;
        pp.BackBufferHeight = h == 0 ? 1 : 0;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
    }
    pp.EnableAutoDepthStencil = 1;
    // The depth buffer starts at the back buffer's own depth. For a 32-bit format the four
    // candidates are tried in order, those with stencil first; if all are refused the depth drops
    // to 16 and the next block chooses between D15S1 and D16.
    g_d3d8.zBufferDepth = D3D8FormatDepth(pp.BackBufferFormat);
    pp.AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    g_d3d8.hasStencil = 0;
    if (g_d3d8.zBufferDepth == 32) {
        struct Candidate {
            D3DFORMAT format;
            uint32_t stencil;
        };
        constexpr Candidate kCandidates[] = {
            {D3DFMT_D24S8, 1}, {D3DFMT_D24X4S4, 1}, {D3DFMT_D32, 0}, {D3DFMT_D24X8, 0}};
        bool found = false;
        for (const Candidate& c : kCandidates) {
            if (DepthFormatAccepted(desktop->Format, mode->format, c.format)) {
                pp.AutoDepthStencilFormat = c.format;
                g_d3d8.hasStencil = c.stencil;
                found = true;
                break;
            }
        }
        if (!found) g_d3d8.zBufferDepth = 16;
    }
    if (g_d3d8.zBufferDepth == 16) {
        if (DepthFormatAccepted(desktop->Format, mode->format, D3DFMT_D15S1)) {
            pp.AutoDepthStencilFormat = D3DFMT_D15S1;
            g_d3d8.hasStencil = 1;
        } else {
            // The last resort, taken without asking the adapter.
            pp.AutoDepthStencilFormat = D3DFMT_D16;
            g_d3d8.hasStencil = 0;
        }
    }
}

// A pure device is valid only with hardware vertex processing, so its bit is looked at only after
// that has been found.
uint32_t D3D8BehaviourFlags(const D3DCAPS8* caps) {
    if (!(caps->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    uint32_t flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    if (caps->DevCaps & D3DDEVCAPS_PUREDEVICE) flags |= D3DCREATE_PUREDEVICE;
    return flags;
}

bool D3D8InstallStandardFunctions(void* table, void*, int32_t count) {
    auto* slots = static_cast<StandardFunction*>(table);
    if (!slots) return false;
    // Every slot gets a callable function first, so the engine can call one the driver does not
    // provide and get false. With a count of 10, slots 0 to 9 are filled and a driver function for
    // slot 12 is left out.
    for (int32_t i = 0; i < count; ++i) slots[i] = StubReturnFalse;
    // Only the slots the table has are written.
    for (const StandardSlot& s : kStandardSlots)
        if (s.slot < count) slots[s.slot] = s.function;
    return true;
}

// The meaning of the arguments depends on the request: in is read only by the open request, out
// receives the answer, and number is an index, the focus state or, for the standard functions, the
// table's slot count. Unknown requests give false.
bool D3D8SystemFunction(int32_t request, void* out, void* in, int32_t number) {
    switch (request) {
    case DEVICE_REQUEST_OPEN:
        return Open(static_cast<const EngineOpenParams*>(in));
    case DEVICE_REQUEST_CLOSE:
        return Close();
    case DEVICE_REQUEST_START:
        return Start();
    case DEVICE_REQUEST_STOP:
        return Stop();
    case DEVICE_REQUEST_COPY_DEVICE_RECORD:
        if (!out) return false;
        *static_cast<Device*>(out) = kDeviceRecord;
        return true;
    case DEVICE_REQUEST_GET_NUM_MODES:
        if (!out) return false;
        // The list is built when first asked for; Stop and Close free it.
        if (!g_d3d8.modeList) D3D8BuildVideoModeList();
        *static_cast<int32_t*>(out) = g_d3d8.modeCount;
        return true;
    case DEVICE_REQUEST_GET_MODE_INFO:
        return FillModeInfo(static_cast<VideoMode*>(out), number);
    case DEVICE_REQUEST_USE_MODE:
        return UseMode(number);
    case DEVICE_REQUEST_FOCUS:
        return Focus(number);
    case DEVICE_REQUEST_GET_CURRENT_MODE:
        if (!out) return false;
        *static_cast<int32_t*>(out) = g_d3d8.currentModeIndex;
        return true;
    case DEVICE_REQUEST_GET_STANDARD_FUNCTIONS:
        return D3D8InstallStandardFunctions(out, nullptr, number);
    case DEVICE_REQUEST_GET_NUM_SUBSYSTEMS:
        if (!out || !g_d3d8.direct3d) return false;
        *static_cast<int32_t*>(out) = static_cast<int32_t>(g_d3d8.direct3d->GetAdapterCount());
        return true;
    case DEVICE_REQUEST_GET_SUBSYSTEM_INFO:
        return FillSubSystemInfo(static_cast<SubSystemInfo*>(out), number);
    case DEVICE_REQUEST_GET_CURRENT_SUBSYSTEM:
        if (!out) return false;
        *static_cast<int32_t*>(out) = static_cast<int32_t>(g_d3d8.adapter);
        return true;
    case DEVICE_REQUEST_SET_SUBSYSTEM:
        return SetSubSystem(number);
    case DEVICE_REQUEST_FINISH_START:
        return FinishStart();
    case DEVICE_REQUEST_GET_MAX_TEXTURE_SIZE:
        if (!out) return false;
        *static_cast<uint32_t*>(out) = g_d3d8.caps.MaxTextureWidth > g_d3d8.caps.MaxTextureHeight
                                           ? g_d3d8.caps.MaxTextureWidth
                                           : g_d3d8.caps.MaxTextureHeight;
        return true;
    default:
        return false;
    }
}
