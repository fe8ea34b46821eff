// Intersection tests of a triangle (p0, p1, p2) against a line, a sphere or
// an axis-aligned box. The triangle's front face is the side of
// (p1 - p0) x (p2 - p0). None allocates or posts an error.
#pragma once

#include <cstdint>

#include "engine/src/plcore/vector.h"

struct BoundingBox;

// One-sided: a hit needs the line to approach the front face. On a hit the
// distance is the crossing as a fraction of delta. Returns 1 or 0.
int32_t LineIntersectTriangle(const Vector3* start, const Vector3* delta, const Vector3* p0,
                              const Vector3* p1, const Vector3* p2, float* distance);

// 1 when sphere and triangle overlap; then `normal` is the unit normal and
// `distance` the centre's signed distance from the plane (positive on the
// normal's side). The outputs may be written on a miss too.
int32_t SphereIntersectTriangle(const Sphere* sphere, const Vector3* p0, const Vector3* p1,
                                const Vector3* p2, Vector3* normal, float* distance);

// 1 when box and triangle overlap. A point on a face counts as inside.
int32_t BoxIntersectTriangle(const BoundingBox* box, const Vector3* p0, const Vector3* p1,
                             const Vector3* p2);
