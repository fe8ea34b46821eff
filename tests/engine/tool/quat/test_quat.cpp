/*
 * Checks QuaternionFromMatrix against the half-angle formula over a table of turns, against two
 * results worked by hand, and with null arguments. The input matrices mostly come from
 * MatrixRotate on a started engine, so a sign convention that differed between the two functions
 * would show up here. Near comparisons use kTolerance, while components that must vanish are
 * compared with exact zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/src/plcore/matrix.h"
#include "engine/tool/quat/quat.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// The engine's table square root carries about 11 bits.
constexpr float kTolerance = 2e-3f;

struct Turn {
    const char* name;
    Vector3 axis; // unit
    float degrees;
};

// Turns that reach each branch: positive trace, then the largest diagonal
// element right.x, up.y and at.z.
constexpr Turn kTurns[] = {
    {"identity", {0, 0, 1}, 0.0f},
    {"z 90", {0, 0, 1}, 90.0f},
    {"x -60", {1, 0, 0}, -60.0f},
    {"x 180", {1, 0, 0}, 180.0f},
    {"y 180", {0, 1, 0}, 180.0f},
    {"z 180", {0, 0, 1}, 180.0f},
    {"xyz 120", {0.57735027f, 0.57735027f, 0.57735027f}, 120.0f},
    {"oblique 170", {0.6f, 0.0f, 0.8f}, 170.0f},
    {"oblique -150", {0.0f, 0.8f, -0.6f}, -150.0f},
};

using QuatFromMatrix = StartedEngine;

TEST_F(QuatFromMatrix, GivesTheHalfAngleQuaternionOfEachTurn) {
    for (const Turn& t : kTurns) {
        Matrix m{};
        MatrixRotate(&m, &t.axis, t.degrees, COMBINE_REPLACE);
        m.position = {5.0f, -3.0f, 2.0f}; // ignored
        // Starting from 9 puts any component the call leaves unwritten far outside the tolerance.
        Quaternion q{9, 9, 9, 9};
        ASSERT_EQ(QuaternionFromMatrix(&q, &m), 1);
        // Degrees to radians and halved in one step: 120 degrees gives pi / 3, so w is 0.5.
        const float half = t.degrees * kPi / 360.0f;
        Quaternion want{t.axis.x * std::sin(half), t.axis.y * std::sin(half),
                        t.axis.z * std::sin(half), std::cos(half)};
        // q and -q are the same rotation.
        const float sign = (q.x * want.x + q.y * want.y + q.z * want.z + q.w * want.w) < 0 ? -1 : 1;
        EXPECT_NEAR(q.x, sign * want.x, kTolerance) << t.name;
        EXPECT_NEAR(q.y, sign * want.y, kTolerance) << t.name;
        EXPECT_NEAR(q.z, sign * want.z, kTolerance) << t.name;
        EXPECT_NEAR(q.w, sign * want.w, kTolerance) << t.name;
    }
}

TEST_F(QuatFromMatrix, HandWorkedCases) {
    Matrix m{};
    MatrixRotate(&m, &kTurns[0].axis, 0.0f, COMBINE_REPLACE);
    Quaternion q{};
    QuaternionFromMatrix(&q, &m);
    EXPECT_NEAR(q.w, 1.0f, kTolerance);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);

    // Half a turn about y: right = -x, up = y, at = -z (trace -1).
    m.right = {-1, 0, 0};
    m.up = {0, 1, 0};
    m.at = {0, 0, -1};
    QuaternionFromMatrix(&q, &m);
    // With w at 0 both q and -q are valid answers, so y may come out as 1 or -1.
    EXPECT_NEAR(std::fabs(q.y), 1.0f, kTolerance);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 0.0f);
}

TEST_F(QuatFromMatrix, NullArgumentsTouchNothing) {
    Matrix m{};
    // Four distinct values, so a write before the null check would be seen.
    Quaternion q{1, 2, 3, 4};
    EXPECT_EQ(QuaternionFromMatrix(nullptr, &m), 0);
    EXPECT_EQ(QuaternionFromMatrix(&q, nullptr), 0);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.w, 4.0f);
}

} // namespace
