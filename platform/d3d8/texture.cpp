// Textures: a chain of level surfaces. Ordinary textures keep their levels in
// memory in the locked layout and upload what changed when drawn from; P8
// levels are expanded with the device's current palette; DXT levels go to GL
// as S3TC blocks. Render-target textures live only in GL.
#include <algorithm>

#include "platform/d3d8/formats.h"
#include "platform/d3d8/objects.h"

namespace d3d8gl {

namespace {

// DXT2 shares the DXT3 block layout and DXT4 that of DXT5, the pairs differing only in whether
// colour is premultiplied by alpha. The default case takes DXT4 and DXT5, so callers must pass a
// compressed format.
GLenum GlCompressedFormat(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_DXT1:
        return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
        return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    default:
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    }
}

// Counts four bytes a pixel over the chain, whatever the format, so for DXT it is an estimate.
// Adding and subtracting with the same function keeps the device's total balanced. A 4 x 1 texture
// with 3 levels gives (4 + 2 + 1) * 4 = 28, as sides stop at 1.
uint64_t TextureBytes(uint32_t width, uint32_t height, uint32_t levels) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < levels; ++i)
        total += uint64_t(std::max(width >> i, 1u)) * std::max(height >> i, 1u) * 4;
    return total;
}

} // namespace

Texture::Texture(Device* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                 D3DFORMAT format, D3DPOOL pool)
    : DeviceChild(device, pool), width_(width), height_(height), usage_(usage), format_(format),
      levelCount_(levels) {}

// Builds the level surfaces, whose place in levels_ is their mip number. Level 7 of a 256 x 64
// texture is 2 x 1, the height being held at 1. Render targets get their GL texture now, as they
// have no copy in memory; others wait until PrepareForSampling.
bool Texture::Init() {
    for (uint32_t i = 0; i < levelCount_; ++i) {
        Surface* s =
            new Surface(device_, Surface::Kind::TextureLevel, this, format_,
                        std::max(width_ >> i, 1u), std::max(height_ >> i, 1u), usage_, pool_);
        s->texture_ = this;
        s->glLevel_ = static_cast<GLint>(i);
        levels_.push_back(s);
    }
    if (IsRenderTarget())
        return CreateGlTexture();
    return true;
}

Texture::~Texture() {
    if (device_ && glName_) {
        device_->MakeCurrent();
        glDeleteTextures(1, &glName_);
        device_->TrackGpuBytes(-static_cast<int64_t>(TextureBytes(width_, height_, levelCount_)));
    }
    for (Surface* s : levels_) {
        // With no device the surface's destructor makes no GL calls. The levels are deleted
        // directly, since their Release would come back to this texture's count.
        s->device_ = nullptr; // the GL name was the texture's
        delete s;
    }
}

uint32_t Texture::Release() {
    const uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

// Makes the GL name and, for uncompressed formats, storage for the levels. Compressed levels get
// theirs when their blocks are uploaded. On failure the name is zero again, so a later
// PrepareForSampling tries afresh.
bool Texture::CreateGlTexture() {
    GLint saved = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &glName_);
    glBindTexture(GL_TEXTURE_2D, glName_);
    // GL would otherwise expect a chain down to 1 x 1 when mipmapping; a texture made with 3
    // levels stops at level 2.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levelCount_ - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (!IsCompressedFormat(format_)) {
        const GLint internal =
            static_cast<GLint>(IsRenderTarget() ? GlColourTargetFormat(format_) : GL_RGBA8);
        // Render targets start black; the levels of other textures are uploaded
        // from memory before they are first drawn from.
        for (Surface* s : levels_) {
            std::vector<uint8_t> zeros;
            if (IsRenderTarget())
                zeros.assign(size_t(s->width_) * s->height_ * 4, 0);
            glTexImage2D(GL_TEXTURE_2D, s->glLevel_, internal, static_cast<GLsizei>(s->width_),
                         static_cast<GLsizei>(s->height_), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         zeros.empty() ? nullptr : zeros.data());
        }
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &glName_);
        glName_ = 0;
        return false;
    }
    // The new GL texture holds none of the pixels kept in memory, so the levels are marked dirty
    // in full. Render-target levels need the name too, for reading and writing their pixels
    // through GL.
    for (Surface* s : levels_) {
        s->glTexture_ = glName_;
        s->MarkAllDirty();
    }
    device_->TrackGpuBytes(static_cast<int64_t>(TextureBytes(width_, height_, levelCount_)));
    return true;
}

// Returns the GL name ready to draw from, or 0 when the device is gone or GL refuses the texture.
// It creates the texture if needed, then uploads the levels changed since the last call and puts
// the previous binding back.
GLuint Texture::PrepareForSampling() {
    if (!device_)
        return 0;
    device_->MakeCurrent();
    if (!glName_ && !CreateGlTexture())
        return 0;
    // A render target's pixels are already in GL, and it has no bytes in memory to upload.
    if (IsRenderTarget())
        return glName_;
    const Palette* palette = nullptr;
    if (format_ == D3DFMT_P8) {
        uint32_t number = 0;
        palette = device_->CurrentPalette(&number);
        const uint32_t stamp = palette ? palette->stamp : 0;
        // The GL copy holds expanded colours, so a new palette makes it stale though the indices
        // are unchanged. Comparing both values catches a switch to another palette as well as a
        // new stamp under the same number.
        if (number != paletteNumber_ || stamp != paletteStamp_) {
            for (Surface* s : levels_)
                s->MarkAllDirty();
            paletteNumber_ = number;
            paletteStamp_ = stamp;
        }
    }
    bool anyDirty = false;
    for (Surface* s : levels_)
        anyDirty |= s->dirty_;
    if (!anyDirty)
        return glName_;
    GLint saved = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved);
    glBindTexture(GL_TEXTURE_2D, glName_);
    for (Surface* s : levels_) {
        if (!s->dirty_)
            continue;
        s->dirty_ = false;
        if (IsCompressedFormat(format_)) {
            // The whole level is sent even if a small part changed; this call also defines the
            // level's storage, which CreateGlTexture left out.
            gl.CompressedTexImage2D(GL_TEXTURE_2D, s->glLevel_, GlCompressedFormat(format_),
                                    static_cast<GLsizei>(s->width_),
                                    static_cast<GLsizei>(s->height_), 0,
                                    static_cast<GLsizei>(s->bytes_.size()), s->bytes_.data());
            continue;
        }
        // For a dirty area (8,4)-(24,12) with 2 bytes a pixel and a pitch of 128, w is 16 and h is
        // 8, the first row starts at byte 4 * 128 + 8 * 2 = 528, and the converted copy takes 512
        // bytes.
        const RECT& r = s->dirtyRect_;
        const uint32_t w = static_cast<uint32_t>(r.right - r.left);
        const uint32_t h = static_cast<uint32_t>(r.bottom - r.top);
        const uint32_t bpp = FindFormat(format_)->bytesPerPixel;
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        for (uint32_t row = 0; row < h; ++row)
            ToRGBA8(format_, &s->bytes_[size_t(r.top + row) * s->pitch_ + size_t(r.left) * bpp], w,
                    &rgba[size_t(row) * w * 4], palette ? palette->entries : nullptr);
        glTexSubImage2D(GL_TEXTURE_2D, s->glLevel_, r.left, r.top, static_cast<GLsizei>(w),
                        static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    return glName_;
}

void Texture::OnDeviceGone() {
    if (glName_)
        glDeleteTextures(1, &glName_);
    glName_ = 0;
    // The levels forget the device and the GL name as well, so later locks on them fail instead of
    // reaching a device that is gone.
    for (Surface* s : levels_) {
        s->glTexture_ = 0;
        s->device_ = nullptr;
    }
}

// Frees the GL copy of a managed texture while the levels keep their pixels in memory. The next
// PrepareForSampling finds no name, creates the texture again and uploads the levels in full.
void Texture::EvictManaged() {
    if (pool_ != D3DPOOL_MANAGED || !glName_)
        return;
    glDeleteTextures(1, &glName_);
    glName_ = 0;
    device_->TrackGpuBytes(-static_cast<int64_t>(TextureBytes(width_, height_, levelCount_)));
    for (Surface* s : levels_)
        s->glTexture_ = 0;
}

HRESULT Texture::GetDevice(IDirect3DDevice8** device) {
    if (!device || !device_)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT Texture::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) {
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    return levels_[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(uint32_t level, IDirect3DSurface8** surface) {
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    // The reference is taken on the texture because a level passes its own Release on to it, so
    // releasing the returned surface balances this call.
    AddRef();
    *surface = levels_[level];
    return D3D_OK;
}

HRESULT Texture::LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect,
                          uint32_t flags) {
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    // The level does the remaining checks and holds the lock state, so different levels can be
    // locked at the same time.
    return levels_[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(uint32_t level) {
    if (level >= levels_.size())
        return D3DERR_INVALIDCALL;
    return levels_[level]->UnlockRect();
}

} // namespace d3d8gl
