// Shared by the query modules: the triangle record handed to callbacks.
#pragma once

#include "engine/plugin/collis/collision.h"

inline void CollisionTriangleFill(CollisionTriangle* t, const Vector3* p0, const Vector3* p1,
                                  const Vector3* p2, int32_t index, const Vector3* normal) {
    if (normal) {
        t->normal = *normal;
    } else {
        const Vector3 e1{p1->x - p0->x, p1->y - p0->y, p1->z - p0->z};
        const Vector3 e2{p2->x - p0->x, p2->y - p0->y, p2->z - p0->z};
        const Vector3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                        e1.x * e2.y - e1.y * e2.x};
        const float k = MathInvSqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        t->normal = Vector3{n.x * k, n.y * k, n.z * k};
    }
    t->point = *p0;
    t->index = index;
    t->vertices[0] = p0;
    t->vertices[1] = p1;
    t->vertices[2] = p2;
}

inline BoundingBox CollisionSphereBox(const Sphere& s) {
    const Vector3& c = s.centre;
    const float r = s.radius;
    return BoundingBox{{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
}

// The signed plane distance over the radius; 0 for a sphere of no size.
inline float CollisionSphereDistance(float planeDistance, float radius) {
    return radius > 0.0f ? planeDistance / radius : 0.0f;
}
