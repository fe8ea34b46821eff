// Instancing of atomics: compaction, triangle order, reinstancing after a
// geometry lock, fresh records for new meshes, interpolation between morph
// targets, and the native data chunk of geometries and world sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/driver/d3d8/d3d8buffer.h"
#include "engine/driver/d3d8/d3d8vertexbuffer.h"
#include "engine/src/pipe/p2/pipeline.h"

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"

namespace {

using Instancing = PipeTest;

// A geometry of `nv` vertices on a line with the given triangles.
Geometry* Strip(int32_t nv, const std::vector<Triangle>& tris, Material* m) {
    // Strip fills the geometry between its creation and the GeometryUnlock at the end, with no
    // lock call of its own. The mesh read by the tests as g->mesh is looked at after that unlock.
    Geometry* g = GeometryCreate(nv, int32_t(tris.size()), GEOMETRY_HAS_POSITIONS);
    // The x of each vertex equals its index, so a position read back from a vertex buffer tells
    // which source vertex landed in that slot.
    for (int32_t v = 0; v < nv; ++v) g->morphTargets[0].positions[v] = {float(v), 0, 5};
    // Radius 100 is ample: the farthest vertex of the 42-vertex strip lies at x = 41, 41 units
    // from the centre.
    g->morphTargets[0].boundingSphere = {{0, 0, 5}, 100};
    for (size_t t = 0; t < tris.size(); ++t) {
        g->triangles[t] = tris[t];
        // The material is set after the copy, because assigning tris[t] overwrites the whole
        // triangle, including its material index.
        GeometrySetTriangleMaterial(g, &g->triangles[t], m);
    }
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and so need
    // a function returning void.
    EXPECT_EQ(GeometryUnlock(g), g);
    return g;
}

// Covers both halves of compaction: the first draw packs the used vertices together and renumbers
// the indices, and a later position lock must write each source vertex into its packed slot, not
// at its original index.
TEST_F(Instancing, CompactedMeshIsReinstancedAfterALock) {
    Material* m = Colour(255, 255, 255);
    // The triangle spans vertices 10 to 41, a range of 32, but uses three of them, which is what
    // makes the instancing compact the mesh.
    Geometry* g = Strip(42, {Triangle{{10, 40, 41}, 0}}, m);
    // The test gives up its own reference here; the geometry goes on using the material when it is
    // drawn.
    MaterialDestroy(m);
    geometries.push_back(g);
    Atomic* a = Place(g);
    BeginFrame();
    ASSERT_NE(AtomicRender(a), nullptr);
    EndFrame();

    D3D8InstanceHeader* r = Record(g->instanceData);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(a->instanceData, nullptr); // one morph target: the geometry owns it
    EXPECT_EQ(r->serialNumber, g->mesh->serialNumber);
    ASSERT_EQ(r->meshCount, 1);
    // A reference into the record, used again after the second draw. That is valid only while the
    // record is not replaced, which the later comparison with r confirms.
    D3D8InstanceData& d = D3D8InstanceHeaderGetData(r)[0];
    // The minimum keeps the source numbering (10) even though the buffer holds just three
    // vertices, numbered from 0.
    EXPECT_EQ(d.minVertexIndex, 10u);
    EXPECT_EQ(d.vertexCount, 3u);
    EXPECT_EQ(d.remapped, 1);
    EXPECT_EQ(d.stride, 12u);
    EXPECT_EQ(d.vertexFormat, D3DFVF_XYZ);
    EXPECT_EQ(d.primitiveType, 4u);
    EXPECT_EQ(d.fromManager, 1);
    // Source indices 10, 40 and 41 become 0, 1 and 2, in ascending order of the source index.
    EXPECT_EQ(Indices(d), (std::vector<uint16_t>{0, 1, 2}));
    std::vector<uint8_t> v = Vertices(d);
    ASSERT_EQ(v.size(), 36u);
    EXPECT_EQ(PositionAt(v, 12, 0).x, 10.0f);
    EXPECT_EQ(PositionAt(v, 12, 1).x, 40.0f);
    EXPECT_EQ(PositionAt(v, 12, 2).x, 41.0f);

    // Moving vertex 40 reaches the same record through the kept map.
    GeometryLock(g, GEOMETRY_LOCK_POSITIONS);
    g->morphTargets[0].positions[40].y = 7;
    EXPECT_EQ(GeometryUnlock(g), g);
    BeginFrame();
    ASSERT_NE(AtomicRender(a), nullptr);
    EndFrame();
    EXPECT_EQ(Record(g->instanceData), r);
    EXPECT_EQ(g->lockFlags, 0);
    // Vertices gave a copy of the bytes, so the buffer has to be read again to see the new y.
    v = Vertices(d);
    EXPECT_EQ(PositionAt(v, 12, 1).x, 40.0f);
    EXPECT_EQ(PositionAt(v, 12, 1).y, 7.0f);
    EXPECT_EQ(PositionAt(v, 12, 2).x, 41.0f);
    EXPECT_EQ(Indices(d), (std::vector<uint16_t>{0, 1, 2}));
}

// The expected order is worked out from the mesh with the same rule the instancing follows: whole
// triangles are sorted by D3D8TriangleCompare unless one of the first three indices is 0, in which
// case the order of the mesh is kept.
TEST_F(Instancing, TrianglesAreSortedUnlessTheFirstUsesVertexZero) {
    struct Case {
        std::vector<Triangle> tris;
    } cases[] = {
        {{Triangle{{4, 5, 3}, 0}, Triangle{{0, 1, 2}, 0}}},
        {{Triangle{{2, 0, 4}, 0}, Triangle{{1, 3, 5}, 0}, Triangle{{0, 1, 2}, 0}}},
    };
    int sorted = 0, kept = 0;
    for (const Case& c : cases) {
        Material* m = Colour(255, 255, 255);
        Geometry* g = Strip(6, c.tris, m);
        MaterialDestroy(m);
        geometries.push_back(g);
        Atomic* a = Place(g);
        BeginFrame();
        ASSERT_NE(AtomicRender(a), nullptr);
        EndFrame();
        const Mesh& mesh = MeshHeaderGetMeshes(g->mesh)[0];
        // Copied from the built mesh rather than from c.tris, so the check depends on the
        // instancing alone and not on the order in which the mesh was built.
        std::vector<uint16_t> expected(mesh.indices, mesh.indices + mesh.indexCount);
        // Only the first triangle counts. If the mesh keeps the given order, 4 5 3 has no zero and
        // is sorted, while 2 0 4 has one and is kept, although its list holds a later triangle
        // that would sort differently.
        const bool sorts = expected[0] && expected[1] && expected[2];
        ++(sorts ? sorted : kept);
        if (sorts) {
            // Viewing the indices as triples makes the sort move whole triangles and leaves the
            // order within each one, and so its winding, unchanged.
            auto* t = reinterpret_cast<std::array<uint16_t, 3>*>(expected.data());
            std::sort(t, t + expected.size() / 3, [](const auto& x, const auto& y) {
                return D3D8TriangleCompare(x.data(), y.data()) < 0;
            });
        }
        D3D8InstanceData& d = D3D8InstanceHeaderGetData(Record(g->instanceData))[0];
        EXPECT_EQ(Indices(d), expected);
        EXPECT_EQ(d.remapped, 0); // every vertex of the range is used
    }
    // One case must have taken each branch; otherwise a change in mesh building could leave the
    // sorting or the keeping untested without any failure.
    EXPECT_EQ(sorted, 1);
    EXPECT_EQ(kept, 1);
    // The comparison goes by the smallest index of each triangle: 1 for a, 2 for b and 1 for c. So
    // a comes before b, and a and c tie although their indices are in a different order.
    const uint16_t a[3] = {5, 1, 3}, b[3] = {3, 5, 2}, c[3] = {1, 3, 5};
    EXPECT_LT(D3D8TriangleCompare(a, b), 0); // 1 below 2
    EXPECT_EQ(D3D8TriangleCompare(a, c), 0);
}

// A triangle lock gives the geometry a mesh with a new serial number. The record made for the old
// serial no longer fits, so the next draw has to replace it instead of rewriting it in place.
TEST_F(Instancing, NewMeshesGetAFreshRecordAndTheOldSpaceIsReturned) {
    Material* m = Colour(255, 255, 255);
    Geometry* g = Quad(5, 1, GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS, m);
    MaterialDestroy(m);
    geometries.push_back(g);
    Atomic* a = Place(g);
    BeginFrame();
    ASSERT_NE(AtomicRender(a), nullptr);
    EndFrame();
    // Copied by value on purpose: the record itself is replaced by the next draw, and a reference
    // into it would not keep the old buffer and base index for the comparison.
    D3D8InstanceData old = D3D8InstanceHeaderGetData(Record(g->instanceData))[0];
    const uint16_t serial = g->mesh->serialNumber;

    GeometryLock(g, GEOMETRY_LOCK_TRIANGLES);
    EXPECT_EQ(GeometryUnlock(g), g);
    // Without a new serial number the rest of the test would prove nothing, hence the fatal check.
    ASSERT_NE(g->mesh->serialNumber, serial);
    BeginFrame();
    ASSERT_NE(AtomicRender(a), nullptr);
    EndFrame();
    D3D8InstanceHeader* r = Record(g->instanceData);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->serialNumber, g->mesh->serialNumber);
    const D3D8InstanceData& now = D3D8InstanceHeaderGetData(r)[0];
    // The old range was given back, so first fit hands out the same place.
    EXPECT_EQ(now.vertexBuffer, old.vertexBuffer);
    EXPECT_EQ(now.baseVertexIndex, old.baseVertexIndex);
    // 24 bytes are a position and a normal, three floats each.
    EXPECT_EQ(now.stride, 24u);
}

// The render call succeeds and leaves a record behind, yet the pixel at row 24, column 32 stays
// zero, so instancing has to be separate from drawing for this flag.
TEST_F(Instancing, InstanceOnlyGeometryIsInstancedButNotDrawn) {
    Material* m = Colour(255, 0, 0);
    Geometry* g = Quad(5, 1, GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT, m);
    MaterialDestroy(m);
    g->format |= GEOMETRY_INSTANCE_ONLY;
    geometries.push_back(g);
    Atomic* a = Place(g);
    BeginFrame();
    ASSERT_NE(AtomicRender(a), nullptr);
    EndFrame();
    D3D8InstanceHeader* r = Record(g->instanceData);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->entry.link.next, nullptr); // outside the arena
    EXPECT_EQ(ReadBack()[24 * kWidth + 32], 0u);
}

// ---- morph targets -------------------------------------------------------------

class Morphing : public PipeTest {
protected:
    // Pipelines are destroyed while what the base fixture set up still stands. Atomics may outlive
    // them, which is why the tests clear the pipeline pointers they set.
    void TearDown() override {
        for (Pipeline* p : pipelines) PipelineDestroy(p);
        PipeTest::TearDown();
    }

    // A prelit, unlit white square at z = 5 with uv: half size 0.5 and
    // normals -z in target 0, half size 2 and normals +x in target 1.
    Geometry* MorphSquare() {
        Material* m = Colour(255, 255, 255);
        Geometry* g = Quad(5, 0.5f,
                           GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
                               GEOMETRY_ONE_TEXCOORD_SET,
                           m);
        MaterialDestroy(m);
        geometries.push_back(g);
        // The added target is number 1; its positions, normals and sphere are filled in below from
        // those of target 0.
        EXPECT_EQ(GeometryAddMorphTargets(g, 1), 1);
        for (int v = 0; v < 4; ++v) {
            const Vector3& p = g->morphTargets[0].positions[v];
            // Scaling x and y by 4 turns the half size 0.5 into 2. Depth stays at 5, so the width
            // on screen depends on the interpolation factor alone.
            g->morphTargets[1].positions[v] = {4 * p.x, 4 * p.y, p.z};
            g->morphTargets[1].normals[v] = {1, 0, 0};
        }
        // A corner of the larger square lies 2 x sqrt(2), about 2.83, from the centre, so radius 3
        // encloses it.
        g->morphTargets[1].boundingSphere = {{0, 0, 5}, 3};
        return g;
    }

    // An atomic node pipeline whose owner id asks for manager space.
    Pipeline* ManagedSpacePipeline() {
        // The owner id is set before the pipeline is locked and unlocked, and the fragment is
        // added between those two calls. TearDown destroys the pipeline through the list it is
        // pushed to.
        Pipeline* p = PipelineCreate();
        EXPECT_NE(p, nullptr);
        p->ownerPluginId = D3D8_MANAGED_SPACE_OWNER;
        EXPECT_NE(PipelineLock(p), nullptr);
        EXPECT_NE(PipelineAddFragment(p, nullptr, D3D8AtomicAllInOneNodeDefinition(), nullptr),
                  nullptr);
        EXPECT_NE(PipelineUnlock(p), nullptr);
        pipelines.push_back(p);
        return p;
    }

    void Draw(Atomic* a) {
        BeginFrame();
        ASSERT_NE(AtomicRender(a), nullptr);
        EndFrame();
    }

    // White pixels along the middle row.
    int MiddleRowWidth() {
        const std::vector<uint32_t> p = ReadBack();
        // A failed read gives -1, which cannot pass for a width: the narrowest square expected is
        // 12.8 pixels across.
        if (p.empty()) return -1;
        return int(std::count(p.begin() + (kHeight / 2) * kWidth,
                              p.begin() + (kHeight / 2 + 1) * kWidth, 0xFFFFFFu));
    }

    static Vector3 Lerp(const Vector3& a, const Vector3& b, float f) {
        return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
    }
    // Copying the bytes avoids reading floats through a pointer into a byte buffer.
    static Vector3 VectorAt(const std::vector<uint8_t>& bytes, uint32_t offset) {
        Vector3 v;
        std::memcpy(&v, bytes.data() + offset, 12);
        return v;
    }
    static void ExpectNear(const Vector3& got, const Vector3& want, const char* what, int k) {
        EXPECT_NEAR(got.x, want.x, 1e-5f) << what << " " << k;
        EXPECT_NEAR(got.y, want.y, 1e-5f) << what << " " << k;
        EXPECT_NEAR(got.z, want.z, 1e-5f) << what << " " << k;
    }

    // Checks positions and normals against `from` + (`to` - `from`) x f, and
    // the colour word and uv of every vertex.
    static void ExpectVertices(const D3D8InstanceData& d, const Geometry* g, int from, int to,
                               float f, uint32_t colour) {
        // The 36 bytes are position at 0, normal at 12, colour word at 24 and two texture
        // coordinates at 28. The offsets below rely on this layout, so a wrong stride or count
        // ends the check before anything is read.
        ASSERT_EQ(d.stride, 36u);
        ASSERT_EQ(d.vertexCount, 4u);
        const std::vector<uint8_t> v = Vertices(d);
        ASSERT_EQ(v.size(), 4u * 36);
        const MorphTarget& a = g->morphTargets[from];
        const MorphTarget& b = g->morphTargets[to];
        for (int k = 0; k < 4; ++k) {
            ExpectNear(VectorAt(v, 36 * k), Lerp(a.positions[k], b.positions[k], f), "position", k);
            ExpectNear(VectorAt(v, 36 * k + 12), Lerp(a.normals[k], b.normals[k], f), "normal", k);
            uint32_t word = 0;
            float uv[2] = {};
            std::memcpy(&word, v.data() + 36 * k + 24, 4);
            std::memcpy(uv, v.data() + 36 * k + 28, 8);
            EXPECT_EQ(word, colour) << k;
            // The corner number holds the uv: bit 0 is u and bit 1 is v, giving (0,0), (1,0),
            // (0,1) and (1,1) for corners 0 to 3.
            EXPECT_EQ(uv[0], float(k & 1)) << k;
            EXPECT_EQ(uv[1], float(k >> 1)) << k;
        }
    }

    std::vector<Pipeline*> pipelines;
};

// Each case sets the interpolator by hand and gives the blend expected from it. The factor is
// position / time, so position 1 of time 4 from target 1 to 0 is 0.25, while an end target that
// does not exist falls back to target 0 unblended.
TEST_F(Morphing, InstancedVerticesAndPixelsFollowTheInterpolator) {
    // Morphing atomics take dynamic buffers on hardware transform and lighting.
    ASSERT_NE(D3D8GetCaps()->DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
    struct Case {
        const char* what;
        int16_t start, end;
        float time, position;
        int from, to; // the targets expected, and the factor between them
        float factor;
    } cases[] = {
        {"halfway", 0, 1, 2.0f, 1.0f, 0, 1, 0.5f},
        {"a quarter back", 1, 0, 4.0f, 1.0f, 1, 0, 0.25f},
        {"start equals end", 1, 1, 1.0f, 0.5f, 1, 1, 0.0f},
        {"factor zero", 0, 1, 1.0f, 0.0f, 0, 1, 0.0f},
        {"end beyond the targets", 0, 2, 1.0f, 0.5f, 0, 0, 0.0f},
        {"whole way", 0, 1, 2.0f, 2.0f, 0, 1, 1.0f},
    };
    // Both kinds of vertex space run the same cases, since where the vertices live must not change
    // what is written to them.
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "manager space" : "dynamic buffer");
        Geometry* g = MorphSquare();
        Atomic* a = Place(g);
        if (managed) a->pipeline = ManagedSpacePipeline();
        D3D8InstanceHeader* first = nullptr;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            a->startMorphTarget = c.start;
            a->endMorphTarget = c.end;
            a->time = c.time;
            // The fields are written directly, so the reciprocal has to be kept in step with the
            // time here.
            a->recipTime = 1.0f / c.time;
            a->position = c.position;
            // Direct writes to the interpolator raise no flags. Without the instance bit the draw
            // would keep the previous vertices, as the check after the loop shows.
            a->interpolatorFlags |=
                ATOMIC_INTERPOLATOR_INSTANCE_DIRTY | ATOMIC_INTERPOLATOR_SPHERE_DIRTY;
            Draw(a);
            // The atomic owns its record; later draws rewrite it in place.
            EXPECT_EQ(g->instanceData, nullptr);
            D3D8InstanceHeader* r = Record(a->instanceData);
            ASSERT_NE(r, nullptr);
            // The record of the first case is remembered, and every later case must reuse it.
            if (!first) first = r;
            EXPECT_EQ(r, first);
            const D3D8InstanceData& d = D3D8InstanceHeaderGetData(r)[0];
            EXPECT_EQ(d.fromManager, managed ? 1 : 0);
            EXPECT_EQ(d.remapped, 0);
            ExpectVertices(d, g, c.from, c.to, c.factor, 0xFFFFFFFFu);
            // The square's width on screen: 12.8 pixels a unit at z = 5.
            const float half = Lerp(g->morphTargets[c.from].positions[3],
                                    g->morphTargets[c.to].positions[3], c.factor)
                                   .x;
            // For the halfway case the half size is 0.5 + (2 - 0.5) x 0.5 = 1.25, so 32 pixels are
            // expected. The tolerance of 2 allows for the rounding of both edges to whole pixels.
            EXPECT_NEAR(MiddleRowWidth(), 2 * half * 12.8f, 2.0f);
        }
        // The draw clears the bit once it has rewritten the vertices; the next step depends on it
        // being clear.
        EXPECT_EQ(a->interpolatorFlags & ATOMIC_INTERPOLATOR_INSTANCE_DIRTY, 0u);
        const D3D8InstanceData& d = D3D8InstanceHeaderGetData(first)[0];

        // Neither the dirty bit nor a lock: the buffer stays as it is.
        const std::vector<uint8_t> before = Vertices(d);
        // The last case left time at 2, so this position means a factor of 0.25. It has no effect
        // in the next draw and first shows up after the colour lock below.
        a->position = 0.5f;
        Draw(a);
        EXPECT_EQ(Vertices(d), before);

        // A colour lock alone rewrites the colours, and the positions and
        // normals follow the interpolator.
        GeometryLock(g, GEOMETRY_LOCK_PRELIT);
        // Colours are given as red, green, blue, alpha and stored in the buffer as one ARGB word,
        // here 0x80FF0000. The alpha of 128 is also what sets vertexAlpha.
        for (int v = 0; v < 4; ++v) g->prelitColors[v] = {255, 0, 0, 128};
        EXPECT_EQ(GeometryUnlock(g), g);
        Draw(a);
        EXPECT_EQ(Record(a->instanceData), first);
        EXPECT_EQ(g->lockFlags, 0);
        EXPECT_EQ(d.vertexAlpha, 1);
        ExpectVertices(d, g, 0, 1, 0.25f, 0x80FF0000u);
        // The pipeline is destroyed in TearDown before the base fixture cleans up, so the atomic
        // must not keep pointing at it.
        a->pipeline = nullptr;
    }
}

// The geometry is shared but each atomic has its own record. One draw is enough to clear the
// geometry's lock flags, so the second atomic must learn of the change in some other way than from
// those flags.
TEST_F(Morphing, EveryAtomicSharingTheGeometryCatchesUpWithALockOnce) {
    constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kMarker = 0xFF00FF00u;
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "manager space" : "dynamic buffer");
        // An atomic and its clone share the two-target geometry; one left
        // of the view's centre, the other right.
        Geometry* g = MorphSquare();
        Atomic* a = Place(g);
        if (managed) a->pipeline = ManagedSpacePipeline();
        // Cloned after the pipeline is set, so the copy uses the same one; the fromManager checks
        // on both records depend on this order.
        Clump* copy = ClumpClone(a->clump);
        ASSERT_NE(copy, nullptr);
        clumps.push_back(copy);
        Atomic* b = nullptr;
        // The callback stores the atomic it visits in b through the user pointer. The cloned clump
        // holds a single atomic, so that is the one wanted.
        ClumpForAllAtomics(
            copy, [](Atomic* x, void* out) { return *static_cast<Atomic**>(out) = x; }, &b);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->geometry, g);
        // One unit is 12.8 pixels and the squares have a half size of 0.5, so each ends 6.4 pixels
        // short of the centre and stays within its own half of the row.
        const Vector3 left{-1, 0, 0}, right{1, 0, 0};
        FrameTranslate(AtomicGetFrame(a), &left, COMBINE_REPLACE);
        FrameTranslate(AtomicGetFrame(b), &right, COMBINE_REPLACE);

        // Passing false draws only the first atomic, leaving the second behind on any change made
        // since its last draw.
        auto drawBoth = [&](bool both = true) {
            BeginFrame();
            ASSERT_NE(AtomicRender(a), nullptr);
            if (both) {
                ASSERT_NE(AtomicRender(b), nullptr);
            }
            EndFrame();
        };
        // Each square is 12.8 pixels wide in its half of the middle row.
        auto expectBothIn = [&](uint32_t rgb) {
            const std::vector<uint32_t> p = ReadBack();
            ASSERT_FALSE(p.empty());
            int n[2] = {};
            // Pixels are counted separately for the left and right halves, so an atomic that still
            // shows an old colour cannot be hidden by the other one.
            for (int x = 0; x < kWidth; ++x)
                if (p[(kHeight / 2) * kWidth + x] == rgb) ++n[x < kWidth / 2 ? 0 : 1];
            EXPECT_NEAR(n[0], 12.8, 1.5) << std::hex << rgb;
            EXPECT_NEAR(n[1], 12.8, 1.5) << std::hex << rgb;
        };
        // The explicit return type matters: a deduced one would return a copy of the mesh data
        // instead of a reference into the record.
        auto dataOf = [](Atomic* x) -> D3D8InstanceData& {
            return D3D8InstanceHeaderGetData(Record(x->instanceData))[0];
        };
        auto setColours = [&](uint32_t argb) {
            GeometryLock(g, GEOMETRY_LOCK_PRELIT);
            // Splits the ARGB word into the geometry's red, green, blue, alpha order, so the same
            // constant can be compared with the word in the buffer.
            for (int v = 0; v < 4; ++v)
                g->prelitColors[v] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb),
                                      uint8_t(argb >> 24)};
            ASSERT_EQ(GeometryUnlock(g), g);
        };

        // Two draws make both records and settle the interpolators.
        drawBoth();
        drawBoth();
        ASSERT_NE(a->instanceData, nullptr);
        ASSERT_NE(b->instanceData, nullptr);
        ASSERT_NE(a->instanceData, b->instanceData);
        EXPECT_EQ(dataOf(a).fromManager, managed ? 1 : 0);
        EXPECT_EQ(dataOf(b).fromManager, managed ? 1 : 0);
        expectBothIn(0xFFFFFF);

        // One colour lock: both atomics show it, not only the first drawn.
        setColours(kRed);
        drawBoth();
        EXPECT_EQ(g->lockFlags, 0);
        ExpectVertices(dataOf(a), g, 0, 0, 0.0f, kRed);
        ExpectVertices(dataOf(b), g, 0, 0, 0.0f, kRed);
        expectBothIn(0xFF0000);

        // Without a new lock nothing is rewritten: a colour put straight into
        // both buffers stays and is drawn.
        for (Atomic* x : {a, b}) {
            const D3D8InstanceData& d = dataOf(x);
            uint8_t* p = nullptr;
            // Maps just this mesh's vertices: the byte offset is the base vertex times the stride.
            // In manager space the buffer may hold other vertices too, which must not be touched.
            ASSERT_TRUE(SUCCEEDED(d.vertexBuffer->Lock(d.baseVertexIndex * d.stride,
                                                       d.stride * d.vertexCount, &p, 0)));
            for (uint32_t k = 0; k < d.vertexCount; ++k)
                std::memcpy(p + k * d.stride + 24, &kMarker, 4);
            d.vertexBuffer->Unlock();
        }
        drawBoth();
        // The marker colour is not in the geometry, so any refill would have replaced it with red.
        ExpectVertices(dataOf(a), g, 0, 0, 0.0f, kMarker);
        ExpectVertices(dataOf(b), g, 0, 0, 0.0f, kMarker);
        expectBothIn(0x00FF00);

        // An atomic left out while two changes were made catches up on both:
        // the colours of the first and the texture coordinates of the second.
        setColours(kBlue);
        // Only the first atomic is drawn between the two locks. The second then sees a geometry
        // whose latest lock names texture coordinates alone, and must still pick up the blue.
        drawBoth(false);
        ExpectVertices(dataOf(a), g, 0, 0, 0.0f, kBlue);
        GeometryLock(g, GeometryLockTexCoords(0));
        // One value for every vertex, and different from the original corner coordinates of 0 and
        // 1, so stale coordinates are noticed at each corner.
        for (int v = 0; v < 4; ++v) g->texCoords[0][v] = {0.25f, 0.75f};
        ASSERT_EQ(GeometryUnlock(g), g);
        drawBoth();
        for (Atomic* x : {a, b}) {
            const std::vector<uint8_t> v = Vertices(dataOf(x));
            ASSERT_EQ(v.size(), 4u * 36);
            for (int k = 0; k < 4; ++k) {
                uint32_t word = 0;
                float uv[2] = {};
                std::memcpy(&word, v.data() + 36 * k + 24, 4);
                std::memcpy(uv, v.data() + 36 * k + 28, 8);
                EXPECT_EQ(word, kBlue) << (x == a ? "first " : "second ") << k;
                EXPECT_EQ(uv[0], 0.25f) << k;
                EXPECT_EQ(uv[1], 0.75f) << k;
            }
        }
        expectBothIn(0x0000FF);
        // Both atomics carry the pipeline that TearDown destroys, the clone having received it
        // with the copy.
        a->pipeline = b->pipeline = nullptr;
    }
}

// ---- native data -------------------------------------------------------------

class NativeData : public PipeTest {
protected:
    // An instanced, textured and lit quad flagged native, and its chunk body.
    void SetUp() override {
        // The chunk is made in the order a real one needs: draw so that a record exists, flag the
        // geometry native, then write. Before the flag is set the size is reported as 0 even
        // though the record is there.
        PipeTest::SetUp();
        Material* m = Colour(10, 20, 30);
        source = Quad(5, 1,
                      GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
                          GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_LIT,
                      m);
        MaterialDestroy(m);
        geometries.push_back(source);
        Atomic* a = Place(source);
        BeginFrame();
        ASSERT_NE(AtomicRender(a), nullptr);
        EndFrame();
        ASSERT_NE(source->instanceData, nullptr);
        EXPECT_EQ(GeometryNativeDataSize(source, 0, 0), 0); // not native yet
        source->format |= GEOMETRY_NATIVE_DATA;
        // With no memory passed in, the stream allocates its own block and hands it over on
        // closing, so the bytes are copied out and the block is freed here.
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        ASSERT_NE(GeometryNativeDataWrite(s, 0, source, 0, 0), nullptr);
        StreamMemory out{};
        StreamClose(s, &out);
        bytes.assign(out.start, out.start + out.length);
        EngineFree(out.start);
        // The size function has to announce exactly what the writer produces, the 12-byte chunk
        // header included.
        ASSERT_EQ(int32_t(bytes.size()), GeometryNativeDataSize(source, 0, 0));

        Material* other = Colour(1, 2, 3);
        // The target differs in depth, format and material, so data that matches the source after
        // a read can only have come from the chunk.
        target = Quad(9, 1, GEOMETRY_HAS_POSITIONS, other);
        MaterialDestroy(other);
        geometries.push_back(target);
    }

    // Taken by value because the stream reads straight from this vector, which has to last until
    // the stream is closed. A length of -1 passes the real size; any other value lets a test
    // announce a sub-chunk shorter than the data. Callers only compare the returned pointer with
    // null, as the stream is closed by then.
    Stream* ReadInto(std::vector<uint8_t> b, int32_t length = -1) {
        StreamMemory mem{b.data(), uint32_t(b.size())};
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &mem);
        Stream* r =
            GeometryNativeDataRead(s, length < 0 ? int32_t(b.size()) : length, target, 0, 0);
        StreamClose(s, nullptr);
        return r;
    }

    Geometry* source = nullptr;
    Geometry* target = nullptr;
    std::vector<uint8_t> bytes;
};

TEST_F(NativeData, RoundTripKeepsRecordsIndicesAndVertices) {
    // Layout: struct header, platform, record size, the 44-byte records.
    EXPECT_EQ(ReadU32LE(bytes.data()), CHUNK_STRUCT);
    // The size in a chunk header leaves out the 12 bytes of the header itself.
    EXPECT_EQ(ReadU32LE(bytes.data() + 4), bytes.size() - 12);
    EXPECT_EQ(ReadU32LE(bytes.data() + 12), 8u);
    // Four bytes of serial number and mesh count, then 44 for the single mesh. The mesh data
    // therefore starts at byte 24: header 12, platform and size 8, and these 4.
    EXPECT_EQ(ReadU32LE(bytes.data() + 16), 4u + 44u);
    EXPECT_EQ(ReadU32LE(bytes.data() + 24 + 16), 0u); // material index
    EXPECT_EQ(ReadU32LE(bytes.data() + 24 + 28), 0u); // no buffer pointers on file
    EXPECT_EQ(ReadU32LE(bytes.data() + 24 + 32), 0u);
    // In all 224 bytes: header 12, platform and record size 8, record 48, six 16-bit indices 12
    // and four vertices 144.
    EXPECT_EQ(bytes.size(), 12u + 8 + 48 + 6 * 2 + 4 * 36);

    ASSERT_NE(ReadInto(bytes), nullptr);
    D3D8InstanceHeader* in = Record(target->instanceData);
    D3D8InstanceHeader* out = Record(source->instanceData);
    ASSERT_NE(in, nullptr);
    // An unlinked entry lies outside the arena, as for instance-only geometry.
    EXPECT_EQ(in->entry.link.next, nullptr);
    EXPECT_EQ(in->entry.owner, target);
    EXPECT_EQ(in->serialNumber, out->serialNumber);
    ASSERT_EQ(in->meshCount, out->meshCount);
    const D3D8InstanceData& a = D3D8InstanceHeaderGetData(out)[0];
    const D3D8InstanceData& b = D3D8InstanceHeaderGetData(in)[0];
    // The file holds an index instead of a pointer, and it is resolved in the material list of the
    // geometry read into.
    EXPECT_EQ(b.material, target->materials.materials[0]);
    // The stride comes from the chunk; the target's own format, positions only, would give 12.
    EXPECT_EQ(b.stride, 36u);
    EXPECT_EQ(b.vertexFormat, a.vertexFormat);
    EXPECT_EQ(b.vertexCount, a.vertexCount);
    EXPECT_EQ(b.indexCount, a.indexCount);
    EXPECT_NE(b.vertexBuffer, nullptr);
    EXPECT_EQ(Indices(b), Indices(a));
    EXPECT_EQ(Vertices(b), Vertices(a));
}

// Each case damages one field of a good chunk. A record size of 4 + 45 is no whole number of
// 44-byte meshes, a stride of 40 contradicts the 36 of the vertex format, and index 4 is out of
// range for four vertices. The short chunk announces 8 bytes fewer than its contents take.
TEST_F(NativeData, MalformedChunksAreRefusedWithoutLeaks) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        int32_t length;
    } cases[] = {
        {"platform", [](auto& b) { WriteU32LE(b.data() + 12, 7); }, -1},
        {"version", [](auto& b) { WriteU32LE(b.data() + 8, LibraryStampEncode(0x30000, 0)); }, -1},
        {"material index", [](auto& b) { WriteU32LE(b.data() + 24 + 16, 1); }, -1},
        {"record size", [](auto& b) { WriteU32LE(b.data() + 16, 4 + 45); }, -1},
        {"stride", [](auto& b) { WriteU32LE(b.data() + 24 + 4, 40); }, -1},
        {"vertex count", [](auto& b) { WriteU32LE(b.data() + 24 + 8, 400); }, -1},
        {"index", [](auto& b) { b[24 + 44] = 4; }, -1},
        {"fifteen texture sets", [](auto& b) { b[24 + 21] |= 0xF; }, -1},
        {"short chunk", [](auto& b) { WriteU32LE(b.data() + 4, uint32_t(b.size()) - 20); }, -1},
        {"short sub-chunk", [](auto&) {}, 100},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that a refusal is due to that one edit.
        std::vector<uint8_t> b = bytes;
        c.edit(b);
        EXPECT_EQ(ReadInto(b, c.length), nullptr) << c.what;
        // A refused read must leave the geometry without a record, which also gives the next case
        // the same starting point.
        EXPECT_EQ(target->instanceData, nullptr) << c.what;
    }
}

TEST_F(NativeData, RecordThatDoesNotMatchTheMeshIsNotDrawn) {
    // A record without meshes, read while the mesh header had not arrived
    // yet (its sub-chunk may come later in the extension).
    std::vector<uint8_t> empty(12 + 12);
    WriteU32LE(empty.data(), CHUNK_STRUCT);
    WriteU32LE(empty.data() + 4, 12);
    WriteU32LE(empty.data() + 8, LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
    WriteU32LE(empty.data() + 12, 8);
    WriteU32LE(empty.data() + 16, 4);
    MeshHeader* mesh = target->mesh;
    ASSERT_EQ(mesh->meshCount, 1);
    // The mesh is taken away only for the read, because a record with no meshes is accepted while
    // there is nothing to compare it with. It is put back straight after, so the geometry has its
    // one mesh again when drawn.
    target->mesh = nullptr;
    ASSERT_NE(ReadInto(empty), nullptr);
    target->mesh = mesh;
    ASSERT_EQ(Record(target->instanceData)->meshCount, 0);
    target->format |= GEOMETRY_NATIVE_DATA;
    Atomic* a = Place(target);
    BeginFrame();
    // The record has 0 meshes against the geometry's 1, so the render call reports failure.
    EXPECT_EQ(AtomicRender(a), nullptr);
    EndFrame();
}

// ---- native data of world sectors ---------------------------------------------

class SectorNativeData : public PipeTest {
protected:
    static constexpr uint32_t kFormat = GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS |
                                        GEOMETRY_HAS_PRELIT | GEOMETRY_ONE_TEXCOORD_SET;
    // The vertex format that kFormat leads to: 12 + 12 + 4 + 8 = 36 bytes a vertex.
    static constexpr uint32_t kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

    // An orange wall instanced by a draw, flagged native and written; a blue
    // wall of the same shape to read the chunk into.
    void SetUp() override {
        PipeTest::SetUp();
        // World colours are written with red in the low byte, so 0xFF0020FF is red 255, green 32,
        // blue 0. In the vertex buffer the same colour is 0xFFFF2000.
        world = ReadWorld(WallWorld(kFormat, {0xFF0020FF, 0xFF0020FF, 0xFF0020FF, 0xFF0020FF}));
        other = ReadWorld(WallWorld(kFormat, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}));
        ASSERT_NE(world, nullptr);
        ASSERT_NE(other, nullptr);
        source = OnlySector(world);
        target = OnlySector(other);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(target, nullptr);
        ASSERT_NE(WorldAddCamera(world, camera), nullptr);
        BeginFrame();
        ASSERT_NE(WorldRender(world), nullptr);
        EndFrame();
        ASSERT_NE(source->instanceData, nullptr);
        EXPECT_EQ(WorldSectorNativeDataSize(source, 0, 0), 0); // not native yet
        // Sectors have no format of their own here: the native flag is set on the world they
        // belong to.
        world->format |= GEOMETRY_NATIVE_DATA;
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        ASSERT_NE(WorldSectorNativeDataWrite(s, 0, source, 0, 0), nullptr);
        bytes = Written(s);
        ASSERT_EQ(int32_t(bytes.size()), WorldSectorNativeDataSize(source, 0, 0));
    }
    void TearDown() override {
        // The check is needed because gtest runs TearDown even when SetUp stopped at a fatal
        // assertion, possibly before this world was read.
        if (other) WorldDestroy(other);
        PipeTest::TearDown();
    }

    Stream* ReadInto(std::vector<uint8_t> b, int32_t length = -1) {
        StreamMemory mem{b.data(), uint32_t(b.size())};
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &mem);
        Stream* r =
            WorldSectorNativeDataRead(s, length < 0 ? int32_t(b.size()) : length, target, 0, 0);
        StreamClose(s, nullptr);
        return r;
    }

    // Free bytes the vertex-buffer manager holds for the wall's format.
    static uint64_t FreeManagerBytes() {
        // Adds up the free ranges of every group whose key is the wall's vertex format. Comparing
        // the sum before and after a read shows whether vertex space was taken or kept.
        uint64_t n = 0;
        for (const VertexBufferStrideGroup* g = D3D8VertexBufferManagerGroups(); g; g = g->next)
            if (g->key == kFvf)
                for (const VertexBufferFreeRange* r = g->freeRanges; r; r = r->next) n += r->size;
        return n;
    }

    World* other = nullptr;
    WorldSector* source = nullptr;
    WorldSector* target = nullptr;
    std::vector<uint8_t> bytes;
};

// The expected chunk is put together by hand from the mesh and the wall's corners, so a mistake
// shared by writer and reader would still show. The chunk is then read into the other world and
// drawn.
TEST_F(SectorNativeData, WrittenByteForByteAndDrawnFromTheChunk) {
    D3D8InstanceHeader* out = Record(source->instanceData);
    const D3D8InstanceData& a = D3D8InstanceHeaderGetData(out)[0];
    ASSERT_EQ(source->mesh->meshCount, 1);
    const Mesh& mesh = MeshHeaderGetMeshes(source->mesh)[0];
    ASSERT_EQ(mesh.indexCount, 6u);
    // The first triangle uses vertex 0, so the indices keep their order.
    ASSERT_TRUE(mesh.indices[0] == 0 || mesh.indices[1] == 0 || mesh.indices[2] == 0);

    Out body;
    body.U32(8).U32(4 + 44).U16(source->mesh->serialNumber).U16(1);
    // These seven words and the four below make up the 44 bytes of one mesh: the stride is at
    // offset 4, vertex count at 8, index count at 12, material index at 16, vertex format at 20
    // and primitive type at 24.
    body.U32(0).U32(36).U32(4).U32(6).U32(0).U32(kFvf).U32(4); // triangle list
    // The two zeros stand where the buffer pointers are in memory, since a pointer has no meaning
    // on file.
    body.U32(0).U32(0).U32(a.baseVertexIndex).U32(0x00000100); // from manager
    for (uint32_t i = 0; i < mesh.indexCount; ++i) body.U16(mesh.indices[i]);
    for (int v = 0; v < 4; ++v)
        body.V3(kWallCorners[v])
            .V3({0, 0, -1})
            .U32(0xFFFF2000)
            .F32(float(v & 1))
            .F32(float(v >> 1));
    EXPECT_EQ(bytes, Chunk(CHUNK_STRUCT, body.b));

    ASSERT_NE(ReadInto(bytes), nullptr);
    D3D8InstanceHeader* in = Record(target->instanceData);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->entry.link.next, nullptr); // never evicted
    EXPECT_EQ(in->entry.owner, target);
    EXPECT_EQ(in->entry.ownerField, &target->instanceData);
    EXPECT_EQ(in->serialNumber, out->serialNumber);
    ASSERT_EQ(in->meshCount, 1);
    const D3D8InstanceData& b = D3D8InstanceHeaderGetData(in)[0];
    // The material is looked up in the world read into, not in the one that wrote the chunk.
    EXPECT_EQ(b.material, other->materials.materials[0]);
    EXPECT_EQ(b.vertexFormat, kFvf);
    EXPECT_EQ(b.primitiveType, 4u);
    EXPECT_EQ(b.fromManager, 1);
    EXPECT_EQ(b.filled, 1);
    EXPECT_EQ(Indices(b), Indices(a));
    EXPECT_EQ(Vertices(b), Vertices(a));

    // The blue wall, now native, draws the orange vertices it read.
    other->format |= GEOMETRY_NATIVE_DATA;
    // The camera moves from the first world to the second, so the frame below shows only the wall
    // that was read.
    ASSERT_NE(WorldRemoveCamera(world, camera), nullptr);
    ASSERT_NE(WorldAddCamera(other, camera), nullptr);
    BeginFrame();
    ASSERT_NE(WorldRender(other), nullptr);
    EndFrame();
    // A native sector draws from the record it was given; building a new one from its own blue
    // vertices would replace it.
    EXPECT_EQ(Record(target->instanceData), in);
    const std::vector<uint32_t> pixels = ReadBack();
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[(kHeight / 2) * kWidth + kWidth / 2], 0xFF2000u);
}

TEST_F(SectorNativeData, MalformedChunksAreRefusedWithoutLeaks) {
    // Taken from the intact chunk, so the case that cuts off the last 8 bytes still announces the
    // full length and the stream runs out while the vertices are read.
    const int32_t whole = int32_t(bytes.size());
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        int32_t length;
    } cases[] = {
        {"platform", [](auto& b) { WriteU32LE(b.data() + 12, 7); }, -1},
        {"version", [](auto& b) { WriteU32LE(b.data() + 8, LibraryStampEncode(0x30000, 0)); }, -1},
        {"record size", [](auto& b) { WriteU32LE(b.data() + 16, 4 + 45); }, -1},
        {"mesh count", [](auto& b) { b[22] = 2; }, -1},
        {"material index", [](auto& b) { WriteU32LE(b.data() + 24 + 16, 1); }, -1},
        {"stride", [](auto& b) { WriteU32LE(b.data() + 24 + 4, 40); }, -1},
        {"primitive type", [](auto& b) { WriteU32LE(b.data() + 24 + 24, 7); }, -1},
        {"vertex count", [](auto& b) { WriteU32LE(b.data() + 24 + 8, 400); }, -1},
        {"index", [](auto& b) { b[24 + 44] = 4; }, -1},
        {"vertices cut short", [](auto& b) { b.resize(b.size() - 8); }, whole},
        {"short chunk", [](auto& b) { WriteU32LE(b.data() + 4, uint32_t(b.size()) - 20); }, -1},
        {"short sub-chunk", [](auto&) {}, 100},
    };
    // Measured before the first case. Every refused read has to return to this figure, including
    // those that fail after vertex space has been taken.
    const uint64_t free = FreeManagerBytes();
    for (const Case& c : cases) {
        std::vector<uint8_t> b = bytes;
        c.edit(b);
        EXPECT_EQ(ReadInto(b, c.length), nullptr) << c.what;
        EXPECT_EQ(target->instanceData, nullptr) << c.what;
        EXPECT_EQ(FreeManagerBytes(), free) << c.what; // vertex space given back
    }
    // The intact chunk is still accepted after all the refusals. The drop in free bytes also shows
    // that the measure does react when a read keeps its space.
    ASSERT_NE(ReadInto(bytes), nullptr);
    EXPECT_LT(FreeManagerBytes(), free);
}

} // namespace
