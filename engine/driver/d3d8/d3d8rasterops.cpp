// Raster locks (one mip level at a time), palette locks, clears of the
// current raster context, and copying or drawing a raster into it.
#include "engine/driver/d3d8/d3d8rasterops.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im2d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8rasterext.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"

namespace {

// Locks raster pixels and palettes for the CPU, and clears or draws into one current raster that
// D3D8RasterSetContext selects and the clear and render calls read from s_context. Pixels come
// from the Direct3D object of the topmost parent, while lock state is kept on the raster that was
// locked. Textures are locked in place; camera rasters go through a temporary image surface that
// the unlock copies back if it was written. Render calls pass through D3D8RasterRenderCommon,
// which picks a surface copy or a textured quad from the two raster types. The context is a plain
// pointer, so its raster must outlive its use here.
Raster* s_context = nullptr;
// The strip a raster is drawn with; drawing is not re-entrant.
Im2DVertex s_quad[4];

D3D8RasterExtension* Extension(Raster* raster) { return D3D8RasterGetExtension(raster); }

// A raster whose parent is itself counts as a top raster, as does one with no parent at all.
bool IsSubRaster(Raster* raster) { return raster->parent && raster->parent != raster; }

// Right and bottom are exclusive: offset 16 and width 32 give left 16 and right 48.
RECT SubRect(const Raster* raster) {
    return {raster->offsetX, raster->offsetY, raster->offsetX + raster->width,
            raster->offsetY + raster->height};
}

// Sub-rasters have no texture of their own here, so the lookup climbs to the top parent. No
// reference is added, so the result must not be released. The cast assumes a texture raster, since
// the same field holds a surface for depth rasters.
IDirect3DTexture8* TextureOf(Raster* raster) {
    D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(raster));
    return ext ? static_cast<IDirect3DTexture8*>(ext->object) : nullptr;
}

// A texture level's surface, with a reference the caller releases.
IDirect3DSurface8* LevelSurface(Raster* raster, uint32_t level) {
    IDirect3DTexture8* texture = TextureOf(raster);
    IDirect3DSurface8* surface = nullptr;
    if (!texture || FAILED(texture->GetSurfaceLevel(level, &surface))) return nullptr;
    return surface;
}

// The surface a camera raster stands for, with a reference the caller
// releases: its swap chain's back buffer, or the device's render target.
IDirect3DSurface8* CameraSurface(Raster* raster) {
    D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(raster));
    if (ext && ext->swapChain && ext->object) {
        // The extension keeps its own reference to this surface. Adding one here lets callers
        // release the result the same way as one from GetRenderTarget, which arrives with a
        // reference already added.
        auto* surface = static_cast<IDirect3DSurface8*>(ext->object);
        surface->AddRef();
        return surface;
    }
    IDirect3DSurface8* surface = nullptr;
    if (!g_d3d8.device || FAILED(g_d3d8.device->GetRenderTarget(&surface))) return nullptr;
    return surface;
}

// The surface behind a raster for copies, with a reference.
IDirect3DSurface8* CopySurface(Raster* raster) {
    return raster->type == RASTER_TYPE_CAMERA ? CameraSurface(raster) : LevelSurface(raster, 0);
}

// An empty slot gives false, the same as a function that fails.
bool CallSlot(int32_t slot, void* target, void* object, int32_t number) {
    StandardFunction f = g_engine->standardFunctions.slots[slot];
    return f && f(target, object, number);
}

// A pixel value of a camera raster as a 0xAARRGGBB colour.
D3DCOLOR CameraColour(Raster* raster, uint32_t value) {
    // A 32-bit value is taken as a D3DCOLOR already. Other depths are unpacked to bytes with the
    // raster's own format and packed again as 8888. Both buffers start at zero, so if the
    // conversion slots are empty the colour is 0.
    if (raster->depth == 32) return value;
    uint8_t rgba[4] = {0, 0, 0, 0};
    uint32_t pixel = value;
    // The raster stores its format without the low eight bits of the RasterFormat, so they are
    // shifted back in for the conversion.
    const int32_t format = static_cast<int32_t>(raster->format) << 8;
    CallSlot(STDFN_PIXEL_TO_COLOR, rgba, &pixel, format);
    uint32_t argb = 0;
    CallSlot(STDFN_COLOR_TO_PIXEL, &argb, rgba, RASTER_FORMAT_8888);
    return argb;
}

// The palette entry nearest to a value by the sum of squared byte
// differences; the first of equals wins and an exact match ends the search.
uint8_t NearestPaletteIndex(const D3D8Palette* palette, uint32_t value) {
    int32_t best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (int32_t i = 0; i < 256; ++i) {
        uint32_t distance = 0;
        for (int32_t b = 0; b < 4; ++b) {
            // Byte 0 of the value is compared with red, byte 1 with green, byte 2 with blue and
            // byte 3 with alpha. For 0xFF0000FF, an entry of 250, 0, 0, 255 is 5 off in red alone
            // and scores 25. The largest sum, 4 * 255 * 255 = 260100, fits easily in 32 bits.
            const int32_t d = static_cast<int32_t>((value >> (8 * b)) & 0xFF) -
                              static_cast<int32_t>(palette->entries[i][b]);
            distance += static_cast<uint32_t>(d * d);
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            if (distance == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

// Fills a rectangle of a normal or texture raster through a write lock.
bool FillRect(Raster* raster, const Rect& r, uint32_t value) {
    const int32_t depth = raster->depth;
    // Depths are checked before locking, so the early return leaves nothing to unlock.
    if (depth != 32 && depth != 16 && depth != 8) return false;
    void* locked = nullptr;
    if (!D3D8RasterLock(&locked, raster, RASTER_LOCK_WRITE)) return false;
    // Only the part inside the raster is written.
    const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    // A rectangle at x -4 with width 10 on a raster 8 wide gives x0 = 0 and x1 = 6, so six pixels
    // are written. When the rectangle lies wholly outside, x1 ends up no greater than x0 and the
    // loops do nothing, yet the call still succeeds.
    const int32_t x1 = std::min(r.x + r.w, raster->width);
    const int32_t y1 = std::min(r.y + r.h, raster->height);
    uint8_t index = static_cast<uint8_t>(value);
    if (depth == 8) {
        D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(raster));
        // With a palette, the value is a colour to be matched. Without one, its low byte is
        // written as the pixel itself.
        if (ext && ext->palette) index = NearestPaletteIndex(ext->palette, value);
    }
    for (int32_t y = y0; y < y1; ++y) {
        // Rows are stepped by the locked pitch, which may be larger than width times pixel size.
        // For a sub-raster, pixels already points at its own first pixel, so no offset is added.
        uint8_t* row = raster->pixels + static_cast<size_t>(y) * raster->stride;
        for (int32_t x = x0; x < x1; ++x) {
            if (depth == 32) {
                std::memcpy(row + x * 4, &value, 4);
            } else if (depth == 16) {
                const auto v16 = static_cast<uint16_t>(value);
                std::memcpy(row + x * 2, &v16, 2);
            } else {
                row[x] = index;
            }
        }
    }
    // The unlock also rebuilds the lower mip levels when the raster is automatically mipmapped.
    D3D8RasterUnlock(nullptr, raster, 0);
    return true;
}

// Render target of a camera-texture context: its level 0 when that can be
// the target, otherwise the back buffer with a copy into the texture after.
struct TextureTarget {
    // The three surfaces each hold a reference that EndTextureTarget releases, so every
    // BeginTextureTarget must be paired with exactly one EndTextureTarget.
    IDirect3DSurface8* surface = nullptr;
    IDirect3DSurface8* oldTarget = nullptr;
    IDirect3DSurface8* oldDepth = nullptr;
    bool switched = false;
    bool fallback = false;
};

TextureTarget BeginTextureTarget(Raster* context) {
    TextureTarget t;
    IDirect3DDevice8* device = g_d3d8.device;
    t.surface = LevelSurface(context, 0);
    device->GetRenderTarget(&t.oldTarget);
    device->GetDepthStencilSurface(&t.oldDepth);
    if (!t.surface) {
        t.fallback = true;
        return t;
    }
    // The texture is already the target, so neither flag is set and the end step only releases
    // references.
    if (t.surface == t.oldTarget) return t;
    D3DSURFACE_DESC desc{};
    // The usage flag is tested first because Direct3D accepts only surfaces created as render
    // targets. The texture is bound without a depth buffer; the old one is kept in oldDepth and
    // comes back with the old target.
    if (SUCCEEDED(t.surface->GetDesc(&desc)) && (desc.Usage & D3DUSAGE_RENDERTARGET) &&
        SUCCEEDED(device->SetRenderTarget(t.surface, nullptr))) {
        t.switched = true;
    } else {
        t.fallback = true;
    }
    return t;
}

void EndTextureTarget(TextureTarget& t, Raster* context) {
    IDirect3DDevice8* device = g_d3d8.device;
    if (t.fallback && t.surface) {
        const RECT rect = {context->offsetX, context->offsetY, context->offsetX + context->width,
                           context->offsetY + context->height};
        // With no destination points, CopyRects puts the rectangle at the same coordinates in the
        // texture as it had in the back buffer. Only the context's own area is copied, so the rest
        // of a parent texture keeps its pixels.
        device->CopyRects(g_d3d8.backBuffer, &rect, 1, t.surface, nullptr);
    } else if (t.switched) {
        device->SetRenderTarget(t.oldTarget, t.oldDepth);
    }
    if (t.surface) t.surface->Release();
    if (t.oldTarget) t.oldTarget->Release();
    if (t.oldDepth) t.oldDepth->Release();
}

bool Copy(Raster* source, Raster* context, const int32_t* area, bool scaled) {
    // CopyRects neither stretches nor converts formats, so scaled requests and unequal formats are
    // refused before any surface is fetched.
    if (scaled || source->format != context->format) return false;
    IDirect3DSurface8* from = CopySurface(source);
    IDirect3DSurface8* to = CopySurface(context);
    bool ok = false;
    if (from && to) {
        const RECT rect = SubRect(source);
        // The position is relative to the context, so a sub-raster context at offset 100 with area
        // x 20 receives the copy at x 120 of the shared surface.
        const POINT point = {context->offsetX + area[0], context->offsetY + area[1]};
        ok = SUCCEEDED(g_d3d8.device->CopyRects(from, &rect, 1, to, &point));
    }
    // One surface may have been obtained and the other not, so each is released on its own.
    if (from) from->Release();
    if (to) to->Release();
    return ok;
}

void Draw(Raster* source, Raster* context, const int32_t* area, bool scaled, bool alpha) {
    IDirect3DDevice8* device = g_d3d8.device;
    TextureTarget target;
    const bool textureContext = context->type == RASTER_TYPE_CAMERA_TEXTURE;
    if (textureContext) target = BeginTextureTarget(context);
    D3DVIEWPORT8 viewport{static_cast<uint32_t>(context->offsetX),
                          static_cast<uint32_t>(context->offsetY),
                          static_cast<uint32_t>(context->width),
                          static_cast<uint32_t>(context->height),
                          0.0f,
                          1.0f};
    // This has to follow the target switch, because SetRenderTarget resets the viewport to the
    // whole of the new target.
    device->SetViewport(&viewport);
    if (D3D8BeginScene()) {
        Raster* top = D3D8RasterTopParent(source);
        const float x0 = static_cast<float>(area[0]);
        const float y0 = static_cast<float>(area[1]);
        // Only a scaled call reads area[2] and area[3], so unscaled callers may pass just two
        // numbers.
        const float x1 = x0 + static_cast<float>(scaled ? area[2] : source->width);
        const float y1 = y0 + static_cast<float>(scaled ? area[3] : source->height);
        const float pw = top->width > 0 ? static_cast<float>(top->width) : 1.0f;
        const float ph = top->height > 0 ? static_cast<float>(top->height) : 1.0f;
        // The whole top texture is bound, so the sub-raster is picked out by its texture
        // coordinates. At offset 64 and width 32 in a texture 256 wide, u runs from 0.25 to 0.375.
        // A top size of zero is replaced by 1 above to avoid dividing by zero.
        const float u0 = static_cast<float>(source->offsetX) / pw;
        const float v0 = static_cast<float>(source->offsetY) / ph;
        const float u1 = static_cast<float>(source->offsetX + source->width) / pw;
        const float v1 = static_cast<float>(source->offsetY + source->height) / ph;
        // The corners go top left, bottom left, top right, bottom right, the order in which a
        // four-vertex strip makes two triangles covering the rectangle.
        s_quad[0] = {x0, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v0};
        s_quad[1] = {x0, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v1};
        s_quad[2] = {x1, y0, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v0};
        s_quad[3] = {x1, y1, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v1};

        constexpr int32_t kSaved[] = {
            RENDERSTATE_SRC_BLEND,           RENDERSTATE_DEST_BLEND,
            RENDERSTATE_VERTEX_ALPHA_ENABLE, RENDERSTATE_FOG_ENABLE,
            RENDERSTATE_TEXTURE_FILTER,      RENDERSTATE_TEXTURE_RASTER,
            RENDERSTATE_TEXTURE_ADDRESS_U,   RENDERSTATE_TEXTURE_ADDRESS_V};
        uintptr_t saved[std::size(kSaved)] = {};
        // States are read before D3D8SetStageRaster and the setters below change them. A state
        // newly changed through the engine setters here must also join kSaved, or it will leak
        // into later drawing.
        for (size_t i = 0; i < std::size(kSaved); ++i)
            D3D8GetEngineRenderState(kSaved[i], &saved[i]);
        uint32_t zEnable = 0, cullMode = 0;
        D3D8GetRenderState(D3DRS_ZENABLE, &zEnable);
        D3D8GetRenderState(D3DRS_CULLMODE, &cullMode);

        D3D8SetStageRaster(top, 0);
        D3D8SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        D3D8SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        D3D8RasterExtension* ext = Extension(top);
        // Blending needs both the caller's request and an alpha mark on the top raster; otherwise
        // the source simply overwrites the context.
        if (alpha && ext && ext->alpha) {
            D3D8SetEngineRenderState(RENDERSTATE_VERTEX_ALPHA_ENABLE, 1);
            D3D8SetEngineRenderState(RENDERSTATE_SRC_BLEND, BLEND_SRC_ALPHA);
            D3D8SetEngineRenderState(RENDERSTATE_DEST_BLEND, BLEND_INV_SRC_ALPHA);
        } else {
            D3D8SetEngineRenderState(RENDERSTATE_VERTEX_ALPHA_ENABLE, 0);
        }
        D3D8SetEngineRenderState(RENDERSTATE_FOG_ENABLE, 0);
        // Unscaled drawing maps one texel to one pixel, so point sampling suffices. Clamping keeps
        // linear filtering at the borders from blending in texels of the opposite edge.
        D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_FILTER, scaled ? FILTER_LINEAR : FILTER_POINT);
        D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_ADDRESS_U, ADDRESS_CLAMP);
        D3D8SetEngineRenderState(RENDERSTATE_TEXTURE_ADDRESS_V, ADDRESS_CLAMP);
        D3D8SetRenderState(D3DRS_ZENABLE, 0);
        D3D8SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

        D3D8Im2DRenderPrimitive(PRIMITIVE_TRIANGLE_STRIP, s_quad, 4);

        D3D8SetRenderState(D3DRS_ZENABLE, zEnable);
        D3D8SetRenderState(D3DRS_CULLMODE, cullMode);
        for (size_t i = 0; i < std::size(kSaved); ++i)
            D3D8SetEngineRenderState(kSaved[i], saved[i]);
    }
    // This runs even when the scene could not begin, since the old target and the held references
    // still have to be given back.
    if (textureContext) EndTextureTarget(target, context);
}

bool IsColourType(uint8_t type) {
    return type == RASTER_TYPE_NORMAL || type == RASTER_TYPE_TEXTURE ||
           type == RASTER_TYPE_CAMERA_TEXTURE;
}

} // namespace

Raster* D3D8RasterTopParent(Raster* raster) {
    // A raster that is its own parent holds the Direct3D object.
    for (int32_t guard = 0; raster && raster->parent && raster->parent != raster && guard < 64;
         ++guard)
        raster = raster->parent;
    return raster;
}

Raster* D3D8RasterGetContext() { return s_context; }

bool D3D8RasterSetContext(void*, void* raster, int32_t) {
    // Null is accepted and leaves no context, after which clears and render calls return false.
    s_context = static_cast<Raster*>(raster);
    return true;
}

bool D3D8RasterLock(void* outPixels, void* object, int32_t lockWord) {
    auto* raster = static_cast<Raster*>(object);
    IDirect3DDevice8* device = g_d3d8.device;
    if (!raster || !device) return false;
    // A non-null pixels pointer marks a lock in progress. Only one can be open per raster, because
    // the saved size and lock surface have a single place each.
    if (raster->pixels) {
        ErrorPost(ERR_ID_CORE, ERR_RASTER_LOCK);
        return false;
    }
    D3D8RasterExtension* ext = Extension(raster);
    if (!ext) return false;
    // The second byte of the lock word is the mip level and the low byte the mode: 0x301 means
    // level 3 with mode 1.
    const auto level = static_cast<uint32_t>((lockWord >> 8) & 0xFF);
    const int32_t mode = lockWord & 0xFF;
    // A read lock must not mark the texture as changed, or a managed texture would be uploaded
    // again for nothing.
    const uint32_t flags = (mode & RASTER_LOCK_WRITE)
                               ? D3DLOCK_NOSYSLOCK
                               : D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE;
    const bool sub = IsSubRaster(raster);
    const RECT rect = SubRect(raster);
    D3DLOCKED_RECT locked{};
    IDirect3DSurface8* lockSurface = nullptr;

    switch (raster->type) {
    case RASTER_TYPE_NORMAL:
    case RASTER_TYPE_TEXTURE: {
        lockSurface = LevelSurface(raster, level);
        if (!lockSurface) return false;
        // With a rectangle given, the returned pointer is to its top left pixel, so a sub-raster's
        // pixels start at its own origin.
        if (FAILED(lockSurface->LockRect(&locked, sub ? &rect : nullptr, flags))) {
            lockSurface->Release();
            return false;
        }
        break;
    }
    case RASTER_TYPE_CAMERA:
    case RASTER_TYPE_CAMERA_TEXTURE: {
        IDirect3DSurface8* source = raster->type == RASTER_TYPE_CAMERA
                                        ? CameraSurface(raster)
                                        : LevelSurface(raster, level);
        if (!source) return false;
        D3DSURFACE_DESC desc{};
        source->GetDesc(&desc);
        const uint32_t w = sub ? static_cast<uint32_t>(raster->width) : desc.Width;
        const uint32_t h = sub ? static_cast<uint32_t>(raster->height) : desc.Height;
        bool ok = SUCCEEDED(device->CreateImageSurface(w, h, desc.Format, &lockSurface));
        // Without the read flag the temporary surface starts with undefined contents. The unlock
        // copies all of it back, so a write-only caller has to fill every pixel.
        if (ok && (mode & RASTER_LOCK_READ)) {
            const POINT origin = {0, 0};
            ok = SUCCEEDED(sub ? device->CopyRects(source, &rect, 1, lockSurface, &origin)
                               : device->CopyRects(source, nullptr, 0, lockSurface, nullptr));
        }
        source->Release();
        if (ok) ok = SUCCEEDED(lockSurface->LockRect(&locked, nullptr, flags));
        if (!ok) {
            if (lockSurface) lockSurface->Release();
            return false;
        }
        break;
    }
    default:
        ErrorPost(ERR_ID_CORE, ERR_RASTER_LOCK);
        return false;
    }

    // Raster fields change only from here on, so each failure above leaves the raster unlocked and
    // its size intact.
    if (mode & RASTER_LOCK_READ) raster->privateFlags |= RASTER_PRIVATE_LOCKED_READ;
    if (mode & RASTER_LOCK_WRITE) raster->privateFlags |= RASTER_PRIVATE_LOCKED_WRITE;
    ext->lockSurface = lockSurface;
    ext->lockPitch = locked.Pitch;
    ext->lockBits = locked.pBits;
    ext->lockLevel = static_cast<int32_t>(level);
    raster->pixels = static_cast<uint8_t*>(locked.pBits);
    // The full size is saved because width and height describe the locked level until the unlock.
    // A 256 x 64 raster locked at level 7 reports 2 x 1, as 64 >> 7 is 0 and is raised to 1.
    raster->lockData[1] = static_cast<uint32_t>(raster->width);
    raster->lockData[2] = static_cast<uint32_t>(raster->height);
    // Camera surfaces take any level; a shift past the word size is 1 x 1.
    raster->width = level < 31 ? std::max(raster->width >> level, 1) : 1;
    raster->height = level < 31 ? std::max(raster->height >> level, 1) : 1;
    raster->stride = locked.Pitch;
    if (outPixels) *static_cast<void**>(outPixels) = locked.pBits;
    return true;
}

bool D3D8RasterUnlock(void*, void* object, int32_t) {
    auto* raster = static_cast<Raster*>(object);
    // The lookup gives null for a null raster, so it can come before the test of the raster
    // itself.
    D3D8RasterExtension* ext = Extension(raster);
    if (!raster || !ext || !raster->pixels ||
        !(IsColourType(raster->type) || raster->type == RASTER_TYPE_CAMERA)) {
        ErrorPost(ERR_ID_CORE, ERR_RASTER_NOT_LOCKED);
        return false;
    }
    auto* surface = static_cast<IDirect3DSurface8*>(ext->lockSurface);
    const bool written = (raster->privateFlags & RASTER_PRIVATE_LOCKED_WRITE) != 0;
    // The size is restored before the copy back below, which builds its rectangle from width and
    // height.
    raster->width = static_cast<int32_t>(raster->lockData[1]);
    raster->height = static_cast<int32_t>(raster->lockData[2]);
    raster->stride = 0;
    raster->pixels = nullptr;
    ext->lockSurface = nullptr;
    ext->lockBits = nullptr;

    if (raster->type == RASTER_TYPE_CAMERA || raster->type == RASTER_TYPE_CAMERA_TEXTURE) {
        // The temporary surface must be unlocked first, as CopyRects fails on a locked surface.
        if (surface) surface->UnlockRect();
        if (written && surface) {
            IDirect3DSurface8* dest =
                raster->type == RASTER_TYPE_CAMERA
                    ? CameraSurface(raster)
                    : LevelSurface(raster, static_cast<uint32_t>(ext->lockLevel));
            if (dest) {
                if (IsSubRaster(raster)) {
                    const RECT all = {0, 0, raster->width, raster->height};
                    const POINT at = {raster->offsetX, raster->offsetY};
                    g_d3d8.device->CopyRects(surface, &all, 1, dest, &at);
                } else {
                    g_d3d8.device->CopyRects(surface, nullptr, 0, dest, nullptr);
                }
                dest->Release();
            }
        }
    } else if (surface) {
        surface->UnlockRect();
    }
    if (surface) surface->Release();
    raster->privateFlags &=
        static_cast<uint8_t>(~(RASTER_PRIVATE_LOCKED_READ | RASTER_PRIVATE_LOCKED_WRITE));
    // Lower levels follow a written level 0 of an automatically mipmapped raster.
    if (written && raster->type != RASTER_TYPE_CAMERA &&
        (raster->format & (RASTER_FORMAT_AUTO_MIPMAP >> 8)) && ext->lockLevel == 0) {
        ext->lockLevel = 255;
        // By now pixels is null and the lock flags are cleared, so the raster can be locked again
        // while its levels are generated.
        RasterGenerateMipmaps(D3D8RasterTopParent(raster), nullptr);
    }
    return true;
}

bool D3D8RasterLockPalette(void* outPalette, void* object, int32_t mode) {
    auto* raster = static_cast<Raster*>(object);
    if (!raster || !IsColourType(raster->type)) {
        ErrorPost(ERR_ID_CORE, ERR_RASTER_LOCK);
        return false;
    }
    D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(raster));
    // Sub-rasters share the palette of their top parent. A raster without one still locks
    // successfully but yields a null pointer, so callers must test it.
    uint8_t* entries = (ext && ext->palette) ? &ext->palette->entries[0][0] : nullptr;
    raster->palette = entries;
    if (outPalette) *static_cast<uint8_t**>(outPalette) = entries;
    raster->privateFlags |= RASTER_PRIVATE_PALETTE_LOCKED;
    if (mode & RASTER_LOCK_WRITE) raster->privateFlags |= RASTER_PRIVATE_PALETTE_LOCKED_WRITE;
    return true;
}

bool D3D8RasterUnlockPalette(void*, void* object, int32_t) {
    auto* raster = static_cast<Raster*>(object);
    if (!raster || !IsColourType(raster->type)) {
        ErrorPost(ERR_ID_CORE, ERR_RASTER_NOT_LOCKED);
        return false;
    }
    D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(raster));
    if ((raster->privateFlags & RASTER_PRIVATE_PALETTE_LOCKED_WRITE) && ext && ext->palette &&
        g_d3d8.device) {
        // Edits reach the device only here, and only after a write lock. Each entry's four bytes
        // match the PALETTEENTRY layout, which allows the cast.
        g_d3d8.device->SetPaletteEntries(
            ext->palette->number, reinterpret_cast<const PALETTEENTRY*>(ext->palette->entries));
    }
    raster->palette = nullptr;
    raster->privateFlags &= static_cast<uint8_t>(
        ~(RASTER_PRIVATE_PALETTE_LOCKED | RASTER_PRIVATE_PALETTE_LOCKED_WRITE));
    return true;
}

bool D3D8RasterClearRect(void*, void* rectObject, int32_t pixelValue) {
    Raster* context = s_context;
    const auto* rect = static_cast<const Rect*>(rectObject);
    IDirect3DDevice8* device = g_d3d8.device;
    if (!context || !rect || !device) return false;
    const auto value = static_cast<uint32_t>(pixelValue);
    const D3DRECT d3dRect = {context->offsetX + rect->x, context->offsetY + rect->y,
                             context->offsetX + rect->x + rect->w,
                             context->offsetY + rect->y + rect->h};
    switch (context->type) {
    case RASTER_TYPE_NORMAL:
    case RASTER_TYPE_TEXTURE:
        // The unshifted rectangle is passed, because the lock inside FillRect already starts at
        // the context's origin.
        if (!FillRect(context, *rect, value)) {
            ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
            return false;
        }
        return true;
    case RASTER_TYPE_ZBUFFER: {
        D3D8RasterExtension* ext = Extension(D3D8RasterTopParent(context));
        auto* surface = ext ? static_cast<IDirect3DSurface8*>(ext->object) : nullptr;
        IDirect3DSurface8* oldDepth = nullptr;
        IDirect3DSurface8* target = nullptr;
        device->GetDepthStencilSurface(&oldDepth);
        device->GetRenderTarget(&target);
        const bool swap = surface && surface != oldDepth;
        // The colour target is passed again because SetRenderTarget sets both surfaces at once.
        // The previous depth buffer is put back right after the clear, which ignores the pixel
        // value and uses the far depth 1.0.
        if (swap) device->SetRenderTarget(target, surface);
        device->Clear(1, &d3dRect, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        if (swap) device->SetRenderTarget(target, oldDepth);
        if (target) target->Release();
        if (oldDepth) oldDepth->Release();
        return true;
    }
    case RASTER_TYPE_CAMERA:
        // Clear acts on the device's current render target, so the camera's target must be bound
        // before this call.
        device->Clear(1, &d3dRect, D3DCLEAR_TARGET, CameraColour(context, value), 1.0f, 0);
        return true;
    case RASTER_TYPE_CAMERA_TEXTURE: {
        const D3DCOLOR colour = CameraColour(context, value);
        TextureTarget target = BeginTextureTarget(context);
        device->Clear(1, &d3dRect, D3DCLEAR_TARGET, colour, 1.0f, 0);
        EndTextureTarget(target, context);
        return true;
    }
    default:
        ErrorPost(ERR_ID_CORE, ERR_UNSUPPORTED_FORMAT);
        return false;
    }
}

bool D3D8RasterClear(void*, void*, int32_t pixelValue) {
    if (!s_context) return false;
    Rect all = {0, 0, s_context->width, s_context->height};
    return D3D8RasterClearRect(nullptr, &all, pixelValue);
}

bool D3D8RasterRenderCommon(Raster* source, const int32_t* area, bool scaled, bool alpha) {
    Raster* context = s_context;
    if (!source || !area || !context || !g_d3d8.device) return false;
    const uint8_t st = source->type;
    const uint8_t ct = context->type;
    // These source types succeed with nothing drawn when the context is a colour raster. For other
    // contexts the action stays kError.
    const bool sourceSkipped = st == 3 || st > RASTER_TYPE_CAMERA_TEXTURE;
    enum { kError, kCopy, kDraw, kNothing } action = kError;
    if (ct == RASTER_TYPE_NORMAL || ct == RASTER_TYPE_TEXTURE) {
        if (st == RASTER_TYPE_ZBUFFER) action = kError;
        else if (sourceSkipped) action = kNothing;
        else action = kCopy;
    } else if (ct == RASTER_TYPE_CAMERA || ct == RASTER_TYPE_CAMERA_TEXTURE) {
        if (st == RASTER_TYPE_ZBUFFER) action = kError;
        else if (sourceSkipped) action = kNothing;
        else if (st == RASTER_TYPE_CAMERA) action = kCopy;
        else action = kDraw;
    }
    switch (action) {
    case kNothing:
        return true;
    case kDraw:
        Draw(source, context, area, scaled, alpha);
        return true;
    case kCopy:
        // A refused or failed copy falls through to the same error as an unsupported pair of
        // types.
        if (Copy(source, context, area, scaled)) return true;
        break;
    case kError:
        break;
    }
    // "SRC, DST Raster render combination not supported"
    ErrorPost(ERR_ID_CORE, ERR_DRIVER);
    return false;
}

bool D3D8RasterRender(void* raster, void* position, int32_t) {
    return D3D8RasterRenderCommon(static_cast<Raster*>(raster), static_cast<int32_t*>(position),
                                  false, true);
}

bool D3D8RasterRenderScaled(void* raster, void* rect, int32_t) {
    // The rectangle is four integers: x, y, width and height.
    return D3D8RasterRenderCommon(static_cast<Raster*>(raster), static_cast<int32_t*>(rect), true,
                                  true);
}

bool D3D8RasterRenderFast(void* raster, void* position, int32_t) {
    // Leaving alpha off skips blending even when the source has alpha; a copy is the same either
    // way.
    return D3D8RasterRenderCommon(static_cast<Raster*>(raster), static_cast<int32_t*>(position),
                                  false, false);
}
