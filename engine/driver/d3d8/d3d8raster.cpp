// Rasters on Direct3D 8: the raster extension, the Direct3D objects behind
// each raster type, palettes with recycled numbers and the reset list.
#include "engine/driver/d3d8/d3d8raster.h"

#include <cstring>
#include <initializer_list>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "platform/window/window.h"

// Gives each raster the Direct3D 8 object its type needs and brings those objects through a device
// reset. D3D8RasterCreate splits the create flags, lets ChooseFormat settle pixel format and
// depth, then hands over to a creator for the type, which leaves its result in the raster's
// extension. Rasters that need work around a reset also go on one shared list, which
// D3D8ReleaseDeviceRasters walks before the reset and D3D8RestoreDeviceRasters after it. Palettes
// come from a free list, with numbers that are handed out again once returned. The plugin has to
// be attached before creation can find an extension, and the module opened before a raster can be
// listed.
const D3D8RasterFormatInfo D3D8RasterFormatTable[D3D8_RASTER_FORMAT_COUNT] = {
    {D3DFMT_UNKNOWN, 0, 0},   // default
    {D3DFMT_A1R5G5B5, 16, 1}, // 1555
    {D3DFMT_R5G6B5, 16, 0},   // 565
    {D3DFMT_A4R4G4B4, 16, 1}, // 4444
    {D3DFMT_L8, 8, 0},        // LUM8
    {D3DFMT_A8R8G8B8, 32, 1}, // 8888
    {D3DFMT_X8R8G8B8, 32, 0}, // 888
    {D3DFMT_UNKNOWN, 0, 0},   // 16-bit depth
    {D3DFMT_UNKNOWN, 0, 0},   // 24-bit depth
    {D3DFMT_UNKNOWN, 0, 0},   // 32-bit depth
    {D3DFMT_X1R5G5B5, 16, 0}, // 555
};

namespace {

constexpr uint32_t kListEntriesPerBlock = 127;
constexpr uint32_t kPalettesPerBlock = 64;
constexpr int32_t kPaletteNumberGrowth = 512;
// Either bit marks a palettised format; the pixel format bits then describe the palette's colours,
// not the texels.
constexpr int32_t kPaletteFormats = RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4;

// State shared by the reset list and the palette allocator. The first returnedCount elements of
// returnedNumbers form a stack of palette numbers free for reuse, and paletteCounter is the next
// number never yet handed out. D3D8RasterModuleClose puts all of it back to zero.
struct RasterDriverState {
    D3D8RasterListEntry* list;
    FreeList* entries;
    FreeList* palettes;
    uint32_t paletteCounter;
    uint16_t* returnedNumbers;
    int32_t returnedCount;
    int32_t returnedCapacity;
};

RasterDriverState s_state{};
FreeList s_entryRecord;
FreeList s_paletteRecord;

// Turns the pixel format bits into an index for D3D8RasterFormatTable, so 0x0200 gives 2, the 565
// row.
int32_t Nibble(int32_t format) { return (format & RASTER_FORMAT_PIXEL_MASK) >> 8; }

// Null for an index past the table's last row. The default and depth rows do exist but hold
// D3DFMT_UNKNOWN, so a result that is not null still needs its format checked.
const D3D8RasterFormatInfo* FormatInfo(int32_t format) {
    const int32_t n = Nibble(format);
    return n < D3D8_RASTER_FORMAT_COUNT ? &D3D8RasterFormatTable[n] : nullptr;
}

// D3DFMT_UNKNOWN is refused before the device is asked, which is how the default and depth rows of
// the table are turned away as textures.
bool TextureFormatOk(D3DFORMAT format) {
    return format != D3DFMT_UNKNOWN && D3D8IsTextureFormatSupported(format);
}

bool RenderTargetFormatOk(D3DFORMAT format) {
    return format != D3DFMT_UNKNOWN && D3D8IsRenderTargetFormatSupported(format);
}

// The frame camera rasters draw into: the window's client area, or in full
// screen the mode's back buffer (shown scaled into whatever the window is).
void ClientSize(int32_t* width, int32_t* height) {
    // The present parameters count only with a device in full screen and both sizes above zero;
    // otherwise the window's own size is used.
    const D3DPRESENT_PARAMETERS& pp = g_d3d8.presentParameters;
    if (g_d3d8.device && !pp.Windowed && pp.BackBufferWidth > 0 && pp.BackBufferHeight > 0) {
        *width = static_cast<int32_t>(pp.BackBufferWidth);
        *height = static_cast<int32_t>(pp.BackBufferHeight);
        return;
    }
    PlatformWindowGetSize(g_d3d8.window, width, height);
}

void DriverError() { ErrorPost(ERR_ID_CORE, ERR_DRIVER); }
void FormatError() { ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT); }

// Puts the raster at the head of the reset list. It fails when the module is not open or no entry
// can be allocated, and the caller must then undo what it has created, since an unlisted raster
// would be missed by a reset.
bool ListAdd(Raster* raster) {
    if (!s_state.entries) return false;
    auto* entry = static_cast<D3D8RasterListEntry*>(EngineFreeListAlloc(s_state.entries));
    if (!entry) return false;
    entry->raster = raster;
    entry->next = s_state.list;
    s_state.list = entry;
    return true;
}

void ListRemove(Raster* raster) {
    // Walking the links instead of the entries lets the head and a middle entry be unlinked by the
    // same assignment. A raster that is not listed leaves the list as it was.
    for (D3D8RasterListEntry** link = &s_state.list; *link; link = &(*link)->next) {
        if ((*link)->raster == raster) {
            D3D8RasterListEntry* entry = *link;
            *link = entry->next;
            EngineFreeListFree(s_state.entries, entry);
            return;
        }
    }
}

// Last returned number first, else the next new one.
bool TakePaletteNumber(uint32_t* number) {
    if (s_state.returnedCount > 0) {
        *number = s_state.returnedNumbers[--s_state.returnedCount];
        return true;
    }
    *number = s_state.paletteCounter++;
    return true;
}

// Pushes a number for TakePaletteNumber to pop. If 0, 1 and 2 are in use and 1 comes back, the
// next palette gets 1 and the one after it gets 3.
void ReturnPaletteNumber(uint32_t number) {
    if (s_state.returnedCount == s_state.returnedCapacity) {
        // The array starts empty, so the first return allocates room for 512 numbers and the 513th
        // held at once grows it to 1024.
        const int32_t capacity = s_state.returnedCapacity + kPaletteNumberGrowth;
        void* grown = EngineRealloc(s_state.returnedNumbers,
                                    static_cast<size_t>(capacity) * sizeof(uint16_t));
        // Without room the number is simply not reused.
        if (!grown) return;
        s_state.returnedNumbers = static_cast<uint16_t*>(grown);
        s_state.returnedCapacity = capacity;
    }
    s_state.returnedNumbers[s_state.returnedCount++] = static_cast<uint16_t>(number);
}

// Creates the palette free list on first use. Returns null when either the list or a palette
// cannot be allocated, and no number is consumed in that case.
D3D8Palette* TakePalette() {
    if (!s_state.palettes) {
        s_state.palettes =
            FreeListCreate(sizeof(D3D8Palette), kPalettesPerBlock, 4, 1, &s_paletteRecord);
        if (!s_state.palettes) return nullptr;
    }
    auto* palette = static_cast<D3D8Palette*>(EngineFreeListAlloc(s_state.palettes));
    if (!palette) return nullptr;
    // Records are reused, so the colours of an earlier owner are cleared here.
    std::memset(palette->entries, 0, sizeof palette->entries);
    TakePaletteNumber(&palette->number);
    return palette;
}

// The number is read out before the record goes back to the free list, because the record may not
// be touched after that.
void GivePaletteBack(D3D8Palette* palette) {
    ReturnPaletteNumber(palette->number);
    EngineFreeListFree(s_state.palettes, palette);
}

// Picks a depth format for the device's z-buffer depth, preferring formats with stencil bits. At
// 16 bits it is D15S1, else D16. Otherwise the first supported of D24S8, D24X4S4 and D32 wins,
// with D24X8 as the last resort. Creation and restore both call this, so a rebuilt z-buffer gets
// its format by the same choice.
D3DFORMAT ChooseDepthFormat() {
    if (g_d3d8.zBufferDepth == 16)
        return D3D8IsDepthFormatSupported(D3DFMT_D15S1) ? D3DFMT_D15S1 : D3DFMT_D16;
    for (D3DFORMAT f : {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32})
        if (D3D8IsDepthFormatSupported(f)) return f;
    return D3DFMT_D24X8;
}

uint32_t BackBufferDepth() {
    D3DFORMAT format = g_d3d8.presentParameters.BackBufferFormat;
    D3DSURFACE_DESC desc{};
    // The surface itself is asked first; the format in the present parameters serves only when
    // there is no back buffer or its description cannot be read.
    if (g_d3d8.backBuffer && SUCCEEDED(g_d3d8.backBuffer->GetDesc(&desc))) format = desc.Format;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 32;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_R5G6B5:
        return 16;
    default:
        return 0;
    }
}

// Direct3D takes a level count of 0 as a request for the full chain down to 1x1, and 1 as the top
// level alone.
int32_t LevelsFor(int32_t format) { return (format & RASTER_FORMAT_MIPMAP) ? 0 : 1; }

// Makes the texture for a normal or texture raster, whose format ChooseFormat has already settled.
// The raster's width and height may be reduced to what the device accepts. On failure the palette
// is given back and no object is kept.
bool CreateTextureRaster(Raster* raster, D3D8RasterExtension* ext) {
    // The raster stores its format shifted down by 8 bits to fit a byte; shifting it back lets the
    // RASTER_FORMAT constants be tested directly.
    const int32_t format = raster->format << 8;
    D3DFORMAT d3dFormat = D3DFMT_UNKNOWN;
    if (format & kPaletteFormats) {
        const int32_t nibble = format & RASTER_FORMAT_PIXEL_MASK;
        if (nibble != RASTER_FORMAT_888 && nibble != RASTER_FORMAT_8888) {
            DriverError(); // a palettised texture is 888 or 8888
            return false;
        }
        ext->palette = TakePalette();
        d3dFormat = D3DFMT_P8;
    } else {
        d3dFormat = FormatInfo(format)->format;
    }
    // For a palettised raster the pixel format bits name the palette's format, so 8888 sets alpha
    // and 888 does not, although the texture itself is P8.
    ext->alpha = FormatInfo(format)->alpha;
    D3D8ClampTextureSize(&raster->width, &raster->height, raster->type | format);
    IDirect3DTexture8* texture = nullptr;
    // Managed textures are brought back by Direct3D after a reset, so this object needs no release
    // and rebuild around one.
    const HRESULT hr = g_d3d8.device->CreateTexture(
        static_cast<uint32_t>(raster->width), static_cast<uint32_t>(raster->height),
        static_cast<uint32_t>(LevelsFor(format)), 0, d3dFormat, D3DPOOL_MANAGED, &texture);
    if (FAILED(hr) || !texture) {
        if (ext->palette) {
            GivePaletteBack(ext->palette);
            ext->palette = nullptr;
        }
        DriverError(); // failed to create texture
        return false;
    }
    ext->object = texture;
    return true;
}

// Render textures live in the default pool, which must be empty before a device can be reset. That
// is why camera textures are listed, released and created again.
HRESULT CreateRenderTexture(Raster* raster, D3DFORMAT format, uint32_t usage,
                            IDirect3DTexture8** out) {
    return g_d3d8.device->CreateTexture(
        static_cast<uint32_t>(raster->width), static_cast<uint32_t>(raster->height),
        static_cast<uint32_t>(LevelsFor(raster->format << 8)), usage, format, D3DPOOL_DEFAULT, out);
}

// The render-target texture failed: a plain default-pool texture in the
// display's format, which the camera code fills by copying.
bool CreateDisplayFormatTexture(Raster* raster, D3D8RasterExtension* ext) {
    IDirect3DTexture8* texture = nullptr;
    if (FAILED(CreateRenderTexture(raster, g_d3d8.currentMode.format, 0, &texture)) || !texture)
        return false;
    ext->object = texture;
    const int32_t display = D3D8RasterFormatFromD3DFormat(g_d3d8.currentMode.format);
    // The upper four bits, which include the mipmap flag, are kept and only the pixel format is
    // replaced. With an X8R8G8B8 display a stored 0x02 (565) becomes 0x06 (888).
    raster->format = static_cast<uint8_t>((raster->format & 0xF0) | (display >> 8));
    raster->depth = static_cast<int32_t>(g_d3d8.currentMode.depth);
    if (const D3D8RasterFormatInfo* info = FormatInfo(display)) ext->alpha = info->alpha;
    return true;
}

// Tries a render target in the requested format first. Running out of video memory twice ends the
// attempt, while another kind of failure falls back to a plain texture in the display's format,
// which can change the raster's format, depth and alpha.
bool CreateCameraTextureRaster(Raster* raster, D3D8RasterExtension* ext) {
    const int32_t format = raster->format << 8;
    if (format & kPaletteFormats) {
        DriverError(); // a camera texture cannot be palettised
        return false;
    }
    const D3D8RasterFormatInfo* info = FormatInfo(format);
    ext->alpha = info->alpha;
    D3D8ClampTextureSize(&raster->width, &raster->height, raster->type | format);
    IDirect3DTexture8* texture = nullptr;
    HRESULT hr = CreateRenderTexture(raster, info->format, D3DUSAGE_RENDERTARGET, &texture);
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        // A count of 0 tells Direct3D to evict all managed resources from video memory. They are
        // reloaded when next used, so this costs time but loses nothing, and the creation is tried
        // once more.
        g_d3d8.device->ResourceManagerDiscardBytes(0);
        hr = CreateRenderTexture(raster, info->format, D3DUSAGE_RENDERTARGET, &texture);
        if (hr == D3DERR_OUTOFVIDEOMEMORY) {
            DriverError(); // out of video memory
            return false;
        }
    }
    if (SUCCEEDED(hr) && texture) {
        ext->object = texture;
        return true;
    }
    if (!CreateDisplayFormatTexture(raster, ext)) {
        DriverError(); // failed to create raster
        return false;
    }
    return true;
}

// A z-buffer of exactly the client size shares the device's own depth surface; another size gets a
// surface of its own. The two cases are told apart later by IsOwnDepthSurface.
bool CreateZBufferRaster(Raster* raster, D3D8RasterExtension* ext) {
    const D3DFORMAT format = ChooseDepthFormat();
    ext->alpha = 0;
    int32_t cw = 0, ch = 0;
    ClientSize(&cw, &ch);
    if (raster->width == cw && raster->height == ch && g_d3d8.depthSurface) {
        ext->object = g_d3d8.depthSurface; // the device's own, never released here
        return true;
    }
    IDirect3DSurface8* surface = nullptr;
    auto create = [&] {
        return g_d3d8.device->CreateDepthStencilSurface(static_cast<uint32_t>(raster->width),
                                                        static_cast<uint32_t>(raster->height),
                                                        format, D3DMULTISAMPLE_NONE, &surface);
    };
    HRESULT hr = create();
    // As for camera textures, managed resources are evicted and the creation is tried a second
    // time.
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        g_d3d8.device->ResourceManagerDiscardBytes(0);
        hr = create();
    }
    if (FAILED(hr) || !surface) {
        DriverError();
        return false;
    }
    ext->object = surface;
    return true;
}

// Compares pointers without following them, so it also works on the old pointer that a z-buffer
// keeps between the release and the restore.
bool IsOwnDepthSurface(const D3D8RasterExtension* ext) {
    return ext->object && ext->object == g_d3d8.depthSurface;
}

// Clearing the pointer makes a second call do nothing, and a null object is what tells
// D3D8RestoreDeviceRasters to build a new one.
void ReleaseObject(D3D8RasterExtension* ext) {
    if (ext->object) static_cast<IDirect3DTexture8*>(ext->object)->Release();
    ext->object = nullptr;
}

void ReleaseSurface(D3D8RasterExtension* ext) {
    if (ext->object) static_cast<IDirect3DSurface8*>(ext->object)->Release();
    ext->object = nullptr;
}

// Chooses format and depth for slot 4; false when the request cannot be served.
bool ChooseFormat(int32_t type, int32_t* format, int32_t* depth) {
    const int32_t nibble = *format & RASTER_FORMAT_PIXEL_MASK;
    const uint32_t displayDepth = g_d3d8.currentMode.depth;
    // Without this capability the alpha in palette entries has no effect, so an 8888 palette is
    // refused and the default becomes 888.
    const bool alphaPalette = (g_d3d8.caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0;
    switch (type) {
    case RASTER_TYPE_NORMAL:
    case RASTER_TYPE_TEXTURE:
        if (*format & RASTER_FORMAT_PAL4) {
            FormatError();
            return false;
        }
        // Only the palette's format is open here: none given picks one by the device's capability,
        // and anything but 888 or a usable 8888 fails.
        if (*format & RASTER_FORMAT_PAL8) {
            if (!TextureFormatOk(D3DFMT_P8)) return false;
            if (nibble == 0) {
                *format |= alphaPalette ? RASTER_FORMAT_8888 : RASTER_FORMAT_888;
            } else if (!(nibble == RASTER_FORMAT_888 ||
                         (nibble == RASTER_FORMAT_8888 && alphaPalette))) {
                return false;
            }
            *depth = 8;
            return true;
        }
        // With no format requested the display decides. Above 16 bits the raster becomes 8888 at
        // depth 32 if supported; otherwise it becomes 4444, or 1555 where 4444 is not supported,
        // at depth 16.
        if (nibble == 0) {
            if (displayDepth > 16 && TextureFormatOk(D3DFMT_A8R8G8B8)) {
                *format |= RASTER_FORMAT_8888;
                *depth = 32;
            } else {
                *format |=
                    TextureFormatOk(D3DFMT_A4R4G4B4) ? RASTER_FORMAT_4444 : RASTER_FORMAT_1555;
                *depth = 16;
            }
            return true;
        }
        if (!FormatInfo(nibble)) {
            FormatError();
            return false;
        }
        // A depth format asked of a texture ends here, because its table row holds D3DFMT_UNKNOWN.
        // This path returns false without posting an error.
        if (!TextureFormatOk(FormatInfo(nibble)->format)) return false;
        *depth = FormatInfo(nibble)->depth;
        return true;
    case RASTER_TYPE_ZBUFFER:
        // A z-buffer has to match the depth the device was set up with. With zBufferDepth at 16 a
        // request for none or 16 succeeds, while one for 32 falls through to the error.
        if ((nibble == 0 || nibble == RASTER_FORMAT_16) && g_d3d8.zBufferDepth == 16) {
            *format = (*format & ~RASTER_FORMAT_PIXEL_MASK) | RASTER_FORMAT_16;
            *depth = 16;
            return true;
        }
        if ((nibble == 0 || nibble == RASTER_FORMAT_32) && g_d3d8.zBufferDepth == 32) {
            *format = (*format & ~RASTER_FORMAT_PIXEL_MASK) | RASTER_FORMAT_32;
            *depth = 32;
            return true;
        }
        FormatError();
        return false;
    case RASTER_TYPE_CAMERA: {
        // A camera raster stands for the back buffer, so it can only have the display's format. An
        // explicit request must name that same format, and a display format missing from the table
        // fails.
        const int32_t display = D3D8RasterFormatFromD3DFormat(g_d3d8.currentMode.format);
        if (display == 0) return false;
        if (nibble != 0 && nibble != display) {
            FormatError();
            return false;
        }
        *format = (*format & ~RASTER_FORMAT_PIXEL_MASK) | display;
        *depth = static_cast<int32_t>(displayDepth);
        return true;
    }
    case RASTER_TYPE_CAMERA_TEXTURE:
        if (nibble == 0) {
            // The 565 choice is made without asking the device; if it cannot render to 565,
            // CreateCameraTextureRaster falls back to the display's format.
            if (displayDepth != 16 && RenderTargetFormatOk(D3DFMT_X8R8G8B8)) {
                *format |= RASTER_FORMAT_888;
                *depth = 32;
            } else {
                *format |= RASTER_FORMAT_565;
                *depth = 16;
            }
            return true;
        }
        // An explicit request gets no substitute here, unlike the default: it fails unless the
        // device can render to it.
        if (!FormatInfo(nibble) || !RenderTargetFormatOk(FormatInfo(nibble)->format)) {
            FormatError();
            return false;
        }
        *depth = FormatInfo(nibble)->depth;
        return true;
    default:
        FormatError();
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Plugin and module

bool D3D8RasterPluginAttach() {
    // An existing registration is reused, so attaching again does not add a second extension to
    // the raster.
    const int32_t existing = RasterGetPluginOffset(D3D8_RASTER_PLUGIN_ID);
    const int32_t offset =
        existing >= 0 ? existing
                      : RasterRegisterPlugin(static_cast<int32_t>(sizeof(D3D8RasterExtension)),
                                             D3D8_RASTER_PLUGIN_ID, D3D8RasterExtensionConstruct,
                                             D3D8RasterExtensionDestruct, nullptr);
    g_d3d8RasterExtensionOffset = offset;
    return offset >= 0;
}

// Only the swap chain is cleared here, because D3D8RasterCreate sets the other fields but leaves
// swapChain alone, and the destructor would release whatever it held.
void* D3D8RasterExtensionConstruct(void* raster, int32_t, int32_t) {
    if (D3D8RasterExtension* ext = D3D8RasterGetExtension(static_cast<Raster*>(raster)))
        ext->swapChain = nullptr;
    return raster;
}

// The swap chain is released here and not in D3D8RasterDestroy. Clearing the pointer keeps a
// repeated call from releasing it twice.
void* D3D8RasterExtensionDestruct(void* raster, int32_t, int32_t) {
    D3D8RasterExtension* ext = D3D8RasterGetExtension(static_cast<Raster*>(raster));
    if (ext && ext->swapChain) {
        static_cast<IDirect3DSwapChain8*>(ext->swapChain)->Release();
        ext->swapChain = nullptr;
    }
    return raster;
}

// A second open succeeds without touching the list. Until the module is open ListAdd fails, and
// with it every raster type that has to be listed.
bool D3D8RasterModuleOpen() {
    if (s_state.entries) return true;
    s_state.list = nullptr;
    s_state.entries =
        FreeListCreate(sizeof(D3D8RasterListEntry), kListEntriesPerBlock, 4, 1, &s_entryRecord);
    return s_state.entries != nullptr;
}

// Frees the list entries and the palette records but not the Direct3D objects of rasters still
// listed. Destroy those first, since their palettes go with the free list and they would no longer
// take part in a reset.
void D3D8RasterModuleClose() {
    if (s_state.entries) {
        while (s_state.list) {
            D3D8RasterListEntry* next = s_state.list->next;
            EngineFreeListFree(s_state.entries, s_state.list);
            s_state.list = next;
        }
        FreeListDestroy(s_state.entries);
    }
    s_state.list = nullptr;
    s_state.entries = nullptr;
    s_state.paletteCounter = 0;
    s_state.returnedCount = 0;
    s_state.returnedCapacity = 0;
    if (s_state.returnedNumbers) EngineFree(s_state.returnedNumbers);
    s_state.returnedNumbers = nullptr;
    if (s_state.palettes) FreeListDestroy(s_state.palettes);
    s_state.palettes = nullptr;
}

// The most recently listed raster comes first.
const D3D8RasterListEntry* D3D8RasterListHead() { return s_state.list; }

// ---------------------------------------------------------------------------
// Standard functions

bool D3D8RasterCreate(void*, void* object, int32_t createFlags) {
    auto* raster = static_cast<Raster*>(object);
    D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    if (!raster || !ext) return false;
    // The extension is cleared before anything can fail, so a failed or object-less raster holds
    // no leftover pointers.
    raster->pixels = nullptr;
    raster->palette = nullptr;
    ext->object = nullptr;
    ext->palette = nullptr;
    ext->alpha = 0;
    ext->cube = 0;
    ext->face = 0;
    ext->lockSurface = nullptr;
    ext->lockPitch = 0;
    ext->lockBits = nullptr;
    ext->lockLevel = 255;
    ext->compression = 0;
    ext->window = 0;

    const int32_t type = createFlags & RASTER_TYPE_MASK;
    raster->type = static_cast<uint8_t>(type);
    raster->flags = static_cast<uint8_t>(createFlags & RASTER_FLAGS_MASK);
    int32_t format = createFlags & RASTER_FORMAT_MASK;
    int32_t depth = raster->depth;
    // Works on local copies, so a refused request leaves the raster's own format and depth
    // unchanged.
    if (!ChooseFormat(type, &format, &depth)) return false;
    raster->format = static_cast<uint8_t>(format >> 8);
    raster->depth = depth;

    // A raster without area succeeds with no Direct3D object, whatever its type. Marking it
    // RASTER_DONT_ALLOCATE makes D3D8RasterDestroy skip the release, and a camera is still listed.
    if (raster->width == 0 || raster->height == 0) {
        raster->flags = RASTER_DONT_ALLOCATE;
        raster->stride = 0;
        if (raster->depth == 0) raster->depth = 16;
        if (type == RASTER_TYPE_CAMERA && !ListAdd(raster)) return false;
        return true;
    }
    // The caller wants no storage, so the settled format is the whole result. Cameras go on, as
    // they own no storage anyway but still need their depth and list entry.
    if ((raster->flags & RASTER_DONT_ALLOCATE) && type != RASTER_TYPE_CAMERA) return true;
    if (!g_d3d8.device) return false;

    switch (type) {
    case RASTER_TYPE_NORMAL:
    case RASTER_TYPE_TEXTURE:
        if (!CreateTextureRaster(raster, ext)) return false;
        // Only palettised textures are listed. The texture survives a reset by itself, but its
        // palette entries have to be sent to the device again.
        if (ext->palette && !ListAdd(raster)) {
            ReleaseObject(ext);
            GivePaletteBack(ext->palette);
            ext->palette = nullptr;
            return false;
        }
        return true;
    case RASTER_TYPE_ZBUFFER:
        if (!CreateZBufferRaster(raster, ext)) return false;
        if (!ListAdd(raster)) {
            // The device's depth surface is only borrowed, so undoing the creation must not
            // release it.
            if (!IsOwnDepthSurface(ext)) ReleaseSurface(ext);
            ext->object = nullptr;
            return false;
        }
        return true;
    case RASTER_TYPE_CAMERA: {
        int32_t cw = 0, ch = 0;
        ClientSize(&cw, &ch);
        // With a 640x480 client area an 800x600 camera raster is refused, while 640x480 itself is
        // accepted. RASTER_DONT_ALLOCATE lifts the limit.
        if (!(raster->flags & RASTER_DONT_ALLOCATE) &&
            (raster->width > cw || raster->height > ch)) {
            DriverError(); // camera raster is too big
            return false;
        }
        // The back buffer's real depth replaces the one derived from the display mode.
        raster->depth = static_cast<int32_t>(BackBufferDepth());
        raster->stride = 0;
        raster->pixels = nullptr;
        raster->flags = RASTER_DONT_ALLOCATE;
        raster->lockData[1] = static_cast<uint32_t>(raster->width);
        raster->lockData[2] = static_cast<uint32_t>(raster->height);
        return ListAdd(raster);
    }
    case RASTER_TYPE_CAMERA_TEXTURE:
        if (!CreateCameraTextureRaster(raster, ext)) return false;
        if (!ListAdd(raster)) {
            ReleaseObject(ext);
            return false;
        }
        return true;
    default:
        return false;
    }
}

// Undoes D3D8RasterCreate for the raster's type: unbinds it, takes it off the reset list and
// releases what it owns. The list entry has to go, because a later reset would otherwise follow a
// pointer to a dead raster.
bool D3D8RasterDestroy(void*, void* object, int32_t) {
    auto* raster = static_cast<Raster*>(object);
    D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    if (!raster || !ext) return false;
    // Every stage naming the raster lets go of it, so a later raster at the
    // same address is not taken as already bound.
    bool wasBound = false;
    for (uint32_t stage = 0; stage < D3D8_TEXTURE_STAGES; ++stage) {
        if (D3D8GetStageRaster(stage) == raster) {
            D3D8SetStageRaster(nullptr, stage);
            wasBound = true;
        }
    }
    // The device is moved to palette 0, since this raster's number is about to be returned and may
    // soon belong to another palette.
    if (wasBound && ext->palette && g_d3d8.device) g_d3d8.device->SetCurrentTexturePalette(0);

    // A sub-raster shares its parent's object and must not release it; a camera one may still have
    // its own list entry to remove.
    if (raster->parent != raster) {
        if (raster->type == RASTER_TYPE_CAMERA) ListRemove(raster);
        return true;
    }
    switch (raster->type) {
    case RASTER_TYPE_NORMAL:
    case RASTER_TYPE_TEXTURE:
        if (raster->flags & RASTER_DONT_ALLOCATE) return true;
        if (ext->palette) {
            ListRemove(raster);
            GivePaletteBack(ext->palette);
            ext->palette = nullptr;
        }
        ReleaseObject(ext);
        return true;
    case RASTER_TYPE_ZBUFFER:
        if (raster->flags & RASTER_DONT_ALLOCATE) return true;
        ListRemove(raster);
        // The ownership test needs the pointer, so it comes before the object is cleared.
        if (!IsOwnDepthSurface(ext)) ReleaseSurface(ext);
        ext->object = nullptr;
        return true;
    case RASTER_TYPE_CAMERA:
        ListRemove(raster);
        return true;
    case RASTER_TYPE_CAMERA_TEXTURE:
        if (raster->flags & RASTER_DONT_ALLOCATE) return true;
        ListRemove(raster);
        ReleaseObject(ext);
        return true;
    default:
        FormatError();
        return false;
    }
}

// Changes the link only; a raster the texture held before is neither destroyed nor unbound.
bool D3D8TextureSetRaster(void* texture, void* raster, int32_t) {
    static_cast<Texture*>(texture)->raster = static_cast<Raster*>(raster);
    return true;
}

// Copies the parent's layout and format, but not its object: code that needs the texture goes
// through the parent, as D3D8RasterGetMipLevelCount does. The size and the parent link are not set
// here.
bool D3D8RasterMakeSubRaster(void* subObject, void* parentObject, int32_t) {
    auto* sub = static_cast<Raster*>(subObject);
    auto* parent = static_cast<Raster*>(parentObject);
    sub->stride = parent->stride;
    sub->depth = parent->depth;
    sub->type = parent->type;
    sub->format = parent->format;
    sub->pixels = nullptr;
    return true;
}

// Answers for the parent when given a sub-raster. Types that are not textures count as one level.
bool D3D8RasterGetMipLevelCount(void* outCount, void* object, int32_t) {
    auto* raster = static_cast<Raster*>(object);
    Raster* top = raster->parent ? raster->parent : raster;
    int32_t count = 1;
    if (top->type == RASTER_TYPE_NORMAL || top->type == RASTER_TYPE_TEXTURE ||
        top->type == RASTER_TYPE_CAMERA_TEXTURE) {
        D3D8RasterExtension* ext = D3D8RasterGetExtension(top);
        if (ext && ext->object) {
            count =
                static_cast<int32_t>(static_cast<IDirect3DTexture8*>(ext->object)->GetLevelCount());
        } else {
            // With no texture to ask, the length of a full chain is worked out by halving the
            // longer side: 256x64 gives 256, 128 and so on down to 1, which is 9 levels. A raster
            // without area gives 0.
            uint32_t size =
                static_cast<uint32_t>(top->width > top->height ? top->width : top->height);
            count = 0;
            while (size) {
                ++count;
                size >>= 1;
            }
        }
    }
    *static_cast<int32_t*>(outCount) = count;
    return true;
}

// Tells whether the format can carry alpha, not whether any texel is transparent. A missing
// texture, raster or extension counts as no alpha.
bool D3D8TextureHasAlpha(const Texture* texture) {
    if (!texture || !texture->raster) return false;
    const D3D8RasterExtension* ext = D3D8RasterGetExtension(texture->raster);
    return ext && ext->alpha != 0;
}

bool D3D8RasterIsCubeMap(Raster* raster) {
    const D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    return ext && ext->cube != 0;
}

bool D3D8RasterIsCompressed(Raster* raster) {
    const D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
    return ext && ext->compression != 0;
}

// Reverse lookup in the table: R5G6B5 is row 2 and gives 0x0200. A result of 0 means not found,
// with an error posted.
int32_t D3D8RasterFormatFromD3DFormat(D3DFORMAT format) {
    // Several rows hold D3DFMT_UNKNOWN, so without this test it would match row 0 and return 0
    // with no error.
    if (format != D3DFMT_UNKNOWN) {
        for (int32_t i = 0; i < D3D8_RASTER_FORMAT_COUNT; ++i)
            if (D3D8RasterFormatTable[i].format == format) return i << 8;
    }
    FormatError();
    return 0;
}

// Shrinks a size to the device's limits and never enlarges it. The order matters: first the
// maximum, then powers of two, then the square, since the smaller of two powers of two is still
// one.
void D3D8ClampTextureSize(int32_t* width, int32_t* height, int32_t createFlags) {
    const D3DCAPS8& caps = g_d3d8.caps;
    // A limit of 0 in the capabilities is taken as no limit.
    if (caps.MaxTextureWidth && *width > static_cast<int32_t>(caps.MaxTextureWidth))
        *width = static_cast<int32_t>(caps.MaxTextureWidth);
    if (caps.MaxTextureHeight && *height > static_cast<int32_t>(caps.MaxTextureHeight))
        *height = static_cast<int32_t>(caps.MaxTextureHeight);
    const bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    const bool conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    // Direct3D's conditional support for other sizes does not cover mipmapped textures. Without
    // mipmaps, or for the normal type, that support is enough to keep the size; otherwise the
    // power-of-two capability alone forces rounding.
    const bool plain = (createFlags & RASTER_TYPE_MASK) == RASTER_TYPE_NORMAL ||
                       !(createFlags & RASTER_FORMAT_MIPMAP);
    if (plain ? (pow2 && !conditional) : pow2) {
        // Rounds down to a power of two, so 300x200 becomes 256x128. Comparing with v / 2 keeps
        // the shift from running past the range of an int.
        auto highestBit = [](int32_t v) {
            if (v <= 0) return v;
            int32_t bit = 1;
            while (bit <= v / 2) bit <<= 1;
            return bit;
        };
        *width = highestBit(*width);
        *height = highestBit(*height);
    }
    // Takes the shorter side for both, so 256x128 ends as 128x128.
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) {
        const int32_t side = *width < *height ? *width : *height;
        *width = side;
        *height = side;
    }
}

// ---------------------------------------------------------------------------
// Device reset

bool D3D8ReleaseDeviceRasters() {
    for (D3D8RasterListEntry* e = s_state.list; e; e = e->next) {
        Raster* raster = e->raster;
        // Sub-rasters own no object; the parent's entry covers them.
        if (raster->parent != raster) continue;
        D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
        switch (raster->type) {
        case RASTER_TYPE_ZBUFFER:
            // The device's own surface keeps its (stale) pointer as a mark.
            if (!IsOwnDepthSurface(ext)) ReleaseSurface(ext);
            break;
        case RASTER_TYPE_CAMERA:
            // The window stays as the mark for the rebuild; the released
            // swap chain is forgotten, so a reset that fails cannot lead to
            // a second release of it.
            if (ext->swapChain) {
                static_cast<IDirect3DSwapChain8*>(ext->swapChain)->Release();
                ext->swapChain = nullptr;
                // The object was the swap chain's back buffer, held without a reference, so it is
                // dropped and not released.
                ext->object = nullptr;
            }
            break;
        case RASTER_TYPE_CAMERA_TEXTURE:
            ReleaseObject(ext);
            break;
        default:
            break;
        }
    }
    return true;
}

// Rebuilds what the release let go of. D3D8RestoreDeviceResources must have fetched the new depth
// surface first, because z-buffers that share it take it over here. One failure does not stop the
// walk: the rest is still rebuilt and the result is false.
bool D3D8RestoreDeviceRasters() {
    IDirect3DDevice8* device = g_d3d8.device;
    if (!device) return false;
    bool ok = true;
    for (D3D8RasterListEntry* e = s_state.list; e; e = e->next) {
        Raster* raster = e->raster;
        if (raster->parent != raster) continue;
        D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
        switch (raster->type) {
        case RASTER_TYPE_NORMAL:
        case RASTER_TYPE_TEXTURE:
            if (ext->palette) {
                // The reset loses the device's palettes, so the kept entries are sent again under
                // the same number.
                ok &= SUCCEEDED(device->SetPaletteEntries(
                    ext->palette->number,
                    reinterpret_cast<const PALETTEENTRY*>(ext->palette->entries)));
            }
            break;
        case RASTER_TYPE_ZBUFFER:
            // A null object means the raster had its own surface, now released. One that is not
            // null is the mark of a raster sharing the device's surface.
            if (!ext->object) {
                IDirect3DSurface8* surface = nullptr;
                // A side of 0 or less is raised to 1, so that the surface can be created.
                const uint32_t w = raster->width > 1 ? static_cast<uint32_t>(raster->width) : 1;
                const uint32_t h = raster->height > 1 ? static_cast<uint32_t>(raster->height) : 1;
                const HRESULT hr = device->CreateDepthStencilSurface(w, h, ChooseDepthFormat(),
                                                                     D3DMULTISAMPLE_NONE, &surface);
                ok &= SUCCEEDED(hr) && surface;
                if (SUCCEEDED(hr)) ext->object = surface;
            } else {
                // The old pointer is replaced by the new device surface, and the raster's size
                // follows the client area, which the reset may have changed.
                ext->object = g_d3d8.depthSurface;
                ClientSize(&raster->width, &raster->height);
            }
            break;
        case RASTER_TYPE_CAMERA:
            // Only a camera with a window of its own gets a chain; others draw to the device's
            // back buffer. A chain that still exists is left alone.
            if (ext->window && !ext->swapChain) {
                D3DPRESENT_PARAMETERS params = g_d3d8.presentParameters;
                auto* window = reinterpret_cast<PlatformWindow*>(ext->window);
                int32_t w = 0, h = 0;
                PlatformWindowGetSize(window, &w, &h);
                params.hDeviceWindow = D3DWindowHandle(window);
                // In windowed mode 0 tells Direct3D to use the window's client size. A side that
                // is itself 0 is given as 1, so a 640x0 client area passes width 0 and height 1.
                params.BackBufferWidth = w == 0 ? 1 : 0;
                params.BackBufferHeight = h == 0 ? 1 : 0;
                params.EnableAutoDepthStencil = 0;
                IDirect3DSwapChain8* chain = nullptr;
                if (FAILED(device->CreateAdditionalSwapChain(&params, &chain)) || !chain) {
                    ok = false;
                    // Leaves the switch, not the loop, so the remaining rasters are still
                    // restored.
                    break;
                }
                // The chain is stored before its back buffer is fetched, so if that fails the next
                // release still finds the chain and frees it.
                ext->swapChain = chain;
                IDirect3DSurface8* back = nullptr;
                if (FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back) {
                    ok = false;
                    break;
                }
                // GetBackBuffer added a reference. It is given up at once because the chain keeps
                // the surface alive, and a reference held here would get in the way of the next
                // reset.
                back->Release();
                ext->object = back;
            }
            break;
        case RASTER_TYPE_CAMERA_TEXTURE:
            if (!ext->object) {
                // The raster's current format is used, so a texture that once fell back to the
                // display's format is now tried as a render target in that format.
                const D3D8RasterFormatInfo* info = FormatInfo(raster->format << 8);
                IDirect3DTexture8* texture = nullptr;
                const HRESULT hr = info ? CreateRenderTexture(raster, info->format,
                                                              D3DUSAGE_RENDERTARGET, &texture)
                                        : D3DERR_INVALIDCALL;
                // Unlike at creation, nothing is evicted and retried when video memory runs out;
                // the restore just reports failure. Other errors still try the display-format
                // texture.
                if (SUCCEEDED(hr) && texture) {
                    ext->object = texture;
                } else if (hr == D3DERR_OUTOFVIDEOMEMORY ||
                           !CreateDisplayFormatTexture(raster, ext)) {
                    ok = false;
                }
            }
            break;
        default:
            break;
        }
    }
    // False makes D3D8RestoreDeviceResources stop with the restore still pending, and a later
    // D3D8BeginScene releases everything and tries again.
    return ok;
}
