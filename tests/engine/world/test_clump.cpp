#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/src/pipe/p2/pipeline.h"
#include "tests/engine/world/clump_fixture.h"

namespace {

using Atomics = ClumpEngine;
using Clumps = ClumpEngine;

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

TEST_F(Atomics, SetGeometryCountsReferencesAndTakesTheSphere) {
    Geometry* g = Triangle1(Sphere{{1, 2, 3}, 4});
    Geometry* h = Triangle1(Sphere{{5, 6, 7}, 8});
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    EXPECT_EQ(g->refCount, 2);
    EXPECT_EQ(a->boundingSphere.radius, 4.0f);
    // The same geometry again changes nothing.
    a->boundingSphere.radius = 9;
    AtomicSetGeometry(a, g, 0);
    EXPECT_EQ(g->refCount, 2);
    EXPECT_EQ(a->boundingSphere.radius, 9.0f);
    // Keeping the sphere.
    AtomicSetGeometry(a, h, ATOMIC_SAME_BOUNDING_SPHERE);
    EXPECT_EQ(g->refCount, 1);
    EXPECT_EQ(h->refCount, 2);
    EXPECT_EQ(a->boundingSphere.radius, 9.0f);
    AtomicSetGeometry(a, nullptr, 0);
    EXPECT_EQ(h->refCount, 1);
    EXPECT_EQ(a->geometry, nullptr);
    GeometryDestroy(g);
    GeometryDestroy(h);
    AtomicDestroy(a);
}

TEST_F(Atomics, WorldSphereFollowsTheFrame) {
    Geometry* g = Triangle1(Sphere{{1, 0, 0}, 3});
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    GeometryDestroy(g);
    Frame* f = FrameCreate();
    AtomicSetFrame(a, f);

    const Vector3 offset{0, 10, 0};
    FrameTranslate(f, &offset, COMBINE_REPLACE);
    const Sphere* s = AtomicGetWorldBoundingSphere(a);
    EXPECT_FLOAT_EQ(s->centre.x, 1);
    EXPECT_FLOAT_EQ(s->centre.y, 10);
    EXPECT_FLOAT_EQ(s->radius, 3);
    EXPECT_FALSE(a->object.object.privateFlags & ATOMIC_WORLD_SPHERE_DIRTY);

    // Moving the frame makes the next query follow it.
    const Vector3 more{0, 0, 5};
    FrameTranslate(f, &more, COMBINE_POSTCONCAT);
    s = AtomicGetWorldBoundingSphere(a);
    EXPECT_FLOAT_EQ(s->centre.z, 5);
    EXPECT_FLOAT_EQ(s->centre.y, 10);

    // A rotation keeps the radius; a uniform scale of 2 doubles it.
    const Vector3 axis{0, 0, 1};
    FrameRotate(f, &axis, 90, COMBINE_REPLACE);
    s = AtomicGetWorldBoundingSphere(a);
    EXPECT_NEAR(s->centre.x, 0, 1e-5);
    EXPECT_NEAR(s->centre.y, 1, 1e-5);
    EXPECT_FLOAT_EQ(s->radius, 3);
    const Vector3 two{2, 2, 2};
    MatrixScale(FrameGetMatrix(f), &two, COMBINE_REPLACE);
    FrameMarkDirty(f);
    s = AtomicGetWorldBoundingSphere(a);
    EXPECT_NEAR(s->radius, 6, 6 * 2e-3); // table square root
    EXPECT_NEAR(s->centre.x, 2, 1e-5);

    // Nothing moved, nothing dirty: the stored sphere is returned as it is.
    FrameGetWorldMatrix(f);
    FrameSyncDirty();
    a->worldBoundingSphere.radius = 123;
    a->object.object.privateFlags &= static_cast<uint8_t>(~ATOMIC_WORLD_SPHERE_DIRTY);
    EXPECT_EQ(AtomicGetWorldBoundingSphere(a)->radius, 123);

    AtomicDestroy(a);
    FrameDestroy(f);
}

TEST_F(Atomics, InterpolatesBetweenMorphTargetSpheres) {
    Geometry* g = Triangle1(Sphere{{0, 0, 0}, 1});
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
    FrameSyncDirty();
    EXPECT_FLOAT_EQ(a->boundingSphere.radius, 2);
    AtomicDestroy(a);
    FrameDestroy(f);
}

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

TEST_F(Atomics, CloneSharesGeometryAndCopiesState) {
    Geometry* g = Triangle1();
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    Frame* f = FrameCreate();
    AtomicSetFrame(a, f);
    a->object.object.flags = ATOMIC_RENDER;
    a->boundingSphere = Sphere{{1, 1, 1}, 7};
    a->startMorphTarget = 0;
    a->endMorphTarget = 0;
    a->position = 0.25f;
    Tag(a) = 5;
    Atomic* c = AtomicClone(a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->geometry, g);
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
    EXPECT_EQ(rendered, (std::vector<uint32_t>{3, 1}));
    EXPECT_FLOAT_EQ(seenX, 3); // the world matrix was brought up to date

    rendered.clear();
    AtomicSetRenderCallback(a[2], failing);
    EXPECT_EQ(ClumpRender(c), nullptr);
    EXPECT_EQ(rendered, (std::vector<uint32_t>{3, 1})); // the walk went on

    // Without a pipeline the default callback fails.
    AtomicSetRenderCallback(a[2], nullptr);
    EXPECT_EQ(a[2]->renderCallback, AtomicDefaultRenderCallback);
    ClumpDestroy(c);
}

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
    EXPECT_EQ(calls, 1);
    ClumpDestroy(c);
}

TEST_F(Clumps, DestroyTakesEverythingAndLightsLeaveTheirClump) {
    Built b = BuildClump();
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
    EXPECT_EQ(lights, 1);

    ClumpRemoveLight(b.clump, b.light);
    EXPECT_EQ(LightGetClump(b.light), nullptr);
    ObjectSetFrame(b.light, nullptr);
    EXPECT_EQ(ClumpDestroy(b.clump), 1);
    EXPECT_EQ(s_live, (Live{0, 0, 0, 1, 0, 0}));
    LightDestroy(b.light);
}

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
    c->visibilityCallback(c, nullptr);
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(s_live, (Live{4, 2, 1, 1, 1, 6}));
    ClumpDestroy(c);
    EXPECT_EQ(b.geometry->refCount, 2);
    ClumpDestroy(b.clump);
}

TEST_F(Clumps, CloneRefusesAtomicsOffTheHierarchy) {
    Built b = BuildClump();
    Frame* stray = FrameCreate();
    Atomic* a = AtomicCreate();
    ClumpAddAtomic(b.clump, a); // no frame
    TakeError();
    EXPECT_EQ(ClumpClone(b.clump), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_WORLD, ERR_WORLD_ATOMIC_NO_FRAME}));
    EXPECT_EQ(s_live, (Live{3, 1, 1, 1, 1, 4}));
    // A frame that is not part of the clump's hierarchy has no copy either.
    AtomicSetFrame(a, stray);
    EXPECT_EQ(ClumpClone(b.clump), nullptr);
    EXPECT_EQ(s_live, (Live{3, 1, 1, 1, 1, 4}));
    EXPECT_EQ(stray->root, stray);
    EXPECT_EQ(b.child[1]->root, b.root);
    ClumpDestroy(b.clump);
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
    EXPECT_EQ(seen, (std::vector<Camera*>{cam[1], cam[0]}));
    ClumpRemoveCamera(c, cam[1]);
    EXPECT_EQ(CameraGetClump(cam[1]), nullptr);
    CameraDestroy(cam[1]);
    ClumpDestroy(c);
    EXPECT_EQ(s_live.cameras, 0);
}

class InWorld : public ClumpEngine {
protected:
    void SetUp() override {
        ClumpEngine::SetUp();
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

TEST_F(InWorld, NewGeometryRenewsTheTiesOfAnAtomicInAWorld) {
    Built b = BuildClump();
    WorldAddClump(world, b.clump);
    FrameSyncDirty();
    ASSERT_FALSE(FrameIsDirty(b.child[0]));
    Geometry* g = Triangle1(Sphere{{0, 0, 0}, 50});
    AtomicSetGeometry(b.atomic[0], g, ATOMIC_SAME_BOUNDING_SPHERE);
    EXPECT_FALSE(FrameIsDirty(b.child[0]));
    AtomicSetGeometry(b.atomic[0], b.geometry, 0);
    EXPECT_TRUE(FrameIsDirty(b.child[0]));
    GeometryDestroy(g);
    // Out of the world nothing is marked.
    WorldRemoveClump(world, b.clump);
    FrameSyncDirty();
    Geometry* h = Triangle1();
    AtomicSetGeometry(b.atomic[1], h, 0);
    EXPECT_FALSE(FrameIsDirty(b.child[1]));
    GeometryDestroy(h);
    ClumpDestroy(b.clump);
}

// With block free lists the clump module's close destroys what was left.
class BlockLists : public ClumpEngine {
protected:
    void SetUp() override { Start(false, 0); }
};

TEST_F(BlockLists, StoppingTheEngineDestroysLeftOverClumpsAndAtomics) {
    BuildClump();
    Built b = BuildClump();
    ClumpClone(b.clump);
    Atomic* loose = AtomicCreate();
    AtomicSetGeometry(loose, b.geometry, 0);
    EXPECT_EQ(s_live, (Live{7, 3, 2, 2, 2, 9}));
    EngineFixtureBase::ShutDown();
    EXPECT_EQ(s_live, Live{});
}

} // namespace
