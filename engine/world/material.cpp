/*
 * Manages reference-counted materials and the lists that hold them, and saves and loads both as
 * stream chunks. Material memory comes from a free list that exists between MaterialModuleOpen and
 * MaterialModuleClose, and a plugin registry extends each block and its stream data. A material
 * holds a reference on its texture, and a list holds one reference per entry, so the same material
 * may appear several times. List streams store a repeated material once and refer back to it by
 * index. Setters report real changes through MaterialNoteChange before they store the new value.
 */
#include "engine/world/material.h"

#include <cstring>

#include "engine/src/bintex.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"

namespace {
PluginRegistry s_materialRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Material)));
FreeList s_materialListRecord;
FreeList* s_materials = nullptr;
int32_t s_materialOpenCount = 0;

constexpr SurfaceProperties kUnitSurface{1.0f, 1.0f, 1.0f};
SurfaceProperties s_defaultSurface = kUnitSurface;
// One slot for the whole module, reached by other code through MaterialGetPendingPipelineOwner.
// MaterialStreamRead clears it before the plugin data is read and acts on it afterwards, so a
// value put here outside that step is lost.
MaterialPipelineOwner s_pendingOwner{0, 0};

constexpr uint32_t kMaterialStructSize = 28;

int32_t ExtensionLength(const void* object) {
    return PluginRegistryGetExtensionSize(&s_materialRegistry, object);
}

// Fresh material without plugin constructors.
Material* NewMaterial() {
    auto* m = static_cast<Material*>(EngineFreeListAlloc(s_materials));
    if (!m) {
        ErrorPost(ERR_ID_WORLD, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Covers the plugin area behind the Material too, so plugin constructors find zeroed memory.
    std::memset(static_cast<void*>(m), 0, static_cast<size_t>(s_materialRegistry.size));
    m->texture = nullptr;
    m->color = RGBA{255, 255, 255, 255};
    m->pipeline = nullptr;
    m->surfaceProps = s_defaultSurface;
    // This first reference belongs to the caller, who gives it up with MaterialDestroy.
    m->refCount = 1;
    return m;
}

// Drops one reference on every entry appended so far and empties the list.
void ReleaseList(MaterialList* list) {
    // A material that is also referenced elsewhere only loses this list's references; one listed
    // twice loses two.
    for (int32_t i = 0; i < list->count; ++i) MaterialDestroy(list->materials[i]);
    EngineFree(list->materials);
    *list = MaterialList{nullptr, 0, 0};
}
} // namespace

PluginRegistry* MaterialGetRegistry() { return &s_materialRegistry; }
MaterialPipelineOwner* MaterialGetPendingPipelineOwner() { return &s_pendingOwner; }

void* MaterialModuleOpen(void* instance, int32_t offset, int32_t) {
    // Blocks get the registry's size at this moment, but NewMaterial clears the size it finds
    // later, so the registry must not grow while the list is open.
    s_materials = FreeListCreate(static_cast<uint32_t>(s_materialRegistry.size), 256, 4, 1,
                                 &s_materialListRecord);
    if (!s_materials) return nullptr;
    *reinterpret_cast<FreeList**>(static_cast<char*>(instance) + offset) = s_materials;
    ++s_materialOpenCount;
    return instance;
}

void* MaterialModuleClose(void* instance, int32_t offset, int32_t) {
    if (s_materials) {
        // Materials have to be released before this point, since MaterialDestroy returns their
        // blocks to this list.
        FreeListDestroy(s_materials);
        s_materials = nullptr;
        *reinterpret_cast<FreeList**>(static_cast<char*>(instance) + offset) = nullptr;
    }
    if (s_materialOpenCount > 0) --s_materialOpenCount;
    return instance;
}

Material* MaterialCreate() {
    Material* m = NewMaterial();
    if (m) PluginRegistryInitObject(&s_materialRegistry, m);
    return m;
}

Material* MaterialClone(const Material* source) {
    Material* m = MaterialCreate();
    if (!m) return nullptr;
    m->texture = source->texture;
    // The clone shares the texture and needs its own reference, because destroying either material
    // drops one.
    if (m->texture) ++m->texture->refCount;
    m->color = source->color;
    m->pipeline = source->pipeline;
    m->surfaceProps = source->surfaceProps;
    // Runs after the built-in fields are copied, so plugin copiers see a clone that already has
    // its texture, colour and pipeline.
    PluginRegistryCopyObject(&s_materialRegistry, m, source);
    return m;
}

int32_t MaterialDestroy(Material* m) {
    // Only the holder of the last reference gets past this test; with a count of 3 the call just
    // leaves 2. The material must not be used by a caller that has given up its reference.
    if (m->refCount != 1) {
        --m->refCount;
        return 1;
    }
    // Plugin destructors run before the texture is released, so they can still look at it.
    PluginRegistryDeInitObject(&s_materialRegistry, m);
    if (m->texture) {
        TextureDestroy(m->texture);
        m->texture = nullptr;
    }
    EngineFreeListFree(s_materials, m);
    return 1;
}

Material* MaterialSetTexture(Material* m, Texture* texture) {
    // Setting the same texture again changes no counts and reports no change.
    if (texture == m->texture) return m;
    MaterialNoteChange(m);
    // The new reference is taken before the old texture is dropped, so a texture kept alive only
    // through the old one cannot vanish in between. Null is accepted and leaves the material
    // untextured.
    if (texture) ++texture->refCount;
    if (m->texture) TextureDestroy(m->texture);
    m->texture = texture;
    return m;
}

Material* MaterialSetColor(Material* m, const RGBA& color) {
    // Writing the colour the material already has is not reported as a change.
    if (std::memcmp(&m->color, &color, sizeof(color)) != 0) MaterialNoteChange(m);
    m->color = color;
    return m;
}

Material* MaterialSetSurfaceProperties(Material* m, const SurfaceProperties& properties) {
    if (m->surfaceProps.ambient != properties.ambient ||
        m->surfaceProps.specular != properties.specular ||
        m->surfaceProps.diffuse != properties.diffuse)
        MaterialNoteChange(m);
    m->surfaceProps = properties;
    return m;
}

void MaterialSetDefaultSurfaceProperties(const SurfaceProperties* properties) {
    // Null restores 1, 1, 1. Only materials created later are affected, since NewMaterial copies
    // the values.
    s_defaultSurface = properties ? *properties : kUnitSurface;
}

const SurfaceProperties* MaterialGetDefaultSurfaceProperties() { return &s_defaultSurface; }

// Judges by colour alpha and by the texture's pixel format, not by its pixels: a texture in a
// format with alpha counts as translucent even if it is fully opaque.
bool MaterialIsTranslucent(const Material* m) {
    if (m->color.alpha != 255) return true;
    if (!m->texture || !m->texture->raster) return false;
    // The raster keeps its format shifted down by 8 bits, so it is shifted back up before it is
    // compared with the RASTER_FORMAT constants.
    const int32_t pixel =
        (static_cast<int32_t>(m->texture->raster->format) << 8) & RASTER_FORMAT_PIXEL_MASK;
    return pixel == RASTER_FORMAT_1555 || pixel == RASTER_FORMAT_4444 ||
           pixel == RASTER_FORMAT_8888;
}

int32_t MaterialRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_materialRegistry, size, id, constructor, destructor, copy);
}

int32_t MaterialSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                   PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_materialRegistry, id, read, write, getSize);
}

int32_t MaterialSetStreamRightsCallback(uint32_t id, PluginStreamRights rights) {
    return PluginRegistrySetStreamRightsCallback(&s_materialRegistry, id, rights);
}

int32_t MaterialGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_materialRegistry, id);
}

// ---- material chunk ----------------------------------------------------

int32_t MaterialStreamGetSize(const Material* m) {
    // Struct header 12, data 28 and extension header 12 give 52 bytes before plugin data. A
    // texture adds its own 12-byte header and content. The material's own chunk header is left
    // out, so callers that embed a material add 12.
    int32_t size = 12 + static_cast<int32_t>(kMaterialStructSize) + 12 + ExtensionLength(m);
    if (m->texture) size += 12 + TextureStreamGetSize(m->texture);
    return size;
}

// The chunk length is written before the content, so whatever is written here must add up to
// MaterialStreamGetSize. The order is struct, texture if there is one, then plugin data, and
// MaterialStreamRead depends on it.
const Material* MaterialStreamWrite(const Material* m, Stream* stream) {
    if (!StreamWriteChunkHeader(stream, CHUNK_MATERIAL,
                                static_cast<uint32_t>(MaterialStreamGetSize(m)), LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, kMaterialStructSize, LIBRARY_VERSION,
                                LIBRARY_BUILD)) {
        return nullptr;
    }
    uint8_t buf[kMaterialStructSize];
    WriteU32LE(buf + 0, 0);
    buf[4] = m->color.red;
    buf[5] = m->color.green;
    buf[6] = m->color.blue;
    buf[7] = m->color.alpha;
    WriteU32LE(buf + 8, 0);
    // Tells the reader whether a texture chunk follows the struct.
    WriteU32LE(buf + 12, m->texture ? 1 : 0);
    WriteF32LE(buf + 16, m->surfaceProps.ambient);
    WriteF32LE(buf + 20, m->surfaceProps.specular);
    WriteF32LE(buf + 24, m->surfaceProps.diffuse);
    if (!StreamWrite(stream, buf, kMaterialStructSize)) return nullptr;
    if (m->texture && !TextureStreamWrite(m->texture, stream)) return nullptr;
    if (!PluginRegistryWriteExtension(&s_materialRegistry, stream, m)) return nullptr;
    return m;
}

// Expects the material chunk's header to be consumed already. Returns a material with one
// reference owned by the caller, or null.
Material* MaterialStreamRead(Stream* stream) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    // Zeroed so that a shorter struct leaves its missing fields at 0, which also means no texture.
    uint8_t buf[kMaterialStructSize] = {};
    const uint32_t want = length < kMaterialStructSize ? length : kMaterialStructSize;
    if (StreamRead(stream, buf, want) != want) return nullptr;
    if (length > kMaterialStructSize && !StreamSkip(stream, length - kMaterialStructSize)) {
        return nullptr;
    }
    Material* m = MaterialCreate();
    if (!m) return nullptr;
    m->color = RGBA{buf[4], buf[5], buf[6], buf[7]};
    m->surfaceProps =
        SurfaceProperties{ReadF32LE(buf + 16), ReadF32LE(buf + 20), ReadF32LE(buf + 24)};
    if (ReadU32LE(buf + 12) != 0) {
        uint32_t textureLength = 0;
        if (!StreamFindChunk(stream, CHUNK_TEXTURE, &textureLength, &version)) {
            MaterialDestroy(m);
            return nullptr;
        }
        // A texture that cannot be found leaves the material untextured; the
        // texture reader has moved the stream past its chunk.
        m->texture = TextureStreamRead(stream);
    }
    // Drops anything left by an earlier read, so only this material's plugin data can name an
    // owner.
    s_pendingOwner = MaterialPipelineOwner{0, 0};
    if (!PluginRegistryReadExtension(&s_materialRegistry, stream, m)) {
        MaterialDestroy(m);
        return nullptr;
    }
    if (s_pendingOwner.pluginId != 0) {
        // The rights callback waits until all plugin data is loaded. The slot is copied and
        // cleared first, so it is already empty while the callback runs.
        const MaterialPipelineOwner owner = s_pendingOwner;
        s_pendingOwner = MaterialPipelineOwner{0, 0};
        PluginRegistryInvokeRights(&s_materialRegistry, owner.pluginId, m, owner.extra);
    }
    return m;
}

// ---- material lists ----------------------------------------------------

MaterialList* MaterialListInitialize(MaterialList* list) {
    *list = MaterialList{nullptr, 0, 0};
    return list;
}

MaterialList* MaterialListDeinitialize(MaterialList* list) {
    ReleaseList(list);
    return list;
}

int32_t MaterialListAppendMaterial(MaterialList* list, Material* m) {
    // Grows by a fixed step when full. Returns the new entry's index, or -1 when memory runs out.
    if (list->capacity <= list->count) {
        const int32_t capacity = list->capacity + MATERIAL_LIST_GROWTH;
        auto* grown = static_cast<Material**>(
            EngineRealloc(list->materials, static_cast<size_t>(capacity) * sizeof(Material*)));
        // The old array pointer and capacity are still in place here, so a failed append leaves
        // the list as it was.
        if (!grown) {
            ErrorPost(ERR_ID_WORLD, ERR_OUT_OF_MEMORY);
            return -1;
        }
        list->materials = grown;
        list->capacity = capacity;
    }
    list->materials[list->count] = m;
    // The list takes its own reference; the caller keeps the one it had and still has to release
    // it.
    ++m->refCount;
    return list->count++;
}

int32_t MaterialListFindMaterialIndex(const MaterialList* list, const Material* m) {
    // Searches from the end, so a repeated material gives its last index: in A, B, A the result
    // for A is 2.
    for (int32_t i = list->count - 1; i >= 0; --i)
        if (list->materials[i] == m) return i;
    return -1;
}

namespace {
// Index word of entry i: -1 for the first entry with its material, else
// the nearest earlier entry with the same one.
int32_t SharedIndex(const MaterialList* list, int32_t i) {
    // A, B, A, A gives -1, -1, 0, 2. The last entry points at 2 rather than 0, which works because
    // entry 2 has been resolved by the time the list is read in order.
    for (int32_t j = i - 1; j >= 0; --j)
        if (list->materials[j] == list->materials[i]) return j;
    return -1;
}
} // namespace

int32_t MaterialListStreamGetSize(const MaterialList* list) {
    // 12 bytes of struct header, 4 for the count and 4 per entry. Three entries of which the third
    // repeats the first take 16 + 12 = 28 bytes, plus two whole materials with their 12-byte
    // headers.
    int32_t size = 16 + 4 * list->count;
    for (int32_t i = 0; i < list->count; ++i)
        if (SharedIndex(list, i) < 0) size += 12 + MaterialStreamGetSize(list->materials[i]);
    return size;
}

const MaterialList* MaterialListStreamWrite(const MaterialList* list, Stream* stream) {
    const uint32_t structSize = 4 + 4 * static_cast<uint32_t>(list->count);
    if (!StreamWriteChunkHeader(stream, CHUNK_MATERIAL_LIST,
                                static_cast<uint32_t>(MaterialListStreamGetSize(list)),
                                LIBRARY_VERSION, LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, structSize, LIBRARY_VERSION, LIBRARY_BUILD)) {
        return nullptr;
    }
    const int32_t count = list->count;
    if (!StreamWriteInt32s(stream, &count, 4)) return nullptr;
    // All index words come before the first material, so the reader knows up front which entries
    // have a chunk of their own.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t word = SharedIndex(list, i);
        if (!StreamWriteInt32s(stream, &word, 4)) return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Repeated entries write nothing here; their index word is enough.
        if (SharedIndex(list, i) < 0 && !MaterialStreamWrite(list->materials[i], stream)) {
            return nullptr;
        }
    }
    return list;
}

// Overwrites the list without releasing what it held, so pass one that is empty or not yet
// initialised. On failure after that point, the list ends up empty.
MaterialList* MaterialListStreamRead(Stream* stream, MaterialList* list) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    int32_t count = 0;
    if (length < 4) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    if (!StreamReadInt32s(stream, &count, 4)) return nullptr;
    *list = MaterialList{nullptr, 0, 0};
    // Without entries there are no words or materials to read, only leftover struct bytes to skip.
    if (count == 0) return StreamSkip(stream, length - 4) ? list : nullptr;
    // The count must fit in the struct: 3 entries need 4 + 12 = 16 bytes. The sum is done in 64
    // bits, so a huge count cannot wrap round and pass.
    if (count < 0 || 4ull + 4ull * static_cast<uint32_t>(count) > length) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    list->materials = static_cast<Material**>(EngineMalloc(sizeof(Material*) * count));
    auto* words = static_cast<int32_t*>(EngineMalloc(sizeof(int32_t) * count));
    bool ok = list->materials && words;
    if (!ok) ErrorPost(ERR_ID_WORLD, ERR_OUT_OF_MEMORY);
    if (ok) {
        // Set only once the array exists; from here on count rises with each append, so a failure
        // releases just the entries read so far.
        list->capacity = count;
        ok = StreamReadInt32s(stream, words, 4 * static_cast<uint32_t>(count)) != nullptr &&
             StreamSkip(stream, length - 4 - 4 * static_cast<uint32_t>(count)) != nullptr;
    }
    for (int32_t i = 0; ok && i < count; ++i) {
        Material* m = nullptr;
        // A negative word means the entry has its own material chunk next in the stream; otherwise
        // the word must name an earlier entry. Words -1, -1, 0 read two materials and make the
        // third entry share the first.
        if (words[i] < 0) {
            uint32_t materialLength = 0;
            if (StreamFindChunk(stream, CHUNK_MATERIAL, &materialLength, &version)) {
                m = MaterialStreamRead(stream);
            }
        } else if (words[i] < i) {
            // Takes a reference so that both branches leave this loop owning one, which is dropped
            // after the append.
            m = MaterialAddRef(list->materials[words[i]]);
        } else {
            ErrorPost(ERR_ID_CORE, ERR_READ_FAILED); // shares a material not read yet
        }
        if (!m) {
            ok = false;
            break;
        }
        MaterialListAppendMaterial(list, m); // within capacity: cannot fail
        // Drops the loop's own reference; the one taken by the append keeps the material alive.
        MaterialDestroy(m);
    }
    EngineFree(words);
    if (!ok) {
        ReleaseList(list);
        return nullptr;
    }
    return list;
}
