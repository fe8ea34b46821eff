// The footprint walk and the turned wall bits, and the generator's piece
// models checked against the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "game/mall/footprint.h"
#include "tools/mkdata/mallobjects.h"

namespace {

constexpr int32_t R = 10;

std::vector<int32_t> Walk(int32_t origin, int32_t width, int32_t depth, int32_t ox, int32_t oz,
                          int32_t angle) {
    std::vector<int32_t> out;
    EXPECT_TRUE(WalkFootprint({R, R, origin, width, depth, ox, oz, angle}, out));
    return out;
}

} // namespace

TEST(FootprintWalk, TwoByThreeAtZeroCoversTwoRowsOfThree) {
    const int32_t i = 44;
    EXPECT_EQ(Walk(i, 2, 3, 0, 0, 0),
              (std::vector<int32_t>{i, i + 1, i + 2, i + R, i + R + 1, i + R + 2}));
}

TEST(FootprintWalk, FourAnglesWithOffsets) {
    struct Case {
        int32_t angle, ox, oz;
        std::vector<int32_t> covered;
    };
    // Origin 44, two rows of three cells; worked by hand from the step table.
    const Case cases[] = {
        {0, 0, 0, {44, 45, 46, 54, 55, 56}},   {0, 1, 1, {35, 36, 37, 45, 46, 47}},
        {90, 0, 0, {44, 34, 24, 45, 35, 25}},  {90, 1, 1, {33, 23, 13, 34, 24, 14}},
        {180, 0, 0, {44, 43, 42, 34, 33, 32}}, {180, 1, 1, {53, 52, 51, 43, 42, 41}},
        {270, 0, 0, {44, 54, 64, 43, 53, 63}}, {270, 1, 1, {55, 65, 75, 54, 64, 74}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const std::vector<int32_t> got = Walk(44, 2, 3, c.ox, c.oz, c.angle);
        EXPECT_EQ(got, c.covered);
        EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()).size(), 6u);
    }
}

TEST(FootprintWalk, OffTheGridOrWrappingIsRefused) {
    std::vector<int32_t> out{1};
    // Column 9 of a ten-wide grid: the next cell would wrap into the next row.
    EXPECT_FALSE(WalkFootprint({R, R, 49, 2, 3, 0, 0, 0}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(WalkFootprint({R, R, 95, 2, 3, 0, 0, 0}, out));  // past the last row
    EXPECT_FALSE(WalkFootprint({R, R, 100, 1, 1, 0, 0, 0}, out)); // one past the grid
    EXPECT_FALSE(WalkFootprint({R, R, -1, 1, 1, 0, 0, 0}, out));
    EXPECT_FALSE(WalkFootprint({R, R, 44, 1, 1, 0, 0, 45}, out)); // not a right angle
    EXPECT_TRUE(WalkFootprint({R, R, 99, 1, 1, 0, 0, 0}, out));
}

TEST(FootprintWalls, TurnedBitsByAngle) {
    struct Case {
        int32_t angle, north, east, south, west;
    };
    const Case cases[] = {
        {0, 2, 4, 8, 16}, {90, 16, 2, 4, 8}, {180, 8, 16, 2, 4}, {270, 4, 8, 16, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(TurnWallBits(2, c.angle), c.north);
        EXPECT_EQ(TurnWallBits(4, c.angle), c.east);
        EXPECT_EQ(TurnWallBits(8, c.angle), c.south);
        EXPECT_EQ(TurnWallBits(16, c.angle), c.west);
        EXPECT_EQ(TurnWallBits(1 | 2, c.angle), 1 | c.north);
    }
    EXPECT_EQ(TurnWallBits(31, 45), 1);
    EXPECT_EQ(TurnWallBits(30, 45), 0);
}

TEST(FootprintWalk, GeneratedEntrancesCoverTheirTwoBlocks) {
    // Turned S 0, E 90, N 180, W 270: N and S cover b and b + R, E and W b and b + 1.
    struct Variant {
        const char* file;
        int32_t angle;
        std::vector<int32_t> covered;
    };
    const int32_t b = 44;
    const Variant variants[] = {{"entranceS.dff", 0, {b, b + R}},
                                {"entranceE.dff", 90, {b, b + 1}},
                                {"entranceN.dff", 180, {b, b + R}},
                                {"entranceW.dff", 270, {b, b + 1}}};
    const std::vector<mkdata::PieceModelSpec> pieces = mkdata::PieceModels();
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.file);
        auto spec =
            std::find_if(pieces.begin(), pieces.end(), [&](const mkdata::PieceModelSpec& p) {
                return p.path.find(v.file) != std::string::npos;
            });
        ASSERT_NE(spec, pieces.end());
        // The origin offset is minus cell 0's place, in blocks.
        std::vector<int32_t> got =
            Walk(b, spec->width, spec->depth, static_cast<int32_t>(-spec->cell0x / 4),
                 static_cast<int32_t>(-spec->cell0z / 4), v.angle);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, v.covered);
    }
}
