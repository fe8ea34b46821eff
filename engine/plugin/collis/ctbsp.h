// Traversals of collision trees and of the world's sector tree by a line
// segment (clipped as it descends) or a box, and the builder that makes
// collision trees over triangles for tools and tests.
#pragma once

#include <cstdint>

#include "engine/plugin/collis/collisplugin.h"
#include "engine/src/camera.h"
#include "engine/src/plcore/vector.h"

struct Geometry;
struct World;
struct WorldSector;

// Per axis, the slopes of the other two coordinates against it (0 when the
// line does not move along the axis); computed once per query line.
struct CollisionLineSlopes {
    float slope[3][2];
};
void CollisionLineSlopesInit(CollisionLineSlopes* slopes, const Vector3* start, const Vector3* end);

// Called with a leaf's triangle count and first map index; null stops.
using CollisionLeafCallback = void* (*)(int32_t count, int32_t first, void* data);
// Both return false when a callback stopped the traversal.
bool CollisionTreeForAllLineLeaves(const CollisionTree* tree, const Vector3* start,
                                   const Vector3* end, const CollisionLineSlopes* slopes,
                                   CollisionLeafCallback callback, void* data);
bool CollisionTreeForAllBoxLeaves(const CollisionTree* tree, const BoundingBox* box,
                                  CollisionLeafCallback callback, void* data);

// World sectors a line reaches, with the part of the segment inside the
// sector's side of every plane above it; null stops.
using CollisionLineSectorCallback = void* (*)(WorldSector* sector, const Vector3* start,
                                              const Vector3* end, void* data);
using CollisionSectorCallback = void* (*)(WorldSector* sector, void* data);
bool CollisionWorldForAllLineSectors(World* world, const Vector3* start, const Vector3* end,
                                     const CollisionLineSlopes* slopes,
                                     CollisionLineSectorCallback callback, void* data);
bool CollisionWorldForAllBoxSectors(World* world, const BoundingBox* box,
                                    CollisionSectorCallback callback, void* data);
bool CollisionWorldForAllSphereSectors(World* world, const Sphere* sphere,
                                       CollisionSectorCallback callback, void* data);

// Builds one-block collision data over triangles: triangle i has the corners
// vertices[indices[i * stride + k]] for k = 0, 1, 2. Leaves hold at most
// this many triangles; child extents are padded by a small fraction of the
// whole extent so that hits inside the line test's tolerance are kept.
constexpr int32_t COLLISION_BUILD_LEAF_TRIANGLES = 8;
CollisionData* CollisionDataBuild(const Vector3* vertices, const uint16_t* indices, int32_t stride,
                                  int32_t triangleCount);
// Build and attach: the geometry's morph target 0, the sector's own triangles.
CollisionData* CollisionGeometryBuildData(Geometry* geometry);
CollisionData* CollisionWorldSectorBuildData(WorldSector* sector);
