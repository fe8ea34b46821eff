// The skin's sub-chunk forms: current (written and read), older, atomic and
// native; malformed skins refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/plugin/skin2/bsplit.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/plugin/skin2/skin_fixture.h"

using namespace skin_test;

namespace {

// These tests pass skins through the plugin's stream functions and check the result against the
// skin's fields and against the bytes a fresh write produces. Bodies come from the writer itself
// or are assembled by hand with Put32 and PutBytes, so older layouts and damaged data can be fed
// to the same readers. Geometries handed to Keep are collected in one list, which TearDown
// destroys while the engine still runs. The remaining tests cover native geometries, the sorting
// of weights and used bones, the bone limit and split data.
class SkinStream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartEngine()); }
    void TearDown() override {
        for (Geometry* g : geometries) GeometryDestroy(g);
        StopEngine();
    }
    Geometry* Keep(Geometry* g) {
        geometries.push_back(g);
        return g;
    }
    Geometry* Plain(int32_t vertices) {
        return Keep(GeometryCreate(vertices, 0, GEOMETRY_HAS_POSITIONS));
    }
    std::vector<Geometry*> geometries;
};

// Shifting writes the low byte first whatever the host's byte order, so 0x00000100 goes out as 00
// 01 00 00.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& b, const void* p, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// An older geometry form or the atomic form of a skin.
std::vector<uint8_t> OlderBody(const Skin* s, int32_t vertices, bool atomicForm) {
    // Neither form carries a used bone list, a weight count or a vertex count. The reader has to
    // work out the first two, and the caller must pass the vertex count of the geometry that will
    // receive the skin.
    std::vector<uint8_t> b;
    if (atomicForm) {
        Put32(b, s->boneCount);
        Put32(b, 0xDEADBEEF);
    } else {
        Put32(b, s->boneCount | 0x7F00u); // byte 1 ignored, byte 2 zero
    }
    PutBytes(b, s->vertexBoneIndices, 4 * vertices);
    PutBytes(b, s->vertexWeights, 16 * vertices);
    for (uint32_t k = 0; k < s->boneCount; ++k) {
        // Each matrix follows filler words, one in the older form (68 bytes per bone) and three in
        // the atomic form (76). The filler is nonzero, so a reader that skipped too little would
        // give different matrices.
        for (int i = 0; i < (atomicForm ? 3 : 1); ++i) Put32(b, 0xCCCCCCCC);
        PutBytes(b, &s->inverseMatrices[k], 64);
    }
    return b;
}

} // namespace

TEST_F(SkinStream, CurrentFormRoundTripsByteForByteThroughTheGeometry) {
    struct Case {
        int32_t vertices;
        uint32_t bones, weights;
        bool split;
    } cases[] = {
        {6, 1, 1, false}, {9, 3, 2, true}, {12, 5, 3, false}, {7, 255, 4, true}, {0, 2, 1, false}};
    // The cases reach both ends: 255 bones is the largest count SkinCreateData accepts, and zero
    // vertices leaves the index and weight arrays empty while the bones remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertices << " vertices, " << c.bones << " bones");
        Geometry* g = Keep(SkinnedGeometry(c.vertices, c.bones, c.weights, c.split));
        const Skin* s = SkinGeometryGetSkin(g);
        ASSERT_NE(s, nullptr);
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        ASSERT_NE(GeometryStreamWrite(g, w), nullptr);
        std::vector<uint8_t> bytes = Close(w);
        // The reported size leaves out the geometry's own 12-byte chunk header, which the written
        // stream includes.
        ASSERT_EQ(int32_t(bytes.size()), GeometryStreamGetSize(g) + 12);

        StreamMemory m{bytes.data(), uint32_t(bytes.size())};
        Stream* r = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
        uint32_t type = 0, length = 0, version = 0;
        // GeometryStreamRead starts after the chunk header, so the header has to be consumed
        // first.
        ASSERT_TRUE(StreamReadChunkHeader(r, &type, &length, &version, nullptr));
        Geometry* back = GeometryStreamRead(r);
        StreamClose(r, nullptr);
        ASSERT_NE(back, nullptr);
        Keep(back);
        const Skin* t = SkinGeometryGetSkin(back);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->boneCount, s->boneCount);
        EXPECT_EQ(t->maxWeightsPerVertex, s->maxWeightsPerVertex);
        // The counts must agree before the comparison below, which takes its length from the
        // original skin and reads that many bytes of both lists.
        ASSERT_EQ(t->usedBoneCount, s->usedBoneCount);
        EXPECT_EQ(0, std::memcmp(t->usedBones, s->usedBones, s->usedBoneCount));
        EXPECT_EQ(0, std::memcmp(t->vertexBoneIndices, s->vertexBoneIndices, 4 * c.vertices));
        EXPECT_EQ(0, std::memcmp(t->vertexWeights, s->vertexWeights, 16 * c.vertices));
        EXPECT_EQ(0, std::memcmp(t->inverseMatrices, s->inverseMatrices, 64 * s->boneCount));
        EXPECT_EQ(t->splitMeshCount, s->splitMeshCount);
        EXPECT_EQ(t->boneLimit, s->boneLimit);
        if (c.split) {
            // The block holds one byte per bone, then two bytes for each of 2 meshes and 3 runs.
            // With 3 bones that is 3 + 10 = 13 bytes.
            EXPECT_EQ(0, std::memcmp(t->splitBlock, s->splitBlock, c.bones + 2 * (2 + 3)));
        }
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t->inverseMatrices) % 16, 0u);

        // Writing both skins again also covers whatever the field checks above pass over.
        EXPECT_EQ(SkinBody(back), SkinBody(g));
    }
}

TEST_F(SkinStream, OlderAndAtomicFormsReadToTheSkinTheWriterWrites) {
    for (uint32_t weights = 1; weights <= 4; ++weights) {
        SCOPED_TRACE(weights);
        Geometry* g = Keep(SkinnedGeometry(10, 4, weights, false));
        const Skin* s = SkinGeometryGetSkin(g);
        const std::vector<uint8_t> current = SkinBody(g);

        Geometry* older = Plain(10);
        // The receiving geometry has the same 10 vertices as the source, since the body is laid
        // out for that number and does not state it.
        ASSERT_TRUE(ReadBody(OlderBody(s, 10, false), older, SkinGeometryStreamRead));
        EXPECT_EQ(SkinBody(older), current);

        Geometry* fromAtomic = Plain(10);
        Atomic* a = AtomicCreate();
        AtomicSetGeometry(a, fromAtomic, 0);
        ASSERT_TRUE(ReadBody(OlderBody(s, 10, true), a, SkinAtomicStreamRead));
        EXPECT_EQ(SkinBody(fromAtomic), current);
        // A geometry that has its skin skips the atomic chunk unread.
        const Skin* kept = SkinGeometryGetSkin(fromAtomic);
        // Read as a skin, these bytes would begin with a bone count of 0xFFFFFFFF, so success with
        // the same skin pointer shows they were not taken as one.
        ASSERT_TRUE(ReadBody(std::vector<uint8_t>(40, 0xFF), a, SkinAtomicStreamRead));
        EXPECT_EQ(SkinGeometryGetSkin(fromAtomic), kept);
        AtomicDestroy(a);
    }
}

TEST_F(SkinStream, OlderFormCountsTheWeightSlotsInUse) {
    // Negative zero compares equal to 0.0f but has its sign bit set. The expected count of 2
    // therefore needs a test of the bits, not of the float value.
    const float negZero = -0.0f;
    struct Case {
        const char* what;
        std::vector<float> weights; // four per vertex
        uint32_t expected;
    } cases[] = {
        {"slot 0 only", {1, 0, 0, 0, 1, 0, 0, 0}, 1},
        {"one vertex with two", {1, 0, 0, 0, 0.5f, 0.5f, 0, 0}, 2},
        {"negative zero counts", {1, negZero, 0, 0, 1, 0, 0, 0}, 2},
        {"a gap ends the vertex", {0.5f, 0, 0.5f, 0, 1, 0, 0, 0}, 1},
        {"stops at four", {0.25f, 0.25f, 0.25f, 0.25f, 0.1f, 0.1f, 0.1f, 0.7f}, 4},
    };
    // The expected value is the largest count over the two vertices, each counted from slot 0 up
    // to its first zero. Weights 0.5, 0, 0.5 count as 1 because the third slot lies behind the
    // gap.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b;
        Put32(b, 2);
        // Both vertices name bone 0 in slot 0, bone 1 in slot 1 and bone 0 in the last two slots,
        // all below the bone count of 2.
        Put32(b, 0x00000100);
        Put32(b, 0x00000100);
        PutBytes(b, c.weights.data(), 32);
        for (uint32_t k = 0; k < 2; ++k) {
            Put32(b, 0);
            const Matrix m = BoneMatrix(k);
            PutBytes(b, &m, 64);
        }
        Geometry* g = Plain(2);
        ASSERT_TRUE(ReadBody(b, g, SkinGeometryStreamRead));
        EXPECT_EQ(SkinGeometryGetSkin(g)->maxWeightsPerVertex, c.expected);
    }
}

TEST_F(SkinStream, MalformedSkinsAreRefusedAndTheGeometryKeepsItsSkin) {
    Geometry* g = Keep(SkinnedGeometry(5, 3, 2, true));
    const std::vector<uint8_t> good = SkinBody(g);
    // The vertex indices follow the 4-byte header and the used bone list, which takes one byte per
    // used bone.
    const size_t indices = 4 + SkinGeometryGetSkin(g)->usedBoneCount;
    // The split data ends the body: three 32-bit words, then 3 bone bytes, 2 mesh entries and 3
    // run entries of two bytes each. That is 12 + 13 = 25 bytes back from the end.
    const size_t split = good.size() - (3 + 2 * (2 + 3)) - 12;
    struct Case {
        const char* what;
        size_t at; // byte to set, or the length to cut to with cut
        uint8_t value;
        bool cut;
    } cases[] = {
        {"no header", 2, 0, true},
        {"short used list", 5, 0, true},
        {"short weights", indices + 30, 0, true},
        {"short matrices", good.size() - 40 - 12 - 13, 0, true},
        {"short split block", good.size() - 3, 0, true},
        {"used count above bone count", 1, 4, false},
        {"five weights", 2, 5, false},
        {"bone index at the bone count", indices + 1, 3, false},
        {"used bone at the bone count", 4, 3, false},
        {"split mesh beyond the runs", split + 12 + 3, 3, false},
        {"split run beyond the bones", split + 12 + 3 + 4, 3, false},
        {"huge split run count", split + 8 + 3, 0x7F, false},
    };
    // Each case damages one place in a copy of the good body. Cutting at indices + 30, for
    // example, keeps all 20 index bytes of the 5 vertices but only 10 bytes of weights.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        if (c.cut) bad.resize(c.at);
        else bad[c.at] = c.value;
        // The target already owns a different skin, so a reader that replaced or dropped it before
        // finding the damage would be caught by the pointer comparison.
        Geometry* target = Keep(SkinnedGeometry(5, 2, 1, false));
        const Skin* before = SkinGeometryGetSkin(target);
        EngineError e{};
        // Clearing first makes sure the code checked below was posted by this read.
        ErrorGetAndClear(&e);
        EXPECT_FALSE(ReadBody(bad, target, SkinGeometryStreamRead));
        EXPECT_EQ(SkinGeometryGetSkin(target), before);
        ErrorGetAndClear(&e);
        EXPECT_NE(e.code, ERR_NONE); // a reason is posted
    }
}

TEST_F(SkinStream, NativeGeometriesWriteNothingAndReadTheBoneCount) {
    Geometry* g = Keep(SkinnedGeometry(4, 3, 1, false));
    g->format |= GEOMETRY_NATIVE_DATA;
    EXPECT_EQ(SkinGeometryStreamGetSize(g, 0, 0), 0);
    EXPECT_TRUE(SkinBody(g).empty());

    // The same two-word struct is read under two versions: 0x34000 is accepted and yields 17 bones
    // from the second word, while 0x30000 is refused for its version.
    for (const uint32_t version : {0x34000u, 0x30000u}) {
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        StreamWriteChunkHeader(w, CHUNK_STRUCT, 8, version, LIBRARY_BUILD);
        uint8_t words[8];
        WriteU32LE(words, 8);
        WriteU32LE(words + 4, 17);
        StreamWrite(w, words, 8);
        const std::vector<uint8_t> body = Close(w);
        Geometry* n = Plain(4);
        n->format |= GEOMETRY_NATIVE_DATA;
        EngineError e{};
        ErrorGetAndClear(&e);
        const bool ok = ReadBody(body, n, SkinGeometryStreamRead);
        if (version == 0x34000u) {
            ASSERT_TRUE(ok);
            EXPECT_EQ(SkinGeometryGetSkin(n)->boneCount, 17u);
        } else {
            EXPECT_FALSE(ok);
            ErrorGetAndClear(&e);
            EXPECT_EQ(e.code, ERR_BAD_CHUNK_VERSION);
        }
    }
}

TEST_F(SkinStream, PreparationSortsWeightsAndBonesAndLimitsTheBoneCount) {
    Geometry* g = Plain(2);
    Skin* s = SkinCreate();
    // Index words hold slot 0 in the low byte, so 0x00000201 pairs bone 1 with 0.25 and bone 2
    // with 0.75. Sorting by falling weight must move the bones along, giving 0x00000102.
    const uint32_t idx[2] = {0x00000201, 0x03020100};
    const float w[8] = {0.25f, 0.75f, 0, 0, 1, 0.5f, 0, 0};
    const uint8_t used[4] = {3, 1, 2, 0};
    ASSERT_EQ(SkinCreateData(s, 4, 4, 2, used, idx, w, nullptr), 1);
    // This is set before the skin is attached, so that both used slots are known when the weights
    // are put in order.
    s->maxWeightsPerVertex = 2;
    SkinGeometrySetSkin(g, s);
    EXPECT_EQ(s->vertexWeights[0], 0.75f);
    EXPECT_EQ(s->vertexWeights[1], 0.25f);
    EXPECT_EQ(s->vertexBoneIndices[0], 0x00000102u);
    EXPECT_EQ(s->vertexBoneIndices[1], 0x03020100u); // weight 0 of 1 is left alone
    // The expected bytes start with a zero, so they are compared by length and not as a string.
    EXPECT_EQ(0, std::memcmp(s->usedBones, "\0\1\2\3", 4));
    // A new skin releases the old one (the leak checker watches).
    SkinGeometrySetSkin(g, SkinCreate());

    // This skin is never given to a geometry, so the test has to destroy it itself. The refused
    // count of 256 leaves it usable for the next call.
    Skin* big = SkinCreate();
    EXPECT_EQ(SkinCreateData(big, 256, 0, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(SkinCreateData(big, 255, 0, 1, nullptr, nullptr, nullptr, nullptr), 1);
    SkinDestroy(big);
}

TEST_F(SkinStream, SplitDataOfMeshCountZeroIsTwelveBytesAndLeavesTheSkinUnsplit) {
    Geometry* g = Keep(SkinnedGeometry(3, 2, 1, true));
    Skin* s = SkinGeometryGetSkin(g);
    std::vector<uint8_t> b;
    // The second word is the mesh count. At zero nothing follows the three words, and the read
    // succeeds without touching the split the skin already has.
    Put32(b, 9);
    Put32(b, 0);
    Put32(b, 4);
    StreamMemory m{b.data(), uint32_t(b.size())};
    Stream* r = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    EXPECT_NE(SkinSplitStreamRead(r, s, b.size()), nullptr);
    StreamClose(r, nullptr);
    EXPECT_EQ(s->splitMeshCount, 2u); // unchanged
    SkinSplitDestroy(s);
    // A skin without a split still writes the three head words, hence 12 bytes and not zero.
    EXPECT_EQ(SkinSplitStreamGetSize(s), 12);
    EXPECT_EQ(s->splitBlock, nullptr);
}
