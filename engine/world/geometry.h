// Geometry: reference-counted triangle meshes with morph targets, prelit
// colours, texture coordinates, a material list and the per-material mesh
// header rebuilt after the triangles were locked.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/tkreg.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/material.h"

struct Stream;
struct MeshHeader;
struct ResourceEntry;
struct Geometry;

constexpr uint32_t ENGINE_MODULE_GEOMETRY = 0x503;

// World library error (id 2).
constexpr int32_t ERR_WORLD_TOO_MANY_VERTICES = 6;

// Format flags.
constexpr uint32_t GEOMETRY_TRIANGLE_STRIPS = 0x01;
constexpr uint32_t GEOMETRY_HAS_POSITIONS = 0x02;
constexpr uint32_t GEOMETRY_ONE_TEXCOORD_SET = 0x04;
constexpr uint32_t GEOMETRY_HAS_PRELIT = 0x08;
constexpr uint32_t GEOMETRY_HAS_NORMALS = 0x10;
constexpr uint32_t GEOMETRY_LIT = 0x20;
constexpr uint32_t GEOMETRY_MODULATE_MATERIAL_COLOR = 0x40;
constexpr uint32_t GEOMETRY_MULTI_TEXCOORD_SETS = 0x80;
constexpr uint32_t GEOMETRY_TEXCOORD_COUNT_MASK = 0x00FF0000;
constexpr uint32_t GEOMETRY_NATIVE_DATA = 0x01000000;

// Lock flags.
constexpr uint16_t GEOMETRY_LOCK_TRIANGLES = 0x0001;
constexpr uint16_t GEOMETRY_LOCK_POSITIONS = 0x0002;
constexpr uint16_t GEOMETRY_LOCK_NORMALS = 0x0004;
constexpr uint16_t GEOMETRY_LOCK_PRELIT = 0x0008;
constexpr uint16_t GEOMETRY_LOCK_TEXCOORDS = 0x0FF0;
constexpr uint16_t GEOMETRY_LOCK_ALL = 0x0FFF;
constexpr uint16_t GeometryLockTexCoords(int32_t set) { return static_cast<uint16_t>(0x10 << set); }

constexpr int32_t GEOMETRY_MAX_TEXCOORD_SETS = 8;
constexpr int32_t GEOMETRY_MAX_VERTICES = 65535;
constexpr uint16_t GEOMETRY_NO_MATERIAL = 0xFFFF;

struct Triangle {
    uint16_t vertex[3];
    uint16_t materialIndex;
};

struct TexCoords {
    float u;
    float v;
};

struct MorphTarget {
    Geometry* geometry;
    Sphere boundingSphere;
    Vector3* positions;
    Vector3* normals;
};

struct Geometry {
    ObjectHeader object;
    uint32_t format;
    uint16_t lockFlags;
    int16_t refCount;
    int32_t triangleCount;
    int32_t vertexCount;
    int32_t morphTargetCount;
    int32_t texCoordSetCount;
    MaterialList materials;
    Triangle* triangles;
    RGBA* prelitColors;
    TexCoords* texCoords[GEOMETRY_MAX_TEXCOORD_SETS];
    MeshHeader* mesh;
    ResourceEntry* instanceData;
    MorphTarget* morphTargets;
    // In memory only. Every unlock that follows a lock raises the lock
    // serial and keeps the flags locked since the previous unlock, so each of
    // several records made from the geometry can catch up once per change,
    // whoever clears lockFlags first.
    uint16_t pendingLockFlags;
    uint16_t lockSerialFlags;
    uint32_t lockSerial;
    // In memory only: set by a watcher of still models; an unlock after a
    // lock, a triangle's new material or new morph targets then count as a
    // watched change (EngineWatchedChanges). Code that changes the geometry
    // otherwise (its format, its material list) calls GeometryNoteChange.
    uint8_t watched;
};

inline void GeometryNoteChange(const Geometry* geometry) {
    if (geometry->watched) EngineCountWatchedChange();
}

Geometry* GeometryCreate(int32_t vertexCount, int32_t triangleCount, uint32_t format);
Geometry* GeometryCreateEmpty(float radius);
int32_t GeometryAddMorphTargets(Geometry* geometry, int32_t count);
Geometry* GeometryAddRef(Geometry* geometry);
int32_t GeometryDestroy(Geometry* geometry);
Geometry* GeometryLock(Geometry* geometry, uint16_t lockFlags);
Geometry* GeometryUnlock(Geometry* geometry);
// The lock flags of the changes made since the lock serial `serial`: none
// when it is current, the last change's flags when it is one behind, and
// every flag when more changes were missed.
inline uint16_t GeometryLockFlagsSince(const Geometry* geometry, uint32_t serial) {
    if (serial == geometry->lockSerial) return 0;
    return serial + 1 == geometry->lockSerial ? geometry->lockSerialFlags : GEOMETRY_LOCK_ALL;
}
Geometry* GeometrySetTriangleMaterial(Geometry* geometry, Triangle* triangle, Material* material);
Material* GeometryGetTriangleMaterial(const Geometry* geometry, const Triangle* triangle);
using GeometryMaterialCallback = Material* (*)(Material* material, void* data);
Geometry* GeometryForAllMaterials(Geometry* geometry, GeometryMaterialCallback callback,
                                  void* data);

// Texture-coordinate set count and stored format of a format argument.
int32_t GeometryTexCoordSetCount(uint32_t format);
uint32_t GeometryStoredFormat(uint32_t format);

int32_t GeometryRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopier copy);
int32_t GeometrySetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                   PluginStreamGetSize getSize);
int32_t GeometryGetPluginOffset(uint32_t id);
PluginRegistry* GeometryGetRegistry();

int32_t GeometryStreamGetSize(const Geometry* geometry);
const Geometry* GeometryStreamWrite(const Geometry* geometry, Stream* stream);
Geometry* GeometryStreamRead(Stream* stream);

// Stream callbacks of the geometry's mesh sub-chunk (plugin id 0x50E): the
// mesh header with the geometry's material list.
Stream* GeometryMeshStreamRead(Stream* stream, int32_t length, void* geometry, int32_t offset,
                               int32_t size);
Stream* GeometryMeshStreamWrite(Stream* stream, int32_t length, const void* geometry,
                                int32_t offset, int32_t size);
int32_t GeometryMeshStreamGetSize(const void* geometry, int32_t offset, int32_t size);

// The geometry module keeps no data beyond its open count.
void* GeometryModuleOpen(void* instance, int32_t offset, int32_t size);
void* GeometryModuleClose(void* instance, int32_t offset, int32_t size);
