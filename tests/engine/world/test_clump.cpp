/*
 * Exercises atomics and clumps from creation to destruction, mostly by reading their fields and
 * reference counts straight after each call. Much of it concerns the world bounding sphere, which
 * an atomic stores and works out again once its frame, geometry or morph position has changed; the
 * results are held against a second calculation from the modelling matrices. The clump tests cover
 * walking, rendering, cloning and teardown, with the live-object counters in s_live showing what
 * was created or left over. The last fixtures add a world, whose clump list, sector ties and
 * watched-change counter react to the same calls, and an engine stopped with objects still alive.
 * Clumps are destroyed before the world that a test put them in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/src/pipe/p2/pipeline.h"
#include "tests/engine/world/clump_fixture.h"

namespace {

using Atomics = ClumpEngine;
using Clumps = ClumpEngine;

// The world sphere starts out dirty, so the first query has to compute it. The time of 1 and its
// reciprocal of 1 agree from the start, as interpolation multiplies by the reciprocal.
TEST_F(Atomics, CreateGivesDefaults) {
    Atomic* a = AtomicCreate();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->object.object.type, OBJECT_TYPE_ATOMIC);
    EXPECT_EQ(a->object.object.flags, 0x05);
    EXPECT_EQ(a->object.object.privateFlags, ATOMIC_WORLD_SPHERE_DIRTY);
    EXPECT_EQ(a->interpolatorFlags, 0x03u);
    EXPECT_EQ(a->time, 1.0f);
    EXPECT_EQ(a->recipTime, 1.0f);
    EXPECT_TRUE(LinkListEmpty(&a->sectorTies));
    EXPECT_EQ(a->pipeline, nullptr);
    EXPECT_EQ(a->renderCallback, AtomicDefaultRenderCallback);
    EXPECT_EQ(AtomicGetFrame(a), nullptr);
    EXPECT_EQ(a->clump, nullptr);
    EXPECT_EQ(s_live.atomics, 1);
    EXPECT_EQ(AtomicDestroy(a), 1);
}

// Each geometry starts with the one reference held by the test, so a count of 2 means that the
// atomic holds another. Setting a geometry releases the old one and, unless told otherwise, copies
// the new one's sphere into the atomic.
TEST_F(Atomics, SetGeometryCountsReferencesAndTakesTheSphere) {
    Geometry* g = Triangle1(Sphere{{1, 2, 3}, 4});
    Geometry* h = Triangle1(Sphere{{5, 6, 7}, 8});
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    EXPECT_EQ(g->refCount, 2);
    EXPECT_EQ(a->boundingSphere.radius, 4.0f);
    // The same geometry again changes nothing.
    a->boundingSphere.radius = 9;
    // The radius was set to 9 by hand, so copying the geometry's 4 a second time would show.
    AtomicSetGeometry(a, g, 0);
    EXPECT_EQ(g->refCount, 2);
    EXPECT_EQ(a->boundingSphere.radius, 9.0f);
    // Keeping the sphere.
    AtomicSetGeometry(a, h, ATOMIC_SAME_BOUNDING_SPHERE);
    // The swap moves one reference: g drops from 2 to 1 and h rises from 1 to 2. The flag keeps
    // the 9 instead of taking h's radius of 8.
    EXPECT_EQ(g->refCount, 1);
    EXPECT_EQ(h->refCount, 2);
    EXPECT_EQ(a->boundingSphere.radius, 9.0f);
    AtomicSetGeometry(a, nullptr, 0);
    EXPECT_EQ(h->refCount, 1);
    EXPECT_EQ(a->geometry, nullptr);
    // Only the test's own references are left by now, since the atomic let go of both geometries.
    GeometryDestroy(g);
    GeometryDestroy(h);
    AtomicDestroy(a);
}

// The world sphere is the model sphere taken through the frame's world matrix, computed when asked
// for and then stored in the atomic. Here the model centre is (1, 0, 0) and the radius 3.
TEST_F(Atomics, WorldSphereFollowsTheFrame) {
    Geometry* g = Triangle1(Sphere{{1, 0, 0}, 3});
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    // The atomic holds its own reference, so the geometry lives on until the atomic is destroyed.
    GeometryDestroy(g);
    Frame* f = FrameCreate();
    AtomicSetFrame(a, f);

    const Vector3 offset{0, 10, 0};
    // Replacing the matrix with this offset takes the centre from (1, 0, 0) to (1, 10, 0).
    FrameTranslate(f, &offset, COMBINE_REPLACE);
    const Sphere* s = AtomicGetWorldBoundingSphere(a);
    EXPECT_FLOAT_EQ(s->centre.x, 1);
    EXPECT_FLOAT_EQ(s->centre.y, 10);
    EXPECT_FLOAT_EQ(s->radius, 3);
    // The query itself clears the dirty flag, which is what lets a later query reuse the stored
    // sphere.
    EXPECT_FALSE(a->object.object.privateFlags & ATOMIC_WORLD_SPHERE_DIRTY);

    // Moving the frame makes the next query follow it.
    const Vector3 more{0, 0, 5};
    // Added after the existing translation, so the centre becomes (1, 10, 5); y must keep its 10.
    FrameTranslate(f, &more, COMBINE_POSTCONCAT);
    s = AtomicGetWorldBoundingSphere(a);
    EXPECT_FLOAT_EQ(s->centre.z, 5);
    EXPECT_FLOAT_EQ(s->centre.y, 10);

    // A rotation keeps the radius; a uniform scale of 2 doubles it.
    const Vector3 axis{0, 0, 1};
    // Replacing drops the translations as well, so only the quarter turn about z is left, which
    // takes (1, 0, 0) to (0, 1, 0).
    FrameRotate(f, &axis, 90, COMBINE_REPLACE);
    s = AtomicGetWorldBoundingSphere(a);
    EXPECT_NEAR(s->centre.x, 0, 1e-5);
    EXPECT_NEAR(s->centre.y, 1, 1e-5);
    EXPECT_FLOAT_EQ(s->radius, 3);
    const Vector3 two{2, 2, 2};
    // The matrix is written behind the frame's back, so the frame has to be marked dirty by hand
    // on the next line. The scale takes the centre from x = 1 to 2 and the radius from 3 to 6.
    MatrixScale(FrameGetMatrix(f), &two, COMBINE_REPLACE);
    FrameMarkDirty(f);
    s = AtomicGetWorldBoundingSphere(a);
    EXPECT_NEAR(s->radius, 6, 6 * 2e-3); // table square root
    EXPECT_NEAR(s->centre.x, 2, 1e-5);

    // Nothing moved, nothing dirty: the stored sphere is returned as it is.
    FrameGetWorldMatrix(f);
    // Frames are settled first, and only then is the atomic's flag cleared by hand, so nothing is
    // left that asks for a new calculation. The false radius of 123 would be overwritten if one
    // took place.
    FrameSyncDirty();
    a->worldBoundingSphere.radius = 123;
    a->object.object.privateFlags &= static_cast<uint8_t>(~ATOMIC_WORLD_SPHERE_DIRTY);
    EXPECT_EQ(AtomicGetWorldBoundingSphere(a)->radius, 123);

    AtomicDestroy(a);
    FrameDestroy(f);
}

// The fraction between the two targets is position times the reciprocal of the time. With a time
// of 2, position 1 gives 0.5, so radii 1 and 3 blend to 2 and centre (4, 2, -2) is halved to (2,
// 1, -1). Target numbers outside the geometry's range fall back to target 0.
TEST_F(Atomics, InterpolatesBetweenMorphTargetSpheres) {
    Geometry* g = Triangle1(Sphere{{0, 0, 0}, 1});
    // The geometry now has targets 0 and 1, which makes the end target 7 below out of range.
    ASSERT_EQ(GeometryAddMorphTargets(g, 1), 1);
    g->morphTargets[1].boundingSphere = Sphere{{4, 2, -2}, 3};
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    GeometryDestroy(g);
    struct Case {
        int16_t start, end;
        float position;
        Sphere expected;
    } cases[] = {
        {0, 1, 1.0f, {{2, 1, -1}, 2}}, // halfway
        {0, 1, 2.0f, {{4, 2, -2}, 3}}, // at the end
        {1, 1, 0.5f, {{4, 2, -2}, 3}}, // start equals end
        {0, 7, 1.0f, {{0, 0, 0}, 1}},  // end beyond the targets: target 0
        {-1, 1, 1.0f, {{0, 0, 0}, 1}}, // negative start: target 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.end << " " << c.position);
        a->startMorphTarget = c.start;
        a->endMorphTarget = c.end;
        a->time = 2.0f;
        a->recipTime = 0.5f;
        a->position = c.position;
        a->interpolatorFlags |= ATOMIC_INTERPOLATOR_SPHERE_DIRTY;
        // Cleared so that the world-sphere flag checked below can only come from the
        // interpolation: a new model sphere makes the stored world sphere out of date.
        a->object.object.privateFlags = 0;
        AtomicInterpolateBoundingSphere(a);
        EXPECT_FLOAT_EQ(a->boundingSphere.centre.x, c.expected.centre.x);
        EXPECT_FLOAT_EQ(a->boundingSphere.centre.y, c.expected.centre.y);
        EXPECT_FLOAT_EQ(a->boundingSphere.centre.z, c.expected.centre.z);
        EXPECT_FLOAT_EQ(a->boundingSphere.radius, c.expected.radius);
        EXPECT_EQ(a->interpolatorFlags & ATOMIC_INTERPOLATOR_SPHERE_DIRTY, 0u);
        EXPECT_TRUE(a->object.object.privateFlags & ATOMIC_WORLD_SPHERE_DIRTY);
    }
    // The frame synchronisation interpolates a sphere marked dirty.
    Frame* f = FrameCreate();
    AtomicSetFrame(a, f);
    a->startMorphTarget = 0;
    a->endMorphTarget = 1;
    a->position = 1.0f;
    a->interpolatorFlags |= ATOMIC_INTERPOLATOR_SPHERE_DIRTY;
    // The time of 2 is still set from the last case, which left a radius of 1. Position 1 is
    // halfway again, so a radius of 2 shows that the synchronisation did the interpolation.
    FrameSyncDirty();
    EXPECT_FLOAT_EQ(a->boundingSphere.radius, 2);
    AtomicDestroy(a);
    FrameDestroy(f);
}

// The world sphere an atomic should have now, worked out afresh from the
// modelling matrices up its frame's hierarchy (or from a world matrix set
// directly) and the model-space sphere: translations and rotations only.
Sphere SphereUnder(const Matrix& world, const Sphere& model) {
    Sphere out{};
    Vector3TransformPoints(&out.centre, &model.centre, 1, &world);
    // The radius is passed through unscaled, which holds only while the matrix keeps lengths.
    out.radius = model.radius;
    return out;
}
// Multiplies from the frame upwards, child on the left and parent on the right, reading only
// modelling matrices. It therefore does not depend on the stored world matrices or dirty flags
// under test. For a leaf at (0, 0, 2) under (10, 0, 0) under (0, 5, 0) the position comes out as
// (10, 5, 2).
Matrix WorldFromModelling(Frame* f) {
    Matrix m = f->modelling;
    for (Frame* p = FrameGetParent(f); p; p = FrameGetParent(p)) {
        // A separate result keeps the multiplication from writing into the matrix it is still
        // reading.
        Matrix next;
        MatrixMultiply(&next, &m, &p->modelling);
        m = next;
    }
    return m;
}
void ExpectSphereNear(const Sphere& got, const Sphere& want) {
    EXPECT_NEAR(got.centre.x, want.centre.x, 1e-4f);
    EXPECT_NEAR(got.centre.y, want.centre.y, 1e-4f);
    EXPECT_NEAR(got.centre.z, want.centre.z, 1e-4f);
    EXPECT_NEAR(got.radius, want.radius, 1e-4f);
}

// Whatever changed since the last read (a frame up the hierarchy moved, a
// world matrix set directly, the frame taken out of its hierarchy or put in
// another, another frame, another geometry) and whether or not the frames
// were synchronised in between, a read gives the sphere worked out afresh.
TEST_F(Atomics, WorldSphereIsNeverStale) {
    // With the frames below the first sphere expected is (11, 5, 2) with radius 3: the three
    // translations add up to (10, 5, 2), and the model centre adds 1 in x.
    const Sphere model{{1, 0, 0}, 3};
    Geometry* g = Triangle1(model);
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    GeometryDestroy(g);
    Frame* root = ChildAt(nullptr, Vector3{0, 5, 0});
    Frame* mid = ChildAt(root, Vector3{10, 0, 0});
    Frame* leaf = ChildAt(mid, Vector3{0, 0, 2});
    Frame* other = ChildAt(nullptr, Vector3{-7, 0, 0});
    Frame* alone = ChildAt(nullptr, Vector3{0, -3, 0});
    AtomicSetFrame(a, leaf);
    // Returns a copy, so a sphere kept from one read cannot change when the atomic's stored sphere
    // is updated by the next.
    auto read = [&] { return *AtomicGetWorldBoundingSphere(a); };
    auto expectFresh = [&](const char* what) {
        SCOPED_TRACE(what);
        const Sphere got = read();
        ExpectSphereNear(got, SphereUnder(WorldFromModelling(AtomicGetFrame(a)), model));
        // A second read, nothing changed, gives the same.
        const Sphere again = read();
        // Compared byte for byte, unlike the check against the fresh sphere, because an
        // undisturbed second read has no rounding to allow for.
        EXPECT_EQ(std::memcmp(&got, &again, sizeof got), 0);
    };
    expectFresh("first read");
    FrameSyncDirty();
    expectFresh("synchronised");

    // The root two frames up moves: before and after the frames' sync.
    const Vector3 up{0, 4, 0};
    // The atomic hangs on the leaf, so it has to learn of this move through two levels of parents.
    // The expected centre goes from (11, 5, 2) to (11, 9, 2).
    FrameTranslate(root, &up, COMBINE_POSTCONCAT);
    expectFresh("root moved, not synchronised");
    FrameSyncDirty();
    expectFresh("root moved, synchronised");
    const Vector3 yAxis{0, 1, 0};
    FrameRotate(mid, &yAxis, 90.0f, COMBINE_POSTCONCAT);
    FrameSyncDirty();
    expectFresh("parent turned, synchronised before the read");

    // A world matrix set directly, its objects told (as an animation does).
    FrameSyncDirty();
    // Leaves a clean stored sphere behind. Without this read the sphere could still be dirty, and
    // the next one would be right even if the change below went unnoticed. The bare reads further
    // down serve the same purpose.
    read();
    leaf->world.position = Vector3{3, 3, 3};
    // Tells the attached objects without asking for the frame's world matrix to be rebuilt. That
    // matrix now disagrees with the modelling ones, so the next checks compare with leaf->world
    // instead.
    FrameMarkObjectsDirty(leaf);
    ExpectSphereNear(read(), SphereUnder(leaf->world, model));
    FrameSyncDirty();
    ExpectSphereNear(read(), SphereUnder(leaf->world, model));
    FrameMarkDirty(leaf); // back to the modelling matrices
    FrameSyncDirty();
    expectFresh("world matrix made again from the modelling ones");

    // Taken out of its hierarchy, then put under another root.
    read();
    // The middle frame becomes the top of its own hierarchy, so the old root's translation must
    // drop out of the sphere although no modelling matrix was changed.
    FrameRemoveChild(mid);
    expectFresh("parent taken out of the hierarchy");
    FrameSyncDirty();
    read();
    FrameAddChild(other, mid);
    expectFresh("parent put under another root");
    FrameSyncDirty();
    expectFresh("under another root, synchronised");

    // Another frame.
    read();
    AtomicSetFrame(a, alone);
    expectFresh("another frame");
    FrameSyncDirty();
    read();
    // The leaf did not move while the atomic was elsewhere, so the change of frame alone has to
    // make the sphere stale.
    AtomicSetFrame(a, leaf);
    FrameSyncDirty();
    expectFresh("back on its frame");

    // Another geometry with another sphere, the atomic in no world.
    const Sphere bigger{{0, 2, 0}, 6};
    Geometry* h = Triangle1(bigger);
    FrameSyncDirty();
    read();
    AtomicSetGeometry(a, h, 0);
    GeometryDestroy(h);
    ExpectSphereNear(read(), SphereUnder(WorldFromModelling(leaf), bigger));
    FrameSyncDirty();
    ExpectSphereNear(read(), SphereUnder(WorldFromModelling(leaf), bigger));

    AtomicDestroy(a);
    FrameDestroyHierarchy(root);
    // The middle frame and the leaf were moved under this root, so they are destroyed here and not
    // with their first one.
    FrameDestroyHierarchy(other);
    FrameDestroy(alone);
}

// Frames of several hierarchies moved at random, the frames synchronised or
// not in between, over many rounds: every atomic's sphere read in each
// round is the one worked out afresh.
TEST_F(Atomics, WorldSpheresFollowRandomMovesAcrossFrames) {
    const Sphere model{{0.5f, -1, 2}, 1.5f};
    Geometry* g = Triangle1(model);
    std::vector<Frame*> frames;
    std::vector<Atomic*> atomics;
    // Three separate hierarchies, each a chain of three frames, with one atomic on every frame.
    // All nine atomics share one geometry.
    for (int h = 0; h < 3; ++h) {
        Frame* root = ChildAt(nullptr, Vector3{float(h) * 10, 0, 0});
        Frame* arm = ChildAt(root, Vector3{0, 1, 0});
        Frame* hand = ChildAt(arm, Vector3{0, 0, 1});
        for (Frame* f : {root, arm, hand}) {
            frames.push_back(f);
            Atomic* a = AtomicCreate();
            AtomicSetGeometry(a, g, 0);
            AtomicSetFrame(a, f);
            atomics.push_back(a);
        }
    }
    GeometryDestroy(g);
    // A fixed seed makes every run draw the same sequence, so a failing round can be repeated.
    uint32_t seed = 11;
    auto next = [&seed](uint32_t n) {
        // Unsigned arithmetic wraps, which this generator relies on. The low eight bits are
        // dropped because they repeat with short periods. From seed 11 the first step gives
        // 1032213998, shifted to 4032085, and modulo 3 that is 1, so round 0 makes one move.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const Vector3 axis{0, 1, 0};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        for (uint32_t k = next(3); k > 0; --k) {
            Frame* f = frames[next(uint32_t(frames.size()))];
            // Whole steps from -2 to 2 on each axis. Braced values are evaluated left to right, so
            // the order of the draws is fixed. The step is drawn even when a rotation is then
            // chosen.
            const Vector3 step{float(next(5)) - 2, float(next(5)) - 2, float(next(5)) - 2};
            if (next(2)) FrameTranslate(f, &step, COMBINE_POSTCONCAT);
            else FrameRotate(f, &axis, float(next(90)), COMBINE_PRECONCAT);
        }
        if (next(2)) FrameSyncDirty();
        // Some atomics read, some not, in this round.
        for (Atomic* a : atomics) {
            // About a third of the atomics are passed over, so changes from several rounds can
            // pile up before one of them is read again.
            if (next(3) == 0) continue;
            ExpectSphereNear(*AtomicGetWorldBoundingSphere(a),
                             SphereUnder(WorldFromModelling(AtomicGetFrame(a)), model));
        }
    }
    for (Atomic* a : atomics) AtomicDestroy(a);
    // Frames were stored root first in groups of three, so indices 0, 3 and 6 are the roots, and
    // each takes its children with it.
    for (size_t i = 0; i < frames.size(); i += 3) FrameDestroyHierarchy(frames[i]);
}

// An atomic belongs to at most one clump. Destroying it or adding it to another clump unlinks it
// from the current one, so the clump's list and count never refer to an atomic that has gone.
TEST_F(Atomics, DestroyLeavesTheClumpFirst) {
    Clump* c = ClumpCreate();
    Atomic* a = AtomicCreate();
    Atomic* b = AtomicCreate();
    ClumpAddAtomic(c, a);
    ClumpAddAtomic(c, b);
    EXPECT_EQ(AtomicGetClump(a), c);
    EXPECT_EQ(AtomicDestroy(a), 1);
    EXPECT_EQ(ClumpGetAtomicCount(c), 1);
    EXPECT_EQ(AtomicsOf(c), std::vector<Atomic*>{b});
    // Moving to another clump leaves the first; removing from a clump it is
    // not in changes nothing.
    Clump* d = ClumpCreate();
    ClumpAddAtomic(d, b);
    EXPECT_EQ(ClumpGetAtomicCount(c), 0);
    EXPECT_EQ(b->clump, d);
    // The atomic is in d by now, so asking c to remove it must not touch d's list or the atomic's
    // clump pointer.
    ClumpRemoveAtomic(c, b);
    EXPECT_EQ(b->clump, d);
    EXPECT_EQ(ClumpGetAtomicCount(d), 1);
    ClumpRemoveAtomic(d, b);
    EXPECT_EQ(ClumpGetAtomicCount(d), 0);
    EXPECT_EQ(b->clump, nullptr);
    AtomicDestroy(b);
    ClumpDestroy(c);
    ClumpDestroy(d);
}

// A clone shares the geometry by reference and copies the flags, sphere, morph position and plugin
// data, but starts without a frame or clump. Those two have to be set by whoever asked for the
// clone.
TEST_F(Atomics, CloneSharesGeometryAndCopiesState) {
    Geometry* g = Triangle1();
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    Frame* f = FrameCreate();
    AtomicSetFrame(a, f);
    a->object.object.flags = ATOMIC_RENDER;
    // Set by hand, so the clone's radius of 7 shows that the sphere comes from the atomic itself.
    a->boundingSphere = Sphere{{1, 1, 1}, 7};
    a->startMorphTarget = 0;
    a->endMorphTarget = 0;
    a->position = 0.25f;
    Tag(a) = 5;
    Atomic* c = AtomicClone(a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->geometry, g);
    // One reference each for the test, the original and the clone.
    EXPECT_EQ(g->refCount, 3);
    EXPECT_EQ(c->object.object.flags, ATOMIC_RENDER);
    EXPECT_EQ(c->boundingSphere.radius, 7);
    EXPECT_EQ(c->position, 0.25f);
    EXPECT_EQ(AtomicGetFrame(c), nullptr);
    EXPECT_EQ(c->clump, nullptr);
    EXPECT_EQ(Tag(c), 5u); // plugin copier ran
    AtomicDestroy(c);
    EXPECT_EQ(g->refCount, 2);
    AtomicDestroy(a);
    GeometryDestroy(g);
    FrameDestroy(f);
}

// The callbacks are lambdas without captures, since they are passed as plain function pointers.
// What they record has to be static, and it is cleared first because it outlives a single run of
// the test.
TEST_F(Clumps, RenderCallsFlaggedAtomicsAndReportsFailure) {
    static std::vector<uint32_t> rendered;
    static float seenX;
    rendered.clear();
    auto ok = [](Atomic* a) -> Atomic* {
        rendered.push_back(Tag(a));
        seenX = AtomicGetFrame(a)->world.position.x;
        return a;
    };
    auto failing = [](Atomic* a) -> Atomic* {
        rendered.push_back(Tag(a));
        return nullptr;
    };
    Clump* c = ClumpCreate();
    Frame* root = ChildAt(nullptr, Vector3{3, 0, 0});
    ClumpSetFrame(c, root);
    Atomic* a[3];
    for (int32_t i = 0; i < 3; ++i) {
        a[i] = AtomicCreate();
        Tag(a[i]) = static_cast<uint32_t>(i + 1);
        AtomicSetFrame(a[i], root);
        AtomicSetRenderCallback(a[i], ok);
        ClumpAddAtomic(c, a[i]);
    }
    a[1]->object.object.flags = ATOMIC_COLLISION_TEST; // not rendered
    EXPECT_EQ(ClumpRender(c), c);
    // The walk starts with the atomic added last, so tags 1 to 3 would come as 3, 2, 1; tag 2
    // lacks the render flag and is skipped.
    EXPECT_EQ(rendered, (std::vector<uint32_t>{3, 1}));
    EXPECT_FLOAT_EQ(seenX, 3); // the world matrix was brought up to date

    rendered.clear();
    // Tag 3 is visited first, so its failure comes before tag 1 is drawn. The clump still renders
    // the rest and reports the failure at the end with a null result.
    AtomicSetRenderCallback(a[2], failing);
    EXPECT_EQ(ClumpRender(c), nullptr);
    EXPECT_EQ(rendered, (std::vector<uint32_t>{3, 1})); // the walk went on

    // Without a pipeline the default callback fails.
    AtomicSetRenderCallback(a[2], nullptr);
    // Setting a null callback puts the default one back, so the pointer is not left null.
    EXPECT_EQ(a[2]->renderCallback, AtomicDefaultRenderCallback);
    ClumpDestroy(c);
}

// A callback may unlink and destroy the atomic it is given. This works only if the walk takes the
// next link before making the call.
TEST_F(Clumps, WalksSurviveDestroyingTheVisitedAtomic) {
    Clump* c = ClumpCreate();
    for (int32_t i = 0; i < 4; ++i) {
        Atomic* a = AtomicCreate();
        Tag(a) = static_cast<uint32_t>(i);
        ClumpAddAtomic(c, a);
    }
    static std::vector<uint32_t> seen;
    seen.clear();
    ClumpForAllAtomics(
        c,
        [](Atomic* a, void* clump) -> Atomic* {
            seen.push_back(Tag(a));
            ClumpRemoveAtomic(static_cast<Clump*>(clump), a);
            AtomicDestroy(a);
            return a;
        },
        c);
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 2, 1, 0}));
    EXPECT_EQ(ClumpGetAtomicCount(c), 0);

    // A null result stops the walk.
    for (int32_t i = 0; i < 3; ++i) ClumpAddAtomic(c, AtomicCreate());
    static int32_t calls;
    calls = 0;
    ClumpForAllAtomics(
        c,
        [](Atomic*, void*) -> Atomic* {
            ++calls;
            return nullptr;
        },
        nullptr);
    // Three atomics are in the clump, so a single call shows that the walk ended at the first
    // null.
    EXPECT_EQ(calls, 1);
    ClumpDestroy(c);
}

TEST_F(Clumps, DestroyTakesEverythingAndLightsLeaveTheirClump) {
    Built b = BuildClump();
    // The counters are given by position: the first counts atomics, the second clumps, the fourth
    // lights and the last frames, here a root and two children.
    EXPECT_EQ(s_live, (Live{2, 1, 1, 1, 1, 3}));
    EXPECT_EQ(LightGetClump(b.light), b.clump);
    EXPECT_EQ(CameraGetClump(b.camera), b.clump);

    // A light destroyed on its own leaves the clump's list.
    Light* extra = LightCreate(LIGHT_AMBIENT);
    ClumpAddLight(b.clump, extra);
    LightDestroy(extra);
    static int32_t lights;
    lights = 0;
    ClumpForAllLights(
        b.clump,
        [](Light* l, void*) -> Light* {
            ++lights;
            return l;
        },
        nullptr);
    // Only the light that came with the clump is left; the extra one unlinked itself when
    // destroyed.
    EXPECT_EQ(lights, 1);

    ClumpRemoveLight(b.clump, b.light);
    EXPECT_EQ(LightGetClump(b.light), nullptr);
    // Leaving the clump does not detach the light from its frame. The frames go with the clump, so
    // the light must let go first or it would keep a pointer to a destroyed frame.
    ObjectSetFrame(b.light, nullptr);
    EXPECT_EQ(ClumpDestroy(b.clump), 1);
    // Only the removed light survives.
    EXPECT_EQ(s_live, (Live{0, 0, 0, 1, 0, 0}));
    LightDestroy(b.light);
}

// Atomics are added at the front of a clump's list. Cloning walks the source from the front and
// adds each copy in turn, so source order 2, 1 becomes 1, 2. Each copy sits on the copied frame
// that matches its original's.
TEST_F(Clumps, CloneReversesAtomicsOnCopiedFrames) {
    Built b = BuildClump();
    static int32_t visits;
    visits = 0;
    ClumpSetVisibilityCallback(b.clump, [](Clump* c, void*) -> Clump* {
        ++visits;
        return c;
    });
    Clump* c = ClumpClone(b.clump);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Tag(c), 77u);
    const std::vector<Atomic*> source = AtomicsOf(b.clump);
    const std::vector<Atomic*> copy = AtomicsOf(c);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(Tag(source[0]), 2u);
    EXPECT_EQ(Tag(copy[0]), 1u); // reverse order
    EXPECT_EQ(Tag(copy[1]), 2u);
    // Two original atomics and two copies hold one reference each; the count falls back to 2 once
    // the clone is destroyed.
    EXPECT_EQ(b.geometry->refCount, 4);
    for (Atomic* a : copy) {
        EXPECT_EQ(a->geometry, b.geometry);
        EXPECT_EQ(a->clump, c);
        Frame* f = AtomicGetFrame(a);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f, b.child[0]);
        EXPECT_NE(f, b.child[1]);
        EXPECT_EQ(FrameGetParent(f), ClumpGetFrame(c));
    }
    EXPECT_FLOAT_EQ(AtomicGetFrame(copy[0])->modelling.position.x, 10); // clone of child 0
    EXPECT_FLOAT_EQ(AtomicGetFrame(copy[1])->modelling.position.y, 10);
    // The source hierarchy no longer points at the copies.
    EXPECT_EQ(b.child[0]->root, b.root);
    EXPECT_EQ(b.root->root, b.root);
    // Lights and cameras are not copied; the visibility callback is.
    EXPECT_TRUE(LinkListEmpty(&c->lights));
    EXPECT_TRUE(LinkListEmpty(&c->cameras));
    // Calls the copied callback directly; the counter going from 0 to 1 shows that it is the
    // function set on the source.
    c->visibilityCallback(c, nullptr);
    EXPECT_EQ(visits, 1);
    // Atomics, clumps and frames have doubled, while the other three counts stay at 1.
    EXPECT_EQ(s_live, (Live{4, 2, 1, 1, 1, 6}));
    ClumpDestroy(c);
    EXPECT_EQ(b.geometry->refCount, 2);
    ClumpDestroy(b.clump);
}

// Cloning needs every atomic to sit on a frame of the clump's own hierarchy, as that is how the
// matching copied frame is found. Otherwise it returns null, destroys whatever it had copied so
// far and leaves the source as it was.
TEST_F(Clumps, CloneRefusesAtomicsOffTheHierarchy) {
    Built b = BuildClump();
    Frame* stray = FrameCreate();
    Atomic* a = AtomicCreate();
    ClumpAddAtomic(b.clump, a); // no frame
    // Drops an error left from earlier, so that the one read below comes from the clone.
    TakeError();
    EXPECT_EQ(ClumpClone(b.clump), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_WORLD, ERR_WORLD_ATOMIC_NO_FRAME}));
    // Three atomics and four frames are the source's own two and three plus the extra atomic and
    // the stray frame, so no partial copy remains.
    EXPECT_EQ(s_live, (Live{3, 1, 1, 1, 1, 4}));
    // A frame that is not part of the clump's hierarchy has no copy either.
    AtomicSetFrame(a, stray);
    EXPECT_EQ(ClumpClone(b.clump), nullptr);
    EXPECT_EQ(s_live, (Live{3, 1, 1, 1, 1, 4}));
    EXPECT_EQ(stray->root, stray);
    EXPECT_EQ(b.child[1]->root, b.root);
    ClumpDestroy(b.clump);
    // The stray frame is outside the clump's hierarchy and did not go with it, although the atomic
    // on it did.
    FrameDestroy(stray);
}

TEST_F(Clumps, AddAndRemoveCameras) {
    Clump* c = ClumpCreate();
    Camera* cam[2] = {CameraCreate(), CameraCreate()};
    ClumpAddCamera(c, cam[0]);
    ClumpAddCamera(c, cam[1]);
    static std::vector<Camera*> seen;
    seen.clear();
    ClumpForAllCameras(
        c,
        [](Camera* k, void*) -> Camera* {
            seen.push_back(k);
            return k;
        },
        nullptr);
    // Cameras, like atomics, are walked with the last one added first.
    EXPECT_EQ(seen, (std::vector<Camera*>{cam[1], cam[0]}));
    ClumpRemoveCamera(c, cam[1]);
    EXPECT_EQ(CameraGetClump(cam[1]), nullptr);
    // A removed camera is the caller's to destroy, while the one still in the clump goes with it;
    // both together bring the count to 0.
    CameraDestroy(cam[1]);
    ClumpDestroy(c);
    EXPECT_EQ(s_live.cameras, 0);
}

// Adds an empty world to the running engine. The order matters at both ends: the engine starts
// before the world is created, and the world is destroyed before the engine stops.
class InWorld : public ClumpEngine {
protected:
    void SetUp() override {
        ClumpEngine::SetUp();
        // The upper corner comes first, then the lower one.
        const BoundingBox box{{100, 100, 100}, {-100, -100, -100}};
        world = WorldCreate(&box);
        ASSERT_NE(world, nullptr);
    }
    void TearDown() override {
        WorldDestroy(world);
        ClumpEngine::TearDown();
    }
    World* world = nullptr;
};

// A clone joins the world its source is in, and destroying a clump unlinks it from the world's
// list. The count and the list are both checked, since they are kept separately.
TEST_F(InWorld, DestroyedClumpsLeaveTheirWorldAndClonesJoinIt) {
    Built b = BuildClump();
    WorldAddClump(world, b.clump);
    EXPECT_EQ(world->clumpCount, 1);
    Clump* copy = ClumpClone(b.clump);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ClumpGetWorld(copy), world);
    EXPECT_EQ(world->clumpCount, 2);
    EXPECT_EQ(ClumpDestroy(b.clump), 1);
    EXPECT_EQ(world->clumpCount, 1);
    EXPECT_EQ(world->clumps.next, &copy->inWorldLink);
    EXPECT_EQ(ClumpDestroy(copy), 1);
    EXPECT_EQ(world->clumpCount, 0);
    EXPECT_TRUE(LinkListEmpty(&world->clumps));
}

// An atomic in a world is tied to the sectors its sphere reaches, so a new sphere makes those ties
// out of date. Setting the geometry marks the frame dirty to have them renewed at the next
// synchronisation; keeping the old sphere needs no such work.
TEST_F(InWorld, NewGeometryRenewsTheTiesOfAnAtomicInAWorld) {
    Built b = BuildClump();
    WorldAddClump(world, b.clump);
    FrameSyncDirty();
    // The frame has to be clean beforehand, or the later checks could not tell who marked it.
    ASSERT_FALSE(FrameIsDirty(b.child[0]));
    Geometry* g = Triangle1(Sphere{{0, 0, 0}, 50});
    AtomicSetGeometry(b.atomic[0], g, ATOMIC_SAME_BOUNDING_SPHERE);
    EXPECT_FALSE(FrameIsDirty(b.child[0]));
    AtomicSetGeometry(b.atomic[0], b.geometry, 0);
    EXPECT_TRUE(FrameIsDirty(b.child[0]));
    GeometryDestroy(g);
    // Out of the world nothing is marked.
    WorldRemoveClump(world, b.clump);
    // Clears the mark left by the geometry change above, so that a mark seen below could only be
    // new.
    FrameSyncDirty();
    Geometry* h = Triangle1();
    AtomicSetGeometry(b.atomic[1], h, 0);
    EXPECT_FALSE(FrameIsDirty(b.child[1]));
    GeometryDestroy(h);
    ClumpDestroy(b.clump);
}

// The count a watcher of still atomics reads: each change to an atomic it
// watches counts (its moves only with the moves flag), those of an atomic
// it does not watch do not, and what clumps and worlds hold always counts.
TEST_F(InWorld, WatchedAtomicsCountTheirChangesAndMoves) {
    Built b = BuildClump();
    WorldAddClump(world, b.clump);
    FrameSyncDirty();
    Atomic* a = b.atomic[0];
    Geometry* other = Triangle1();
    const struct {
        const char* name;
        bool move; // counted with the moves flag only
        void (*change)(Built&, Geometry*);
    } cases[] = {
        {"flags", false, [](Built& b, Geometry*) { AtomicSetFlags(b.atomic[0], 0); }},
        {"geometry", false, [](Built& b, Geometry* g) { AtomicSetGeometry(b.atomic[0], g, 0); }},
        {"frame", false, [](Built& b, Geometry*) { AtomicSetFrame(b.atomic[0], b.child[1]); }},
        {"pipeline", false,
         [](Built& b, Geometry*) {
             // Any non-null address differs from the null pipeline set beforehand, which is all
             // this case needs; nothing is rendered through it.
             AtomicSetPipeline(b.atomic[0], reinterpret_cast<Pipeline*>(&b));
         }},
        {"render callback", false,
         [](Built& b, Geometry*) {
             AtomicSetRenderCallback(b.atomic[0], [](Atomic* x) { return x; });
         }},
        {"moved", true,
         [](Built& b, Geometry*) {
             const Vector3 by{0, 1, 0};
             // The root moves, not the atomic's own frame, so the move has to come down the
             // hierarchy. The synchronisation belongs to the change, as it carries the move to the
             // objects on the frames.
             FrameTranslate(b.root, &by, COMBINE_POSTCONCAT);
             FrameSyncDirty();
         }},
    };
    const struct {
        uint8_t flags;
        bool changes, moves;
    } watches[] = {{0, false, false},
                   {ATOMIC_CHANGES_WATCHED, true, false},
                   {ATOMIC_CHANGES_WATCHED | ATOMIC_MOVES_WATCHED, true, true}};
    for (const auto& w : watches) {
        // Runs the six changes under each of the three watch settings, eighteen combinations in
        // all.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " watched " + std::to_string(w.flags));
            // Each case from the atomic as built.
            AtomicSetWatched(a, 0);
            AtomicSetFlags(a, ATOMIC_RENDER | ATOMIC_COLLISION_TEST);
            AtomicSetGeometry(a, b.geometry, 0);
            AtomicSetFrame(a, b.child[0]);
            AtomicSetPipeline(a, nullptr);
            AtomicSetRenderCallback(a, nullptr);
            FrameSyncDirty();
            AtomicSetWatched(a, w.flags);
            const uint32_t before = EngineWatchedChanges();
            c.change(b, other);
            const bool counted = c.move ? w.moves : w.changes;
            // Only whether the counter changed is checked, not by how much, as one change may
            // count more than once.
            EXPECT_EQ(EngineWatchedChanges() != before, counted);
        }
    }
    // What clumps and worlds hold counts whoever watches.
    AtomicSetWatched(a, 0);
    AtomicSetPipeline(a, nullptr);
    uint32_t before = EngineWatchedChanges();
    ClumpRemoveAtomic(b.clump, a);
    EXPECT_NE(EngineWatchedChanges(), before);
    before = EngineWatchedChanges();
    ClumpAddAtomic(b.clump, a);
    EXPECT_NE(EngineWatchedChanges(), before);
    before = EngineWatchedChanges();
    WorldRemoveClump(world, b.clump);
    EXPECT_NE(EngineWatchedChanges(), before);
    before = EngineWatchedChanges();
    WorldAddClump(world, b.clump);
    EXPECT_NE(EngineWatchedChanges(), before);
    // A clone is not watched; a watched atomic's release counts.
    AtomicSetWatched(a, ATOMIC_CHANGES_WATCHED);
    Atomic* clone = AtomicClone(a);
    ASSERT_NE(clone, nullptr);
    // The watch flags belong to the watcher of the original, so the clone must not inherit them.
    EXPECT_EQ(clone->object.object.privateFlags & (ATOMIC_CHANGES_WATCHED | ATOMIC_MOVES_WATCHED),
              0);
    before = EngineWatchedChanges();
    AtomicDestroy(clone);
    // The clone is neither watched nor in a clump, so its end goes uncounted.
    EXPECT_EQ(EngineWatchedChanges(), before);
    GeometryDestroy(other);
    ClumpDestroy(b.clump);
    // Still compared with the value read before the clone was destroyed; the watched atomic goes
    // with its clump here.
    EXPECT_NE(EngineWatchedChanges(), before);
}

// With block free lists the clump module's close destroys what was left.
class BlockLists : public ClumpEngine {
protected:
    void SetUp() override { Start(false, 0); }
};

// Nothing is destroyed by the test itself. Two built clumps, one clone and a loose atomic make 2 +
// 2 + 2 + 1 = 7 atomics, 3 clumps and 9 frames, and stopping the engine has to bring every counter
// to zero.
TEST_F(BlockLists, StoppingTheEngineDestroysLeftOverClumpsAndAtomics) {
    BuildClump();
    Built b = BuildClump();
    ClumpClone(b.clump);
    Atomic* loose = AtomicCreate();
    AtomicSetGeometry(loose, b.geometry, 0);
    EXPECT_EQ(s_live, (Live{7, 3, 2, 2, 2, 9}));
    // Stopped here rather than at the end of the test, so that the counters can be read
    // afterwards.
    EngineFixtureBase::ShutDown();
    EXPECT_EQ(s_live, Live{});
}

} // namespace
