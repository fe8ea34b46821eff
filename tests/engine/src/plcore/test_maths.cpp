/*
 * Checks square roots, vectors and matrices against independently computed expectations. Roots are
 * compared bit for bit with ReferenceTables, and matrix products with the double-precision
 * Product. Vectors are rows: a point is multiplied from the left, so in Product(a, b) a acts
 * first. Much of the matrix behaviour hangs on flag bits, 1 for normal, 2 for orthogonal and
 * 0x20000 for identity, which choose short cuts and must be kept truthful by each operation. Tests
 * on MathsTest get a started engine, while the plain TEST cases either need it stopped or drive
 * its life cycle themselves.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"
#include "tests/engine/src/fake_driver.h"

namespace {

// Tables built sample by sample, the way the rule states them.
struct ReferenceTables {
    // Both tables are indexed by the lowest exponent bit followed by the top 11 mantissa bits. An
    // entry holds the bits of the result less a fixed amount, which the lookup adds back together
    // with the halved exponent.
    uint32_t sqrtTable[4096];
    uint32_t invTable[4096];
    ReferenceTables() {
        // Samples lie 0x1000 bit steps apart. The first 2048 cover 1 up to 2 and the rest 2 up to
        // 4, enough for any exponent because its even or odd state is all that affects the
        // mantissa of a root.
        for (uint32_t k = 0; k < 4096; ++k) {
            float sample = std::bit_cast<float>(0x3F800000u + k * 0x1000u);
            float root = std::sqrt(sample);
            float inv = 1.0f / root;
            if (k < 2048) {
                // Values from 1 up to 2 have the lowest exponent bit set, so they fill the upper
                // half of the table. The amount subtracted equals what the lookup adds for this
                // range: for 1.0 the entry is 0x3F800000 - 0x1FC00000 = 0x1FC00000.
                sqrtTable[2048 + k] = std::bit_cast<uint32_t>(root) - 0x1FC00000u;
                invTable[2048 + k] = std::bit_cast<uint32_t>(inv) - 0x20000000u;
            } else {
                // Values from 2 up to 4 have that exponent bit clear and fill the lower half. The
                // two subtracted amounts swap places because the inverse lookup uses the
                // complemented exponent.
                sqrtTable[k - 2048] = std::bit_cast<uint32_t>(root) - 0x20000000u;
                invTable[k - 2048] = std::bit_cast<uint32_t>(inv) - 0x1FC00000u;
            }
        }
    }
    uint32_t Sqrt(uint32_t i) const {
        if (i == 0) return 0;
        // Adding half a step rounds to the nearest sample. A carry may run into the exponent, as
        // it should: 0x3FFFF800 becomes 0x40000000 and uses the sample for 2.0.
        uint32_t j = i + 0x800u;
        // For 4.0, j is 0x40800800, the index is 2048 and its entry 0x1FC00000. The halved
        // exponent adds 0x20400000, giving 0x40000000, which is 2.0.
        return sqrtTable[(j >> 12) & 0xFFF] + ((j >> 1) & 0x3FC00000u);
    }
    uint32_t InvSqrt(uint32_t i) const {
        // Zero gives zero here, not infinity.
        if (i == 0) return 0;
        uint32_t j = i + 0x800u;
        // Complementing j negates the exponent. For 4.0 the entry 0x1F800000 plus 0x1F800000 gives
        // 0x3F000000, which is 0.5.
        return invTable[(j >> 12) & 0xFFF] + ((~j >> 1) & 0x3FC00000u);
    }
};

const ReferenceTables& Reference() {
    // Built on the first call and shared afterwards, so the 4096 samples are computed once per
    // run.
    static const ReferenceTables tables;
    return tables;
}

// Comparing bits tells 0 from -0 and lets NaN results match, which comparing floats would not.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

std::vector<uint32_t> SampleInputs() {
    // Hand-picked edges: zeros, denormals, infinity, NaNs, negatives and rounding borders.
    // 0x3F8007FF is the last input that rounds down to the sample at 1.0, and 0x3F800800 the first
    // that rounds up to the next.
    std::vector<uint32_t> inputs = {
        0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u, 0x3F800000u, 0x3F8007FFu,
        0x3F800800u, 0x3FFFF7FFu, 0x3FFFF800u, 0x3FFFFFFFu, 0x40000000u, 0x407FF800u, 0x40800000u,
        0x7F7FFFFFu, 0x7F800000u, 0x7FC00000u, 0xBF800000u, 0xC0800000u, 0xFFFFFFFFu, 0xFFFFF800u,
    };
    // A fixed seed and unsigned wrap-around give the same inputs on each run, so a failure can be
    // repeated.
    uint32_t x = 12345;
    for (int n = 0; n < 20000; ++n) { // spread over every exponent
        x = x * 1664525u + 1013904223u;
        inputs.push_back(x);
    }
    return inputs;
}

// Reads and clears in one go, so a following check sees just errors posted after this call.
EngineError TakeError() {
    EngineError e{};
    ErrorGetAndClear(&e);
    return e;
}

Matrix Make(Vector3 right, Vector3 up, Vector3 at, Vector3 position, uint32_t flags) {
    Matrix m{};
    m.right = right;
    m.up = up;
    m.at = at;
    m.position = position;
    m.flags = flags;
    return m;
}

// Carries the identity flag as well as the numbers. Code that trusts the flag takes its short cuts
// on this matrix.
Matrix Identity() { return Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, MATRIX_FLAGS_ALL); }

// The full 4 x 4 product in double precision.
Matrix Product(const Matrix& a, const Matrix& b) {
    // One row of a times b. The weight w stands for the missing fourth column: 0 for the three
    // axes, and 1 for the position, so that b's position is added there alone.
    auto row = [&](const Vector3& v, double w) {
        auto c = [&](float Vector3::*f) {
            return static_cast<float>(v.x * double(b.right.*f) + v.y * double(b.up.*f) +
                                      v.z * double(b.at.*f) + w * double(b.position.*f));
        };
        return Vector3{c(&Vector3::x), c(&Vector3::y), c(&Vector3::z)};
    };
    return Make(row(a.right, 0), row(a.up, 0), row(a.at, 0), row(a.position, 1), 0);
}

// A tolerance of 0 demands equality; callers pass it where no rounding is expected.
void ExpectNear(const Vector3& v, const Vector3& e, float tol = 1e-4f) {
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

void ExpectNumbersNear(const Matrix& m, const Matrix& e, float tol = 1e-4f) {
    ExpectNear(m.right, e.right, tol);
    ExpectNear(m.up, e.up, tol);
    ExpectNear(m.at, e.at, tol);
    ExpectNear(m.position, e.position, tol);
}

// Sends a single point through the array routine. The point is taken by value, so the caller's
// copy stays as it was.
Vector3 Point(const Matrix& m, Vector3 p) {
    Vector3 out;
    Vector3TransformPoints(&out, &p, 1, &m);
    return out;
}

class MathsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EngineFixtureBase::InitOpenStart()); }
    void TearDown() override { EngineFixtureBase::ShutDown(); }
};

TEST_F(MathsTest, TablesMatchTheSampleRule) {
    // The module's globals live inside the engine's memory at an offset fixed on registration. A
    // negative offset has to be ruled out before it is added to the pointer.
    int32_t offset = EngineGetPluginOffset(ENGINE_MODULE_VECTOR);
    ASSERT_GE(offset, 0);
    auto* g = reinterpret_cast<VectorModuleGlobals*>(reinterpret_cast<char*>(g_engine) + offset);
    ASSERT_NE(g->sqrtTable, nullptr);
    ASSERT_NE(g->invSqrtTable, nullptr);
    EXPECT_EQ(0, std::memcmp(g->sqrtTable, Reference().sqrtTable, sizeof(uint32_t) * 4096));
    EXPECT_EQ(0, std::memcmp(g->invSqrtTable, Reference().invTable, sizeof(uint32_t) * 4096));
}

TEST_F(MathsTest, RootsFollowTheLookupRuleBitForBit) {
    for (uint32_t i : SampleInputs()) {
        SCOPED_TRACE(i);
        float x = std::bit_cast<float>(i);
        // Assertions that stop at the first mismatch, since one wrong rule could otherwise report
        // thousands of the 20021 inputs.
        ASSERT_EQ(Bits(MathSqrt(x)), Reference().Sqrt(i));
        ASSERT_EQ(Bits(MathInvSqrt(x)), Reference().InvSqrt(i));
    }
}

TEST_F(MathsTest, RootsAreExactOnSamplesAndCloseElsewhere) {
    struct Case {
        float x, root, inv;
    };
    // Powers of four fall exactly on a sample whose root is itself a power of two, so nothing is
    // rounded. The zero row fixes the inverse root of 0 at 0.
    const Case exact[] = {
        {4.0f, 2.0f, 0.5f},   {1.0f, 1.0f, 1.0f}, {0.25f, 0.5f, 2.0f},
        {16.0f, 4.0f, 0.25f}, {0.0f, 0.0f, 0.0f}, {1048576.0f, 1024.0f, 1.0f / 1024.0f},
    };
    for (const Case& c : exact) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(MathSqrt(c.x), c.root);
        EXPECT_EQ(MathInvSqrt(c.x), c.inv);
    }
    // Rounding to the nearest sample moves x by at most 1/4096 of its value and the root by about
    // half of that, well within the allowed 1/2048.
    for (float x = 1e-6f; x < 1e7f; x *= 1.37f) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(MathSqrt(x) / std::sqrt(x), 1.0f, 1.0f / 2048);
        EXPECT_NEAR(MathInvSqrt(x) * std::sqrt(x), 1.0f, 1.0f / 2048);
    }
}

TEST(MathsNoEngine, RootsWithoutTablesGiveTheSameBits) {
    // The fallback is exercised just while the engine is not started, so a test that left it
    // running would make this one meaningless.
    ASSERT_NE(EngineGetState(), ENGINE_STATE_STARTED);
    for (uint32_t i : SampleInputs()) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Bits(MathSqrt(std::bit_cast<float>(i))), Reference().Sqrt(i));
        ASSERT_EQ(Bits(MathInvSqrt(std::bit_cast<float>(i))), Reference().InvSqrt(i));
    }
}

TEST_F(MathsTest, LengthsAndNormalisation) {
    // The squares 9 + 16 + 144 add up to 169, so the length is 13. The tolerances scale with the
    // length because the table's error is relative.
    Vector3 v{3, 4, 12};
    EXPECT_NEAR(Vector3Length(&v), 13.0f, 13.0f / 2048);
    Vector2 w{3, 4};
    EXPECT_NEAR(Vector2Length(&w), 5.0f, 5.0f / 2048);

    Vector3 unit;
    EXPECT_NEAR(Vector3Normalize(&unit, &v), 13.0f, 13.0f / 2048);
    EXPECT_NEAR(Vector3Length(&unit), 1.0f, 1e-3f);
    EXPECT_EQ(TakeError().code, ERR_NONE);
    // The fast variant returns the reciprocal of the length, 1/13, where Vector3Normalize returns
    // the length 13. The two results are not interchangeable.
    float recip = Vector3NormalizeFast(&v, &v); // in place
    EXPECT_NEAR(recip, 1.0f / 13, 1e-3f / 13);
    ExpectNear(v, unit, 1e-6f);
}

TEST_F(MathsTest, ZeroVectorNormalisation) {
    const Vector3 zero{0, 0, 0};
    // Nines beforehand show that the zero vector is really written to the output. Both variants do
    // that and return 0, but just Vector3Normalize posts an error.
    Vector3 out{9, 9, 9};
    EXPECT_EQ(Vector3Normalize(&out, &zero), 0.0f);
    ExpectNear(out, zero, 0);
    EngineError e = TakeError();
    EXPECT_EQ(e.id, ERR_ID_CORE);
    EXPECT_EQ(e.code, ERR_ZERO_VECTOR);
    EXPECT_EQ(e.code, 25);

    out = {9, 9, 9};
    EXPECT_EQ(Vector3NormalizeFast(&out, &zero), 0.0f);
    ExpectNear(out, zero, 0);
    EXPECT_EQ(TakeError().code, ERR_NONE);
}

TEST_F(MathsTest, CreateGivesFlaggedIdentity) {
    Matrix* a = MatrixCreate();
    Matrix* b = MatrixCreate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->flags, 0x20003u);
    ExpectNumbersNear(*a, Identity(), 0);
    // Created matrices must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(MatrixDestroy(a), 1);
    EXPECT_EQ(MatrixDestroy(b), 1);
}

TEST_F(MathsTest, UpdateFlags) {
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* name;
        Matrix m;
        const float* tolerances;
        uint32_t expected;
    };
    static const float loose[3] = {0.2f, 0.2f, 0.2f};
    // The normal flag depends on the sum of (squared length - 1) squared. A length of 1.04 gives
    // 0.0816 squared, about 0.0067, and passes by default; 1.05 gives about 0.0105 and fails. The
    // starting flags are deliberately wrong in places, so bits must be both set and cleared.
    const Case cases[] = {
        {"identity", Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 0), nullptr, 0x20003},
        {"right 1.04", Make({1.04f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0), nullptr, 0x20003},
        {"right 1.05", Make({1.05f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0x20003), nullptr, 0x2},
        {"right 1.05, loose", Make({1.05f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0), loose, 0x20003},
        {"rotation", Make({s, s, 0}, {-s, s, 0}, {0, 0, 1}, {}, 0x20000), nullptr, 0x3},
        {"moved", Make({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.2f, 0, 0}, 0x20003), nullptr, 0x3},
        {"sheared", Make({1, 0, 0}, {0.2f, 1, 0}, {0, 0, 1}, {}, 0x3), nullptr, 0x1},
        {"other bits stay", Make({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {}, 0x40100), nullptr, 0x40102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m = c.m;
        EXPECT_EQ(MatrixUpdateFlags(&m, c.tolerances), &m);
        EXPECT_EQ(m.flags, c.expected);
        MatrixClearFlags(&m);
        // Clearing removes the three known bits and leaves the rest, so 0x40102 becomes 0x40100.
        EXPECT_EQ(m.flags, c.expected & ~0x20003u);
    }
}

TEST_F(MathsTest, ErrorMeasures) {
    // Squared lengths are 4, 2 and 9, so the normal error is 3² + 1² + 8². Right and up have the
    // one non-zero dot product, 2, which squares to 4. The identity error adds squared differences
    // per row: 1, 1, 4 and 14 for the position.
    Matrix m = Make({2, 0, 0}, {1, 1, 0}, {0, 0, 3}, {1, 2, 3}, 0);
    EXPECT_FLOAT_EQ(MatrixNormalError(&m), 9.0f + 1.0f + 64.0f);
    EXPECT_FLOAT_EQ(MatrixOrthogonalError(&m), 4.0f);
    EXPECT_FLOAT_EQ(MatrixIdentityError(&m), 1.0f + 1.0f + 4.0f + 14.0f);
    EXPECT_FLOAT_EQ(MatrixDeterminant(&m), 6.0f);
}

Matrix Sample(uint32_t flags = 0) {
    // A general invertible matrix, neither normal nor orthogonal. Callers may still attach such
    // flags to see how they are carried along.
    return Make({0.8f, 0.3f, -0.2f}, {-0.1f, 1.2f, 0.4f}, {0.3f, -0.5f, 0.9f}, {2, -3, 5}, flags);
}

TEST_F(MathsTest, MultiplyShortCutsAndProduct) {
    Matrix id = Identity();
    Matrix b = Sample(0x3);
    Matrix out;
    // The fill pattern exposes any byte the short cut fails to copy, since the whole struct is
    // compared afterwards.
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(MatrixMultiply(&out, &id, &b), &out);
    EXPECT_EQ(0, std::memcmp(&out, &b, sizeof out)); // flags included
    std::memset(&out, 0xAB, sizeof out);
    MatrixMultiply(&out, &b, &id);
    EXPECT_EQ(0, std::memcmp(&out, &b, sizeof out));

    // Neither operand has the identity flag, so the full product runs. The result keeps the flags
    // both operands share: 3 with 3 gives 3, and 1 with 3 gives 1.
    Matrix a = Make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, 0x3);
    MatrixMultiply(&out, &a, &b);
    ExpectNumbersNear(out, Product(a, b));
    EXPECT_EQ(out.flags, 0x3u);
    Matrix c = Sample(0x1);
    MatrixMultiply(&out, &c, &a);
    ExpectNumbersNear(out, Product(c, a));
    EXPECT_EQ(out.flags, 0x1u);
}

int g_multiplyCalls = 0;
// Counts and then forwards to the default, so results stay the same while the call is observed.
// The counter is global because a plain function pointer carries no state; tests reset it before
// they rely on it.
void CountingMultiply(Matrix* out, const Matrix* a, const Matrix* b) {
    ++g_multiplyCalls;
    MatrixMultiplyDefault(out, a, b);
}

int g_transformCalls = 0;
Vector3* CountingPoints(Vector3* out, const Vector3* in, int32_t count, const Matrix* m) {
    ++g_transformCalls;
    return VectorTransformPointsDefault(out, in, count, m);
}

TEST_F(MathsTest, InstalledRoutinesAreUsedUntilRestored) {
    // Flags of 0 keep the identity short cut out of the way, so the multiply has to reach the
    // installed routine.
    Matrix a = Sample(), b = Sample(), out;
    g_multiplyCalls = 0;
    EXPECT_EQ(MatrixSetMultiplyRoutine(CountingMultiply), 1);
    MatrixMultiply(&out, &a, &b);
    EXPECT_EQ(g_multiplyCalls, 1);
    Matrix id = Identity();
    MatrixMultiply(&out, &id, &b); // short cut: the routine is not called
    EXPECT_EQ(g_multiplyCalls, 1);
    // Null restores the default routine, hence the count stays at 1 from here on.
    EXPECT_EQ(MatrixSetMultiplyRoutine(nullptr), 1);
    MatrixMultiply(&out, &a, &b);
    EXPECT_EQ(g_multiplyCalls, 1);

    g_transformCalls = 0;
    Vector3 p{1, 2, 3};
    // Just the points routine is replaced; the null leaves vectors on their default, so of the
    // three calls below one is counted.
    EXPECT_EQ(VectorSetTransformRoutines(CountingPoints, nullptr), 1);
    Vector3TransformPoints(&p, &p, 1, &a);
    Vector3TransformPoints(&p, &p, 0, &a); // an empty array never reaches the routine
    Vector3TransformVectors(&p, &p, 1, &a);
    EXPECT_EQ(g_transformCalls, 1);
    EXPECT_EQ(VectorSetTransformRoutines(nullptr, nullptr), 1);
    Vector3TransformPoints(&p, &p, 1, &a);
    EXPECT_EQ(g_transformCalls, 1);
}

TEST_F(MathsTest, PointsAndVectorsTransform) {
    // Turns x into y and y into -x, doubles z and then moves by (10, 20, 30). The vector (1, 2, 3)
    // becomes (-2, 1, 6), and as a point it ends at (8, 21, 36).
    Matrix m = Make({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}, {10, 20, 30}, 0);
    Vector3 in[3] = {{1, 0, 0}, {0, 1, 0}, {1, 2, 3}};
    Vector3 points[3], vectors[3];
    Vector3TransformPoints(points, in, 3, &m);
    Vector3TransformVectors(vectors, in, 3, &m);
    const Vector3 ePoints[3] = {{10, 21, 30}, {9, 20, 30}, {8, 21, 36}};
    const Vector3 eVectors[3] = {{0, 1, 0}, {-1, 0, 0}, {-2, 1, 6}};
    for (int i = 0; i < 3; ++i) {
        ExpectNear(points[i], ePoints[i], 0);
        ExpectNear(vectors[i], eVectors[i], 0);
    }
    // Input and output may be the same array, so a routine must read a whole element before it
    // writes it.
    Vector3 inPlace[3] = {in[0], in[1], in[2]};
    EXPECT_EQ(Vector3TransformPoints(inPlace, inPlace, 3, &m), inPlace);
    for (int i = 0; i < 3; ++i) ExpectNear(inPlace[i], ePoints[i], 0);

    // Counts of zero or less leave the output alone.
    Vector3 untouched{7, 7, 7};
    Vector3TransformPoints(&untouched, in, 0, &m);
    Vector3TransformVectors(&untouched, in, -3, &m);
    ExpectNear(untouched, {7, 7, 7}, 0);
}

TEST_F(MathsTest, RotateReplaceAboutZ) {
    Matrix m = Sample(0x100);
    const Vector3 axis{0, 0, 5}; // not unit: normalised first
    EXPECT_EQ(MatrixRotate(&m, &axis, 90, COMBINE_REPLACE), &m);
    ExpectNumbersNear(m, Make({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}, 0), 1e-3f);
    // Replacing by a rotation also drops the unrelated bit 0x100 that the matrix carried, unlike
    // replacing by a translation, which keeps it.
    EXPECT_EQ(m.flags, 0x3u);
    EXPECT_EQ(m.at.z, 1.0f);
}

// Each combine mode through its effect on a point: replace is the transform
// alone, pre-concatenation applies it before the matrix, post after.
TEST_F(MathsTest, CombineModes) {
    const Vector3 zAxis{0, 0, 1};
    const Vector3 offset{1, 2, 3};
    const Vector3 scale{2, 3, 4};
    Matrix other = Make({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {5, 0, 0}, 0x3);
    Matrix base;
    // The base turns and then moves, two steps that do not commute, so a mix-up of pre and post
    // shows in the results.
    base = Identity();
    MatrixRotate(&base, &zAxis, 90, COMBINE_REPLACE);
    MatrixTranslate(&base, &offset, COMBINE_POSTCONCAT);

    // One signature for four operations, with the argument passed as an untyped pointer. The
    // lambdas capture nothing, which is what allows them to convert to plain function pointers.
    struct Op {
        const char* name;
        Matrix* (*apply)(Matrix*, int32_t, const void*);
        const void* arg;
    };
    auto rotate = [](Matrix* m, int32_t c, const void*) {
        const Vector3 axis{1, 0, 0};
        return MatrixRotate(m, &axis, 90, c);
    };
    auto scaleOp = [](Matrix* m, int32_t c, const void* s) {
        return MatrixScale(m, static_cast<const Vector3*>(s), c);
    };
    auto translate = [](Matrix* m, int32_t c, const void* t) {
        return MatrixTranslate(m, static_cast<const Vector3*>(t), c);
    };
    auto transform = [](Matrix* m, int32_t c, const void* o) {
        return MatrixTransform(m, static_cast<const Matrix*>(o), c);
    };
    const Op ops[] = {
        {"rotate", rotate, nullptr},
        {"scale", scaleOp, &scale},
        {"translate", translate, &offset},
        {"transform", transform, &other},
    };
    const Vector3 probes[] = {{1, 0, 0}, {0.5f, -2, 3}};
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        Matrix alone = Identity();
        ASSERT_NE(op.apply(&alone, COMBINE_REPLACE, op.arg), nullptr);
        Matrix pre = base, post = base;
        ASSERT_EQ(op.apply(&pre, COMBINE_PRECONCAT, op.arg), &pre);
        ASSERT_EQ(op.apply(&post, COMBINE_POSTCONCAT, op.arg), &post);
        for (const Vector3& p : probes) {
            // With the translation and the point (1, 0, 0), pre moves to (2, 2, 3) first and the
            // base then yields (-1, 4, 6). Post takes the base's (1, 3, 3) and moves it to (2, 5,
            // 6).
            ExpectNear(Point(pre, p), Point(base, Point(alone, p)), 1e-3f);
            ExpectNear(Point(post, p), Point(alone, Point(base, p)), 1e-3f);
        }
        // On an identity every mode gives the transform alone.
        for (int32_t mode : {COMBINE_PRECONCAT, COMBINE_POSTCONCAT}) {
            Matrix fromIdentity = Identity();
            op.apply(&fromIdentity, mode, op.arg);
            ExpectNumbersNear(fromIdentity, alone, 1e-5f);
        }
    }
}

TEST_F(MathsTest, TranslateAlongRotatedOrWorldAxes) {
    const Vector3 zAxis{0, 0, 1};
    const Vector3 step{1, 0, 0};
    Matrix pre = Identity();
    MatrixRotate(&pre, &zAxis, 90, COMBINE_REPLACE);
    Matrix post = pre;
    // Applied before the rotation, the step is turned along with it and lands on y. Applied after,
    // it stays on the world x axis.
    MatrixTranslate(&pre, &step, COMBINE_PRECONCAT);
    MatrixTranslate(&post, &step, COMBINE_POSTCONCAT);
    ExpectNear(pre.position, {0, 1, 0}, 1e-3f);
    ExpectNear(post.position, {1, 0, 0}, 0);
}

TEST_F(MathsTest, FlagsThroughOperations) {
    const Vector3 axis{0, 1, 0};
    Matrix orthonormal = Identity();
    MatrixRotate(&orthonormal, &axis, 30, COMBINE_REPLACE);
    // An unrelated bit on top of the two orthonormal ones, to see which operations carry it along
    // and which rebuild the flags from scratch.
    orthonormal.flags |= 0x100;
    struct Case {
        const char* name;
        Matrix start;
        Matrix* (*apply)(Matrix*);
        uint32_t expected;
    };
    // Scaling, translating and orthonormalising touch just the bits they affect and keep 0x100.
    // Rotating and inverting write new flags, so 0x100 is lost there. A translation destroys no
    // more than the identity bit.
    const Case cases[] = {
        {"scale clears three bits", Identity(),
         [](Matrix* m) {
             // Factors of 1 leave the numbers an identity, yet the flags go: scaling does not
             // inspect its factors.
             const Vector3 s{1, 1, 1};
             return MatrixScale(m, &s, COMBINE_REPLACE);
         },
         0},
        {"scale keeps others", orthonormal,
         [](Matrix* m) {
             const Vector3 s{2, 2, 2};
             return MatrixScale(m, &s, COMBINE_POSTCONCAT);
         },
         0x100},
        {"translate replace", Sample(0x100),
         [](Matrix* m) {
             const Vector3 t{1, 1, 1};
             return MatrixTranslate(m, &t, COMBINE_REPLACE);
         },
         0x103},
        {"translate pre clears identity", Identity(),
         [](Matrix* m) {
             const Vector3 t{1, 1, 1};
             return MatrixTranslate(m, &t, COMBINE_PRECONCAT);
         },
         0x3},
        {"translate post keeps others", Sample(0x101),
         [](Matrix* m) {
             const Vector3 t{1, 1, 1};
             return MatrixTranslate(m, &t, COMBINE_POSTCONCAT);
         },
         0x101},
        {"rotate pre on general", Sample(0x100),
         [](Matrix* m) {
             const Vector3 a{1, 0, 0};
             return MatrixRotate(m, &a, 10, COMBINE_PRECONCAT);
         },
         0},
        {"rotate post on orthonormal", orthonormal,
         [](Matrix* m) {
             const Vector3 a{1, 0, 0};
             return MatrixRotate(m, &a, 10, COMBINE_POSTCONCAT);
         },
         0x3},
        {"orthonormalise", Sample(0x20100), [](Matrix* m) { return MatrixOrthoNormalize(m, m); },
         0x103},
        {"invert orthonormal", orthonormal, [](Matrix* m) { return MatrixInvert(m, m); }, 0x3},
        {"invert general", Sample(0x101), [](Matrix* m) { return MatrixInvert(m, m); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m = c.start;
        ASSERT_EQ(c.apply(&m), &m);
        EXPECT_EQ(m.flags, c.expected);
    }
}

TEST_F(MathsTest, InvalidCombineModesChangeNothing) {
    const Vector3 v{1, 2, 3};
    Matrix other = Sample();
    for (int32_t mode : {-1, 3, 7}) {
        SCOPED_TRACE(mode);
        // A flagged matrix, copied beforehand, shows that a refused mode changes neither numbers
        // nor flags.
        Matrix m = Sample(0x3);
        const Matrix before = m;
        EXPECT_EQ(MatrixScale(&m, &v, mode), nullptr);
        // The error is taken after each call, because an unread one would block the next and let a
        // missing report go unnoticed.
        EXPECT_EQ(TakeError().code, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(MatrixTranslate(&m, &v, mode), nullptr);
        EXPECT_EQ(TakeError().code, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(MatrixRotate(&m, &v, 45, mode), nullptr);
        EXPECT_EQ(TakeError().code, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(MatrixRotateOneMinusCosineSine(&m, &v, 1, 0, mode), nullptr);
        EXPECT_EQ(TakeError().code, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(MatrixTransform(&m, &other, mode), nullptr);
        EngineError e = TakeError();
        EXPECT_EQ(e.id, ERR_ID_GENERAL);
        EXPECT_EQ(e.code, ERR_INVALID_ARGUMENT);
        EXPECT_EQ(0, std::memcmp(&m, &before, sizeof m));
    }
}

TEST_F(MathsTest, InverseTimesMatrixIsIdentity) {
    const Vector3 axis{1, 2, 3};
    Matrix rigid = Identity();
    MatrixRotate(&rigid, &axis, 73, COMBINE_REPLACE);
    const Vector3 t{4, -5, 6};
    MatrixTranslate(&rigid, &t, COMBINE_POSTCONCAT);
    // The same numbers without flags. Inversion must reach the same inverse but may not claim
    // orthonormality, as the expected flags of 0 state.
    Matrix rigidUnflagged = rigid;
    MatrixClearFlags(&rigidUnflagged);
    Matrix scaled = rigid;
    const Vector3 s{2, 0.5f, 3};
    MatrixScale(&scaled, &s, COMBINE_POSTCONCAT);

    struct Case {
        const char* name;
        Matrix m;
        uint32_t flags;
    };
    const Case cases[] = {
        {"orthonormal", rigid, 0x3},
        {"same matrix unflagged", rigidUnflagged, 0},
        {"scaled", scaled, 0},
        {"general", Sample(), 0},
        {"identity", Identity(), 0x20003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix inv;
        EXPECT_EQ(MatrixInvert(&inv, &c.m), &inv);
        EXPECT_EQ(inv.flags, c.flags);
        Matrix id = Identity();
        // The product is checked in both orders, and the generic routine must agree with whatever
        // path the flags selected.
        ExpectNumbersNear(Product(c.m, inv), id, 1e-4f);
        ExpectNumbersNear(Product(inv, c.m), id, 1e-4f);
        Matrix generic;
        MatrixInvertGeneric(&generic, &c.m);
        ExpectNumbersNear(generic, inv, 1e-4f);
    }
}

TEST_F(MathsTest, SingularInverseStaysFinite) {
    // The zero row makes the determinant 0, so a plain division by it would produce infinities or
    // NaNs.
    Matrix flat = Make({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 2, 3}, 0);
    Matrix inv;
    MatrixInvert(&inv, &flat);
    for (float f : {inv.right.x, inv.right.y, inv.up.y, inv.at.z, inv.position.x, inv.position.z}) {
        EXPECT_TRUE(std::isfinite(f));
    }
    // Cofactors over a determinant taken as 1.
    ExpectNear(inv.right, {0, 0, 0}, 0);
    ExpectNear(inv.up, {0, 0, 0}, 0);
    // The one cofactor not involving the zero row is 1 * 1 - 0 = 1. Taking the negated position
    // (1, 2, 3) through these rows leaves (0, 0, -3).
    ExpectNear(inv.at, {0, 0, 1}, 0);
    ExpectNear(inv.position, {0, 0, -3}, 0);
}

TEST_F(MathsTest, OrthoNormalize) {
    struct Case {
        const char* name;
        Matrix m;
        Vector3 kept; // direction that must stay
        // Selects the row of the result to compare with the kept direction.
        Vector3 Matrix::*axis;
    };
    // A zero row is rebuilt from the other two. Otherwise the pair closest to square decides: in
    // the skewed case the dot products are 0.4 for right and up, 0.05 for up and at, and 0.005 for
    // right and at, and at keeps its direction.
    const Case cases[] = {
        {"at zero",
         Make({2, 0, 0}, {0, 3, 0}, {0, 0, 0}, {1, 2, 3}, 0x20000),
         {1, 0, 0},
         &Matrix::right},
        {"right zero", Make({0, 0, 0}, {0, 2, 0}, {0, 0, 4}, {}, 0), {0, 1, 0}, &Matrix::up},
        {"up zero",
         Make({3, 0, 0}, {0, 0, 0}, {0, 0.5f, 2}, {}, 0),
         {0, 0.5f / std::sqrt(4.25f), 2 / std::sqrt(4.25f)},
         &Matrix::at},
        {"skewed",
         Make({1, 0.1f, 0}, {0.3f, 1, 0}, {0, 0.05f, 1.1f}, {}, 0),
         {0, 0.05f / std::sqrt(1.2125f), 1.1f / std::sqrt(1.2125f)},
         &Matrix::at},
        {"at square to both",
         Make({1, 0.2f, 0}, {0.2f, 1, 0}, {0, 0, 1}, {}, 0),
         {0, 0, 1},
         &Matrix::at},
        {"right and up square",
         Make({1, 0, 0.3f}, {0, 1, 0.2f}, {0.1f, 0.2f, 1}, {}, 0),
         {1 / std::sqrt(1.09f), 0, 0.3f / std::sqrt(1.09f)},
         &Matrix::right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix out = c.m; // in place
        EXPECT_EQ(MatrixOrthoNormalize(&out, &out), &out);
        EXPECT_LT(MatrixNormalError(&out), 1e-5f);
        EXPECT_LT(MatrixOrthogonalError(&out), 1e-5f);
        // A determinant of +1 and not -1 means that a rebuilt row must keep the axes right-handed.
        EXPECT_NEAR(MatrixDeterminant(&out), 1.0f, 1e-3f);
        ExpectNear(out.*c.axis, c.kept, 1e-3f);
        ExpectNear(out.position, c.m.position, 0);
        // The mask ignores other bits: normal and orthogonal must be set, and the identity bit
        // must be gone even if the input carried it.
        EXPECT_EQ(out.flags & 0x20003u, 0x3u);
    }
    Matrix fromZero = cases[0].m;
    Matrix out = Identity();
    MatrixOrthoNormalizeThunk(&out, &fromZero);
    ExpectNear(out.at, {0, 0, 1}, 1e-3f);
}

TEST_F(MathsTest, QueryRotation) {
    struct Case {
        Vector3 axis;
        float degrees;
        Vector3 expectedAxis;
    };
    const float third = 1.0f / std::sqrt(3.0f);
    // Angles come back non-negative, so -60 about y is reported as 60 about -y. Half turns need
    // separate cases: the differences between mirrored elements that give the axis at other angles
    // vanish there, and both signs of the axis describe the same turn.
    const Case cases[] = {
        {{0, 0, 1}, 90, {0, 0, 1}},
        {{1, 0, 0}, 45, {1, 0, 0}},
        {{1, 1, 1}, 120, {third, third, third}},
        {{0, 1, 0}, 180, {0, 1, 0}},
        {{1, 0, 0}, 180, {1, 0, 0}},
        {{0, 0, 1}, 180, {0, 0, 1}},
        {{0, 1, 0}, -60, {0, -1, 0}},
        {{0, 0, 1}, 0.5f, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Matrix m = Identity();
        MatrixRotate(&m, &c.axis, c.degrees, COMBINE_REPLACE);
        Vector3 axis, centre;
        float degrees = 0;
        EXPECT_EQ(MatrixQueryRotation(&m, &axis, &degrees, &centre), &m);
        ExpectNear(axis, c.expectedAxis, 2e-3f);
        EXPECT_NEAR(degrees, std::fabs(c.degrees), 0.1f);
        // A rotation without translation leaves the origin fixed.
        ExpectNear(centre, {0, 0, 0}, 1e-3f);
    }
}

TEST_F(MathsTest, QueryRotationCentre) {
    struct Case {
        Vector3 axis;
        float degrees;
        Vector3 centre; // a point on the axis off the origin
    };
    // Any point on the axis is a fixed point, so the expected centres are chosen square to the
    // axis, which makes them the axis points nearest to the origin.
    const Case cases[] = {
        {{0, 0, 1}, 90, {0, 1, 0}},
        {{0, 0, 1}, 30, {2, 3, 0}},
        {{0, 1, 0}, 180, {1, 0, -2}},
        {{1, 1, 0}, 70, {1, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Matrix m = Identity();
        const Vector3 away{-c.centre.x, -c.centre.y, -c.centre.z};
        // Moving the centre to the origin, turning and moving back leaves the centre in place. The
        // order matters: the replace starts afresh and each later step is applied after the
        // earlier ones.
        MatrixTranslate(&m, &away, COMBINE_REPLACE);
        MatrixRotate(&m, &c.axis, c.degrees, COMBINE_POSTCONCAT);
        MatrixTranslate(&m, &c.centre, COMBINE_POSTCONCAT);
        Vector3 axis, centre;
        float degrees;
        MatrixQueryRotation(&m, &axis, &degrees, &centre);
        ExpectNear(centre, c.centre, 5e-3f);
        ExpectNear(Point(m, centre), centre, 5e-3f); // a fixed point
    }
    // Not a rotation: the fixed point of a scaling.
    Matrix scaling = Identity();
    // The fixed point solves p = 2p + t, so p = -t = (-3, 1, -4). Axis and angle are not checked,
    // since a scaling has none.
    const Vector3 s{2, 2, 2};
    const Vector3 t{3, -1, 4};
    MatrixScale(&scaling, &s, COMBINE_REPLACE);
    MatrixTranslate(&scaling, &t, COMBINE_POSTCONCAT);
    Vector3 axis, centre;
    float degrees;
    MatrixQueryRotation(&scaling, &axis, &degrees, &centre);
    ExpectNear(centre, {-3, 1, -4}, 1e-4f);
}

TEST(MathsLifeCycle, ModulesOpenAndCloseWithTheEngine) {
    // Runs the whole cycle with and without the malloc setting, as matrices are allocated
    // differently or not at all depending on engine state and options.
    for (uint32_t flags : {0u, ENGINE_INIT_MALLOC_FREELISTS}) {
        SCOPED_TRACE(flags);
        ASSERT_TRUE(EngineFixtureBase::InitOpen(flags));
        EXPECT_EQ(MatrixCreate(), nullptr); // not started
        ASSERT_TRUE(EngineStart());
        std::vector<Matrix*> made;
        for (int i = 0; i < 300; ++i) { // beyond one block
            Matrix* m = MatrixCreate();
            ASSERT_NE(m, nullptr);
            made.push_back(m);
        }
        const Vector3 t{1, 2, 3};
        // Using the last matrix shows that storage obtained after the first block works as well.
        MatrixTranslate(made.back(), &t, COMBINE_REPLACE);
        EXPECT_EQ(made.back()->flags, 0x3u);
        for (Matrix* m : made) MatrixDestroy(m);
        // Left installed on purpose when the engine stops, so the restart below has something to
        // reset.
        EXPECT_EQ(MatrixSetMultiplyRoutine(CountingMultiply), 1);
        ASSERT_TRUE(EngineStop());
        EXPECT_EQ(MatrixCreate(), nullptr);
        // Routines can be installed just while the engine is started; otherwise the setters return
        // 0.
        EXPECT_EQ(MatrixSetMultiplyRoutine(nullptr), 0);
        EXPECT_EQ(VectorSetTransformRoutines(nullptr, nullptr), 0);
        // A new start installs the portable routines again.
        ASSERT_TRUE(EngineStart());
        g_multiplyCalls = 0;
        Matrix a = Sample(), b = Sample(), out;
        MatrixMultiply(&out, &a, &b);
        EXPECT_EQ(g_multiplyCalls, 0);
        EXPECT_EQ(MathSqrt(4.0f), 2.0f);
        EngineFixtureBase::ShutDown();
        // The state must be back to none, or the next round of the loop could not initialise the
        // engine.
        EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    }
}

// Fails every allocation of one size, to reach the tables' failure path.
size_t g_failSize = 0;
// A g_failSize of 0 switches the failure off for any non-zero request.
void* FailingAlloc(size_t size) { return size == g_failSize ? nullptr : std::malloc(size); }

TEST(MathsLifeCycle, TableAllocationFailureFailsTheStart) {
    MemoryFunctions memory{FailingAlloc, std::free, std::realloc, MemoryCallocDefault};
    // Init and open succeed with this size already refused, so the failure surfaces in the start,
    // where the tables are allocated.
    g_failSize = sizeof(uint32_t) * VECTOR_SQRT_TABLE_SIZE;
    FakeDriver::Install();
    ASSERT_TRUE(EngineInit(&memory, 0, 0));
    EngineOpenParams params{nullptr};
    ASSERT_TRUE(EngineOpen(&params));
    EXPECT_FALSE(EngineStart());
    EXPECT_EQ(MatrixCreate(), nullptr);
    // With memory available again, the same opened engine starts. A failed start must therefore
    // undo its partial work and leave the engine open.
    g_failSize = 0;
    EXPECT_TRUE(EngineStart());
    EXPECT_EQ(MathInvSqrt(4.0f), 0.5f);
    EngineFixtureBase::ShutDown();
}

} // namespace
