// Vertex and index buffers, and additional swap chains.
#include <SDL2/SDL.h>

#include <algorithm>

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

GLuint BufferStore::Upload(GLenum target) {
    const GLsizeiptr length = static_cast<GLsizeiptr>(bytes_.size());
    const auto whole = static_cast<uint32_t>(bytes_.size());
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
    dirtyBegin_ = dirtyEnd_ = 0;
    return glName_;
}

void BufferStore::FreeGl() {
    if (glName_)
        gl.DeleteBuffers(1, &glName_);
    glName_ = 0;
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
