// World queries: static triangles through the sector tree and the sectors'
// collision trees, and the atomics tied to the sectors a primitive reaches.
#include "engine/plugin/collis/collision.h"

#include <cmath>

#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/collis/ctbsp.h"
#include "engine/plugin/collis/cttri.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/err.h"
#include "engine/tool/intsec/intsec.h"
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"

namespace {
void PostUnsupported() { ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), 0); }

// ---- triangles ---------------------------------------------------------------

struct TriangleQuery {
    Intersection* intersection;
    CollisionWorldTriangleCallback callback;
    void* data;
    // Set by Enter before each tree walk; SectorLeaf needs it to turn map indices into triangles
    // and vertices.
    WorldSector* sector;
    const CollisionData* collision;
    Vector3 start, delta; // the whole line
    CollisionLineSlopes slopes;
    Sphere sphere;
    // For a sphere query this is the box around it: it steers the sector and tree walks, while
    // SectorLeaf makes the exact test with the sphere.
    BoundingBox box;
    uint32_t test; // INTERSECT_LINE, INTERSECT_SPHERE or INTERSECT_BOX
};

// Tests the triangles of a map run of the current sector.
void* SectorLeaf(int32_t count, int32_t first, void* data) {
    auto* q = static_cast<TriangleQuery*>(data);
    const WorldSector* s = q->sector;
    for (int32_t i = first; i < first + count; ++i) {
        const int32_t index = q->collision->triangleMap[i];
        const WorldTriangle& t = s->triangles[index];
        const Vector3* p0 = &s->vertices[t.vertex[0]];
        const Vector3* p1 = &s->vertices[t.vertex[1]];
        const Vector3* p2 = &s->vertices[t.vertex[2]];
        float distance = 0.0f;
        Vector3 normal;
        const Vector3* known = nullptr;
        if (q->test == INTERSECT_LINE) {
            // Tested against the whole line and not the ends given to LineSector, so distances
            // from different sectors share one scale and can be compared.
            if (!LineIntersectTriangle(&q->start, &q->delta, p0, p1, p2, &distance)) continue;
        } else if (q->test == INTERSECT_SPHERE) {
            if (!SphereIntersectTriangle(&q->sphere, p0, p1, p2, &normal, &distance)) continue;
            distance = CollisionSphereDistance(distance, q->sphere.radius);
            known = &normal;
        } else if (!BoxIntersectTriangle(&q->box, p0, p1, p2)) {
            // A box hit has no distance or normal of its own: distance stays 0 and the normal is
            // computed from the corners.
            continue;
        }
        CollisionTriangle triangle;
        CollisionTriangleFill(&triangle, p0, p1, p2, index, known);
        // Null travels up through the tree walk to LineSector or BoxSector, which turn it into a
        // null of their own to end the sector walk.
        if (!q->callback(q->intersection, q->sector, &triangle, distance, q->data)) return nullptr;
    }
    return data;
}

// Sectors read without triangles (native data) or without a tree are skipped.
bool Enter(TriangleQuery* q, WorldSector* s) {
    q->sector = s;
    q->collision = CollisionWorldSectorGetData(s);
    return q->collision && s->triangles && s->vertices;
}

void* LineSector(WorldSector* s, const Vector3* start, const Vector3* end, void* data) {
    auto* q = static_cast<TriangleQuery*>(data);
    // Returning data rather than null lets the walk go on past a sector that can't be tested.
    if (!Enter(q, s)) return data;
    return CollisionTreeForAllLineLeaves(q->collision->tree, start, end, &q->slopes, SectorLeaf, q)
               ? data
               : nullptr;
}

void* BoxSector(WorldSector* s, void* data) {
    auto* q = static_cast<TriangleQuery*>(data);
    if (!Enter(q, s)) return data;
    return CollisionTreeForAllBoxLeaves(q->collision->tree, &q->box, SectorLeaf, q) ? data
                                                                                    : nullptr;
}

// ---- atomics -----------------------------------------------------------------

struct AtomicQuery {
    Intersection* intersection;
    CollisionWorldAtomicCallback callback;
    void* data;
    WorldSector* sector;
    int32_t stamp;
    uint32_t test;
    // Set just for an INTERSECT_ATOMIC query; otherwise null, which matches no atomic.
    Atomic* self; // never reported
    Vector3 start, unit;
    float length;
    Sphere sphere;
    BoundingBox box;
    // Written by WantAtomic and read by ReportAtomic, so the two must run back to back for the
    // same atomic.
    float distance; // of the atomic wanted last
    // Carries the callback's stop out of WorldSectorForAllWantedCollisionAtomics, whose result
    // AtomicsOfSector doesn't use.
    bool stopped;
};

// Adds the squared overshoot on each axis; a point inside the box gives 0. For a box from -1 to 1
// on each axis, the point (3, 2, 0) gives 4 + 1 = 5. Staying squared lets the caller compare with
// r2 without a root.
float SquaredDistanceToBox(const Vector3& c, const BoundingBox& b) {
    auto out = [](float v, float lo, float hi) {
        return v < lo ? lo - v : (v > hi ? v - hi : 0.0f);
    };
    const float x = out(c.x, b.minimum.x, b.maximum.x);
    const float y = out(c.y, b.minimum.y, b.maximum.y);
    const float z = out(c.z, b.minimum.z, b.maximum.z);
    return x * x + y * y + z * z;
}

// Whether the atomic's sphere (c, r) is hit, and the distance to report.
bool AtomicHit(const AtomicQuery* q, const Sphere& s, float* distance) {
    const Vector3& c = s.centre;
    const float r2 = s.radius * s.radius;
    if (q->test == INTERSECT_LINE) {
        const Vector3 v{c.x - q->start.x, c.y - q->start.y, c.z - q->start.z};
        // How far along the line the sphere's centre projects. The reported distance is this over
        // the length, a fraction that falls below 0 or rises above 1 when the centre projects
        // beyond an end.
        const float k = v.x * q->unit.x + v.y * q->unit.y + v.z * q->unit.z;
        const float d = v.x * v.x + v.y * v.y + v.z * v.z;
        *distance = q->length > 0.0f ? k / q->length : 0.0f;
        // A start inside the sphere is a hit whatever the direction, so this comes before the test
        // that drops spheres behind the start.
        if (d < r2) return true;
        if (k <= 0.0f) return false;
        // The squared half chord the sphere cuts from the infinite line, negative when the line
        // passes by. With the start at the origin, a unit along x, centre (5, 1, 0) and radius 2:
        // k = 5, d = 26, h = 4 - (26 - 25) = 3.
        const float h = r2 - (d - k * k);
        const float beyond = k - q->length;
        // Past the end, the line still hits if it reaches the entry point. Continuing the example,
        // length 4 gives beyond 1 and 1 < 3, a hit; length 3 gives beyond 2 and 4 > 3, a miss.
        return h >= 0.0f && (beyond < 0.0f || beyond * beyond < h);
    }
    if (q->test == INTERSECT_BOX) {
        *distance = 0.0f;
        // Strict comparison: a sphere that just touches the box is no hit. The same holds for the
        // sphere test below.
        return SquaredDistanceToBox(c, q->box) < r2;
    }
    const Vector3 v{c.x - q->sphere.centre.x, c.y - q->sphere.centre.y, c.z - q->sphere.centre.z};
    const float d2 = v.x * v.x + v.y * v.y + v.z * v.z;
    // The distance reported is the centre distance over the summed radii, hence below 1 for a hit:
    // centres 3 apart with radii 2 and 2 give 0.75.
    const float sum = s.radius + q->sphere.radius;
    *distance = sum > 0.0f ? std::sqrt(d2) / sum : 0.0f;
    return d2 < sum * sum;
}

// Whether the atomic is reported: not met before in this query, with the
// collision-test flag, not the query's own and its sphere touched (the
// distance kept for the report that follows at once).
bool WantAtomic(Atomic* a, void* data) {
    auto* q = static_cast<AtomicQuery*>(data);
    int32_t* stamp = CollisionAtomicQueryStamp(a);
    if (*stamp == q->stamp || !(a->object.object.flags & ATOMIC_COLLISION_TEST)) return false;
    *stamp = q->stamp;
    // Comes after the stamp is written, as does the sphere test: an atomic tied to several sectors
    // is judged once, and a miss is not tested again in the next sector.
    if (a == q->self) return false;
    return AtomicHit(q, *AtomicGetWorldBoundingSphere(a), &q->distance);
}

Atomic* ReportAtomic(Atomic* a, void* data) {
    auto* q = static_cast<AtomicQuery*>(data);
    if (!q->callback(q->intersection, q->sector, a, q->distance, q->data)) {
        q->stopped = true;
        return nullptr;
    }
    return a;
}

void* AtomicsOfSector(WorldSector* s, void* data) {
    auto* q = static_cast<AtomicQuery*>(data);
    q->sector = s;
    WorldSectorForAllWantedCollisionAtomics(s, WantAtomic, ReportAtomic, q);
    return q->stopped ? nullptr : data;
}

// The ends passed in are ignored, because AtomicHit uses the whole line kept in the query.
void* AtomicsOfLineSector(WorldSector* s, const Vector3*, const Vector3*, void* data) {
    return AtomicsOfSector(s, data);
}

WorldSector* AtomicsOfTiedSector(WorldSector* s, void* data) {
    return AtomicsOfSector(s, data) ? s : nullptr;
}
// Adapts BoxSector to the callback form of AtomicForAllWorldSectors, which takes a sector to go on
// and null to stop.
WorldSector* TrianglesOfTiedSector(WorldSector* s, void* data) {
    return BoxSector(s, data) ? s : nullptr;
}
} // namespace

World* CollisionWorldForAllIntersections(World* world, Intersection* intersection,
                                         CollisionWorldTriangleCallback callback, void* data) {
    TriangleQuery q{};
    q.intersection = intersection;
    q.callback = callback;
    q.data = data;
    switch (intersection->type) {
    case INTERSECT_LINE: {
        const Line& l = intersection->t.line;
        q.test = INTERSECT_LINE;
        q.start = l.start;
        q.delta = Vector3{l.end.x - l.start.x, l.end.y - l.start.y, l.end.z - l.start.z};
        CollisionLineSlopesInit(&q.slopes, &l.start, &l.end);
        // The walk's result is dropped on purpose: a stop by the callback still returns the world,
        // and null means the query could not be run.
        CollisionWorldForAllLineSectors(world, &l.start, &l.end, &q.slopes, LineSector, &q);
        return world;
    }
    case INTERSECT_SPHERE:
        q.test = INTERSECT_SPHERE;
        q.sphere = intersection->t.sphere;
        q.box = CollisionSphereBox(q.sphere);
        CollisionWorldForAllBoxSectors(world, &q.box, BoxSector, &q);
        return world;
    case INTERSECT_BOX:
        q.test = INTERSECT_BOX;
        q.box = intersection->t.box;
        CollisionWorldForAllBoxSectors(world, &q.box, BoxSector, &q);
        return world;
    case INTERSECT_ATOMIC: {
        Atomic* a = intersection->t.object;
        if (!a) {
            ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_NULL_ARGUMENT);
            return nullptr;
        }
        q.test = INTERSECT_SPHERE;
        q.sphere = *AtomicGetWorldBoundingSphere(a);
        q.box = CollisionSphereBox(q.sphere);
        // Visits the sectors the atomic is already tied to instead of descending the sector tree.
        AtomicForAllWorldSectors(a, TrianglesOfTiedSector, &q);
        return world;
    }
    // INTERSECT_POINT ends here too; points are accepted by the atomic query only.
    default:
        PostUnsupported();
        return nullptr;
    }
}

World* CollisionWorldForAllAtomicIntersections(World* world, Intersection* intersection,
                                               CollisionWorldAtomicCallback callback, void* data) {
    const uint32_t type = intersection->type;
    if (type < INTERSECT_LINE || type > INTERSECT_ATOMIC) {
        PostUnsupported();
        return nullptr;
    }
    if (type == INTERSECT_ATOMIC && !intersection->t.object) {
        ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_NULL_ARGUMENT);
        return nullptr;
    }
    // Dirty frames are synchronised before any sector or bounding sphere is read, so the query
    // works on current placements.
    FrameSyncDirty();
    AtomicQuery q{};
    q.intersection = intersection;
    q.callback = callback;
    q.data = data;
    // A fresh number per query makes marks left on atomics by earlier queries stale without
    // clearing them.
    q.stamp = ++*CollisionEngineQueryStamp();
    switch (type) {
    case INTERSECT_LINE: {
        const Line& l = intersection->t.line;
        q.test = INTERSECT_LINE;
        q.start = l.start;
        const Vector3 d{l.end.x - l.start.x, l.end.y - l.start.y, l.end.z - l.start.z};
        q.length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // A line of zero length gets a zero unit vector instead of a division by zero; k in
        // AtomicHit is then 0, so it hits only spheres that contain its start.
        const float k = q.length > 0.0f ? 1.0f / q.length : 0.0f;
        q.unit = Vector3{d.x * k, d.y * k, d.z * k};
        CollisionLineSlopes slopes;
        CollisionLineSlopesInit(&slopes, &l.start, &l.end);
        CollisionWorldForAllLineSectors(world, &l.start, &l.end, &slopes, AtomicsOfLineSector, &q);
        break;
    }
    case INTERSECT_POINT:
        q.test = INTERSECT_SPHERE;
        // A point is a sphere of radius 0, so it hits the atomics whose bounding sphere strictly
        // contains it.
        q.sphere = Sphere{intersection->t.point, 0.0f};
        q.box = CollisionSphereBox(q.sphere);
        CollisionWorldForAllBoxSectors(world, &q.box, AtomicsOfSector, &q);
        break;
    case INTERSECT_SPHERE:
        q.test = INTERSECT_SPHERE;
        q.sphere = intersection->t.sphere;
        CollisionWorldForAllSphereSectors(world, &q.sphere, AtomicsOfSector, &q);
        break;
    case INTERSECT_BOX:
        q.test = INTERSECT_BOX;
        q.box = intersection->t.box;
        CollisionWorldForAllBoxSectors(world, &q.box, AtomicsOfSector, &q);
        break;
    // The range check and null test above leave INTERSECT_ATOMIC as the case meant here; a new
    // type inside that range would need its own case.
    default: // INTERSECT_ATOMIC
        q.test = INTERSECT_SPHERE;
        // The atomic is tied to the very sectors visited, so without this it would be reported as
        // hitting itself.
        q.self = intersection->t.object;
        q.sphere = *AtomicGetWorldBoundingSphere(q.self);
        AtomicForAllWorldSectors(q.self, AtomicsOfTiedSector, &q);
        break;
    }
    return world;
}
