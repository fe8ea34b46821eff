// The operations of a model on the atomics, frames and materials of its clump.
#include <cstring>
#include <string>

#include "app/framework/gamebase.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/modelobject.h"
#include "app/framework/scene.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"

namespace {

struct NameSearch {
    const char* name;
    bool part;
    Atomic* found;
};

// Callback for ClumpForAllAtomics: returning the atomic continues the walk and null ends it, so
// the first match is kept. Atomics without a name are passed over.
Atomic* MatchName(Atomic* atomic, void* data) {
    auto* search = static_cast<NameSearch*>(data);
    const char* own = FrameUserDataName(atomic);
    if (!own) return atomic;
    const bool hit = search->part ? std::strstr(own, search->name) != nullptr
                                  : std::strcmp(own, search->name) == 0;
    if (!hit) return atomic;
    search->found = atomic;
    return nullptr;
}

Atomic* KeepFirst(Atomic* atomic, void* data) {
    *static_cast<Atomic**>(data) = atomic;
    return nullptr;
}

// Lets the walk run to its end, each atomic overwriting the one before, so the last remains.
Atomic* KeepLast(Atomic* atomic, void* data) {
    *static_cast<Atomic**>(data) = atomic;
    return atomic;
}

// Recolours one material from the table. A count of -1 means that the first value goes to every
// material whatever its colour; otherwise red, green and blue must equal a key, and alpha is not
// compared.
void ApplyKey(Material* material, const ColourKeyTable& table) {
    if (table.count == -1) {
        if (table.values) MaterialSetColor(material, table.values[0]);
        return;
    }
    // Searched from the end, so of two equal keys the later entry wins. The return after a hit
    // keeps the new colour from being matched again: with A to B and B to C, a material of colour
    // A ends as B.
    for (int32_t i = table.count - 1; i >= 0; --i) {
        const RGBA& key = table.keys[i];
        if (key.red == material->color.red && key.green == material->color.green &&
            key.blue == material->color.blue) {
            MaterialSetColor(material, table.values[i]);
            return;
        }
    }
}

void KeyGeometry(Geometry* geometry, const ColourKeyTable& table) {
    for (int32_t i = 0; i < geometry->materials.count; ++i)
        ApplyKey(geometry->materials.materials[i], table);
    // The flag makes material colours tint the geometry. The change is reported only when the flag
    // is newly set; later keyings find it in place.
    if (!(geometry->format & GEOMETRY_MODULATE_MATERIAL_COLOR)) GeometryNoteChange(geometry);
    geometry->format |= GEOMETRY_MODULATE_MATERIAL_COLOR;
}

// The atomic's geometry and every other level of detail it may swap in, so
// that a person keeps its colours at a distance.
Atomic* KeyAtomic(Atomic* atomic, void* data) {
    const auto& table = *static_cast<const ColourKeyTable*>(data);
    Geometry* geometry = AtomicGetGeometry(atomic);
    if (geometry) KeyGeometry(geometry, table);
    for (int32_t level = 0; level < LOD_ATOMIC_MAX_LEVELS; ++level) {
        Geometry* other = LODAtomicGetGeometry(atomic, level);
        // Levels may share a geometry, and each must be keyed once only: a second round with A to
        // B and B to C would turn the fresh B into C.
        bool seen = other == geometry;
        for (int32_t before = 0; before < level && !seen; ++before)
            seen = LODAtomicGetGeometry(atomic, before) == other;
        if (other && !seen) KeyGeometry(other, table);
    }
    return atomic;
}

Material* MaterialOfTexture(Atomic* atomic, const char* name, bool exact) {
    Geometry* geometry = AtomicGetGeometry(atomic);
    if (!geometry) return nullptr;
    for (int32_t i = 0; i < geometry->materials.count; ++i) {
        Material* m = geometry->materials.materials[i];
        if (!m->texture) continue;
        const char* own = m->texture->name;
        if (exact ? std::strcmp(own, name) == 0 : std::strstr(own, name) != nullptr) return m;
    }
    return nullptr;
}

struct ReloadContext {
    std::string folder;
};

// Replaces the texture's raster with one made from "<name>.bmp" in the folder. If reading,
// converting or creating fails, the texture keeps the raster it had.
void ReloadTexture(Texture* texture, const std::string& folder) {
    Raster* old = texture->raster;
    if (!old) return;
    // ImageRead is given a bare file name, so the folder has to be set as the image path first.
    ImageSetPath(folder.c_str());
    const std::string file = std::string(texture->name) + ".bmp";
    Image* picture = ImageRead(file.c_str());
    if (!picture) return;
    // Palettised pictures become 32-bit before the raster is made.
    Image* full = picture;
    if (picture->depth != 32) {
        full = ImageCreate(picture->width, picture->height, 32);
        if (!full || !ImageAllocatePixels(full) || !ImageConvertPixels(full, picture)) {
            if (full) ImageDestroy(full);
            ImageDestroy(picture);
            return;
        }
    }
    // The raster holds its format shifted down by 8 bits, so a stored 0x05 becomes 0x0500 before
    // masking. The palette bits are dropped because the image is 32-bit by now; if no format bits
    // remain, 8888 is used.
    const int32_t format = (static_cast<int32_t>(old->format) << 8) & RASTER_FORMAT_MASK &
                           ~(RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4);
    Raster* raster = RasterCreate(full->width, full->height, full->depth,
                                  RASTER_TYPE_TEXTURE | (format ? format : RASTER_FORMAT_8888));
    if (raster && RasterSetFromImage(raster, full)) {
        // The old raster goes only once the new one holds the picture. Nothing else may still use
        // it, which is why ReloadTextures leaves out animated textures.
        RasterDestroy(old);
        TextureSetRaster(texture, raster);
    } else if (raster) {
        RasterDestroy(raster);
    }
    // For a 32-bit picture both pointers name the same image, which must be destroyed once.
    if (full != picture) ImageDestroy(full);
    ImageDestroy(picture);
}

} // namespace

// Shifts the v coordinate of the first texture set for all vertices. The change is made in the
// geometry, so other atomics that share it scroll too. The atomic may be null, the model may not.
void ScrollTextureV(Atomic* atomic, const ModelObject* model, float speed) {
    Geometry* geometry = atomic ? AtomicGetGeometry(atomic) : nullptr;
    if (!geometry || !geometry->texCoords[0] || !model->owner) return;
    // The step is per call and takes no account of frame time: speed 0.01 at time scale 2 adds
    // 0.02 to v on each call.
    const float step = model->owner->ModelTimeScale() * speed;
    GeometryLock(geometry, 0x10);
    for (int32_t i = 0; i < geometry->vertexCount; ++i) geometry->texCoords[0][i].v += step;
    GeometryUnlock(geometry);
}

// Sets up the animation of a texture with "ANIM" in its name. It borrows the frames of a
// registered model that has the same animation, or else loads them. The caller must have checked
// that model->animatedTextures is not null.
void RegisterAnimatedTexture(Material* material, ModelObject* model) {
    Texture* texture = material ? material->texture : nullptr;
    if (!texture || !model || !std::strstr(texture->name, "ANIM")) return;
    std::string base = model->name ? model->name : "";
    const size_t slash = base.find_last_of('/');
    base = slash == std::string::npos ? std::string() : base.substr(0, slash);
    const std::string textureName = texture->name;
    // The last two characters of the texture name are left off: model "cars/a/a.dff" with texture
    // "FANIM00" gives "cars/a/ani/FANIM". A name that contains "ANIM" has at least four
    // characters, so the subtraction cannot wrap.
    base += "/ani/" + textureName.substr(0, textureName.size() - 2);
    const std::string stem = base.substr(base.find_last_of('/') + 1);

    ObjectList* registry = model->owner ? model->owner->AnimatedTextureRegistry() : nullptr;
    for (ListedObject* r = registry ? registry->head : nullptr; r; r = r->next) {
        ModelObject* other = static_cast<AnimatedTextureOwnerRecord*>(r)->model;
        if (!other || !other->animatedTextures) continue;
        for (ListedObject* a = other->animatedTextures->head; a; a = a->next) {
            auto* source = static_cast<AnimatedTexture*>(a);
            // Matches on the stem alone, without the folder, so models from different folders
            // share frames when their animations have the same name.
            if (source->texture && std::strstr(source->texture->name, stem.c_str())) {
                model->animatedTextures->Insert(new AnimatedTexture(model->owner, source, texture));
                // Returns before the registration below: borrowing frames adds no record for this
                // model.
                return;
            }
        }
    }
    model->animatedTextures->Insert(new AnimatedTexture(model->owner, base.c_str(), texture));
    if (registry) registry->Insert(new AnimatedTextureOwnerRecord(model));
}

// Acts on the names an atomic carries. Animated textures are registered first, from the material's
// texture names, so they work for an atomic without a name of its own. "UV" is tested before
// "water", and an atomic with both in its name only scrolls.
void ApplyAtomicNameConventions(Atomic* atomic, ModelObject* model) {
    if (Geometry* geometry = AtomicGetGeometry(atomic); geometry && model->animatedTextures) {
        for (int32_t i = 0; i < geometry->materials.count; ++i)
            RegisterAnimatedTexture(geometry->materials.materials[i], model);
    }
    const char* own = FrameUserDataName(atomic);
    if (!own) return;
    if (std::strstr(own, "UV")) {
        model->uvScrollRecords->Insert(new UVScrollRecord(atomic, 0.01f));
        return;
    }
    // Once a water effect is set, later "water" atomics of the model add no other.
    if (std::strstr(own, "water") && !model->waterEffect && !model->SuppressingWater()) {
        Scene* scene = model->OwnerScene();
        if (!scene || !model->clump) return;
        // Adds the frame's own translation to the model's position: (1, 0, 2) on a model at (10,
        // 5, 0) gives (11, 5, 2). The model's rotation and scale do not enter.
        const Vector3& local = FrameGetMatrix(AtomicGetFrame(atomic))->position;
        const Vector3* at = model->GetPosition();
        Vector3 water{local.x + at->x, local.y + at->y, local.z + at->z};
        model->waterEffect = scene->AddWaterEffect(&water);
    }
}

// Reports each atomic that has a non-empty name to the game. The lambda captures nothing, so the
// owner travels through the data pointer.
void ModelObject::ForwardUserDataNames() {
    if (!clump || !owner) return;
    ClumpForAllAtomics(
        clump,
        [](Atomic* atomic, void* data) -> Atomic* {
            const char* own = FrameUserDataName(atomic);
            if (own && *own) static_cast<GameBase*>(data)->OnUserDataName(own, atomic);
            return atomic;
        },
        owner);
}

// Searches the given clump, or the model's own when it is null, and returns the first atomic whose
// whole name matches, or null.
Atomic* ModelObject::FindAtomicByName(const char* wanted, Clump* in) {
    if (!in) in = clump;
    if (!in || !wanted) return nullptr;
    NameSearch search{wanted, false, nullptr};
    ClumpForAllAtomics(in, MatchName, &search);
    return search.found;
}

Atomic* ModelObject::FindAtomicByNamePart(const char* wanted) {
    if (!clump || !wanted) return nullptr;
    NameSearch search{wanted, true, nullptr};
    ClumpForAllAtomics(clump, MatchName, &search);
    return search.found;
}

void ModelObject::RemoveAtomicsByName(const char* wanted) {
    if (!clump || !wanted) return;
    // Each pass removes one atomic and searches afresh, so the clump is not changed during a walk.
    // The count at the start bounds the passes, and the loop stops early when no match is left.
    const int32_t passes = ClumpGetAtomicCount(clump);
    for (int32_t pass = 0; pass < passes; ++pass) {
        Atomic* atomic = FindAtomicByName(wanted);
        if (!atomic) break;
        ClumpRemoveAtomic(clump, atomic);
        // The frame must be read before AtomicSetFrame clears the link; it is then unhooked from
        // its parent and destroyed ahead of the atomic.
        Frame* frame = AtomicGetFrame(atomic);
        AtomicSetFrame(atomic, nullptr);
        if (frame) {
            FrameRemoveChild(frame);
            FrameDestroy(frame);
        }
        AtomicDestroy(atomic);
    }
}

Atomic* ModelObject::GetFirstAtomic(Clump* in) {
    if (!in) in = clump;
    Atomic* found = nullptr;
    if (in) ClumpForAllAtomics(in, KeepFirst, &found);
    return found;
}

Atomic* ModelObject::GetLastAtomic(Clump* in) {
    if (!in) in = clump;
    Atomic* found = nullptr;
    if (in) ClumpForAllAtomics(in, KeepLast, &found);
    return found;
}

void ModelObject::SetAtomicFlags(int8_t flags, Atomic* atomic) {
    if (!atomic) atomic = GetFirstAtomic();
    if (!atomic) return;
    // The cast to unsigned stops sign extension: -128 sets just the bit 0x80, not the bits above
    // it.
    AtomicSetFlags(atomic, atomic->object.object.flags | static_cast<uint8_t>(flags));
    if (Frame* frame = AtomicGetFrame(atomic)) FrameMarkDirty(frame);
}

void ModelObject::ClearAtomicFlags(int8_t flags, Atomic* atomic) {
    if (!atomic) atomic = GetFirstAtomic();
    if (!atomic) return;
    // Clears the given bits and keeps the rest of the low byte: flags 4 has the complement 0xFB,
    // which turns 7 into 3.
    AtomicSetFlags(atomic, atomic->object.object.flags &
                               static_cast<uint8_t>(~static_cast<uint8_t>(flags)));
    if (Frame* frame = AtomicGetFrame(atomic)) FrameMarkDirty(frame);
}

void ModelObject::FreeColourKeys() {
    EngineFree(colourKeys.keys);
    EngineFree(colourKeys.values);
    // An empty table replaces the old one, so no freed pointer stays in the model.
    colourKeys = ColourKeyTable{};
}

// Keeps a copy of the table in the model and recolours the clump with it. Keys are compared with
// the colours the materials have now, so a second table must be keyed to the colours the first one
// left.
void ModelObject::ApplyColourKeys(const ColourKeyTable* table, Clump* in) {
    if (!table) return;
    // An owned copy: callers free their tables.
    const int32_t entries = table->count < 0 ? 1 : table->count;
    ColourKeyTable copy;
    copy.count = table->count;
    if (entries > 0) {
        copy.keys = static_cast<RGBA*>(EngineMalloc(sizeof(RGBA) * entries));
        copy.values = static_cast<RGBA*>(EngineMalloc(sizeof(RGBA) * entries));
        // When memory runs out, the former keys and all material colours stay as they were.
        if (!copy.keys || !copy.values) {
            EngineFree(copy.keys);
            EngineFree(copy.values);
            return;
        }
        // A missing array is filled with zeros, as are the keys of a single-colour table, which
        // are not read.
        if (table->keys && table->count > 0)
            std::memcpy(copy.keys, table->keys, sizeof(RGBA) * entries);
        else std::memset(copy.keys, 0, sizeof(RGBA) * entries);
        if (table->values) std::memcpy(copy.values, table->values, sizeof(RGBA) * entries);
        else std::memset(copy.values, 0, sizeof(RGBA) * entries);
    }
    // Freed only after the copy is complete, so the caller may pass the model's own colourKeys.
    FreeColourKeys();
    colourKeys = copy;
    if (!in) in = clump;
    if (!in) return;
    ClumpForAllAtomics(in, KeyAtomic, &colourKeys);
}

// With an atomic, only that one is searched; without one, the whole clump. A non-zero exact asks
// for the full texture name, zero for a part of it.
Material* ModelObject::FindMaterialByTexture(const char* wanted, Atomic* atomic, int32_t exact) {
    if (!wanted) return nullptr;
    if (atomic) return MaterialOfTexture(atomic, wanted, exact != 0);
    if (!clump) return nullptr;
    struct Context {
        const char* name;
        bool exact;
        Material* found;
    } context{wanted, exact != 0, nullptr};
    ClumpForAllAtomics(
        clump,
        [](Atomic* a, void* data) -> Atomic* {
            auto* c = static_cast<Context*>(data);
            // The walk goes on after a hit, so the last atomic with a match decides, while within
            // an atomic the first matching material is taken.
            if (Material* m = MaterialOfTexture(a, c->name, c->exact)) c->found = m;
            return a;
        },
        &context);
    return context.found;
}

void ModelObject::ReloadTextures(int32_t high) {
    if (!clump) return;
    std::string folder = name ? name : "";
    const size_t slash = folder.find_last_of('/');
    // Keeps the slash: "cars/a/a.dff" gives "cars/a/textures/" when high is non-zero and
    // "cars/a/low/" when it is 0.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    folder += high ? "textures/" : "low/";
    // Animated textures keep their frames: reloading would destroy the
    // raster a frame lends them.
    struct Context {
        std::string path;
        ObjectList* animated;
    } context{folder, animatedTextures};
    ClumpForAllAtomics(
        clump,
        [](Atomic* a, void* data) -> Atomic* {
            const auto& c = *static_cast<const Context*>(data);
            Geometry* g = AtomicGetGeometry(a);
            if (!g) return a;
            for (int32_t i = 0; i < g->materials.count; ++i) {
                Texture* t = g->materials.materials[i]->texture;
                bool animated = false;
                // Compares texture pointers, not names. Without a list of animated textures, every
                // texture found is reloaded.
                for (ListedObject* n = c.animated ? c.animated->head : nullptr; n && !animated;
                     n = n->next)
                    animated = static_cast<AnimatedTexture*>(n)->texture == t;
                if (t && !animated) ReloadTexture(t, c.path);
            }
            return a;
        },
        &context);
}

float ModelObject::GetAgeYears() const {
    // Both dates are counted in months: month 3 of year 2 is 27, and with the calendar at 45 the
    // age is 18 months, or 1.5 years. A sum of 0 or less gives age 0.
    const int32_t created = creationMonth + 12 * creationYear;
    if (created <= 0 || !owner) return 0.0f;
    return static_cast<float>(owner->CalendarMonths() - created) * 0.083333336f;
}
