// Atomic queries: a line or sphere brought into the atomic's model space and
// tested against its geometry's triangles, through the collision tree when
// the geometry has one and a single morph target.
#include "engine/plugin/collis/collision.h"

#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/collis/ctbsp.h"
#include "engine/plugin/collis/cttri.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/matrix.h"
#include "engine/tool/intsec/intsec.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"

namespace {
// State of one atomic query. It lives on the stack of CollisionAtomicForAllIntersections and
// travels through the tree walk as the untyped data pointer. By the time a triangle is tested,
// line and sphere are in model space.
struct GeometryQuery {
    Intersection* intersection;
    CollisionAtomicTriangleCallback callback;
    void* data;
    const Geometry* geometry;
    const Vector3* positions;
    // Null when the geometry has no tree; ForOneTarget then tests every triangle. Stays null on
    // the interpolated path, which doesn't consult it.
    const CollisionData* collision;
    bool line;
    Vector3 start, end, delta;
    CollisionLineSlopes slopes;
    Sphere sphere;
};

// Tests one triangle with corners p0, p1, p2; false when the callback stops.
bool TestTriangle(GeometryQuery* q, int32_t index, const Vector3* p0, const Vector3* p1,
                  const Vector3* p2) {
    float distance = 0.0f;
    Vector3 normal;
    const Vector3* known = nullptr;
    if (q->line) {
        // A miss returns true, because true means "go on to the next triangle", not "hit".
        if (!LineIntersectTriangle(&q->start, &q->delta, p0, p1, p2, &distance)) return true;
    } else {
        if (!SphereIntersectTriangle(&q->sphere, p0, p1, p2, &normal, &distance)) return true;
        // Scaled by the radius so the result does not depend on the sphere's size: a plane
        // distance of 1 with radius 2 is reported as 0.5.
        distance = CollisionSphereDistance(distance, q->sphere.radius);
        // The sphere test already produced a normal, so it is reused; for a line known stays null
        // and CollisionTriangleFill derives the normal from the corners.
        known = &normal;
    }
    // The record and, on the interpolated path, the corners it points to are locals, so a callback
    // that wants to keep them must copy the values.
    CollisionTriangle triangle;
    CollisionTriangleFill(&triangle, p0, p1, p2, index, known);
    return q->callback(q->intersection, &triangle, distance, q->data) != nullptr;
}

bool TestIndexed(GeometryQuery* q, int32_t index) {
    const Triangle& t = q->geometry->triangles[index];
    const Vector3* p = q->positions;
    return TestTriangle(q, index, &p[t.vertex[0]], &p[t.vertex[1]], &p[t.vertex[2]]);
}

// The run first to first + count indexes triangleMap, whose entries are the real triangle indices.
// Null passes the callback's stop on to the tree walk.
void* GeometryLeaf(int32_t count, int32_t first, void* data) {
    auto* q = static_cast<GeometryQuery*>(data);
    for (int32_t i = first; i < first + count; ++i) {
        if (!TestIndexed(q, q->collision->triangleMap[i])) return nullptr;
    }
    return data;
}

// One morph target: the tree when there is one, else every triangle.
void ForOneTarget(GeometryQuery* q) {
    if (q->collision) {
        if (q->line) {
            CollisionTreeForAllLineLeaves(q->collision->tree, &q->start, &q->end, &q->slopes,
                                          GeometryLeaf, q);
        } else {
            const BoundingBox box = CollisionSphereBox(q->sphere);
            CollisionTreeForAllBoxLeaves(q->collision->tree, &box, GeometryLeaf, q);
        }
        return;
    }
    for (int32_t i = 0; i < q->geometry->triangleCount; ++i) {
        if (!TestIndexed(q, i)) return;
    }
}

// Several morph targets: every triangle of the shape interpolated between the
// atomic's start and end targets.
void ForInterpolated(GeometryQuery* q, const Atomic* a) {
    const Geometry* g = q->geometry;
    const int32_t n = g->morphTargetCount;
    int32_t s = a->startMorphTarget, e = a->endMorphTarget;
    // If either target is out of range both fall back to the first: with two targets, start 0 and
    // end 2 give s = e = 0.
    if (s < 0 || s >= n || e < 0 || e >= n) s = e = 0;
    const Vector3* from = g->morphTargets[s].positions;
    const Vector3* to = g->morphTargets[e].positions;
    if (!from || !to) return;
    // The blend weight: position 0.25 with recipTime 2 gives 0.5, the midpoint. Equal targets need
    // no blend, so recipTime isn't read for them.
    const float t = s == e ? 0.0f : a->position * a->recipTime;
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        const Triangle& tri = g->triangles[i];
        Vector3 p[3];
        for (int32_t k = 0; k < 3; ++k) {
            const Vector3& u = from[tri.vertex[k]];
            const Vector3& v = to[tri.vertex[k]];
            p[k] = Vector3{u.x + (v.x - u.x) * t, u.y + (v.y - u.y) * t, u.z + (v.z - u.z) * t};
        }
        if (!TestTriangle(q, i, &p[0], &p[1], &p[2])) return;
    }
}
} // namespace

Atomic* CollisionAtomicForAllIntersections(Atomic* atomic, Intersection* intersection,
                                           CollisionAtomicTriangleCallback callback, void* data) {
    GeometryQuery q{};
    q.intersection = intersection;
    q.callback = callback;
    q.data = data;
    switch (intersection->type) {
    case INTERSECT_LINE:
        q.line = true;
        q.start = intersection->t.line.start;
        q.end = intersection->t.line.end;
        break;
    case INTERSECT_SPHERE:
        q.sphere = intersection->t.sphere;
        break;
    // Another atomic is represented by its world bounding sphere, so hits are against that sphere
    // and not its triangles.
    case INTERSECT_ATOMIC:
        if (!intersection->t.object) {
            ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_NULL_ARGUMENT);
            return nullptr;
        }
        q.sphere = *AtomicGetWorldBoundingSphere(intersection->t.object);
        break;
    default:
        ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), 0);
        return nullptr;
    }

    // Into model space; without a frame the model space is the world space.
    if (Frame* f = AtomicGetFrame(atomic)) {
        Matrix inverse;
        MatrixInvert(&inverse, FrameGetWorldMatrix(f));
        if (q.line) {
            Vector3TransformPoints(&q.start, &q.start, 1, &inverse);
            Vector3TransformPoints(&q.end, &q.end, 1, &inverse);
        } else {
            Vector3TransformPoints(&q.sphere.centre, &q.sphere.centre, 1, &inverse);
            // The inverse's at vector gives the scale: a frame scaled by 2 has an inverse at of
            // length 0.5, so radius 4 becomes 2. One axis is read for the whole sphere, which
            // presumes a uniform scale.
            q.sphere.radius *= Vector3Length(&inverse.at);
        }
    }
    // Must follow the transform, since both the delta and the slopes belong to the model-space
    // ends.
    if (q.line) {
        q.delta = Vector3{q.end.x - q.start.x, q.end.y - q.start.y, q.end.z - q.start.z};
        CollisionLineSlopesInit(&q.slopes, &q.start, &q.end);
    }

    const Geometry* g = AtomicGetGeometry(atomic);
    // Nothing to test still counts as a completed query and returns the atomic, as does a stop by
    // the callback; null is kept for a query that can't be run.
    if (!g || !g->triangles || g->morphTargetCount < 1) return atomic;
    q.geometry = g;
    if (g->morphTargetCount == 1) {
        q.positions = g->morphTargets[0].positions;
        if (!q.positions) return atomic;
        q.collision = CollisionGeometryGetData(g);
        ForOneTarget(&q);
    } else {
        ForInterpolated(&q, atomic);
    }
    return atomic;
}
