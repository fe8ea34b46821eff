// Reading a world chunk: the world, its whole sector tree and all their
// arrays are laid out in one block with a bump cursor.
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/world/mesh.h"
#include "engine/world/world.h"

namespace {
// Filled by ReadOwner while an extension is being read and consumed by the reader once that
// extension is complete. A pluginId of 0 means that no owner is waiting. There is a single slot
// for worlds and one for sectors, so reads of two worlds must not interleave.
MaterialPipelineOwner s_pendingWorldOwner{0, 0};
MaterialPipelineOwner s_pendingSectorOwner{0, 0};

constexpr uint32_t kFirstVersionNewStruct = 0x34001;
constexpr uint32_t kFirstVersionWithBox = 0x34003;
constexpr uint32_t kWorldStructSize = 64;
// The old struct ends with the format word at bytes 48 to 51. The new one has its counts 12 bytes
// earlier and adds 24 bytes of bounding box at the end.
constexpr uint32_t kOldWorldStructSize = 52;
constexpr uint32_t kPlaneStructSize = 24;
constexpr uint32_t kSectorStructSize = 44;
constexpr uint32_t kMaxSectorCount = 65535;
// Placements keep pointer fields aligned.
constexpr uint64_t kPlacementAlignment = 8;
// Larger blocks are refused before anything is allocated.
constexpr uint64_t kMaxBlockSize = 0x40000000;
// The fewest bytes a sector takes in a file: a world sector's chunk, struct
// header and struct; a plane sector's chunk and struct headers.
constexpr uint64_t kMinWorldSectorBytes = 12 + 12 + kSectorStructSize;
// No struct bytes are counted here because ReadStructBody accepts a short plane struct and
// zero-fills it, whereas a world sector's 44 bytes must be present in full.
constexpr uint64_t kMinPlaneSectorBytes = 12 + 12;

// A world chunk that does not hold together.
void Malformed() { ErrorPost(ERR_ID_CORE, ERR_READ_FAILED); }

// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16. The mask works only because the
// alignment is a power of two.
uint64_t AlignUp(uint64_t v) { return (v + kPlacementAlignment - 1) & ~(kPlacementAlignment - 1); }

// State shared by the recursive sector readers. The cursor is an offset into the block and only
// moves forward, so sectors and arrays lie in the order in which they are read.
struct Reader {
    Stream* stream;
    World* world;
    uint8_t* block;
    uint64_t cursor;
    uint64_t size;
    bool native;
    bool normals;
    bool prelit;
    int32_t sets;

    // Room for a sector or array; none once the sectors hold more than the
    // world's totals said.
    void* Place(uint64_t bytes) {
        const uint64_t at = AlignUp(cursor);
        // Testing `at` first keeps `size - at` from wrapping, and comparing with the remainder
        // avoids overflow in `at + bytes`. With size 100 and cursor 90, `at` is 96: 4 bytes fit, 5
        // are refused.
        if (at > size || bytes > size - at) {
            ErrorPost(ERR_ID_CORE, ERR_SIZE_MISMATCH);
            return nullptr;
        }
        cursor = at + bytes;
        return block + at;
    }
};

// Reads a struct chunk's body of `length` bytes into a zeroed record of
// `size` bytes; a longer body is skipped, a shorter one leaves the rest zero.
bool ReadStructBody(Stream* stream, uint32_t length, uint8_t* record, uint32_t size) {
    std::memset(record, 0, size);
    const uint32_t want = length < size ? length : size;
    // A short read is a failure here, unlike a short chunk: zero-filling covers fields the chunk's
    // length leaves out, not bytes the stream fails to deliver.
    if (StreamRead(stream, record, want) != want) return false;
    return length <= size || StreamSkip(stream, length - size) != nullptr;
}

Vector3 ReadVector(const uint8_t* p) {
    return Vector3{ReadF32LE(p), ReadF32LE(p + 4), ReadF32LE(p + 8)};
}

bool ReadWorldSector(Reader& r, Sector** slot);
bool ReadPlaneSector(Reader& r, Sector** slot, int32_t depth);

// The parent's flag, not the stream, decides which chunk is looked for. World sectors are leaves,
// so depth grows only on the plane branch; the root is read with depth 0, which makes a plane at
// the root depth 1.
bool ReadChild(Reader& r, Sector** slot, bool isWorldSector, int32_t depth) {
    uint32_t length = 0, version = 0;
    if (isWorldSector) {
        return StreamFindChunk(r.stream, CHUNK_WORLD_SECTOR, &length, &version) &&
               ReadWorldSector(r, slot);
    }
    return StreamFindChunk(r.stream, CHUNK_PLANE_SECTOR, &length, &version) &&
           ReadPlaneSector(r, slot, depth + 1);
}

// `depth` counts the plane sectors on the path from the root, this one included.
bool ReadPlaneSector(Reader& r, Sector** slot, int32_t depth) {
    // Bounds the recursion: a path of exactly WORLD_SECTOR_STACK_DEPTH planes is accepted and one
    // more is refused before its struct is read.
    if (depth > WORLD_SECTOR_STACK_DEPTH) {
        Malformed();
        return false;
    }
    uint8_t rec[kPlaneStructSize];
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(r.stream, CHUNK_STRUCT, &length, &version) ||
        !ReadStructBody(r.stream, length, rec, kPlaneStructSize)) {
        return false;
    }
    const auto type = static_cast<int32_t>(ReadU32LE(rec + 0));
    if (type != SECTOR_AXIS_X && type != SECTOR_AXIS_Y && type != SECTOR_AXIS_Z) {
        Malformed();
        return false;
    }
    // The plane is placed and hung in the parent's slot before its children are read. If a child
    // then fails, the partial tree can be reached from the world's root for release, with unread
    // children still null from the zeroed block.
    auto* p = static_cast<PlaneSector*>(r.Place(sizeof(PlaneSector)));
    if (!p) return false;
    p->type = type;
    p->value = ReadF32LE(rec + 4);
    if (r.world->format & WORLD_PLANE_EXTENTS) {
        p->leftValue = ReadF32LE(rec + 16);
        p->rightValue = ReadF32LE(rec + 20);
    } else {
        // Without stored extents both sides meet at the splitting plane, so the two halves neither
        // overlap nor leave a gap.
        p->leftValue = p->rightValue = p->value;
    }
    *slot = PlaneSectorAsSector(p);
    // The left subtree is consumed completely before the right one, matching the order in the
    // stream. A nonzero word at byte 8 or 12 marks that child as a world sector.
    return ReadChild(r, &p->leftChild, ReadU32LE(rec + 8) != 0, depth) &&
           ReadChild(r, &p->rightChild, ReadU32LE(rec + 12) != 0, depth);
}

// Converts in place from little-endian: the bytes 34 12 (hex) become 0x1234 on any host. Both
// bytes of a value are read before it is written, and the write covers just those two bytes, so
// later values are untouched.
bool ReadU16s(StructReader& in, uint16_t* out, uint64_t count) {
    if (!in.Read(out, 2 * count)) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(out);
    for (uint64_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return true;
}

bool ReadWorldSector(Reader& r, Sector** slot) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(r.stream, CHUNK_STRUCT, &length, &version)) return false;
    // Tracks how much of the struct chunk is left, since the fixed record and the arrays share
    // that one chunk; what remains at the end is skipped.
    StructReader in{r.stream, length};
    uint8_t rec[kSectorStructSize];
    if (!in.Read(rec, kSectorStructSize)) {
        Malformed();
        return false;
    }
    const uint32_t base = ReadU32LE(rec + 0);
    const uint32_t nt = ReadU32LE(rec + 4);
    const uint32_t nv = ReadU32LE(rec + 8);
    // Counts are kept in 16 bits: larger ones would be cut and the arrays
    // read with the wrong lengths.
    if (base > kMaxSectorCount || nt > kMaxSectorCount || nv > kMaxSectorCount) {
        Malformed();
        return false;
    }

    PluginRegistry* registry = WorldSectorGetRegistry();
    // Uses the registry's size rather than sizeof(WorldSector), because plugin extension data
    // lives in the same allocation as the sector.
    auto* s = static_cast<WorldSector*>(r.Place(static_cast<uint64_t>(registry->size)));
    if (!s) return false;
    s->type = SECTOR_TYPE_WORLD;
    s->materialWindowBase = static_cast<uint16_t>(base);
    s->triangleCount = static_cast<uint16_t>(nt);
    s->vertexCount = static_cast<uint16_t>(nv);
    s->tightBoundingBox.minimum = ReadVector(rec + 12);
    s->tightBoundingBox.maximum = ReadVector(rec + 24);
    // The block is only zeroed, and the list heads need proper initialisation before the sector
    // joins the tree.
    LinkListInit(&s->collisionAtomics);
    LinkListInit(&s->otherAtomics);
    LinkListInit(&s->lights);

    bool ok = true;
    // The arrays must be read in file order: positions, normals, prelit colours, texture
    // coordinate sets, then triangles. An array that is absent keeps the null pointer it got from
    // the zeroed block.
    if (!r.native && nv != 0) {
        s->vertices = static_cast<Vector3*>(r.Place(12ull * nv));
        ok = s->vertices && in.ReadInt32s(s->vertices, 12ull * nv);
        if (ok && r.normals) {
            s->normals = static_cast<PackedNormal*>(r.Place(4ull * nv));
            ok = s->normals && in.Read(s->normals, 4ull * nv);
        }
        if (ok && r.prelit) {
            s->prelitColors = static_cast<RGBA*>(r.Place(4ull * nv));
            ok = s->prelitColors && in.Read(s->prelitColors, 4ull * nv);
        }
        for (int32_t i = 0; ok && i < r.sets; ++i) {
            s->texCoords[i] = static_cast<TexCoords*>(r.Place(8ull * nv));
            ok = s->texCoords[i] && in.ReadInt32s(s->texCoords[i], 8ull * nv);
        }
    }
    if (ok && !r.native && nt != 0) {
        s->triangles = static_cast<WorldTriangle*>(r.Place(8ull * nt));
        static_assert(sizeof(WorldTriangle) == 8, "file layout");
        // Reads four 16-bit values per triangle straight over the array, starting at
        // materialIndex, which therefore has to stay the first member.
        ok = s->triangles && ReadU16s(in, &s->triangles[0].materialIndex, 4ull * nt);
        const int32_t materials = r.world->materials.count;
        for (uint32_t i = 0; ok && i < nt; ++i) {
            const WorldTriangle& t = s->triangles[i];
            // Later code can then index vertices and materials without further checks. The
            // material index is relative to the sector's base: base 3 with index 2 needs at least
            // 6 materials. A sector with triangles but no vertices fails on its first triangle.
            ok = t.vertex[0] < nv && t.vertex[1] < nv && t.vertex[2] < nv &&
                 static_cast<int32_t>(base + t.materialIndex) < materials;
            if (!ok) Malformed();
        }
    }
    if (ok && in.left > 0) ok = StreamSkip(r.stream, static_cast<uint32_t>(in.left)) != nullptr;
    if (!ok) {
        Malformed(); // the first error posted stands
        return false;
    }

    // Extensions are constructed once the struct is complete, and the slot is set after that. A
    // sector that failed earlier is therefore never visible to FailRead, while one that fails from
    // here on is.
    PluginRegistryInitObject(registry, s);
    *slot = WorldSectorAsSector(s);
    // Cleared before the extension is read so that an owner left by an earlier sector cannot be
    // applied to this one.
    s_pendingSectorOwner = MaterialPipelineOwner{0, 0};
    if (!PluginRegistryReadExtension(registry, r.stream, s)) return false;
    // Native sectors carry no triangles: their mesh must come from the
    // extension, or it would be built from triangles that were never read.
    if (r.native && nt != 0 && !s->mesh) {
        Malformed();
        return false;
    }
    // The owner is applied after the whole extension has been read, so its plugin sees the
    // sector's other data, including a mesh from the file. The slot is copied and cleared before
    // the call.
    if (s_pendingSectorOwner.pluginId != 0) {
        const MaterialPipelineOwner owner = s_pendingSectorOwner;
        s_pendingSectorOwner = MaterialPipelineOwner{0, 0};
        PluginRegistryInvokeRights(registry, owner.pluginId, s, owner.extra);
    }
    return true;
}

// Releases a world read only in part.
void FailRead(World* w, bool constructed) {
    WorldListRemove(w);
    MaterialListDeinitialize(&w->materials);
    WorldReleaseSectors(w, true);
    if (constructed) PluginRegistryDeInitObject(WorldGetRegistry(), w);
    EngineFree(w);
}

// The union of the tight boxes of all world sectors.
void BoxFromSectors(World* w) {
    struct State {
        BoundingBox* box;
        bool first;
    } state{&w->boundingBox, true};
    WorldForAllWorldSectors(
        w,
        [](WorldSector* s, void* data) -> WorldSector* {
            auto* st = static_cast<State*>(data);
            if (st->first) {
                *st->box = s->tightBoundingBox;
                st->first = false;
            } else {
                // Adding the two extreme corners is enough for a union, since the boxes are
                // axis-aligned.
                BoundingBoxAddPoint(st->box, &s->tightBoundingBox.minimum);
                BoundingBoxAddPoint(st->box, &s->tightBoundingBox.maximum);
            }
            return s;
        },
        &state);
}
} // namespace

// Hands out the slot itself, not a copy. A value stored through it counts only while an extension
// is being read, because the slot is cleared just before that.
MaterialPipelineOwner* WorldGetPendingPipelineOwner() { return &s_pendingWorldOwner; }
MaterialPipelineOwner* WorldSectorGetPendingPipelineOwner() { return &s_pendingSectorOwner; }

// Expects the stream to be inside the world chunk, and reads struct, material list, sector tree
// and extension in that order. Any failure releases what was built and returns null.
World* WorldStreamRead(Stream* stream) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    const bool newStruct = version >= kFirstVersionNewStruct;
    uint8_t rec[kWorldStructSize];
    if (!ReadStructBody(stream, length, rec, newStruct ? kWorldStructSize : kOldWorldStructSize)) {
        return nullptr;
    }
    // The new layout puts the counts at bytes 16 to 39 and the box at 40 to 63; the old one has
    // the counts at 28 to 51. The root flag and the origin sit at bytes 0 to 15 in both.
    const uint32_t counts = newStruct ? 16 : 28; // triangles, vertices, planes, sectors, reserved
    const auto nt = static_cast<int32_t>(ReadU32LE(rec + counts));
    const auto nv = static_cast<int32_t>(ReadU32LE(rec + counts + 4));
    const auto planes = static_cast<int32_t>(ReadU32LE(rec + counts + 8));
    const auto sectors = static_cast<int32_t>(ReadU32LE(rec + counts + 12));
    const auto reserved = static_cast<int32_t>(ReadU32LE(rec + counts + 16));
    const uint32_t format = ReadU32LE(rec + counts + 20);
    if (reserved > 0) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return nullptr;
    }
    const int32_t sets = GeometryTexCoordSetCount(format);
    // Counts of 0x80000000 and above turn negative in the casts and are refused here. The limit on
    // sets keeps ReadWorldSector within a sector's texCoords array.
    if (sets > GEOMETRY_MAX_TEXCOORD_SETS || nt < 0 || nv < 0 || planes < 0 || sectors < 0) {
        Malformed();
        return nullptr;
    }

    // Sizes in 64 bits; every array may need padding to the placement alignment.
    const bool native = (format & GEOMETRY_NATIVE_DATA) != 0;
    const auto sectorSize = static_cast<uint64_t>(WorldSectorGetRegistry()->size);
    uint64_t size = AlignUp(static_cast<uint64_t>(WorldGetRegistry()->size)) +
                    static_cast<uint64_t>(sectors) * AlignUp(sectorSize) +
                    static_cast<uint64_t>(planes) * AlignUp(sizeof(PlaneSector));
    // Vertex and triangle arrays take as many bytes in the block as in the file.
    uint64_t arrays = 0;
    if (!native) {
        // With normals, prelit colours and one coordinate set a vertex takes 12 + 8 + 4 + 4 = 28
        // bytes, so 100 vertices and 50 triangles need 2800 + 400 = 3200.
        uint64_t perVertex = 12 + 8 * static_cast<uint64_t>(sets);
        if (format & GEOMETRY_HAS_NORMALS) perVertex += 4;
        if (format & GEOMETRY_HAS_PRELIT) perVertex += 4;
        arrays = static_cast<uint64_t>(nv) * perVertex + 8 * static_cast<uint64_t>(nt);
        // Padding for up to 4 + sets arrays per sector: positions, normals, colours, triangles and
        // the coordinate sets. Two sectors with one set reserve 2 * 8 * 5 = 80 bytes. A new
        // per-sector array must be added here, or Place could run out of room.
        size += arrays + static_cast<uint64_t>(sectors) * kPlacementAlignment * (4 + sets);
    }
    if (size > kMaxBlockSize) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Every sector, vertex and triangle the totals count must still be in the
    // stream before the block is made for them.
    if (!StreamHasBytes(stream, static_cast<uint64_t>(sectors) * kMinWorldSectorBytes +
                                    static_cast<uint64_t>(planes) * kMinPlaneSectorBytes +
                                    arrays)) {
        return nullptr;
    }
    // Zeroing matters: absent arrays, unread children and missing meshes are recognised by their
    // null pointers, also when a half-read world is released.
    auto* block = static_cast<uint8_t*>(EngineCalloc(1, static_cast<size_t>(size)));
    if (!block) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    auto* w = reinterpret_cast<World*>(block);
    w->object.type = OBJECT_TYPE_WORLD;
    w->object.privateFlags = WORLD_PRIVATE_ONE_BLOCK;
    w->renderOrder = WORLD_RENDER_BACK_TO_FRONT;
    w->format = format;
    // The file stores the origin negated, so a stored (-10, 2, 5) becomes (10, -2, -5).
    const Vector3 inverseOrigin = ReadVector(rec + 4);
    w->origin = Vector3{-inverseOrigin.x, -inverseOrigin.y, -inverseOrigin.z};
    w->texCoordSetCount = sets;
    LinkListInit(&w->clumps);
    w->currentClumpLink = &w->clumps;
    LinkListInit(&w->localLights);
    LinkListInit(&w->globalLights);
    LinkListInit(&w->cameras);
    // The world is listed before any sector is read because the sector mesh reader calls
    // WorldSectorGetWorld while the tree is still being built. The size limit above also
    // guarantees that the cast to 32 bits fits. On failure nothing but the block exists yet, so
    // freeing it is enough.
    if (!WorldListAdd(w, static_cast<int32_t>(size))) {
        EngineFree(block);
        return nullptr;
    }

    Reader r{stream,
             w,
             block,
             AlignUp(static_cast<uint64_t>(WorldGetRegistry()->size)),
             size,
             native,
             (format & GEOMETRY_HAS_NORMALS) != 0,
             (format & GEOMETRY_HAS_PRELIT) != 0,
             sets};
    uint32_t chunkLength = 0, chunkVersion = 0;
    const bool rootIsWorldSector = ReadU32LE(rec + 0) != 0;
    // Materials come before the sectors, since triangle checks use the material count and mesh
    // reading uses the list itself.
    bool ok = StreamFindChunk(stream, CHUNK_MATERIAL_LIST, &chunkLength, &chunkVersion) &&
              MaterialListStreamRead(stream, &w->materials) &&
              ReadChild(r, &w->root, rootIsWorldSector, 0);
    if (!ok) {
        FailRead(w, false);
        return nullptr;
    }

    // The box is stored with its maximum first. Versions that have it also use the 64-byte struct,
    // so these bytes were filled in above.
    if (version >= kFirstVersionWithBox) {
        w->boundingBox.maximum = ReadVector(rec + 40);
        w->boundingBox.minimum = ReadVector(rec + 52);
    } else {
        BoxFromSectors(w);
    }
    WorldSetSectorBoundingBoxes(w);
    w->renderCallback = WorldSectorDefaultRenderCallback;

    // From here on the world's extensions exist, so a failure has to pass true to FailRead to have
    // them torn down.
    PluginRegistryInitObject(WorldGetRegistry(), w);
    s_pendingWorldOwner = MaterialPipelineOwner{0, 0};
    if (!PluginRegistryReadExtension(WorldGetRegistry(), stream, w)) {
        FailRead(w, true);
        return nullptr;
    }
    if (s_pendingWorldOwner.pluginId != 0) {
        const MaterialPipelineOwner owner = s_pendingWorldOwner;
        s_pendingWorldOwner = MaterialPipelineOwner{0, 0};
        PluginRegistryInvokeRights(WorldGetRegistry(), owner.pluginId, w, owner.extra);
    }
    // Runs after all extensions, so meshes stored in the file are already in place. The world is
    // complete by now, and a failure goes through the ordinary WorldDestroy.
    if (!WorldBuildSectorMeshes(w)) {
        WorldDestroy(w);
        return nullptr;
    }
    return w;
}

// ---- sub-chunks ------------------------------------------------------------

namespace {
// Accepts a body with just the plugin id, 4 to 7 bytes long, and then sets extra to 0; anything
// shorter is refused. The owner is written only after the read has succeeded.
Stream* ReadOwner(Stream* stream, int32_t length, MaterialPipelineOwner* owner) {
    if (length < 4) return nullptr;
    uint8_t words[8] = {};
    const uint32_t want = length >= 8 ? 8 : 4;
    if (StreamRead(stream, words, want) != want) return nullptr;
    owner->pluginId = ReadU32LE(words);
    owner->extra = length >= 8 ? ReadU32LE(words + 4) : 0;
    return stream;
}

// Writes nothing for a missing pipeline or one without an owner. OwnerSize must follow the same
// test and length, or the announced chunk size would not match the data.
Stream* WriteOwner(Stream* stream, const Pipeline* p) {
    if (!p || p->ownerPluginId == 0) return stream;
    uint8_t words[8];
    WriteU32LE(words, p->ownerPluginId);
    WriteU32LE(words + 4, p->ownerData);
    return StreamWrite(stream, words, 8);
}

int32_t OwnerSize(const Pipeline* p) { return (p && p->ownerPluginId != 0) ? 8 : 0; }
} // namespace

// The object is ignored: the owner is parked in the pending slot, and WorldStreamRead applies it
// when the rest of the extension is in.
Stream* WorldPipelineOwnerStreamRead(Stream* stream, int32_t length, void*, int32_t, int32_t) {
    return ReadOwner(stream, length, &s_pendingWorldOwner);
}
Stream* WorldPipelineOwnerStreamWrite(Stream* stream, int32_t, const void* world, int32_t,
                                      int32_t) {
    return WriteOwner(stream, static_cast<const World*>(world)->pipeline);
}
int32_t WorldPipelineOwnerStreamGetSize(const void* world, int32_t, int32_t) {
    return OwnerSize(static_cast<const World*>(world)->pipeline);
}
Stream* WorldSectorPipelineOwnerStreamRead(Stream* stream, int32_t length, void*, int32_t,
                                           int32_t) {
    return ReadOwner(stream, length, &s_pendingSectorOwner);
}
Stream* WorldSectorPipelineOwnerStreamWrite(Stream* stream, int32_t, const void* sector, int32_t,
                                            int32_t) {
    return WriteOwner(stream, static_cast<const WorldSector*>(sector)->pipeline);
}
int32_t WorldSectorPipelineOwnerStreamGetSize(const void* sector, int32_t, int32_t) {
    return OwnerSize(static_cast<const WorldSector*>(sector)->pipeline);
}

Stream* WorldSectorMeshStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* s = static_cast<WorldSector*>(object);
    World* w = WorldSectorGetWorld(s);
    if (!w) return nullptr;
    MeshHeader* h = MeshHeaderStreamRead(stream, length, w, &w->materials, s->vertexCount);
    if (!h) return nullptr;
    // The old mesh is destroyed only after the new one has been read, so a failed read leaves the
    // sector's mesh as it was.
    if (s->mesh) MeshHeaderDestroy(s->mesh);
    s->mesh = h;
    return stream;
}

// A sector without a mesh writes nothing and still succeeds, in step with the size of 0 reported
// below; a mesh whose world cannot be found is a failure.
Stream* WorldSectorMeshStreamWrite(Stream* stream, int32_t, const void* object, int32_t, int32_t) {
    const auto* s = static_cast<const WorldSector*>(object);
    if (!s->mesh) return stream;
    World* w = WorldSectorGetWorld(s);
    if (!w) return nullptr;
    return MeshHeaderStreamWrite(s->mesh, w, stream, &w->materials);
}

// Must agree with the writer above, whose output this size announces.
int32_t WorldSectorMeshStreamGetSize(const void* object, int32_t, int32_t) {
    const auto* s = static_cast<const WorldSector*>(object);
    if (!s->mesh) return 0;
    World* w = WorldSectorGetWorld(s);
    return w ? MeshHeaderStreamSize(s->mesh, w) : 0;
}
