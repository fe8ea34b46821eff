// Region boxes of the sectors and the visibility sub-chunks of worlds and
// world sectors.
#include <cstring>

#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"

namespace {

// Walks down the tree, handing each child its share of the box, and stores the box on reaching a
// world sector. A null child or a branch deeper than WORLD_SECTOR_STACK_DEPTH ends quietly, so
// sectors below it keep the region they had.
void Regions(Sector* sector, const BoundingBox& box, int32_t depth) {
    if (!sector || depth > WORLD_SECTOR_STACK_DEPTH) return;
    if (SectorIsWorldSector(sector)) {
        PVSSectorGetData(SectorAsWorldSector(sector))->region = box;
        return;
    }
    const PlaneSector* plane = SectorAsPlaneSector(sector);
    // Both halves start as the whole box and lose one side at the plane. With x from 0 to 100 and
    // an x plane at 40, left gets 0 to 40 and right 40 to 100, so the plane itself lies in both.
    BoundingBox left = box, right = box;
    *VectorAxisPointer(&left.maximum, plane->type) = plane->value;
    *VectorAxisPointer(&right.minimum, plane->type) = plane->value;
    Regions(plane->leftChild, left, depth + 1);
    Regions(plane->rightChild, right, depth + 1);
}

// Clears pointer and length together: the writer and the visibility test take a positive mapLength
// to mean that map is there.
void FreeMap(PVSSectorData* d) {
    if (d->map) EngineFree(d->map);
    d->map = nullptr;
    d->mapLength = 0;
}

} // namespace

// Regions are stored copies, so a later change to the tree or the world's box needs another call.
World* PVSWorldComputeRegions(World* world) {
    Regions(world->root, world->boundingBox, 0);
    return world;
}

void* PVSSectorConstructor(void* sector, int32_t, int32_t) {
    // The region is left alone: a created world constructs itself before
    // its sector and has set it already (sectors arrive zeroed).
    PVSSectorData* d = PVSSectorGetData(static_cast<WorldSector*>(sector));
    // With id -1 the sector reports a stream size of 0 and counts as not visible once a viewing
    // sector is set.
    d->sectorId = -1;
    d->mapLength = 0;
    d->streamWord = 0;
    d->map = nullptr;
    return sector;
}

void* PVSSectorDestructor(void* sector, int32_t, int32_t) {
    PVSSectorData* d = PVSSectorGetData(static_cast<WorldSector*>(sector));
    FreeMap(d);
    d->sectorId = -1;
    PVSModuleState* state = PVSGetModuleState();
    // PVSIsSectorVisible reads through this pointer, so it must not outlive the sector. With it
    // null, everything counts as visible.
    if (state->viewingSector == sector) state->viewingSector = nullptr;
    return sector;
}

Stream* PVSWorldStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    uint8_t body[PVS_WORLD_CHUNK_SIZE];
    if (length < PVS_WORLD_CHUNK_SIZE || StreamRead(stream, body, sizeof body) != sizeof body) {
        return nullptr;
    }
    auto* world = static_cast<World*>(object);
    PVSWorldData* d = PVSWorldGetData(world);
    // Only the first word is used. Regions are not part of the chunk, so they are worked out again
    // from the world's tree.
    d->hasPVS = static_cast<int32_t>(ReadU32LE(body));
    // The stored culling flag is not taken up: culling starts off.
    PVSWorldComputeRegions(world);
    return stream;
}

Stream* PVSWorldStreamWrite(Stream* stream, int32_t, const void* world, int32_t, int32_t) {
    const PVSWorldData* d = PVSWorldGetData(static_cast<const World*>(world));
    uint8_t body[PVS_WORLD_CHUNK_SIZE];
    WriteU32LE(body, static_cast<uint32_t>(d->hasPVS));
    WriteU32LE(body + 4, static_cast<uint32_t>(d->cullingOn));
    return StreamWrite(stream, body, sizeof body);
}

// The size matches the two words PVSWorldStreamWrite puts out; a world without visibility data
// asks for no bytes.
int32_t PVSWorldStreamGetSize(const void* world, int32_t, int32_t) {
    return PVSWorldGetData(static_cast<const World*>(world))->hasPVS ? PVS_WORLD_CHUNK_SIZE : 0;
}

Stream* PVSSectorStreamRead(Stream* stream, int32_t length, void* sector, int32_t, int32_t) {
    uint8_t head[PVS_SECTOR_CHUNK_HEAD_SIZE];
    if (length < PVS_SECTOR_CHUNK_HEAD_SIZE ||
        StreamRead(stream, head, sizeof head) != sizeof head) {
        return nullptr;
    }
    const auto id = static_cast<int32_t>(ReadU32LE(head));
    const auto mapLength = static_cast<int32_t>(ReadU32LE(head + 4));
    // Words above INT32_MAX turn negative in the casts and are refused here, apart from an id of
    // -1. A length of 20 leaves 8 bytes for the map, so a mapLength of 9 fails.
    if (id < -1 || mapLength < 0 || mapLength > length - PVS_SECTOR_CHUNK_HEAD_SIZE) {
        return nullptr;
    }
    PVSSectorData* d = PVSSectorGetData(static_cast<WorldSector*>(sector));
    // Freed only after the head has passed its checks, so a bad head leaves the sector's earlier
    // data as it was.
    FreeMap(d); // a repeated sub-chunk replaces the first
    d->sectorId = id;
    d->streamWord = static_cast<int32_t>(ReadU32LE(head + 8));
    if (mapLength == 0) return stream;
    auto* map = static_cast<uint8_t*>(EngineMalloc(static_cast<size_t>(mapLength)));
    if (!map) {
        // Without memory the sector keeps no map and the bytes are passed over.
        ErrorPost(ERR_ID_GENERAL, ERR_OUT_OF_MEMORY);
        return StreamSkip(stream, static_cast<uint32_t>(mapLength));
    }
    if (StreamRead(stream, map, static_cast<uint32_t>(mapLength)) !=
        static_cast<uint32_t>(mapLength)) {
        EngineFree(map);
        return nullptr;
    }
    // Attached only once fully read; a short read leaves the sector with its new id but no map.
    d->map = map;
    d->mapLength = mapLength;
    return stream;
}

// The order of id, map length, stream word and map bytes must stay in step with
// PVSSectorStreamRead.
Stream* PVSSectorStreamWrite(Stream* stream, int32_t, const void* sector, int32_t, int32_t) {
    const PVSSectorData* d = PVSSectorGetData(static_cast<const WorldSector*>(sector));
    uint8_t head[PVS_SECTOR_CHUNK_HEAD_SIZE];
    WriteU32LE(head, static_cast<uint32_t>(d->sectorId));
    WriteU32LE(head + 4, static_cast<uint32_t>(d->mapLength));
    WriteU32LE(head + 8, static_cast<uint32_t>(d->streamWord));
    if (!StreamWrite(stream, head, sizeof head)) return nullptr;
    if (d->mapLength > 0 && !StreamWrite(stream, d->map, static_cast<uint32_t>(d->mapLength))) {
        return nullptr;
    }
    return stream;
}

// A sector with a 16-byte map takes 12 + 16 = 28 bytes; one without an id takes none.
int32_t PVSSectorStreamGetSize(const void* sector, int32_t, int32_t) {
    const PVSSectorData* d = PVSSectorGetData(static_cast<const WorldSector*>(sector));
    return d->sectorId == -1 ? 0 : PVS_SECTOR_CHUNK_HEAD_SIZE + d->mapLength;
}
