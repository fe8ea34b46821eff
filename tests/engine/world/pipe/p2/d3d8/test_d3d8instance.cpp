// Instancing of atomics: compaction, triangle order, reinstancing after a
// geometry lock, fresh records for new meshes, and the native data chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"

namespace {

using Instancing = PipeTest;

// A geometry of `nv` vertices on a line with the given triangles.
Geometry* Strip(int32_t nv, const std::vector<Triangle>& tris, Material* m) {
    Geometry* g = GeometryCreate(nv, int32_t(tris.size()), GEOMETRY_HAS_POSITIONS);
    for (int32_t v = 0; v < nv; ++v) g->morphTargets[0].positions[v] = {float(v), 0, 5};
    g->morphTargets[0].boundingSphere = {{0, 0, 5}, 100};
    for (size_t t = 0; t < tris.size(); ++t) {
        g->triangles[t] = tris[t];
        GeometrySetTriangleMaterial(g, &g->triangles[t], m);
    }
    EXPECT_EQ(GeometryUnlock(g), g);
    return g;
}

TEST_F(Instancing, CompactedMeshIsReinstancedAfterALock) {
    Material* m = Colour(255, 255, 255);
    Geometry* g = Strip(42, {Triangle{{10, 40, 41}, 0}}, m);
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
    D3D8InstanceData& d = D3D8InstanceHeaderGetData(r)[0];
    EXPECT_EQ(d.minVertexIndex, 10u);
    EXPECT_EQ(d.vertexCount, 3u);
    EXPECT_EQ(d.remapped, 1);
    EXPECT_EQ(d.stride, 12u);
    EXPECT_EQ(d.vertexFormat, D3DFVF_XYZ);
    EXPECT_EQ(d.primitiveType, 4u);
    EXPECT_EQ(d.fromManager, 1);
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
    v = Vertices(d);
    EXPECT_EQ(PositionAt(v, 12, 1).x, 40.0f);
    EXPECT_EQ(PositionAt(v, 12, 1).y, 7.0f);
    EXPECT_EQ(PositionAt(v, 12, 2).x, 41.0f);
    EXPECT_EQ(Indices(d), (std::vector<uint16_t>{0, 1, 2}));
}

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
        std::vector<uint16_t> expected(mesh.indices, mesh.indices + mesh.indexCount);
        const bool sorts = expected[0] && expected[1] && expected[2];
        ++(sorts ? sorted : kept);
        if (sorts) {
            auto* t = reinterpret_cast<std::array<uint16_t, 3>*>(expected.data());
            std::sort(t, t + expected.size() / 3, [](const auto& x, const auto& y) {
                return D3D8TriangleCompare(x.data(), y.data()) < 0;
            });
        }
        D3D8InstanceData& d = D3D8InstanceHeaderGetData(Record(g->instanceData))[0];
        EXPECT_EQ(Indices(d), expected);
        EXPECT_EQ(d.remapped, 0); // every vertex of the range is used
    }
    EXPECT_EQ(sorted, 1);
    EXPECT_EQ(kept, 1);
    const uint16_t a[3] = {5, 1, 3}, b[3] = {3, 5, 2}, c[3] = {1, 3, 5};
    EXPECT_LT(D3D8TriangleCompare(a, b), 0); // 1 below 2
    EXPECT_EQ(D3D8TriangleCompare(a, c), 0);
}

TEST_F(Instancing, NewMeshesGetAFreshRecordAndTheOldSpaceIsReturned) {
    Material* m = Colour(255, 255, 255);
    Geometry* g = Quad(5, 1, GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS, m);
    MaterialDestroy(m);
    geometries.push_back(g);
    Atomic* a = Place(g);
    BeginFrame();
    ASSERT_NE(AtomicRender(a), nullptr);
    EndFrame();
    D3D8InstanceData old = D3D8InstanceHeaderGetData(Record(g->instanceData))[0];
    const uint16_t serial = g->mesh->serialNumber;

    GeometryLock(g, GEOMETRY_LOCK_TRIANGLES);
    EXPECT_EQ(GeometryUnlock(g), g);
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
    EXPECT_EQ(now.stride, 24u);
}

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

// ---- native data -------------------------------------------------------------

class NativeData : public PipeTest {
protected:
    // An instanced, textured and lit quad flagged native, and its chunk body.
    void SetUp() override {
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
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        ASSERT_NE(GeometryNativeDataWrite(s, 0, source, 0, 0), nullptr);
        StreamMemory out{};
        StreamClose(s, &out);
        bytes.assign(out.start, out.start + out.length);
        EngineFree(out.start);
        ASSERT_EQ(int32_t(bytes.size()), GeometryNativeDataSize(source, 0, 0));

        Material* other = Colour(1, 2, 3);
        target = Quad(9, 1, GEOMETRY_HAS_POSITIONS, other);
        MaterialDestroy(other);
        geometries.push_back(target);
    }

    Stream* ReadInto(std::vector<uint8_t> b, int32_t length = -1) {
        StreamMemory mem{b.data(), uint32_t(b.size())};
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &mem);
        Stream* r = GeometryNativeDataRead(s, length < 0 ? int32_t(b.size()) : length, target, 0, 0);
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
    EXPECT_EQ(ReadU32LE(bytes.data() + 4), bytes.size() - 12);
    EXPECT_EQ(ReadU32LE(bytes.data() + 12), 8u);
    EXPECT_EQ(ReadU32LE(bytes.data() + 16), 4u + 44u);
    EXPECT_EQ(ReadU32LE(bytes.data() + 24 + 16), 0u); // material index
    EXPECT_EQ(ReadU32LE(bytes.data() + 24 + 28), 0u); // no buffer pointers on file
    EXPECT_EQ(ReadU32LE(bytes.data() + 24 + 32), 0u);
    EXPECT_EQ(bytes.size(), 12u + 8 + 48 + 6 * 2 + 4 * 36);

    ASSERT_NE(ReadInto(bytes), nullptr);
    D3D8InstanceHeader* in = Record(target->instanceData);
    D3D8InstanceHeader* out = Record(source->instanceData);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->entry.link.next, nullptr);
    EXPECT_EQ(in->entry.owner, target);
    EXPECT_EQ(in->serialNumber, out->serialNumber);
    ASSERT_EQ(in->meshCount, out->meshCount);
    const D3D8InstanceData& a = D3D8InstanceHeaderGetData(out)[0];
    const D3D8InstanceData& b = D3D8InstanceHeaderGetData(in)[0];
    EXPECT_EQ(b.material, target->materials.materials[0]);
    EXPECT_EQ(b.stride, 36u);
    EXPECT_EQ(b.vertexFormat, a.vertexFormat);
    EXPECT_EQ(b.vertexCount, a.vertexCount);
    EXPECT_EQ(b.indexCount, a.indexCount);
    EXPECT_NE(b.vertexBuffer, nullptr);
    EXPECT_EQ(Indices(b), Indices(a));
    EXPECT_EQ(Vertices(b), Vertices(a));
}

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
        {"short chunk", [](auto& b) { WriteU32LE(b.data() + 4, uint32_t(b.size()) - 20); }, -1},
        {"short sub-chunk", [](auto&) {}, 100},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = bytes;
        c.edit(b);
        EXPECT_EQ(ReadInto(b, c.length), nullptr) << c.what;
        EXPECT_EQ(target->instanceData, nullptr) << c.what;
    }
}

} // namespace
