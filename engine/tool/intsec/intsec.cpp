/*
 * Tests a triangle against a line, a sphere or an axis-aligned box, dropping clear misses before
 * the costlier arithmetic. The line test keeps its terms scaled by one determinant and divides
 * only on a hit. The sphere test measures the vertices from the centre and looks for a plane that
 * separates the two shapes. The box test sorts the vertices by outcode, then tries triangle edges
 * against box faces, then one box diagonal against the triangle.
 */
#include "engine/tool/intsec/intsec.h"

#include <cmath>

#include "engine/src/camera.h"

namespace {
Vector3 Sub(const Vector3& a, const Vector3& b) { return Vector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Axis(const Vector3& v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }

constexpr float kLineDetMin = 1e-8f;
// Negative because it scales det into the lower bound: a det of 2 accepts values from -0.00002 to
// 2.00002.
constexpr float kLineTolerance = -1e-5f;

// All three components on axis a at or beyond +r, or all below -r; decided
// on sign bits, so -0.0 counts as negative.
bool OutsideOnAxis(const Vector3* r, float radius, int a) {
    const float c0 = Axis(r[0], a), c1 = Axis(r[1], a), c2 = Axis(r[2], a);
    if (!std::signbit(c0) && !std::signbit(c1) && !std::signbit(c2) && !std::signbit(c0 - radius) &&
        !std::signbit(c1 - radius) && !std::signbit(c2 - radius)) {
        return true;
    }
    return std::signbit(c0) && std::signbit(c1) && std::signbit(c2) && std::signbit(radius + c0) &&
           std::signbit(radius + c1) && std::signbit(radius + c2);
}

// Outcode bits: 2a for the maximum face of axis a, 2a + 1 for the minimum.
uint32_t Outcode(const BoundingBox& box, const Vector3& p) {
    // The strict comparisons give a point on a face no bit, so 0 means inside or on the box. A
    // point above only the maximum y gets 4.
    uint32_t code = 0;
    for (int a = 0; a < 3; ++a) {
        if (Axis(p, a) > Axis(box.maximum, a)) code |= 1u << (2 * a);
        if (Axis(p, a) < Axis(box.minimum, a)) code |= 1u << (2 * a + 1);
    }
    return code;
}

// Whether the edge from `from` along d meets the face (axis a, plane value
// c) strictly inside the box's extent on the other two axes.
bool EdgeCrossesFace(const BoundingBox& box, const Vector3& from, const Vector3& d, int a,
                     float c) {
    // The crossing lies at -fa / da along d. Scaling the bounds by da avoids the division, and a
    // negative da reverses them. For a box from 0 to 1, from (-1, 0.5, 0.5) and d (2, 0, 0), the
    // face x = 0 gives -1 < 0 < 1 on both other axes.
    const float da = Axis(d, a);
    const float fa = Axis(from, a) - c;
    for (int b = 0; b < 3; ++b) {
        if (b == a) continue;
        const float lo = (Axis(from, b) - Axis(box.maximum, b)) * da;
        const float mid = fa * Axis(d, b);
        const float hi = (Axis(from, b) - Axis(box.minimum, b)) * da;
        const bool inside = da >= 0.0f ? (lo < mid && mid < hi) : (lo > mid && mid > hi);
        if (!inside) return false;
    }
    return true;
}

bool EdgeCrossesBox(const BoundingBox& box, const Vector3& p, const Vector3& q, uint32_t cp,
                    uint32_t cq) {
    // A shared bit puts both ends beyond one face. After that only faces whose bits differ lie
    // between the ends.
    if (cp & cq) return false;
    const uint32_t differ = cp ^ cq;
    const Vector3 d = Sub(q, p);
    for (int bit = 0; bit < 6; ++bit) {
        if (!(differ & (1u << bit))) continue;
        const int a = bit / 2;
        const float c = (bit & 1) ? Axis(box.minimum, a) : Axis(box.maximum, a);
        if (EdgeCrossesFace(box, p, d, a, c)) return true;
    }
    return false;
}
} // namespace

int32_t LineIntersectTriangle(const Vector3* start, const Vector3* delta, const Vector3* p0,
                              const Vector3* p1, const Vector3* p2, float* distance) {
    const Vector3 e1 = Sub(*p1, *p0);
    const Vector3 e2 = Sub(*p2, *p0);
    const Vector3 w = Cross(*delta, e2);
    const float det = Dot(e1, w);
    // det equals minus delta . (e1 x e2), so it is positive only when the line runs against the
    // front face.
    if (det <= kLineDetMin) return 0;
    const float lo = det * kLineTolerance;
    const float hi = det - lo;
    const Vector3 s = Sub(*start, *p0);
    // a, b and c are two barycentric weights and the line fraction, each still multiplied by det,
    // hence the bounds lo and hi.
    const float a = Dot(s, w);
    if (a < lo || a > hi) return 0;
    const Vector3 q = Cross(s, e1);
    const float b = Dot(*delta, q);
    if (b < lo || a + b > hi) return 0;
    const float c = Dot(e2, q);
    if (c < lo || c > hi) return 0;
    *distance = c / det;
    return 1;
}

int32_t SphereIntersectTriangle(const Sphere* sphere, const Vector3* p0, const Vector3* p1,
                                const Vector3* p2, Vector3* normal, float* distance) {
    const float r = sphere->radius;
    const Vector3 rel[3] = {Sub(*p0, sphere->centre), Sub(*p1, sphere->centre),
                            Sub(*p2, sphere->centre)};
    for (int a = 0; a < 3; ++a) {
        if (OutsideOnAxis(rel, r, a)) return 0;
    }

    Vector3 n = Cross(Sub(*p1, *p0), Sub(*p2, *p0));
    const float n2 = Dot(n, n);
    // Zero area leaves no normal to scale, and a zero-length side would make the edge loop divide
    // by zero.
    if (n2 <= 0.0f) return 0;
    const float inv = MathInvSqrt(n2);
    n = Vector3{n.x * inv, n.y * inv, n.z * inv};
    *normal = n;

    const float h = Dot(n, rel[0]);
    if (h < -r || h > r) return 0;
    *distance = -h;

    const float r2 = r * r;
    const float d[3] = {Dot(rel[0], rel[0]), Dot(rel[1], rel[1]), Dot(rel[2], rel[2])};
    if (d[0] <= r2 || d[1] <= r2 || d[2] <= r2) return 1;

    // The vertex nearest the centre: outside when both other vertices lie
    // beyond its tangent plane.
    int v = 0;
    if (d[1] <= d[0] && d[1] <= d[2]) {
        v = 1;
    } else if (d[2] < d[0] && d[2] < d[1]) {
        v = 2;
    }
    const Vector3& nv = rel[v];
    // Each vertex is farther than r by now, so the plane through the nearest one, square to nv,
    // clears the sphere.
    if (Dot(nv, rel[(v + 1) % 3]) > d[v] && Dot(nv, rel[(v + 2) % 3]) > d[v]) return 0;

    // Edges: outside when the edge's nearest point is beyond r and the third
    // vertex lies beyond that point's plane.
    for (int i = 0; i < 3; ++i) {
        const Vector3& p = rel[i];
        const Vector3 e = Sub(rel[(i + 1) % 3], p);
        const float t = Dot(e, p) / Dot(e, e);
        // q is square to e, so both ends of the edge give a dot product of qq with it and only the
        // third vertex needs testing.
        const Vector3 q{p.x - e.x * t, p.y - e.y * t, p.z - e.z * t};
        const float qq = Dot(q, q);
        if (qq > r2 && qq < Dot(q, rel[(i + 2) % 3])) return 0;
    }
    return 1;
}

int32_t BoxIntersectTriangle(const BoundingBox* box, const Vector3* p0, const Vector3* p1,
                             const Vector3* p2) {
    const uint32_t c0 = Outcode(*box, *p0);
    if (c0 == 0) return 1;
    const uint32_t c1 = Outcode(*box, *p1);
    if (c1 == 0) return 1;
    const uint32_t c2 = Outcode(*box, *p2);
    if (c2 == 0) return 1;
    if (c0 & c1 & c2) return 0;

    if (EdgeCrossesBox(*box, *p0, *p1, c0, c1) || EdgeCrossesBox(*box, *p0, *p2, c0, c2) ||
        EdgeCrossesBox(*box, *p1, *p2, c1, c2)) {
        return 1;
    }

    // The box diagonal most nearly along the normal, against the triangle.
    const Vector3 e1 = Sub(*p1, *p0), e2 = Sub(*p2, *p0);
    // An overlap still possible here has the triangle's interior cutting across the box. Matching
    // the signs of g to those of n, or to their opposites, makes the products in Dot(g, n) add up:
    // n (1, -2, 3) flips y only.
    const Vector3 n = Cross(e1, e2);
    Vector3 s{box->minimum.x, box->minimum.y, box->minimum.z};
    Vector3 g{box->maximum.x - box->minimum.x, box->maximum.y - box->minimum.y,
              box->maximum.z - box->minimum.z};
    if (std::signbit(n.y) != std::signbit(n.x)) {
        s.y = box->maximum.y;
        g.y = -g.y;
    }
    if (std::signbit(n.z) != std::signbit(n.x)) {
        s.z = box->maximum.z;
        g.z = -g.z;
    }
    // The diagonal meets the plane at m0 / k, with barycentric weights u / k and v / k. They stay
    // multiplied by k, so a negative k reverses the comparisons, and a k of 0 fails them.
    const float k = -Dot(g, n);
    const Vector3 sp = Sub(s, *p0);
    const float m0 = Dot(sp, n);
    const Vector3 m = Cross(sp, g);
    const float u = Dot(m, e2);
    const float v = -Dot(m, e1);
    if (k >= 0.0f) {
        return (0.0f < m0 && m0 < k && 0.0f < u && u < k && v > 0.0f && u + v < k) ? 1 : 0;
    }
    return (k < m0 && m0 < 0.0f && k < u && u < 0.0f && v < 0.0f && k < u + v) ? 1 : 0;
}
