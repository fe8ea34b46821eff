/*
 * Keeps vertices, triangles, materials and morph targets as shared, reference-counted objects and
 * moves them to and from stream chunks. A geometry is one allocation for the record, plugin data
 * and fixed arrays, plus a second block for its morph targets. Edits are announced with
 * GeometryLock and closed with GeometryUnlock, which builds the mesh when there is none. Reading
 * checks the counts before it allocates, fills the arrays, then takes materials and extension and
 * unlocks last. Writing uses the same chunk order, with header lengths computed in advance. One
 * static registry serves the plugin side of creation, destruction and streaming.
 */
#include "engine/world/geometry.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/resour.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/textur.h"
#include "engine/world/mesh.h"

namespace {
// Starts at the size of the bare record. GeometryCreate places the arrays at the registry's
// current size, so anything that raises it has to happen before geometries exist.
PluginRegistry s_geometryRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Geometry)));
int32_t s_geometryOpenCount = 0;

// Leaves out 0x04 and 0x80 of the low byte and the set count in bits 16 to 23;
// GeometryStoredFormat sets the texture coordinate flags again from the count.
constexpr uint32_t kStoredFormatBits = 0x7B | 0x0F000000;
constexpr uint32_t kHeadSize = 16;
// Three more words that older structs carry after the head; they are read to move past them and
// not used.
constexpr uint32_t kOldSurfaceSize = 12;
// Four floats of bounding sphere and two words telling whether positions and normals follow: 16 +
// 8 bytes.
constexpr uint32_t kMorphRecordSize = 24;
constexpr uint32_t kFirstVersionWithoutSurface = 0x34001;

bool IsNative(const Geometry* g) { return (g->format & GEOMETRY_NATIVE_DATA) != 0; }

// Bytes of arrays for one morph target. 100 vertices take 1200 bytes for positions, and 2400 with
// normals. Native geometry has no arrays here.
size_t MorphArraysSize(const Geometry* g) {
    if (IsNative(g)) return 0;
    size_t size = 12u * static_cast<size_t>(g->vertexCount);
    if (g->format & GEOMETRY_HAS_NORMALS) size *= 2;
    return size;
}

// Lays every morph target's arrays out after the records, in order.
void LayOutMorphTargets(Geometry* g) {
    // With two targets of 10 vertices and normals, the arrays start at 0, 120, 240 and 360 bytes
    // past the last record. The layout has to use the same sizes as MorphArraysSize, or it would
    // leave the block.
    auto* base = reinterpret_cast<uint8_t*>(g->morphTargets + g->morphTargetCount);
    const size_t nv = static_cast<size_t>(g->vertexCount);
    for (int32_t i = 0; i < g->morphTargetCount; ++i) {
        MorphTarget& mt = g->morphTargets[i];
        mt.positions = nullptr;
        mt.normals = nullptr;
        // Null pointers mean that there is no array; StructSize, the writer and the reader all
        // test for that.
        if (IsNative(g) || nv == 0) continue;
        mt.positions = reinterpret_cast<Vector3*>(base);
        base += 12 * nv;
        if (g->format & GEOMETRY_HAS_NORMALS) {
            mt.normals = reinterpret_cast<Vector3*>(base);
            base += 12 * nv;
        }
    }
}

// A geometry struct that does not hold together.
void Malformed() { ErrorPost(ERR_ID_CORE, ERR_READ_FAILED); }

void PutU32(uint8_t*& p, uint32_t v) {
    WriteU32LE(p, v);
    p += 4;
}
} // namespace

PluginRegistry* GeometryGetRegistry() { return &s_geometryRegistry; }

void* GeometryModuleOpen(void* instance, int32_t, int32_t) {
    ++s_geometryOpenCount;
    return instance;
}

void* GeometryModuleClose(void* instance, int32_t, int32_t) {
    // A close without a matching open leaves the count at zero.
    if (s_geometryOpenCount > 0) --s_geometryOpenCount;
    return instance;
}

int32_t GeometryTexCoordSetCount(uint32_t format) {
    // A count in bits 16 to 23 wins over the flags: 0x00030000 gives 3 sets whatever the flags
    // say. The flags decide only when that field is zero.
    const uint32_t field = (format >> 16) & 0xFF;
    if (field) return static_cast<int32_t>(field);
    if (format & GEOMETRY_MULTI_TEXCOORD_SETS) return 2;
    if (format & GEOMETRY_ONE_TEXCOORD_SET) return 1;
    return 0;
}

uint32_t GeometryStoredFormat(uint32_t format) {
    // The exact count is lost here: 3 sets become the multi-set flag, which on its own reads back
    // as 2. Code that needs the number has to use the geometry's `texCoordSetCount`.
    const int32_t sets = GeometryTexCoordSetCount(format);
    uint32_t stored = format & kStoredFormatBits;
    if (sets == 1) stored |= GEOMETRY_ONE_TEXCOORD_SET;
    else if (sets > 1) stored |= GEOMETRY_MULTI_TEXCOORD_SETS;
    return stored;
}

// The caller gets the first reference. The geometry starts with one morph target, no materials and
// no mesh.
Geometry* GeometryCreate(int32_t nv, int32_t nt, uint32_t format) {
    if (nv < 0 || nt < 0) return nullptr;
    if (nv > GEOMETRY_MAX_VERTICES) {
        ErrorPost(ERR_ID_WORLD, ERR_WORLD_TOO_MANY_VERTICES);
        return nullptr;
    }
    const int32_t sets = GeometryTexCoordSetCount(format);
    // Keeps the index into `texCoords` below within its array.
    if (sets > GEOMETRY_MAX_TEXCOORD_SETS) return nullptr;
    const uint32_t stored = GeometryStoredFormat(format);
    const bool native = (stored & GEOMETRY_NATIVE_DATA) != 0;
    const size_t base = static_cast<size_t>(s_geometryRegistry.size);
    size_t size = base;
    // Four vertices with prelit colours and one set, plus two triangles, add 16 + 32 + 16 = 64
    // bytes. The pointers set further down must follow the same order and sizes.
    if (!native) {
        if (stored & GEOMETRY_HAS_PRELIT) size += 4u * static_cast<size_t>(nv);
        size += 8u * static_cast<size_t>(nv) * static_cast<size_t>(sets);
        size += 8u * static_cast<size_t>(nt);
    }
    // The zeroed block matters: array pointers that are not set below, the mesh and the instance
    // data all start out null.
    auto* g = static_cast<Geometry*>(EngineCalloc(1, size));
    if (!g) {
        ErrorPost(ERR_ID_WORLD, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    g->object = ObjectHeader{OBJECT_TYPE_GEOMETRY, 0, 0, 0, nullptr};
    g->format = stored;
    g->lockFlags = 0;
    g->refCount = 1;
    g->triangleCount = nt;
    g->vertexCount = nv;
    g->morphTargetCount = 0;
    g->texCoordSetCount = sets;
    MaterialListInitialize(&g->materials);
    if (!native) {
        uint8_t* p = reinterpret_cast<uint8_t*>(g) + base;
        if ((stored & GEOMETRY_HAS_PRELIT) && nv > 0) {
            g->prelitColors = reinterpret_cast<RGBA*>(p);
            p += 4u * static_cast<size_t>(nv);
        }
        for (int32_t s = 0; s < sets && nv > 0; ++s) {
            g->texCoords[s] = reinterpret_cast<TexCoords*>(p);
            p += 8u * static_cast<size_t>(nv);
        }
        if (nt > 0) {
            g->triangles = reinterpret_cast<Triangle*>(p);
            // Zero would mean the first material of the list, so the cleared memory is not enough.
            for (int32_t i = 0; i < nt; ++i) g->triangles[i].materialIndex = GEOMETRY_NO_MATERIAL;
        }
    }
    // Plugin data is not constructed yet, so a failure needs no plugin teardown.
    if (GeometryAddMorphTargets(g, 1) < 0) {
        EngineFree(g);
        return nullptr;
    }
    PluginRegistryInitObject(&s_geometryRegistry, g);
    return g;
}

// Returns the index of the first new target, or -1. The block may move, so pointers to targets or
// their arrays taken earlier must be fetched again.
int32_t GeometryAddMorphTargets(Geometry* g, int32_t count) {
    if (count < 0) return -1;
    const size_t arrays = MorphArraysSize(g);
    const size_t old = static_cast<size_t>(g->morphTargetCount);
    const size_t total = old + static_cast<size_t>(count);
    void* block = EngineRealloc(g->morphTargets, total * (sizeof(MorphTarget) + arrays));
    if (!block) {
        ErrorPost(ERR_ID_WORLD, ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The ranges can overlap when the arrays are larger than the added records, hence memmove.
    auto* bytes = static_cast<uint8_t*>(block);
    // Records stay together at the start: the old arrays move up.
    std::memmove(bytes + total * sizeof(MorphTarget), bytes + old * sizeof(MorphTarget),
                 old * arrays);
    // Growing from 1 to 3 targets with 240 bytes of arrays each, the old 240 bytes now start after
    // three records, and the 480 bytes behind them are cleared.
    std::memset(bytes + total * sizeof(MorphTarget) + old * arrays, 0,
                static_cast<size_t>(count) * arrays);
    GeometryNoteChange(g);
    g->morphTargets = static_cast<MorphTarget*>(block);
    g->morphTargetCount = static_cast<int32_t>(total);
    for (size_t i = old; i < total; ++i)
        g->morphTargets[i] = MorphTarget{g, Sphere{{0, 0, 0}, 0}, nullptr, nullptr};
    // Old targets need new pointers too, since both the block and the start of the arrays have
    // changed.
    LayOutMorphTargets(g);
    return static_cast<int32_t>(old);
}

// The sphere is set by hand because there are no vertices to take it from. Unlocking sends the
// geometry through the same mesh step as the others.
Geometry* GeometryCreateEmpty(float radius) {
    Geometry* g = GeometryCreate(0, 0, 0);
    if (!g) return nullptr;
    g->morphTargets[0].boundingSphere = Sphere{{0, 0, 0}, radius};
    if (!GeometryUnlock(g)) {
        GeometryDestroy(g);
        return nullptr;
    }
    return g;
}

Geometry* GeometryAddRef(Geometry* g) {
    ++g->refCount;
    return g;
}

// Drops one reference and tears the geometry down when it was the last. The result is 1 either
// way, so it does not tell whether the object is gone.
int32_t GeometryDestroy(Geometry* g) {
    if (g->refCount > 1) {
        --g->refCount;
        return 1;
    }
    if (g->instanceData) ResourcesFreeEntry(g->instanceData);
    g->lockFlags = GEOMETRY_LOCK_ALL;
    if (g->mesh) {
        MeshHeaderDestroy(g->mesh);
        g->mesh = nullptr;
    }
    // Plugin destructors run while the morph targets and materials still exist.
    PluginRegistryDeInitObject(&s_geometryRegistry, g);
    EngineFree(g->morphTargets);
    MaterialListDeinitialize(&g->materials);
    EngineFree(g);
    return 1;
}

// Flags gather in two places: GeometryUnlock clears the pending ones and leaves `lockFlags` as it
// is.
Geometry* GeometryLock(Geometry* g, uint16_t flags) {
    g->lockFlags |= flags;
    g->pendingLockFlags |= flags;
    // The mesh is built from the triangles, so it is dropped once they may change, and
    // GeometryUnlock builds a new one. Other locks keep it.
    if ((flags & GEOMETRY_LOCK_TRIANGLES) && g->mesh) {
        MeshHeaderDestroy(g->mesh);
        g->mesh = nullptr;
    }
    return g;
}

Geometry* GeometryUnlock(Geometry* g) {
    // The serial moves only when something was locked, so a repeated unlock does not look like a
    // change. `lockSerialFlags` keeps what the latest step covered.
    if (g->pendingLockFlags) {
        GeometryNoteChange(g);
        ++g->lockSerial;
        g->lockSerialFlags = g->pendingLockFlags;
        g->pendingLockFlags = 0;
    }
    // A mesh that survived the lock, or that came from the stream through GeometryMeshStreamRead,
    // is kept as it is.
    if (g->mesh) return g;
    // Native geometry keeps no triangles to sort by material.
    if (!g->triangles && g->triangleCount > 0 && g->materials.count > 0) return nullptr;
    // Captures nothing and gets the geometry through `source`.
    auto fetch = [](const void* source, int32_t i) {
        const Triangle& t = static_cast<const Geometry*>(source)->triangles[i];
        return MeshSourceTriangle{t.vertex[0], t.vertex[1], t.vertex[2], t.materialIndex,
                                  t.materialIndex};
    };
    MeshHeader* h = MeshBuildFromTriangles(
        &g->materials, g->triangleCount, fetch, g,
        (g->format & GEOMETRY_TRIANGLE_STRIPS) ? MESH_BUILD_STRIPS : 0, ERR_ID_WORLD);
    if (!h) return nullptr;
    g->mesh = h;
    return g;
}

Geometry* GeometrySetTriangleMaterial(Geometry* g, Triangle* t, Material* m) {
    GeometryNoteChange(g);
    if (!m) {
        t->materialIndex = GEOMETRY_NO_MATERIAL;
        return g;
    }
    // An existing entry is reused, so setting the same material on many triangles adds it once. If
    // appending fails, the triangle keeps its old index.
    int32_t index = MaterialListFindMaterialIndex(&g->materials, m);
    if (index < 0) index = MaterialListAppendMaterial(&g->materials, m);
    if (index < 0) return nullptr;
    t->materialIndex = static_cast<uint16_t>(index);
    return g;
}

Material* GeometryGetTriangleMaterial(const Geometry* g, const Triangle* t) {
    // An index past the end of the list counts as no material.
    if (t->materialIndex == GEOMETRY_NO_MATERIAL || t->materialIndex >= g->materials.count) {
        return nullptr;
    }
    return g->materials.materials[t->materialIndex];
}

// A callback that returns false ends the walk early; the result is the geometry in either case.
Geometry* GeometryForAllMaterials(Geometry* g, GeometryMaterialCallback callback, void* data) {
    for (int32_t i = 0; i < g->materials.count; ++i)
        if (!callback(g->materials.materials[i], data)) break;
    return g;
}

int32_t GeometryRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_geometryRegistry, size, id, constructor, destructor, copy);
}

// `getSize` has to agree with `write`, because the geometry's header is sized before the extension
// is written.
int32_t GeometrySetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                   PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_geometryRegistry, id, read, write, getSize);
}

int32_t GeometryGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_geometryRegistry, id);
}

// ---- geometry chunk ----------------------------------------------------

namespace {
uint32_t StructSize(const Geometry* g) {
    if (IsNative(g)) {
        // One record per morph target, as the writer writes them.
        return kHeadSize + kMorphRecordSize * static_cast<uint32_t>(g->morphTargetCount);
    }
    const uint32_t nv = static_cast<uint32_t>(g->vertexCount);
    // Has to equal what GeometryStreamWrite puts in the struct. Four vertices with prelit colours,
    // one set and normals, two triangles and one morph target give 16 + 16 + 48 + 24 + 48 + 48 =
    // 200.
    uint32_t size = kHeadSize;
    if (nv > 0) {
        if (g->format & GEOMETRY_HAS_PRELIT) size += 4 * nv;
        size += 8 * (static_cast<uint32_t>(g->texCoordSetCount) * nv +
                     static_cast<uint32_t>(g->triangleCount));
    }
    for (int32_t i = 0; i < g->morphTargetCount; ++i) {
        size += kMorphRecordSize;
        if (g->morphTargets[i].positions) size += 12 * nv;
        if (g->morphTargets[i].normals) size += 12 * nv;
    }
    return size;
}
} // namespace

// The three headers are those of the struct, the material list and the extension; callers add the
// geometry's own.
int32_t GeometryStreamGetSize(const Geometry* g) {
    return static_cast<int32_t>(StructSize(g)) + MaterialListStreamGetSize(&g->materials) +
           PluginRegistryGetExtensionSize(&s_geometryRegistry, g) + 3 * 12;
}

const Geometry* GeometryStreamWrite(const Geometry* g, Stream* stream) {
    const uint32_t structSize = StructSize(g);
    if (!StreamWriteChunkHeader(stream, CHUNK_GEOMETRY,
                                static_cast<uint32_t>(GeometryStreamGetSize(g)), LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, structSize, LIBRARY_VERSION, LIBRARY_BUILD)) {
        return nullptr;
    }
    uint8_t head[kHeadSize];
    uint8_t* p = head;
    // The stored format no longer holds the set count, so it is put back into bits 16 to 23, where
    // the reader looks first.
    PutU32(p, g->format | static_cast<uint32_t>(g->texCoordSetCount) << 16);
    PutU32(p, static_cast<uint32_t>(g->triangleCount));
    PutU32(p, static_cast<uint32_t>(g->vertexCount));
    PutU32(p, static_cast<uint32_t>(g->morphTargetCount));
    if (!StreamWrite(stream, head, kHeadSize)) return nullptr;
    const uint32_t nv = static_cast<uint32_t>(g->vertexCount);
    if (!IsNative(g) && nv > 0) {
        if ((g->format & GEOMETRY_HAS_PRELIT) && !StreamWrite(stream, g->prelitColors, 4 * nv)) {
            return nullptr;
        }
        for (int32_t s = 0; s < g->texCoordSetCount; ++s) {
            if (!StreamWriteReals(stream, &g->texCoords[s][0].u, 8 * nv)) return nullptr;
        }
        for (int32_t i = 0; i < g->triangleCount; ++i) {
            const Triangle& t = g->triangles[i];
            // Two 16-bit values share a word, the earlier one in the upper half. Vertices 5, 6, 7
            // with material 2 become 0x00050006 and 0x00070002.
            const uint32_t words[2] = {static_cast<uint32_t>(t.vertex[0]) << 16 | t.vertex[1],
                                       static_cast<uint32_t>(t.vertex[2]) << 16 | t.materialIndex};
            if (!StreamWriteInt32s(stream, words, sizeof(words))) return nullptr;
        }
    }
    for (int32_t i = 0; i < g->morphTargetCount; ++i) {
        const MorphTarget& mt = g->morphTargets[i];
        uint8_t rec[kMorphRecordSize];
        WriteF32LE(rec + 0, mt.boundingSphere.centre.x);
        WriteF32LE(rec + 4, mt.boundingSphere.centre.y);
        WriteF32LE(rec + 8, mt.boundingSphere.centre.z);
        WriteF32LE(rec + 12, mt.boundingSphere.radius);
        // These words tell the reader which arrays follow the record.
        WriteU32LE(rec + 16, mt.positions ? 1 : 0);
        WriteU32LE(rec + 20, mt.normals ? 1 : 0);
        if (!StreamWrite(stream, rec, kMorphRecordSize)) return nullptr;
        if (mt.positions && !StreamWriteReals(stream, &mt.positions[0].x, 12 * nv)) return nullptr;
        if (mt.normals && !StreamWriteReals(stream, &mt.normals[0].x, 12 * nv)) return nullptr;
    }
    if (!MaterialListStreamWrite(&g->materials, stream)) return nullptr;
    if (!PluginRegistryWriteExtension(&s_geometryRegistry, stream, g)) return nullptr;
    return g;
}

// The geometry's chunk header must already be consumed. The result belongs to the caller, with one
// reference and already unlocked.
Geometry* GeometryStreamRead(Stream* stream) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    StructReader in{stream, length};
    uint8_t head[kHeadSize + kOldSurfaceSize];
    // Older versions have a head of 28 bytes, newer ones 16.
    const uint32_t headSize =
        version < kFirstVersionWithoutSurface ? kHeadSize + kOldSurfaceSize : kHeadSize;
    if (!in.Read(head, headSize)) {
        Malformed();
        return nullptr;
    }
    const uint32_t format = ReadU32LE(head + 0);
    const int32_t nt = static_cast<int32_t>(ReadU32LE(head + 4));
    const int32_t nv = static_cast<int32_t>(ReadU32LE(head + 8));
    const int32_t morphs = static_cast<int32_t>(ReadU32LE(head + 12));
    // Triangles need vertices to index.
    if (nt < 0 || nv < 0 || morphs < 0 || (nt > 0 && nv == 0) ||
        GeometryTexCoordSetCount(format) > GEOMETRY_MAX_TEXCOORD_SETS) {
        Malformed();
        return nullptr;
    }

    // The counts must fit the struct, and the struct what the stream still
    // holds, before anything is allocated: every morph target carries its
    // record and, with vertices, its position (and normal) arrays.
    const bool native = (format & GEOMETRY_NATIVE_DATA) != 0;
    // 64-bit sums keep large counts from wrapping and passing the size test below.
    const uint64_t sets = static_cast<uint64_t>(GeometryTexCoordSetCount(format));
    uint64_t perMorph = kMorphRecordSize;
    uint64_t need = 0;
    if (!native && nv > 0) {
        if (format & GEOMETRY_HAS_PRELIT) need += 4ull * static_cast<uint64_t>(nv);
        need += 8ull * (sets * static_cast<uint64_t>(nv) + static_cast<uint64_t>(nt));
        perMorph += ((format & GEOMETRY_HAS_NORMALS) ? 24ull : 12ull) * static_cast<uint64_t>(nv);
    }
    // At least one record is required even for a count of 0, because GeometryCreate makes one
    // target and the loop below reads a record for it.
    need += perMorph * static_cast<uint64_t>(morphs > 1 ? morphs : 1);
    // For the 200-byte struct worked out in StructSize, the need is 16 + 48 + 120 = 184, exactly
    // what remains after the 16-byte head.
    if (need > in.left) {
        Malformed();
        return nullptr;
    }
    if (!StreamHasBytes(stream, need)) return nullptr;

    Geometry* g = GeometryCreate(nv, nt, format);
    if (!g) return nullptr;
    // GeometryCreate has already made the first target.
    bool ok = morphs <= 1 || GeometryAddMorphTargets(g, morphs - 1) >= 0;
    // Holds the vertex count widened to 64 bits; each use multiplies it by the element size.
    const uint64_t nvBytes = static_cast<uint64_t>(nv);
    if (ok && !native && nv > 0) {
        if (g->prelitColors) ok = in.Read(g->prelitColors, 4 * nvBytes);
        for (int32_t s = 0; ok && s < g->texCoordSetCount; ++s)
            ok = in.ReadInt32s(g->texCoords[s], 8 * nvBytes);
        for (int32_t i = 0; ok && i < nt; ++i) {
            uint32_t words[2];
            ok = in.ReadInt32s(words, sizeof(words));
            if (!ok) break;
            Triangle& t = g->triangles[i];
            t.vertex[0] = static_cast<uint16_t>(words[0] >> 16);
            t.vertex[1] = static_cast<uint16_t>(words[0]);
            t.vertex[2] = static_cast<uint16_t>(words[1] >> 16);
            t.materialIndex = static_cast<uint16_t>(words[1]);
            // Each index must name an existing vertex, since later code uses it to address the
            // arrays. The material index is not checked here.
            ok = t.vertex[0] < nv && t.vertex[1] < nv && t.vertex[2] < nv;
            if (!ok) Malformed();
        }
    }
    for (int32_t i = 0; ok && i < g->morphTargetCount; ++i) {
        MorphTarget& mt = g->morphTargets[i];
        uint8_t rec[kMorphRecordSize];
        ok = in.Read(rec, kMorphRecordSize);
        if (!ok) break;
        mt.boundingSphere = Sphere{{ReadF32LE(rec + 0), ReadF32LE(rec + 4), ReadF32LE(rec + 8)},
                                   ReadF32LE(rec + 12)};
        const bool hasPositions = ReadU32LE(rec + 16) != 0;
        const bool hasNormals = ReadU32LE(rec + 20) != 0;
        // Without vertices the presence words are ignored. Native geometry goes on to the next
        // test, where a set word is refused because its arrays are null.
        if (nv == 0 && !native) continue; // no arrays to read
        if ((hasPositions && !mt.positions) || (hasNormals && !mt.normals)) {
            Malformed();
            ok = false;
            break;
        }
        if (hasPositions) ok = in.ReadInt32s(mt.positions, 12 * nvBytes);
        if (ok && hasNormals) ok = in.ReadInt32s(mt.normals, 12 * nvBytes);
    }
    // Bytes left over in the struct are skipped, so the search below starts at the next chunk.
    if (ok && in.left > 0) ok = StreamSkip(stream, static_cast<uint32_t>(in.left)) != nullptr;
    uint32_t listLength = 0;
    // Materials come before the extension because a mesh stored there is read against them.
    // Unlocking comes last, so such a mesh is kept rather than built again.
    ok = ok && StreamFindChunk(stream, CHUNK_MATERIAL_LIST, &listLength, &version) &&
         MaterialListStreamRead(stream, &g->materials) &&
         PluginRegistryReadExtension(&s_geometryRegistry, stream, g) && GeometryUnlock(g);
    // The only reference is still held here, so this frees whatever was read so far.
    if (!ok) {
        GeometryDestroy(g);
        return nullptr;
    }
    return g;
}

// ---- mesh sub-chunk ----------------------------------------------------

Stream* GeometryMeshStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* g = static_cast<Geometry*>(object);
    MeshHeader* h = MeshHeaderStreamRead(stream, length, g, &g->materials, g->vertexCount);
    if (!h) return nullptr;
    // The old mesh goes only after the new one has been read, so a failure leaves it in place.
    if (g->mesh) MeshHeaderDestroy(g->mesh);
    g->mesh = h;
    return stream;
}

Stream* GeometryMeshStreamWrite(Stream* stream, int32_t, const void* object, int32_t, int32_t) {
    const auto* g = static_cast<const Geometry*>(object);
    // Writing nothing counts as success and agrees with the size of 0 that
    // GeometryMeshStreamGetSize reports.
    if (!g->mesh) return stream;
    return MeshHeaderStreamWrite(g->mesh, g, stream, &g->materials);
}

int32_t GeometryMeshStreamGetSize(const void* object, int32_t, int32_t) {
    const auto* g = static_cast<const Geometry*>(object);
    return g->mesh ? MeshHeaderStreamSize(g->mesh, g) : 0;
}
