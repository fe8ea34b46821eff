// Intersection queries: a line, point, sphere, box or an atomic's bounding
// sphere against the static world's triangles, the world's atomics or one
// atomic's triangles. Every hit goes to a callback; a null result stops the
// whole query, which still returns its object. No query allocates.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/plcore/vector.h"
#include "engine/tool/pick/pick.h"

struct Atomic;
struct World;
struct WorldSector;

enum IntersectionType : uint32_t {
    INTERSECT_NONE = 0,
    INTERSECT_LINE = 1,
    INTERSECT_POINT = 2,
    INTERSECT_SPHERE = 3,
    INTERSECT_BOX = 4,
    INTERSECT_ATOMIC = 5,
};

struct Intersection {
    union {
        Line line;
        Vector3 point;
        Sphere sphere;
        BoundingBox box;
        Atomic* object;
    } t;
    uint32_t type;
};

// What a triangle callback receives; valid only during the call.
struct CollisionTriangle {
    Vector3 normal; // unit (T1 - T0) x (T2 - T0)
    Vector3 point;  // T0
    int32_t index;  // in its geometry or world sector
    const Vector3* vertices[3];
};

using CollisionWorldTriangleCallback = Intersection* (*)(Intersection* intersection,
                                                         WorldSector* sector,
                                                         CollisionTriangle* triangle,
                                                         float distance, void* data);
using CollisionWorldAtomicCallback = Atomic* (*)(Intersection* intersection, WorldSector* sector,
                                                 Atomic* atomic, float distance, void* data);
using CollisionAtomicTriangleCallback = Intersection* (*)(Intersection* intersection,
                                                          CollisionTriangle* triangle,
                                                          float distance, void* data);

// Static triangles touched by a line, sphere, box or atomic (types 1, 3, 4,
// 5), in world space. Distances: fraction along the line; signed plane
// distance of the centre over the radius; 0 for a box.
World* CollisionWorldForAllIntersections(World* world, Intersection* intersection,
                                         CollisionWorldTriangleCallback callback, void* data);
// Atomics with the collision-test flag whose world bounding spheres the
// primitive (types 1 to 5) touches, each reported once.
World* CollisionWorldForAllAtomicIntersections(World* world, Intersection* intersection,
                                               CollisionWorldAtomicCallback callback, void* data);
// Triangles of an atomic's geometry touched by a line, sphere or atomic
// (types 1, 3, 5), reported in the atomic's model space.
Atomic* CollisionAtomicForAllIntersections(Atomic* atomic, Intersection* intersection,
                                           CollisionAtomicTriangleCallback callback, void* data);
