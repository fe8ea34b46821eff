// The layer's objects behind the interfaces of d3d8.h. Shared by the layer's
// source files and its tests; the engine uses only d3d8.h.
#pragma once

#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/gl.h"
#include "platform/d3d8/pixelshader.h"
#include "platform/d3d8/shaders.h"
#include "platform/window/window.h"

namespace d3d8gl {

// The device's window as the window layer knows it (the same pointer).
inline PlatformWindow* AsPlatformWindow(SDL_Window* window) {
    return reinterpret_cast<PlatformWindow*>(window);
}

class Device;
class Texture;
class Program;

// What the adapter offers, read once from a GL context when the Direct3D object
// is created.
struct AdapterInfo {
    std::string renderer;
    std::string glVersion;
    D3DCAPS8 caps{};
    D3DDISPLAYMODE desktop{};
    std::vector<D3DDISPLAYMODE> modes;
    std::vector<D3DFORMAT> textureFormats;
    std::vector<D3DFORMAT> renderTargetFormats;
    std::vector<D3DFORMAT> depthFormats;
    std::vector<D3DFORMAT> displayFormats;

    bool Offers(const std::vector<D3DFORMAT>& list, D3DFORMAT f) const;
};

class Direct3D final : public IDirect3D8 {
  public:
    explicit Direct3D(AdapterInfo info) : info_(std::move(info)) {}

    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;

    uint32_t GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                 D3DADAPTER_IDENTIFIER8* identifier) override;
    uint32_t GetAdapterModeCount(uint32_t adapter) override;
    HRESULT EnumAdapterModes(uint32_t adapter, uint32_t mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) override;
    HRESULT CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                              uint32_t usage, D3DRESOURCETYPE resourceType,
                              D3DFORMAT checkFormat) override;
    HRESULT CheckDepthStencilMatch(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthStencilFormat) override;
    HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS8* caps) override;
    HRESULT CreateDevice(uint32_t adapter, D3DDEVTYPE type, SDL_Window* focusWindow,
                         uint32_t behaviourFlags, D3DPRESENT_PARAMETERS* params,
                         IDirect3DDevice8** device) override;

    const AdapterInfo& Info() const { return info_; }

  private:
    ~Direct3D() override;

    uint32_t refs_ = 1;
    AdapterInfo info_;
};

// Every object made by a device is on the device's list until it is destroyed,
// so the device can free its GL objects when the device goes first.
class DeviceChild {
  public:
    DeviceChild(Device* device, D3DPOOL pool);
    virtual ~DeviceChild();
    DeviceChild(const DeviceChild&) = delete;
    DeviceChild& operator=(const DeviceChild&) = delete;

    // Frees the GL objects; afterwards every call fails with D3DERR_INVALIDCALL.
    virtual void OnDeviceGone() = 0;
    // Drops GPU copies that can be made again from memory (managed textures).
    virtual void EvictManaged() {}
    // True for objects that must be released before a device reset.
    virtual bool LivesInDefaultPool() const { return pool_ == D3DPOOL_DEFAULT; }

    Device* device_;
    D3DPOOL pool_;
    DeviceChild* prevChild_ = nullptr;
    DeviceChild* nextChild_ = nullptr;
};

class Surface final : public IDirect3DSurface8 {
  public:
    enum class Kind { Image, TextureLevel, RenderTarget, BackBuffer, DepthStencil };

    // `owner` takes the references of the surface (its texture, swap chain or
    // device); null gives the surface its own count.
    Surface(Device* device, Kind kind, IUnknownLike* owner, D3DFORMAT format, uint32_t width,
            uint32_t height, uint32_t usage, D3DPOOL pool);
    ~Surface() override;

    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) override;
    HRESULT UnlockRect() override;

    // GPU storage: a GL texture (colour) or renderbuffer (depth); CPU storage:
    // the bytes in their locked layout.
    bool IsCpuBacked() const { return cpuBacked_; }
    bool IsColourTarget() const { return !cpuBacked_ && kind_ != Kind::DepthStencil; }
    bool IsDepth() const { return kind_ == Kind::DepthStencil; }
    bool Locked() const { return locked_; }

    // Creates (or re-creates at a new size) the GPU storage of a surface that
    // owns it; false when GL fails.
    bool AllocateGpu(uint32_t width, uint32_t height);
    void FreeGpu();
    // Called by the owner when the device goes.
    void Detach() {
        FreeGpu();
        device_ = nullptr;
    }

    // Rectangle access in the locked layout (rows of `FormatPitch(width of rect)`
    // bytes). Compressed formats take rectangles on 4 x 4 block bounds.
    bool ReadRect(const RECT& r, std::vector<uint8_t>& out);
    bool WriteRect(const RECT& r, const uint8_t* data);
    // Adds the rectangle to the region the next upload sends to GL.
    void MarkDirty(const RECT& r);
    void MarkAllDirty() {
        MarkDirty(RECT{0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)});
    }

    Device* device_;
    Kind kind_;
    IUnknownLike* owner_;
    D3DFORMAT format_;
    uint32_t width_, height_;
    uint32_t usage_;
    D3DPOOL pool_;
    bool cpuBacked_;

    std::vector<uint8_t> bytes_; // CPU storage, pitch x rows
    uint32_t pitch_;

    GLuint glTexture_ = 0; // colour: own texture, or the container's for a level
    GLint glLevel_ = 0;
    GLuint glRenderbuffer_ = 0; // depth
    Texture* texture_ = nullptr;
    DeviceChild* tracker_ = nullptr; // standalone surfaces: the device's record

    // Region changed since the last upload (texture levels).
    bool dirty_ = false;
    RECT dirtyRect_{};

  private:
    uint32_t refs_ = 1;
    bool locked_ = false;
    RECT lockRect_{};
    uint32_t lockFlags_ = 0;
    std::vector<uint8_t> lockScratch_; // whole surface read from the GPU for a lock
};

// A standalone surface (image, render target or depth-stencil surface).
class StandaloneSurface final : public DeviceChild {
  public:
    StandaloneSurface(Device* device, Surface* surface, D3DPOOL pool)
        : DeviceChild(device, pool), surface_(surface) {}
    void OnDeviceGone() override;
    Surface* surface_;
};

class Texture final : public IDirect3DTexture8, public DeviceChild {
  public:
    Texture(Device* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
            D3DFORMAT format, D3DPOOL pool);

    bool Init(); // allocates the levels; false when GL fails

    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    uint32_t GetLevelCount() override { return static_cast<uint32_t>(levels_.size()); }
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(uint32_t level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect,
                     uint32_t flags) override;
    HRESULT UnlockRect(uint32_t level) override;

    void OnDeviceGone() override;
    void EvictManaged() override;

    // Brings the GL texture up to date (dirty levels, and for P8 the device's
    // current palette) and returns its name; 0 when the device is gone.
    GLuint PrepareForSampling();

    bool IsRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }
    D3DFORMAT Format() const { return format_; }

    GLuint glName_ = 0;
    // Filters, addressing and border colour last given to the GL texture.
    std::array<uint32_t, 6> sampler_{};
    GLuint samplerName_ = 0;

  private:
    ~Texture() override;
    bool CreateGlTexture();

    uint32_t refs_ = 1;
    uint32_t width_, height_, usage_;
    D3DFORMAT format_;
    std::vector<Surface*> levels_;
    uint32_t levelCount_;
    uint32_t paletteNumber_ = 0xFFFFFFFF; // palette of the last P8 expansion
    uint32_t paletteStamp_ = 0;
};

// When the draws issued so far are done with the buffers they read, counted in
// the device's frames: a draw issued now is of frame `now`, and the draws of
// frames up to `done` are finished. A frame ends at a present or a finish.
struct StreamClock {
    uint64_t now = 1;
    uint64_t done = 0;
    bool drawnFrom = false; // a streamed copy was drawn from in frame `now`
    uint32_t copiesMade = 0;
    // Changes of streamed buffers queued to the driver instead, every copy
    // being still read.
    uint32_t queuedChanges = 0;
};

// Vertex and index data: a CPU copy that every lock hands out (so reads work),
// and a GL buffer brought up to date from the changed range when drawn from.
// A buffer changed again after it was drawn from is streamed instead: the
// changes are written straight into GL buffers mapped for good (no copies
// queued to the driver), a few of them in turn so that none is written while
// a draw not yet finished reads it (as Direct3D renames a buffer in use).
class BufferStore {
  public:
    explicit BufferStore(uint32_t length) : bytes_(length) {}
    HRESULT Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags);
    HRESULT Unlock();
    // Brings GL up to date for a draw issued now and returns the GL buffer it
    // reads (0 on failure), bound to `target`.
    GLuint Upload(GLenum target, StreamClock& clock);
    void FreeGl();
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    uint32_t LockCount() const { return lockCount_; }

  private:
    // A GL buffer mapped for good, holding the whole buffer unless `stale`.
    struct Copy {
        GLuint name = 0;
        uint8_t* map = nullptr;
        uint64_t drawnIn = 0; // the last frame a draw read it in
        bool stale = true;
    };
    static constexpr size_t kMaxCopies = 3;
    // The streamed upload of the buffer, `changed` since the last; 0 when
    // every copy is still read by a draw.
    GLuint Stream(GLenum target, StreamClock& clock, bool changed);

    std::vector<uint8_t> bytes_;
    GLuint glName_ = 0;
    uint32_t lockCount_ = 0;
    uint32_t dirtyBegin_ = 0, dirtyEnd_ = 0;
    bool discardPending_ = false;
    // Every lock since the last upload promised not to overwrite what was drawn.
    bool appendOnly_ = true;
    bool streamed_ = false;
    bool glStale_ = false; // the copies hold changes the GL buffer lacks
    std::vector<Copy> copies_;
    size_t current_ = 0;
};

// What vertex and index buffers share: reference counting and a memory copy
// with its GL buffer.
template <typename Interface> class BufferObject : public Interface, public DeviceChild {
  public:
    BufferObject(Device* device, uint32_t length, D3DPOOL pool)
        : DeviceChild(device, pool), store_(length) {}

    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    HRESULT GetDevice(IDirect3DDevice8** device) override;
    HRESULT Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) override;
    HRESULT Unlock() override;
    void OnDeviceGone() override { store_.FreeGl(); }

    BufferStore store_;

  protected:
    ~BufferObject() override = default;

  private:
    uint32_t refs_ = 1;
};

class VertexBuffer final : public BufferObject<IDirect3DVertexBuffer8> {
  public:
    VertexBuffer(Device* device, uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool)
        : BufferObject(device, length, pool), usage_(usage), fvf_(fvf) {}

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  private:
    ~VertexBuffer() override = default;
    uint32_t usage_, fvf_;
};

class IndexBuffer final : public BufferObject<IDirect3DIndexBuffer8> {
  public:
    IndexBuffer(Device* device, uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool)
        : BufferObject(device, length, pool), usage_(usage), format_(format) {}

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

  private:
    ~IndexBuffer() override = default;
    uint32_t usage_;
    D3DFORMAT format_;
};

class SwapChain final : public IDirect3DSwapChain8, public DeviceChild {
  public:
    SwapChain(Device* device, const D3DPRESENT_PARAMETERS& params)
        : DeviceChild(device, D3DPOOL_DEFAULT), params_(params) {}
    bool Init();

    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    HRESULT Present(const RECT* source, const RECT* dest, SDL_Window* override,
                    const void* dirtyRegion) override;
    HRESULT GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface8** surface) override;
    void OnDeviceGone() override;

    D3DPRESENT_PARAMETERS params_;
    Surface* backBuffer_ = nullptr;

  private:
    ~SwapChain() override;
    uint32_t refs_ = 1;
};

struct Palette {
    PALETTEENTRY entries[256];
    uint32_t stamp;
};

class Device final : public IDirect3DDevice8 {
  public:
    Device(Direct3D* d3d, SDL_Window* window, uint32_t behaviour);

    // Creates the context and the swap chain's surfaces; D3D_OK or the failure.
    HRESULT Init(D3DPRESENT_PARAMETERS* params);

    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;

    HRESULT TestCooperativeLevel() override;
    uint32_t GetAvailableTextureMem() override;
    HRESULT ResourceManagerDiscardBytes(uint32_t bytes) override;
    HRESULT GetDirect3D(IDirect3D8** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params,
                                      IDirect3DSwapChain8** swapChain) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present(const RECT* source, const RECT* dest, SDL_Window* override,
                    const void* dirtyRegion) override;
    HRESULT GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface8** surface) override;
    HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) override;
    HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override;
    HRESULT CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format,
                               D3DMULTISAMPLE_TYPE multiSample, uint32_t lockable,
                               IDirect3DSurface8** surface) override;
    HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample,
                                      IDirect3DSurface8** surface) override;
    HRESULT CreateImageSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                               IDirect3DSurface8** surface) override;
    HRESULT CopyRects(IDirect3DSurface8* source, const RECT* sourceRects, uint32_t count,
                      IDirect3DSurface8* dest, const POINT* destPoints) override;
    HRESULT SetRenderTarget(IDirect3DSurface8* renderTarget,
                            IDirect3DSurface8* depthStencil) override;
    HRESULT GetRenderTarget(IDirect3DSurface8** surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                  uint32_t stencil) override;
    HRESULT SetViewport(const D3DVIEWPORT8* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT8* viewport) override;
    HRESULT SetPaletteEntries(uint32_t number, const PALETTEENTRY* entries) override;
    HRESULT GetPaletteEntries(uint32_t number, PALETTEENTRY* entries) override;
    HRESULT SetCurrentTexturePalette(uint32_t number) override;
    HRESULT GetCurrentTexturePalette(uint32_t* number) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT SetLight(uint32_t index, const D3DLIGHT8* light) override;
    HRESULT GetLight(uint32_t index, D3DLIGHT8* light) override;
    HRESULT LightEnable(uint32_t index, uint32_t enable) override;
    HRESULT GetLightEnable(uint32_t index, uint32_t* enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, uint32_t* value) override;
    HRESULT SetTexture(uint32_t stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTexture(uint32_t stage, IDirect3DBaseTexture8** texture) override;
    HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type,
                                 uint32_t value) override;
    HRESULT GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type,
                                 uint32_t* value) override;
    HRESULT ValidateDevice(uint32_t* passes) override;
    HRESULT CreateVertexShader(const uint32_t* declaration, const uint32_t* function,
                               uint32_t* handle, uint32_t usage) override;
    HRESULT SetVertexShader(uint32_t handle) override;
    HRESULT GetVertexShader(uint32_t* handle) override;
    HRESULT DeleteVertexShader(uint32_t handle) override;
    HRESULT CreatePixelShader(const uint32_t* function, uint32_t* handle) override;
    HRESULT SetPixelShader(uint32_t handle) override;
    HRESULT DeletePixelShader(uint32_t handle) override;
    HRESULT SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) override;
    HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer,
                            uint32_t stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t baseVertexIndex) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex,
                          uint32_t primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t vertexCount,
                                 uint32_t startIndex, uint32_t primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                            uint32_t stride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t vertexCount,
                                   uint32_t primitiveCount, const void* indices,
                                   D3DFORMAT indexFormat, const void* vertices,
                                   uint32_t stride) override;

    // --- services for the layer's objects ---
    void MakeCurrent();
    void AddChild(DeviceChild* child);
    void RemoveChild(DeviceChild* child);
    // A render target or depth-stencil surface of its own.
    HRESULT CreateTargetSurface(Surface::Kind kind, uint32_t width, uint32_t height,
                                D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                IDirect3DSurface8** surface);
    // Test hook: consumes one forced creation failure, if any.
    HRESULT TakeCreationFailure();
    // The palette a P8 texture is drawn with (null when never set).
    const Palette* CurrentPalette(uint32_t* number) const;
    // Blits a colour surface into the current window framebuffer, rows flipped.
    void BlitToWindow(Surface* colour, SDL_Window* window);
    bool ReadWindow(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);
    // Frame buffer objects used for reading and copying surfaces.
    GLuint ReadFramebuffer() const { return readFbo_; }
    GLuint CopyFramebuffer() const { return copyFbo_; }
    // Re-binds the render-target framebuffer after another one was used.
    void BindRenderFramebuffer();
    void TrackGpuBytes(int64_t delta) { gpuBytes_ += delta; }
    // GL write masks or other draw state were changed outside a draw.
    void MarkGlStateDirty() {
        glDirty_ = true;
        attribs_.valid = false;
    }
    // A GL buffer was deleted: its name may come back for another buffer.
    void ForgetVertexArrays() { attribs_.valid = false; }
    const AdapterInfo& Adapter() const { return d3d_->Info(); }
    uint32_t CurrentTargetWidth() const;
    uint32_t CurrentTargetHeight() const;
    SDL_GLContext Context() const { return context_; }
    SDL_Window* Window() const { return window_; }
    bool Windowed() const { return params_.Windowed != 0; }
    Surface* RenderTarget() const { return renderTarget_; }
    Surface* DepthStencil() const { return depthStencil_; }

    // Set: draws, clears and presents are checked and answered but reach no GL.
    bool drawsSkipped_ = false;
    // Hands what GL holds to its driver to start on (glFlush).
    void HandOver();
    // Ends the frame of streamed buffers: a fence marks its draws, and the
    // frames whose fences have passed are done (after a swap, whose wait for
    // the driver makes the checks cheap).
    void EndStreamFrame();
    // Waits until GL has finished everything issued: every frame is done.
    void Finish();
    StreamClock streams_;

    // Test hooks.
    uint32_t lostChecks_ = 0;
    uint32_t creationFailures_ = 0;
    HRESULT creationFailure_ = D3D_OK;
    uint32_t resetFailures_ = 0;
    HRESULT resetFailure_ = D3D_OK;
    enum class State { Ok, Lost, NotReset } state_ = State::Ok;

  private:
    ~Device() override;
    HRESULT ResolveParams(D3DPRESENT_PARAMETERS& params) const;
    HRESULT MakeSwapSurfaces(const D3DPRESENT_PARAMETERS& params);
    void ApplyParams(const D3DPRESENT_PARAMETERS& params);
    bool AttachTargets(Surface* colour, Surface* depth);
    void ResetViewportToTarget();
    void HoldTargets(Surface* colour, Surface* depth);
    bool HasDefaultPoolObjects() const;

    // Fixed-function state (pipeline.cpp).
    void ResetStates();
    void ReleaseBindings();
    void DestroyPrograms();
    void ApplyGlState();
    bool PrepareDraw(GLuint buffer, const void* clientVertices, uint32_t stride,
                     uint32_t baseVertex);
    void SetVertexArrays(GLuint buffer, uintptr_t base, uint32_t stride);
    Program* CurrentProgram();
    void UploadUniforms(Program& program);
    void UploadTransforms(Program& program);
    void UploadMaterial(Program& program);
    void BindTextures();
    void FinishDraw();
    // Draws since the GL driver was last told to start on what it holds.
    uint32_t drawsHeld_ = 0;
    // The fences of ended frames not yet known to be done, oldest first.
    struct FrameFence {
        uint64_t frame;
        GLsync sync;
    };
    std::vector<FrameFence> frameFences_;
    void DeleteFrameFences();

    // Pixel shaders (pixelshader.cpp).
    const PixelShaderCode* BoundPixelShader() const;

    uint32_t refs_ = 1;
    Direct3D* d3d_;
    SDL_Window* window_;
    SDL_GLContext context_ = nullptr;
    uint32_t behaviour_;
    D3DPRESENT_PARAMETERS params_{};

    Surface* backBuffer_ = nullptr;
    Surface* autoDepth_ = nullptr;
    Surface* renderTarget_ = nullptr;
    Surface* depthStencil_ = nullptr;

    GLuint renderFbo_ = 0, readFbo_ = 0, copyFbo_ = 0;
    D3DVIEWPORT8 viewport_{};
    bool inScene_ = false;

    std::unordered_map<uint32_t, Palette> palettes_;
    uint32_t currentPalette_ = 0;
    uint32_t paletteStamp_ = 0;

    DeviceChild* children_ = nullptr;
    int64_t gpuBytes_ = 0;

    // Fixed-function state.
    struct LightSlot {
        D3DLIGHT8 light;
        bool enabled;
    };
    uint32_t renderStates_[D3D8_RENDER_STATE_LIMIT] = {};
    uint32_t stageStates_[8][D3D8_STAGE_STATE_LIMIT] = {};
    D3DMATRIX view_{}, projection_{}, world_[4]{}, textureMatrix_[8]{};
    D3DMATERIAL8 material_{};
    std::vector<LightSlot> lights_;
    Texture* textures_[8] = {};
    VertexBuffer* stream_ = nullptr;
    uint32_t streamStride_ = 0;
    IndexBuffer* indices_ = nullptr;
    uint32_t baseVertexIndex_ = 0;
    uint32_t fvf_ = 0;
    FvfLayout layout_ = DecodeFvf(0); // of fvf_
    float pixelShaderConstants_[8][4] = {};
    std::unordered_map<uint32_t, PixelShaderCode> pixelShaders_;
    uint32_t pixelShader_ = 0;     // bound handle, 0 none
    uint32_t nextPixelShader_ = 1; // handles are never reused

    // What the next draw must bring up to date.
    bool keyDirty_ = true;         // the program
    bool glDirty_ = true;          // GL depth, blend, stencil, cull, fill and shade state
    uint8_t pointGl_ = 0xFF;       // program point size and sprite bits GL holds
    uint32_t stateSerial_ = 1;     // every uniform
    uint32_t transformSerial_ = 1; // the world matrix alone
    uint32_t materialSerial_ = 1;  // the material alone
    std::unordered_map<ShaderKey, Program*, ShaderKeyHash, ShaderKeyEqual> programs_;
    Program* program_ = nullptr;
    // The vertex arrays last given to GL: buffer (0: client memory), the
    // address or offset of vertex 0, stride and vertex format.
    struct VertexArrays {
        bool valid = false;
        GLuint buffer = 0;
        uintptr_t base = 0;
        uint32_t stride = 0, fvf = 0;
    } attribs_;
};

// GL storage formats: depth renderbuffers, and the colour textures that
// render targets are made of.
GLenum GlDepthFormat(D3DFORMAT format);
GLenum GlColourTargetFormat(D3DFORMAT format);

// Probes the current GL context for what the adapter offers.
AdapterInfo ProbeAdapter();
// Adds the 4:3 sizes full screen offers (640 x 480 to 1024 x 768 always,
// larger ones up to the desktop's size) and sorts the list by size.
void AddFullScreenSizes(std::vector<D3DDISPLAYMODE>& modes, const D3DDISPLAYMODE& desktop);

// Returns the layer object behind an interface pointer made by this layer.
Surface* AsSurface(IDirect3DSurface8* surface);

} // namespace d3d8gl
