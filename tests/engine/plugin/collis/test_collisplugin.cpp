// Collision trees: built over generated meshes, streamed with geometries and
// world sectors and read back byte for byte; malformed sub-chunks refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/collis/ctbsp.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/geometry.h"
#include "engine/world/world.h"
#include "tests/engine/plugin/collis/collis_scene.h"

namespace {

using namespace collis_test;

// Runs collision trees through memory streams. The helpers turn a tree or a whole geometry into
// bytes and back, so a test can compare both sides or spoil a word in between. Trees come from
// generated meshes or from Raw, whose fields can be bent before Bytes packs them. The engine is
// started and stopped around each test, so nothing made in one may be used in another.
class CollisionTrees : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartEngine()); }
    void TearDown() override { StopEngine(); }

    // Clears the pending error as it returns it. Called just before a read it discards leftovers,
    // so the next call shows what that read raised.
    static EngineError TakeError() {
        EngineError e{};
        ErrorGetAndClear(&e);
        return e;
    }
    static std::vector<uint8_t> WriteData(const CollisionData* d) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(CollisionDataWrite(d, s), nullptr);
        // Written closes the stream, so there is no StreamClose here.
        return Written(s);
    }
    // Reads a sub-chunk body said to be `length` bytes long (all of them by default).
    static CollisionData* ReadData(std::vector<uint8_t> bytes, int32_t triangles,
                                   int32_t length = -1) {
        // The memory block points into `bytes`, the by-value copy, which must stay alive until the
        // stream is closed below.
        StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
        // A negative length stands for the real size. A larger one claims bytes that the stream
        // does not hold.
        CollisionData* d = CollisionDataRead(
            s, length < 0 ? static_cast<int32_t>(bytes.size()) : length, triangles);
        StreamClose(s, nullptr);
        return d;
    }
    static std::vector<uint8_t> WriteGeometry(const Geometry* g) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(GeometryStreamWrite(g, s), nullptr);
        return Written(s);
    }
    static Geometry* ReadGeometry(std::vector<uint8_t> bytes) {
        StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
        uint32_t length = 0;
        // A missing chunk and a geometry that the reader refuses both come back as null.
        Geometry* g =
            StreamFindChunk(s, CHUNK_GEOMETRY, &length, nullptr) ? GeometryStreamRead(s) : nullptr;
        StreamClose(s, nullptr);
        return g;
    }

    // Every map entry names a triangle once, the leaves cover the map in
    // order, and every triangle lies within the extents of the splits above it.
    static void ExpectSoundTree(const CollisionData* d, const std::vector<Tri>& tris) {
        const int32_t nt = static_cast<int32_t>(tris.size());
        ASSERT_EQ(d->triangleMapCount, nt);
        // The count was asserted above, so copying nt entries stays inside the map. Comparing the
        // sorted copy with 0 to nt - 1 catches a repeated triangle as well as a lost one.
        std::vector<int32_t> map(d->triangleMap, d->triangleMap + nt);
        std::sort(map.begin(), map.end());
        std::vector<int32_t> all(static_cast<size_t>(nt));
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(map, all);
        const CollisionTree* t = d->tree;
        // Where the coming leaf must begin. Runs of 3, 4 and 3 triangles have to start at 0, 3 and
        // 7 and end at 10, with no gap or overlap.
        int32_t next = 0;
        for (int32_t i = 0; i < t->leafCount; ++i) {
            EXPECT_EQ(t->leaves[i].firstMapIndex, next);
            EXPECT_LE(t->leaves[i].triangleCount, COLLISION_BUILD_LEAF_TRIANGLES);
            next += t->leaves[i].triangleCount;
        }
        EXPECT_EQ(next, nt);
        // A std::function, because the lambda has to call itself by name. Leaves test their
        // triangles against lo and hi on the given axis; nodes pass on bounds of their own
        // instead.
        std::function<void(uint8_t, uint16_t, float, float, int32_t)> check =
            [&](uint8_t type, uint16_t index, float lo, float hi, int32_t axis) {
                if (type == COLLISION_CHILD_LEAF) {
                    const CollisionTreeLeaf& l = t->leaves[index];
                    for (int32_t i = l.firstMapIndex; i < l.firstMapIndex + l.triangleCount; ++i) {
                        for (const Vector3& p : tris[d->triangleMap[i]].p) {
                            // The axis is 0 for x and 4 for y; what remains is read as z.
                            const float v = axis == 0 ? p.x : (axis == 4 ? p.y : p.z);
                            EXPECT_GE(v, lo);
                            EXPECT_LE(v, hi);
                        }
                    }
                    return;
                }
                // The two sides may overlap, as in the hand-made root with leftHigh 5 and rightLow
                // 4, so each side is checked against its own bound and 1e30 leaves the other end
                // open.
                const CollisionTreeNode& n = t->nodes[index];
                // Only the bound of the node's own axis is carried down.
                check(n.leftType, n.leftIndex, -1e30f, n.leftHigh, n.axis);
                check(n.rightType, n.rightIndex, n.rightLow, 1e30f, n.axis);
            };
        // A tree of one leaf has no split nodes, so there is no node 0 to start from.
        if (t->leafCount > 1) check(COLLISION_CHILD_NODE, 0, -1e30f, 1e30f, 0);
    }

    // A hand-made sub-chunk of three leaves over ten triangles: the root
    // splits x into leaf 0 and node 1, which splits y into leaves 1 and 2.
    struct Raw {
        // The leaf and map counts as they go into the header. They do not follow the vectors'
        // sizes, so a test can make them disagree with the data.
        int32_t n = 3, m = 10;
        // The first word holds the axis in its upper half, then the left and right child types in
        // its two low bytes: 1 for a leaf, 2 for a node. The second holds the left index in its
        // upper half and the right index in its lower. The last two take the bits of leftHigh and
        // rightLow.
        std::vector<std::array<uint32_t, 4>> nodes{
            {0x00000102u, 0x00000001u, 0, 0}, // axis x: left leaf 0, right node 1
            {0x00040101u, 0x00010002u, 0, 0}, // axis y: leaves 1 and 2
        };
        // Triangle count in the upper half, first map index in the lower: runs of 3, 4 and 3
        // triangles from entries 0, 3 and 7.
        std::vector<uint32_t> leaves{(3u << 16) | 0, (4u << 16) | 3, (3u << 16) | 7};
        // Reversed, so that no entry equals its own position and mixing up the two shows.
        std::vector<uint32_t> map{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
        std::vector<uint8_t> Bytes() const {
            // Stream order is counts, nodes, leaves, map. The default tree gives 2 + 8 + 3 + 10 =
            // 23 words.
            std::vector<uint32_t> words{static_cast<uint32_t>(n), static_cast<uint32_t>(m)};
            for (const auto& node : nodes) words.insert(words.end(), node.begin(), node.end());
            words.insert(words.end(), leaves.begin(), leaves.end());
            words.insert(words.end(), map.begin(), map.end());
            std::vector<uint8_t> out(4 * words.size());
            for (size_t i = 0; i < words.size(); ++i) WriteU32LE(&out[4 * i], words[i]);
            return out;
        }
    };
    Raw MakeRaw() {
        Raw r;
        const float extents[2][2] = {{5.0f, 4.0f}, {2.5f, -1.0f}};
        for (int i = 0; i < 2; ++i) {
            // Copies the float's bits. A plain assignment to the integer word would convert 5.0 to
            // the integer 5.
            std::memcpy(&r.nodes[i][2], &extents[i][0], 4);
            std::memcpy(&r.nodes[i][3], &extents[i][1], 4);
        }
        return r;
    }
};

TEST_F(CollisionTrees, BuiltTreesStreamWithGeometriesByteForByte) {
    Random random(7);
    for (int32_t count : {1, 2, 5, 97, 3000}) {
        SCOPED_TRACE(count);
        const std::vector<Tri> tris = RandomTriangles(random, count, 50.0f, 3.0f);
        Geometry* g = MakeGeometry(tris, true);
        ASSERT_NE(g, nullptr);
        const CollisionData* d = CollisionGeometryGetData(g);
        ASSERT_NE(d, nullptr);
        ExpectSoundTree(d, tris);
        const int32_t n = d->tree->leafCount;
        // 8 bytes of counts, 16 for each of the n - 1 nodes, 4 for each leaf and 4 for each map
        // entry. Three leaves over ten triangles give 8 + 60 - 16 + 40 = 92.
        EXPECT_EQ(CollisionDataGetStreamSize(d), 8 + 20 * n - 16 + 4 * count);

        const std::vector<uint8_t> first = WriteGeometry(g);
        Geometry* back = ReadGeometry(first);
        ASSERT_NE(back, nullptr);
        const CollisionData* r = CollisionGeometryGetData(back);
        ASSERT_NE(r, nullptr);
        // Compared whole, so no other flag may be set on a tree that was read.
        EXPECT_EQ(r->flags, COLLISION_DATA_TREE_IN_BLOCK);
        // The trees are compared alone before the whole geometries, which tells a tree failure
        // from one elsewhere in the geometry.
        EXPECT_EQ(WriteData(r), WriteData(d));
        EXPECT_EQ(WriteGeometry(back), first);
        GeometryDestroy(back);
        GeometryDestroy(g);
    }
}

TEST_F(CollisionTrees, GeometriesWithoutTreesWriteNoSubChunk) {
    Random random(3);
    Geometry* g = MakeGeometry(RandomTriangles(random, 4, 10.0f, 1.0f), false);
    EXPECT_EQ(CollisionGeometryGetData(g), nullptr);
    const std::vector<uint8_t> bytes = WriteGeometry(g);
    Geometry* back = ReadGeometry(bytes);
    ASSERT_NE(back, nullptr);
    // Reading must not build a tree that the stream did not carry.
    EXPECT_EQ(CollisionGeometryGetData(back), nullptr);
    EXPECT_EQ(WriteGeometry(back), bytes);
    GeometryDestroy(back);
    GeometryDestroy(g);
}

TEST_F(CollisionTrees, HandMadeTreesReadAndWriteAsTheyCame) {
    const std::vector<uint8_t> bytes = MakeRaw().Bytes();
    ASSERT_EQ(bytes.size(), 92u); // 8 + 44 + 40
    CollisionData* d = ReadData(bytes, 10);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CollisionDataGetStreamSize(d), 92);
    const CollisionTreeNode& root = d->tree->nodes[0];
    EXPECT_EQ(root.axis, COLLISION_AXIS_X);
    EXPECT_EQ(root.leftType, COLLISION_CHILD_LEAF);
    EXPECT_EQ(root.rightType, COLLISION_CHILD_NODE);
    EXPECT_EQ(root.rightIndex, 1);
    EXPECT_EQ(root.leftHigh, 5.0f);
    EXPECT_EQ(root.rightLow, 4.0f);
    EXPECT_EQ(d->tree->leaves[1].triangleCount, 4);
    EXPECT_EQ(d->tree->leaves[1].firstMapIndex, 3);
    EXPECT_EQ(d->triangleMap[0], 9);
    // The reversed map survives the round trip, so neither side may sort or renumber it.
    EXPECT_EQ(WriteData(d), bytes);
    CollisionDataFree(d);

    // One leaf: no split nodes, the leaf covers the map.
    Raw one;
    one.n = 1;
    // With one leaf the body is 8 + 0 + 4 + 8 = 20 bytes, and the leaf's run of 2 has to match
    // this count.
    one.m = 2;
    one.nodes.clear();
    one.leaves = {(2u << 16) | 0};
    one.map = {1, 0};
    d = ReadData(one.Bytes(), 2);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tree->nodes, nullptr);
    EXPECT_EQ(d->tree->leaves[0].triangleCount, 2);
    EXPECT_EQ(WriteData(d), one.Bytes());
    CollisionDataFree(d);
}

TEST_F(CollisionTrees, MalformedTreesAreRefused) {
    struct Case {
        const char* name;
        std::function<void(Raw&)> spoil;
        int32_t triangles = 10;
        size_t cut = 0; // bytes taken off the end
    };
    // Each case breaks one rule of the same valid tree. A leaf count of 4 needs 8 + 48 + 16 + 40 =
    // 112 bytes where 92 exist, a run of 4 from entry 7 ends at 11 in a map of 10, and map entry 9
    // is out of range once there are 9 triangles.
    const Case cases[] = {
        {"no leaves", [](Raw& r) { r.n = 0; }},
        {"negative map count", [](Raw& r) { r.m = -1; }},
        {"leaf count beyond the bytes", [](Raw& r) { r.n = 4; }},
        {"map count beyond the bytes", [](Raw& r) { r.m = 11; }},
        {"huge leaf count", [](Raw& r) { r.n = 0x7FFFFFFF; }},
        {"truncated", [](Raw&) {}, 10, 3},
        {"leaf index outside", [](Raw& r) { r.nodes[1][1] = 0x00010003u; }},
        {"node index outside", [](Raw& r) { r.nodes[0][1] = 0x00000002u; }},
        {"unknown child type", [](Raw& r) { r.nodes[0][0] = 0x00000103u; }},
        {"unknown axis", [](Raw& r) { r.nodes[0][0] = 0x000C0102u; }},
        {"leaf run beyond the map", [](Raw& r) { r.leaves[2] = (4u << 16) | 7; }},
        {"map entry beyond the triangles", [](Raw&) {}, 9},
        {"node that points back at the root",
         [](Raw& r) { r.nodes[1][1] = 0x00010000u, r.nodes[1][0] = 0x00040102u; }},
        {"leaf reached twice", [](Raw& r) { r.nodes[1][1] = 0x00000002u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw r = MakeRaw();
        c.spoil(r);
        std::vector<uint8_t> bytes = r.Bytes();
        // The shortened size is also what ReadData passes as the length, so here the body is too
        // short for its own counts, not for the stream.
        if (c.cut) bytes.resize(bytes.size() - c.cut);
        TakeError();
        EXPECT_EQ(ReadData(bytes, c.triangles), nullptr);
        const EngineError e = TakeError();
        EXPECT_TRUE(e.id == ERR_ID_GENERAL && e.code == ERR_READ_FAILED) << e.id << " " << e.code;
    }
    // A sub-chunk that claims more bytes than the stream holds is refused
    // before its block is allocated.
    std::vector<uint8_t> cut = MakeRaw().Bytes();
    // 60 bytes are left while the call claims 92. The error differs from the cases above: it is
    // the core's end of stream, not a general read failure.
    cut.resize(60);
    TakeError();
    EXPECT_EQ(ReadData(cut, 10, 92), nullptr);
    const EngineError e = TakeError();
    EXPECT_TRUE(e.id == ERR_ID_CORE && e.code == ERR_END_OF_STREAM) << e.id << " " << e.code;
}

TEST_F(CollisionTrees, TreesDeeperThanTheTraversalStackAreRefused) {
    // A chain of split nodes, each with a leaf on the left.
    auto chain = [](int32_t depth) {
        Raw r;
        // Each node hangs one leaf on its left and the last node a second one on its right, hence
        // depth + 1 leaves of one triangle each.
        r.n = depth + 1;
        r.m = r.n;
        r.nodes.clear();
        r.leaves.clear();
        r.map.clear();
        for (int32_t i = 0; i < depth; ++i) {
            const bool last = i == depth - 1;
            // For depth 2, node 0 has leaf 0 and node 1, and node 1 has leaves 1 and 2.
            r.nodes.push_back({last ? 0x00000101u : 0x00000102u,
                               static_cast<uint32_t>(i) << 16 | (last ? depth : i + 1), 0, 0});
        }
        for (int32_t i = 0; i < r.n; ++i) {
            r.leaves.push_back(1u << 16 | static_cast<uint32_t>(i));
            r.map.push_back(static_cast<uint32_t>(i));
        }
        return r;
    };
    // The triangle count has to exceed the largest map entry, which equals the depth, so that the
    // depth alone decides between this read and the one below.
    CollisionData* d = ReadData(chain(COLLISION_TREE_STACK_DEPTH).Bytes(), 64);
    EXPECT_NE(d, nullptr);
    CollisionDataFree(d);
    EXPECT_EQ(ReadData(chain(COLLISION_TREE_STACK_DEPTH + 1).Bytes(), 64), nullptr);
}

TEST_F(CollisionTrees, AGeometryWithABadTreeIsNotRead) {
    Random random(5);
    Geometry* g = MakeGeometry(RandomTriangles(random, 10, 10.0f, 1.0f), false);
    // The hand-made tree fits ten triangles; one entry points past them.
    Raw r = MakeRaw();
    CollisionGeometrySetData(g, ReadData(r.Bytes(), 10));
    // Makes sure that the hand-made tree was accepted and attached before it is spoiled.
    ASSERT_NE(CollisionGeometryGetData(g), nullptr);
    std::vector<uint8_t> bytes = WriteGeometry(g);
    GeometryDestroy(g);
    // Find the sub-chunk's body and spoil its first map entry.
    const std::vector<uint8_t> body = r.Bytes();
    auto at = std::search(bytes.begin(), bytes.end(), body.begin(), body.end());
    ASSERT_NE(at, bytes.end());
    // The map follows 8 bytes of counts, two nodes of 16 and three leaves of 4, so it starts 52
    // bytes into the body.
    const size_t firstMapEntry = static_cast<size_t>(at - bytes.begin()) + 8 + 2 * 16 + 3 * 4;
    // Ten triangles allow entries 0 to 9, so 10 is the first value out of range.
    WriteU32LE(&bytes[firstMapEntry], 10);
    EXPECT_EQ(ReadGeometry(bytes), nullptr);
}

TEST_F(CollisionTrees, WorldSectorsCarryTheirTreesAndMayGoWithout) {
    Random random(11);
    const std::vector<Tri> tris = RandomTriangles(random, 600, 60.0f, 3.0f);
    for (bool trees : {true, false}) {
        SCOPED_TRACE(trees);
        World* w = ReadWorld(WorldChunk(tris, WorldOptions{50, trees}));
        ASSERT_NE(w, nullptr);
        int32_t sectors = 0, withTrees = 0;
        // The callback is passed without captures, so the counters reach it through the data
        // pointer.
        struct Count {
            int32_t* sectors;
            int32_t* withTrees;
        } count{&sectors, &withTrees};
        WorldForAllWorldSectors(
            w,
            [](WorldSector* s, void* data) -> WorldSector* {
                auto* c = static_cast<Count*>(data);
                ++*c->sectors;
                if (const CollisionData* d = CollisionWorldSectorGetData(s)) {
                    ++*c->withTrees;
                    // A sector's tree maps that sector's own triangles, not the whole world's.
                    EXPECT_EQ(d->triangleMapCount, s->triangleCount);
                }
                return s;
            },
            &count);
        // Keeping 600 triangles to 50 a sector takes at least 12 sectors, so this shows that the
        // world really was cut up.
        EXPECT_GT(sectors, 8);
        EXPECT_EQ(withTrees, trees ? sectors : 0);
        WorldDestroy(w);
    }
}

TEST_F(CollisionTrees, AWorldWithABadSectorTreeIsNotRead) {
    Random random(13);
    std::vector<uint8_t> chunk = WorldChunk(RandomTriangles(random, 200, 30.0f, 2.0f), {40, true});
    // Each collision sub-chunk header: type 0x11D, then its length.
    size_t spoiled = 0;
    // The search moves byte by byte. The 20 bytes are a 12-byte header and the two counts of the
    // body, so the reads and the write below stay inside the chunk.
    for (size_t i = 0; i + 20 <= chunk.size(); ++i) {
        // The stamp is matched as well as the type, since the type's value alone could turn up in
        // other data.
        if (ReadU32LE(&chunk[i]) == PLUGIN_ID_COLLISION &&
            ReadU32LE(&chunk[i + 8]) == LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD)) {
            WriteU32LE(&chunk[i + 12], 0); // leaf count 0
            ++spoiled;
            break;
        }
    }
    // Without a spoiled tree the refusal expected below would prove nothing.
    ASSERT_EQ(spoiled, 1u);
    EXPECT_EQ(ReadWorld(chunk), nullptr);
}

} // namespace
