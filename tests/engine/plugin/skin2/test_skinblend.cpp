// Blending: hand-computed vertices for every routine, scalar against SSE on
// random skins, and the palette built from a hierarchy.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/plugin/skin2/skinblend.h"
#include "tests/engine/plugin/skin2/skin_fixture.h"

namespace {

// The value-initialised matrix leaves the flags and pad words 0. Points are row vectors here: x
// times right, plus y times up, plus z times at, plus position.
Matrix Translation(float x, float y, float z) {
    Matrix m{};
    m.right = {1, 0, 0};
    m.up = {0, 1, 0};
    m.at = {0, 0, 1};
    m.position = {x, y, z};
    return m;
}

// Rotation by 90 degrees about z (x -> y) with a translation.
Matrix Quarter(float x, float y, float z) {
    Matrix m{};
    m.right = {0, 1, 0};
    m.up = {-1, 0, 0};
    m.at = {0, 0, 1};
    m.position = {x, y, z};
    return m;
}

// One interleaved output vertex. The routines get separate pointers to p and n and step both by
// sizeof(Out), so the order of the fields matters to the callers below.
struct Out {
    Vector3 p;
    Vector3 n;
    float pad; // a stride of 28
};

using Routine = void (*)(uint32_t, const float*, const uint32_t*, const Matrix*, uint8_t*,
                         const Vector3*, uint8_t*, const Vector3*, uint32_t);

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

} // namespace

TEST(SkinBlend, EveryRoutineMatchesHandComputedVertices) {
    // Aligned to 16 bytes for the SSE routines, which share this palette with the scalar ones.
    alignas(16) Matrix palette[3] = {Translation(2, 0, 0), Translation(0, 2, 0), Quarter(0, 0, 5)};
    const Vector3 in[4] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {3, 4, 5}};
    const Vector3 nin[4] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    // Each word holds four bone numbers, slot 0 in the lowest byte: 0x00020100 names bone 0 in
    // slot 0, bone 1 in slot 1, bone 2 in slot 2 and bone 0 in slot 3.
    const uint32_t idx[4] = {0x00000100, 0x00000201, 0x00020100, 0x00000002};
    const float w[16] = {0.5f, 0.5f,  0, 0,  // (2,0,0)/(0,2,0) halves: moves by (1,1,0)
                         1,    0,     0, 0,  // bone 1 only
                         0.5f, 0.25f, 0, 1,  // w3 with w2 = 0 is ignored
                         1,    0.3f,  0, 0}; // weight 0 of one: bone 2 alone
    struct Case {
        const char* what;
        bool sse;
    } kinds[] = {{"scalar", false}, {"sse", true}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        Routine two = k.sse ? SkinBlend2 : SkinBlend2Scalar;
        Routine four = k.sse ? SkinBlend4 : SkinBlend4Scalar;
        // No vertex here has more than two weights that count, so the two-weight and four-weight
        // routines must give the same results.
        for (Routine r : {two, four}) {
            Out out[4] = {};
            r(4, w, idx, palette, reinterpret_cast<uint8_t*>(&out[0].p), in,
              reinterpret_cast<uint8_t*>(&out[0].n), nin, sizeof(Out));
            // Bone 0 takes (1,1,1) to (3,1,1) and bone 1 takes it to (1,3,1); half of each adds up
            // to (2,2,1).
            ExpectNear(out[0].p, {2, 2, 1});
            ExpectNear(out[0].n, {0, 0, 1});
            ExpectNear(out[1].p, {1, 2, 0});
            // 0.5 (0,1,0)+(2,0,0) + 0.25 (0,1,0)+(0,2,0): w3 and bone 2 unused.
            ExpectNear(out[2].p, {1, 0.5f + 0.25f * 3, 0});
            // The weights that count sum to 0.75 and the normal keeps that length: blending
            // neither rescales the weights nor normalises the result.
            ExpectNear(out[2].n, {0, 0.75f, 0});
            // Bone 2 turns (3,4,5) into (-4,3,5) and lifts z by 5. The 0.3 in slot 1 names bone 0
            // and must add nothing once the first weight is 1.
            ExpectNear(out[3].p, {-4, 3, 10});
            ExpectNear(out[3].n, {0, 1, 0});
        }
        Out out[4] = {};
        (k.sse ? SkinBlend1 : SkinBlend1Scalar)(4, idx, palette,
                                                reinterpret_cast<uint8_t*>(&out[0].p), in, nullptr,
                                                nullptr, sizeof(Out));
        // The one-bone routine takes no weights and uses slot 0 alone, so vertex 0 now follows
        // bone 0 in full: (1,1,1) moves to (3,1,1).
        ExpectNear(out[0].p, {3, 1, 1});
        ExpectNear(out[1].p, {1, 2, 0});
        ExpectNear(out[3].p, {-4, 3, 10});
        ExpectNear(out[0].n, {0, 0, 0}); // no normals given, none written
        (k.sse ? SkinBlendRigid
               : SkinBlendRigidScalar)(4, &palette[2], reinterpret_cast<uint8_t*>(&out[0].p), in,
                                       reinterpret_cast<uint8_t*>(&out[0].n), nin, sizeof(Out));
        // The rigid routine takes one matrix and no indices, so every vertex goes through bone 2:
        // (1,0,0) turns to (0,1,0) and rises to z = 5.
        ExpectNear(out[1].p, {0, 1, 5});
        ExpectNear(out[1].n, {0, 1, 0});
        ExpectNear(out[2].p, {-1, 0, 5});
    }
}

TEST(SkinBlend, ScalarAndSSEAgreeOnRandomSkins) {
    uint32_t x = 12345;
    auto rnd = [&] {
        // A small linear congruential generator with a fixed seed, so a failure repeats exactly.
        // The unsigned product wraps by design; bits 16 to 30 give a value from 0 to 1 with both
        // ends included.
        x = x * 214013 + 2531011;
        return float((x >> 16) & 0x7FFF) / 32767.0f;
    };
    constexpr uint32_t kBones = 40, kVertices = 500;
    std::vector<Matrix> palette(kBones);
    for (Matrix& m : palette) {
        float* f = reinterpret_cast<float*>(&m);
        // Every fourth word of a matrix is its flags or a pad, not a coordinate, and stays 0. The
        // other twelve range from -2 to 2.
        for (int i = 0; i < 16; ++i) f[i] = (i % 4 == 3) ? 0.0f : 4 * rnd() - 2;
    }
    std::vector<Vector3> in(kVertices), nin(kVertices);
    std::vector<uint32_t> idx(kVertices);
    std::vector<float> w(4 * kVertices);
    for (uint32_t v = 0; v < kVertices; ++v) {
        in[v] = {20 * rnd() - 10, 20 * rnd() - 10, 20 * rnd() - 10};
        nin[v] = {rnd(), rnd(), rnd()};
        idx[v] = 0;
        // Since rnd() can return exactly 1, the factor is kBones - 1: the highest index is then
        // 39, still inside the palette of 40.
        for (int k = 0; k < 4; ++k) idx[v] |= uint32_t(rnd() * (kBones - 1)) << (8 * k);
        float a = rnd(), b = rnd() * (1 - a), c = rnd() * (1 - a - b);
        // Every fifth vertex gets a zero third weight while the fourth takes up the remainder.
        // Both versions must then treat the weight after a zero alike, as in the hand-computed
        // case.
        if (v % 5 == 0) c = 0;
        const float ws[4] = {a, b, c, 1 - a - b - c};
        for (int k = 0; k < 4; ++k) w[4 * v + k] = ws[k];
    }
    for (const int kind : {1, 2, 4}) {
        SCOPED_TRACE(kind);
        std::vector<Out> a(kVertices), b(kVertices);
        auto run = [&](bool sse, std::vector<Out>& out) {
            auto* p = reinterpret_cast<uint8_t*>(&out[0].p);
            auto* n = reinterpret_cast<uint8_t*>(&out[0].n);
            if (kind == 1)
                (sse ? SkinBlend1 : SkinBlend1Scalar)(kVertices, idx.data(), palette.data(), p,
                                                      in.data(), n, nin.data(), sizeof(Out));
            else
                (kind == 2 ? (sse ? SkinBlend2 : SkinBlend2Scalar)
                           : (sse ? SkinBlend4 : SkinBlend4Scalar))(kVertices, w.data(), idx.data(),
                                                                    palette.data(), p, in.data(), n,
                                                                    nin.data(), sizeof(Out));
        };
        run(false, a);
        run(true, b);
        for (uint32_t v = 0; v < kVertices; ++v) {
            // Reads p and n as six floats in a row, which relies on Out holding them side by side.
            // The pad is not compared.
            const float* fa = &a[v].p.x;
            const float* fb = &b[v].p.x;
            for (int i = 0; i < 6; ++i)
                ASSERT_NEAR(fa[i], fb[i], 1e-5f * std::max(1.0f, std::fabs(fa[i]))) << v;
        }
    }
}

TEST(SkinPalette, EntriesComposeInverseBoneHierarchyAndAtomicMatrices) {
    ASSERT_TRUE(skin_test::StartEngine());
    constexpr int32_t kNodes = 3;
    const int32_t ids[kNodes] = {1, 2, 3};
    const int32_t flags[kNodes] = {HANIM_NODE_PUSH, HANIM_NODE_POP, 0};
    // Without the flag the node matrices are in world space; with HANIM_LOCAL_SPACE they are
    // relative to the atomic's frame. Each palette builder therefore needs the frame in just one
    // of the two cases.
    for (const uint32_t hflags : {0u, HANIM_LOCAL_SPACE}) {
        SCOPED_TRACE(hflags);
        HAnimHierarchy* h = HAnimHierarchyCreate(kNodes, flags, ids, hflags, 64);
        ASSERT_NE(h, nullptr);
        for (int32_t i = 0; i < kNodes; ++i) h->matrices[i] = Translation(float(i), 1, 0);
        // Two bones only: the palette stops at the skin's bone count.
        Geometry* g = skin_test::SkinnedGeometry(3, 2, 1, false);
        Atomic* a = AtomicCreate();
        Frame* f = FrameCreate();
        const Vector3 at{0, 0, 7};
        FrameTranslate(f, &at, COMBINE_REPLACE);
        AtomicSetFrame(a, f);
        AtomicSetGeometry(a, g, 0);
        Skin* s = SkinGeometryGetSkin(g);
        EXPECT_EQ(SkinPaletteEntryCount(s, h), 2u);
        Matrix* p = SkinBuildPalette(a, g, h);
        ASSERT_NE(p, nullptr);
        // The SSE blend routines work on this palette, so it must start on a 16-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (int32_t i = 0; i < 2; ++i) {
            const Matrix b = skin_test::BoneMatrix(i);
            Matrix expected;
            MatrixMultiply(&expected, &b, &h->matrices[i]);
            // World matrices have to be brought back into the atomic's space. Its frame is a pure
            // shift by 7 along z, so the inverse just takes 7 off.
            if (!hflags) expected.position.z -= 7;
            ExpectNear(p[i].right, expected.right, 1e-4f);
            ExpectNear(p[i].up, expected.up, 1e-4f);
            ExpectNear(p[i].at, expected.at, 1e-4f);
            ExpectNear(p[i].position, expected.position, 1e-4f);
            EXPECT_EQ(p[i].flags | p[i].pad1 | p[i].pad2 | p[i].pad3, 0u);
        }
        // To world space: world bone matrices are taken as they are, local
        // ones through the atomic's frame.
        p = SkinBuildWorldPalette(a, g, h);
        ASSERT_NE(p, nullptr);
        for (int32_t i = 0; i < 2; ++i) {
            const Matrix b = skin_test::BoneMatrix(i);
            Matrix expected;
            MatrixMultiply(&expected, &b, &h->matrices[i]);
            if (hflags) expected.position.z += 7;
            ExpectNear(p[i].right, expected.right, 1e-4f);
            ExpectNear(p[i].up, expected.up, 1e-4f);
            ExpectNear(p[i].at, expected.at, 1e-4f);
            ExpectNear(p[i].position, expected.position, 1e-4f);
            EXPECT_EQ(p[i].flags | p[i].pad1 | p[i].pad2 | p[i].pad3, 0u);
        }
        // Without a hierarchy there are no bone matrices to compose, and both builders must report
        // that with null.
        EXPECT_EQ(SkinBuildPalette(a, g, nullptr), nullptr);
        EXPECT_EQ(SkinBuildWorldPalette(a, g, nullptr), nullptr);
        // The atomic goes first, since it still refers to the frame and the geometry.
        AtomicDestroy(a);
        FrameDestroy(f);
        GeometryDestroy(g);
        HAnimHierarchyDestroy(h);
    }
    skin_test::StopEngine();
}
