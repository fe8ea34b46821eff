// Material effects: the records of materials, the enable flags of atomics
// and world sectors, their stream sub-chunks, and the bumped texture.
#include "engine/plugin/matfx/matfxplugin.h"

#include <cmath>
#include <cstring>

#include "engine/src/bintex.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/src/resamp.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/material.h"
#include "engine/world/world.h"

namespace {

constexpr uint32_t kRecordsPerBlock = 128;
// Both serve as the default blend pair that MatFXMaterialSetEffects writes into a dual slot.
constexpr uint32_t kBlendSrcAlpha = 5;
constexpr uint32_t kBlendInvSrcAlpha = 6;
// Names of bumped textures take at most this many characters (plus one).
constexpr int32_t kBumpNameLimit = 30;

// Slot types of each effect type.
constexpr uint32_t kSlotTypes[MATFX_EFFECT_COUNT][2] = {
    {MATFX_SLOT_NONE, MATFX_SLOT_NONE},        {MATFX_SLOT_BUMP, MATFX_SLOT_NONE},
    {MATFX_SLOT_ENV, MATFX_SLOT_NONE},         {MATFX_SLOT_BUMP, MATFX_SLOT_ENV},
    {MATFX_SLOT_DUAL, MATFX_SLOT_NONE},        {MATFX_SLOT_UVTRANSFORM, MATFX_SLOT_NONE},
    {MATFX_SLOT_UVTRANSFORM, MATFX_SLOT_DUAL},
};

// Counts engine opens. The pool and the render paths are set up on the step from 0 to 1 and torn
// down on the step from 1 to 0.
int32_t s_openCount = 0;
// Stays null until MatFXSetRenderPaths is called. With no paths the enable functions yield a null
// pipeline, and no raster counts as compressed.
const MatFXRenderPaths* s_paths = nullptr;
// Exists only between the first open and the last close. Outside that span GiveRecord cannot make
// a new record and returns null.
FreeList* s_pool = nullptr;
// The three offsets locate the plugin's data inside each object. They are negative until
// MatFXPluginAttach registers them, which the public getters test before using them.
int32_t s_materialOffset = -1;
int32_t s_atomicOffset = -1;
int32_t s_sectorOffset = -1;

// Gives a reference to the record pointer stored inside the material, so assigning to the result
// changes the material itself. The offset is not checked here: it must already be registered.
MatFX*& RecordOf(const Material* m) {
    return *reinterpret_cast<MatFX**>(reinterpret_cast<uintptr_t>(m) +
                                      static_cast<uintptr_t>(s_materialOffset));
}

uint32_t& FlagAt(const void* object, int32_t offset) {
    return *reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(object) +
                                        static_cast<uintptr_t>(offset));
}

// Takes a reference to `texture` and releases the one in `slot`.
void Replace(Texture** slot, Texture* texture) {
    // The new reference is taken before the old one is released. If both are the same texture with
    // a count of 1, the other order would destroy it before it was stored again.
    if (texture) ++texture->refCount;
    if (*slot) TextureDestroy(*slot);
    *slot = texture;
}

// The width of one texel in texture coordinates: a raster 256 wide gives 1/256, about 0.0039. A
// missing texture, missing raster or zero width gives 0 and so avoids the division.
float TexelStep(const Texture* t) {
    const int32_t width = t && t->raster ? t->raster->width : 0;
    return width > 0 ? 1.0f / static_cast<float>(width) : 0.0f;
}

// Releases the textures the slot holds references to. Frames and matrices are plain pointers
// without a count, so they are simply forgotten.
void ClearSlot(MatFXEffectSlot* s) {
    switch (s->type) {
    case MATFX_SLOT_BUMP:
        Replace(&s->bump.bumpedTexture, nullptr);
        Replace(&s->bump.bumpTexture, nullptr);
        break;
    case MATFX_SLOT_ENV:
        Replace(&s->env.texture, nullptr);
        break;
    case MATFX_SLOT_DUAL:
        Replace(&s->dual.texture, nullptr);
        break;
    default:
        break;
    }
    // This wipes the type as well, so the slot matches no effect until MatFXMaterialSetEffects
    // assigns its type again.
    std::memset(s, 0, sizeof(*s));
}

// Empties the record but leaves it allocated and attached to the material. Only MaterialDestruct
// gives it back to the pool.
void ClearRecord(MatFX* fx) {
    for (MatFXEffectSlot& s : fx->slots) ClearSlot(&s);
    fx->effects = MATFX_NONE;
}

// Returns the material's record, making one on first need. Because fx refers to the pointer inside
// the material, a successful allocation is attached at once and a failed one leaves that pointer
// null.
MatFX* GiveRecord(Material* m) {
    MatFX*& fx = RecordOf(m);
    if (fx) return fx;
    if (!s_pool || !(fx = static_cast<MatFX*>(FreeListAlloc(s_pool)))) return nullptr;
    // Pool memory has undefined contents, and Replace and ClearSlot act on whatever pointers they
    // find in a slot, so those must start as null.
    std::memset(fx, 0, sizeof(*fx));
    return fx;
}

// ---- plugin data ----------------------------------------------------------------

void* MaterialConstruct(void* m, int32_t, int32_t) {
    // A null pointer marks a material without effects. The destructor, the copy and the getters
    // depend on it.
    RecordOf(static_cast<Material*>(m)) = nullptr;
    return m;
}

void* MaterialDestruct(void* m, int32_t, int32_t) {
    MatFX*& fx = RecordOf(static_cast<Material*>(m));
    if (fx) {
        ClearRecord(fx);
        if (s_pool) FreeListFree(s_pool, fx);
        fx = nullptr;
    }
    return m;
}

// Gives the destination the source's effect type first, which creates its record and sets its slot
// types, so slots can then be copied index by index. Textures are shared with a reference each,
// while frames and matrices are shared as bare pointers. A source without a record leaves the
// destination as it was.
void* MaterialCopy(void* destination, const void* source, int32_t, int32_t) {
    const MatFX* src = RecordOf(static_cast<const Material*>(source));
    if (!src) return destination;
    auto* dst = static_cast<Material*>(destination);
    if (!MatFXMaterialSetEffects(dst, src->effects)) return nullptr;
    MatFX* fx = RecordOf(dst);
    for (int i = 0; i < 2; ++i) {
        const MatFXEffectSlot& from = src->slots[i];
        MatFXEffectSlot& to = fx->slots[i];
        switch (from.type) {
        case MATFX_SLOT_BUMP:
            to.bump.frame = from.bump.frame;
            to.bump.coefficient = from.bump.coefficient;
            to.bump.invBumpWidth = from.bump.invBumpWidth;
            Replace(&to.bump.bumpedTexture, from.bump.bumpedTexture);
            Replace(&to.bump.bumpTexture, from.bump.bumpTexture);
            break;
        case MATFX_SLOT_ENV:
            Replace(&to.env.texture, from.env.texture);
            to.env.frame = from.env.frame;
            to.env.coefficient = from.env.coefficient;
            to.env.frameBufferAlpha = from.env.frameBufferAlpha;
            break;
        case MATFX_SLOT_DUAL:
            Replace(&to.dual.texture, from.dual.texture);
            to.dual.srcBlend = from.dual.srcBlend;
            to.dual.dstBlend = from.dual.dstBlend;
            break;
        case MATFX_SLOT_UVTRANSFORM:
            to.uv = from.uv;
            break;
        default:
            break;
        }
    }
    return destination;
}

void* FlagConstruct(void* object, int32_t offset, int32_t) {
    FlagAt(object, offset) = 0;
    return object;
}

void* FlagCopy(void* destination, const void* source, int32_t offset, int32_t) {
    // Only a set flag is carried over. A clear source does not clear a flag the destination
    // already has.
    if (FlagAt(source, offset)) FlagAt(destination, offset) = 1;
    return destination;
}

// A failed pool creation returns before the count is raised, so the next open tries again from the
// start.
void* PluginOpen(void* instance, int32_t, int32_t) {
    if (s_openCount == 0) {
        s_pool = FreeListCreate(sizeof(MatFX), kRecordsPerBlock, alignof(MatFX), 1, nullptr);
        if (!s_pool) return nullptr;
        if (s_paths) s_paths->open();
    }
    ++s_openCount;
    return instance;
}

void* PluginClose(void* instance, int32_t, int32_t) {
    // The test for a positive count makes an unmatched close harmless to the counter. The render
    // paths close while the pool still exists, the reverse of the order in PluginOpen.
    if (s_openCount > 0 && --s_openCount == 0) {
        if (s_paths) s_paths->close();
        FreeListDestroy(s_pool);
        s_pool = nullptr;
    }
    return instance;
}

// ---- streams ------------------------------------------------------------------

// Reads within a sub-chunk of known length.
class Bounded {
public:
    // left_ holds the bytes of the sub-chunk not yet consumed. Each read is checked against it
    // before the stream is touched, so a short or damaged sub-chunk fails instead of running into
    // the data that follows.
    Bounded(Stream* s, uint32_t length) : s_(s), left_(length) {}
    // Reads four little-endian bytes. On failure *v is left untouched and left_ is not reduced.
    bool U32(uint32_t* v) {
        uint8_t b[4];
        if (left_ < 4 || StreamRead(s_, b, 4) != 4) return false;
        left_ -= 4;
        *v = ReadU32LE(b);
        return true;
    }
    bool F32(float* f) {
        uint32_t v = 0;
        if (!U32(&v)) return false;
        std::memcpy(f, &v, 4);
        return true;
    }
    // Finds the next texture chunk and reads it. A texture that cannot be
    // found gives null and success; other failures keep their error.
    bool Texture(::Texture** out) {
        *out = nullptr;
        uint32_t type = 0, length = 0;
        // Chunks of other types ahead of the texture are skipped, each charged to left_ with its
        // header and its body. The search ends in failure when no room for another header remains.
        for (;;) {
            if (left_ < CHUNK_HEADER_SIZE ||
                !StreamReadChunkHeader(s_, &type, &length, nullptr, nullptr)) {
                return false;
            }
            left_ -= CHUNK_HEADER_SIZE;
            // A length beyond what is left means damaged data, and is refused before any of the
            // body is read or skipped.
            if (length > left_) return false;
            if (type == CHUNK_TEXTURE) break;
            if (!StreamSkip(s_, length)) return false;
            left_ -= length;
        }
        // The reader may consume a different amount than the chunk declares, so the real use is
        // measured from the stream's counter. With a length of 100 and 80 bytes used, the
        // remaining 20 are skipped below to put the stream at the end of the chunk.
        const uint64_t start = s_->transferred;
        ::Texture* t = TextureStreamRead(s_);
        const uint64_t used = s_->transferred - start;
        // Too much was consumed, so the stream is already past the chunk and its position can no
        // longer be trusted. The texture is released because the caller will not receive it.
        if (used > length) {
            if (t) TextureDestroy(t);
            ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
            return false;
        }
        left_ -= length;
        if (used < length && !StreamSkip(s_, static_cast<uint32_t>(length - used))) {
            if (t) TextureDestroy(t);
            return false;
        }
        // The pending error is taken out to be examined. No error or a texture not found is
        // swallowed, and the caller gets success with a null texture. Any other error is put back
        // for the caller to see.
        if (!t) {
            EngineError e{};
            ErrorGetAndClear(&e);
            if (e.code != ERR_NONE && e.code != ERR_TEXTURE_NOT_FOUND) {
                ErrorSet(&e);
                return false;
            }
        }
        *out = t;
        return true;
    }
    // A presence flag and, when set, the texture.
    bool OptionalTexture(::Texture** out) {
        uint32_t present = 0;
        *out = nullptr;
        return U32(&present) && (present == 0 || Texture(out));
    }

private:
    Stream* s_;
    uint32_t left_;
};

bool WriteU32(Stream* s, uint32_t v) {
    uint8_t b[4];
    WriteU32LE(b, v);
    return StreamWrite(s, b, 4) != nullptr;
}

bool WriteF32(Stream* s, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return WriteU32(s, v);
}

// Writes the form that Bounded::OptionalTexture reads: a flag of 1 or 0, followed by the texture
// chunk only when the flag is 1. OptionalTextureSize has to count the same bytes.
bool WriteOptionalTexture(Stream* s, Texture* t) {
    return WriteU32(s, t ? 1 : 0) && (!t || TextureStreamWrite(t, s));
}

// The flag takes 4 bytes. A texture adds its chunk header, which is counted separately from
// TextureStreamGetSize.
int32_t OptionalTextureSize(const Texture* t) {
    return 4 + (t ? static_cast<int32_t>(CHUNK_HEADER_SIZE) + TextureStreamGetSize(t) : 0);
}

// Reads the payload that follows a slot's type. The slot must already have its type, set by
// MatFXMaterialSetEffects. Values go to locals first, so a failed read leaves the slot unchanged.
bool ReadSlot(Bounded& in, Material* m, MatFXEffectSlot* slot) {
    switch (slot->type) {
    case MATFX_SLOT_BUMP: {
        float coefficient = 0;
        Texture *bumped = nullptr, *bump = nullptr;
        if (!in.F32(&coefficient) || !in.OptionalTexture(&bumped)) return false;
        if (!in.OptionalTexture(&bump)) {
            // The first texture came with a reference of its own that no slot has taken over yet,
            // so it has to be released here.
            if (bumped) TextureDestroy(bumped);
            return false;
        }
        if (bumped) {
            // The references the reads made are kept.
            Replace(&slot->bump.bumpedTexture, nullptr);
            Replace(&slot->bump.bumpTexture, nullptr);
            slot->bump.bumpedTexture = bumped;
            slot->bump.bumpTexture = bump;
            slot->bump.invBumpWidth = TexelStep(bumped);
        } else if (bump) {
            // Only the source bump map was stored, so the bumped texture is built from it and the
            // material's current base texture, which therefore has to be in place by now.
            MatFXMaterialSetBumpTexture(m, bump);
            // The setter took its own reference for the slot, so the one from the read is dropped.
            TextureDestroy(bump);
        } else {
            Replace(&slot->bump.bumpedTexture, nullptr);
            Replace(&slot->bump.bumpTexture, nullptr);
        }
        slot->bump.coefficient = coefficient;
        return true;
    }
    case MATFX_SLOT_ENV: {
        float coefficient = 0;
        uint32_t fbAlpha = 0;
        Texture* t = nullptr;
        if (!in.F32(&coefficient) || !in.U32(&fbAlpha) || !in.OptionalTexture(&t)) return false;
        // Without a texture in the stream the slot keeps the one it has. Otherwise the reference
        // from the read moves straight into the slot, since passing t to Replace would count it
        // twice.
        if (t) {
            Replace(&slot->env.texture, nullptr);
            slot->env.texture = t;
        }
        slot->env.coefficient = coefficient;
        slot->env.frameBufferAlpha = fbAlpha;
        return true;
    }
    case MATFX_SLOT_DUAL: {
        uint32_t src = 0, dst = 0;
        Texture* t = nullptr;
        if (!in.U32(&src) || !in.U32(&dst) || !in.OptionalTexture(&t)) return false;
        if (t) {
            Replace(&slot->dual.texture, nullptr);
            slot->dual.texture = t;
        }
        slot->dual.srcBlend = src;
        slot->dual.dstBlend = dst;
        return true;
    }
    // Empty and UV transform slots have no payload after their type.
    default:
        return true;
    }
}

// Interleaves the two names: one character of each in turn, a name skipped
// once it has ended, until both end or 30 characters are taken.
void BumpName(const char* a, const char* b, char out[TEXTURE_NAME_SIZE]) {
    // For example "brick" and "bump" give "bbruimcpk". While both names last, n grows by two and
    // stays even, so taking a pair cannot step over the limit of 30.
    int32_t n = 0;
    while ((*a || *b) && n < kBumpNameLimit) {
        if (*a) out[n++] = *a++;
        if (*b) out[n++] = *b++;
    }
    out[n] = '\0';
}

Image* Image32(int32_t width, int32_t height) {
    Image* image = ImageCreate(width, height, 32);
    if (image && !ImageAllocatePixels(image)) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}

// Returns a new 32-bit copy of the raster's pixels, which the caller must destroy, or null on
// failure.
Image* ImageOf(Raster* raster) {
    Image* image = Image32(raster->width, raster->height);
    if (image && !ImageSetFromRaster(image, raster)) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}

// Builds one texture whose colour comes from the base and whose mask comes from the bump map.
// Without a base the colour is plain white at the bump map's size. The working images belong to
// this function, and the caller receives the new texture with its first reference, or null if a
// step fails.
Texture* MakeBumpedTexture(Texture* base, Texture* bump) {
    Image* bumpImage = ImageOf(bump->raster);
    Image* colour = nullptr;
    if (bumpImage) {
        if (base) {
            colour = ImageOf(base->raster);
        } else if ((colour = Image32(bumpImage->width, bumpImage->height))) {
            // Filled row by row because the stride may be larger than width times 4. The value
            // 0xFF in each byte gives opaque white.
            for (int32_t y = 0; y < colour->height; ++y)
                std::memset(colour->pixels + y * colour->stride, 0xFF,
                            static_cast<size_t>(colour->width) * 4);
        }
    }
    Texture* result = nullptr;
    if (colour) {
        // The mask is applied pixel for pixel, so both images need the same size. The bump map is
        // adapted to the colour: a 64x64 bump map with a 256x256 base is resampled to 256x256.
        if (bumpImage->width != colour->width || bumpImage->height != colour->height) {
            Image* resized = Image32(colour->width, colour->height);
            if (resized && ImageResampleBox(resized, bumpImage)) {
                ImageDestroy(bumpImage);
                bumpImage = resized;
            } else {
                if (resized) ImageDestroy(resized);
                // Setting the pointer to null makes the next condition fail and keeps the cleanup
                // at the end from destroying the image twice.
                ImageDestroy(bumpImage);
                bumpImage = nullptr;
            }
        }
        // The texture whose mipmap setting, filter and addressing the result takes over.
        Texture* source = base ? base : bump;
        int32_t width = 0, height = 0, depth = 0, flags = 0;
        if (bumpImage && ImageMakeMask(bumpImage) && ImageApplyMask(colour, bumpImage) &&
            ImageFindRasterFormat(colour, RASTER_TYPE_TEXTURE, &width, &height, &depth, &flags)) {
            // The raster stores its format bits shifted down by eight, so they are moved back up
            // before being compared with the RASTER_FORMAT flags.
            if ((static_cast<int32_t>(source->raster->format) << 8) & RASTER_FORMAT_MIPMAP)
                flags |= RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP;
            Raster* raster = RasterCreate(width, height, depth, flags);
            if (raster && RasterSetFromImage(raster, colour) && (result = TextureCreate(raster))) {
                const uint32_t fa = source->filterAddressing;
                const uint32_t u = (fa & TEXTURE_ADDRESS_U_MASK) >> 8;
                const uint32_t v = (fa & TEXTURE_ADDRESS_V_MASK) >> 12;
                // Addressing is carried over only when both directions agree: 1 and 1 give 0x1100,
                // while 1 and 3 give 0. The filter bits are copied in either case, and the upper
                // 16 bits stay as TextureCreate set them.
                const uint32_t address = u == v ? (u << 8) | (v << 12) : 0;
                result->filterAddressing =
                    (result->filterAddressing & 0xFFFF0000u) | (fa & TEXTURE_FILTER_MASK) | address;
                char name[TEXTURE_NAME_SIZE];
                // Has to be the same name that MatFXMaterialSetBumpTexture looks up, or the
                // finished texture would never be found in the dictionary and shared.
                BumpName(base ? base->name : bump->name, bump->name, name);
                TextureSetName(result, name);
            } else if (raster) {
                // No texture took the raster over, so it must be destroyed separately.
                RasterDestroy(raster);
            }
        }
    }
    if (colour) ImageDestroy(colour);
    if (bumpImage) ImageDestroy(bumpImage);
    return result;
}

} // namespace

// ---- attach and records ------------------------------------------------------------

void MatFXSetRenderPaths(const MatFXRenderPaths* paths) { s_paths = paths; }

// Registers the engine hooks, then the data in materials, atomics and world sectors, and last the
// stream callbacks, which belong to data already registered under the same plugin ID. A negative
// result from any registration makes the attach fail.
bool MatFXPluginAttach() {
    if (EngineRegisterPlugin(0, PLUGIN_ID_MATFX, PluginOpen, PluginClose) < 0) return false;
    // The material carries only a pointer. The record itself comes from the pool, so materials
    // without effects stay small.
    s_materialOffset = MaterialRegisterPlugin(sizeof(MatFX*), PLUGIN_ID_MATFX, MaterialConstruct,
                                              MaterialDestruct, MaterialCopy);
    s_atomicOffset =
        AtomicRegisterPlugin(sizeof(uint32_t), PLUGIN_ID_MATFX, FlagConstruct, nullptr, FlagCopy);
    s_sectorOffset = WorldSectorRegisterPlugin(sizeof(uint32_t), PLUGIN_ID_MATFX, FlagConstruct,
                                               nullptr, FlagCopy);
    if (s_materialOffset < 0 || s_atomicOffset < 0 || s_sectorOffset < 0) return false;
    auto atomicRead = [](Stream* s, int32_t length, void* a, int32_t offset, int32_t) -> Stream* {
        uint32_t v = 0;
        if (length < 0 || !Bounded(s, static_cast<uint32_t>(length)).U32(&v)) return nullptr;
        // The flag is not simply stored: enabling also installs the effect pipeline, and sets the
        // flag only if there is one. An atomic already enabled is left alone.
        if (v && !FlagAt(a, offset)) MatFXAtomicEnableEffects(static_cast<Atomic*>(a));
        return s;
    };
    auto sectorRead = [](Stream* s, int32_t length, void* w, int32_t offset, int32_t) -> Stream* {
        uint32_t v = 0;
        if (length < 0 || !Bounded(s, static_cast<uint32_t>(length)).U32(&v)) return nullptr;
        if (v && !FlagAt(w, offset)) MatFXWorldSectorEnableEffects(static_cast<WorldSector*>(w));
        return s;
    };
    auto flagWrite = [](Stream* s, int32_t, const void* o, int32_t offset, int32_t) -> Stream* {
        return WriteU32(s, FlagAt(o, offset)) ? s : nullptr;
    };
    // A clear flag reports size 0, just as MatFXMaterialStreamGetSize does for a material without
    // effects.
    auto flagSize = [](const void* o, int32_t offset, int32_t) -> int32_t {
        return FlagAt(o, offset) ? 4 : 0;
    };
    return MaterialSetStreamCallbacks(PLUGIN_ID_MATFX, MatFXMaterialStreamRead,
                                      MatFXMaterialStreamWrite, MatFXMaterialStreamGetSize) >= 0 &&
           AtomicSetStreamCallbacks(PLUGIN_ID_MATFX, atomicRead, flagWrite, flagSize) >= 0 &&
           WorldSectorSetStreamCallbacks(PLUGIN_ID_MATFX, sectorRead, flagWrite, flagSize) >= 0;
}

MatFX* MatFXMaterialGetData(const Material* material) {
    return material && s_materialOffset >= 0 ? RecordOf(material) : nullptr;
}

// Searches by type because the position depends on the effect: the environment is in slot 0 when
// used alone but in slot 1 when combined with bump. Null means that the current effect has no such
// slot.
MatFXEffectSlot* MatFXGetSlot(MatFX* fx, uint32_t slotType) {
    if (!fx) return nullptr;
    for (MatFXEffectSlot& s : fx->slots)
        if (s.type == slotType) return &s;
    return nullptr;
}

namespace {
// The setters below rely on the null result to refuse data that does not fit the material's
// effect, so MatFXMaterialSetEffects has to be called before them.
MatFXEffectSlot* SlotOf(const Material* m, uint32_t type) {
    return MatFXGetSlot(MatFXMaterialGetData(m), type);
}
} // namespace

// The type is checked before it is used as an index into kSlotTypes. Changing to another effect,
// or to none, releases everything the record held, while setting the same effect again keeps its
// textures and other data.
Material* MatFXMaterialSetEffects(Material* material, uint32_t effects) {
    if (effects >= MATFX_EFFECT_COUNT) return nullptr;
    MatFX* fx = GiveRecord(material);
    if (!fx) return nullptr;
    RecordOf(material) = fx;
    if (effects == MATFX_NONE || (fx->effects != MATFX_NONE && fx->effects != effects))
        ClearRecord(fx);
    fx->effects = effects;
    for (int i = 0; i < 2; ++i) {
        fx->slots[i].type = kSlotTypes[effects][i];
        // The blend modes return to their defaults even when the same effect is set again, so
        // custom modes must be set after this call.
        if (fx->slots[i].type == MATFX_SLOT_DUAL) {
            fx->slots[i].dual.srcBlend = kBlendSrcAlpha;
            fx->slots[i].dual.dstBlend = kBlendInvSrcAlpha;
        }
    }
    return material;
}

uint32_t MatFXMaterialGetEffects(const Material* material) {
    const MatFX* fx = MatFXMaterialGetData(material);
    return fx ? fx->effects : MATFX_NONE;
}

Material* MatFXMaterialSetDualTexture(Material* material, Texture* texture, uint32_t srcBlend,
                                      uint32_t dstBlend) {
    MatFXEffectSlot* s = SlotOf(material, MATFX_SLOT_DUAL);
    if (!s) return nullptr;
    // The slot takes its own reference, and the caller keeps the one it had. Null is allowed and
    // empties the slot.
    Replace(&s->dual.texture, texture);
    s->dual.srcBlend = srcBlend;
    s->dual.dstBlend = dstBlend;
    return material;
}

Material* MatFXMaterialSetDualBlendModes(Material* material, uint32_t srcBlend, uint32_t dstBlend) {
    MatFXEffectSlot* s = SlotOf(material, MATFX_SLOT_DUAL);
    if (!s) return nullptr;
    s->dual.srcBlend = srcBlend;
    s->dual.dstBlend = dstBlend;
    return material;
}

// No reference is added for the caller, so the texture must not be destroyed through this pointer.
Texture* MatFXMaterialGetDualTexture(const Material* material) {
    const MatFXEffectSlot* s = SlotOf(material, MATFX_SLOT_DUAL);
    return s ? s->dual.texture : nullptr;
}

Material* MatFXMaterialSetEnvMap(Material* material, Texture* texture, Frame* frame,
                                 float coefficient, uint32_t frameBufferAlpha) {
    MatFXEffectSlot* s = SlotOf(material, MATFX_SLOT_ENV);
    if (!s) return nullptr;
    Replace(&s->env.texture, texture);
    s->env.frame = frame;
    s->env.coefficient = coefficient;
    s->env.frameBufferAlpha = frameBufferAlpha;
    return material;
}

Material* MatFXMaterialSetBumpMap(Material* material, Frame* frame, float coefficient) {
    MatFXEffectSlot* s = SlotOf(material, MATFX_SLOT_BUMP);
    if (!s) return nullptr;
    s->bump.frame = frame;
    s->bump.coefficient = coefficient;
    return material;
}

Material* MatFXMaterialSetUVTransforms(Material* material, Matrix* base, Matrix* dual) {
    MatFXEffectSlot* s = SlotOf(material, MATFX_SLOT_UVTRANSFORM);
    if (!s) return nullptr;
    // Only the pointers are kept, so changes to the matrices show up without another call, and
    // both must stay valid for as long as the material refers to them.
    s->uv.baseTransform = base;
    s->uv.dualTransform = dual;
    return material;
}

namespace {

bool IsCompressed(Raster* raster) {
    return s_paths && s_paths->rasterIsCompressed && s_paths->rasterIsCompressed(raster);
}

} // namespace

// The bump map needs a raster, and so does the base if one is given. Compressed rasters are
// refused. On success the caller owns the single reference to the new texture.
Texture* MatFXBumpTextureCreate(Texture* materialTexture, Texture* bump) {
    if (!bump || !bump->raster) return nullptr;
    if (IsCompressed(bump->raster) ||
        (materialTexture && (!materialTexture->raster || IsCompressed(materialTexture->raster)))) {
        return nullptr;
    }
    return MakeBumpedTexture(materialTexture, bump);
}

// Replaces the bump map and finds or builds the bumped texture that goes with it. The result
// depends on the material's base texture at this moment, so changing that texture later requires
// another call.
Material* MatFXMaterialSetBumpTexture(Material* material, Texture* bump) {
    MatFXEffectSlot* s = SlotOf(material, MATFX_SLOT_BUMP);
    if (!s) return nullptr;
    MatFXBumpData& b = s->bump;
    Replace(&b.bumpTexture, nullptr);
    Replace(&b.bumpedTexture, nullptr);
    b.invBumpWidth = 0;
    Texture* base = material->texture;
    // Without a bump map there is nothing to combine, and the step is taken from the base texture
    // instead.
    if (!bump) {
        b.invBumpWidth = TexelStep(base);
        return material;
    }
    Replace(&b.bumpTexture, bump);
    auto width = [](const Texture* t) { return t->raster ? t->raster->width : 0; };
    // A raster that is missing or has no width cannot be combined. The bump map is still
    // remembered, the bumped texture stays null and the call succeeds.
    if (width(bump) == 0 || (base && width(base) == 0)) return material;

    char name[TEXTURE_NAME_SIZE];
    BumpName(base ? base->name : bump->name, bump->name, name);
    TexDictionary* dictionary = TexDictionaryGetCurrent();
    // Materials with the same pair of names share one bumped texture through the current
    // dictionary, which saves building it again.
    Texture* bumped = dictionary ? TexDictionaryFindNamedTexture(dictionary, name) : nullptr;
    if (bumped) {
        ++bumped->refCount;
    } else {
        // On failure the slot keeps the bump map but has no bumped texture, and its step remains
        // 0.
        if (!(bumped = MatFXBumpTextureCreate(base, bump))) return nullptr;
        // The dictionary keeps the first reference, the slot one more.
        if (dictionary) {
            TexDictionaryAddTexture(dictionary, bumped);
            ++bumped->refCount;
        }
    }
    b.bumpedTexture = bumped;
    b.invBumpWidth = TexelStep(bumped);
    return material;
}

// The pipeline is assigned even when it is null, but the flag is set only for a real one. Nothing
// here clears a flag set earlier.
Pipeline* MatFXAtomicEnableEffects(Atomic* atomic) {
    Pipeline* p = s_paths ? s_paths->atomicPipeline() : nullptr;
    AtomicSetPipeline(atomic, p);
    if (p) FlagAt(atomic, s_atomicOffset) = 1;
    return p;
}

// Works like MatFXAtomicEnableEffects, except that the pipeline is written directly into the
// sector.
Pipeline* MatFXWorldSectorEnableEffects(WorldSector* sector) {
    Pipeline* p = s_paths ? s_paths->sectorPipeline() : nullptr;
    sector->pipeline = p;
    if (p) FlagAt(sector, s_sectorOffset) = 1;
    return p;
}

bool MatFXAtomicEffectsEnabled(const Atomic* atomic) {
    return s_atomicOffset >= 0 && FlagAt(atomic, s_atomicOffset) != 0;
}

bool MatFXWorldSectorEffectsEnabled(const WorldSector* sector) {
    return s_sectorOffset >= 0 && FlagAt(sector, s_sectorOffset) != 0;
}

// ---- material sub-chunk ------------------------------------------------------------

Stream* MatFXMaterialStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* m = static_cast<Material*>(object);
    if (length < 0) return nullptr;
    Bounded in(stream, static_cast<uint32_t>(length));
    uint32_t effects = 0;
    // The material needs a record before anything is parsed, so a later read error can leave it
    // with an empty or partly filled one.
    if (!GiveRecord(m)) return nullptr;
    if (!in.U32(&effects) || effects >= MATFX_EFFECT_COUNT) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    // Sets the slot types that the loop compares with the stream and that ReadSlot uses to choose
    // a layout.
    if (!MatFXMaterialSetEffects(m, effects)) return nullptr;
    MatFX* fx = RecordOf(m);
    for (int i = 0; i < 2; ++i) {
        uint32_t type = 0;
        // Each slot must hold what the effect type puts there.
        if (!in.U32(&type) || type != fx->slots[i].type) {
            ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
            return nullptr;
        }
        if (!ReadSlot(in, m, &fx->slots[i])) return nullptr;
    }
    return stream;
}

// Writes the effect type, then the type and payload of both slots, in the order
// MatFXMaterialStreamRead expects. A material without a record counts as a failure, so the size
// should be asked first: it is 0 in that case.
Stream* MatFXMaterialStreamWrite(Stream* stream, int32_t, const void* object, int32_t, int32_t) {
    const MatFX* fx = MatFXMaterialGetData(static_cast<const Material*>(object));
    if (!fx || !WriteU32(stream, fx->effects)) return nullptr;
    for (const MatFXEffectSlot& s : fx->slots) {
        if (!WriteU32(stream, s.type)) return nullptr;
        bool ok = true;
        switch (s.type) {
        case MATFX_SLOT_BUMP:
            ok = WriteF32(stream, s.bump.coefficient) &&
                 WriteOptionalTexture(stream, s.bump.bumpedTexture) &&
                 WriteOptionalTexture(stream, s.bump.bumpTexture);
            break;
        case MATFX_SLOT_ENV:
            ok = WriteF32(stream, s.env.coefficient) && WriteU32(stream, s.env.frameBufferAlpha) &&
                 WriteOptionalTexture(stream, s.env.texture);
            break;
        case MATFX_SLOT_DUAL:
            ok = WriteU32(stream, s.dual.srcBlend) && WriteU32(stream, s.dual.dstBlend) &&
                 WriteOptionalTexture(stream, s.dual.texture);
            break;
        // Frames and UV matrices are runtime pointers and are not stored. A UV transform slot is
        // written as its type alone.
        default:
            break;
        }
        if (!ok) return nullptr;
    }
    return stream;
}

// Must add up exactly the bytes that the write function produces. An environment effect without a
// texture takes 4 for the effect type, 4 + 8 + 4 for the first slot and 4 for the empty second
// one, 24 in all.
int32_t MatFXMaterialStreamGetSize(const void* object, int32_t, int32_t) {
    const MatFX* fx = MatFXMaterialGetData(static_cast<const Material*>(object));
    if (!fx || fx->effects == MATFX_NONE) return 0;
    int32_t size = 4;
    for (const MatFXEffectSlot& s : fx->slots) {
        size += 4;
        switch (s.type) {
        case MATFX_SLOT_BUMP:
            size += 4 + OptionalTextureSize(s.bump.bumpedTexture) +
                    OptionalTextureSize(s.bump.bumpTexture);
            break;
        case MATFX_SLOT_ENV:
            size += 8 + OptionalTextureSize(s.env.texture);
            break;
        case MATFX_SLOT_DUAL:
            size += 8 + OptionalTextureSize(s.dual.texture);
            break;
        default:
            break;
        }
    }
    return size;
}
