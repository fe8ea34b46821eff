// Intersection queries against brute-force checks over every triangle and
// every atomic of randomised scenes, callbacks that stop, refused types, and
// atomics placed by frames and interpolated between morph targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/plugin/collis/collision.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/matrix.h"
#include "engine/tool/intsec/intsec.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/engine/plugin/collis/collis_scene.h"

namespace {

using namespace collis_test;

// A triangle by its corners' bits: sectors and trees reorder triangles.
using Key = std::array<uint32_t, 9>;
// Packs three corners of 12 bytes each into nine words. The order of the corners counts, so the
// same triangle started from another corner gets another key, and the comparison is exact to the
// bit.
Key KeyOf(const Vector3* p0, const Vector3* p1, const Vector3* p2) {
    Key k;
    const Vector3* p[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i) std::memcpy(&k[3 * i], p[i], 12);
    return k;
}

// Collects what a query reports, and serves as the expected set too. Triangles with identical
// corners share one entry, while `calls` counts each report, so a triangle reported twice leaves
// `calls` above the size of the map.
struct Hits {
    std::map<Key, float> distance;
    int32_t calls = 0;
    // Calls count from 1, so -1 is never reached and the query runs to its end.
    int32_t stopAfter = -1; // stop at this call
    // Gives 1e30 when nothing was hit.
    float Nearest() const {
        float best = 1e30f;
        for (const auto& [k, d] : distance) best = std::min(best, d);
        return best;
    }
    void* Add(const CollisionTriangle* t, float d) {
        ++calls;
        distance[KeyOf(t->vertices[0], t->vertices[1], t->vertices[2])] = d;
        // Null asks the query to stop. The test is for equality, so a query that carries on
        // regardless keeps raising `calls` and the test sees it.
        return calls == stopAfter ? nullptr : this;
    }
};

// Passes the report to the Hits behind `data` and turns its null into the null that stops the
// query.
Intersection* OnWorldTriangle(Intersection* i, WorldSector*, CollisionTriangle* t, float d,
                              void* data) {
    return static_cast<Hits*>(data)->Add(t, d) ? i : nullptr;
}
Intersection* OnAtomicTriangle(Intersection* i, CollisionTriangle* t, float d, void* data) {
    return static_cast<Hits*>(data)->Add(t, d) ? i : nullptr;
}

Intersection LineOf(const Vector3& a, const Vector3& b) {
    Intersection i{};
    i.type = INTERSECT_LINE;
    i.t.line = Line{a, b};
    return i;
}
Intersection SphereOf(const Vector3& c, float r) {
    Intersection i{};
    i.type = INTERSECT_SPHERE;
    i.t.sphere = Sphere{c, r};
    return i;
}
Intersection BoxOf(const Vector3& c, float h) {
    Intersection i{};
    i.type = INTERSECT_BOX;
    // The corner with the larger coordinates comes first; h is half the length of an edge, so h =
    // 30 around 10 spans -20 to 40.
    i.t.box = BoundingBox{{c.x + h, c.y + h, c.z + h}, {c.x - h, c.y - h, c.z - h}};
    return i;
}

// The same tests as the queries, over every triangle.
Hits BruteForce(const std::vector<Tri>& tris, const Intersection& q) {
    Hits h;
    for (const Tri& t : tris) {
        // Stays 0 for boxes, whose test yields no distance.
        float d = 0.0f;
        Vector3 n;
        bool hit = false;
        if (q.type == INTERSECT_LINE) {
            const Line& l = q.t.line;
            // Not normalised, so the distance is a fraction of the line: 0 at its start and 1 at
            // its end.
            const Vector3 delta{l.end.x - l.start.x, l.end.y - l.start.y, l.end.z - l.start.z};
            hit = LineIntersectTriangle(&l.start, &delta, &t.p[0], &t.p[1], &t.p[2], &d);
        } else if (q.type == INTERSECT_SPHERE) {
            hit = SphereIntersectTriangle(&q.t.sphere, &t.p[0], &t.p[1], &t.p[2], &n, &d);
            // The queries report a sphere's distance as a fraction of its radius: 0.4 away with
            // radius 0.5 is 0.8.
            d /= q.t.sphere.radius;
        } else {
            hit = BoxIntersectTriangle(&q.t.box, &t.p[0], &t.p[1], &t.p[2]);
        }
        if (hit) h.distance[KeyOf(&t.p[0], &t.p[1], &t.p[2])] = d;
    }
    return h;
}

// Requires the same set of triangles with nearly equal distances. Equal sizes plus finding each
// wanted key are enough to make the sets equal, so no search in the other direction is needed.
void ExpectSame(const Hits& got, const Hits& want, int32_t query) {
    // More calls than entries means that a triangle was reported more than once.
    EXPECT_EQ(got.calls, static_cast<int32_t>(got.distance.size())) << "query " << query;
    if (got.distance.size() != want.distance.size()) {
        ADD_FAILURE() << "query " << query << ": " << got.distance.size() << " hits, want "
                      << want.distance.size();
        return;
    }
    for (const auto& [k, d] : want.distance) {
        const auto at = got.distance.find(k);
        if (at == got.distance.end()) {
            ADD_FAILURE() << "query " << query << ": a hit is missing";
            return;
        }
        EXPECT_NEAR(at->second, d, 1e-5f) << "query " << query;
    }
    if (!want.distance.empty()) {
        EXPECT_NEAR(got.Nearest(), want.Nearest(), 1e-5f);
    }
}

// Takes and clears the pending error, so that errors from one call are not mistaken for those of
// the next.
EngineError TakeError() {
    EngineError e{};
    ErrorGetAndClear(&e);
    return e;
}

// Owns the scene of a test and takes it down again. A test sets `world` first, since AddClump puts
// its clumps into it; Place needs no world and records its atomics and frames separately.
class Queries : public ::testing::Test {
protected:
    std::vector<Clump*> clumps;
    std::vector<Frame*> frames; // frames of atomics outside clumps
    std::vector<Atomic*> atomics;
    World* world = nullptr;

    void SetUp() override { ASSERT_TRUE(StartEngine()); }
    void TearDown() override {
        for (Clump* c : clumps) {
            // A clump leaves its world before it is destroyed, so the world keeps no ties to it.
            if (ClumpGetWorld(c)) WorldRemoveClump(ClumpGetWorld(c), c);
            ClumpDestroy(c);
        }
        // Atomics go before the frames they are attached to, and the world goes once the clumps
        // are out of it.
        for (Atomic* a : atomics) AtomicDestroy(a);
        for (Frame* f : frames) FrameDestroy(f);
        if (world) WorldDestroy(world);
        StopEngine();
    }

    // A clump of one atomic per sphere, added to the world.
    Clump* AddClump(const std::vector<Sphere>& spheres, uint8_t flags) {
        Clump* c = ClumpCreate();
        Frame* root = FrameCreate();
        ClumpSetFrame(c, root);
        for (const Sphere& s : spheres) {
            // Carries a bounding sphere but no triangles, which is enough for queries that look at
            // atomics as spheres.
            Geometry* g = GeometryCreateEmpty(s.radius);
            Atomic* a = AtomicCreate();
            a->object.object.flags = flags;
            Frame* f = FrameCreate();
            FrameTranslate(f, &s.centre, COMBINE_REPLACE);
            // Hanging the frame below the root lets the whole clump be moved through its root
            // frame.
            FrameAddChild(root, f);
            AtomicSetFrame(a, f);
            AtomicSetGeometry(a, g, 0);
            // Drops the reference from creation; the atomic holds its own and keeps the geometry
            // alive.
            GeometryDestroy(g);
            ClumpAddAtomic(c, a);
        }
        clumps.push_back(c);
        WorldAddClump(world, c);
        return c;
    }

    // An atomic of the geometry (whose reference it takes) on its own frame.
    Atomic* Place(Geometry* g, const Matrix& m) {
        Atomic* a = AtomicCreate();
        Frame* f = FrameCreate();
        *FrameGetMatrix(f) = m;
        // The matrix was written directly, so the frame has to be told that it changed.
        FrameMarkDirty(f);
        AtomicSetFrame(a, f);
        AtomicSetGeometry(a, g, 0);
        GeometryDestroy(g);
        // Listed for TearDown, with the frame on its own because no clump looks after it.
        atomics.push_back(a);
        frames.push_back(f);
        return a;
    }
};

TEST_F(Queries, WorldTrianglesMatchBruteForce) {
    Random random(2024);
    const std::vector<Tri> tris = RandomTriangles(random, 4000, 100.0f, 3.0f);
    world = ReadWorld(WorldChunk(tris, WorldOptions{64, true}));
    ASSERT_NE(world, nullptr);
    int32_t query = 0, hitQueries = 0;
    auto run = [&](Intersection q) {
        Hits got;
        EXPECT_EQ(CollisionWorldForAllIntersections(world, &q, OnWorldTriangle, &got), world);
        const Hits want = BruteForce(tris, q);
        // Counts queries that should hit something, for the check at the end.
        hitQueries += want.distance.empty() ? 0 : 1;
        ExpectSame(got, want, query++);
    };
    for (int32_t i = 0; i < 2000; ++i) {
        const Vector3 a = random.Point(-10.0f, 110.0f);
        // Long lines across the world and short ones inside it.
        const Vector3 b = i % 2 ? random.Point(-10.0f, 110.0f)
                                : Vector3{a.x + random.Uniform(-8, 8), a.y + random.Uniform(-8, 8),
                                          a.z + random.Uniform(-8, 8)};
        run(LineOf(a, b));
    }
    // Lines along an axis cross the split planes head on.
    for (int32_t i = 0; i < 300; ++i) {
        const Vector3 a = random.Point(0.0f, 100.0f);
        // Two coordinates stay equal to those of `a`, so the line runs exactly along the third
        // axis.
        Vector3 b = a;
        (i % 3 == 0 ? b.x : (i % 3 == 1 ? b.y : b.z)) = random.Uniform(-10.0f, 110.0f);
        run(LineOf(a, b));
    }
    for (int32_t i = 0; i < 1500; ++i) {
        run(SphereOf(random.Point(-5.0f, 105.0f), random.Uniform(0.2f, 6.0f)));
    }
    for (int32_t i = 0; i < 1500; ++i) {
        run(BoxOf(random.Point(-5.0f, 105.0f), random.Uniform(0.2f, 6.0f)));
    }
    // Of 5300 queries, more than 1766 must hit. Otherwise agreement could come mostly from empty
    // results.
    EXPECT_GT(hitQueries, query / 3);
}

TEST_F(Queries, SectorsWithoutTreesAreSkipped) {
    Random random(9);
    const std::vector<Tri> tris = RandomTriangles(random, 300, 20.0f, 4.0f);
    world = ReadWorld(WorldChunk(tris, WorldOptions{32, false}));
    ASSERT_NE(world, nullptr);
    // The box reaches from -20 to 40 on each axis, well past a scene of extent 20.
    Intersection q = BoxOf(Vector3{10, 10, 10}, 30.0f);
    // Shows that there is something to hit, so the zero calls below come from the missing trees.
    ASSERT_FALSE(BruteForce(tris, q).distance.empty());
    Hits got;
    // Skipping sectors is no failure: the query still returns the world.
    EXPECT_EQ(CollisionWorldForAllIntersections(world, &q, OnWorldTriangle, &got), world);
    EXPECT_EQ(got.calls, 0);
}

TEST_F(Queries, AnAtomicAgainstTheWorldIsItsBoundingSphere) {
    Random random(31);
    const std::vector<Tri> tris = RandomTriangles(random, 2000, 60.0f, 3.0f);
    world = ReadWorld(WorldChunk(tris, WorldOptions{40, true}));
    ASSERT_NE(world, nullptr);
    std::vector<Sphere> spheres;
    for (int32_t i = 0; i < 40; ++i) spheres.push_back({random.Point(0, 60), random.Uniform(1, 6)});
    Clump* c = AddClump(spheres, ATOMIC_COLLISION_TEST);
    // Brings the new frames up to date before sectors and world spheres are used.
    FrameSyncDirty();
    std::vector<Atomic*> all;
    ClumpForAllAtomics(
        c,
        [](Atomic* a, void* data) {
            static_cast<std::vector<Atomic*>*>(data)->push_back(a);
            return a;
        },
        &all);
    int32_t query = 0;
    for (Atomic* a : all) {
        Intersection q{};
        q.type = INTERSECT_ATOMIC;
        q.t.object = a;
        Hits got;
        EXPECT_EQ(CollisionWorldForAllIntersections(world, &q, OnWorldTriangle, &got), world);
        // The expected hits come from a plain sphere query at the same place, so the distances are
        // fractions of this radius as well.
        const Sphere* s = AtomicGetWorldBoundingSphere(a);
        const Hits want = BruteForce(tris, SphereOf(s->centre, s->radius));
        ExpectSame(got, want, query++);
    }
    EXPECT_EQ(query, 40);
}

TEST_F(Queries, WorldAtomicsMatchBruteForceAndComeOnce) {
    Random random(77);
    world = ReadWorld(WorldChunk(RandomTriangles(random, 3000, 100.0f, 2.0f), {64, true}));
    ASSERT_NE(world, nullptr);
    std::vector<Sphere> spheres[2];
    for (int32_t i = 0; i < 400; ++i) {
        // The index is a bool: each fifth sphere goes to list 1 and the rest to list 0, which
        // makes 80 and 320.
        spheres[i % 5 == 0].push_back({random.Point(0, 100), random.Uniform(0.5f, 8.0f)});
    }
    AddClump(spheres[0], ATOMIC_COLLISION_TEST | ATOMIC_RENDER);
    AddClump(spheres[1], ATOMIC_RENDER); // never reported
    FrameSyncDirty();

    // `calls` against the size of the map shows an atomic that was reported twice.
    struct Found {
        std::map<Atomic*, float> distance;
        int32_t calls = 0;
    };
    auto onAtomic = [](Intersection*, WorldSector*, Atomic* a, float d, void* data) -> Atomic* {
        auto* f = static_cast<Found*>(data);
        ++f->calls;
        f->distance[a] = d;
        return a;
    };
    std::vector<Atomic*> all;
    ClumpForAllAtomics(
        clumps[0],
        [](Atomic* a, void* data) {
            static_cast<std::vector<Atomic*>*>(data)->push_back(a);
            return a;
        },
        &all);
    // Atomics tied to several sectors must still come once.
    int32_t spread = 0;
    for (Atomic* a : all) {
        int32_t ties = 0;
        AtomicForAllWorldSectors(
            a,
            [](WorldSector* s, void* data) {
                ++*static_cast<int32_t*>(data);
                return s;
            },
            &ties);
        spread += ties > 1;
    }
    // Requires that many atomics lie in more than one sector; without them, coming once would be
    // no test of the walk.
    EXPECT_GT(spread, 50);

    // The expected atomics, worked out from spheres alone over the clump that carries the
    // collision flag. `self` is left out because an atomic used as the query must not meet itself.
    auto brute = [&](const Intersection& q, Atomic* self) {
        Found f;
        for (Atomic* a : all) {
            if (a == self) continue;
            const Sphere s = *AtomicGetWorldBoundingSphere(a);
            const Vector3& c = s.centre;
            bool hit = false;
            float d = 0.0f;
            if (q.type == INTERSECT_LINE) {
                // Nearest point of the segment to the centre.
                const Line& l = q.t.line;
                const Vector3 u{l.end.x - l.start.x, l.end.y - l.start.y, l.end.z - l.start.z};
                const float uu = u.x * u.x + u.y * u.y + u.z * u.z;
                const Vector3 v{c.x - l.start.x, c.y - l.start.y, c.z - l.start.z};
                const float along = (v.x * u.x + v.y * u.y + v.z * u.z) / uu;
                // The hit test uses the nearest point on the segment, while the distance reported
                // is the unclamped value. It may therefore be below 0 or above 1 when the centre
                // lies beyond an end of the line.
                const float t = std::clamp(along, 0.0f, 1.0f);
                const Vector3 w{v.x - u.x * t, v.y - u.y * t, v.z - u.z * t};
                hit = w.x * w.x + w.y * w.y + w.z * w.z < s.radius * s.radius;
                d = along;
            } else if (q.type == INTERSECT_BOX) {
                const BoundingBox& b = q.t.box;
                // The gap between centre and box on this axis, 0 when the centre is within the
                // box's range. A centre at 12 against a range of 0 to 10 gives 2.
                const float x = std::max({b.minimum.x - c.x, 0.0f, c.x - b.maximum.x});
                const float y = std::max({b.minimum.y - c.y, 0.0f, c.y - b.maximum.y});
                const float z = std::max({b.minimum.z - c.z, 0.0f, c.z - b.maximum.z});
                hit = x * x + y * y + z * z < s.radius * s.radius;
            } else {
                // A point is handled as a sphere of radius 0, and an atomic as its world bounding
                // sphere.
                const Sphere o = q.type == INTERSECT_POINT ? Sphere{q.t.point, 0.0f}
                                 : q.type == INTERSECT_SPHERE
                                     ? q.t.sphere
                                     : *AtomicGetWorldBoundingSphere(q.t.object);
                const Vector3 v{c.x - o.centre.x, c.y - o.centre.y, c.z - o.centre.z};
                const float dist = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                hit = dist < s.radius + o.radius;
                // 0 when the centres coincide, approaching 1 as the spheres only just touch.
                d = dist / (s.radius + o.radius);
            }
            if (hit) f.distance[a] = d;
        }
        return f;
    };

    int32_t query = 0;
    auto run = [&](Intersection q, Atomic* self = nullptr) {
        Found got;
        // Read before the query, because each query must advance the stamp by exactly one.
        const int32_t stamp = *CollisionEngineQueryStamp();
        EXPECT_EQ(CollisionWorldForAllAtomicIntersections(world, &q, onAtomic, &got), world);
        EXPECT_EQ(*CollisionEngineQueryStamp(), stamp + 1);
        EXPECT_EQ(got.calls, static_cast<int32_t>(got.distance.size())) << "query " << query;
        const Found want = brute(q, self);
        // An assertion in a lambda leaves only the lambda, so later queries still run after a
        // mismatch.
        ASSERT_EQ(got.distance.size(), want.distance.size()) << "query " << query;
        for (const auto& [a, d] : want.distance) {
            // Checked first, since `at` throws for a key that is not there.
            ASSERT_TRUE(got.distance.count(a)) << "query " << query;
            EXPECT_NEAR(got.distance.at(a), d, 1e-5f) << "query " << query;
        }
        ++query;
    };
    for (int32_t i = 0; i < 1000; ++i) run(LineOf(random.Point(-10, 110), random.Point(-10, 110)));
    for (int32_t i = 0; i < 500; ++i) run(SphereOf(random.Point(0, 100), random.Uniform(0, 10)));
    for (int32_t i = 0; i < 500; ++i) run(BoxOf(random.Point(0, 100), random.Uniform(0, 10)));
    for (int32_t i = 0; i < 500; ++i) {
        Intersection q{};
        q.type = INTERSECT_POINT;
        q.t.point = random.Point(0, 100);
        run(q);
    }
    for (Atomic* a : all) {
        Intersection q{};
        q.type = INTERSECT_ATOMIC;
        q.t.object = a;
        run(q, a);
    }
}

TEST_F(Queries, ALineStartingInsideAnAtomicReportsItBehindTheStart) {
    world = ReadWorld(WorldChunk({}, {}));
    ASSERT_NE(world, nullptr);
    AddClump({{{0, 0, 0}, 2.0f}}, ATOMIC_COLLISION_TEST);
    Intersection q = LineOf({0, 0, 1}, {0, 0, 11});
    // Starts at a value that the query must not leave in place, so a callback that never ran
    // cannot pass for a right answer.
    float distance = 1.0f;
    int32_t calls = 0;
    struct Out {
        float* distance;
        int32_t* calls;
    } out{&distance, &calls};
    CollisionWorldForAllAtomicIntersections(
        world, &q,
        [](Intersection*, WorldSector*, Atomic* a, float d, void* data) -> Atomic* {
            auto* o = static_cast<Out*>(data);
            *o->distance = d;
            ++*o->calls;
            return a;
        },
        &out);
    EXPECT_EQ(calls, 1);
    EXPECT_FLOAT_EQ(distance, -0.1f);
}

// The walk reads each atomic's sphere where its frame has it at the time: an
// atomic that an earlier report moved onto the line, or off it, without a
// sync is met where it went, though the query began with every frame synced.
TEST_F(Queries, AnAtomicMovedByAnEarlierReportIsMetWhereItWent) {
    world = ReadWorld(WorldChunk({}, {}));
    ASSERT_NE(world, nullptr);
    Clump* a = AddClump({{{0, 0, 0}, 1.0f}}, ATOMIC_COLLISION_TEST);
    Clump* b = AddClump({{{0, 0, 0}, 1.0f}}, ATOMIC_COLLISION_TEST);
    FrameSyncDirty();
    // The walk's order: the first atomic goes on the line, the later one moves.
    auto walkOrder = [&] {
        // The order of atomics in a sector is not something the test can assume, so it asks the
        // same lists that the query walks and picks its roles from the answer.
        std::vector<Atomic*> order;
        WorldForAllWorldSectors(
            world,
            [](WorldSector* s, void* data) {
                WorldSectorForAllCollisionAtomics(
                    s,
                    [](Atomic* atomic, void* out) {
                        static_cast<std::vector<Atomic*>*>(out)->push_back(atomic);
                        return atomic;
                    },
                    data);
                return s;
            },
            &order);
        return order;
    };
    const std::vector<Atomic*> order = walkOrder();
    // Two entries mean that each atomic is tied to one sector, so it appears once in the order.
    ASSERT_EQ(order.size(), 2u);
    Clump* first = AtomicGetClump(order[0]);
    Clump* later = AtomicGetClump(order[1]);
    ASSERT_TRUE((first == a && later == b) || (first == b && later == a));

    // `first` is the atomic whose report triggers the move, `moved` the frame to shift and `to`
    // its new place.
    struct Walk {
        Atomic* first;
        Frame* moved;
        Vector3 to;
        std::vector<std::pair<Atomic*, float>> reports;
    };
    auto onAtomic = [](Intersection*, WorldSector*, Atomic* atomic, float d,
                       void* data) -> Atomic* {
        auto* w = static_cast<Walk*>(data);
        w->reports.push_back({atomic, d});
        // Moves the later atomic in the middle of the query, on purpose without syncing the frames
        // afterwards.
        if (atomic == w->first) FrameTranslate(w->moved, &w->to, COMBINE_REPLACE);
        return atomic;
    };
    for (const bool onto : {true, false}) {
        SCOPED_TRACE(onto ? "moved onto the line" : "moved off the line");
        // The line runs up the z axis from 0 to 20. `five` and `fifteen` lie on it; `aside` is 10
        // units off, far beyond the radius of 1.
        const Vector3 five{0, 0, 5}, fifteen{0, 0, 15}, aside{10, 0, 15};
        FrameTranslate(ClumpGetFrame(first), &five, COMBINE_REPLACE);
        // The later atomic starts in the place opposite to the one it will be moved to.
        FrameTranslate(ClumpGetFrame(later), onto ? &aside : &fifteen, COMBINE_REPLACE);
        FrameSyncDirty();
        // Moving and syncing may tie atomics to sectors anew, so the order is checked again before
        // the query depends on it.
        ASSERT_EQ(walkOrder(), order);
        // Their world spheres made, as drawing a frame makes them.
        for (Atomic* atomic : order) AtomicGetWorldBoundingSphere(atomic);
        Walk walk{order[0], ClumpGetFrame(later), onto ? fifteen : aside, {}};
        Intersection line = LineOf({0, 0, 0}, {0, 0, 20});
        CollisionWorldForAllAtomicIntersections(world, &line, onAtomic, &walk);
        // Using the old place would give one report when moved onto the line and two when moved
        // off it, the reverse of what is wanted.
        ASSERT_EQ(walk.reports.size(), onto ? 2u : 1u);
        EXPECT_EQ(walk.reports[0].first, order[0]);
        // The first atomic sits at z = 5 of 20, which is 0.25; the later one at z = 15 is 0.75.
        EXPECT_NEAR(walk.reports[0].second, 0.25f, 1e-5f);
        if (onto) {
            EXPECT_EQ(walk.reports[1].first, order[1]);
            EXPECT_NEAR(walk.reports[1].second, 0.75f, 1e-5f);
        }
    }
}

TEST_F(Queries, CallbacksThatReturnNullStopTheQuery) {
    Random random(5);
    const std::vector<Tri> tris = RandomTriangles(random, 500, 10.0f, 3.0f);
    world = ReadWorld(WorldChunk(tris, {16, true}));
    ASSERT_NE(world, nullptr);
    Intersection box = BoxOf({5, 5, 5}, 20.0f);
    // With over 100 triangles to report, a single call can only mean that the query stopped.
    ASSERT_GT(BruteForce(tris, box).distance.size(), 100u);
    Hits first;
    first.stopAfter = 1;
    // Being stopped by the callback counts as success, so the world is still returned.
    EXPECT_EQ(CollisionWorldForAllIntersections(world, &box, OnWorldTriangle, &first), world);
    EXPECT_EQ(first.calls, 1);

    // All 20 atomics lie inside the box, so each of them would be reported if null did not stop
    // the walk.
    std::vector<Sphere> spheres(20, Sphere{{5, 5, 5}, 1.0f});
    AddClump(spheres, ATOMIC_COLLISION_TEST);
    int32_t calls = 0;
    EXPECT_EQ(CollisionWorldForAllAtomicIntersections(
                  world, &box,
                  [](Intersection*, WorldSector*, Atomic*, float, void* data) -> Atomic* {
                      ++*static_cast<int32_t*>(data);
                      return nullptr;
                  },
                  &calls),
              world);
    EXPECT_EQ(calls, 1);

    Matrix identity{};
    identity.right.x = identity.up.y = identity.at.z = 1.0f;
    MatrixUpdateFlags(&identity, nullptr);
    // Covers both ways through the atomic's triangles, with a collision tree and without.
    for (bool tree : {true, false}) {
        Atomic* a = Place(MakeGeometry(tris, tree), identity);
        Intersection sphere = SphereOf({5, 5, 5}, 20.0f);
        Hits hits;
        // Stopping at the second call also shows that the first, non-null return let the query go
        // on.
        hits.stopAfter = 2;
        EXPECT_EQ(CollisionAtomicForAllIntersections(a, &sphere, OnAtomicTriangle, &hits), a);
        EXPECT_EQ(hits.calls, 2);
    }
}

TEST_F(Queries, UnsupportedPrimitivesAreRefused) {
    world = ReadWorld(WorldChunk({}, {}));
    ASSERT_NE(world, nullptr);
    Matrix identity{};
    identity.right.x = identity.up.y = identity.at.z = 1.0f;
    Random random(1);
    Atomic* a = Place(MakeGeometry(RandomTriangles(random, 3, 1, 1), true), identity);
    // These callbacks ignore their data, as the queries below pass null for it.
    auto onWorld = [](Intersection* i, WorldSector*, CollisionTriangle*, float, void*) {
        return i;
    };
    auto onWorldAtomic = [](Intersection*, WorldSector*, Atomic* x, float, void*) { return x; };
    auto onAtomic = [](Intersection* i, CollisionTriangle*, float, void*) { return i; };
    // A refused type is reported under the plugin's own id with code 0.
    const EngineError unsupported{static_cast<int32_t>(PLUGIN_ID_COLLISION), 0};
    // Runs through the values 0 to 6 and the largest one. The three queries accept different sets:
    // type 2 is taken only by the query for atomics in the world, and type 4 by both world queries
    // but not by the one on a single atomic.
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        Intersection q = SphereOf({0, 0, 0}, 1.0f);
        q.type = type;
        // This type is read through its object pointer, so it needs a real atomic in place of the
        // sphere.
        if (type == INTERSECT_ATOMIC) q.t.object = a;
        // Cleared before the first query; each TakeError after a query then clears it for the
        // next.
        TakeError();
        const bool world3 = type == 1 || type == 3 || type == 4 || type == 5;
        EXPECT_EQ(CollisionWorldForAllIntersections(world, &q, onWorld, nullptr) != nullptr,
                  world3);
        const EngineError e1 = TakeError();
        if (!world3) {
            EXPECT_TRUE(e1.id == unsupported.id && e1.code == 0);
        }
        const bool atomics = type >= 1 && type <= 5;
        EXPECT_EQ(CollisionWorldForAllAtomicIntersections(world, &q, onWorldAtomic, nullptr) !=
                      nullptr,
                  atomics);
        const EngineError e2 = TakeError();
        if (!atomics) {
            EXPECT_TRUE(e2.id == unsupported.id && e2.code == 0);
        }
        const bool triangles = type == 1 || type == 3 || type == 5;
        EXPECT_EQ(CollisionAtomicForAllIntersections(a, &q, onAtomic, nullptr) != nullptr,
                  triangles);
        const EngineError e3 = TakeError();
        if (!triangles) {
            EXPECT_TRUE(e3.id == unsupported.id && e3.code == 0);
        }
    }
    // An atomic query with no atomic set must raise a null argument error, not the one for a
    // refused type.
    Intersection none{};
    none.type = INTERSECT_ATOMIC;
    TakeError();
    EXPECT_EQ(CollisionAtomicForAllIntersections(a, &none, onAtomic, nullptr), nullptr);
    const EngineError e = TakeError();
    EXPECT_EQ(e.id, ERR_ID_GENERAL); // general codes are kept without the reporter
    EXPECT_EQ(e.code, ERR_NULL_ARGUMENT);
}

TEST_F(Queries, AtomicTreesMatchEveryTriangleInModelSpace) {
    Random random(99);
    const std::vector<Tri> tris = RandomTriangles(random, 3000, 40.0f, 2.5f);
    // Turned, moved and scaled by 2.
    Matrix m{};
    m.right.x = m.up.y = m.at.z = 1.0f;
    MatrixUpdateFlags(&m, nullptr);
    const Vector3 axis{1, 2, 3};
    // Rotation replaces the matrix, then scale and move are applied after it in turn. The move
    // comes last so that it is not scaled itself.
    MatrixRotate(&m, &axis, 35.0f, COMBINE_REPLACE);
    const Vector3 scale{2, 2, 2};
    MatrixScale(&m, &scale, COMBINE_POSTCONCAT);
    const Vector3 move{100, -50, 20};
    MatrixTranslate(&m, &move, COMBINE_POSTCONCAT);
    Atomic* withTree = Place(MakeGeometry(tris, true), m);
    // The reference for the comparison: same triangles and matrix, but no tree to narrow the
    // search.
    Atomic* without = Place(MakeGeometry(tris, false), m);
    // Without its tree the first atomic would give the same answers as the second and the test
    // would compare nothing.
    ASSERT_NE(CollisionGeometryGetData(AtomicGetGeometry(withTree)), nullptr);

    int32_t query = 0, hitQueries = 0;
    auto run = [&](Intersection q) {
        Hits got, want;
        EXPECT_EQ(CollisionAtomicForAllIntersections(withTree, &q, OnAtomicTriangle, &got),
                  withTree);
        EXPECT_EQ(CollisionAtomicForAllIntersections(without, &q, OnAtomicTriangle, &want),
                  without);
        hitQueries += want.distance.empty() ? 0 : 1;
        ExpectSame(got, want, query++);
    };
    // World space of the atomic: about [100, 180] x [-50, 30] x [20, 100].
    auto point = [&] {
        return Vector3{random.Uniform(90, 190), random.Uniform(-60, 40), random.Uniform(10, 110)};
    };
    for (int32_t i = 0; i < 2000; ++i) run(LineOf(point(), point()));
    for (int32_t i = 0; i < 1000; ++i) run(SphereOf(point(), random.Uniform(0.5f, 10.0f)));
    // Of 3000 queries more than 1000 must hit, so that the agreement rests on real hits.
    EXPECT_GT(hitQueries, query / 3);
}

TEST_F(Queries, AtomicHitsAreReportedInModelSpace) {
    // One triangle in the z = 0 plane facing +z, moved by (10, 0, 0) and
    // scaled by 2.
    std::vector<Tri> tris{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    Matrix m{};
    m.right.x = m.up.y = m.at.z = 2.0f;
    m.position = Vector3{10, 0, 0};
    Atomic* a = Place(MakeGeometry(tris, true), m);
    // Keeps a copy of the last triangle reported, so its normal, index and point can be checked
    // after the query has returned.
    struct Seen {
        int32_t calls = 0;
        float distance = 0;
        CollisionTriangle triangle{};
    } seen;
    auto record = [](Intersection* i, CollisionTriangle* t, float d, void* data) {
        auto* s = static_cast<Seen*>(data);
        ++s->calls;
        s->distance = d;
        s->triangle = *t;
        return i;
    };
    // In model space x is (10.4 - 10) / 2 = 0.2 and y is 0.2, which is inside the triangle.
    Intersection down = LineOf({10.4f, 0.4f, 6}, {10.4f, 0.4f, -4});
    CollisionAtomicForAllIntersections(a, &down, record, &seen);
    ASSERT_EQ(seen.calls, 1);
    // The line falls 10 units from z = 6 and meets the plane after 6 of them. The fraction is the
    // same in world and model space.
    EXPECT_NEAR(seen.distance, 0.6f, 1e-6f);
    EXPECT_NEAR(seen.triangle.normal.z, 1.0f, 1e-3f);
    EXPECT_EQ(seen.triangle.index, 0);
    // The corner's x is 0 in model space; in world space it would be 10.
    EXPECT_EQ(seen.triangle.point.x, 0.0f);
    // The back face is never hit.
    Intersection up = LineOf({10.4f, 0.4f, -4}, {10.4f, 0.4f, 6});
    // Reset so that the zero below belongs to this query; the sphere query after it then counts
    // from zero too.
    seen.calls = 0;
    CollisionAtomicForAllIntersections(a, &up, record, &seen);
    EXPECT_EQ(seen.calls, 0);
    // A world sphere of radius 1 at height 0.8 is a model sphere of radius
    // 0.5 at height 0.4: distance 0.8.
    Intersection s = SphereOf({10.4f, 0.4f, 0.8f}, 1.0f);
    CollisionAtomicForAllIntersections(a, &s, record, &seen);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_NEAR(seen.distance, 0.8f, 1e-5f);
}

TEST_F(Queries, MorphingAtomicsTestTheInterpolatedShape) {
    std::vector<Tri> tris{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};
    Geometry* g = MakeGeometry(tris, true);
    ASSERT_GE(GeometryAddMorphTargets(g, 1), 0);
    // Target 1 is target 0 lifted by 2 along z, so a blend of t puts the triangle at z = 2t.
    for (int32_t v = 0; v < 3; ++v) {
        g->morphTargets[1].positions[v] = g->morphTargets[0].positions[v];
        g->morphTargets[1].positions[v].z += 2.0f;
    }
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    GeometryDestroy(g);
    // This atomic has no frame of its own, so only the atomic is listed for TearDown.
    atomics.push_back(a);
    a->startMorphTarget = 0;
    a->endMorphTarget = 1;
    // With a factor of 1, `position` is itself the blend between the two targets: 0.5 is halfway.
    a->recipTime = 1.0f;
    struct Case {
        int16_t start, end;
        float position;
        float distance; // along the line from z = 5 to z = -5
    };
    // The line falls from z = 5 over a length of 10, so the distance is (5 - z) / 10: z = 1 gives
    // 0.4 and z = 2 gives 0.3.
    const Case cases[] = {
        {0, 1, 0.5f, 0.4f}, // z = 1
        {0, 1, 0.0f, 0.5f}, // z = 0
        {1, 1, 0.5f, 0.3f}, // the single target 1: z = 2
        {0, 7, 0.5f, 0.5f}, // out of range: target 0
    };
    for (const Case& c : cases) {
        // Start, end and position are set anew for each case, so nothing carries over from the one
        // before.
        a->startMorphTarget = c.start;
        a->endMorphTarget = c.end;
        a->position = c.position;
        Intersection q = LineOf({0.2f, 0.2f, 5}, {0.2f, 0.2f, -5});
        Hits hits;
        CollisionAtomicForAllIntersections(a, &q, OnAtomicTriangle, &hits);
        ASSERT_EQ(hits.calls, 1);
        EXPECT_NEAR(hits.Nearest(), c.distance, 1e-6f);
    }
}

} // namespace
