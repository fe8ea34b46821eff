/*
 * Checks how 2D paths are built, closed, measured, flattened and switched between editable and
 * compact form. A path is a chain of sub-paths linked by next, and current is the sub-path that
 * takes new points. Segments carry a point, the length run so far and a normal, which the tests
 * read through Points. Flattening depends on the fixture's camera too, because its pixel size sets
 * the tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/engine/tool/2d/toolkit_fixture.h"

namespace {

using Path2DTest = Toolkit2DTest;

// The curve (0,0) (0,1) (1,1) (1,0) at t, computed by the Bernstein form.
Vector2 Arch(double t) {
    // Control coordinates that are 0 drop out of the sum, so x keeps the weights of the last two
    // points and y those of the middle two. At t = 0.5 this gives (0.5, 0.75).
    const double s = 1 - t;
    return {float(3 * t * t * s + t * t * t), float(3 * t * s * s + 3 * t * t * s)};
}

// Returns a copy of the first sub-path's segments, so the result stays valid as a snapshot while
// the path is edited, unlocked or destroyed.
std::vector<Path2DSegment> Points(const Path2D* p) {
    const Path2DSegment* s = Path2DGetSegments(p);
    return std::vector<Path2DSegment>(s, s + Path2DGetSegmentCount(p));
}

TEST_F(Path2DTest, RectangleRunsCounterClockwiseWithOutwardMitres) {
    Path2D* p = Path2DCreate();
    Path2DRect(p, 0, 0, 2, 1);
    EXPECT_EQ(p->closed, 1);
    EXPECT_EQ(p->flat, 1);
    EXPECT_EQ(p->next, nullptr);
    const std::vector<Path2DSegment> s = Points(p);
    ASSERT_EQ(s.size(), 5u);
    struct Want {
        float x, y, length, nx, ny;
    };
    // Lengths add up along the outline: 2, then 2 + 1 = 3, 5 and 6. A corner normal is the sum of
    // the two outward edge normals, so (0, -1) below and (-1, 0) on the left give (-1, -1). The
    // closing point repeats the first, normal included.
    const Want want[5] = {
        {0, 0, 0, -1, -1}, {2, 0, 2, 1, -1}, {2, 1, 3, 1, 1}, {0, 1, 5, -1, 1}, {0, 0, 6, -1, -1}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].type, i == 0 ? PATH2D_MOVE : PATH2D_LINE);
        EXPECT_FLOAT_EQ(s[i].x, want[i].x);
        EXPECT_FLOAT_EQ(s[i].y, want[i].y);
        // The table square roots are good to about 11 bits.
        EXPECT_NEAR(s[i].length, want[i].length, 6e-3);
        EXPECT_NEAR(s[i].normalX, want[i].nx, 2e-3);
        EXPECT_NEAR(s[i].normalY, want[i].ny, 2e-3);
    }
    Path2DDestroy(p);
}

TEST_F(Path2DTest, CloseOnTheFirstPointAppendsNothingButJoins) {
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0, 0);
    Path2DLineto(p, 1, 0);
    Path2DLineto(p, 1, 1);
    // This line already ends on the first point, so closing needs no further segment. It still has
    // to blend the normals of the last and first edges and store the result at both ends.
    Path2DLineto(p, 0, 0);
    Path2DClose(p);
    const std::vector<Path2DSegment> s = Points(p);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(p->closed, 1);
    EXPECT_FLOAT_EQ(s[0].normalX, s[3].normalX);
    EXPECT_FLOAT_EQ(s[0].normalY, s[3].normalY);
    // The first point's normal is no longer that of its first segment (0, -1).
    EXPECT_LT(s[0].normalX, -0.1f);
    Path2DDestroy(p);
}

TEST_F(Path2DTest, MovesStartSubPathsAndLoneMovesGo) {
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 5, 5);
    Path2DMoveto(p, 0, 0); // leaves the first sub-path with one point
    Path2DLineto(p, 1, 0);
    Path2DMoveto(p, 9, 9); // a lone move at the end
    ASSERT_NE(p->next, nullptr);
    ASSERT_NE(p->next->next, nullptr);
    EXPECT_EQ(p->current, p->next->next);
    // The first sub-path is itself a lone move, so the returned head has to replace p from here
    // on. The removed tail was the current sub-path, which is why current must be set anew.
    Path2D* head = Path2DRemoveLoneMoves(p);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(head->current, head);
    ASSERT_EQ(Path2DGetSegmentCount(head), 2);
    EXPECT_FLOAT_EQ(Path2DGetSegments(head)[1].x, 1);
    // New points go to the surviving sub-path.
    Path2DLineto(head, 1, 1);
    EXPECT_EQ(Path2DGetSegmentCount(head), 3);
    Path2DDestroy(head);
}

TEST_F(Path2DTest, StraightCurveFlattensToOneLine) {
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0, 0);
    Path2DCurveto(p, 1, 0, 2, 0, 3, 0);
    EXPECT_EQ(p->flat, 0);
    // A curve is stored as three segments, its two control points and its end, after the move.
    // With all of them on one line, flattening needs no split.
    EXPECT_EQ(Path2DGetSegmentCount(p), 4);
    Path2DFlatten(p);
    EXPECT_EQ(p->flat, 1);
    const std::vector<Path2DSegment> s = Points(p);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].type, PATH2D_LINE);
    EXPECT_FLOAT_EQ(s[1].x, 3);
    EXPECT_NEAR(s[1].length, 3, 3e-3);
    Path2DDestroy(p);
}

TEST_F(Path2DTest, CurveFlattensOntoItsBezierPoints) {
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0, 0);
    Path2DCurveto(p, 0, 1, 1, 1, 1, 0);
    Path2DFlatten(p);
    const std::vector<Path2DSegment> s = Points(p);
    ASSERT_GT(s.size(), 8u);
    // Seven halvings give at most 128 lines, and the move makes 129 points.
    ASSERT_LE(s.size(), 129u);
    // Every point is the curve at a multiple of 1/128 (halvings only).
    bool sawMiddle = false, sawQuarter = false;
    for (const Path2DSegment& point : s) {
        bool onCurve = false;
        for (int k = 0; k <= 128 && !onCurve; ++k) {
            const Vector2 b = Arch(k / 128.0);
            onCurve = std::fabs(b.x - point.x) < 1e-5f && std::fabs(b.y - point.y) < 1e-5f;
        }
        EXPECT_TRUE(onCurve) << point.x << ", " << point.y;
        if (std::fabs(point.x - 0.5f) < 1e-6f && std::fabs(point.y - 0.75f) < 1e-6f)
            sawMiddle = true;
        // The curve at t = 1/4: x = 3 * 0.0625 * 0.75 + 0.015625 = 0.15625 and y = 0.421875 +
        // 0.140625 = 0.5625.
        if (std::fabs(point.x - 0.15625f) < 1e-6f && std::fabs(point.y - 0.5625f) < 1e-6f)
            sawQuarter = true;
    }
    EXPECT_TRUE(sawMiddle);
    EXPECT_TRUE(sawQuarter);
    // Every chord stays within half a pixel of the curve between its ends.
    const float tolerance = std::sqrt(GState2DGetFlattenTolerance());
    for (int k = 0; k <= 1000; ++k) {
        const Vector2 b = Arch(k / 1000.0);
        float best = 1e9f;
        for (size_t i = 1; i < s.size(); ++i) {
            const float ax = s[i - 1].x, ay = s[i - 1].y, dx = s[i].x - ax, dy = s[i].y - ay;
            const float len2 = dx * dx + dy * dy;
            // Projects the curve point onto the chord and clamps to its ends, which gives the
            // distance to the piece and not to the endless line. A chord of no length would divide
            // by zero, so it is measured from its start point.
            float t = len2 > 0 ? ((b.x - ax) * dx + (b.y - ay) * dy) / len2 : 0;
            t = t < 0 ? 0 : t > 1 ? 1 : t;
            best = std::fmin(best, std::hypot(b.x - ax - t * dx, b.y - ay - t * dy));
        }
        ASSERT_LT(best, tolerance * 1.5f) << k;
    }
    // The length is that of the polyline, close to the arc length.
    double arc = 0;
    for (int k = 1; k <= 10000; ++k) {
        const Vector2 a = Arch((k - 1) / 10000.0), b = Arch(k / 10000.0);
        arc += std::hypot(b.x - a.x, b.y - a.y);
    }
    EXPECT_NEAR(s.back().length, arc, 2e-3);
    Path2DDestroy(p);
}

TEST_F(Path2DTest, CurvesSplitAtMostSevenTimes) {
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0, 0);
    // Start and end coincide, so the chord has no length. The flatness test must not mistake this
    // loop for a straight piece, hence the lower bound of 33 points.
    Path2DCurveto(p, 1, 1, -1, 1, 0, 0);
    Path2DFlatten(p);
    EXPECT_LE(Path2DGetSegmentCount(p), 129);
    EXPECT_GE(Path2DGetSegmentCount(p), 33);
    // With pixels far too small to reach, every curve splits to the limit.
    raster.width = 800000;
    raster.height = 600000;
    GState2DSetCamera(camera);
    Path2DEmpty(p);
    Path2DMoveto(p, 0, 0);
    Path2DCurveto(p, 1, 1, -1, 1, 0, 0);
    Path2DFlatten(p);
    EXPECT_EQ(Path2DGetSegmentCount(p), 129); // the move and 128 lines
    Path2DDestroy(p);
}

TEST_F(Path2DTest, BoundingBoxCoversEverySubPath) {
    Path2D* p = Path2DCreate();
    // Filled with ones so that the zeros below prove an empty path writes the box.
    Rect2D box{1, 1, 1, 1};
    Path2DGetBBox(p, &box);
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.w, 0);
    EXPECT_EQ(box.h, 0);
    Path2DRect(p, 1, 1, 1, 1);
    Path2DRect(p, -2, 0.5f, 0.5f, 0.25f);
    Path2DMoveto(p, 0, 3);
    Path2DCurveto(p, 0, 4, 1, 4, 1, 3); // top at 3.75
    // The union runs from x = -2 to 2 and from y = 0.5 to 3.75, so it is 4 by 3.25. Using the
    // control points at y = 4 in place of the curve itself would give a height of 3.5.
    Path2DGetBBox(p, &box);
    EXPECT_FLOAT_EQ(box.x, -2);
    EXPECT_FLOAT_EQ(box.y, 0.5f);
    EXPECT_FLOAT_EQ(box.w, 4);
    EXPECT_NEAR(box.h, 3.25f, 1e-4);
    EXPECT_EQ(p->next->next->flat, 0); // measuring does not change the path
    Path2DDestroy(p);
}

TEST_F(Path2DTest, FlatteningOneSubPathKeepsTheOthers) {
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0, 0);
    Path2DCurveto(p, 0, 1, 1, 1, 1, 0);
    Path2DRect(p, 2, 2, 1, 1);
    // Flattening rewrites the first sub-path with a different number of points. The rectangle
    // behind it must stay linked and must stay the current sub-path.
    Path2DFlatten(p);
    ASSERT_NE(p->next, nullptr);
    EXPECT_EQ(Path2DGetSegmentCount(p->next), 5);
    EXPECT_EQ(p->current, p->next);
    Path2DDestroy(p);
}

TEST_F(Path2DTest, PointsWithoutAMoveStartAtTheOrigin) {
    Path2D* p = Path2DCreate();
    // With no move before it, the line gets a move to (0, 0) put in front, so its length is that
    // of a 3-4-5 triangle.
    Path2DLineto(p, 3, 4);
    std::vector<Path2DSegment> s = Points(p);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, PATH2D_MOVE);
    EXPECT_EQ(s[0].x, 0);
    EXPECT_NEAR(s[1].length, 5, 5e-3);
    // A line of no length has a zero normal, never NaN.
    Path2DLineto(p, 3, 4);
    s = Points(p);
    EXPECT_EQ(s[2].normalX, 0);
    EXPECT_EQ(s[2].normalY, 0);
    EXPECT_FALSE(std::isnan(s[1].normalX));
    Path2D* q = Path2DCreate();
    Path2DClose(q);
    EXPECT_EQ(q->closed, 1);
    EXPECT_EQ(Path2DGetSegmentCount(q), 1);
    Path2DDestroy(q);
    Path2DDestroy(p);
}

TEST_F(Path2DTest, UnlockAndLockKeepThePoints) {
    Path2D* p = Path2DCreate();
    Path2DRect(p, 0, 0, 1, 1);
    Path2DMoveto(p, 5, 5); // a lone follower
    const std::vector<Path2DSegment> before = Points(p);
    // Unlocking works on the whole chain, so the follower turns compact too. Reading through
    // Path2DGetSegments works in both forms, which lets Points compare them.
    Path2DUnlock(p);
    EXPECT_FALSE(Path2DIsEditable(p));
    EXPECT_FALSE(Path2DIsEditable(p->next));
    EXPECT_EQ(p->segmentCount, 5);
    const std::vector<Path2DSegment> compact = Points(p);
    ASSERT_EQ(compact.size(), before.size());
    EXPECT_EQ(compact[2].x, before[2].x);
    EXPECT_EQ(compact[2].length, before[2].length);
    Path2D* copy = Path2DCreate();
    // Copying takes the one sub-path it is given: p has a follower, yet the copy has no next.
    Path2DCopy(copy, p);
    EXPECT_EQ(Path2DGetSegmentCount(copy), 5);
    EXPECT_EQ(copy->closed, 1);
    EXPECT_EQ(copy->next, nullptr);
    Path2DLock(p);
    EXPECT_TRUE(Path2DIsEditable(p));
    EXPECT_EQ(Points(p).size(), 5u);
    Path2DDestroy(copy);
    Path2DDestroy(p);
    EXPECT_EQ(Path2DDestroy(nullptr), 0);
}

} // namespace
