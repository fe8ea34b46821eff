/*
 * Exercises the interpolation between two matrices: set-up works out an angle, an axis and whether
 * to interpolate linearly, and SlerpInterpolate then applies them for a given t. The tests compare
 * results with matrices built directly by MatrixRotate, by rows within a tolerance or byte for
 * byte at the ends. They also cover the small-angle and half-turn cases and a start matrix held by
 * reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/tool/slerp/slerp.h"
#include "tests/engine/src/plcore/matrix_expect.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

Matrix Turned(Vector3 axis, float degrees, Vector3 position) {
    Matrix m{};
    MatrixRotate(&m, &axis, degrees, COMBINE_REPLACE);
    m.position = position;
    // The position is written directly, so an identity mark left by a turn of zero degrees would
    // no longer be true.
    m.flags &= ~MATRIX_FLAG_IDENTITY;
    return m;
}

// Compares the flags as well as the rows, so it is stricter than ExpectRowsNear.
bool SameBytes(const Matrix& a, const Matrix& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class SlerpTest : public StartedEngine {
protected:
    // Destroys the slerp before the base class takes the engine down.
    void TearDown() override {
        SlerpDestroy(slerp_);
        StartedEngine::TearDown();
    }
    // Keeps the slerp in slerp_ for TearDown. Call it once per test, as a second call would
    // overwrite the pointer to the first; to change the matrices, call SlerpSetMatrices on the
    // same slerp.
    Slerp* Make(uint32_t flags, Matrix* start, Matrix* end) {
        slerp_ = SlerpCreate(flags);
        EXPECT_NE(slerp_, nullptr);
        return SlerpSetMatrices(slerp_, start, end);
    }
    Slerp* slerp_ = nullptr;
};

TEST_F(SlerpTest, TurnsAboutTheAxisBetweenTheEndsAndMovesInAStraightLine) {
    // The end is the start turned 90 degrees about an oblique axis (after it).
    const Vector3 axis{0.0f, 0.6f, 0.8f};
    Matrix start = Turned({1, 0, 0}, 30.0f, {1, 2, 3});
    Matrix end = start;
    end.position = {0, 0, 0};
    // Applied after the start's own rotation, so the turn from start to end is 90 degrees about
    // this axis, which is what angle and axis must report.
    MatrixRotate(&end, &axis, 90.0f, COMBINE_POSTCONCAT);
    end.position = {5, -2, 7};
    Slerp* s = Make(0, &start, &end);
    EXPECT_EQ(s->linear, 0);
    EXPECT_NEAR(s->angle, 90.0f, 0.05f);
    EXPECT_NEAR(s->axis.y, 0.6f, 1e-3f);
    EXPECT_NEAR(s->axis.z, 0.8f, 1e-3f);

    for (float t : {0.25f, 0.5f, 0.9f}) {
        Matrix want = start;
        want.position = {0, 0, 0};
        MatrixRotate(&want, &axis, 90.0f * t, COMBINE_POSTCONCAT);
        // The straight line from (1, 2, 3) to (5, -2, 7); t = 0.25 gives (2, 1, 4).
        want.position = {1 + 4 * t, 2 - 4 * t, 3 + 4 * t};
        Matrix out{};
        EXPECT_EQ(SlerpInterpolate(s, &out, t), &out);
        ExpectRowsNear(out, want, 2e-3f, "oblique");
        EXPECT_EQ(out.flags & MATRIX_FLAGS_ORTHONORMAL, MATRIX_FLAGS_ORTHONORMAL);
    }
}

TEST_F(SlerpTest, HalfOfAQuarterTurnAboutYIsAnEighthTurn) {
    Matrix start = Turned({0, 1, 0}, 0.0f, {0, 0, 0});
    Matrix end = Turned({0, 1, 0}, 90.0f, {4, 2, 0});
    Slerp* s = Make(0, &start, &end);
    Matrix out{};
    SlerpInterpolate(s, &out, 0.5f);
    ExpectRowsNear(out, Turned({0, 1, 0}, 45.0f, {2, 1, 0}), 1e-3f, "45");
}

TEST_F(SlerpTest, EndsAndClampingGiveTheEndMatricesExactly) {
    Matrix start = Turned({0, 0, 1}, 10.0f, {1, 1, 1});
    Matrix end = Turned({0, 0, 1}, 100.0f, {-3, 4, 0});
    Slerp* s = Make(0, &start, &end);
    // Values of t outside 0..1 must behave like the nearer end: -2.5 gives the start and 7 gives
    // the end.
    struct Case {
        float t;
        const Matrix* want;
    } cases[] = {{0.0f, &start}, {-2.5f, &start}, {1.0f, &end}, {7.0f, &end}};
    for (const Case& c : cases) {
        Matrix out{};
        SlerpInterpolate(s, &out, c.t);
        EXPECT_TRUE(SameBytes(out, *c.want)) << c.t;
    }
}

TEST_F(SlerpTest, TurnsBelowTwoDegreesInterpolateRowByRow) {
    Matrix start = Turned({0, 0, 1}, 0.0f, {0, 0, 0});
    Matrix end = Turned({0, 0, 1}, 1.0f, {2, 0, 0});
    Slerp* s = Make(0, &start, &end);
    EXPECT_EQ(s->linear, 1);
    Matrix out{};
    SlerpInterpolate(s, &out, 0.5f);
    ExpectRowsNear(out, Turned({0, 0, 1}, 0.5f, {1, 0, 0}), 1e-4f, "half degree");
    // Blending rows cuts across the arc, so the row is slightly short: for 1 degree the middle has
    // length cos(0.5 degrees), about 0.99996, well within the tolerance.
    EXPECT_NEAR(out.right.x * out.right.x + out.right.y * out.right.y, 1.0f, 1e-3f);
    EXPECT_EQ(out.flags & MATRIX_FLAG_IDENTITY, 0u);

    // Just above the threshold the turn is about the axis.
    Matrix far = Turned({0, 0, 1}, 2.5f, {0, 0, 0});
    // Setting matrices again on the same slerp must also reset the linear choice made for the 1
    // degree turn.
    SlerpSetMatrices(s, &start, &far);
    EXPECT_EQ(s->linear, 0);
}

TEST_F(SlerpTest, OppositeOrientationsTurnHalfWayAboutAPerpendicularAxis) {
    Matrix start = Turned({0, 1, 0}, 0.0f, {0, 0, 0});
    Matrix end = Turned({0, 1, 0}, 180.0f, {0, 0, 0});
    Slerp* s = Make(0, &start, &end);
    EXPECT_NEAR(s->angle, 180.0f, 0.05f);
    EXPECT_NEAR(std::fabs(s->axis.y), 1.0f, 1e-3f);
    Matrix out{};
    SlerpInterpolate(s, &out, 0.5f);
    // A quarter turn about y, one way or the other.
    EXPECT_NEAR(out.up.y, 1.0f, 1e-3f);
    EXPECT_NEAR(out.right.x, 0.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(out.right.z), 1.0f, 1e-3f);
}

TEST_F(SlerpTest, AReferencedStartIsReadAtEachInterpolation) {
    Matrix start = Turned({0, 1, 0}, 0.0f, {0, 0, 0});
    Matrix end = Turned({0, 1, 0}, 60.0f, {6, 0, 0});
    Slerp* s = Make(SLERP_REF_START, &start, &end);
    EXPECT_EQ(s->start, &start);
    EXPECT_NE(s->end, &end);
    const float angle = s->angle;
    const Vector3 axis = s->axis;

    // Changed after set-up: the position must follow the new start, so t = 0.5 gives (3, 5, 0),
    // while the angle and axis stay as they were computed.
    start.position = {0, 10, 0};
    Matrix out{};
    SlerpInterpolate(s, &out, 0.0f);
    EXPECT_EQ(out.position.y, 10.0f);
    SlerpInterpolate(s, &out, 0.5f);
    EXPECT_NEAR(out.position.x, 3.0f, 1e-5f);
    EXPECT_NEAR(out.position.y, 5.0f, 1e-5f);
    EXPECT_EQ(s->angle, angle);
    EXPECT_EQ(s->axis.y, axis.y);

    // Interpolating into the start itself at t = 0 leaves it as it is.
    const Matrix before = start;
    EXPECT_EQ(SlerpInterpolate(s, &start, 0.0f), &start);
    EXPECT_TRUE(SameBytes(start, before));
}

} // namespace
