// Worlds: the static scene cut by a tree of axis-aligned planes. Inner nodes
// are plane sectors, leaves are world sectors holding the vertices and
// triangles of their region. Dynamic objects are tied to the world sectors
// they overlap (worldobj.h).
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/src/plcore/tkreg.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"

struct Stream;
struct MeshHeader;
struct ResourceEntry;
struct Pipeline;
struct WorldSector;

constexpr uint32_t ENGINE_MODULE_WORLD = 0x507;
constexpr uint32_t ENGINE_MODULE_SECTOR = 0x50A;
constexpr uint32_t ENGINE_MODULE_WORLD_READER = 0x50B;

// Private flag: the world, its sectors and their arrays are one allocation.
constexpr uint8_t WORLD_PRIVATE_ONE_BLOCK = 0x01;
// Format bit: plane sectors carry the extents of both sides.
constexpr uint32_t WORLD_PLANE_EXTENTS = 0x40000000;

enum WorldRenderOrder : int32_t {
    WORLD_RENDER_FRONT_TO_BACK = 1,
    WORLD_RENDER_BACK_TO_FRONT = 2,
};

// Plane-sector axes: the byte offset of the coordinate in a Vector3.
constexpr int32_t SECTOR_AXIS_X = 0;
constexpr int32_t SECTOR_AXIS_Y = 4;
constexpr int32_t SECTOR_AXIS_Z = 8;
constexpr int32_t SECTOR_TYPE_WORLD = -1;

// Paths from the root cross at most this many plane sectors.
constexpr int32_t WORLD_SECTOR_STACK_DEPTH = 63;

// The common head of both kinds of sector: negative types are world sectors.
struct Sector {
    int32_t type;
};

struct PlaneSector {
    int32_t type; // the split axis
    float value;
    Sector* leftChild; // the side of lower coordinates
    Sector* rightChild;
    float leftValue;  // how far the left side reaches up
    float rightValue; // how far the right side reaches down
};

struct WorldTriangle {
    uint16_t materialIndex; // relative to the sector's window base
    uint16_t vertex[3];
};

// Three signed bytes x, y, z (divide by 128) and a fourth byte.
struct PackedNormal {
    int8_t x;
    int8_t y;
    int8_t z;
    uint8_t pad;
};

struct WorldSector {
    int32_t type; // SECTOR_TYPE_WORLD
    WorldTriangle* triangles;
    Vector3* vertices;
    PackedNormal* normals;
    TexCoords* texCoords[GEOMETRY_MAX_TEXCOORD_SETS];
    RGBA* prelitColors;
    ResourceEntry* instanceData;
    EngineLink collisionAtomics; // ties of atomics with the collision-test flag
    EngineLink otherAtomics;
    EngineLink lights;            // ties of local lights
    BoundingBox boundingBox;      // the region the planes above cut out
    BoundingBox tightBoundingBox; // the box of its own vertices
    MeshHeader* mesh;
    Pipeline* pipeline;
    uint16_t materialWindowBase;
    uint16_t vertexCount;
    uint16_t triangleCount;
};

using WorldSectorRenderCallback = WorldSector* (*)(WorldSector* sector);
struct Atomic;
// Answers true when nothing of the atomic can be seen from the camera because
// something opaque drawn in the same frame covers it.
using WorldOcclusionCallback = bool (*)(const Camera* camera, Atomic* atomic, void* data);

struct World {
    ObjectHeader object; // type 7
    uint32_t format;     // geometry format flags, set count in bits 16-23, WORLD_PLANE_EXTENTS
    int32_t renderOrder;
    MaterialList materials;
    Sector* root;
    int32_t texCoordSetCount;
    int32_t clumpCount;
    EngineLink* currentClumpLink; // iteration cursor kept valid by WorldRemoveClump
    EngineLink clumps;
    EngineLink localLights;  // types 0x80 and above
    EngineLink globalLights; // types below 0x80
    Vector3 origin;
    BoundingBox boundingBox;
    WorldSectorRenderCallback renderCallback;
    Pipeline* pipeline; // for sectors without their own
    EngineLink cameras; // cameras added to the world, so that destroying it lets them go
    WorldOcclusionCallback occluded; // null: only the frustum culls
    void* occlusionData;
};

inline bool SectorIsWorldSector(const Sector* s) { return s->type < 0; }
inline WorldSector* SectorAsWorldSector(Sector* s) { return reinterpret_cast<WorldSector*>(s); }
inline PlaneSector* SectorAsPlaneSector(Sector* s) { return reinterpret_cast<PlaneSector*>(s); }
inline Sector* WorldSectorAsSector(WorldSector* s) { return reinterpret_cast<Sector*>(s); }
inline Sector* PlaneSectorAsSector(PlaneSector* s) { return reinterpret_cast<Sector*>(s); }

// The coordinate of `v` on a plane sector's axis.
inline float VectorAxisValue(const Vector3& v, int32_t axis) {
    return axis == SECTOR_AXIS_X ? v.x : axis == SECTOR_AXIS_Y ? v.y : v.z;
}
inline float* VectorAxisPointer(Vector3* v, int32_t axis) {
    return axis == SECTOR_AXIS_X ? &v->x : axis == SECTOR_AXIS_Y ? &v->y : &v->z;
}

World* WorldCreate(const BoundingBox* box);
int32_t WorldDestroy(World* world);
World* WorldStreamRead(Stream* stream);
World* WorldRender(World* world);

World* WorldSetSectorRenderCallback(World* world, WorldSectorRenderCallback callback);
WorldSectorRenderCallback WorldGetSectorRenderCallback(const World* world);
// Atomics in the frustum that the callback finds hidden are left out of
// WorldRender (null: none is).
World* WorldSetOcclusionCallback(World* world, WorldOcclusionCallback callback, void* data);
WorldSector* WorldSectorDefaultRenderCallback(WorldSector* sector);

using WorldSectorCallback = WorldSector* (*)(WorldSector* sector, void* data);
using WorldMaterialCallback = Material* (*)(Material* material, void* data);
World* WorldForAllWorldSectors(World* world, WorldSectorCallback callback, void* data);
World* WorldForAllMaterials(World* world, WorldMaterialCallback callback, void* data);
struct Light;
using WorldLightCallback = Light* (*)(Light* light, void* data);
World* WorldForAllLights(World* world, WorldLightCallback callback, void* data);

inline int32_t WorldSectorGetTriangleCount(const WorldSector* sector) {
    return sector->triangleCount;
}
World* WorldSectorGetWorld(const WorldSector* sector);
World* WorldSetSectorBoundingBoxes(World* world);
World* WorldBuildSectorMeshes(World* world);

// Plugins of worlds and world sectors.
int32_t WorldRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy);
int32_t WorldSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize);
int32_t WorldSetStreamRightsCallback(uint32_t id, PluginStreamRights rights);
int32_t WorldGetPluginOffset(uint32_t id);
PluginRegistry* WorldGetRegistry();
int32_t WorldSectorRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                                  PluginDestructor destructor, PluginCopier copy);
int32_t WorldSectorSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                      PluginStreamGetSize getSize);
int32_t WorldSectorSetStreamRightsCallback(uint32_t id, PluginStreamRights rights);
int32_t WorldSectorGetPluginOffset(uint32_t id);
PluginRegistry* WorldSectorGetRegistry();

// Pipeline-owner records read from a world's or a sector's extension. Each
// is cleared before the object's extension is read; a non-zero plugin id
// afterwards makes the reader call that plugin's rights callback.
MaterialPipelineOwner* WorldGetPendingPipelineOwner();
MaterialPipelineOwner* WorldSectorGetPendingPipelineOwner();
// Stream callbacks of the pipeline-owner sub-chunk (PLUGIN_PIPELINE_OWNER)
// of worlds and of world sectors: they fill the pending records above.
Stream* WorldPipelineOwnerStreamRead(Stream* stream, int32_t length, void* world, int32_t offset,
                                     int32_t size);
Stream* WorldPipelineOwnerStreamWrite(Stream* stream, int32_t length, const void* world,
                                      int32_t offset, int32_t size);
int32_t WorldPipelineOwnerStreamGetSize(const void* world, int32_t offset, int32_t size);
Stream* WorldSectorPipelineOwnerStreamRead(Stream* stream, int32_t length, void* sector,
                                           int32_t offset, int32_t size);
Stream* WorldSectorPipelineOwnerStreamWrite(Stream* stream, int32_t length, const void* sector,
                                            int32_t offset, int32_t size);
int32_t WorldSectorPipelineOwnerStreamGetSize(const void* sector, int32_t offset, int32_t size);

// Stream callbacks of a sector's mesh sub-chunk (PLUGIN_MESH_STREAM): the
// mesh header with the material list of the world that holds the sector.
Stream* WorldSectorMeshStreamRead(Stream* stream, int32_t length, void* sector, int32_t offset,
                                  int32_t size);
Stream* WorldSectorMeshStreamWrite(Stream* stream, int32_t length, const void* sector,
                                   int32_t offset, int32_t size);
int32_t WorldSectorMeshStreamGetSize(const void* sector, int32_t offset, int32_t size);

// The world module (0x507) keeps the world list; the sector (0x50A) and
// world-reader (0x50B) modules only count their opens.
struct WorldListEntry {
    World* world;
    int32_t size; // bytes of the world's allocation
    EngineLink link;
};
struct WorldModuleGlobals {
    FreeList* entries;
    EngineLink worlds;
};
void* WorldModuleOpen(void* instance, int32_t offset, int32_t size);
void* WorldModuleClose(void* instance, int32_t offset, int32_t size);
void* WorldSectorModuleOpen(void* instance, int32_t offset, int32_t size);
void* WorldSectorModuleClose(void* instance, int32_t offset, int32_t size);
void* WorldReaderModuleOpen(void* instance, int32_t offset, int32_t size);
void* WorldReaderModuleClose(void* instance, int32_t offset, int32_t size);

// Internal to the world library: the list, the sector walk, and the
// releasing of a world's sectors shared by destroy and a failed read.
WorldModuleGlobals* WorldModuleGetGlobals();
bool WorldListAdd(World* world, int32_t size);
void WorldListRemove(World* world);
void WorldReleaseSectors(World* world, bool oneBlock);
