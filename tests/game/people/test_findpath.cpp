/*
 * Exercises route finding for a person on a square block grid: single-step checks through CanStep,
 * whole routes through FindPath, and route copying through CopyPath. Most tests lay walls on a
 * grid, place a person on it, ask for a route and then compare the linked path nodes, the person's
 * movement fields and the number of pool nodes still in use. FindPath first tries a cheap walk
 * towards the goal and turns to the budgeted search when a wall stops it. Both clock tests draw on
 * one fake time counter that is never reset, so only differences between its readings matter.
 */
#include <vector>

#include "app/framework/timer.h"
#include "tests/game/people/person.h"

namespace {

class FindPathTest : public GameFixture {
protected:
    // Flattens the path by following the next links from the first node, so the result runs from
    // start to goal and is empty when there is no path.
    std::vector<int32_t> Blocks(const TestPerson& p) {
        std::vector<int32_t> blocks;
        for (const PathNode* n = p.path; n; n = n->next) blocks.push_back(int32_t(n->block));
        return blocks;
    }
    Storey s{10};
};

uint32_t g_now = 0;
// Each reading moves time on by 100 ms, so the elapsed time depends on how often the code under
// test asks, not on machine speed.
uint32_t FakeClock() { return g_now += 100; }

// Start and goal being equal counts as success: hasPath is set and the block itself becomes the
// next one, yet no node is taken from the pool.
TEST_F(FindPathTest, SameBlockTakesNoNode) {
    TestPerson p(game, s, Centre(2, 2));
    EXPECT_EQ(p.FindPath(s.Index(2, 2), s.Index(2, 2)), 1);
    EXPECT_EQ(p.pathSearch->NodesInUse(), 0);
    EXPECT_EQ(p.nextBlock, s.Index(2, 2));
    EXPECT_EQ(p.moveState, kFaceWaypoint);
    EXPECT_EQ(p.hasPath, 1);
}

TEST_F(FindPathTest, CheapPathRunsStraightThenDiagonally) {
    TestPerson p(game, s, Centre(0, 0));
    ASSERT_EQ(p.FindPath(s.Index(0, 0), s.Index(5, 2)), 1);
    // The goal is 5 columns and 2 rows away, so 5 - 2 = 3 straight steps lead to (3, 0) and 2
    // diagonal ones finish at (5, 2). The start block is itself the first node.
    EXPECT_EQ(Blocks(p), (std::vector<int32_t>{s.Index(0, 0), s.Index(1, 0), s.Index(2, 0),
                                               s.Index(3, 0), s.Index(4, 1), s.Index(5, 2)}));
    EXPECT_EQ(p.nextBlock, s.Index(0, 0));
    EXPECT_EQ(p.goalBlock, s.Index(5, 2));
    EXPECT_EQ(p.usedPathSearch, 0);
    p.ClearPath();
    EXPECT_EQ(p.pathSearch->NodesInUse(), 0);
    EXPECT_EQ(p.hasPath, 0);
}

TEST_F(FindPathTest, WallInTheWayStartsTheSearchOneBlockBack) {
    // A wall east of column 3 over rows 0..2.
    for (int32_t r = 0; r <= 2; ++r) s.Wall(3, r, block_bits::kEast);
    TestPerson p(game, s, Centre(0, 0));
    ASSERT_EQ(p.FindPath(s.Index(0, 0), s.Index(5, 0)), 1);
    EXPECT_EQ(p.usedPathSearch, 1);
    EXPECT_EQ(game->pathSearchRan, 1);
    // The cheap walk gets as far as (3, 0), where the wall blocks the way east. The search then
    // begins from the block before it, (2, 0), and the walked blocks up to there stay at the front
    // of the path.
    EXPECT_EQ(p.pathSearch->startNode->block, uint32_t(s.Index(2, 0)));
    const std::vector<int32_t> blocks = Blocks(p);
    ASSERT_GE(blocks.size(), 4u);
    EXPECT_EQ((std::vector<int32_t>(blocks.begin(), blocks.begin() + 3)),
              (std::vector<int32_t>{s.Index(0, 0), s.Index(1, 0), s.Index(2, 0)}));
    EXPECT_EQ(blocks.back(), s.Index(5, 0));
    for (size_t i = 1; i < blocks.size(); ++i) {
        const int32_t a = blocks[i - 1], b = blocks[i];
        EXPECT_TRUE(
            storey_grid::StepAllowed(&s.floor, a, b / 10 - a / 10, b % 10 - a % 10, false, 0));
    }
    // Nodes the search opened but did not use must be back in the pool, leaving one node in use
    // per path block.
    EXPECT_EQ(p.pathSearch->NodesInUse(), int32_t(blocks.size()));
}

TEST_F(FindPathTest, DiagonalStepPastAWallCornerIsRefused) {
    // A step from (2, 2) to (3, 3) passes the corner the two blocks share. Any one of the four
    // walls meeting there is enough to refuse it, so each gets a fresh grid of its own.
    const int32_t bits[][3] = {{2, 2, block_bits::kNorth},
                               {2, 2, block_bits::kEast},
                               {3, 3, block_bits::kSouth},
                               {3, 3, block_bits::kWest}};
    for (const auto& b : bits) {
        Storey grid(6);
        grid.At(b[0], b[1])->cell.flags |= b[2];
        TestPerson p(game, grid, Centre(2, 2));
        EXPECT_EQ(p.CanStep(kStepNorthEast, grid.Index(2, 2)), 0) << "wall bit " << b[2];
    }
    TestPerson p(game, s, Centre(2, 2));
    EXPECT_EQ(p.CanStep(kStepNorthEast, s.Index(2, 2)), 1);
    EXPECT_EQ(p.CanStep(8, s.Index(2, 2)), 0);
    EXPECT_EQ(p.CanStep(kStepSouth, s.Index(2, 0)), 0); // off the grid
}

TEST_F(FindPathTest, AWallOnlyTheTargetRecordsStopsAStraightStep) {
    // The facing side of the block entered: its west wall when stepping east.
    const int32_t cases[][3] = {
        {kStepEast, 3, 2}, {kStepWest, 1, 2}, {kStepNorth, 2, 3}, {kStepSouth, 2, 1}};
    const int32_t facing[] = {block_bits::kWest, block_bits::kEast, block_bits::kSouth,
                              block_bits::kNorth};
    for (int k = 0; k < 4; ++k) {
        Storey grid(6);
        grid.At(cases[k][1], cases[k][2])->cell.flags |= facing[k];
        TestPerson p(game, grid, Centre(2, 2));
        EXPECT_EQ(p.CanStep(uint32_t(cases[k][0]), grid.Index(2, 2)), 0) << "step " << k;
        // The search goes round it: every step of the path is one the rule allows.
        game->pathSearchRan = 0;
        ASSERT_EQ(p.FindPath(grid.Index(2, 2), grid.Index(cases[k][1], cases[k][2])), 1);
        const std::vector<int32_t> blocks = Blocks(p);
        // A direct step would give two blocks; three or more prove that the route went round the
        // wall.
        ASSERT_GE(blocks.size(), 3u) << "step " << k;
        for (size_t i = 1; i < blocks.size(); ++i) {
            const int32_t a = blocks[i - 1], b = blocks[i];
            EXPECT_TRUE(
                storey_grid::StepAllowed(&grid.floor, a, b / 6 - a / 6, b % 6 - a % 6, false, 0))
                << "step " << k << " at " << i;
        }
    }
}

TEST_F(FindPathTest, RefusedGoalsAndStartsChangeNothing) {
    TestPerson p(game, s, Centre(1, 1));
    // Distinct values set beforehand, so that any write by a refused call shows up.
    p.moveState = kHold;
    p.nextBlock = 7;
    s.At(6, 6)->cell.cellKind = 5;
    EXPECT_EQ(p.FindPath(s.Index(1, 1), s.Index(6, 6)), 0);
    // The goal is recorded before it is refused, so this field does change while the movement
    // state, next block and path do not.
    EXPECT_EQ(p.goalBlock, s.Index(6, 6));
    // A 10 by 10 grid ends at index 99, so 100 is the first index outside it.
    EXPECT_EQ(p.FindPath(s.Index(1, 1), 100), 0);
    EXPECT_EQ(p.moveState, kHold);
    EXPECT_EQ(p.nextBlock, 7);
    EXPECT_EQ(p.path, nullptr);
    EXPECT_EQ(p.pathSearch->NodesInUse(), 0);
    // A start off the grid (a re-plan from outside) leaves even the goal.
    p.goalBlock = 3;
    EXPECT_EQ(p.FindPath(-1, s.Index(2, 2)), 0);
    EXPECT_EQ(p.goalBlock, 3);
}

TEST_F(FindPathTest, SearchOverItsBudgetGivesUpWithEveryNodeBack) {
    // The goal lies behind a long wall, so the search needs many steps.
    for (int32_t r = 0; r <= 8; ++r) s.Wall(4, r, block_bits::kEast);
    TestPerson p(game, s, Centre(0, 0));
    p.clock = FakeClock;
    EXPECT_EQ(p.FindPath(s.Index(0, 0), s.Index(9, 0)), 0);
    EXPECT_EQ(p.pathSearch->steps, 2); // cut at the second check, 200 ms in
    // Unlike a refused goal, running out of time does change the movement state.
    EXPECT_EQ(p.moveState, kWander);
    EXPECT_EQ(p.path, nullptr);
    EXPECT_EQ(p.pathSearch->NodesInUse(), 0);
    // With time enough it is found.
    p.clock = MonotonicMilliseconds;
    EXPECT_EQ(p.FindPath(s.Index(0, 0), s.Index(9, 0)), 1);
}

TEST_F(FindPathTest, BudgetRunsOnTheFrameworkClock) {
    // A person's own budget clock is the framework's: set to the fast fake it
    // cuts the search, set to a clock standing still (the fixed-step frame
    // clock within one frame) the search always ends the same way, found.
    for (int32_t r = 0; r <= 8; ++r) s.Wall(4, r, block_bits::kEast);
    // The framework clock is shared beyond this test, so the destructor drops the override on
    // every way out of the scope.
    struct ClockBack {
        ~ClockBack() { SetTimerClock(nullptr); }
    } back;
    TestPerson p(game, s, Centre(0, 0));
    SetTimerClock(FakeClock);
    EXPECT_EQ(p.FindPath(s.Index(0, 0), s.Index(9, 0)), 0);
    EXPECT_EQ(p.pathSearch->steps, 2);
    SetTimerClock([] { return uint32_t{5000}; });
    EXPECT_EQ(p.FindPath(s.Index(0, 0), s.Index(9, 0)), 1);
    EXPECT_GT(p.pathSearch->steps, 2);
}

TEST_F(FindPathTest, CopyPathTakesAStoredRouteIntoThePool) {
    TestPerson p(game, s, Centre(0, 0));
    PathNode stored[3] = {{&s.floor, game}, {&s.floor, game}, {&s.floor, game}};
    for (uint32_t i = 0; i < 3; ++i) {
        stored[i].block = 10 + i;
        // The last node's next link is left as constructed, and that ends the route.
        if (i < 2) stored[i].next = &stored[i + 1];
    }
    EXPECT_EQ(p.CopyPath(nullptr, p.pathSearch), nullptr);
    // Runs once with the pool and once without. The cast gives both list entries the same type,
    // which the braced list needs.
    for (PathSearch* pool : {p.pathSearch, static_cast<PathSearch*>(nullptr)}) {
        PathNode* copy = p.CopyPath(&stored[0], pool);
        std::vector<uint32_t> blocks;
        const PathNode* previous = nullptr;
        for (const PathNode* n = copy; n; n = n->next) {
            EXPECT_NE(n, &stored[blocks.size()]);
            EXPECT_EQ(n->parent, previous);
            previous = n;
            blocks.push_back(n->block);
        }
        EXPECT_EQ(blocks, (std::vector<uint32_t>{10, 11, 12}));
        // The pool round's nodes were all handed back, so the round without a pool must find the
        // count at 0.
        EXPECT_EQ(p.pathSearch->NodesInUse(), pool ? 3 : 0);
        while (copy) {
            // The link is read before the node is released. Pool nodes go back through FreeNode,
            // while those copied without a pool belong to the caller and are deleted.
            PathNode* next = copy->next;
            if (pool) pool->FreeNode(copy);
            else delete copy;
            copy = next;
        }
    }
}

} // namespace
