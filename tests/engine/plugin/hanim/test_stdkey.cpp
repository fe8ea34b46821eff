/*
 * Checks the arithmetic and the stored form of the standard keyframe, a rotation quaternion with a
 * translation. The first fixture feeds hand-made keyframes straight to the interpolate, blend,
 * add, reciprocal and apply functions and compares the results with angles known in advance. The
 * second writes a whole animation to bytes, reads it back, and damages single fields to see the
 * read refused. Both need a started engine, because the keyframe scheme is registered when the
 * plugin opens.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/tool/quat/quat.h"
#include "tests/engine/plugin/hanim/hanim_fixture.h"
#include "tests/engine/src/plcore/stream_fixture.h"
#include "tests/engine/tool/anim/anim_test_scheme.h"

namespace {

using namespace hanim_test;

class StdKey : public StartedEngine {
protected:
    void SetUp() override { ASSERT_TRUE(StartEngine()); }

    // The link to a previous keyframe stays null, as interpolation is handed both of its keyframes
    // directly.
    static KeyframeStd Key(float time, Quaternion q, Vector3 t) {
        return KeyframeStd{{nullptr, time}, {q, t}};
    }
};

// Compares component by component, so q and -q count as different although they are the same
// rotation. The sign of a result therefore matters.
void ExpectQuat(const Quaternion& q, const Quaternion& want, float tolerance, const char* what) {
    EXPECT_NEAR(q.x, want.x, tolerance) << what;
    EXPECT_NEAR(q.y, want.y, tolerance) << what;
    EXPECT_NEAR(q.z, want.z, tolerance) << what;
    EXPECT_NEAR(q.w, want.w, tolerance) << what;
}

// Bitwise equality tells a copied quaternion from one that was recomputed to nearly the same
// value.
bool Same(const Quaternion& a, const Quaternion& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(StdKey, RegisteredWhenThePluginOpens) {
    const KeyframeScheme* s = KeyframeSchemeFind(KEYFRAME_TYPE_STANDARD);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->interpolate, KeyframeStdInterpolate);
    EXPECT_EQ(s->apply, KeyframeStdApply);
    EXPECT_EQ(s->customDataSize, 0);
}

// Time 2 between 1 and 3 is a fraction of 0.5, giving 45 degrees and (2, -1, 4). Time 2.5 gives
// 0.75, hence 67.5 degrees.
TEST_F(StdKey, HalfwayToAQuarterTurnIsAnEighthTurn) {
    KeyframeStd a = Key(1, AxisAngle({0, 0, 1}, 0), {0, 0, 0});
    KeyframeStd b = Key(3, AxisAngle({0, 0, 1}, 90), {4, -2, 8});
    InterpolatedKeyframeStd out{};
    KeyframeStdInterpolate(&out, &a, &b, 2.0f, nullptr);
    ExpectQuat(out.v.q, AxisAngle({0, 0, 1}, 45), 1e-5f, "45");
    EXPECT_FLOAT_EQ(out.v.t.x, 2.0f);
    EXPECT_FLOAT_EQ(out.v.t.y, -1.0f);
    EXPECT_FLOAT_EQ(out.v.t.z, 4.0f);

    KeyframeStdInterpolate(&out, &a, &b, 2.5f, nullptr);
    ExpectQuat(out.v.q, AxisAngle({0, 0, 1}, 67.5f), 1e-5f, "67.5");
}

TEST_F(StdKey, EndTimesGiveTheKeyframesAndEqualTimesTheFirst) {
    KeyframeStd a = Key(1, AxisAngle({1, 0, 0}, 20), {1, 2, 3});
    KeyframeStd b = Key(2, AxisAngle({1, 0, 0}, 80), {4, 5, 6});
    InterpolatedKeyframeStd out{};
    KeyframeStdInterpolate(&out, &a, &b, 1.0f, nullptr);
    // The start has to come back bit for bit, while the end is allowed a little rounding in its
    // rotation.
    EXPECT_TRUE(Same(out.v.q, a.v.q));
    EXPECT_EQ(out.v.t.z, 3.0f);
    KeyframeStdInterpolate(&out, &a, &b, 2.0f, nullptr);
    ExpectQuat(out.v.q, b.v.q, 1e-6f, "b");
    EXPECT_EQ(out.v.t.z, 6.0f);

    // Both times are now 1, so the fraction would be 0 / 0. The first keyframe is expected
    // instead, with no NaN.
    b.head.time = 1.0f;
    KeyframeStdInterpolate(&out, &a, &b, 1.0f, nullptr);
    EXPECT_TRUE(std::isfinite(out.v.q.w));
    EXPECT_TRUE(Same(out.v.q, a.v.q));
    EXPECT_EQ(out.v.t.x, 1.0f);
}

TEST_F(StdKey, TheShorterArcIsTakenAndTheLaterKeyframeNegated) {
    const Quaternion turn = AxisAngle({0, 0, 1}, 90);
    KeyframeStd a = Key(0, AxisAngle({0, 0, 1}, 0), {0, 0, 0});
    // The same quarter turn, stored on the far side.
    KeyframeStd b = Key(1, Quaternion{-turn.x, -turn.y, -turn.z, -turn.w}, {0, 0, 0});
    InterpolatedKeyframeStd out{};
    KeyframeStdInterpolate(&out, &a, &b, 0.5f, nullptr);
    ExpectQuat(out.v.q, AxisAngle({0, 0, 1}, 45), 1e-5f, "short arc");
    // Interpolation writes to its second keyframe: the dot product with a is about -0.707, so b is
    // negated in place and now holds `turn` itself. Keyframes passed to it must therefore be
    // writable.
    EXPECT_TRUE(Same(b.v.q, turn));
}

TEST_F(StdKey, NearlyEqualRotationsTakeLinearWeights) {
    // cos(1 degree) is above the 0.999 limit.
    KeyframeStd a = Key(0, AxisAngle({0, 0, 1}, 0), {0, 0, 0});
    // The dot product of two rotations is the cosine of half the angle between them, so 2 degrees
    // apart gives cos 1 = 0.99985.
    KeyframeStd b = Key(1, AxisAngle({0, 0, 1}, 2), {0, 0, 0});
    InterpolatedKeyframeStd out{};
    KeyframeStdInterpolate(&out, &a, &b, 0.25f, nullptr);
    // The plain weighted sum is expected as it is, without being scaled back to unit length.
    EXPECT_FLOAT_EQ(out.v.q.z, 0.75f * a.v.q.z + 0.25f * b.v.q.z);
    EXPECT_FLOAT_EQ(out.v.q.w, 0.75f * a.v.q.w + 0.25f * b.v.q.w);

    // Just below the limit the weights are spherical.
    b.v.q = AxisAngle({0, 0, 1}, 6);
    KeyframeStdInterpolate(&out, &a, &b, 0.25f, nullptr);
    // Six degrees apart gives cos 3 = 0.9986, and a quarter of the way is 1.5 degrees. Linear
    // weights would give z = 0.013084 instead of 0.013090, a gap the 1e-6 tolerance catches.
    ExpectQuat(out.v.q, AxisAngle({0, 0, 1}, 1.5f), 1e-6f, "6 degrees");
}

TEST_F(StdKey, BlendUsesTheFactorGiven) {
    InterpolatedKeyframeStd a{{}, {AxisAngle({0, 1, 0}, 0), {0, 0, 0}}};
    InterpolatedKeyframeStd b{{}, {AxisAngle({0, 1, 0}, 120), {10, 0, 0}}};
    // The keyframes carry no times; 0.25 alone takes the rotation to 30 of 120 degrees and x to
    // 2.5 of 10.
    KeyframeStdBlend(&a, &a, &b, 0.25f); // out may be an input
    ExpectQuat(a.v.q, AxisAngle({0, 1, 0}, 30), 1e-5f, "blend");
    EXPECT_FLOAT_EQ(a.v.t.x, 2.5f);
}

TEST_F(StdKey, AddComposesAndMulRecipUndoes) {
    const Quaternion b = AxisAngle({0, 0, 1}, 90);
    const Quaternion c = AxisAngle({1, 0, 0}, 90);
    InterpolatedKeyframeStd start{{}, {b, {1, 2, 3}}};
    InterpolatedKeyframeStd delta{{}, {c, {10, 20, 30}}};
    InterpolatedKeyframeStd sum{};
    KeyframeStdAdd(&sum, &start, &delta);
    // Translations are simply added, 2 + 20, and are not turned by the start's rotation.
    EXPECT_FLOAT_EQ(sum.v.t.y, 22.0f);
    // b c turns by c first, then by b (row vectors: c's matrix, then b's).
    Matrix mb{}, mc{}, ms{}, product{};
    KeyframeStdRotationMatrix(&mb, &b);
    KeyframeStdRotationMatrix(&mc, &c);
    KeyframeStdRotationMatrix(&ms, &sum.v.q);
    mb.flags = mc.flags = 0;
    MatrixMultiply(&product, &mc, &mb);
    // These three elements have magnitude 1 for this order of factors and would be 0 for the
    // other, so a swapped product cannot pass.
    EXPECT_NEAR(ms.right.y, product.right.y, 1e-5f);
    EXPECT_NEAR(ms.up.z, product.up.z, 1e-5f);
    EXPECT_NEAR(ms.at.x, product.at.x, 1e-5f);

    // A start of any length is divided out.
    start.v.q = Quaternion{2 * b.x, 2 * b.y, 2 * b.z, 2 * b.w};
    KeyframeStdAdd(&sum, &start, &delta);
    // Works in place and multiplies by the reciprocal from the left: the inverse of 2b times 2b c
    // leaves c. Using the conjugate alone would leave 4c. The translation is subtracted, 33 - 3 =
    // 30.
    KeyframeStdMulRecip(&sum, &start);
    ExpectQuat(sum.v.q, c, 1e-5f, "recip");
    EXPECT_FLOAT_EQ(sum.v.t.z, 30.0f);
}

TEST_F(StdKey, MulRecipRefusesAZeroRotation) {
    InterpolatedKeyframeStd k{{}, {AxisAngle({0, 0, 1}, 30), {1, 1, 1}}};
    const InterpolatedKeyframeStd before = k;
    InterpolatedKeyframeStd zero{};
    // A zero quaternion has no reciprocal, since its squared length would be the divisor. The call
    // reports an error and leaves the rotation bit for bit as it was.
    KeyframeStdMulRecip(&k, &zero);
    EXPECT_TRUE(Same(k.v.q, before.v.q));
    EXPECT_EQ(k.v.t.x, 1.0f);
    EXPECT_EQ(TakeError().code, ERR_INVALID_ARGUMENT);
}

TEST_F(StdKey, ApplyGivesTheRotationOfTheQuaternion) {
    // A unit vector, 0.36 + 0.64 = 1, as AxisAngle needs to give a unit quaternion.
    const Vector3 axis{0.0f, 0.6f, -0.8f};
    InterpolatedKeyframeStd k{{}, {AxisAngle(axis, 70), {3, 4, 5}}};
    Matrix m{};
    KeyframeStdApply(&m, &k);
    Matrix want{};
    MatrixRotate(&want, &axis, 70, COMBINE_REPLACE);
    EXPECT_NEAR(m.right.y, want.right.y, 1e-5f);
    EXPECT_NEAR(m.up.x, want.up.x, 1e-5f);
    EXPECT_NEAR(m.at.y, want.at.y, 1e-5f);
    EXPECT_NEAR(m.at.z, want.at.z, 1e-5f);
    EXPECT_EQ(m.position.y, 4.0f);
    EXPECT_EQ(m.flags, MATRIX_FLAGS_ORTHONORMAL);
    // The quaternion toolkit inverts it.
    Quaternion back{};
    QuaternionFromMatrix(&back, &m);
    // The tolerance is much wider than for the matrix elements, to allow for the error of going
    // back from matrix to quaternion.
    ExpectQuat(back, k.v.q, 2e-3f, "back");
}

class StdKeyStream : public StdKey {
protected:
    std::vector<uint8_t> Write(const Animation* a) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_TRUE(anim_test::WriteAnimation(a, s));
        return CloseWritten(s);
    }
    // Gives null when the data is refused; otherwise the caller destroys the animation.
    Animation* Read(std::vector<uint8_t> bytes) {
        Stream* s = ReadOver(bytes);
        Animation* a = AnimationStreamRead(s);
        StreamClose(s, nullptr);
        return a;
    }
    // Records follow a 12-byte chunk header and a 20-byte animation head, so record 5 starts at 32
    // + 5 * 36 = 212. The pointer is good only until the vector is resized.
    static uint8_t* Record(std::vector<uint8_t>& bytes, int32_t index) {
        return bytes.data() + 12 + 20 + index * KEYFRAME_STD_RECORD_SIZE;
    }
};

TEST_F(StdKeyStream, RecordsRoundTripByteForByte) {
    Animation* a = BuildAnimation();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(KeyframeStdStreamGetSize(a), 2 * kNodes * 36);
    std::vector<uint8_t> bytes = Write(a);
    ASSERT_EQ(bytes.size(), 12u + 20u + 2 * kNodes * 36u);
    // Record 5 (node 1's second keyframe) names record 1.
    EXPECT_EQ(ReadU32LE(Record(bytes, kNodes + 1) + 32), 36u);
    EXPECT_EQ(ReadF32LE(Record(bytes, kNodes + 1)), kDuration);
    // A first keyframe's offset is its own, record 0's is 0.
    EXPECT_EQ(ReadU32LE(Record(bytes, 0) + 32), 0u);
    // Record 2 starts at 72 and has no predecessor, so it names itself.
    EXPECT_EQ(ReadU32LE(Record(bytes, 2) + 32), 72u);

    Animation* b = Read(bytes);
    ASSERT_NE(b, nullptr);
    const auto* k = reinterpret_cast<const KeyframeStd*>(AnimationGetKeyframe(b, kNodes + 1));
    EXPECT_EQ(k->head.previous, AnimationGetKeyframe(b, 1));
    EXPECT_TRUE(Same(k->v.q, AxisAngle(kMotion[1].axis, kMotion[1].a1)));
    // Reading turns a record's own offset back into a null link.
    EXPECT_EQ(AnimationGetKeyframe(b, 0)->previous, nullptr);
    EXPECT_EQ(Write(b), bytes);
    AnimationDestroy(b);
    AnimationDestroy(a);
}

// Offset 72 in record 1 names record 2, which comes later; 20 is no multiple of 36; 0xFFFFFFDC is
// -36; and 1000 records lie far past the eight present.
TEST_F(StdKeyStream, BadOffsetsAndShortRecordsAreRefused) {
    Animation* a = BuildAnimation();
    const std::vector<uint8_t> good = Write(a);
    AnimationDestroy(a);
    struct Case {
        const char* name;
        int32_t record;
        uint32_t offset;
    } cases[] = {
        {"later keyframe", 1, 72},
        {"not a record start", kNodes, 20},
        {"negative", kNodes, 0xFFFFFFDCu},
        {"far beyond", kNodes, 36u * 1000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        WriteU32LE(Record(bad, c.record) + 32, c.offset);
        EXPECT_EQ(Read(bad), nullptr) << c.name;
        EXPECT_EQ(TakeError().code, ERR_READ_FAILED) << c.name;
    }
    // The chunk claims one more record than the bytes hold.
    std::vector<uint8_t> shortened(good.begin(), good.end() - 36);
    // The chunk's size is corrected to 272 so that only the animation head still claims eight
    // records. The read then runs out of data, which is a different error from a bad offset.
    WriteU32LE(shortened.data() + 4, static_cast<uint32_t>(shortened.size() - 12));
    EXPECT_EQ(Read(shortened), nullptr);
    EXPECT_EQ(TakeError().code, ERR_END_OF_STREAM);
}

} // namespace
