/*
 * Tests the mesh builder, the headers it produces and the sub-chunk that stores them. Triangles go
 * into a builder tagged with a material and sort keys; finishing it groups them into one mesh per
 * material, ordered with translucent ones last, as strips or as reordered lists. Exact index
 * sequences pin the join and ordering rules, and a run over random grids checks that any strip
 * still draws its input. The chunk tests write headers against an owning geometry, whose material
 * list, vertex count and format decide how the words are read.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "engine/src/raster.h"
#include "tests/engine/world/world_fixture.h"

namespace {

// The material number also serves as the sort index given to the builder, so lower numbers come
// first among opaque materials.
struct Tri {
    uint16_t v0, v1, v2;
    int material; // index into the test's materials
};

using Indices = std::vector<uint16_t>;

class Meshes : public WorldObjects {
protected:
    void SetUp() override {
        WorldObjects::SetUp();
        for (auto& m : mats) m = MaterialCreate();
    }
    void TearDown() override {
        for (auto* m : mats) MaterialDestroy(m);
        WorldObjects::TearDown();
    }

    // Finish is the last use of the builder, so none is destroyed by the tests. The texture,
    // raster and pipeline keys are all 0 here, which leaves translucency and the material index to
    // set the order.
    MeshHeader* Build(const std::vector<Tri>& tris, uint32_t flags) {
        MeshBuilder* b = MeshBuilderCreate(1); // grows one record at a time
        for (const Tri& t : tris) {
            EXPECT_NE(MeshBuilderAddTriangle(b, mats[t.material], t.v0, t.v1, t.v2,
                                             static_cast<uint16_t>(t.material), 0, 0, 0),
                      nullptr);
        }
        EXPECT_EQ(b->count, tris.size());
        return MeshBuilderFinish(b, flags);
    }
    static Indices MeshIndices(const MeshHeader* h, int i) {
        const Mesh& m = MeshHeaderGetMeshes(h)[i];
        return Indices(m.indices, m.indices + m.indexCount);
    }

    Material* mats[3] = {};
};

TEST_F(Meshes, BuilderWithoutTrianglesGivesTheSharedEmptyHeader) {
    // Without triangles the strip flag is not applied: the shared header keeps flags 0 and serial
    // number 0. Destroying it reports success but must not free it, since later empty builds
    // return the same header.
    MeshHeader* h = MeshBuilderFinish(MeshBuilderCreate(4), MESH_BUILD_STRIPS);
    ASSERT_EQ(h, MeshHeaderGetEmpty());
    EXPECT_EQ(h->meshCount, 0);
    EXPECT_EQ(h->totalIndexCount, 0u);
    EXPECT_EQ(h->serialNumber, 0);
    EXPECT_EQ(MeshHeaderDestroy(h), 1);
    EXPECT_EQ(MeshHeaderGetEmpty()->flags, 0u); // still there, untouched
    EXPECT_EQ(MeshBuilderFinish(nullptr, 0), nullptr);
}

struct StripCase {
    const char* name;
    std::vector<Tri> triangles;
    Indices strip;
};

// In a strip, each three consecutive indices form a triangle, with the winding flipped at odd
// positions. For the shared edge, 3 2 1 0 gives 3,2,1, which is triangle 2,1,3 rotated, and then
// 2,1,0, which flips to 1,2,0, the first triangle. Joins work by repeating vertices: in 0 1 2 1 1
// 2 3 the three middle triples have two equal vertices and draw nothing, and 1,2,3 lands on an
// even position, so its winding holds.
TEST_F(Meshes, StripsFollowTheBuildAndJoinRules) {
    const StripCase cases[] = {
        {"one triangle", {{0, 1, 2, 0}}, {0, 1, 2}},
        {"two sharing an edge", {{0, 1, 2, 0}, {2, 1, 3, 0}}, {3, 2, 1, 0}},
        // The edge runs the same way in both: no neighbours, two strips joined
        // through the joined strip's second-to-last vertex.
        {"edge in the same direction", {{0, 1, 2, 0}, {1, 2, 3, 0}}, {0, 1, 2, 1, 1, 2, 3}},
        // Open fan: a strip of two, then the last triangle joined through
        // connecting vertices.
        {"open fan", {{0, 1, 2, 0}, {0, 2, 3, 0}, {0, 3, 4, 0}}, {0, 1, 2, 2, 4, 4, 4, 0, 3, 2}},
        // Closed fan: forward part, then a backward part with a swap and the
        // odd-length fix.
        {"closed fan",
         {{0, 1, 2, 0}, {0, 2, 3, 0}, {0, 3, 4, 0}, {0, 4, 1, 0}},
         {2, 3, 2, 0, 1, 0, 4, 3}},
    };
    uint16_t serial = 0;
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        MeshHeader* h = Build(c.triangles, MESH_BUILD_STRIPS);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->flags, MESH_HEADER_TRIANGLE_STRIP);
        EXPECT_EQ(MeshHeaderGetPrimitiveType(h), 4);
        ASSERT_EQ(h->meshCount, 1);
        EXPECT_EQ(MeshHeaderGetMeshes(h)[0].material, mats[0]);
        EXPECT_EQ(MeshIndices(h, 0), c.strip);
        EXPECT_EQ(h->totalIndexCount, c.strip.size());
        EXPECT_EQ(h->firstMeshOffset, 0u);
        // Each built header takes the next serial number. The first case has no earlier one to
        // compare with, so it is skipped; the cast lets the expected value wrap at 16 bits.
        if (serial) {
            EXPECT_EQ(h->serialNumber, static_cast<uint16_t>(serial + 1));
        }
        serial = h->serialNumber;
        MeshHeaderDestroy(h);
    }
}

TEST_F(Meshes, SeveralMaterialsOpaqueFirstOneStripEach) {
    mats[1]->color.alpha = 128; // translucent
    // The triangles of material 1 are first and last in the input, yet must meet in one mesh. They
    // share the edge 1-2 in opposite directions, so they make a single strip of four indices.
    const std::vector<Tri> tris = {{0, 1, 2, 1}, {3, 4, 5, 0}, {6, 7, 8, 2}, {2, 1, 9, 1}};
    MeshHeader* h = Build(tris, MESH_BUILD_STRIPS);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->meshCount, 3);
    const Mesh* m = MeshHeaderGetMeshes(h);
    EXPECT_EQ(m[0].material, mats[0]);
    EXPECT_EQ(m[1].material, mats[2]);
    EXPECT_EQ(m[2].material, mats[1]);
    EXPECT_EQ(MeshIndices(h, 0), (Indices{3, 4, 5}));
    EXPECT_EQ(MeshIndices(h, 1), (Indices{6, 7, 8}));
    EXPECT_EQ(MeshIndices(h, 2), (Indices{9, 2, 1, 0}));
    // 3 + 3 + 4 as strips, against 4 triangles of 3 indices each as lists below.
    EXPECT_EQ(h->totalIndexCount, 10u);
    MeshHeaderDestroy(h);

    h = Build(tris, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags, MESH_HEADER_TRIANGLE_LIST);
    EXPECT_EQ(MeshHeaderGetPrimitiveType(h), 3);
    ASSERT_EQ(h->meshCount, 3);
    EXPECT_EQ(MeshHeaderGetMeshes(h)[2].material, mats[1]);
    EXPECT_EQ(MeshIndices(h, 2), (Indices{0, 1, 2, 2, 1, 9}));
    EXPECT_EQ(h->totalIndexCount, 12u);
    MeshHeaderDestroy(h);
}

TEST_F(Meshes, TranslucencyComesFromAlphaOrAnAlphaRasterFormat) {
    Texture* tex = TextureCreate(nullptr);
    // The raster is a local, so the texture must let go of it before the fixture destroys the
    // material and, with it, the texture.
    Raster raster{};
    tex->raster = &raster;
    MaterialSetTexture(mats[0], tex);
    TextureDestroy(tex); // the material holds the only reference
    struct Case {
        int32_t format;
        bool translucent;
    } cases[] = {{RASTER_FORMAT_565, false},
                 {RASTER_FORMAT_888, false},
                 {RASTER_FORMAT_1555, true},
                 {RASTER_FORMAT_4444, true},
                 {RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP, true}};
    for (const Case& c : cases) {
        // The raster keeps just the high byte of the format constant.
        raster.format = static_cast<uint8_t>(c.format >> 8);
        EXPECT_EQ(MaterialIsTranslucent(mats[0]), c.translucent) << std::hex << c.format;
        // Material 0 has the lowest index: it leads unless translucent.
        MeshHeader* h = Build({{0, 1, 2, 0}, {3, 4, 5, 1}}, 0);
        ASSERT_EQ(h->meshCount, 2);
        EXPECT_EQ(MeshHeaderGetMeshes(h)[0].material, c.translucent ? mats[1] : mats[0]);
        MeshHeaderDestroy(h);
    }
    // Any alpha below 255 counts, even without a texture.
    mats[1]->color.alpha = 254;
    EXPECT_TRUE(MaterialIsTranslucent(mats[1]));
    mats[0]->texture->raster = nullptr;
}

TEST_F(Meshes, SortKeysOrderOpaqueMeshes) {
    // Raster key before pipeline key before texture key before material index.
    MeshBuilder* b = MeshBuilderCreate(0);
    // The material indices alone would give 0, 1, 2, but the keys reverse that: raster key 1 sends
    // material 0 to the end, though its other keys are 0, and the higher pipeline and texture keys
    // put material 1 behind material 2.
    MeshBuilderAddTriangle(b, mats[0], 0, 1, 2, 0, /*tex*/ 0, /*raster*/ 1, /*pipe*/ 0);
    MeshBuilderAddTriangle(b, mats[1], 3, 4, 5, 1, 1, 0, 1);
    MeshBuilderAddTriangle(b, mats[2], 6, 7, 8, 2, 0, 0, 0);
    MeshHeader* h = MeshBuilderFinish(b, 0);
    ASSERT_EQ(h->meshCount, 3);
    const Mesh* m = MeshHeaderGetMeshes(h);
    EXPECT_EQ(m[0].material, mats[2]);
    EXPECT_EQ(m[1].material, mats[1]);
    EXPECT_EQ(m[2].material, mats[0]);
    MeshHeaderDestroy(h);
}

TEST_F(Meshes, TriangleListsAreReorderedInVertexDisjointPasses) {
    // Within a pass no two triangles share a vertex. The second, third and fourth each touch 0, 1
    // or 2 from the first, so they wait; the fourth also shares 40 with the third and waits once
    // more. Input order is kept inside a pass.
    MeshHeader* h =
        Build({{0, 1, 2, 0}, {1, 3, 4, 0}, {2, 8, 40, 0}, {40, 41, 0, 0}, {5, 6, 7, 0}}, 0);
    ASSERT_EQ(h->meshCount, 1);
    // Pass 1 takes the first and last, pass 2 the second and third, pass 3 the fourth.
    EXPECT_EQ(MeshIndices(h, 0), (Indices{0, 1, 2, 5, 6, 7, 1, 3, 4, 2, 8, 40, 40, 41, 0}));
    MeshHeaderDestroy(h);
}

TEST_F(Meshes, PrimitiveTypeTables) {
    MeshHeader h{};
    // The last entry, 3, sets two type bits at once and so has no primitive type.
    const uint32_t flags[] = {0, 1, 2, 4, 8, 0x10, 3};
    const uint8_t types[] = {3, 4, 5, 1, 2, 6, 0};
    for (size_t i = 0; i < 7; ++i) {
        // The unindexed bit must not affect the lookup, and the reverse mapping does not give it
        // back.
        h.flags = flags[i] | MESH_HEADER_UNINDEXED;
        EXPECT_EQ(MeshHeaderGetPrimitiveType(&h), types[i]) << i;
        if (types[i]) {
            EXPECT_EQ(MeshFlagsFromPrimitiveType(types[i]), flags[i]);
        }
    }
    // Types outside 1 to 6 give 0, which is also the flag value of a triangle list, so the result
    // alone cannot tell the two apart.
    EXPECT_EQ(MeshFlagsFromPrimitiveType(0), 0u);
    EXPECT_EQ(MeshFlagsFromPrimitiveType(7), 0u);
}

// ---- the mesh sub-chunk --------------------------------------------------

class MeshChunks : public Meshes {
protected:
    void SetUp() override {
        Meshes::SetUp();
        // Ten vertices make 9 the highest index a chunk may use, and the three materials in the
        // list make 2 the highest material index.
        owner = GeometryCreate(10, 0, 0);
        for (auto* m : mats) MaterialListAppendMaterial(&owner->materials, m);
    }
    void TearDown() override {
        // The owner goes before the base tear-down, while the engine is still running.
        GeometryDestroy(owner);
        Meshes::TearDown();
    }
    std::vector<uint8_t> Write(const MeshHeader* h) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_EQ(MeshHeaderStreamWrite(h, owner, s, &owner->materials), s);
        return CloseWritten(s);
    }
    // The sub-chunk has no header of its own here, so its length is passed in and is the bound
    // that the reader must respect.
    MeshHeader* Read(std::vector<uint8_t>& bytes) {
        Stream* s = ReadOver(bytes);
        MeshHeader* h = MeshHeaderStreamRead(s, static_cast<int32_t>(bytes.size()), owner,
                                             &owner->materials, owner->vertexCount);
        StreamClose(s, nullptr);
        return h;
    }
    static std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
        std::vector<uint8_t> b(words.size() * 4);
        size_t i = 0;
        for (int32_t w : words) WriteU32LE(&b[4 * i++], static_cast<uint32_t>(w));
        return b;
    }

    Geometry* owner = nullptr;
};

TEST_F(MeshChunks, RoundTripIsByteIdentical) {
    mats[1]->color.alpha = 0;
    MeshHeader* h = Build({{0, 1, 2, 1}, {2, 1, 3, 1}, {4, 5, 6, 2}}, MESH_BUILD_STRIPS);
    std::vector<uint8_t> bytes = Write(h);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(MeshHeaderStreamSize(h, owner)));
    // Three head words (strip flag 1, 2 meshes, 7 indices in total), then for each mesh its index
    // count, its position in the owner's material list and its indices. Indices take a full 32-bit
    // word each in the chunk, though they are 16-bit in memory. Mesh order is stored as built, so
    // the translucent material 1 comes second.
    EXPECT_EQ(bytes, Words({1, 2, 7, 3, 2, 4, 5, 6, 4, 1, 3, 2, 1, 0}));
    MeshHeader* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->flags, h->flags);
    EXPECT_EQ(back->meshCount, 2);
    EXPECT_EQ(back->totalIndexCount, 7u);
    // The serial number is not stored; reading hands out a new one.
    EXPECT_NE(back->serialNumber, h->serialNumber);
    EXPECT_EQ(MeshHeaderGetMeshes(back)[0].material, mats[2]);
    EXPECT_EQ(MeshHeaderGetMeshes(back)[1].material, mats[1]);
    EXPECT_EQ(MeshIndices(back, 1), (Indices{3, 2, 1, 0}));
    EXPECT_EQ(Write(back), bytes);
    MeshHeaderDestroy(back);
    MeshHeaderDestroy(h);
}

TEST_F(MeshChunks, NativeOwnerWritesNoIndices) {
    MeshHeader* h = Build({{0, 1, 2, 0}, {4, 5, 6, 2}}, 0);
    // Nothing in the words says that the indices are left out, so the owner must carry this flag
    // for the size, the write and the read alike.
    owner->format |= GEOMETRY_NATIVE_DATA;
    EXPECT_EQ(MeshHeaderStreamSize(h, owner), 12 + 8 * 2);
    std::vector<uint8_t> bytes = Write(h);
    // Seven words, matching 12 + 8 * 2 = 28 bytes. The counts of 3 and the total of 6 stay, though
    // no indices follow.
    EXPECT_EQ(bytes, Words({0, 2, 6, 3, 0, 3, 2}));
    MeshHeader* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->meshCount, 2);
    EXPECT_EQ(MeshHeaderGetMeshes(back)[1].material, mats[2]);
    EXPECT_EQ(MeshHeaderGetMeshes(back)[1].indexCount, 3u);
    EXPECT_EQ(Write(back), bytes);
    MeshHeaderDestroy(back);
    MeshHeaderDestroy(h);
}

TEST_F(MeshChunks, MalformedSubChunksAreRefused) {
    // Each case breaks one bound. In the first, two meshes of 3 need 6 indices but the total says
    // 4. An index of 10 equals the vertex count, one past the last vertex. A total of 0x40000000
    // words comes to 2^32 bytes, which wraps to 0 in 32 bits. A negative index has to be caught
    // before it is narrowed to 16 bits, where -1 would become 65535.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"counts above the total", Words({0, 2, 4, 3, 0, 0, 1, 2, 3, 0, 1, 2})},
        {"material index past the list", Words({0, 1, 3, 3, 3, 0, 1, 2})},
        {"negative material index", Words({0, 1, 3, 3, -1, 0, 1, 2})},
        {"index at the vertex count", Words({0, 1, 3, 3, 0, 0, 1, 10})},
        {"negative index", Words({0, 1, 3, 3, 0, 0, -1, 2})},
        {"total past the chunk", Words({0, 1, 0x40000000, 3, 0, 0, 1, 2})},
        {"meshes past the chunk", Words({0, 0x10000000, 3})},
        {"short", Words({0, 1, 3, 3, 0, 0, 1})},
        {"short head", Words({0, 1})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.bytes), nullptr);
    }
    // The highest legal values, material 2 and vertex 9, are still accepted.
    std::vector<uint8_t> good = Words({0, 1, 3, 3, 2, 9, 1, 2});
    MeshHeader* h = Read(good);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MeshHeaderGetMeshes(h)[0].material, mats[2]);
    MeshHeaderDestroy(h);
}

} // namespace

namespace {

// Any strip must draw exactly the input triangles with their winding; its
// other triangles are degenerate.
TEST_F(Meshes, StripsOfGridsCoverEveryTriangleOnceWithItsWinding) {
    using Key = std::array<uint16_t, 3>;
    // Rotation keeps the winding, so 3,0,2 becomes 0,2,3, while the mirrored 0,3,2 stays a
    // different key. The strict comparisons end the loop once no vertex is smaller than the first.
    auto canonical = [](uint16_t a, uint16_t b, uint16_t c) {
        Key k{a, b, c}; // rotate the smallest vertex first
        while (k[0] > k[1] || k[0] > k[2]) k = Key{k[1], k[2], k[0]};
        return k;
    };
    // The fixed seed makes every run build the same grids. The result is taken from bits 16 to 30,
    // because the low bits of such a generator repeat in short cycles.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Between 2 and 13 vertices a side, so at most 169 in all, well within 16-bit indices.
        const uint16_t w = static_cast<uint16_t>(2 + next() % 12),
                       h = static_cast<uint16_t>(2 + next() % 12);
        std::vector<Tri> tris;
        for (uint16_t y = 0; y + 1 < h; ++y) {
            for (uint16_t x = 0; x + 1 < w; ++x) {
                const uint16_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
                if (next() % 5 == 0) continue; // holes
                const int mat = static_cast<int>(next() % 3);
                // The two halves of a cell run along the edge b-c in opposite directions, which
                // makes them neighbours for the strip builder. With w = 4, the cell at x = 1, y =
                // 0 gives 1,5,2 and 2,5,6.
                tris.push_back({a, c, b, mat});
                tris.push_back({b, c, d, mat});
            }
        }
        // Holes can remove every cell, and the builder would then return the shared empty header.
        if (tris.empty()) continue;
        MeshHeader* hdr = Build(tris, MESH_BUILD_STRIPS);
        ASSERT_NE(hdr, nullptr);
        for (int mat = 0; mat < 3; ++mat) {
            // Multisets, so a triangle drawn twice fails the test just as a missing one does. A
            // material without triangles must have no mesh, or only degenerate triangles.
            std::multiset<Key> want, got;
            for (const Tri& t : tris)
                if (t.material == mat) want.insert(canonical(t.v0, t.v1, t.v2));
            for (uint16_t i = 0; i < hdr->meshCount; ++i) {
                const Mesh& m = MeshHeaderGetMeshes(hdr)[i];
                if (m.material != mats[mat]) continue;
                for (uint32_t j = 0; j + 2 < m.indexCount; ++j) {
                    uint16_t a = m.indices[j], b = m.indices[j + 1], c = m.indices[j + 2];
                    // Triples with a repeated vertex are joins and draw nothing, but they still
                    // count towards the position that decides the winding.
                    if (a == b || b == c || a == c) continue;
                    // At odd positions the strip's winding is reversed, so swapping two vertices
                    // restores the drawn order before comparing.
                    if (j % 2) std::swap(a, b);
                    got.insert(canonical(a, b, c));
                }
            }
            EXPECT_EQ(got, want) << "material " << mat;
        }
        MeshHeaderDestroy(hdr);
    }
}

} // namespace
