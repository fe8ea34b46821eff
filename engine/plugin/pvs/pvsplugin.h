// Potentially visible sets: every world sector may carry a bit map of the
// sectors that can be seen from anywhere inside it. Given a view position
// the plugin picks the viewing sector and, while culling is on, the world
// renders only the sectors whose bits are set in that sector's map.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/world.h"

struct Stream;

// The world's slice.
struct PVSWorldData {
    int32_t hasPVS;
    int32_t cullingOn;
    WorldSectorRenderCallback keptCallback; // replaced by PVSSectorRender while culling
};

// A world sector's slice.
struct PVSSectorData {
    int32_t sectorId;   // bit index in every map; -1 without visibility data
    int32_t mapLength;  // bytes in map
    int32_t streamWord; // carried through streams unchanged
    uint8_t* map;       // bit i (byte i / 8, bit i % 8 from the lowest) set: sector i may be seen
    BoundingBox region; // the world's box cut down the tree by the plane values
};

// Bytes of the sub-chunks: the world's, and a sector's before its map.
constexpr int32_t PVS_WORLD_CHUNK_SIZE = 8;
constexpr int32_t PVS_SECTOR_CHUNK_HEAD_SIZE = 12;

// Registers the world and sector slices with their stream callbacks; call
// after the world library's attach and before EngineOpen.
bool PVSPluginAttach();

// Each of these makes `world` the current world.
int32_t PVSWorldHasData(World* world);
WorldSector* PVSWorldSetViewPosition(World* world, const Vector3* position);
World* PVSWorldEnable(World* world);
World* PVSWorldDisable(World* world);

// Whether `sector` may be seen from the viewing sector. Everything is
// visible before a view position is set; sectors without an id, ids past
// the viewing sector's map and a viewing sector without a map see nothing.
int32_t PVSIsSectorVisible(const WorldSector* sector);
// The sector render callback installed while culling is on.
WorldSector* PVSSectorRender(WorldSector* sector);

// The current world and its viewing sector (null before a view position).
World* PVSGetCurrentWorld();
WorldSector* PVSGetViewingSector();

PVSWorldData* PVSWorldGetData(const World* world);
PVSSectorData* PVSSectorGetData(const WorldSector* sector);

// ---- pvsauxplugin: regions and streams ------------------------------------

// Sets every sector's region from the world's box and the plane values.
World* PVSWorldComputeRegions(World* world);

Stream* PVSWorldStreamRead(Stream* stream, int32_t length, void* world, int32_t offset,
                           int32_t size);
Stream* PVSWorldStreamWrite(Stream* stream, int32_t length, const void* world, int32_t offset,
                            int32_t size);
int32_t PVSWorldStreamGetSize(const void* world, int32_t offset, int32_t size);
// A map longer than its sub-chunk, or an id below -1, fails the read.
Stream* PVSSectorStreamRead(Stream* stream, int32_t length, void* sector, int32_t offset,
                            int32_t size);
Stream* PVSSectorStreamWrite(Stream* stream, int32_t length, const void* sector, int32_t offset,
                             int32_t size);
int32_t PVSSectorStreamGetSize(const void* sector, int32_t offset, int32_t size);

// Slice constructors and destructors.
void* PVSWorldConstructor(void* world, int32_t offset, int32_t size);
void* PVSWorldDestructor(void* world, int32_t offset, int32_t size);
void* PVSSectorConstructor(void* sector, int32_t offset, int32_t size);
void* PVSSectorDestructor(void* sector, int32_t offset, int32_t size);

// Internal: the module state shared by the two source files.
struct PVSModuleState {
    int32_t worldOffset = -1;
    int32_t sectorOffset = -1;
    World* currentWorld = nullptr;
    WorldSector* viewingSector = nullptr;
    Vector3 viewPosition{0, 0, 0};
};
PVSModuleState* PVSGetModuleState();
// Makes `world` current; a change of world forgets the viewing sector.
void PVSMakeCurrent(World* world);
