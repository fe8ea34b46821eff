// The Direct3D object: the one adapter, its modes, formats and capabilities.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/d3d8/formats.h"
#include "platform/d3d8/objects.h"
#include "platform/d3d8/points.h"
#include "platform/window/window.h"

namespace d3d8gl {

namespace {

// Only the pixel depth decides the result; channel order is not looked at. Depths outside the four
// cases give D3DFMT_UNKNOWN, which ProbeAdapter uses to skip a mode or to fall back on a fixed
// desktop mode.
D3DFORMAT FormatFromSdl(uint32_t sdlFormat) {
    switch (SDL_BITSPERPIXEL(sdlFormat)) {
    case 24:
    case 32:
        return D3DFMT_X8R8G8B8;
    case 16:
        return D3DFMT_R5G6B5;
    case 15:
        return D3DFMT_X1R5G5B5;
    default:
        return D3DFMT_UNKNOWN;
    }
}

// True when a framebuffer with these attachments is complete.
bool FramebufferWorks(GLenum colourFormat, GLenum depthFormat, bool stencil) {
    // Builds a throwaway 4x4 framebuffer and asks the driver about it, so a GL context must be
    // current and its functions loaded. A depthFormat of 0 means colour only.
    GLuint fbo = 0, tex = 0, rb = 0;
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(colourFormat), 4, 4, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and this texture has only level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (depthFormat) {
        gl.GenRenderbuffers(1, &rb);
        gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
        gl.RenderbufferStorage(GL_RENDERBUFFER, depthFormat, 4, 4);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
        // The same renderbuffer serves both attachment points, since a packed format holds depth
        // and stencil together.
        if (stencil)
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    }
    // The error check also catches a storage format the driver refused, so a refusal counts as not
    // working.
    const bool ok = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
                    glGetError() == GL_NO_ERROR;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (rb)
        gl.DeleteRenderbuffers(1, &rb);
    glDeleteTextures(1, &tex);
    gl.DeleteFramebuffers(1, &fbo);
    // Empties the error queue, so that a failed trial is not blamed on the next format tried.
    while (glGetError() != GL_NO_ERROR) {
    }
    return ok;
}

// Keeps the list free of exact duplicates by comparing all four fields. The same size at 60 and at
// 75 Hz stays as two modes.
void AddMode(std::vector<D3DDISPLAYMODE>& modes, const D3DDISPLAYMODE& m) {
    for (const D3DDISPLAYMODE& e : modes)
        if (e.Width == m.Width && e.Height == m.Height && e.Format == m.Format &&
            e.RefreshRate == m.RefreshRate)
            return;
    modes.push_back(m);
}

} // namespace

// Expects the modes reported by SDL to be in the list already, because a size found there is not
// added again.
void AddFullScreenSizes(std::vector<D3DDISPLAYMODE>& modes, const D3DDISPLAYMODE& desktop) {
    // Full screen shows a frame of any size scaled to the screen, so every
    // common 4:3 size is offered up to the screen's own size; the three
    // smallest always.
    static const uint32_t kSizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},
                                         {1280, 960},  {1400, 1050}, {1440, 1080}, {1600, 1200},
                                         {1920, 1440}, {2048, 1536}};
    for (const auto& wh : kSizes) {
        // On a 1920x1080 desktop, 1440x1080 passes but 1600x1200 is dropped, as 1200 exceeds 1080.
        // Widths up to 1024 skip the test, which is what keeps the three smallest on any screen.
        if (wh[0] > 1024 && (wh[0] > desktop.Width || wh[1] > desktop.Height))
            continue;
        // The refresh rate is left out of this test: a 640x480 X8R8G8B8 mode at 75 Hz is enough to
        // keep the 60 Hz one from being added.
        bool present = false;
        for (const D3DDISPLAYMODE& m : modes)
            present |= m.Width == wh[0] && m.Height == wh[1] && m.Format == D3DFMT_X8R8G8B8;
        if (!present)
            AddMode(modes, {wh[0], wh[1], 60, D3DFMT_X8R8G8B8});
    }
    // Smallest first, as a list of modes reads.
    std::stable_sort(modes.begin(), modes.end(),
                     [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
                         // Only the size is compared; the stable sort leaves modes of equal size
                         // in the order they were added.
                         if (a.Width != b.Width)
                             return a.Width < b.Width;
                         return a.Height < b.Height;
                     });
}

// Returns 0 for anything that is not one of these depth formats; FramebufferWorks takes 0 as no
// depth attachment.
GLenum GlDepthFormat(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_D16:
        return GL_DEPTH_COMPONENT16;
    case D3DFMT_D24X8:
        return GL_DEPTH_COMPONENT24;
    case D3DFMT_D24S8:
        return GL_DEPTH24_STENCIL8;
    case D3DFMT_D32:
        return GL_DEPTH_COMPONENT32;
    default:
        return 0;
    }
}

// Targets are stored with 8 bits per channel even when the Direct3D format has 16 bits per pixel;
// only the presence of alpha changes the choice. A format FindFormat does not know gets GL_RGB8.
GLenum GlColourTargetFormat(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    return f && f->hasAlpha ? GL_RGBA8 : GL_RGB8;
}

bool AdapterInfo::Offers(const std::vector<D3DFORMAT>& list, D3DFORMAT f) const {
    return std::find(list.begin(), list.end(), f) != list.end();
}

// Gathers everything in one pass while a GL context is current. The Direct3D methods later answer
// from this record, so they need no context and do not notice changes to the display.
AdapterInfo ProbeAdapter() {
    AdapterInfo info;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // glGetString can return null, and a std::string must not be built from a null pointer.
    info.renderer = renderer ? renderer : "unknown";
    info.glVersion = version ? version : "unknown";

    // Display modes: SDL's list plus the 4:3 sizes full screen offers.
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0 &&
        FormatFromSdl(desktop.format) != D3DFMT_UNKNOWN) {
        info.desktop = {static_cast<uint32_t>(desktop.w), static_cast<uint32_t>(desktop.h),
                        static_cast<uint32_t>(desktop.refresh_rate), FormatFromSdl(desktop.format)};
    } else {
        // Used when SDL cannot report the desktop or its pixel depth has no Direct3D format here.
        info.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    }
    // SDL returns a negative number on failure; the loop then does not run and the list holds just
    // the sizes added below.
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(0, i, &m) != 0 || m.w <= 0 || m.h <= 0)
            continue;
        const D3DFORMAT f = FormatFromSdl(m.format);
        if (f == D3DFMT_UNKNOWN)
            continue;
        AddMode(info.modes, {static_cast<uint32_t>(m.w), static_cast<uint32_t>(m.h),
                             static_cast<uint32_t>(m.refresh_rate), f});
    }
    // Must come after SDL's modes, which it checks for duplicates, and before the formats are
    // collected. It guarantees at least 640x480, 800x600 and 1024x768 in X8R8G8B8, so that format
    // is always a display format.
    AddFullScreenSizes(info.modes, info.desktop);
    for (const D3DDISPLAYMODE& m : info.modes)
        if (!info.Offers(info.displayFormats, m.Format))
            info.displayFormats.push_back(m.Format);
    // The desktop's format may appear in no listed mode, and CheckDeviceFormat would then refuse
    // the format GetAdapterDisplayMode reports.
    if (!info.Offers(info.displayFormats, info.desktop.Format))
        info.displayFormats.push_back(info.desktop.Format);

    // Formats.
    info.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                           D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L8,     D3DFMT_P8};
    if (HasGlExtension("GL_EXT_texture_compression_s3tc")) {
        for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
            info.textureFormats.push_back(f);
    }
    // Render target and depth formats are tried on the driver one by one, while the texture
    // formats above are listed without a trial.
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                        D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}) {
        if (FramebufferWorks(GlColourTargetFormat(f), 0, false))
            info.renderTargetFormats.push_back(f);
    }
    // Each depth format is tried beside an RGBA8 colour attachment, and those the driver refuses
    // are left out. If none is left, Direct3DCreate8 fails.
    for (D3DFORMAT f : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D16}) {
        const FormatInfo* fi = FindFormat(f);
        if (FramebufferWorks(GL_RGBA8, GlDepthFormat(f), fi->hasStencil))
            info.depthFormats.push_back(f);
    }

    // Capabilities.
    GLint maxTexture = 0, units = 1;
    // The starting values of these variables stand if a query fails, since GL then leaves them
    // untouched.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units); // samplers of the generated programs
    GLfloat pointRange[2] = {1.0f, 1.0f};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, pointRange);
    while (glGetError() != GL_NO_ERROR) {
    }
    D3DCAPS8& c = info.caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.AdapterOrdinal = 0;
    c.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE;
    // POW2 together with NONPOW2CONDITIONAL tells the game that other sizes are allowed, but only
    // under Direct3D's restrictions, such as no mipmaps.
    c.TextureCaps =
        D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_ALPHAPALETTE;
    c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                          D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR |
                          D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // Every operation the stages offer is drawn; these are the bits read.
    c.TextureOpCaps = D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MULTIPLYADD;
    c.FVFCaps = 8; // texture-coordinate sets
    // The floor of 64 keeps a failed query from reporting a maximum of 0.
    c.MaxTextureWidth = c.MaxTextureHeight = static_cast<uint32_t>(std::max(maxTexture, 64));
    // A driver with 32 image units reports 8, and one that gives 0 reports 1. The count of blend
    // stages stays at 8 either way.
    c.MaxSimultaneousTextures = static_cast<uint32_t>(std::clamp(units, 1, 8));
    c.MaxTextureBlendStages = 8;
    c.MaxActiveLights = 8;
    // The upper end of the driver's point size range.
    SetPointCaps(c, pointRange[1]);
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFF;
    c.MaxStreams = 1;
    c.VertexShaderVersion = 0;
    // The low two bytes hold the version, major 1 and minor 1. GetDeviceCaps replaces the value
    // with 0 when pixel shaders are switched off.
    c.PixelShaderVersion = 0xFFFF0101; // ps.1.1 (pixelshader.cpp)
    return info;
}

// Balances the PlatformVideoOpen call made in Direct3DCreate8.
Direct3D::~Direct3D() {
    PlatformVideoClose();
}

// The count is copied first because refs_ is gone once the object deletes itself.
uint32_t Direct3D::Release() {
    const uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT Direct3D::GetAdapterIdentifier(uint32_t adapter, uint32_t,
                                       D3DADAPTER_IDENTIFIER8* identifier) {
    if (adapter != 0 || !identifier)
        return D3DERR_INVALIDCALL;
    // Fields not filled in below read as zero; snprintf cuts long driver strings to fit and still
    // terminates them.
    std::memset(identifier, 0, sizeof(*identifier));
    std::snprintf(identifier->Driver, sizeof(identifier->Driver), "OpenGL %s",
                  info_.glVersion.c_str());
    std::snprintf(identifier->Description, sizeof(identifier->Description), "OpenGL: %s",
                  info_.renderer.c_str());
    return D3D_OK;
}

uint32_t Direct3D::GetAdapterModeCount(uint32_t adapter) {
    return adapter == 0 ? static_cast<uint32_t>(info_.modes.size()) : 0;
}

// Valid indices run from 0 to GetAdapterModeCount minus 1, in order of width and then height.
HRESULT Direct3D::EnumAdapterModes(uint32_t adapter, uint32_t mode, D3DDISPLAYMODE* out) {
    if (adapter != 0 || !out || mode >= info_.modes.size())
        return D3DERR_INVALIDCALL;
    *out = info_.modes[mode];
    return D3D_OK;
}

HRESULT Direct3D::GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) {
    if (adapter != 0 || !out)
        return D3DERR_INVALIDCALL;
    *out = info_.desktop;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    uint32_t usage, D3DRESOURCETYPE resourceType,
                                    D3DFORMAT checkFormat) {
    // A malformed question gets D3DERR_INVALIDCALL; a proper one whose answer is no gets
    // D3DERR_NOTAVAILABLE.
    if (adapter != 0 || type != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    if (!info_.Offers(info_.displayFormats, adapterFormat))
        return D3DERR_NOTAVAILABLE;
    if (resourceType != D3DRTYPE_SURFACE && resourceType != D3DRTYPE_TEXTURE)
        return D3DERR_NOTAVAILABLE;
    // Depth usage is tested first and needs a plain surface, so a depth texture, or depth and
    // render target usage together, is refused.
    if (usage & D3DUSAGE_DEPTHSTENCIL) {
        const bool ok = resourceType == D3DRTYPE_SURFACE && !(usage & D3DUSAGE_RENDERTARGET) &&
                        info_.Offers(info_.depthFormats, checkFormat);
        return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    if (usage & D3DUSAGE_RENDERTARGET)
        return info_.Offers(info_.renderTargetFormats, checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    // Without either usage flag, surfaces and textures are both judged by the texture formats.
    return info_.Offers(info_.textureFormats, checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDepthStencilMatch(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         D3DFORMAT renderTargetFormat,
                                         D3DFORMAT depthStencilFormat) {
    if (adapter != 0 || type != D3DDEVTYPE_HAL)
        return D3DERR_INVALIDCALL;
    // Framebuffer objects combine any colour target with any depth format.
    const bool ok = info_.Offers(info_.displayFormats, adapterFormat) &&
                    info_.Offers(info_.renderTargetFormats, renderTargetFormat) &&
                    info_.Offers(info_.depthFormats, depthStencilFormat);
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS8* caps) {
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps)
        return D3DERR_INVALIDCALL;
    *caps = info_.caps;
    // The switches act on the caller's copy, leaving the probed capabilities as they were.
    ApplyPointCapsSwitch(*caps);
    if (!PixelShadersEnabled())
        caps->PixelShaderVersion = 0;
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(uint32_t adapter, D3DDEVTYPE type, SDL_Window* focusWindow,
                               uint32_t behaviourFlags, D3DPRESENT_PARAMETERS* params,
                               IDirect3DDevice8** device) {
    // The output is cleared before the remaining checks, so every later failure leaves the caller
    // with a null device.
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !params)
        return D3DERR_INVALIDCALL;
    // The window in the parameters wins over the focus window; one of them must be given.
    SDL_Window* window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
    if (!window)
        return D3DERR_INVALIDCALL;
    const uint32_t vertexModes = D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                 D3DCREATE_MIXED_VERTEXPROCESSING;
    // Exactly one of the three flags must be set. With software and hardware both set, the masked
    // value equals none of them and the call is refused.
    const uint32_t mode = behaviourFlags & vertexModes;
    if (mode != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        mode != D3DCREATE_HARDWARE_VERTEXPROCESSING && mode != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    Device* d = new Device(this, window, behaviourFlags);
    const HRESULT hr = d->Init(params);
    if (FAILED(hr)) {
        // The half-made device is dropped here and the caller gets Init's own error code.
        d->Release();
        return hr;
    }
    *device = d;
    return D3D_OK;
}

} // namespace d3d8gl

IDirect3D8* Direct3DCreate8(uint32_t sdkVersion) {
    using namespace d3d8gl;
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    // The video system as the window layer opens it; closed by the object.
    if (!PlatformVideoOpen())
        return nullptr;

    // Read the adapter's answers from a hidden window's context, leaving any
    // context that is current as it was.
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
    // SDL reads this attribute when a context is created, so it has to be set before that call.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* probe =
        SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = probe ? SDL_GL_CreateContext(probe) : nullptr;
    bool ok = false;
    AdapterInfo info;
    if (context) {
        SDL_GL_MakeCurrent(probe, context);
        if (LoadGlFunctions()) {
            info = ProbeAdapter();
            // An adapter that can neither draw to a target nor hold a depth buffer is of no use,
            // so one empty list makes creation fail.
            ok = !info.renderTargetFormats.empty() && !info.depthFormats.empty();
        }
        SDL_GL_DeleteContext(context);
    }
    if (probe)
        SDL_DestroyWindow(probe);
    // Deleting the probe's context leaves none current, so the earlier pair is put back if there
    // was one.
    if (previousContext)
        SDL_GL_MakeCurrent(previousWindow, previousContext);
    if (!ok) {
        // On failure no object exists to close the video system later, so it is closed here.
        PlatformVideoClose();
        return nullptr;
    }
    return new Direct3D(std::move(info));
}

#if defined(__SANITIZE_ADDRESS__)
#define MALL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested #if because a preprocessor without __has_feature could
// not parse it on the same line.
#define MALL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(MALL_ADDRESS_SANITIZER)
// Mesa's driver is loaded with dlopen and keeps its thread-local data in
// dynamic TLS. The leak checker records those blocks as the driver takes them
// and scans them at exit; with llvmpipe running, the main thread's record for
// the driver no longer describes memory by then and the checker's tracer
// faults on it (how often depends on the number of render threads). Our
// libraries hold nothing in dynamic TLS, so the blocks are not recorded.
extern "C" const char* __lsan_default_options() {
    // The sanitizer's runtime looks this function up by its unmangled name, hence extern "C", and
    // reads the returned text as options.
    return "intercept_tls_get_addr=0";
}
#endif
