// Camera clear and begin/end update: the camera becomes Direct3D view and
// projection transforms and a viewport, rendering goes to the back buffer, a
// camera texture or another window's swap chain, and the scene is opened.
#include "engine/driver/d3d8/d3d8camera.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include "engine/driver/d3d8/d3d8cache.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8rasterext.h"
#include "engine/driver/d3d8/d3d8rasterops.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/raster.h"

namespace {

// Turns a camera into Direct3D 8 state and picks the surface it draws on. Clearing and beginning
// an update first bring the window or back buffer to size, which can replace the camera's rasters.
// Beginning an update then sets the target and viewport and opens the scene, and ending it puts
// the main back buffer back as target. A camera texture that cannot be a render target is drawn on
// the back buffer and copied over; g_d3d8.copyToTexture carries that choice from begin to end,
// while a clear does its own copy at once.
D3D8RasterExtension* Extension(Raster* raster) { return D3D8RasterGetExtension(raster); }

// A window raster is the back buffer of a swap chain shown in another window.
bool IsWindowRaster(Raster* raster) {
    D3D8RasterExtension* ext = Extension(raster);
    // Only D3D8CameraResizeSwapChain fills in swapChain here, so a raster without one is drawn
    // through the main window's device.
    return ext && ext->swapChain;
}

// The surface rendering goes to for a colour raster (window rasters only).
IDirect3DSurface8* WindowSurface(Raster* raster) {
    D3D8RasterExtension* ext = Extension(raster);
    // For a window raster, object is the swap chain's back buffer. The pointer is borrowed from
    // the extension, so callers must not release it.
    return ext ? static_cast<IDirect3DSurface8*>(ext->object) : nullptr;
}

// The depth-stencil surface behind a camera's depth raster, or null.
IDirect3DSurface8* DepthSurfaceOf(Camera* camera) {
    // A null result is a valid answer: passed to SetRenderTarget, it means drawing without a depth
    // buffer.
    if (!camera->depthRaster) return nullptr;
    // The surface belongs to the topmost raster, so a sub-raster shares its parent's depth buffer.
    D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(camera->depthRaster));
    return ext ? static_cast<IDirect3DSurface8*>(ext->object) : nullptr;
}

// Level 0 of a camera texture's texture, with a reference the caller releases.
IDirect3DSurface8* CameraTextureSurface(Raster* raster) {
    D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(raster));
    // For a camera texture, object is a texture and not a surface as it is for window and depth
    // rasters, hence the different cast below.
    if (!ext || !ext->object) return nullptr;
    IDirect3DSurface8* surface = nullptr;
    auto* texture = static_cast<IDirect3DTexture8*>(ext->object);
    // GetSurfaceLevel adds a reference to the surface, which is why both callers and the end of an
    // update must call Release on a non-null result.
    if (FAILED(texture->GetSurfaceLevel(0, &surface))) return nullptr;
    return surface;
}

void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    // The depth range is fixed at 0 to 1, which matches the range that the projection matrix maps
    // the near and far planes to.
    D3DVIEWPORT8 viewport{static_cast<uint32_t>(x),
                          static_cast<uint32_t>(y),
                          static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height),
                          0.0f,
                          1.0f};
    g_d3d8.device->SetViewport(&viewport);
}

// Builds the rectangle in back buffer coordinates: offset (10, 20) with size 100 x 50 gives left
// 10, top 20, right 110, bottom 70. Right and bottom are exclusive.
RECT RasterRect(const Raster* raster) {
    return {raster->offsetX, raster->offsetY, raster->offsetX + raster->width,
            raster->offsetY + raster->height};
}

// Brings a window raster camera to its window's client size: a new depth
// raster when only that is off, new swap chain and rasters when the window
// changed size. False when the window is empty or the rasters cannot be had.
bool PrepareWindowRaster(Camera* camera) {
    D3D8RasterExtension* ext = Extension(camera->colourRaster);
    void* window = reinterpret_cast<void*>(ext->window);
    const D3D8WindowInfo info = D3D8QueryWindow(window);
    if (info.width <= 0 || info.height <= 0) return false;
    Raster* colour = camera->colourRaster;
    // lockData[1] and lockData[2] hold the back buffer size that D3D8CameraResizeSwapChain
    // recorded, so this asks whether the swap chain still fits the window.
    if (static_cast<uint32_t>(info.width) == colour->lockData[1] &&
        static_cast<uint32_t>(info.height) == colour->lockData[2]) {
        Raster* depth = camera->depthRaster;
        if (depth && (depth->width != info.width || depth->height != info.height)) {
            // The camera lets go of the raster before it is destroyed, so it holds null and no
            // dangling pointer if the new one cannot be created. The update then goes on without
            // depth.
            camera->depthRaster = nullptr;
            RasterDestroy(depth);
            if (Raster* z = RasterCreate(info.width, info.height, 0, RASTER_TYPE_ZBUFFER))
                camera->depthRaster = z;
        }
        return true;
    }
    // Going on without a colour raster would draw into nothing.
    return D3D8CameraResizeSwapChain(camera, window) && camera->colourRaster;
}

// The main window must be drawable; a changed client size resizes the device.
bool PrepareMainWindow() {
    const D3D8WindowInfo info = D3D8QueryWindow(g_d3d8.window);
    // A minimised or empty window stops the update before any drawing or resizing, as a back
    // buffer cannot be made to fit it.
    if (info.width <= 0 || info.height <= 0 || info.minimised) return false;
    // Full screen: the back buffer keeps the mode's size whatever the window.
    if (!g_d3d8.presentParameters.Windowed) return true;
    const auto w = static_cast<uint32_t>(info.width);
    const auto h = static_cast<uint32_t>(info.height);
    // Resizing happens only when the client size differs from the current mode, so an unchanged
    // window costs just this comparison.
    if (w != g_d3d8.currentMode.width || h != g_d3d8.currentMode.height)
        return D3D8ResizeBackBuffer(w, h);
    return true;
}

// Sets the processor to treat denormal floats as zero, both as results and as operands. These bits
// belong to the calling thread's MXCSR register, so each update sets them again, and only when
// both flags in g_d3d8 are set.
void KeepFlushToZero() {
    if (g_d3d8.sseFlag && g_d3d8.mxcsrSaved) {
        _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
        _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    }
}

} // namespace

// Inverts the frame's world matrix and negates the x column, which mirrors the x axis between the
// engine and Direct3D. Translation sits in the last row. A camera at (5, 0, 0) with unrotated axes
// has the inverse position (-5, 0, 0), so out[12] becomes 5. Without a frame the result is the
// identity with out[0] at -1.
void D3D8CameraViewMatrix(Camera* camera, float out[16]) {
    Matrix inverse{};
    inverse.right = {1.0f, 0.0f, 0.0f};
    inverse.up = {0.0f, 1.0f, 0.0f};
    inverse.at = {0.0f, 0.0f, 1.0f};
    inverse.position = {0.0f, 0.0f, 0.0f};
    if (Frame* frame = CameraGetFrame(camera)) MatrixInvert(&inverse, FrameGetWorldMatrix(frame));
    const Vector3* rows[4] = {&inverse.right, &inverse.up, &inverse.at, &inverse.position};
    for (int i = 0; i < 4; ++i) {
        out[i * 4 + 0] = -rows[i]->x;
        out[i * 4 + 1] = rows[i]->y;
        out[i * 4 + 2] = rows[i]->z;
        // The engine matrix has no fourth column, so it is filled in here: 0 for the three axes
        // and 1 for the position row.
        out[i * 4 + 3] = i == 3 ? 1.0f : 0.0f;
    }
}

// Scales x and y by the reciprocal view window and maps the near plane to depth 0 and the far
// plane to 1. The two planes must differ, because their distance is a divisor.
void D3D8CameraProjectionMatrix(const Camera* camera, float out[16]) {
    // Elements 0, 5, 10 and 15 form the diagonal, so this starts from the identity.
    for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    float(*m)[4] = reinterpret_cast<float(*)[4]>(out);
    m[0][0] = camera->recipViewWindow.x;
    m[1][1] = camera->recipViewWindow.y;
    // The view offset shears x and y by depth, and the negated terms in row 3 cancel it at view
    // depth 1. At depth 3 the shift is twice offset times reciprocal window.
    m[2][0] = camera->viewOffset.x * camera->recipViewWindow.x;
    m[2][1] = camera->viewOffset.y * camera->recipViewWindow.y;
    m[3][0] = -m[2][0];
    m[3][1] = -m[2][1];
    const float depth = camera->farPlane - camera->nearPlane;
    if (camera->projection == PROJECTION_PARALLEL) {
        // A parallel view keeps w at 1. With near 1 and far 101, m[2][2] is 0.01 and m[3][2] is
        // -0.01, so depths 1 and 101 map to 0 and 1.
        m[2][2] = 1.0f / depth;
        m[2][3] = 0.0f;
        m[3][3] = 1.0f;
    } else {
        // A perspective view copies the depth into w for the divide. With near 1 and far 101,
        // m[2][2] is 1.01 and m[3][2] is -1.01; depth 101 gives 101, divided by w = 101, which is
        // 1.
        m[2][2] = camera->farPlane / depth;
        m[2][3] = 1.0f;
        m[3][3] = 0.0f;
    }
    m[3][2] = -(m[2][2] * camera->nearPlane);
}

bool D3D8CameraBeginUpdate(void*, void* object, int32_t) {
    auto* camera = static_cast<Camera*>(object);
    if (!camera || !g_d3d8.device) return false;
    KeepFlushToZero();
    // Set before the checks below, so the camera is also the current one when this returns false.
    // D3D8CameraEndUpdate resets it.
    g_d3d8.currentCamera = camera;

    float matrix[16];
    D3D8CameraViewMatrix(camera, matrix);
    D3D8SetTransform(D3DTS_VIEW, matrix);
    D3D8CameraProjectionMatrix(camera, matrix);
    D3D8SetTransform(D3DTS_PROJECTION, matrix);

    if (!camera->colourRaster) return false;
    if (IsWindowRaster(camera->colourRaster)) {
        if (!PrepareWindowRaster(camera)) return false;
        g_d3d8.device->SetRenderTarget(WindowSurface(camera->colourRaster), DepthSurfaceOf(camera));
    } else {
        // Camera textures need a drawable main window too, since they may have to be drawn on its
        // back buffer.
        if (!PrepareMainWindow()) return false;
        if (camera->colourRaster->type == RASTER_TYPE_CAMERA_TEXTURE) {
            IDirect3DSurface8* surface = CameraTextureSurface(camera->colourRaster);
            D3DSURFACE_DESC desc{};
            // Only a texture created with render target usage can be drawn on directly. Otherwise
            // the back buffer stays the target and the flag asks D3D8CameraEndUpdate to copy the
            // picture.
            if (surface && SUCCEEDED(surface->GetDesc(&desc)) &&
                (desc.Usage & D3DUSAGE_RENDERTARGET)) {
                if (FAILED(g_d3d8.device->SetRenderTarget(surface, DepthSurfaceOf(camera))))
                    g_d3d8.copyToTexture = 1;
            } else {
                g_d3d8.copyToTexture = 1;
            }
            // The device holds its own reference to a surface that is its render target, so ours
            // can go at once.
            if (surface) surface->Release();
        }
    }
    // Read only now, because PrepareWindowRaster may have destroyed the earlier raster. The
    // viewport follows SetRenderTarget, which resets it to the whole target.
    Raster* colour = camera->colourRaster;
    SetViewport(colour->offsetX, colour->offsetY, colour->width, colour->height);
    return D3D8BeginScene() != 0;
}

bool D3D8CameraEndUpdate(void*, void* object, int32_t) {
    auto* camera = static_cast<Camera*>(object);
    Camera* current = g_d3d8.currentCamera;
    if (!g_d3d8.device) {
        g_d3d8.currentCamera = nullptr;
        return true;
    }
    // The window test uses the camera recorded at the start, the texture test uses the argument. A
    // camera that drew straight to the back buffer leaves early, as its target never changed.
    if (!(current && current->colourRaster && IsWindowRaster(current->colourRaster))) {
        Raster* colour = camera ? camera->colourRaster : nullptr;
        if (!colour || colour->type != RASTER_TYPE_CAMERA_TEXTURE) {
            g_d3d8.currentCamera = nullptr;
            return true;
        }
        if (g_d3d8.copyToTexture) {
            if (IDirect3DSurface8* surface = CameraTextureSurface(colour)) {
                const RECT rect = RasterRect(colour);
                // A null point list copies the rectangle to the same coordinates in the texture
                // surface.
                g_d3d8.device->CopyRects(g_d3d8.backBuffer, &rect, 1, surface, nullptr);
                surface->Release();
            }
            g_d3d8.copyToTexture = 0;
        }
    }
    g_d3d8.device->SetRenderTarget(g_d3d8.backBuffer, g_d3d8.depthSurface);
    g_d3d8.currentCamera = nullptr;
    return true;
}

bool D3D8CameraClear(void* object, void* colourBytes, int32_t flags) {
    auto* camera = static_cast<Camera*>(object);
    IDirect3DDevice8* device = g_d3d8.device;
    if (!camera || !device || !camera->colourRaster) return false;
    D3DCOLOR colour = 0;
    if ((flags & CAMERA_CLEAR_IMAGE) && colourBytes) {
        const auto* c = static_cast<const uint8_t*>(colourBytes);
        // Reorders red, green, blue, alpha bytes into Direct3D's ARGB value: {255, 128, 0, 255}
        // becomes 0xFFFF8000.
        colour = (uint32_t{c[3]} << 24) | (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    }
    // The three low bits have the same meaning and position as D3DCLEAR_TARGET, D3DCLEAR_ZBUFFER
    // and D3DCLEAR_STENCIL, so they can go to Clear unchanged.
    const uint32_t asked = static_cast<uint32_t>(flags) & 7u;

    if (IsWindowRaster(camera->colourRaster)) {
        if (!PrepareWindowRaster(camera)) return false;
        Raster* raster = camera->colourRaster;
        device->SetRenderTarget(WindowSurface(raster), DepthSurfaceOf(camera));
        // With no rectangles given, Clear covers just the viewport, so the viewport decides which
        // area is cleared.
        SetViewport(0, 0, raster->width, raster->height);
        device->Clear(0, nullptr, asked, colour, 1.0f, g_d3d8.stencilClearValue);
        device->SetRenderTarget(g_d3d8.backBuffer, g_d3d8.depthSurface);
        return true;
    }

    if (!PrepareMainWindow()) return false;
    Raster* raster = camera->colourRaster;
    if (raster->type == RASTER_TYPE_CAMERA_TEXTURE) {
        IDirect3DSurface8* surface = CameraTextureSurface(raster);
        D3DSURFACE_DESC desc{};
        // Stays false when the texture cannot be the target. The clear then lands on the same
        // rectangle of the back buffer and is copied to the texture below.
        bool targetSet = false;
        if (surface && SUCCEEDED(surface->GetDesc(&desc)) && (desc.Usage & D3DUSAGE_RENDERTARGET))
            targetSet = SUCCEEDED(device->SetRenderTarget(surface, DepthSurfaceOf(camera)));
        SetViewport(raster->offsetX, raster->offsetY, raster->width, raster->height);
        uint32_t d3dFlags = asked;
        // Clear fails as a whole when asked for a depth or stencil buffer that is not attached,
        // which would lose the colour clear as well.
        if ((d3dFlags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !camera->depthRaster)
            d3dFlags &= ~(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
        device->Clear(0, nullptr, d3dFlags, colour, 1.0f, g_d3d8.stencilClearValue);
        if (!targetSet && surface) {
            const RECT rect = RasterRect(raster);
            device->CopyRects(g_d3d8.backBuffer, &rect, 1, surface, nullptr);
        }
        device->SetRenderTarget(g_d3d8.backBuffer, g_d3d8.depthSurface);
        if (surface) surface->Release();
        return true;
    }

    SetViewport(raster->offsetX, raster->offsetY, raster->width, raster->height);
    uint32_t d3dFlags = 0;
    if (asked & CAMERA_CLEAR_IMAGE) d3dFlags |= D3DCLEAR_TARGET;
    // On the main window a depth clear also clears the stencil bits when there are any, even if
    // the stencil flag was not given.
    if (asked & CAMERA_CLEAR_Z) {
        d3dFlags |= D3DCLEAR_ZBUFFER;
        if (g_d3d8.hasStencil) d3dFlags |= D3DCLEAR_STENCIL;
    }
    if ((asked & CAMERA_CLEAR_STENCIL) && g_d3d8.hasStencil) d3dFlags |= D3DCLEAR_STENCIL;
    device->Clear(0, nullptr, d3dFlags, colour, 1.0f, g_d3d8.stencilClearValue);
    return true;
}

bool D3D8CameraResizeSwapChain(Camera* camera, void* window) {
    IDirect3DDevice8* device = g_d3d8.device;
    // Additional swap chains exist only in windowed mode, and the main window already has the
    // device's own back buffer.
    if (!camera || !device || !window || !g_d3d8.presentParameters.Windowed ||
        window == static_cast<void*>(g_d3d8.window))
        return false;
    // The old rasters go before the new swap chain is created. If a later step fails, the camera
    // is left with null rasters, so callers must check the result before drawing.
    if (Raster* colour = camera->colourRaster) {
        camera->colourRaster = nullptr;
        RasterDestroy(colour);
    }
    if (Raster* depth = camera->depthRaster) {
        camera->depthRaster = nullptr;
        RasterDestroy(depth);
    }
    // Works on a copy, so the device's own parameters keep their size and window. Zero sizes make
    // Direct3D take the client area of hDeviceWindow.
    D3DPRESENT_PARAMETERS params = g_d3d8.presentParameters;
    params.BackBufferWidth = 0;
    params.BackBufferHeight = 0;
    params.hDeviceWindow = D3DWindowHandle(static_cast<PlatformWindow*>(window));
    // No automatic depth buffer is made, because the camera gets its own depth raster below.
    params.EnableAutoDepthStencil = 0;
    IDirect3DSwapChain8* chain = nullptr;
    if (FAILED(device->CreateAdditionalSwapChain(&params, &chain)) || !chain) return false;
    IDirect3DSurface8* back = nullptr;
    if (FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back) {
        chain->Release();
        return false;
    }
    // The size is read back from the surface, since Direct3D chose it from the window.
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    const auto width = static_cast<int32_t>(desc.Width);
    const auto height = static_cast<int32_t>(desc.Height);
    // The raster is created without storage of its own, because its pixels are the swap chain's
    // back buffer.
    Raster* colour = RasterCreate(width, height, 0, RASTER_TYPE_CAMERA | RASTER_DONT_ALLOCATE);
    D3D8RasterExtension* ext = Extension(colour);
    if (colour && ext) {
        colour->width = width;
        colour->height = height;
        colour->depth = static_cast<int32_t>(D3D8FormatDepth(desc.Format));
        // PrepareWindowRaster compares these two with the client size to detect a resize, so they
        // must hold the real back buffer size.
        colour->lockData[1] = desc.Width;
        colour->lockData[2] = desc.Height;
        ext->object = back;
        ext->window = reinterpret_cast<uintptr_t>(window);
        ext->swapChain = chain;
        camera->colourRaster = colour;
        // The swap chain keeps its back buffer.
        back->Release();
    } else {
        // Nothing holds the swap chain: it goes now, its back buffer first.
        if (colour) RasterDestroy(colour);
        back->Release();
        chain->Release();
    }
    // A missing depth raster does not count as failure: the result depends on the colour raster
    // alone.
    if (Raster* depth = RasterCreate(width, height, 0, RASTER_TYPE_ZBUFFER))
        camera->depthRaster = depth;
    return camera->colourRaster != nullptr;
}
