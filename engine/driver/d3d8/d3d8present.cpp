// Scenes, presentation and device resets. A lost device, a vertical-sync
// switch and a resized main window all reset the device: every device-memory
// resource is released first and re-created after, in a fixed order.
#include "engine/driver/d3d8/d3d8present.h"

#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im2d.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/raster.h"
#include "platform/window/window.h"

D3D8PresentState g_d3d8present{};

namespace {

D3D8WindowInfo PlatformWindowInfo(void* handle) {
    D3D8WindowInfo info{0, 0, false};
    auto* window = static_cast<PlatformWindow*>(handle);
    if (!window) return info;
    PlatformWindowGetSize(window, &info.width, &info.height);
    info.minimised = PlatformWindowIsMinimised(window);
    return info;
}

D3D8WindowQuery s_windowQuery = PlatformWindowInfo;

bool Windowed() { return g_d3d8.presentParameters.Windowed != 0; }

// Resets the device with the kept present parameters; resources are restored
// only after a successful reset. A restore that fails or stops part-way
// leaves the pending flag, and begin scene tries again.
HRESULT ResetAndRestore() {
    D3D8ReleaseDeviceResources();
    const HRESULT hr = g_d3d8.device->Reset(&g_d3d8.presentParameters);
    if (SUCCEEDED(hr)) D3D8RestoreDeviceResources();
    return hr;
}

// Another attempt at a restore that failed: whatever it made is released and
// everything is made again.
bool RetryRestore() {
    D3D8ReleaseDeviceResources();
    return D3D8RestoreDeviceResources();
}

void TakeSwapSurfaces() {
    IDirect3DDevice8* device = g_d3d8.device;
    // Held without a reference: the device keeps them alive.
    g_d3d8.backBuffer = nullptr;
    g_d3d8.depthSurface = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(&g_d3d8.backBuffer)) && g_d3d8.backBuffer)
        g_d3d8.backBuffer->Release();
    if (SUCCEEDED(device->GetDepthStencilSurface(&g_d3d8.depthSurface)) && g_d3d8.depthSurface)
        g_d3d8.depthSurface->Release();
}

// Makes the main window fit the back buffer's size again.
void FitWindowToMode() {
    PlatformWindow* window = g_d3d8.window;
    if (!window) return;
    if (PlatformWindowIsMaximised(window)) PlatformWindowRestore(window);
    PlatformWindowSetSize(window, static_cast<int32_t>(g_d3d8.currentMode.width),
                          static_cast<int32_t>(g_d3d8.currentMode.height));
}

} // namespace

void D3D8SetWindowQuery(D3D8WindowQuery query) {
    s_windowQuery = query ? query : PlatformWindowInfo;
}

D3D8WindowInfo D3D8QueryWindow(void* window) { return s_windowQuery(window); }

void D3D8ReleaseDeviceResources() {
    IDirect3DDevice8* device = g_d3d8.device;
    // Nothing is drawn from here until a restore has re-created everything.
    g_d3d8present.restorePending = 1;
    g_d3d8cache.vertexShader = D3D8_CACHE_UNSET;
    g_d3d8cache.pixelShader = D3D8_CACHE_UNSET;
    g_d3d8cache.streamBuffer = D3D8UnsetVertexBuffer();
    g_d3d8cache.streamStride = 0;
    g_d3d8cache.indexBuffer = D3D8UnsetIndexBuffer();
    g_d3d8cache.baseVertexIndex = D3D8_CACHE_UNSET;
    g_d3d8cache.worldIsIdentity = 0;
    D3D8TransformCacheReset();
    std::memset(&g_d3d8cache.material, 0, sizeof g_d3d8cache.material);
    if (device) {
        for (uint32_t stage = 0; stage < 8; ++stage) device->SetTexture(stage, nullptr);
        device->SetStreamSource(0, nullptr, 0);
        device->SetIndices(nullptr, 0);
    }
    D3D8Im2DClose();
    Im3DIndexBufferRelease();
    D3D8DeleteAllVertexShaders();
    D3D8DeleteAllPixelShaders();
    D3D8DynamicVertexBuffersRelease();
    D3D8ReleaseDeviceVertexBuffers();
    D3D8ReleaseDeviceRasters();
    FreeListPurgeAll();
}

bool D3D8RestoreDeviceResources() {
    if (!g_d3d8.device) return false;
    TakeSwapSurfaces();
    if (!D3D8RestoreDeviceRasters()) return false;
    if (!D3D8RestoreDeviceVertexBuffers()) return false;
    if (!D3D8RestoreVertexShaders()) return false;
    if (!D3D8RestorePixelShaders()) return false;
    D3D8RestoreRenderStates();
    if (!D3D8RestoreLights()) return false;
    if (!D3D8Im2DOpen()) return false;
    if (!Im3DIndexBufferCreate()) return false;
    if (!D3D8DynamicVertexBuffersCreate()) return false;
    g_d3d8present.restorePending = 0;
    return true;
}

uint32_t D3D8BeginScene() {
    IDirect3DDevice8* device = g_d3d8.device;
    if (!device) return 0;
    if (g_d3d8.inScene) return 1;
    HRESULT hr = device->TestCooperativeLevel();
    bool restoredNow = false;
    if (hr == D3DERR_DEVICENOTRESET) {
        D3D8ReleaseDeviceResources();
        hr = device->Reset(&g_d3d8.presentParameters);
        if (hr == D3DERR_INVALIDCALL && Windowed()) {
            // The desktop may have changed its format.
            D3DDISPLAYMODE desktop{};
            if (g_d3d8.direct3d &&
                SUCCEEDED(g_d3d8.direct3d->GetAdapterDisplayMode(g_d3d8.adapter, &desktop))) {
                g_d3d8.presentParameters.BackBufferFormat = desktop.Format;
                g_d3d8.currentMode.format = desktop.Format;
                g_d3d8.currentMode.depth = D3D8FormatDepth(desktop.Format);
            }
            hr = device->Reset(&g_d3d8.presentParameters);
        }
        if (SUCCEEDED(hr)) {
            D3D8RestoreDeviceResources();
            restoredNow = true;
        }
    }
    if (FAILED(hr)) return 0;
    // Nothing is drawn with resources that are not all there; a restore that
    // failed in an earlier frame is tried again here.
    if (g_d3d8present.restorePending && (restoredNow || !RetryRestore())) return 0;
    if (FAILED(device->BeginScene())) return 0;
    g_d3d8.inScene = 1;
    return 1;
}

bool D3D8RasterShowRaster(void* object, void*, int32_t flags) {
    IDirect3DDevice8* device = g_d3d8.device;
    if (!device) return false;
    if (g_d3d8.inScene) {
        device->EndScene();
        g_d3d8.inScene = 0;
    }

    D3DPRESENT_PARAMETERS& pp = g_d3d8.presentParameters;
    const bool vsync = (flags & 1) != 0;
    bool changed = false;
    if (Windowed()) {
        if (pp.SwapEffect == D3DSWAPEFFECT_COPY && vsync) {
            pp.SwapEffect = D3DSWAPEFFECT_COPY_VSYNC;
            changed = true;
        } else if (pp.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC && !vsync) {
            pp.SwapEffect = D3DSWAPEFFECT_COPY;
            changed = true;
        }
    } else {
        if (pp.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE && vsync) {
            pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_ONE;
            changed = true;
        } else if (pp.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE && !vsync) {
            pp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
            changed = true;
        }
    }
    if (changed) ResetAndRestore();

    auto* raster = static_cast<Raster*>(object);
    D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    HRESULT hr;
    if (ext && ext->swapChain) {
        hr = static_cast<IDirect3DSwapChain8*>(ext->swapChain)
                 ->Present(nullptr, nullptr, nullptr, nullptr);
    } else {
        hr = device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    if (hr == D3DERR_DEVICELOST) {
        hr = device->TestCooperativeLevel();
        if (hr == D3DERR_DEVICENOTRESET) ResetAndRestore();
    }
    return SUCCEEDED(hr);
}

bool D3D8ResizeBackBuffer(uint32_t clientWidth, uint32_t clientHeight) {
    IDirect3DDevice8* device = g_d3d8.device;
    if (!device) return false;
    D3DPRESENT_PARAMETERS& pp = g_d3d8.presentParameters;
    D3D8ReleaseDeviceResources();
    if (SUCCEEDED(device->TestCooperativeLevel()) && Windowed()) {
        pp.BackBufferWidth = clientWidth;
        pp.BackBufferHeight = clientHeight;
    }
    const HRESULT hr = device->Reset(&pp);
    if (SUCCEEDED(hr) && D3D8RestoreDeviceResources()) {
        g_d3d8.currentMode.width = clientWidth;
        g_d3d8.currentMode.height = clientHeight;
        return true;
    }
    if (SUCCEEDED(hr)) D3D8ReleaseDeviceResources();
    if (!Windowed()) return false;
    // Back to the old size, and the window made to fit it.
    pp.BackBufferWidth = g_d3d8.currentMode.width;
    pp.BackBufferHeight = g_d3d8.currentMode.height;
    if (FAILED(device->Reset(&pp))) return false;
    FitWindowToMode();
    return D3D8RestoreDeviceResources();
}
