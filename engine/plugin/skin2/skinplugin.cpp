/*
 * Gives every geometry a slot for a skin it owns and every atomic a slot for a hierarchy it only
 * refers to, reads and writes skins in streams, and builds bone palettes. SkinPluginAttach must
 * come first, as it obtains the slot offsets; SkinPluginOpen then makes the pool that SkinCreate
 * draws from and the one palette scratch. The readers create a skin, fill its data block, check
 * its indices and pass it to SkinGeometrySetSkin, which takes ownership and gets the weights ready
 * for blending. Palette builds share the scratch, so each one overwrites the last. Device work
 * goes through an optional table of hooks.
 */
#include "engine/plugin/skin2/skinplugin.h"

#include <algorithm>
#include <cstring>

#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/skin2/bsplit.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"

namespace {

constexpr uint32_t kSkinsPerBlock = 20;
constexpr uint32_t kPaletteBytes = SKIN_PALETTE_SIZE * sizeof(Matrix);
constexpr uint32_t kHeaderSize = 4;
// Smallest space the split data takes after the matrices; counted in the length check although
// SkinSplitStreamRead consumes it.
constexpr uint32_t kSplitCountsSize = 12;
// Versions of the native form's struct chunk.
constexpr uint32_t kNativeVersionMin = 0x31000;
constexpr uint32_t kNativeVersionMax = 0x35000;
constexpr uint32_t kNativePlatform = 8;

// Opens may nest: the first one allocates and the last close frees.
int32_t s_openCount = 0;
// Stays -1 until the plugin is registered; the hierarchy accessors test for that.
int32_t s_atomicOffset = -1;
int32_t s_geometryOffset = -1;
FreeList s_poolRecord;
FreeList* s_pool = nullptr;
// The address as allocated, needed for freeing; s_palette is the aligned address inside it.
void* s_paletteBlock = nullptr;
Matrix* s_palette = nullptr;
// Held by pointer, not copied, so the table must outlive its use. The table and its entries may be
// null, and callers test both.
const SkinDeviceHooks* s_hooks = nullptr;

// Address of the pointer that registration reserved inside the geometry. It means something only
// once s_geometryOffset has been set.
Skin** GeometrySlot(const void* g) {
    return reinterpret_cast<Skin**>(const_cast<uint8_t*>(static_cast<const uint8_t*>(g)) +
                                    s_geometryOffset);
}
HAnimHierarchy** AtomicSlot(const void* a) {
    return reinterpret_cast<HAnimHierarchy**>(const_cast<uint8_t*>(static_cast<const uint8_t*>(a)) +
                                              s_atomicOffset);
}

// Rounds up to a multiple of 16: 0x1009 becomes 0x1010 and 0x1010 stays. The address moves by at
// most 15 bytes, which is why the blocks are allocated with 15 to spare.
template <typename T>
T* AlignUp16(void* p) {
    return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

void* GeometryConstruct(void* g, int32_t, int32_t) {
    *GeometrySlot(g) = nullptr;
    return g;
}
// The geometry owns its skin, so the skin goes with it.
void* GeometryDestruct(void* g, int32_t, int32_t) {
    if (Skin* s = *GeometrySlot(g)) SkinDestroy(s);
    *GeometrySlot(g) = nullptr;
    return g;
}
// The skin is not copied: two geometries holding the same pointer would both destroy it.
void* GeometryCopy(void* d, const void*, int32_t, int32_t) { return d; }

void* AtomicConstruct(void* a, int32_t, int32_t) {
    *AtomicSlot(a) = nullptr;
    return a;
}
// The hierarchy isn't owned, so there is nothing to free.
void* AtomicDestruct(void* a, int32_t, int32_t) { return a; }
// A copied atomic follows the same hierarchy as its source.
void* AtomicCopy(void* d, const void* s, int32_t, int32_t) {
    *AtomicSlot(d) = *AtomicSlot(s);
    return d;
}

// Gives a skinned atomic the skin pipeline.
bool AtomicAlways(void* object, int32_t, int32_t) {
    auto* a = static_cast<Atomic*>(object);
    // An atomic without geometry or skin, or a missing hook, leaves the pipeline alone and still
    // counts as success.
    if (a->geometry && *GeometrySlot(a->geometry) && s_hooks && s_hooks->atomicSetPipeline)
        s_hooks->atomicSetPipeline(a, 0);
    return true;
}
// The rights value is ignored; whether the geometry has a skin decides.
bool AtomicRights(void* object, int32_t offset, int32_t size, uint32_t) {
    return AtomicAlways(object, offset, size);
}

// Destroys a skin that no geometry holds yet, posts the error and returns null, so readers can end
// with `return Fail(s)`. Once SkinGeometrySetSkin has taken the skin it must not be passed here,
// or the geometry would keep a dead pointer.
Stream* Fail(Skin* skin, int32_t code = ERR_READ_FAILED) {
    if (skin) SkinDestroy(skin);
    ErrorPost(PLUGIN_ID_SKIN, code);
    return nullptr;
}

// A zero length succeeds without touching the stream; a short read is a failure.
bool ReadBytes(Stream* s, void* out, uint64_t n) {
    return n == 0 || StreamRead(s, out, static_cast<uint32_t>(n)) == n;
}

// Reads `count` little-endian 32-bit words.
bool ReadWords(Stream* s, void* out, uint64_t count) {
    if (!ReadBytes(s, out, 4 * count)) return false;
    auto* b = static_cast<uint8_t*>(out);
    // Converts in place after the bulk read. Going through memcpy lets the same routine serve
    // indices, weights and matrices without regard to their type.
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t w = ReadU32LE(b + 4 * i);
        std::memcpy(b + 4 * i, &w, 4);
    }
    return true;
}

// Converts through a small buffer so the skin's own data stays untouched. The buffer holds 64
// words, so 150 words go out as 64, 64 and 22.
bool WriteWords(Stream* s, const void* in, uint64_t count) {
    const auto* b = static_cast<const uint8_t*>(in);
    uint8_t chunk[256];
    for (uint64_t i = 0; i < count;) {
        const uint64_t n = std::min<uint64_t>(count - i, sizeof chunk / 4);
        for (uint64_t k = 0; k < n; ++k) {
            uint32_t w;
            std::memcpy(&w, b + 4 * (i + k), 4);
            WriteU32LE(chunk + 4 * k, w);
        }
        if (!StreamWrite(s, chunk, static_cast<uint32_t>(4 * n))) return false;
        i += n;
    }
    return true;
}

// Counts the weight slots in use, as the older forms need: a slot whose bits
// are all zero ends a vertex.
uint32_t CountMaxWeights(const float* weights, uint32_t vertexCount) {
    // Each vertex is tested only from the highest count found so far. {0.5, 0.5, 0, 0} raises the
    // count to 2, and a following {0.4, 0.3, 0.3, 0} starts at slot 2 and raises it to 3. Slot 0
    // is never tested, so the result is at least 1 even without vertices.
    uint32_t max = 1;
    for (uint32_t v = 0; v < vertexCount && max < 4; ++v) {
        for (uint32_t k = max; k < 4; ++k) {
            uint32_t bits;
            std::memcpy(&bits, weights + 4 * v + k, 4);
            if (bits == 0) break;
            ++max;
        }
    }
    return max;
}

// Every bone index byte and every used bone lies below the bone count.
bool IndicesInRange(const Skin* s, uint32_t vertexCount) {
    // All four index bytes are checked, including those with zero weight, because the two- and
    // four-weight blends read the second matrix whatever its weight. A skin with vertices but no
    // bones therefore fails.
    for (uint32_t i = 0; i < s->usedBoneCount; ++i)
        if (s->usedBones[i] >= s->boneCount) return false;
    for (uint32_t v = 0; v < vertexCount; ++v)
        for (int k = 0; k < 4; ++k)
            if (((s->vertexBoneIndices[v] >> (8 * k)) & 0xFF) >= s->boneCount) return false;
    return true;
}

// The older forms: the count of weights and the used bones worked out.
void CompleteOlderForm(Skin* s, uint32_t vertexCount) {
    // The weight count has to come first, since SkinFindUsedBones looks at only that many slots.
    s->maxWeightsPerVertex = CountMaxWeights(s->vertexWeights, vertexCount);
    SkinFindUsedBones(s, s->vertexBoneIndices, s->vertexWeights, s->usedBones, &s->usedBoneCount,
                      vertexCount);
}

// Reads per-bone matrices each behind `skip` bytes.
bool ReadSpacedMatrices(Stream* stream, Skin* s, uint32_t skip) {
    for (uint32_t b = 0; b < s->boneCount; ++b) {
        if (!StreamSkip(stream, skip) || !ReadWords(stream, &s->inverseMatrices[b], 16))
            return false;
    }
    return true;
}

Stream* ReadNative(Stream* stream, int32_t length, Geometry* g) {
    uint32_t type = 0, size = 0, version = 0;
    // The 12 bytes are the chunk header and the 8 are the two words the struct must hold at least;
    // the struct may not claim more than the plugin data has left.
    if (length < 12 + 8 || !StreamReadChunkHeader(stream, &type, &size, &version, nullptr) ||
        type != CHUNK_STRUCT || size < 8 || size > static_cast<uint32_t>(length) - 12) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_READ_FAILED);
        return nullptr;
    }
    if (version < kNativeVersionMin || version > kNativeVersionMax) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_BAD_CHUNK_VERSION);
        return nullptr;
    }
    uint8_t words[8];
    // Only the first two words are used; a longer struct is skipped to its end.
    if (!ReadBytes(stream, words, 8) || (size > 8 && !StreamSkip(stream, size - 8))) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_READ_FAILED);
        return nullptr;
    }
    // Data for another platform is refused with null and no posted error.
    if (ReadU32LE(words) != kNativePlatform) return nullptr;
    const uint32_t bones = ReadU32LE(words + 4);
    if (bones > SKIN_MAX_BONES) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_READ_FAILED);
        return nullptr;
    }
    Skin* s = SkinCreate();
    if (!s) return nullptr;
    // Only the bone count is kept, and no data block is made for the weights and indices.
    s->boneCount = bones;
    SkinGeometrySetSkin(g, s);
    return stream;
}

} // namespace

// Needs to run before the first SkinPluginOpen, which is where createPipelines is called.
void SkinSetDeviceHooks(const SkinDeviceHooks* hooks) { s_hooks = hooks; }

bool SkinPluginAttach() {
    const int32_t engine = EngineRegisterPlugin(0, PLUGIN_ID_SKIN, SkinPluginOpen, SkinPluginClose);
    s_atomicOffset = AtomicRegisterPlugin(sizeof(HAnimHierarchy*), PLUGIN_ID_SKIN, AtomicConstruct,
                                          AtomicDestruct, AtomicCopy);
    s_geometryOffset = GeometryRegisterPlugin(sizeof(Skin*), PLUGIN_ID_SKIN, GeometryConstruct,
                                              GeometryDestruct, GeometryCopy);
    // All three registrations are tried before the results are looked at, and the stream callbacks
    // are set only when each gave an offset of 0 or more.
    if (engine < 0 || s_atomicOffset < 0 || s_geometryOffset < 0) return false;
    // Atomics get only a reader: a skin is written with its geometry.
    AtomicSetStreamCallbacks(PLUGIN_ID_SKIN, SkinAtomicStreamRead, nullptr, nullptr);
    AtomicSetStreamAlwaysCallback(PLUGIN_ID_SKIN, AtomicAlways);
    AtomicSetStreamRightsCallback(PLUGIN_ID_SKIN, AtomicRights);
    GeometrySetStreamCallbacks(PLUGIN_ID_SKIN, SkinGeometryStreamRead, SkinGeometryStreamWrite,
                               SkinGeometryStreamGetSize);
    return true;
}

void* SkinPluginOpen(void* instance, int32_t, int32_t) {
    if (s_openCount++ > 0) return instance;
    s_pool = FreeListCreate(sizeof(Skin), kSkinsPerBlock, 4, 1, &s_poolRecord);
    s_paletteBlock = EngineCalloc(1, kPaletteBytes + 15);
    // Undoes whichever allocation worked and the count too, so a later open starts afresh instead
    // of taking the plugin for open.
    if (!s_pool || !s_paletteBlock) {
        if (s_pool) FreeListDestroy(s_pool);
        EngineFree(s_paletteBlock);
        s_pool = nullptr;
        s_paletteBlock = nullptr;
        --s_openCount;
        return nullptr;
    }
    s_palette = AlignUp16<Matrix>(s_paletteBlock);
    // Without a pipeline skins are still read; atomics keep the one they have.
    if (s_hooks && s_hooks->createPipelines) s_hooks->createPipelines();
    return instance;
}

void* SkinPluginClose(void* instance, int32_t, int32_t) {
    // A close without an open is ignored, and any but the last only counts down.
    if (s_openCount <= 0 || --s_openCount > 0) return instance;
    // Pipelines go first, while the pool and palette still exist, in the reverse order of opening.
    if (s_hooks && s_hooks->destroyPipelines) s_hooks->destroyPipelines();
    if (s_pool) FreeListDestroy(s_pool);
    EngineFree(s_paletteBlock);
    s_pool = nullptr;
    s_paletteBlock = nullptr;
    s_palette = nullptr;
    return instance;
}

// Stores the pointer without taking ownership, so the hierarchy must outlive its use here or be
// replaced, null included.
Atomic* SkinAtomicSetHierarchy(Atomic* atomic, HAnimHierarchy* hierarchy) {
    // Without the plugin attached an atomic has no slot to write.
    if (s_atomicOffset < 0) return atomic;
    *AtomicSlot(atomic) = hierarchy;
    return atomic;
}

HAnimHierarchy* SkinAtomicGetHierarchy(const Atomic* atomic) {
    return s_atomicOffset < 0 ? nullptr : *AtomicSlot(atomic);
}

// Takes ownership of `skin` and destroys the one it replaces; null just removes the old one.
Geometry* SkinGeometrySetSkin(Geometry* geometry, Skin* skin) {
    Skin* old = *GeometrySlot(geometry);
    // Setting the same skin again must stop here, or it would be destroyed below while still in
    // the slot.
    if (skin == old) return geometry;
    *GeometrySlot(geometry) = skin;
    if (old) SkinDestroy(old);
    if (skin) {
        // The prepare hook replaces the plain sorting; without it the weights are put in the
        // descending order that the blend functions count on.
        if (s_hooks && s_hooks->geometryPrepare) s_hooks->geometryPrepare(geometry);
        else SkinSortWeights(skin, static_cast<uint32_t>(geometry->vertexCount));
    }
    return geometry;
}

Skin* SkinGeometryGetSkin(const Geometry* geometry) { return *GeometrySlot(geometry); }

Matrix* SkinGetInverseBoneMatrices(Skin* skin) { return skin->inverseMatrices; }

// Works only while the plugin is open, since the pool exists only then. The record is reset, so
// nothing remains of a skin that used it before.
Skin* SkinCreate() {
    if (!s_pool) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_BAD_ENGINE_STATE);
        return nullptr;
    }
    auto* s = static_cast<Skin*>(EngineFreeListAlloc(s_pool));
    if (!s) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *s = Skin{};
    return s;
}

// The bone list, matrices, indices and weights all lie in the one data block and go with it. The
// record is freed last because SkinSplitDestroy still needs it. The geometry's slot isn't cleared
// here; that is up to the caller.
void SkinDestroy(Skin* skin) {
    EngineFree(skin->dataBlock);
    skin->dataBlock = nullptr;
    SkinSplitDestroy(skin);
    EngineFreeListFree(s_pool, skin);
}

int32_t SkinCreateData(Skin* skin, uint32_t boneCount, uint32_t usedBoneCount, uint32_t vertexCount,
                       const uint8_t* usedBones, const uint32_t* indices, const float* weights,
                       const Matrix* matrices) {
    // Checked before anything changes, so a refused call leaves the skin as it was.
    if (boneCount > SKIN_MAX_BONES || usedBoneCount > boneCount ||
        vertexCount > static_cast<uint32_t>(GEOMETRY_MAX_VERTICES)) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_INVALID_ARGUMENT);
        return 0;
    }
    // Rounding the bone list to 16 bytes keeps the matrices behind it aligned: 5 entries take 16
    // bytes, 17 take 32. With 3 used bones, 10 bones and 100 vertices the block is 16 + 640 + 400
    // + 1600 + 15 = 2671 bytes.
    const size_t listBytes = (usedBoneCount + 15u) & ~15u;
    const size_t bytes = listBytes + size_t{boneCount} * sizeof(Matrix) + size_t{vertexCount} * 4 +
                         size_t{vertexCount} * 16 + 15;
    void* block = EngineCalloc(1, bytes);
    if (!block) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_OUT_OF_MEMORY);
        return 0;
    }
    // The old block goes only once the new one exists, so running out of memory loses nothing. The
    // source arrays must not lie in the old block, as the copying comes after this.
    EngineFree(skin->dataBlock);
    auto* base = AlignUp16<uint8_t>(block);
    skin->dataBlock = block;
    skin->boneCount = boneCount;
    skin->usedBoneCount = usedBoneCount;
    // These pointers lead into the block and must never be freed by themselves.
    skin->usedBones = base;
    skin->inverseMatrices = reinterpret_cast<Matrix*>(base + listBytes);
    skin->vertexBoneIndices = reinterpret_cast<uint32_t*>(skin->inverseMatrices + boneCount);
    skin->vertexWeights = reinterpret_cast<float*>(skin->vertexBoneIndices + vertexCount);
    // A null source leaves its part as allocated; the stream readers use that to read straight
    // into place.
    if (usedBones && usedBoneCount) std::memcpy(skin->usedBones, usedBones, usedBoneCount);
    if (indices && vertexCount) std::memcpy(skin->vertexBoneIndices, indices, 4 * vertexCount);
    if (weights && vertexCount) std::memcpy(skin->vertexWeights, weights, 16 * vertexCount);
    if (matrices && boneCount)
        std::memcpy(static_cast<void*>(skin->inverseMatrices), matrices,
                    sizeof(Matrix) * boneCount);
    return 1;
}

// Lists each bone once, in order of first use; the skin supplies only the number of slots to look
// at. Indices 0x0302 with weights {0.5, 0.5} add bone 2, then bone 3.
void SkinFindUsedBones(const Skin* skin, const uint32_t* indices, const float* weights,
                       uint8_t* out, uint32_t* outCount, uint32_t vertexCount) {
    uint32_t n = 0;
    const uint32_t slots = std::min<uint32_t>(skin->maxWeightsPerVertex, 4);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        for (uint32_t k = 0; k < slots; ++k) {
            uint32_t bits;
            std::memcpy(&bits, weights + 4 * v + k, 4);
            // A zero weight skips only its own slot; later slots of the vertex still count.
            if (bits == 0) continue;
            const uint8_t bone = static_cast<uint8_t>(indices[v] >> (8 * k));
            if (std::find(out, out + n, bone) == out + n) out[n++] = bone;
        }
    }
    *outCount = n;
}

void SkinSortWeights(Skin* skin, uint32_t vertexCount) {
    // Skins without weights, such as those from native data, have nothing to sort.
    if (!skin->vertexWeights) return;
    for (uint32_t v = 0; v < vertexCount; ++v) {
        float* w = skin->vertexWeights + 4 * v;
        // Blending takes slot 0 alone at full weight, so the order of the rest doesn't matter.
        if (w[0] >= 1.0f) continue;
        uint8_t b[4];
        for (int k = 0; k < 4; ++k)
            b[k] = static_cast<uint8_t>(skin->vertexBoneIndices[v] >> (8 * k));
        // Bubble sort, largest first, moving each bone with its weight: {0.2, 0.5, 0.3, 0} on
        // bones {7, 1, 4, 0} becomes {0.5, 0.3, 0.2, 0} on {1, 4, 7, 0}. The comparison must stay
        // strict, as equal weights would otherwise swap forever.
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (int k = 0; k < 3; ++k) {
                if (w[k + 1] > w[k]) {
                    std::swap(w[k], w[k + 1]);
                    std::swap(b[k], b[k + 1]);
                    swapped = true;
                }
            }
        }
        // Packed again with slot 0 in the lowest byte, the order in which the blend functions take
        // it apart.
        skin->vertexBoneIndices[v] =
            uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    std::sort(skin->usedBones, skin->usedBones + skin->usedBoneCount);
}

// Null unless the plugin is open.
Matrix* SkinGetPaletteScratch() { return s_palette; }

uint32_t SkinPaletteEntryCount(const Skin* skin, const HAnimHierarchy* hierarchy) {
    // The node count is signed, so it is tested before the cast; a negative one would turn into a
    // huge count.
    if (!skin || !hierarchy || hierarchy->nodeCount <= 0) return 0;
    // The smallest count wins, so no array is read or written past its end: 30 nodes and 28 bones
    // give 28 entries, if the palette has room for them.
    return std::min(
        {static_cast<uint32_t>(hierarchy->nodeCount), skin->boneCount, SKIN_PALETTE_SIZE});
}

namespace {

// The palette to the atomic's model space, or on to world space through the
// atomic's frame (bones whose matrices are already in world space then skip
// the round trip through the frame's inverse).
Matrix* BuildPalette(Atomic* atomic, Geometry* geometry, HAnimHierarchy* hierarchy, bool world) {
    Skin* skin = geometry ? *GeometrySlot(geometry) : nullptr;
    if (!hierarchy || !skin || !s_palette) return nullptr;
    const uint32_t count = SkinPaletteEntryCount(skin, hierarchy);
    // With no matrix array to use, each bone's matrix comes from its node's frame. Those are world
    // matrices, so the local-space flag counts only when the array is used.
    const bool frames = (hierarchy->flags & HANIM_NO_MATRICES) || !hierarchy->matrices;
    const bool local = !frames && (hierarchy->flags & HANIM_LOCAL_SPACE);
    // What each bone's matrix is followed by: the frame's inverse for model
    // space from world matrices, the frame itself for world space from local
    // ones; nothing otherwise.
    Frame* f = AtomicGetFrame(atomic);
    Matrix after;
    const Matrix* then = nullptr;
    if (!local && !world) {
        if (f) {
            MatrixInvert(&after, FrameGetWorldMatrix(f));
        } else {
            // An atomic without a frame counts as untransformed, so the identity stands in for the
            // inverse.
            after = Matrix{{1, 0, 0}, MATRIX_FLAGS_ORTHONORMAL | MATRIX_FLAG_IDENTITY,
                           {0, 1, 0}, 0,
                           {0, 0, 1}, 0,
                           {0, 0, 0}, 0};
        }
        then = &after;
    } else if (local && world && f) {
        then = FrameGetWorldMatrix(f);
    }
    for (uint32_t i = 0; i < count; ++i) {
        Matrix& out = s_palette[i];
        // Entry i pairs inverse matrix i with hierarchy node i, so the two must be in the same
        // order.
        const Matrix* b = &skin->inverseMatrices[i];
        const Matrix* m = nullptr;
        if (!frames) {
            m = &hierarchy->matrices[i];
        } else if (Frame* node = hierarchy->nodeInfo[i].frame) {
            m = FrameGetWorldMatrix(node);
        }
        Matrix temp;
        if (m) {
            // A vertex goes through the inverse bone matrix first, then the bone's current one. A
            // bone bound at x = 10 and now at x = 12, without rotation, gives -10 + 12, so its
            // vertices move by 2.
            MatrixMultiply(&temp, b, m);
        } else {
            // A node without a frame acts as if its matrix were the identity.
            temp = *b;
        }
        if (then) {
            MatrixMultiply(&out, &temp, then);
        } else {
            out = temp;
        }
        // The SSE blend loads these four words as lane 3 of the rows, so they are set to zero
        // instead of carrying flag bits into the arithmetic.
        out.flags = 0;
        out.pad1 = 0;
        out.pad2 = 0;
        out.pad3 = 0;
    }
    return s_palette;
}

} // namespace

// The result is the shared scratch: a later build, to world space too, overwrites it, so a palette
// needed for longer has to be copied.
Matrix* SkinBuildPalette(Atomic* atomic, Geometry* geometry, HAnimHierarchy* hierarchy) {
    return BuildPalette(atomic, geometry, hierarchy, false);
}

Matrix* SkinBuildWorldPalette(Atomic* atomic, Geometry* geometry, HAnimHierarchy* hierarchy) {
    return BuildPalette(atomic, geometry, hierarchy, true);
}

Stream* SkinGeometryStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* g = static_cast<Geometry*>(object);
    if (g->format & GEOMETRY_NATIVE_DATA) return ReadNative(stream, length, g);
    // A negative length counts as an empty chunk.
    const uint64_t have = length > 0 ? static_cast<uint64_t>(length) : 0;
    uint8_t header[kHeaderSize];
    if (have < kHeaderSize || !ReadBytes(stream, header, kHeaderSize)) return Fail(nullptr);
    // Byte 0 holds the bone count, byte 1 the used bones and byte 2 the weights per vertex. A zero
    // in byte 2 marks the older form, which has no used-bone list.
    const uint32_t bones = header[0];
    const uint32_t maxWeights = header[2];
    const bool current = maxWeights != 0;
    const uint32_t used = current ? header[1] : bones;
    const uint64_t vc = g->vertexCount > 0 ? static_cast<uint64_t>(g->vertexCount) : 0;
    // Each vertex takes 4 bytes of indices and 16 of weights. For 100 vertices and 10 bones, 8 of
    // them used, the current form needs 4 + 8 + 2000 + 640 + 12 = 2664 bytes; the older one needs
    // 4 + 2000 + 680 = 2684.
    const uint64_t need =
        current ? kHeaderSize + used + vc * 20 + uint64_t{bones} * 64 + kSplitCountsSize
                : kHeaderSize + vc * 20 + uint64_t{bones} * 68;
    // Tested before any allocation, so a wrong count can't ask for a large block. The stream check
    // takes off the 4 header bytes already read.
    if (need > have || maxWeights > 4 || used > bones || !StreamHasBytes(stream, need - 4))
        return Fail(nullptr);
    Skin* s = SkinCreate();
    if (!s) return nullptr;
    if (!SkinCreateData(s, bones, used, static_cast<uint32_t>(vc), nullptr, nullptr, nullptr,
                        nullptr))
        return Fail(s, ERR_OUT_OF_MEMORY);
    if (current && !ReadBytes(stream, s->usedBones, used)) return Fail(s);
    if (!ReadWords(stream, s->vertexBoneIndices, vc) ||
        !ReadWords(stream, s->vertexWeights, 4 * vc))
        return Fail(s);
    if (current) {
        s->maxWeightsPerVertex = maxWeights;
        // The split reader gets all that follows the matrices: of 2700 bytes with 2664 needed,
        // 2700 - 2652 = 48.
        if (!ReadWords(stream, s->inverseMatrices, 16 * uint64_t{bones}) ||
            !SkinSplitStreamRead(stream, s, have - (need - kSplitCountsSize)))
            return Fail(s);
    } else {
        if (!ReadSpacedMatrices(stream, s, 4)) return Fail(s);
        CompleteOlderForm(s, static_cast<uint32_t>(vc));
    }
    if (!IndicesInRange(s, static_cast<uint32_t>(vc))) return Fail(s);
    // Ownership passes here, as the last step, so a failed read leaves the geometry with the skin
    // it had.
    SkinGeometrySetSkin(g, s);
    return stream;
}

Stream* SkinGeometryStreamWrite(Stream* stream, int32_t, const void* object, int32_t, int32_t) {
    const auto* g = static_cast<const Geometry*>(object);
    const Skin* s = *GeometrySlot(g);
    // Having nothing to write is a success, and the size function returns 0 for the same cases.
    if (!s || (g->format & GEOMETRY_NATIVE_DATA)) return stream;
    // Checked before the first byte goes out, because the header stores each count in a single
    // byte.
    if (s->boneCount > SKIN_MAX_BONES || s->usedBoneCount > SKIN_MAX_BONES ||
        s->maxWeightsPerVertex > 4) {
        ErrorPost(PLUGIN_ID_SKIN, ERR_WRITE_FAILED);
        return nullptr;
    }
    const uint64_t vc = static_cast<uint64_t>(g->vertexCount);
    const uint8_t header[kHeaderSize] = {static_cast<uint8_t>(s->boneCount),
                                         static_cast<uint8_t>(s->usedBoneCount),
                                         static_cast<uint8_t>(s->maxWeightsPerVertex), 0};
    // Must match the field order of the current form in SkinGeometryStreamRead. The chain stops at
    // the first failed write. Skins read in an older form also go out this way, since they were
    // given a weight count of at least 1.
    if (!StreamWrite(stream, header, kHeaderSize) ||
        (s->usedBoneCount && !StreamWrite(stream, s->usedBones, s->usedBoneCount)) ||
        !WriteWords(stream, s->vertexBoneIndices, vc) ||
        !WriteWords(stream, s->vertexWeights, 4 * vc) ||
        !WriteWords(stream, s->inverseMatrices, 16 * uint64_t{s->boneCount}) ||
        !SkinSplitStreamWrite(stream, s))
        return nullptr;
    return stream;
}

int32_t SkinGeometryStreamGetSize(const void* object, int32_t, int32_t) {
    const auto* g = static_cast<const Geometry*>(object);
    const Skin* s = *GeometrySlot(g);
    if (!s || (g->format & GEOMETRY_NATIVE_DATA)) return 0;
    // Has to equal what SkinGeometryStreamWrite puts out: 100 vertices, 10 bones and 8 used ones
    // give 4 + 8 + 2000 + 640 = 2652 bytes plus the split data.
    return static_cast<int32_t>(kHeaderSize + s->usedBoneCount + 20u * g->vertexCount +
                                64u * s->boneCount) +
           SkinSplitStreamGetSize(s);
}

// Reads the form that stores the skin with the atomic and gives that skin to the atomic's
// geometry.
Stream* SkinAtomicStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* a = static_cast<Atomic*>(object);
    Geometry* g = a->geometry;
    const uint64_t have = length > 0 ? static_cast<uint64_t>(length) : 0;
    // A geometry that already has a skin keeps it, for example when a second atomic shares it. The
    // bytes are still skipped, so the stream ends up behind this chunk.
    if (!g || *GeometrySlot(g)) {
        if (have && !StreamSkip(stream, static_cast<uint32_t>(have))) return Fail(nullptr);
        return stream;
    }
    uint8_t header[8];
    if (have < 8 || !ReadBytes(stream, header, 8)) return Fail(nullptr);
    // Only the first of the two header words is used.
    const uint32_t bones = ReadU32LE(header);
    const uint64_t vc = g->vertexCount > 0 ? static_cast<uint64_t>(g->vertexCount) : 0;
    // Each bone takes 12 bytes ahead of its 64-byte matrix: 100 vertices and 10 bones need 8 +
    // 2000 + 760 = 2768 bytes.
    if (bones > SKIN_MAX_BONES || 8 + vc * 20 + uint64_t{bones} * 76 > have) return Fail(nullptr);
    Skin* s = SkinCreate();
    if (!s) return nullptr;
    if (!SkinCreateData(s, bones, bones, static_cast<uint32_t>(vc), nullptr, nullptr, nullptr,
                        nullptr))
        return Fail(s, ERR_OUT_OF_MEMORY);
    if (!ReadWords(stream, s->vertexBoneIndices, vc) ||
        !ReadWords(stream, s->vertexWeights, 4 * vc) || !ReadSpacedMatrices(stream, s, 12))
        return Fail(s);
    CompleteOlderForm(s, static_cast<uint32_t>(vc));
    if (!IndicesInRange(s, static_cast<uint32_t>(vc))) return Fail(s);
    SkinGeometrySetSkin(g, s);
    return stream;
}
