// Pre-instanced ("native") vertex data of geometries and world sectors: the
// instance record with its indices and vertices, written field by field.
#include <cstring>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8vertexbuffer.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"
#include "engine/world/world.h"

namespace {

// First word of the payload; Read refuses a chunk that starts with another value.
constexpr uint32_t kPlatform = 8;

// One view over a geometry or a world sector, so Size, Write and Read serve both. The field member
// points at the owner's own record pointer, which lets Read install a new record and clear it
// again on failure. The material list may be null.
struct NativeOwner {
    void* object;
    ResourceEntry** field;
    const MaterialList* materials;
    const MeshHeader* mesh;
    bool managedSpace; // vertex space from the manager (else a dynamic buffer)
};

// An owner without a mesh header counts as indexed; only a header with the unindexed flag turns
// indices off. Size, Write and Read all ask here, so they agree on whether index data is in the
// chunk.
bool Indexed(const NativeOwner& o) { return !(o.mesh && (o.mesh->flags & MESH_HEADER_UNINDEXED)); }

D3D8InstanceHeader* Record(const NativeOwner& o) {
    return reinterpret_cast<D3D8InstanceHeader*>(*o.field);
}

// Bytes after the chunk header. The sum is kept in 64 bits so that large counts cannot wrap before
// Write tests it. One indexed mesh with 100 vertices of stride 32 and 300 indices adds 3200 + 600
// bytes to the 12 fixed bytes and its one record.
uint64_t PayloadSize(const NativeOwner& o) {
    D3D8InstanceHeader* r = Record(o);
    if (!r) return 0;
    const D3D8InstanceData* d = D3D8InstanceHeaderGetData(r);
    uint64_t size = 8 + 4 + uint64_t{D3D8_INSTANCE_DATA_FILE_SIZE} * r->meshCount;
    for (uint32_t i = 0; i < r->meshCount; ++i) {
        size += uint64_t{d[i].stride} * d[i].vertexCount;
        if (Indexed(o)) size += 2ull * d[i].indexCount;
    }
    return size;
}

// Gives 0 in the same two cases in which Write leaves the stream untouched, so the announced size
// matches what is written.
int32_t Size(const NativeOwner& o, uint32_t format) {
    if (!(format & GEOMETRY_NATIVE_DATA) || !Record(o)) return 0;
    return static_cast<int32_t>(CHUNK_HEADER_SIZE + PayloadSize(o));
}

// Copies `bytes` from a buffer locked for reading into the stream.
template <typename Buffer>
bool WriteLocked(Stream* stream, Buffer* buffer, uint32_t offset, uint32_t bytes) {
    // Tested before the buffer pointer, because a mesh without indices or vertices may have no
    // buffer at all and must still succeed.
    if (bytes == 0) return true;
    if (!buffer) return false;
    uint8_t* data = nullptr;
    if (FAILED(buffer->Lock(offset, bytes, &data, D3DLOCK_NOSYSLOCK)) || !data) return false;
    const bool ok = StreamWrite(stream, data, bytes) != nullptr;
    buffer->Unlock();
    return ok;
}

// Writes the chunk header, 12 fixed bytes, all the mesh records, then each mesh's indices followed
// by its vertices. With nothing to write the stream is returned as it came; a failure part way
// returns null with the earlier bytes already in the stream.
Stream* Write(Stream* stream, const NativeOwner& o, uint32_t format) {
    D3D8InstanceHeader* r = Record(o);
    if (!(format & GEOMETRY_NATIVE_DATA) || !r) return stream;
    const uint64_t payload = PayloadSize(o);
    // Chunk lengths come back to Read as a signed 32-bit number, so a larger payload is refused
    // before the first byte goes out.
    if (payload > 0x7FFFFFFF) return nullptr;
    if (!StreamWriteChunkHeader(stream, CHUNK_STRUCT, static_cast<uint32_t>(payload),
                                LIBRARY_VERSION, LIBRARY_BUILD))
        return nullptr;
    const D3D8InstanceData* d = D3D8InstanceHeaderGetData(r);
    // Counts the serial number, the mesh count and the records, but not the two words before them.
    // Read derives the mesh count from this value, so both must use the same rule.
    const uint32_t recordSize = 4 + D3D8_INSTANCE_DATA_FILE_SIZE * r->meshCount;
    uint8_t head[12];
    WriteU32LE(head, kPlatform);
    WriteU32LE(head + 4, recordSize);
    head[8] = static_cast<uint8_t>(r->serialNumber);
    head[9] = static_cast<uint8_t>(r->serialNumber >> 8);
    head[10] = static_cast<uint8_t>(r->meshCount);
    head[11] = static_cast<uint8_t>(r->meshCount >> 8);
    if (!StreamWrite(stream, head, sizeof head)) return nullptr;
    for (uint32_t i = 0; i < r->meshCount; ++i) {
        uint8_t b[D3D8_INSTANCE_DATA_FILE_SIZE] = {};
        // Materials are stored as positions in the owner's list, since pointers mean nothing on
        // file. A mesh without a material, an owner without a list or a material not in it gives
        // -1 and fails the write.
        const int32_t material = d[i].material && o.materials
                                     ? MaterialListFindMaterialIndex(o.materials, d[i].material)
                                     : -1;
        if (material < 0) return nullptr;
        WriteU32LE(b + 0, d[i].minVertexIndex);
        WriteU32LE(b + 4, d[i].stride);
        WriteU32LE(b + 8, d[i].vertexCount);
        WriteU32LE(b + 12, d[i].indexCount);
        WriteU32LE(b + 16, static_cast<uint32_t>(material));
        WriteU32LE(b + 20, d[i].vertexFormat);
        WriteU32LE(b + 24, d[i].primitiveType);
        // The index and vertex buffer fields (28, 32) stay 0 on file.
        WriteU32LE(b + 36, d[i].baseVertexIndex);
        b[40] = d[i].vertexAlpha;
        b[41] = d[i].fromManager;
        b[42] = d[i].remapped;
        if (!StreamWrite(stream, b, sizeof b)) return nullptr;
    }
    // The data follows only after the last record, which lets Read check every count against the
    // chunk size before it creates a buffer.
    for (uint32_t i = 0; i < r->meshCount; ++i) {
        if (Indexed(o) && !WriteLocked(stream, d[i].indexBuffer, 0, 2 * d[i].indexCount))
            return nullptr;
        // The vertices may sit in the middle of a shared buffer: with a base vertex of 200 and a
        // stride of 32 the lock starts at byte 6400. Indices are read from the start of their
        // buffer.
        if (!WriteLocked(stream, d[i].vertexBuffer, d[i].baseVertexIndex * d[i].stride,
                         d[i].stride * d[i].vertexCount))
            return nullptr;
    }
    return stream;
}

// The destroy function works on the record, so it runs before the block is freed; clearing the
// field keeps the owner from holding a dangling pointer.
void DropRecord(ResourceEntry* entry, ResourceEntry** field) {
    D3D8InstanceDataDestroy(entry);
    EngineFree(entry);
    *field = nullptr;
}

// Reads one mesh's indices into a new index buffer, checking each against
// the mesh's vertex count.
bool ReadIndices(Stream* stream, D3D8InstanceData* d) {
    // No buffer is made for an empty list; the null pointer is what WriteLocked accepts for zero
    // bytes.
    if (d->indexCount == 0) return true;
    if (!D3D8CreateIndexBuffer(d->indexCount, &d->indexBuffer)) return false;
    uint8_t* data = nullptr;
    if (FAILED(d->indexBuffer->Lock(0, 2 * d->indexCount, &data, 0)) || !data) return false;
    const uint32_t bytes = 2 * d->indexCount;
    bool ok = StreamRead(stream, data, bytes) == bytes;
    // Indices count from the mesh's own first vertex, so with 100 vertices 0 to 99 pass and 100
    // ends the loop. The base vertex is not part of them. The buffer is unlocked after a failure
    // too.
    for (uint32_t k = 0; ok && k < d->indexCount; ++k) {
        const uint32_t index = uint32_t{data[2 * k]} | uint32_t{data[2 * k + 1]} << 8;
        ok = index < d->vertexCount;
    }
    d->indexBuffer->Unlock();
    return ok;
}

bool ReadVertices(Stream* stream, D3D8InstanceData* d, bool managed) {
    // Cannot wrap: Read has already checked the 64-bit total of all meshes against the 32-bit
    // chunk size.
    const uint32_t bytes = d->stride * d->vertexCount;
    if (bytes == 0) return true;
    uint32_t lockFlags = D3DLOCK_NOSYSLOCK;
    if (managed) {
        // The manager hands out a range in a buffer and its first vertex, which replaces whatever
        // base vertex the file held.
        if (!D3D8VertexBufferManagerAllocate(d->vertexFormat, bytes, &d->vertexBuffer,
                                             &d->baseVertexIndex))
            return false;
        d->fromManager = 1;
    } else {
        if (!D3D8CreateVertexBuffer(d->vertexFormat, bytes, &d->vertexBuffer)) return false;
        d->baseVertexIndex = 0;
        d->fromManager = 0;
        // Discard drops the contents of the whole buffer, so it is used only for a buffer this
        // mesh has to itself. In the manager's space it would lose the vertices of other meshes.
        lockFlags |= D3DLOCK_DISCARD;
    }
    uint8_t* data = nullptr;
    if (FAILED(d->vertexBuffer->Lock(d->baseVertexIndex * d->stride, bytes, &data, lockFlags)) ||
        !data)
        return false;
    const bool ok = StreamRead(stream, data, bytes) == bytes;
    d->vertexBuffer->Unlock();
    return ok;
}

// Checks the fixed part, replaces the owner's record, reads and checks the mesh records, then
// fills the buffers. A failure up to the mesh count checks leaves the old record in place; once
// the new one is installed, a failure drops it and clears the field.
Stream* Read(Stream* stream, int32_t length, const NativeOwner& o) {
    // Native data that does not hold together; the first reason posted stands.
    auto refuse = []() -> Stream* {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    };
    uint32_t type = 0, size = 0, version = 0;
    if (length < static_cast<int32_t>(CHUNK_HEADER_SIZE) ||
        !StreamReadChunkHeader(stream, &type, &size, &version, nullptr) || type != CHUNK_STRUCT)
        return refuse();
    if (version < LIBRARY_VERSION_MIN || version > LIBRARY_VERSION_MAX) {
        ErrorPost(ERR_ID_WORLD, ERR_BAD_CHUNK_VERSION);
        return nullptr;
    }
    // The length is known to cover the chunk header by now, so the subtraction cannot wrap.
    if (size > static_cast<uint32_t>(length) - CHUNK_HEADER_SIZE || size < 12) return refuse();
    uint8_t head[12];
    if (StreamRead(stream, head, sizeof head) != sizeof head) return refuse();
    const uint32_t recordSize = ReadU32LE(head + 4);
    // The record size must be 4 plus a whole number of records. The sum is taken in 64 bits so
    // that a size close to the 32-bit limit cannot wrap and pass.
    if (ReadU32LE(head) != kPlatform || recordSize < 4 ||
        (recordSize - 4) % D3D8_INSTANCE_DATA_FILE_SIZE != 0 || uint64_t{recordSize} + 8 > size)
        return refuse();
    const uint32_t meshCount = (recordSize - 4) / D3D8_INSTANCE_DATA_FILE_SIZE;
    // The count is stored twice and both must agree. This also limits it to 65535, so the
    // narrowing to 16 bits below loses nothing.
    if (meshCount != (uint32_t{head[10]} | uint32_t{head[11]} << 8)) return refuse();
    if (o.mesh && o.mesh->meshCount != meshCount) return refuse();

    if (*o.field) ResourcesFreeEntry(*o.field);
    const uint32_t entrySize = D3D8InstanceEntrySize(meshCount);
    // Zeroed memory matters: if a record fails to read, the destroy function meets null buffers,
    // not garbage, in the meshes not reached yet.
    auto* entry = static_cast<ResourceEntry*>(EngineCalloc(1, sizeof(ResourceEntry) + entrySize));
    if (!entry) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *entry = {{nullptr, nullptr}, entrySize, o.object, o.field, D3D8InstanceDataDestroy};
    *o.field = entry;
    auto* r = reinterpret_cast<D3D8InstanceHeader*>(entry);
    r->serialNumber = static_cast<uint16_t>(head[8] | head[9] << 8);
    r->meshCount = static_cast<uint16_t>(meshCount);
    D3D8InstanceData* d = D3D8InstanceHeaderGetData(r);

    // Records, checked against the material list and the chunk's length.
    uint64_t dataBytes = 0;
    // Without a material list the count is 0, so even material 0 is out of range and any chunk
    // with a mesh is refused.
    const int32_t materialCount = o.materials ? o.materials->count : 0;
    bool ok = true;
    for (uint32_t i = 0; ok && i < meshCount; ++i) {
        uint8_t b[D3D8_INSTANCE_DATA_FILE_SIZE];
        if (StreamRead(stream, b, sizeof b) != sizeof b) {
            ok = false;
            break;
        }
        const uint32_t material = ReadU32LE(b + 16);
        d[i] = D3D8InstanceData{};
        d[i].minVertexIndex = ReadU32LE(b + 0);
        d[i].stride = ReadU32LE(b + 4);
        d[i].vertexCount = ReadU32LE(b + 8);
        d[i].indexCount = ReadU32LE(b + 12);
        d[i].vertexFormat = ReadU32LE(b + 20);
        d[i].primitiveType = ReadU32LE(b + 24);
        // The file's base vertex, buffer fields and manager flag are not taken over, because they
        // described buffers of the run that wrote them. ReadVertices sets the new values.
        d[i].baseVertexIndex = 0;
        d[i].vertexAlpha = b[40] ? 1 : 0;
        d[i].remapped = b[42] ? 1 : 0;
        // At most 8 texture coordinate sets: the size of more is not defined.
        ok = material < static_cast<uint32_t>(materialCount) && d[i].primitiveType <= 6 &&
             d[i].vertexCount <= 0xFFFF && ((d[i].vertexFormat >> 8) & 0xF) <= 8 &&
             (d[i].vertexCount == 0 || d[i].stride == D3D8VertexSizeFromFVF(d[i].vertexFormat)) &&
             (d[i].vertexFormat & 0x1) == 0;
        // Leaves before the material lookup, which relies on the index having been checked. The
        // vertex limit of 0xFFFF fits 16-bit indices, and the stride must match the vertex format
        // unless the mesh is empty.
        if (!ok) break;
        d[i].material = o.materials->materials[material];
        dataBytes += uint64_t{d[i].stride} * d[i].vertexCount;
        if (Indexed(o)) dataBytes += 2ull * d[i].indexCount;
        else if (d[i].indexCount != d[i].vertexCount) ok = false;
    }
    // Done before any buffer is created, so counts larger than the chunk can hold never lead to an
    // allocation.
    ok = ok && uint64_t{recordSize} + 8 + dataBytes <= size;

    for (uint32_t i = 0; ok && i < meshCount; ++i) {
        ok = (!Indexed(o) || ReadIndices(stream, &d[i])) &&
             ReadVertices(stream, &d[i], o.managedSpace);
        d[i].filled = ok ? 1 : 0;
    }
    if (!ok) {
        DropRecord(entry, o.field);
        return refuse();
    }
    // Anything the chunk holds beyond the data is skipped.
    const uint64_t used = 8 + uint64_t{recordSize} + dataBytes;
    // Measured from the length given by the caller, not the inner chunk's size, so bytes after
    // that chunk are skipped as well. It cannot go below zero, since the used bytes fit the size
    // and the size fits the length.
    const uint64_t rest = uint64_t{static_cast<uint32_t>(length)} - CHUNK_HEADER_SIZE - used;
    if (rest && !StreamSkip(stream, static_cast<uint32_t>(rest))) {
        DropRecord(entry, o.field);
        return refuse();
    }
    return stream;
}

// Fewer than two morph targets means the vertices take space from the manager; with two or more,
// each mesh gets a buffer of its own.
NativeOwner GeometryOwner(Geometry* g) {
    return {g, &g->instanceData, &g->materials, g->mesh, g->morphTargetCount < 2};
}

// Sectors hold no material list, so it comes from the world found through the world list. Without
// that world the list is null, and Read and Write both refuse a record that has meshes.
NativeOwner SectorOwner(WorldSector* s) {
    World* w = WorldSectorGetWorld(s);
    return {s, &s->instanceData, w ? &w->materials : nullptr, s->mesh, true};
}

// A sector whose world is not found reports format 0, which lacks the native flag, so its size is
// 0 and nothing is written.
uint32_t SectorFormat(const WorldSector* s) {
    const World* w = WorldSectorGetWorld(s);
    return w ? w->format : 0;
}

} // namespace

Stream* GeometryNativeDataRead(Stream* stream, int32_t length, void* geometry, int32_t, int32_t) {
    return Read(stream, length, GeometryOwner(static_cast<Geometry*>(geometry)));
}

Stream* GeometryNativeDataWrite(Stream* stream, int32_t, const void* geometry, int32_t, int32_t) {
    // The const is cast away only because NativeOwner holds plain pointers; Write and Size do not
    // change the geometry.
    auto* g = static_cast<Geometry*>(const_cast<void*>(geometry));
    return Write(stream, GeometryOwner(g), g->format);
}

int32_t GeometryNativeDataSize(const void* geometry, int32_t, int32_t) {
    auto* g = static_cast<Geometry*>(const_cast<void*>(geometry));
    return Size(GeometryOwner(g), g->format);
}

// The world that holds the sector must already be in the world list here, because the materials
// are looked up through it.
Stream* WorldSectorNativeDataRead(Stream* stream, int32_t length, void* sector, int32_t, int32_t) {
    return Read(stream, length, SectorOwner(static_cast<WorldSector*>(sector)));
}

Stream* WorldSectorNativeDataWrite(Stream* stream, int32_t, const void* sector, int32_t, int32_t) {
    auto* s = static_cast<WorldSector*>(const_cast<void*>(sector));
    return Write(stream, SectorOwner(s), SectorFormat(s));
}

int32_t WorldSectorNativeDataSize(const void* sector, int32_t, int32_t) {
    auto* s = static_cast<WorldSector*>(const_cast<void*>(sector));
    return Size(SectorOwner(s), SectorFormat(s));
}
