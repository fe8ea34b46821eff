// Vertex and index buffers, and additional swap chains.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/d3d8/formats.h"
#include "platform/d3d8/objects.h"

namespace d3d8gl {

// ---------------------------------------------------------------------------
// Buffer data

HRESULT BufferStore::Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) {
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    const uint64_t length = bytes_.size();
    if ((flags & D3DLOCK_READONLY) && (flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)))
        return D3DERR_INVALIDCALL;
    if (offset >= length)
        return D3DERR_INVALIDCALL;
    if (size == 0)
        size = static_cast<uint32_t>(length - offset);
    if (uint64_t(offset) + size > length)
        return D3DERR_INVALIDCALL;
    ++lockCount_;
    *data = bytes_.data() + offset;
    if (!(flags & D3DLOCK_READONLY)) {
        if (!(flags & D3DLOCK_NOOVERWRITE))
            appendOnly_ = false;
        // A discarding lock hands the whole buffer over for rewriting; the GL
        // copy is replaced rather than updated in place.
        if (flags & D3DLOCK_DISCARD) {
            discardPending_ = true;
            dirtyBegin_ = 0;
            dirtyEnd_ = static_cast<uint32_t>(length);
        } else if (dirtyBegin_ == dirtyEnd_) {
            dirtyBegin_ = offset;
            dirtyEnd_ = offset + size;
        } else {
            dirtyBegin_ = std::min(dirtyBegin_, offset);
            dirtyEnd_ = std::max(dirtyEnd_, offset + size);
        }
    }
    return D3D_OK;
}

HRESULT BufferStore::Unlock() {
    if (lockCount_ == 0)
        return D3DERR_INVALIDCALL;
    --lockCount_;
    return D3D_OK;
}

namespace {

// A threaded GL driver (Mesa's submission thread) runs a call that carries
// more than a few kilobytes of data itself, after waiting for every call queued
// before it: the frame's calls then stop flowing. Pieces of this size stay queued.
constexpr uint32_t kUploadPiece = 4096;

void UploadPieces(GLenum target, uint32_t begin, uint32_t end, const uint8_t* bytes) {
    for (uint32_t at = begin; at < end; at += kUploadPiece) {
        const uint32_t size = std::min(kUploadPiece, end - at);
        gl.BufferSubData(target, at, size, bytes + at);
    }
}

} // namespace

GLuint BufferStore::Upload(GLenum target, StreamClock& clock) {
    const GLsizeiptr length = static_cast<GLsizeiptr>(bytes_.size());
    const auto whole = static_cast<uint32_t>(bytes_.size());
    const bool changed = discardPending_ || dirtyEnd_ > dirtyBegin_;
    // Changed again after its first upload, and more than the queue takes in
    // one piece: streamed from now on, where GL can map buffers for good.
    if (!streamed_ && glName_ && changed && whole > kUploadPiece && gl.BufferStorage)
        streamed_ = true;
    if (streamed_) {
        if (const GLuint name = Stream(target, clock, changed))
            return name;
        // Every copy is still read: this change goes to the GL buffer, whole
        // when the copies took changes it lacks, and the copies lack it.
        if (glStale_)
            discardPending_ = true;
        glStale_ = false;
        if (changed) {
            ++clock.queuedChanges;
            for (Copy& c : copies_)
                c.stale = true;
        }
    }
    if (!glName_) {
        gl.GenBuffers(1, &glName_);
        gl.BindBuffer(target, glName_);
        gl.BufferData(target, length, nullptr, GL_DYNAMIC_DRAW);
        UploadPieces(target, 0, whole, bytes_.data());
    } else {
        gl.BindBuffer(target, glName_);
        if (discardPending_) {
            // A new store: what the draws queued before still read keeps its old one.
            gl.BufferData(target, length, nullptr, GL_DYNAMIC_DRAW);
            UploadPieces(target, 0, whole, bytes_.data());
        } else if (dirtyEnd_ > dirtyBegin_) {
            UploadPieces(target, dirtyBegin_, dirtyEnd_, bytes_.data());
        }
    }
    discardPending_ = false;
    appendOnly_ = true;
    dirtyBegin_ = dirtyEnd_ = 0;
    return glName_;
}

GLuint BufferStore::Stream(GLenum target, StreamClock& clock, bool changed) {
    const auto whole = static_cast<uint32_t>(bytes_.size());
    Copy* copy = current_ < copies_.size() ? &copies_[current_] : nullptr;
    const auto done = [&clock](const Copy& c) { return c.drawnIn <= clock.done; };
    // Written in place when no unfinished draw reads it, or when every lock
    // promised to leave alone what was drawn.
    const bool inPlace =
        copy && !copy->stale && (!changed || done(*copy) || (appendOnly_ && !discardPending_));
    if (!inPlace) {
        copy = nullptr;
        for (size_t i = 0; i < copies_.size() && !copy; ++i) {
            if (done(copies_[i])) {
                copy = &copies_[i];
                current_ = i;
            }
        }
        if (!copy && copies_.size() < kMaxCopies) {
            Copy made;
            gl.GenBuffers(1, &made.name);
            gl.BindBuffer(target, made.name);
            constexpr GLbitfield kMapped =
                GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
            gl.BufferStorage(target, static_cast<GLsizeiptr>(whole), nullptr, kMapped);
            made.map = static_cast<uint8_t*>(gl.MapBufferRange(target, 0, whole, kMapped));
            if (!made.map) {
                gl.DeleteBuffers(1, &made.name);
                return 0;
            }
            ++clock.copiesMade;
            copies_.push_back(made);
            current_ = copies_.size() - 1;
            copy = &copies_.back();
        }
        if (!copy)
            return 0;
        // Another copy holds an older state: all of it is written.
        std::memcpy(copy->map, bytes_.data(), whole);
        copy->stale = false;
    } else if (dirtyEnd_ > dirtyBegin_) {
        std::memcpy(copy->map + dirtyBegin_, bytes_.data() + dirtyBegin_, dirtyEnd_ - dirtyBegin_);
    }
    if (changed)
        glStale_ = true;
    copy->drawnIn = clock.now;
    clock.drawnFrom = true;
    discardPending_ = false;
    appendOnly_ = true;
    dirtyBegin_ = dirtyEnd_ = 0;
    gl.BindBuffer(target, copy->name);
    return copy->name;
}

void BufferStore::FreeGl() {
    if (glName_)
        gl.DeleteBuffers(1, &glName_);
    glName_ = 0;
    // Deleting a mapped buffer unmaps it.
    for (Copy& c : copies_)
        gl.DeleteBuffers(1, &c.name);
    copies_.clear();
    current_ = 0;
    streamed_ = false;
    glStale_ = false;
    appendOnly_ = true;
    dirtyBegin_ = 0;
    dirtyEnd_ = static_cast<uint32_t>(bytes_.size());
}

// ---------------------------------------------------------------------------
// Vertex and index buffers

template <typename Interface> uint32_t BufferObject<Interface>::Release() {
    const uint32_t left = --refs_;
    if (left == 0) {
        if (device_) {
            device_->MakeCurrent();
            store_.FreeGl();
            device_->ForgetVertexArrays();
        }
        delete this;
    }
    return left;
}

template <typename Interface>
HRESULT BufferObject<Interface>::GetDevice(IDirect3DDevice8** device) {
    if (!device || !device_)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

template <typename Interface>
HRESULT BufferObject<Interface>::Lock(uint32_t offset, uint32_t size, uint8_t** data,
                                      uint32_t flags) {
    if (!device_)
        return D3DERR_INVALIDCALL;
    return store_.Lock(offset, size, data, flags);
}

template <typename Interface> HRESULT BufferObject<Interface>::Unlock() {
    return device_ ? store_.Unlock() : D3DERR_INVALIDCALL;
}

template class BufferObject<IDirect3DVertexBuffer8>;
template class BufferObject<IDirect3DIndexBuffer8>;

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA,
             D3DRTYPE_VERTEXBUFFER,
             usage_,
             pool_,
             static_cast<uint32_t>(store_.Bytes().size()),
             fvf_};
    return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    *desc = {format_, D3DRTYPE_INDEXBUFFER, usage_, pool_,
             static_cast<uint32_t>(store_.Bytes().size())};
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Additional swap chains: an offscreen back buffer, shown in its window when
// that window can take the device's GL context.

bool SwapChain::Init() {
    backBuffer_ = new Surface(device_, Surface::Kind::BackBuffer, this, params_.BackBufferFormat,
                              params_.BackBufferWidth, params_.BackBufferHeight,
                              D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    return backBuffer_->AllocateGpu(params_.BackBufferWidth, params_.BackBufferHeight);
}

SwapChain::~SwapChain() {
    if (device_)
        device_->MakeCurrent();
    delete backBuffer_;
}

uint32_t SwapChain::Release() {
    const uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

void SwapChain::OnDeviceGone() {
    backBuffer_->Detach();
}

HRESULT SwapChain::Present(const RECT* source, const RECT* dest, SDL_Window* override,
                           const void* dirtyRegion) {
    if (!device_ || source || dest || override || dirtyRegion)
        return D3DERR_INVALIDCALL;
    if (device_->state_ != Device::State::Ok)
        return D3DERR_DEVICELOST;
    SDL_Window* window = params_.hDeviceWindow;
    if (window && window != device_->Window() && (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
        if (PlatformWindowMakeCurrent(AsPlatformWindow(window), device_->Context())) {
            device_->BlitToWindow(backBuffer_, window);
            PlatformWindowSwap(AsPlatformWindow(window));
            device_->EndStreamFrame();
        }
        PlatformWindowMakeCurrent(AsPlatformWindow(device_->Window()), device_->Context());
        device_->BindRenderFramebuffer();
    }
    return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type,
                                 IDirect3DSurface8** surface) {
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!device_ || index != 0 || type != D3DBACKBUFFER_TYPE_MONO)
        return D3DERR_INVALIDCALL;
    AddRef();
    *surface = backBuffer_;
    return D3D_OK;
}

} // namespace d3d8gl
