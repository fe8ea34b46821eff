// The device: its GL context, swap chain, render targets, clears, copies,
// presentation, lost state and resets.
//
// Every colour target is a GL texture drawn into through a framebuffer object,
// with row 0 at the top (as the surfaces lie in memory); presenting blits the
// back buffer into the window with the rows flipped.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d8/d3d8_testhooks.h"
#include "platform/d3d8/formats.h"
#include "platform/d3d8/objects.h"
#include "platform/d3d8/points.h"

namespace d3d8gl {

namespace {

// A fixed budget, not a measurement of the card. GetAvailableTextureMem subtracts the bytes in use
// from it, and the signed 64-bit type lets that difference fall below zero without wrapping.
constexpr int64_t kTextureMemory = 512ll * 1024 * 1024;

// Accepts a rectangle only if it is non-empty and lies wholly within width by height. The sign
// tests come first and imply that right and bottom are positive, so the casts to unsigned cannot
// turn a negative edge into a huge one.
bool RectInside(const RECT& r, uint32_t width, uint32_t height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           static_cast<uint32_t>(r.right) <= width && static_cast<uint32_t>(r.bottom) <= height;
}

// Compressed formats copy whole blocks: edges on multiples of 4 or on the
// surface's edge.
bool BlockAligned(const Surface* s, const RECT& r) {
    if (!IsCompressedFormat(s->format_))
        return true;
    // The far edges may also end on the surface's own edge, because a last block can be partly
    // outside. On a surface 10 wide, right may be 4, 8 or 10, but not 6.
    auto ok = [](int32_t v, uint32_t edge) {
        return v % 4 == 0 || static_cast<uint32_t>(v) == edge;
    };
    return r.left % 4 == 0 && r.top % 4 == 0 && ok(r.right, s->width_) && ok(r.bottom, s->height_);
}

} // namespace

// ---------------------------------------------------------------------------
// Children

DeviceChild::DeviceChild(Device* device, D3DPOOL pool) : device_(device), pool_(pool) {
    // A child made with a null device is allowed; it is in no list and the destructor then skips
    // the removal.
    if (device_)
        device_->AddChild(this);
}

// After ~Device has run, device_ is null, so a child released later does not reach into the
// deleted device.
DeviceChild::~DeviceChild() {
    if (device_)
        device_->RemoveChild(this);
}

// Puts the child at the head of an intrusive doubly linked list. It costs no allocation, and the
// list holds no reference: a child stays in it until its destructor or ~Device takes it out.
void Device::AddChild(DeviceChild* child) {
    child->prevChild_ = nullptr;
    child->nextChild_ = children_;
    if (children_)
        children_->prevChild_ = child;
    children_ = child;
}

// Unlinks in constant time. The test of children_ against child in the second branch means that a
// child already out of the list, whose links are both null, changes nothing.
void Device::RemoveChild(DeviceChild* child) {
    if (child->prevChild_)
        child->prevChild_->nextChild_ = child->nextChild_;
    else if (children_ == child)
        children_ = child->nextChild_;
    if (child->nextChild_)
        child->nextChild_->prevChild_ = child->prevChild_;
    // Cleared links mark the child as unlinked, which is what makes a second removal harmless.
    child->prevChild_ = child->nextChild_ = nullptr;
}

// Reset asks this before it touches anything; a single such object is enough to refuse the reset.
bool Device::HasDefaultPoolObjects() const {
    for (DeviceChild* c = children_; c; c = c->nextChild_)
        if (c->LivesInDefaultPool())
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Creation and destruction

Device::Device(Direct3D* d3d, SDL_Window* window, uint32_t behaviour)
    : d3d_(d3d), window_(window), behaviour_(behaviour) {
    // The reference keeps the Direct3D object alive as long as the device; the last line of
    // ~Device gives it back.
    d3d_->AddRef();
}

// Checks the parameters and fills in the defaults in place. Init and Reset pass a local copy, so
// the caller's structure changes only when the whole call succeeds. It makes no GL calls, so a
// refusal leaves the device's surfaces as they were.
HRESULT Device::ResolveParams(D3DPRESENT_PARAMETERS& p) const {
    const AdapterInfo& a = Adapter();
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    if (p.BackBufferCount != 1)
        return D3DERR_INVALIDCALL; // one back buffer only
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC)
        return D3DERR_INVALIDCALL;
    // The window named in the parameters only supplies the default size here; ApplyParams stores
    // the device's own window in its place.
    SDL_Window* window = p.hDeviceWindow ? p.hDeviceWindow : window_;
    if (p.Windowed) {
        if (p.BackBufferFormat == D3DFMT_UNKNOWN)
            p.BackBufferFormat = a.desktop.Format;
        // A window shows the desktop's format.
        if (p.BackBufferFormat != a.desktop.Format)
            return D3DERR_INVALIDCALL;
        if (p.FullScreen_RefreshRateInHz != 0 || p.FullScreen_PresentationInterval != 0)
            return D3DERR_INVALIDCALL;
        // The drawable size is in pixels. A window that reports zero still gives a back buffer of
        // at least 1 by 1, and an axis the caller did set is kept: width 0 and height 600 on an
        // 800 by 500 window gives 800 by 600.
        int w = 0, h = 0;
        PlatformWindowGetDrawableSize(AsPlatformWindow(window), &w, &h);
        if (p.BackBufferWidth == 0)
            p.BackBufferWidth = static_cast<uint32_t>(std::max(w, 1));
        if (p.BackBufferHeight == 0)
            p.BackBufferHeight = static_cast<uint32_t>(std::max(h, 1));
    } else {
        // The vsync copy effect is for windowed devices only; full screen chooses its wait through
        // the presentation interval.
        if (p.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC)
            return D3DERR_INVALIDCALL;
        // There is no window size to fall back on in full screen, so both dimensions must be
        // given.
        if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)
            return D3DERR_INVALIDCALL;
        if (!a.Offers(a.displayFormats, p.BackBufferFormat))
            return D3DERR_INVALIDCALL;
        const uint32_t interval = p.FullScreen_PresentationInterval;
        if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
            interval != D3DPRESENT_INTERVAL_IMMEDIATE)
            return D3DERR_INVALIDCALL;
    }
    if (!a.Offers(a.renderTargetFormats, p.BackBufferFormat))
        return D3DERR_INVALIDCALL;
    // The back buffer is a texture, so the texture size limit applies to it. The one limit serves
    // both axes.
    const uint32_t maxSize = a.caps.MaxTextureWidth;
    if (p.BackBufferWidth > maxSize || p.BackBufferHeight > maxSize)
        return D3DERR_INVALIDCALL;
    if (p.EnableAutoDepthStencil && !a.Offers(a.depthFormats, p.AutoDepthStencilFormat))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// Creates the device's own surfaces on the first call and gives the same Surface objects new
// storage on later ones, so the back buffer object stays the same across resets. Reset must drop
// the current targets first, because the automatic depth surface may be deleted here.
HRESULT Device::MakeSwapSurfaces(const D3DPRESENT_PARAMETERS& p) {
    if (!backBuffer_)
        backBuffer_ = new Surface(this, Surface::Kind::BackBuffer, this, p.BackBufferFormat,
                                  p.BackBufferWidth, p.BackBufferHeight, D3DUSAGE_RENDERTARGET,
                                  D3DPOOL_DEFAULT);
    // The format is set before the allocation, since AllocateGpu is passed only the size. On a
    // reset this replaces the format of the previous parameters.
    backBuffer_->format_ = p.BackBufferFormat;
    if (!backBuffer_->AllocateGpu(p.BackBufferWidth, p.BackBufferHeight))
        return D3DERR_OUTOFVIDEOMEMORY;
    if (p.EnableAutoDepthStencil) {
        if (!autoDepth_)
            autoDepth_ = new Surface(this, Surface::Kind::DepthStencil, this,
                                     p.AutoDepthStencilFormat, p.BackBufferWidth,
                                     p.BackBufferHeight, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT);
        autoDepth_->format_ = p.AutoDepthStencilFormat;
        if (!autoDepth_->AllocateGpu(p.BackBufferWidth, p.BackBufferHeight))
            return D3DERR_OUTOFVIDEOMEMORY;
    } else if (autoDepth_) {
        autoDepth_->FreeGpu();
        delete autoDepth_;
        autoDepth_ = nullptr;
    }
    return D3D_OK;
}

// Puts checked parameters into effect, after MakeSwapSurfaces has made the surfaces for them. The
// context must be current, because the swap interval and the framebuffer calls act on it.
void Device::ApplyParams(const D3DPRESENT_PARAMETERS& p) {
    params_ = p;
    params_.hDeviceWindow = window_;
    if (p.Windowed) {
        if (PlatformWindowIsFullScreen(AsPlatformWindow(window_)))
            PlatformWindowSetFullScreen(AsPlatformWindow(window_), false);
        // A windowed device waits for the vertical retrace only with the vsync copy effect; every
        // other swap effect presents at once.
        SDL_GL_SetSwapInterval(p.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC ? 1 : 0);
    } else {
        // The screen keeps its own mode: the window covers it and each frame
        // is scaled into it with its aspect kept (BlitToWindow).
        PlatformWindowSetFullScreen(AsPlatformWindow(window_), true);
        // Both the default interval and interval one wait for one retrace.
        SDL_GL_SetSwapInterval(
            p.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    }
    // The targets are recorded before the viewport is reset, because the viewport takes its size
    // from renderTarget_.
    HoldTargets(backBuffer_, autoDepth_);
    AttachTargets(backBuffer_, autoDepth_);
    ResetViewportToTarget();
    inScene_ = false;
}

// Runs once after construction and builds everything that can fail. A failure returns early and
// leaves the cleanup to the destructor, which tests whether a context was made.
HRESULT Device::Init(D3DPRESENT_PARAMETERS* params) {
    D3DPRESENT_PARAMETERS p = *params;
    HRESULT hr = ResolveParams(p);
    if (FAILED(hr))
        return hr;
    context_ = PlatformWindowCreateGLContext(AsPlatformWindow(window_));
    if (!context_)
        return D3DERR_NOTAVAILABLE;
    // GL functions can be looked up and called only with a context current, so this comes before
    // LoadGlFunctions and every gl call below.
    PlatformWindowMakeCurrent(AsPlatformWindow(window_), context_);
    if (!LoadGlFunctions())
        return D3DERR_NOTAVAILABLE;
    // Three framebuffer objects keep the jobs apart: renderFbo_ holds the current targets,
    // readFbo_ is the source of blits and copyFbo_ the destination of CopyRects. Copies therefore
    // never disturb the attachments that draws use.
    gl.GenFramebuffers(1, &renderFbo_);
    gl.GenFramebuffers(1, &readFbo_);
    gl.GenFramebuffers(1, &copyFbo_);
    // Rows are packed without padding. With GL's default alignment of 4, a row of three 16-bit
    // pixels would take 8 bytes instead of 6 and shift every row after it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    hr = MakeSwapSurfaces(p);
    if (FAILED(hr))
        return hr;
    ApplyParams(p);
    ResetStates();
    // Direct3D takes the flat-shaded colour from a triangle's first vertex, while GL by default
    // takes it from the last. The call is made only where the driver offers it.
    if (gl.ProvokingVertex)
        gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    *params = p;
    return D3D_OK;
}

// Takes things down in the reverse order of their dependence: bindings and programs, then the
// targets, the children, the device's own surfaces and last the context, which must stay current
// until every GL object is gone.
Device::~Device() {
    if (context_) {
        MakeCurrent();
        ReleaseBindings();
        DestroyPrograms();
        // Releases targets that the application set while their device still exists; the release
        // may be the last one and run a destructor that unlinks from the child list.
        HoldTargets(nullptr, nullptr);
        DeleteFrameFences();
        // Objects the application still holds lose their GL side now and fail
        // from here on; their memory goes when they are released.
        while (children_) {
            // The head is taken anew each time because the removal changes children_. The child is
            // told while the context is still current, and only then loses its device pointer.
            DeviceChild* c = children_;
            RemoveChild(c);
            c->OnDeviceGone();
            c->device_ = nullptr;
        }
        if (backBuffer_)
            backBuffer_->FreeGpu();
        if (autoDepth_)
            autoDepth_->FreeGpu();
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        GLuint fbos[3] = {renderFbo_, readFbo_, copyFbo_};
        gl.DeleteFramebuffers(3, fbos);
        // Gives the screen back if the device had taken it; a windowed device leaves the window's
        // mode alone.
        if (!params_.Windowed && PlatformWindowIsFullScreen(AsPlatformWindow(window_)))
            PlatformWindowSetFullScreen(AsPlatformWindow(window_), false);
        PlatformWindowMakeCurrent(AsPlatformWindow(window_), nullptr);
        PlatformWindowDeleteGLContext(context_);
    }
    // Both pointers are null if Init stopped before making the surfaces, and deleting null does
    // nothing. The surfaces' GL storage has been freed above, while there was a context.
    delete backBuffer_;
    delete autoDepth_;
    d3d_->Release();
}

// The count is copied to a local first, because refs_ is gone once the object has deleted itself.
uint32_t Device::Release() {
    const uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

// Several devices or windows can share the thread, so each entry point that uses GL calls this
// first. The comparison avoids a needless and possibly slow context switch.
void Device::MakeCurrent() {
    if (SDL_GL_GetCurrentContext() != context_)
        PlatformWindowMakeCurrent(AsPlatformWindow(window_), context_);
}

// ---------------------------------------------------------------------------
// Render targets

void Device::HoldTargets(Surface* colour, Surface* depth) {
    // The device keeps a reference to targets other than its own surfaces.
    auto hold = [this](Surface* s) {
        // The device's own surfaces are deleted by the device itself and not through their count,
        // so they are left out of the counting here and in drop.
        if (s && s->owner_ != this)
            s->AddRef();
    };
    auto drop = [this](Surface* s) {
        if (s && s->owner_ != this)
            s->Release();
    };
    // The new targets are held before the old ones are dropped. If the same surface is set again
    // with one reference left, the count goes from 1 to 2 and back to 1; the other order would
    // reach 0 and destroy it.
    hold(colour);
    hold(depth);
    Surface* oldColour = renderTarget_;
    Surface* oldDepth = depthStencil_;
    // Only the pointers and counts change here; binding the surfaces to the framebuffer is the job
    // of AttachTargets.
    renderTarget_ = colour;
    depthStencil_ = depth;
    drop(oldColour);
    drop(oldDepth);
}

// Attaches the surfaces to renderFbo_, leaves it bound and reports whether GL can draw into the
// combination. A null colour leaves the old colour attachment, whereas a null depth removes the
// old depth and stencil.
bool Device::AttachTargets(Surface* colour, Surface* depth) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, renderFbo_);
    if (colour)
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                colour->glTexture_, colour->glLevel_);
    const FormatInfo* f = depth ? FindFormat(depth->format_) : nullptr;
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                               depth ? depth->glRenderbuffer_ : 0);
    // The stencil attachment is written every time, with 0 for formats without stencil bits, so
    // that the previous surface's stencil does not remain attached.
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                               f && f->hasStencil ? depth->glRenderbuffer_ : 0);
    return gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void Device::BindRenderFramebuffer() {
    gl.BindFramebuffer(GL_FRAMEBUFFER, renderFbo_);
}

uint32_t Device::CurrentTargetWidth() const {
    return renderTarget_ ? renderTarget_->width_ : 0;
}
uint32_t Device::CurrentTargetHeight() const {
    return renderTarget_ ? renderTarget_->height_ : 0;
}

// Covers the whole target with the full depth range. SetViewport checks against the current
// target, so the new target must already be recorded.
void Device::ResetViewportToTarget() {
    D3DVIEWPORT8 vp{0, 0, CurrentTargetWidth(), CurrentTargetHeight(), 0.0f, 1.0f};
    SetViewport(&vp);
}

HRESULT Device::SetRenderTarget(IDirect3DSurface8* renderTarget, IDirect3DSurface8* depthStencil) {
    // The two null cases differ: a null render target keeps the current one, while a null depth
    // surface means drawing without depth.
    Surface* colour = renderTarget ? AsSurface(renderTarget) : renderTarget_;
    Surface* depth = depthStencil ? AsSurface(depthStencil) : nullptr;
    if (!colour || (depthStencil && !depth))
        return D3DERR_INVALIDCALL;
    if (colour->device_ != this || !(colour->usage_ & D3DUSAGE_RENDERTARGET) ||
        !colour->IsColourTarget())
        return D3DERR_INVALIDCALL;
    // The depth surface may be larger than the colour target but not smaller on either axis. A
    // 1024 by 768 depth surface fits an 800 by 600 target, but not one of 1280 by 720.
    if (depth && (depth->device_ != this || !depth->IsDepth() || depth->width_ < colour->width_ ||
                  depth->height_ < colour->height_))
        return D3DERR_INVALIDCALL;
    MakeCurrent();
    // The attachment is tried before anything is recorded. If GL refuses the pair, the old
    // surfaces are attached again, so a failed call leaves the previous targets in use.
    if (!AttachTargets(colour, depth)) {
        AttachTargets(renderTarget_, depthStencil_);
        return D3DERR_INVALIDCALL;
    }
    HoldTargets(colour, depth);
    ResetViewportToTarget();
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** surface) {
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = renderTarget_;
    // The caller receives a reference of its own and must release it, as with the other getters of
    // surfaces here.
    renderTarget_->AddRef();
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** surface) {
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = depthStencil_;
    // Without a depth surface the output is already null when the error is returned.
    if (!depthStencil_)
        return D3DERR_NOTFOUND;
    depthStencil_->AddRef();
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface8** surface) {
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index != 0 || type != D3DBACKBUFFER_TYPE_MONO)
        return D3DERR_INVALIDCALL;
    *surface = backBuffer_;
    backBuffer_->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Scene, viewport, clear

HRESULT Device::BeginScene() {
    if (inScene_)
        return D3DERR_INVALIDCALL;
    // The flag only enforces pairing: a second BeginScene, or an EndScene without a begin, fails.
    // ApplyParams clears it, so a reset ends an open scene.
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT8* vp) {
    if (!vp)
        return D3DERR_INVALIDCALL;
    // The sums are made in 64 bits. With X at 0xFFFFFFFF and Width at 2, a 32-bit sum would wrap
    // to 1 and pass the test.
    const uint64_t right = uint64_t(vp->X) + vp->Width;
    const uint64_t bottom = uint64_t(vp->Y) + vp->Height;
    if (right > CurrentTargetWidth() || bottom > CurrentTargetHeight())
        return D3DERR_INVALIDCALL;
    // Written as the negation of the valid range so that a NaN, for which every comparison is
    // false, is refused as well.
    if (!(vp->MinZ >= 0.0f && vp->MaxZ <= 1.0f && vp->MinZ <= vp->MaxZ))
        return D3DERR_INVALIDCALL;
    viewport_ = *vp;
    ++stateSerial_;
    MakeCurrent();
    // Rows are stored top first, so the viewport's Y is the GL row.
    glViewport(static_cast<GLint>(vp->X), static_cast<GLint>(vp->Y),
               static_cast<GLsizei>(vp->Width), static_cast<GLsizei>(vp->Height));
    glDepthRange(vp->MinZ, vp->MaxZ);
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* viewport) {
    if (!viewport)
        return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
}

HRESULT Device::Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour,
                      float z, uint32_t stencil) {
    // The mask 7 covers the target, depth and stencil flags. Unknown flags fail, as does a call
    // that asks to clear nothing.
    if ((count > 0 && !rects) || (flags & ~7u) || flags == 0)
        return D3DERR_INVALIDCALL;
    const FormatInfo* depthFormat = depthStencil_ ? FindFormat(depthStencil_->format_) : nullptr;
    if ((flags & D3DCLEAR_ZBUFFER) && !depthStencil_)
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && !(depthFormat && depthFormat->hasStencil))
        return D3DERR_INVALIDCALL;
    // This comes after the argument checks, so an invalid call fails in any state, while a valid
    // one on a lost device reports success and does nothing.
    if (state_ != State::Ok || drawsSkipped_)
        return D3D_OK; // nothing reaches a lost device
    MakeCurrent();
    BindRenderFramebuffer();

    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        mask |= GL_COLOR_BUFFER_BIT;
        // glClear obeys the write masks, so each buffer to be cleared first has its mask opened.
        // Without this, a preceding draw with colour or depth writes off would leave the buffer
        // unchanged.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The colour is packed as alpha, red, green, blue from the top byte down. For 0xFF804000
        // this gives red 128/255, green 64/255, blue 0 and alpha 1.
        glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                     (colour & 0xFF) / 255.0f, ((colour >> 24) & 0xFF) / 255.0f);
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glDepthMask(GL_TRUE);
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
    }
    if (flags & D3DCLEAR_STENCIL) {
        mask |= GL_STENCIL_BUFFER_BIT;
        glStencilMask(0xFFFFFFFFu);
        glClearStencil(static_cast<GLint>(stencil));
    }
    // Each rectangle is clipped to the viewport; no rectangles clears the viewport.
    const int32_t vx0 = static_cast<int32_t>(viewport_.X), vy0 = static_cast<int32_t>(viewport_.Y);
    const int32_t vx1 = vx0 + static_cast<int32_t>(viewport_.Width);
    const int32_t vy1 = vy0 + static_cast<int32_t>(viewport_.Height);
    // glClear ignores the viewport and is limited only by the scissor box, so the scissor does the
    // clipping.
    glEnable(GL_SCISSOR_TEST);
    // With no rectangles the loop runs once with the viewport's own edges.
    const uint32_t n = count ? count : 1;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t x0 = vx0, y0 = vy0, x1 = vx1, y1 = vy1;
        if (count) {
            // The intersection takes the larger of the near edges and the smaller of the far ones.
            // A viewport from 100 to 300 and a rectangle from 50 to 200 clear 100 to 200.
            x0 = std::max(x0, rects[i].x1);
            y0 = std::max(y0, rects[i].y1);
            x1 = std::min(x1, rects[i].x2);
            y1 = std::min(y1, rects[i].y2);
        }
        // A rectangle outside the viewport gives crossed edges, and glScissor rejects a negative
        // width or height.
        if (x0 >= x1 || y0 >= y1)
            continue;
        glScissor(x0, y0, x1 - x0, y1 - y0);
        glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    glDirty_ = true; // the write masks changed
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Presentation, lost state, reset

void Device::BlitToWindow(Surface* colour, SDL_Window* window) {
    // The window's size is asked for on each call, as it may have changed since the last frame.
    // With a 1080-pixel-high window that the frame fills from top to bottom, fit.y is 0 and the
    // destination runs from 1080 down to 0; the reversed edges make the blit flip the rows.
    int dw = 0, dh = 0;
    PlatformWindowGetDrawableSize(AsPlatformWindow(window), &dw, &dh);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                            colour->glTexture_, colour->glLevel_);
    // Framebuffer 0 is the window itself.
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const GLint w = static_cast<GLint>(colour->width_), h = static_cast<GLint>(colour->height_);
    // Scaled to fit with its aspect kept; black bars where it does not fill.
    const PlatformFrameFit fit = PlatformFitFrame(w, h, dw, dh);
    // A viewport on the window's framebuffer makes the GL driver take up the
    // window's new size (after a switch to full screen); the device's own
    // viewport comes back after.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(0, 0, dw, dh);
    if (!fit.Identity()) {
        // The bars are made by clearing the whole window before the blit. The clear must not be
        // limited by a scissor box or a colour mask left from drawing.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The colour mask was changed behind the state tracking, as in Clear, so it is marked for
        // setting again.
        glDirty_ = true;
    }
    // GL rows run bottom up: the window's top row y maps to dh - y.
    gl.BlitFramebuffer(0, 0, w, h, fit.x, dh - fit.y, fit.x + fit.width, dh - fit.y - fit.height,
                       GL_COLOR_BUFFER_BIT, fit.Identity() ? GL_NEAREST : GL_LINEAR);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Detaches the texture, because GL keeps a deleted texture's storage while a framebuffer that
    // is not bound still has it attached.
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    BindRenderFramebuffer();
}

bool Device::ReadWindow(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
    int dw = 0, dh = 0;
    PlatformWindowGetDrawableSize(AsPlatformWindow(window_), &dw, &dh);
    // A minimised window can have no drawable area, and then there is nothing to read.
    if (!backBuffer_ || state_ != State::Ok || dw <= 0 || dh <= 0)
        return false;
    MakeCurrent();
    // The frame is put into the window's back buffer as Present does, and read there.
    BlitToWindow(backBuffer_, window_);
    // The blit leaves the render framebuffer bound, so the window has to be bound for reading
    // again.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    std::vector<uint32_t> rows(size_t(dw) * size_t(dh));
    glReadPixels(0, 0, dw, dh, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    BindRenderFramebuffer();
    pixels->resize(rows.size());
    // Turns the rows over, since GL returns the bottom one first: in a window 600 high, output row
    // 0 comes from row 599. The mask drops the alpha byte, so 0xFF102030 becomes 0x102030.
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            (*pixels)[size_t(y) * size_t(dw) + size_t(x)] =
                rows[size_t(dh - 1 - y) * size_t(dw) + size_t(x)] & 0xFFFFFFu;
    if (width)
        *width = dw;
    if (height)
        *height = dh;
    return true;
}

// Submits the queued commands to the driver without waiting for them, and so the count of held
// draws starts again from zero.
void Device::HandOver() {
    drawsHeld_ = 0;
    glFlush();
}

// Tracks which frames the GPU has finished. A frame that drew from the streams gets a fence under
// its number, and streams_.done moves up to the newest frame whose fence has passed. Without fence
// support nothing advances here; only Finish does it.
void Device::EndStreamFrame() {
    if (!gl.FenceSync)
        return;
    if (streams_.drawnFrom) {
        // If no fence can be made, the frame number still advances. The next fence that passes
        // covers this frame too, as GL finishes commands in order.
        if (GLsync sync = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
            frameFences_.push_back({streams_.now, sync});
        ++streams_.now;
        streams_.drawnFrom = false;
    }
    // A fence passed finishes its frame and those before it. Fences behind
    // many frames are let go: a later one that passes covers their frames.
    constexpr size_t kMaxFences = 8;
    size_t passed = 0;
    for (size_t i = 0; i < frameFences_.size(); ++i) {
        // A timeout of 0 only polls, so presenting never waits for the GPU here.
        const GLenum r = gl.ClientWaitSync(frameFences_[i].sync, 0, 0);
        // Fences pass in the order they were made, so the first one still pending ends the search.
        if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED)
            break;
        streams_.done = frameFences_[i].frame;
        passed = i + 1;
    }
    // Limits the list without claiming the frames are done. With 11 fences of which 1 has passed,
    // 10 remain, so passed becomes 3: the two extra fences are deleted, but streams_.done stays at
    // the first frame.
    if (frameFences_.size() - passed > kMaxFences)
        passed = frameFences_.size() - kMaxFences;
    for (size_t i = 0; i < passed; ++i)
        gl.DeleteSync(frameFences_[i].sync);
    frameFences_.erase(frameFences_.begin(), frameFences_.begin() + static_cast<ptrdiff_t>(passed));
}

// Waits until the GPU has carried out everything, which makes all outstanding fences needless.
void Device::Finish() {
    glFinish();
    drawsHeld_ = 0;
    DeleteFrameFences();
    // Draws issued from here on are of a frame not yet done.
    streams_.done = streams_.now++;
    streams_.drawnFrom = false;
}

void Device::DeleteFrameFences() {
    for (const FrameFence& f : frameFences_)
        gl.DeleteSync(f.sync);
    frameFences_.clear();
}

HRESULT Device::Present(const RECT* source, const RECT* dest, SDL_Window* override,
                        const void* dirtyRegion) {
    if (source || dest || override || dirtyRegion)
        return D3DERR_INVALIDCALL; // whole frames only
    // The lost state is tested before the skip switch, so a caller that skips draws still learns
    // that the device is lost.
    if (state_ != State::Ok)
        return D3DERR_DEVICELOST;
    if (drawsSkipped_)
        return D3D_OK; // nothing new drawn: the window keeps its picture
    MakeCurrent();
    BlitToWindow(backBuffer_, window_);
    PlatformWindowSwap(AsPlatformWindow(window_));
    drawsHeld_ = 0; // the swap hands everything over
    // Comes after the swap, so that the fence follows all commands of the frame, the blit
    // included.
    EndStreamFrame();
    return D3D_OK;
}

HRESULT Device::TestCooperativeLevel() {
    switch (state_) {
    case State::Ok:
        return D3D_OK;
    case State::Lost:
        // The counter is tested before it is lowered. With lostChecks_ at 2, two calls report the
        // device as lost and the third reports that it can be reset; from then on the state stays
        // until Reset succeeds.
        if (lostChecks_ == 0) {
            state_ = State::NotReset;
            return D3DERR_DEVICENOTRESET;
        }
        --lostChecks_;
        return D3DERR_DEVICELOST;
    case State::NotReset:
        return D3DERR_DEVICENOTRESET;
    }
    return D3D_OK;
}

// A device that is still lost cannot be reset; the caller has to poll TestCooperativeLevel until
// it reports otherwise. Any later failure leaves the state at NotReset, so even a device that was
// working must then be reset successfully before it presents again.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
    if (!params)
        return D3DERR_INVALIDCALL;
    if (state_ == State::Lost)
        return D3DERR_DEVICELOST;
    if (resetFailures_ > 0) {
        --resetFailures_;
        state_ = State::NotReset;
        return resetFailure_;
    }
    // Everything in the default pool must have been released first.
    if (HasDefaultPoolObjects()) {
        state_ = State::NotReset;
        return D3DERR_INVALIDCALL;
    }
    D3DPRESENT_PARAMETERS p = *params;
    HRESULT hr = ResolveParams(p);
    if (SUCCEEDED(hr)) {
        MakeCurrent();
        // The targets are let go before the surfaces are remade, because MakeSwapSurfaces may
        // delete the depth surface that depthStencil_ points to. ApplyParams sets them again.
        HoldTargets(nullptr, nullptr);
        hr = MakeSwapSurfaces(p);
    }
    if (FAILED(hr)) {
        state_ = State::NotReset;
        return hr;
    }
    ApplyParams(p);
    // A reset returns the device to its initial state, so the application has to set its render
    // states and palettes again.
    ResetStates();
    palettes_.clear();
    currentPalette_ = 0;
    // Set only once every step has succeeded, as this is what lets Present and Clear work again.
    state_ = State::Ok;
    *params = p;
    return D3D_OK;
}

uint32_t Device::GetAvailableTextureMem() {
    // Use beyond the budget reports 0: with 600 MiB in use the difference is negative, and the
    // cast to unsigned without the clamp would give a huge amount.
    return static_cast<uint32_t>(std::max<int64_t>(kTextureMemory - gpuBytes_, 0));
}

// The requested byte count is ignored and every child is asked to evict. The loop reads the next
// link after the call, so EvictManaged must not unlink or delete the child.
HRESULT Device::ResourceManagerDiscardBytes(uint32_t) {
    MakeCurrent();
    for (DeviceChild* c = children_; c; c = c->nextChild_)
        c->EvictManaged();
    return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D8** d3d) {
    if (!d3d)
        return D3DERR_INVALIDCALL;
    d3d_->AddRef();
    *d3d = d3d_;
    return D3D_OK;
}

// Starts from the adapter's caps and applies the switches to the caller's copy, so the shared
// adapter record stays unchanged.
HRESULT Device::GetDeviceCaps(D3DCAPS8* caps) {
    if (!caps)
        return D3DERR_INVALIDCALL;
    *caps = Adapter().caps;
    ApplyPointCapsSwitch(*caps);
    if (!PixelShadersEnabled())
        caps->PixelShaderVersion = 0;
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode) {
    if (!mode)
        return D3DERR_INVALIDCALL;
    // In full screen the screen keeps its own mode and the frame is scaled, so the mode reported
    // is the one the application asked for.
    if (params_.Windowed) {
        *mode = Adapter().desktop;
    } else {
        *mode = {params_.BackBufferWidth, params_.BackBufferHeight,
                 params_.FullScreen_RefreshRateInHz, params_.BackBufferFormat};
    }
    return D3D_OK;
}

// Uses up one failure planned by a test hook. The creation methods call it after their argument
// checks, so an invalid call returns its own error and does not use up the count.
HRESULT Device::TakeCreationFailure() {
    if (creationFailures_ == 0)
        return D3D_OK;
    --creationFailures_;
    return creationFailure_;
}

// ---------------------------------------------------------------------------
// Object creation

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params,
                                          IDirect3DSwapChain8** swapChain) {
    if (!swapChain)
        return D3DERR_INVALIDCALL;
    *swapChain = nullptr;
    // Extra chains need both the device and the new chain to be windowed.
    if (!params || !params_.Windowed || !params->Windowed)
        return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    if (p.BackBufferCount != 1 || p.MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    // An unknown format takes that of the device's back buffer. Any other need only be a render
    // target format; unlike in ResolveParams, it may differ from the desktop's.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN)
        p.BackBufferFormat = params_.BackBufferFormat;
    if (!Adapter().Offers(Adapter().renderTargetFormats, p.BackBufferFormat))
        return D3DERR_INVALIDCALL;
    // Without a window of its own, a chain whose size is left at 0 becomes 1 by 1.
    int w = 1, h = 1;
    if (p.hDeviceWindow)
        PlatformWindowGetDrawableSize(AsPlatformWindow(p.hDeviceWindow), &w, &h);
    if (p.BackBufferWidth == 0)
        p.BackBufferWidth = static_cast<uint32_t>(std::max(w, 1));
    if (p.BackBufferHeight == 0)
        p.BackBufferHeight = static_cast<uint32_t>(std::max(h, 1));
    const HRESULT fail = TakeCreationFailure();
    if (FAILED(fail))
        return fail;
    MakeCurrent();
    SwapChain* chain = new SwapChain(this, p);
    if (!chain->Init()) {
        // The half-made chain is given up through its reference count, and the caller's pointer
        // stays null.
        chain->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *params = p;
    *swapChain = chain;
    return D3D_OK;
}

HRESULT Device::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) {
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const AdapterInfo& a = Adapter();
    if (width == 0 || height == 0 || width > a.caps.MaxTextureWidth ||
        height > a.caps.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    // Pools are compared by number, so this refuses any value above system memory.
    if (pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC))
        return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_RENDERTARGET) {
        // A texture that can be drawn into must live in the default pool and have a render target
        // format; other textures are checked against the wider list of texture uses.
        if (pool != D3DPOOL_DEFAULT || !a.Offers(a.renderTargetFormats, format))
            return D3DERR_INVALIDCALL;
    } else if (!a.Offers(a.textureFormats, format)) {
        return D3DERR_INVALIDCALL;
    }
    // Counts the levels down to 1 by 1, following the longer side. For 256 by 64 the side halves
    // eight times, so the full chain has 9 levels. A request of 0 means all of them, and more than
    // that is refused.
    uint32_t chain = 1;
    for (uint32_t s = std::max(width, height); s > 1; s >>= 1)
        ++chain;
    if (levels == 0)
        levels = chain;
    if (levels > chain)
        return D3DERR_INVALIDCALL;
    const HRESULT fail = TakeCreationFailure();
    if (FAILED(fail))
        return fail;
    MakeCurrent();
    Texture* t = new Texture(this, width, height, levels, usage, format, pool);
    if (!t->Init()) {
        t->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = t;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer8** buffer) {
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || pool > D3DPOOL_SYSTEMMEM ||
        (usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_DONOTCLIP | D3DUSAGE_DYNAMIC)))
        return D3DERR_INVALIDCALL;
    // Buffers are made by the constructor alone, with no Init step to check, so a planned failure
    // is the only one left after the arguments.
    const HRESULT fail = TakeCreationFailure();
    if (FAILED(fail))
        return fail;
    *buffer = new VertexBuffer(this, length, usage, fvf, pool);
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer8** buffer) {
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // 16-bit indices only.
    if (length == 0 || format != D3DFMT_INDEX16 || pool > D3DPOOL_SYSTEMMEM ||
        (usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_DONOTCLIP | D3DUSAGE_DYNAMIC)))
        return D3DERR_INVALIDCALL;
    const HRESULT fail = TakeCreationFailure();
    if (FAILED(fail))
        return fail;
    *buffer = new IndexBuffer(this, length, usage, format, pool);
    return D3D_OK;
}

namespace {

HRESULT MakeStandalone(Device* device, Surface* s, D3DPOOL pool, IDirect3DSurface8** out) {
    // Surfaces that belong to no texture or device get a tracker, which carries the device and
    // pool for them.
    s->tracker_ = new StandaloneSurface(device, s, pool);
    // Surfaces backed by system memory need no GL storage; the others fail here if it cannot be
    // had, and the caller's pointer stays null.
    if (!s->IsCpuBacked() && !s->AllocateGpu(s->width_, s->height_)) {
        s->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *out = s;
    return D3D_OK;
}

} // namespace

// A render target or depth-stencil surface of its own, in the default pool.
HRESULT Device::CreateTargetSurface(Surface::Kind kind, uint32_t width, uint32_t height,
                                    D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    IDirect3DSurface8** surface) {
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const AdapterInfo& a = Adapter();
    // One path serves both kinds of target; the kind decides which format list is checked and
    // which usage flag is set. SetRenderTarget later relies on that flag.
    const bool depth = kind == Surface::Kind::DepthStencil;
    if (width == 0 || height == 0 || width > a.caps.MaxTextureWidth ||
        height > a.caps.MaxTextureHeight || multiSample != D3DMULTISAMPLE_NONE ||
        !a.Offers(depth ? a.depthFormats : a.renderTargetFormats, format))
        return D3DERR_INVALIDCALL;
    const HRESULT fail = TakeCreationFailure();
    if (FAILED(fail))
        return fail;
    MakeCurrent();
    const uint32_t usage = depth ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
    return MakeStandalone(
        this, new Surface(this, kind, nullptr, format, width, height, usage, D3DPOOL_DEFAULT),
        D3DPOOL_DEFAULT, surface);
}

// The unnamed argument, which asks for a lockable surface, has no effect.
HRESULT Device::CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format,
                                   D3DMULTISAMPLE_TYPE multiSample, uint32_t,
                                   IDirect3DSurface8** surface) {
    return CreateTargetSurface(Surface::Kind::RenderTarget, width, height, format, multiSample,
                               surface);
}

HRESULT Device::CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multiSample,
                                          IDirect3DSurface8** surface) {
    return CreateTargetSurface(Surface::Kind::DepthStencil, width, height, format, multiSample,
                               surface);
}

HRESULT Device::CreateImageSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                   IDirect3DSurface8** surface) {
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const AdapterInfo& a = Adapter();
    // An image surface takes any texture format. It is created with usage 0, so SetRenderTarget
    // refuses it; its contents reach a target through CopyRects.
    if (width == 0 || height == 0 || width > a.caps.MaxTextureWidth ||
        height > a.caps.MaxTextureHeight || !a.Offers(a.textureFormats, format))
        return D3DERR_INVALIDCALL;
    const HRESULT fail = TakeCreationFailure();
    if (FAILED(fail))
        return fail;
    return MakeStandalone(this,
                          new Surface(this, Surface::Kind::Image, nullptr, format, width, height, 0,
                                      D3DPOOL_SYSTEMMEM),
                          D3DPOOL_SYSTEMMEM, surface);
}

// ---------------------------------------------------------------------------
// Copies

HRESULT Device::CopyRects(IDirect3DSurface8* source, const RECT* sourceRects, uint32_t count,
                          IDirect3DSurface8* dest, const POINT* destPoints) {
    Surface* src = source ? AsSurface(source) : nullptr;
    Surface* dst = dest ? AsSurface(dest) : nullptr;
    if (!src || !dst || src->device_ != this || dst->device_ != this)
        return D3DERR_INVALIDCALL;
    // Copies neither convert nor scale, so both formats must be equal, and depth surfaces are left
    // out altogether.
    if (src->format_ != dst->format_ || src->IsDepth() || dst->IsDepth())
        return D3DERR_INVALIDCALL;
    if (src->Locked() || dst->Locked() || (count > 0 && !sourceRects))
        return D3DERR_INVALIDCALL;

    // With no rectangles the whole source is copied once. A destination point given along with it
    // is still used, as entry 0.
    const RECT whole{0, 0, static_cast<int32_t>(src->width_), static_cast<int32_t>(src->height_)};
    const uint32_t n = count ? count : 1;
    // Check every rectangle before copying any.
    for (uint32_t i = 0; i < n; ++i) {
        const RECT& r = count ? sourceRects[i] : whole;
        // Without points, each rectangle lands at its own position. A source from (10, 20) to (74,
        // 52) with the point (100, 0) covers (100, 0) to (164, 32), which must fit the destination
        // and its block grid too.
        const POINT p = destPoints ? destPoints[i] : POINT{r.left, r.top};
        const RECT d{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
        if (!RectInside(r, src->width_, src->height_) ||
            !RectInside(d, dst->width_, dst->height_) || !BlockAligned(src, r) ||
            !BlockAligned(dst, d))
            return D3DERR_INVALIDCALL;
    }
    MakeCurrent();
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < n; ++i) {
        const RECT& r = count ? sourceRects[i] : whole;
        const POINT p = destPoints ? destPoints[i] : POINT{r.left, r.top};
        const int32_t w = r.right - r.left, h = r.bottom - r.top;
        // Two different colour targets are copied on the GPU. A copy within one surface takes the
        // path below, since GL leaves overlapping blits undefined. Both sides store row 0 at the
        // top, so nothing is flipped.
        if (src->IsColourTarget() && dst->IsColourTarget() && src != dst) {
            gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
            gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                    src->glTexture_, src->glLevel_);
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, copyFbo_);
            gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                    dst->glTexture_, dst->glLevel_);
            gl.BlitFramebuffer(r.left, r.top, r.right, r.bottom, p.x, p.y, p.x + w, p.y + h,
                               GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // Both textures are detached so that these framebuffers do not keep them alive after
            // deletion, and the render framebuffer is bound again for the next draw.
            gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
            gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
            BindRenderFramebuffer();
            continue;
        }
        // The rectangle is read completely into memory before it is written, which keeps an
        // overlapping copy within one surface correct. The buffer is reused from one rectangle to
        // the next.
        if (!src->ReadRect(r, bytes))
            return D3DERR_INVALIDCALL;
        if (!dst->WriteRect(RECT{p.x, p.y, p.x + w, p.y + h}, bytes.data()))
            return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Palettes

HRESULT Device::SetPaletteEntries(uint32_t number, const PALETTEENTRY* entries) {
    if (!entries || number > 0xFFFF)
        return D3DERR_INVALIDCALL;
    // Creates the palette on first use and overwrites it later. The caller must supply a full
    // table, as the copy always takes the size of p.entries.
    Palette& p = palettes_[number];
    std::memcpy(p.entries, entries, sizeof(p.entries));
    // The stamp is new on each call, even if the entries are the same, so comparing stamps shows
    // whether a palette was set again.
    p.stamp = ++paletteStamp_;
    return D3D_OK;
}

HRESULT Device::GetPaletteEntries(uint32_t number, PALETTEENTRY* entries) {
    auto it = palettes_.find(number);
    if (!entries || it == palettes_.end())
        return D3DERR_INVALIDCALL;
    std::memcpy(entries, it->second.entries, sizeof(it->second.entries));
    return D3D_OK;
}

HRESULT Device::SetCurrentTexturePalette(uint32_t number) {
    if (number > 0xFFFF)
        return D3DERR_INVALIDCALL;
    // The number may name a palette that has not been set; CurrentPalette then returns null.
    currentPalette_ = number;
    return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(uint32_t* number) {
    if (!number)
        return D3DERR_INVALIDCALL;
    *number = currentPalette_;
    return D3D_OK;
}

// Reports the number even when no such palette exists. The pointer leads into palettes_, so it
// must not be kept across a Reset, which clears the map.
const Palette* Device::CurrentPalette(uint32_t* number) const {
    *number = currentPalette_;
    auto it = palettes_.find(currentPalette_);
    return it == palettes_.end() ? nullptr : &it->second;
}

} // namespace d3d8gl

// ---------------------------------------------------------------------------
// Test hooks

bool D3D8ReadWindowPixels(IDirect3DDevice8* device, std::vector<uint32_t>* pixels, int32_t* width,
                          int32_t* height) {
    // The cast gives null for a null pointer or another implementation of the interface, and the
    // function then returns false. The other hooks use the same test and do nothing.
    auto* d = dynamic_cast<d3d8gl::Device*>(device);
    return d && pixels && d->ReadWindow(pixels, width, height);
}

void D3D8FlushCommands(IDirect3DDevice8* device) {
    auto* d = dynamic_cast<d3d8gl::Device*>(device);
    // While draws are skipped there is nothing to hand over, so the flush is left out as well.
    if (!d || d->state_ != d3d8gl::Device::State::Ok || d->drawsSkipped_)
        return;
    d->MakeCurrent();
    d->HandOver();
}

void D3D8FinishCommands(IDirect3DDevice8* device) {
    auto* d = dynamic_cast<d3d8gl::Device*>(device);
    // Unlike the flush, this also runs while draws are skipped, so that commands issued earlier
    // can still be waited for.
    if (!d || d->state_ != d3d8gl::Device::State::Ok)
        return;
    d->MakeCurrent();
    d->Finish();
}

void D3D8SkipDraws(IDirect3DDevice8* device, bool skipped) {
    // The switch holds until it is set back. Meanwhile Clear and Present succeed without touching
    // the window's picture.
    if (auto* d = dynamic_cast<d3d8gl::Device*>(device))
        d->drawsSkipped_ = skipped;
}

void D3D8TestLoseDevice(IDirect3DDevice8* device, uint32_t lostChecks) {
    if (auto* d = dynamic_cast<d3d8gl::Device*>(device)) {
        // Nothing in GL changes; only the state does, so surfaces and their contents survive the
        // simulated loss.
        d->state_ = d3d8gl::Device::State::Lost;
        d->lostChecks_ = lostChecks;
    }
}

void D3D8TestFailCreations(IDirect3DDevice8* device, uint32_t count, HRESULT result) {
    if (auto* d = dynamic_cast<d3d8gl::Device*>(device)) {
        // The count replaces any earlier one and is not added to it, so 0 cancels failures still
        // planned.
        d->creationFailures_ = count;
        d->creationFailure_ = result;
    }
}

void D3D8TestFailResets(IDirect3DDevice8* device, uint32_t count, HRESULT result) {
    if (auto* d = dynamic_cast<d3d8gl::Device*>(device)) {
        // Reset uses these up only once the device is past the lost state, and each one leaves the
        // state at NotReset.
        d->resetFailures_ = count;
        d->resetFailure_ = result;
    }
}
