/*
 * Runs tables of named cases through three routines that test a triangle against a line, a sphere
 * and a box. Each case names itself with SCOPED_TRACE, passes the triangle's corners by pointer in
 * their stored order and compares the returned 1 or 0. That order matters, since it sets the
 * normal: a line must meet the front side, while for a sphere it sets the sign of the distance.
 * Several cases sit exactly on a boundary and pin down whether touching counts.
 */
#include <gtest/gtest.h>

#include "engine/src/camera.h"
#include "engine/tool/intsec/intsec.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

// MathInvSqrt reads the engine's square-root tables.
using Intersections = StartedEngine;

struct Tri {
    Vector3 p0, p1, p2;
};
const Tri kUnit{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}; // normal +z
// The last two corners of kUnit swapped, which turns the normal to -z, so a line coming down from
// z = 1 meets the back.
const Tri kUnitBack{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};

TEST_F(Intersections, LineAgainstTriangle) {
    struct Case {
        const char* name;
        Tri tri;
        Vector3 start, delta;
        int32_t hit;
        // Fraction of delta at the crossing, not a length: from z = 1 with delta z = -2 the plane
        // z = 0 is reached at 0.5. Both ends count, 0 and 1.
        float t;
    };
    const Case cases[] = {
        {"front, inside", kUnit, {0.25f, 0.25f, 1}, {0, 0, -2}, 1, 0.5f},
        {"back face", kUnitBack, {0.25f, 0.25f, 1}, {0, 0, -2}, 0, 0},
        {"from behind", kUnit, {0.25f, 0.25f, -1}, {0, 0, 2}, 0, 0},
        {"stops short", kUnit, {0.25f, 0.25f, 1}, {0, 0, -0.5f}, 0, 0},
        {"ends on the plane", kUnit, {0.25f, 0.25f, 1}, {0, 0, -1}, 1, 1.0f},
        {"starts on the plane", kUnit, {0.25f, 0.25f, 0}, {0, 0, -1}, 1, 0.0f},
        {"through an edge", kUnit, {0.5f, 0, 1}, {0, 0, -2}, 1, 0.5f},
        {"through the hypotenuse", kUnit, {0.5f, 0.5f, 1}, {0, 0, -2}, 1, 0.5f},
        {"through a vertex", kUnit, {1, 0, 1}, {0, 0, -2}, 1, 0.5f},
        {"just outside an edge", kUnit, {0.5f, -0.001f, 1}, {0, 0, -2}, 0, 0},
        {"beyond the hypotenuse", kUnit, {0.51f, 0.5f, 1}, {0, 0, -2}, 0, 0},
        {"parallel", kUnit, {0.25f, 0.25f, 1}, {1, 0, 0}, 0, 0},
        {"slanted", kUnit, {0, 0, 1}, {0.5f, 0.5f, -2}, 1, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No hit can give -7, so a hit that leaves t unwritten fails the comparison below.
        float t = -7.0f;
        EXPECT_EQ(LineIntersectTriangle(&c.start, &c.delta, &c.tri.p0, &c.tri.p1, &c.tri.p2, &t),
                  c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-6f);
        }
    }
}

TEST_F(Intersections, SphereAgainstTriangle) {
    const Tri big{{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}};
    const Tri bigBack{{-10, -10, 0}, {0, 10, 0}, {10, -10, 0}};
    // The smallest x is 1, exactly the centre plus the radius, and this counts as a miss; nearX
    // moves that corner to 0.999 and hits.
    const Tri touchX{{1, 0, 0}, {2, 1, 0}, {2, -1, 1}};
    const Tri nearX{{0.999f, 0, 0}, {2, 1, 0}, {2, -1, 1}};
    // Three corners on one line give no normal, so the answer is a miss although the sphere's
    // centre lies on the middle corner.
    const Tri line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    // -0.0 has its sign bit set, so the x test cannot reject the first one.
    const Tri negZero{{-0.0f, 0, 0}, {1, -1, 1}, {2, 1, -1}};
    const Tri posZero{{0.0f, 0, 0}, {1, -1, 1}, {2, 1, -1}};
    struct Case {
        const char* name;
        Tri tri;
        Sphere sphere;
        int32_t hit;
        float distance;
        // A 0 here means that distance and normal are not compared, even for a hit such as "vertex
        // inside".
        float normalZ;
    };
    const Case cases[] = {
        {"above the middle", big, {{0, 0, 0.5f}, 1}, 1, 0.5f, 1},
        {"below the middle", big, {{0, 0, -0.5f}, 1}, 1, -0.5f, 1},
        {"seen from the back", bigBack, {{0, 0, 0.5f}, 1}, 1, -0.5f, -1},
        {"too high", big, {{0, 0, 1.5f}, 1}, 0, 0, 0},
        {"beyond a vertex", big, {{-10.8f, -10.8f, 0}, 1}, 0, 0, 0},
        {"beyond an edge", big, {{0, -10.9f, 0.5f}, 1}, 0, 0, 0},
        {"reaching over an edge", big, {{0, -10.9f, 0.5f}, 1.1f}, 1, 0.5f, 1},
        {"touching at +r on x", touchX, {{0, 0, 0}, 1}, 0, 0, 0},
        {"vertex inside", nearX, {{0, 0, 0}, 1}, 1, 0, 0},
        {"degenerate", line, {{1, 1, 1}, 1}, 0, 0, 0},
        {"-0.0 counts as negative", negZero, {{0, 0, 0}, 0}, 1, 0, 0},
        {"+0.0 at +r is outside", posZero, {{0, 0, 0}, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 n{};
        float d = -7.0f;
        EXPECT_EQ(SphereIntersectTriangle(&c.sphere, &c.tri.p0, &c.tri.p1, &c.tri.p2, &n, &d),
                  c.hit);
        if (c.hit && c.normalZ != 0) {
            EXPECT_NEAR(d, c.distance, 1e-3f);
            EXPECT_NEAR(n.z, c.normalZ, 1e-3f);
        }
    }
}

TEST_F(Intersections, BoxAgainstTriangle) {
    // The upper corner comes first, then the lower one.
    const BoundingBox box{{1, 1, 1}, {0, 0, 0}};
    // The plane x + y + z = s, cut by a huge triangle whose edges all pass outside the box.
    const auto slab = [](float s) {
        // Each corner's coordinates add up to s, for example (s + 20) - 10 - 10. The normal points
        // towards growing x + y + z.
        return Tri{{s + 20, -10, -10}, {-10, s + 20, -10}, {-10, -10, s + 20}};
    };
    const auto reversed = [](Tri t) { return Tri{t.p0, t.p2, t.p1}; };
    struct Case {
        const char* name;
        Tri tri;
        int32_t hit;
    };
    // A corner lying on a face counts as a hit, but an edge running along a face does not. The
    // box's corner sums run from 0 to 3, so s = 1.5 cuts it while 3.5 and -0.5 pass it by; in both
    // of those misses the winding makes the normal point away from the box.
    const Case cases[] = {
        {"p0 inside", {{0.5f, 0.5f, 0.5f}, {5, 5, 5}, {-5, 6, 7}}, 1},
        {"p2 inside", {{5, 5, 5}, {-5, 6, 7}, {0.5f, 0.5f, 0.5f}}, 1},
        {"vertex on a face", {{1, 0.5f, 0.5f}, {5, 5, 5}, {6, 5, 4}}, 1},
        {"above the top face", {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, 0},
        {"edge through the box", {{-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, {-1, 5, 0.5f}}, 1},
        {"edge passing beside", {{-1, 1.5f, 0.5f}, {2, 1.5f, 0.5f}, {-1, 5, 0.5f}}, 0},
        {"edge along a face", {{-1, 1, 0.5f}, {2, 1, 0.5f}, {-1, 5, 0.5f}}, 0},
        {"plane through the middle", slab(1.5f), 1},
        {"same, other winding", reversed(slab(1.5f)), 1},
        {"plane beyond the far corner", slab(3.5f), 0},
        {"plane before the near corner", reversed(slab(-0.5f)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoxIntersectTriangle(&box, &c.tri.p0, &c.tri.p1, &c.tri.p2), c.hit);
    }
}

} // namespace
