// Dynamic objects in a world: clumps, atomics, lights and cameras carry a
// world extension; atomics and local lights are tied to the world sectors
// their bounds overlap, and a camera keeps the list of sectors in its view.
// Ties and lists are rebuilt by the objects' frame-sync callbacks.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/world/world.h"

struct Atomic;
struct Clump;
struct Light;

constexpr uint32_t PLUGIN_WORLD_OBJECT = 0x509;

// World library error (id 2).
constexpr int32_t ERR_WORLD_CLUMP_NOT_IN_WORLD = 4;

// One atomic or light tied to one world sector: linked into one of the
// sector's three lists and into the object's tie list. A record with a null
// object and sector is a place-holder that walks skip.
struct SectorTie {
    EngineLink sectorLink;
    void* object;
    EngineLink objectLink;
    WorldSector* sector;
};

// The tie module's (0x509) slice of the engine instance.
struct SectorTieModuleGlobals {
    FreeList* atomicTies; // 256 per block
    FreeList* lightTies;  // 32 per block
    uint32_t visitStamp;
};

// World extensions (plugin 0x509).
struct CameraWorldExtension {
    WorldSector** visibleSectors;
    int32_t capacity;
    int32_t count;
    World* world;
    CameraUpdateHook savedBeginUpdate;
    CameraUpdateHook savedEndUpdate;
    ObjectFrameSyncCallback savedSync;
    EngineLink inWorldLink; // in the world's camera list while in a world
};
struct AtomicWorldExtension {
    World* world;
    ObjectFrameSyncCallback savedSync;
    // The atomic's ties are in the sectors' collision-atomic lists.
    uint32_t tiedForCollision;
};
struct ClumpWorldExtension {
    World* world;
    uint32_t visitStamp;
};
struct LightWorldExtension {
    World* world;
    ObjectFrameSyncCallback savedSync;
};

// Visible sectors are added this many at a time.
constexpr int32_t CAMERA_VISIBLE_SECTOR_GROWTH = 50;

void* SectorTieModuleOpen(void* instance, int32_t offset, int32_t size);
void* SectorTieModuleClose(void* instance, int32_t offset, int32_t size);
SectorTieModuleGlobals* SectorTieModuleGetGlobals();

// Constructors, destructors and copiers of the four world extensions.
void* CameraWorldConstructor(void* camera, int32_t offset, int32_t size);
void* CameraWorldDestructor(void* camera, int32_t offset, int32_t size);
void* CameraWorldCopier(void* destination, const void* source, int32_t offset, int32_t size);
void* AtomicWorldConstructor(void* atomic, int32_t offset, int32_t size);
void* AtomicWorldDestructor(void* atomic, int32_t offset, int32_t size);
void* AtomicWorldCopier(void* destination, const void* source, int32_t offset, int32_t size);
void* ClumpWorldConstructor(void* clump, int32_t offset, int32_t size);
void* ClumpWorldDestructor(void* clump, int32_t offset, int32_t size);
void* ClumpWorldCopier(void* destination, const void* source, int32_t offset, int32_t size);
void* LightWorldConstructor(void* light, int32_t offset, int32_t size);
void* LightWorldDestructor(void* light, int32_t offset, int32_t size);
void* LightWorldCopier(void* destination, const void* source, int32_t offset, int32_t size);

// Registers, in order, the tie module and the camera, atomic, clump and
// light extensions; false when a registration is refused.
bool WorldObjectRegisterPlugins();

World* WorldAddClump(World* world, Clump* clump);
World* WorldRemoveClump(World* world, Clump* clump);
World* WorldAddLight(World* world, Light* light);
World* WorldRemoveLight(World* world, Light* light);
World* WorldAddCamera(World* world, Camera* camera);
World* WorldRemoveCamera(World* world, Camera* camera);

World* ClumpGetWorld(const Clump* clump);
World* AtomicGetWorld(const Atomic* atomic);
World* LightGetWorld(const Light* light);
World* CameraGetWorld(const Camera* camera);
CameraWorldExtension* CameraGetWorldExtension(const Camera* camera);

using AtomicSectorCallback = WorldSector* (*)(WorldSector* sector, void* data);
using SectorAtomicCallback = Atomic* (*)(Atomic* atomic, void* data);
Atomic* AtomicForAllWorldSectors(Atomic* atomic, AtomicSectorCallback callback, void* data);
WorldSector* WorldSectorForAllCollisionAtomics(WorldSector* sector, SectorAtomicCallback callback,
                                               void* data);
// The same walk, calling back only for the atomics that `wants` answers true
// for (a test that may change no sector's list): the others cost no place-holder.
using SectorAtomicFilter = bool (*)(Atomic* atomic, void* data);
WorldSector* WorldSectorForAllWantedCollisionAtomics(WorldSector* sector, SectorAtomicFilter wants,
                                                     SectorAtomicCallback callback, void* data);
Camera* CameraForAllWorldSectorsInView(Camera* camera, WorldSectorCallback callback, void* data);
Camera* CameraNotifyVisibleClumps(Camera* camera, void* data);

// Used by the world itself: unties everything tied to a sector, and takes
// every clump, light and camera out of a world that is being destroyed.
void WorldSectorUntieAll(WorldSector* sector);
void WorldRemoveAllObjects(World* world);
