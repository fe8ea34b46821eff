// Surfaces: image surfaces and texture levels in memory, render targets and
// back buffers as GL textures, depth-stencil surfaces as GL renderbuffers.
#include <algorithm>
#include <cstring>

#include "platform/d3d8/formats.h"
#include "platform/d3d8/objects.h"

namespace d3d8gl {

namespace {

// Block-compressed formats address 4 x 4 blocks.
uint32_t Units(D3DFORMAT format, int32_t pixels) {
    // A block coordinate is the pixel coordinate divided by four, so in a compressed format pixel
    // 12 lies in block 3. The division rounds down, so rectangles must start on a multiple of 4 to
    // address the block they mean.
    return IsCompressedFormat(format) ? static_cast<uint32_t>(pixels) / 4
                                      : static_cast<uint32_t>(pixels);
}

// Gives the bytes of one step counted by Units: a whole block where the format has a block size, a
// pixel otherwise. Multiplying the two gives a byte offset along a row for either sort of format.
uint32_t UnitBytes(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    return f->blockBytes ? f->blockBytes : f->bytesPerPixel;
}

// Restores the 2D texture binding at the end of its scope, so creating or filling a texture here
// does not disturb what is bound for drawing. The GL context must be current before one is
// constructed, since the constructor already queries GL.
class TextureBindingKeeper {
  public:
    TextureBindingKeeper() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved_); }
    ~TextureBindingKeeper() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved_)); }

  private:
    GLint saved_ = 0;
};

} // namespace

// Gives null for a null pointer and for an interface that some other class implements, so the
// result needs a check before use.
Surface* AsSurface(IDirect3DSurface8* surface) {
    return dynamic_cast<Surface*>(surface);
}

// The kind and usage fixed here decide where pixels live for the whole life of the surface. Images
// and ordinary texture levels get zeroed memory at once, while the other kinds start with no
// storage and get it from AllocateGpu or, for render-target levels, from the texture.
Surface::Surface(Device* device, Kind kind, IUnknownLike* owner, D3DFORMAT format, uint32_t width,
                 uint32_t height, uint32_t usage, D3DPOOL pool)
    : device_(device), kind_(kind), owner_(owner), format_(format), width_(width), height_(height),
      usage_(usage), pool_(pool),
      cpuBacked_(kind == Kind::Image ||
                 (kind == Kind::TextureLevel && !(usage & D3DUSAGE_RENDERTARGET))),
      pitch_(FormatPitch(format, width)) {
    if (cpuBacked_)
        bytes_.assign(FormatSize(format, width, height), 0);
}

Surface::~Surface() {
    // Texture levels are left out because their GL name belongs to the texture, which deletes it
    // itself.
    if (device_ && kind_ != Kind::TextureLevel) {
        device_->MakeCurrent();
        FreeGpu();
    }
    delete tracker_;
}

// A surface with an owner keeps no count of its own: references go to the owner, so holding a
// level keeps its whole texture alive. The surface's own count is used when there is no owner.
uint32_t Surface::AddRef() {
    return owner_ ? owner_->AddRef() : ++refs_;
}

uint32_t Surface::Release() {
    // An owned surface does not delete itself here, as its lifetime follows the owner's. The owner
    // may be destroyed inside this call and take the surface with it, so nothing may touch the
    // surface afterwards.
    if (owner_)
        return owner_->Release();
    const uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

void StandaloneSurface::OnDeviceGone() {
    surface_->Detach();
}

HRESULT Surface::GetDevice(IDirect3DDevice8** device) {
    if (!device || !device_)
        return D3DERR_INVALIDCALL;
    // The caller receives its own reference to the device and must release it.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Size = FormatSize(format_, width_, height_);
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->Width = width_;
    desc->Height = height_;
    return D3D_OK;
}

// Creates, or recreates at a new size, the GL storage of a surface that owns its own. Surfaces
// held in memory and texture levels are refused, as is a surface whose device is gone. The old
// contents are not carried over.
bool Surface::AllocateGpu(uint32_t width, uint32_t height) {
    if (!device_ || cpuBacked_ || kind_ == Kind::TextureLevel)
        return false;
    device_->MakeCurrent();
    // This must come before the new size is stored, because FreeGpu works out the bytes to give
    // back from the current width and height.
    FreeGpu();
    width_ = width;
    height_ = height;
    pitch_ = FormatPitch(format_, width);
    // Errors left by earlier calls are drained first, so the check after the allocation reports on
    // this allocation alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (kind_ == Kind::DepthStencil) {
        gl.GenRenderbuffers(1, &glRenderbuffer_);
        gl.BindRenderbuffer(GL_RENDERBUFFER, glRenderbuffer_);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GlDepthFormat(format_), static_cast<GLsizei>(width),
                               static_cast<GLsizei>(height));
        // New depth surfaces start cleared to far, stencil 0.
        const bool stencil = FindFormat(format_)->hasStencil;
        // A renderbuffer can be cleared only through a framebuffer, so it is attached to the
        // device's copy framebuffer for the moment and detached again below.
        gl.BindFramebuffer(GL_FRAMEBUFFER, device_->CopyFramebuffer());
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                   glRenderbuffer_);
        if (stencil)
            gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                       glRenderbuffer_);
        // The clear writes no colour, so colour output is turned off while the depth buffer is
        // attached. The draw buffer is state of the framebuffer object, which is why it is put
        // back before another one is bound.
        glDrawBuffer(GL_NONE);
        // glClear obeys the write masks, so a mask left off by earlier drawing would keep the old
        // depth or stencil contents.
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFFu);
        glClearDepth(1.0);
        glClearStencil(0);
        glClear(GL_DEPTH_BUFFER_BIT | (stencil ? GL_STENCIL_BUFFER_BIT : 0));
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        device_->BindRenderFramebuffer();
        // The masks and clear values above were set behind the device's back, so it is told that
        // what it knows of the GL state no longer holds.
        device_->MarkGlStateDirty();
    } else {
        TextureBindingKeeper keep;
        glGenTextures(1, &glTexture_);
        glBindTexture(GL_TEXTURE_2D, glTexture_);
        // New targets start black, so reads before the first clear are defined.
        std::vector<uint8_t> zeros(size_t(width) * height * 4, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(GlColourTargetFormat(format_)),
                     static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, zeros.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The texture has a single level. Limiting the range to level 0 keeps it complete for
        // sampling without a mipmap chain.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    if (glGetError() != GL_NO_ERROR) {
        FreeGpu();
        return false;
    }
    device_->TrackGpuBytes(int64_t(width) * height * 4);
    return true;
}

// A second call does nothing, since the names are zeroed after deletion and the early return then
// skips the byte count as well.
void Surface::FreeGpu() {
    if (kind_ == Kind::TextureLevel)
        return; // the texture owns the GL name
    if (!glTexture_ && !glRenderbuffer_)
        return;
    if (glTexture_)
        glDeleteTextures(1, &glTexture_);
    if (glRenderbuffer_)
        gl.DeleteRenderbuffers(1, &glRenderbuffer_);
    glTexture_ = glRenderbuffer_ = 0;
    if (device_)
        device_->TrackGpuBytes(-int64_t(width_) * height_ * 4);
}

// Grows one bounding rectangle rather than keeping a list. Changes at (0,0)-(8,8) and
// (32,32)-(40,40) become (0,0)-(40,40), so untouched pixels between them are uploaded too, which
// costs time but does no harm.
void Surface::MarkDirty(const RECT& r) {
    if (dirty_) {
        dirtyRect_.left = std::min(dirtyRect_.left, r.left);
        dirtyRect_.top = std::min(dirtyRect_.top, r.top);
        dirtyRect_.right = std::max(dirtyRect_.right, r.right);
        dirtyRect_.bottom = std::max(dirtyRect_.bottom, r.bottom);
    } else {
        dirtyRect_ = r;
        dirty_ = true;
    }
}

// Copies a rectangle out in the surface's own format with rows packed tightly, without the padding
// or the remainder of the full pitch. WriteRect expects the same layout. The rectangle is not
// checked here, so it must lie inside the surface and be aligned to blocks for compressed formats.
bool Surface::ReadRect(const RECT& r, std::vector<uint8_t>& out) {
    const uint32_t w = static_cast<uint32_t>(r.right - r.left);
    const uint32_t h = static_cast<uint32_t>(r.bottom - r.top);
    const uint32_t rowBytes = FormatPitch(format_, w);
    const uint32_t rows = FormatRows(format_, h);
    out.resize(size_t(rowBytes) * rows);
    if (cpuBacked_) {
        const uint32_t x = Units(format_, r.left) * UnitBytes(format_);
        const uint32_t y = Units(format_, r.top);
        // Rows are counted in blocks for compressed formats: an 8-pixel-high area is copied as two
        // rows of blocks.
        for (uint32_t row = 0; row < rows; ++row)
            std::memcpy(&out[size_t(row) * rowBytes], &bytes_[size_t(y + row) * pitch_ + x],
                        rowBytes);
        return true;
    }
    // Without a copy in memory, only a colour target on a live device can be read back.
    if (!IsColourTarget() || !device_)
        return false;
    device_->MakeCurrent();
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, device_->ReadFramebuffer());
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glTexture_,
                            glLevel_);
    // Rows lie top first in the GL texture, so they come back in memory order.
    glReadPixels(r.left, r.top, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.data());
    // The texture is detached so the shared read framebuffer keeps no hold on it, and the render
    // framebuffer is bound again because the read binding was changed above.
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    device_->BindRenderFramebuffer();
    FromRGBA8(format_, rgba.data(), w * h, out.data());
    return true;
}

// The counterpart of ReadRect: takes tightly packed rows and puts them in memory or in the GL
// texture. A texture level in memory is also marked dirty, so the change reaches GL when the
// texture is next prepared for sampling.
bool Surface::WriteRect(const RECT& r, const uint8_t* data) {
    const uint32_t w = static_cast<uint32_t>(r.right - r.left);
    const uint32_t h = static_cast<uint32_t>(r.bottom - r.top);
    const uint32_t rowBytes = FormatPitch(format_, w);
    const uint32_t rows = FormatRows(format_, h);
    if (cpuBacked_) {
        const uint32_t x = Units(format_, r.left) * UnitBytes(format_);
        const uint32_t y = Units(format_, r.top);
        for (uint32_t row = 0; row < rows; ++row)
            std::memcpy(&bytes_[size_t(y + row) * pitch_ + x], &data[size_t(row) * rowBytes],
                        rowBytes);
        if (kind_ == Kind::TextureLevel)
            MarkDirty(r);
        return true;
    }
    if (!IsColourTarget() || !device_)
        return false;
    device_->MakeCurrent();
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    // The rows are packed, so the whole area converts as one run of w * h pixels.
    ToRGBA8(format_, data, w * h, rgba.data(), nullptr);
    TextureBindingKeeper keep;
    glBindTexture(GL_TEXTURE_2D, glTexture_);
    glTexSubImage2D(GL_TEXTURE_2D, glLevel_, r.left, r.top, static_cast<GLsizei>(w),
                    static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return true;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) {
    // One lock may be open at a time, and depth surfaces cannot be locked at all.
    if (!locked || !device_ || locked_ || IsDepth())
        return D3DERR_INVALIDCALL;
    if ((flags & D3DLOCK_READONLY) && (flags & D3DLOCK_DISCARD))
        return D3DERR_INVALIDCALL;
    RECT r{0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
    if (rect) {
        r = *rect;
        // Right and bottom are exclusive, so they may equal the surface's size, while an empty or
        // inverted rectangle is refused.
        if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
            static_cast<uint32_t>(r.right) > width_ || static_cast<uint32_t>(r.bottom) > height_)
            return D3DERR_INVALIDCALL;
        if (IsCompressedFormat(format_)) {
            auto edgeOk = [](int32_t v, uint32_t edge) {
                return v % 4 == 0 || static_cast<uint32_t>(v) == edge;
            };
            // Left and top must start a block; right and bottom must end one or touch the
            // surface's edge. On a level 10 pixels wide, a right edge of 8 or 10 passes and 6
            // fails.
            if (r.left % 4 || r.top % 4 || !edgeOk(r.right, width_) || !edgeOk(r.bottom, height_))
                return D3DERR_INVALIDCALL;
        }
    }
    uint8_t* base = nullptr;
    if (cpuBacked_) {
        base = bytes_.data();
    } else {
        // Render targets are read into memory for the lock (a discarding lock
        // does not read) and written back at the unlock unless read-only.
        const RECT whole{0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
        if (flags & D3DLOCK_DISCARD)
            lockScratch_.assign(FormatSize(format_, width_, height_), 0);
        else if (!ReadRect(whole, lockScratch_))
            return D3DERR_INVALIDCALL;
        base = lockScratch_.data();
    }
    locked->Pitch = static_cast<int32_t>(pitch_);
    // The pointer addresses the rectangle's first pixel or block, while the pitch stays that of
    // the full surface. With 8-byte blocks and a pitch of 128, left 8 and top 4 give 1 * 128 + 2 *
    // 8 = 144 bytes.
    locked->pBits = base + size_t(Units(format_, r.top)) * pitch_ +
                    size_t(Units(format_, r.left)) * UnitBytes(format_);
    locked_ = true;
    // UnlockRect takes no arguments, so the rectangle and flags are kept to tell it what to mark
    // dirty or write back.
    lockRect_ = r;
    lockFlags_ = flags;
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    if (!locked_ || !device_)
        return D3DERR_INVALIDCALL;
    locked_ = false;
    const bool wrote = !(lockFlags_ & D3DLOCK_READONLY);
    if (cpuBacked_) {
        // A level locked without dirty update keeps its change out of the GL copy
        // until a later change to the level is uploaded.
        if (kind_ == Kind::TextureLevel && wrote && !(lockFlags_ & D3DLOCK_NO_DIRTY_UPDATE))
            MarkDirty(lockRect_);
        return D3D_OK;
    }
    if (wrote) {
        const RECT& r = lockRect_;
        const uint32_t rowBytes = FormatPitch(format_, static_cast<uint32_t>(r.right - r.left));
        const uint32_t rows = static_cast<uint32_t>(r.bottom - r.top);
        // The scratch copy has the pitch of the full surface, but WriteRect wants packed rows, so
        // the locked rectangle is repacked. Pixels outside it are not written back, which keeps a
        // discarding lock of a part from blanking the rest with the zeroed scratch.
        std::vector<uint8_t> tight(size_t(rowBytes) * rows);
        const size_t x = size_t(r.left) * UnitBytes(format_);
        for (uint32_t row = 0; row < rows; ++row)
            std::memcpy(&tight[size_t(row) * rowBytes],
                        &lockScratch_[size_t(r.top + row) * pitch_ + x], rowBytes);
        WriteRect(r, tight.data());
    }
    lockScratch_.clear();
    // clear() alone keeps the capacity, so this asks for the memory of a full-surface copy to be
    // given back between locks.
    lockScratch_.shrink_to_fit();
    return D3D_OK;
}

} // namespace d3d8gl
