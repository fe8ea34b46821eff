#include <algorithm>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "game/people/pathsearch.h"
#include "tests/game/people/people_fixture.h"

namespace {

const auto* const kEngine = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Steps until the search ends; the number of Step calls in *calls.
int32_t RunSearch(PathSearch& search, int32_t* calls = nullptr) {
    int32_t result = kSearchSearching, n = 0;
    while (result == kSearchSearching) {
        result = search.Step();
        ++n;
    }
    if (calls) *calls = n;
    return result;
}

std::vector<uint32_t> PathBlocks(const PathSearch& search) {
    std::vector<uint32_t> blocks;
    for (const PathNode* n = search.startNode; n; n = n->next) blocks.push_back(n->block);
    return blocks;
}

// One search to its end: result, expansions and path; the path's nodes go
// back to the search as a person's do.
struct Trip {
    int32_t result = 0;
    int32_t steps = 0;
    std::vector<uint32_t> path;
    bool operator==(const Trip&) const = default;
};
Trip Search(PathSearch& search, int32_t start, int32_t goal, int32_t mode = 0) {
    search.mode = mode;
    search.Start(uint32_t(start), uint32_t(goal));
    Trip trip{RunSearch(search), 0, PathBlocks(search)};
    trip.steps = search.steps;
    for (PathNode* n = trip.result == kSearchFound ? search.startNode : nullptr; n;) {
        PathNode* next = n->next;
        search.FreeNode(n);
        n = next;
    }
    return trip;
}

TEST(PathSearchTest, KeptBlocksAreReadAgainAfterAChangeOrInAnotherMode) {
    Storey s(8);
    PathSearch kept(&s.floor, nullptr);
    const int32_t start = s.Index(0, 3), goal = s.Index(7, 3);
    const Trip open = Search(kept, start, goal);
    ASSERT_EQ(open.result, kSearchFound);
    EXPECT_EQ(open.path.size(), 8u);

    // A wall east of column 3 with a gap in the last row, made known to readers.
    for (int32_t r = 0; r < 7; ++r) s.Wall(3, r, block_bits::kEast);
    s.floor.BlocksChanged();
    const Trip walled = Search(kept, start, goal);
    ASSERT_EQ(walled.result, kSearchFound);
    EXPECT_NE(walled.path, open.path);
    EXPECT_TRUE(std::find(walled.path.begin(), walled.path.end(), uint32_t(s.Index(3, 7))) !=
                walled.path.end())
        << "through the gap";
    PathSearch fresh(&s.floor, nullptr);
    EXPECT_EQ(walled, Search(fresh, start, goal));

    // Another mode on the unchanged storey reads it again: with no floor laid,
    // a search over laid floors only finds nothing; back in mode 0 the walled
    // path again.
    EXPECT_EQ(Search(kept, start, goal, 2).result, kSearchNoPath);
    EXPECT_EQ(Search(kept, start, goal), walled);
    // The freed path nodes are spare for the next search, not lost.
    EXPECT_EQ(kept.NodesInUse(), 0);
}

TEST(PathSearchTest, AStoreyMadeWhereAnotherWasIsReadAfresh) {
    // As after a load: the storey searched last goes and a new one takes its
    // place in memory.
    std::optional<Storey> s(std::in_place, int16_t(8));
    PathSearch kept(&s->floor, nullptr);
    const int32_t start = s->Index(0, 3), goal = s->Index(7, 3);
    const Trip open = Search(kept, start, goal);
    ASSERT_EQ(open.result, kSearchFound);
    const MallFloor* before = &s->floor;
    s.emplace(int16_t(8));
    ASSERT_EQ(&s->floor, before);
    for (int32_t r = 0; r < 8; ++r) s->Wall(3, r, block_bits::kEast);
    EXPECT_EQ(Search(kept, start, goal).result, kSearchNoPath);
}

TEST(PathSearchTest, AdjacentGoalTakesTwoSteps) {
    Storey s(8);
    PathSearch search(&s.floor, nullptr);
    EXPECT_EQ(search.Step(), kSearchNotStarted);
    search.Start(s.Index(3, 3), s.Index(4, 3));
    EXPECT_EQ(search.Step(), kSearchSearching);
    EXPECT_EQ(search.Step(), kSearchFound);
    EXPECT_EQ(PathBlocks(search),
              (std::vector<uint32_t>{uint32_t(s.Index(3, 3)), uint32_t(s.Index(4, 3))}));
    // Only the path is left allocated.
    EXPECT_EQ(search.NodesInUse(), 2);
}

TEST(PathSearchTest, EnclosedGoalEndsWithNoNodeLeft) {
    Storey s(8);
    s.Enclose(5, 5);
    PathSearch search(&s.floor, nullptr);
    search.Start(s.Index(1, 1), s.Index(5, 5));
    int32_t calls = 0;
    EXPECT_EQ(RunSearch(search, &calls), kSearchNoPath);
    // One expansion for each of the 63 reachable blocks, then the empty list.
    EXPECT_GE(search.steps, 63);
    EXPECT_EQ(search.NodesInUse(), 0);
    // A reset of a running search gives back its goal node too.
    search.Start(s.Index(0, 0), s.Index(7, 7));
    search.Step();
    search.Reset();
    EXPECT_EQ(search.NodesInUse(), 0);
}

TEST(PathSearchTest, OpenFloorIsPreferredToWalledBlocks) {
    Storey s(5);
    // Blocks carrying a wall on a side not crossed cost 9 to enter.
    for (int32_t c = 1; c <= 3; ++c) s.At(c, 2)->cell.flags |= block_bits::kNorth;
    PathSearch search(&s.floor, nullptr);
    PathNode probe(&s.floor, nullptr);
    probe.block = uint32_t(s.Index(2, 2));
    EXPECT_EQ(search.StepCost(&probe), 9u);
    probe.block = uint32_t(s.Index(2, 1));
    EXPECT_EQ(search.StepCost(&probe), 1u);
    s.At(2, 1)->cell.cellKind = 5;
    EXPECT_EQ(search.StepCost(&probe), 9u);
    s.At(2, 1)->cell.cellKind = 0;

    search.Start(s.Index(0, 2), s.Index(4, 2));
    ASSERT_EQ(RunSearch(search), kSearchFound);
    for (uint32_t b : PathBlocks(search)) {
        const int32_t c = int32_t(b) / 5, r = int32_t(b) % 5;
        EXPECT_FALSE(r == 2 && c >= 1 && c <= 3) << "through the walled block " << c;
    }
}

TEST(PathSearchTest, DiagonalPastAWallCornerIsNeverMade) {
    // North-east from (2, 2) to (3, 3): the start's north and east walls and
    // the target's south and west walls each refuse it.
    struct Case {
        int32_t column, row, bit;
    } cases[] = {{2, 2, block_bits::kNorth},
                 {2, 2, block_bits::kEast},
                 {3, 3, block_bits::kSouth},
                 {3, 3, block_bits::kWest}};
    for (const Case& c : cases) {
        Storey s(6);
        s.At(c.column, c.row)->cell.flags |= c.bit;
        PathSearch search(&s.floor, nullptr);
        PathNode* node = search.AllocNode(nullptr);
        node->block = uint32_t(s.Index(2, 2));
        search.GetSuccessors(node, nullptr);
        for (PathNode* n : search.successors) {
            EXPECT_NE(n->block, uint32_t(s.Index(3, 3))) << "wall bit " << c.bit;
            search.FreeNode(n);
        }
        search.successors.clear();
        search.FreeNode(node);
        EXPECT_FALSE(search.CanEnter(s.Index(2, 2), 1, 1)) << "wall bit " << c.bit;
    }
    Storey open(6);
    PathSearch search(&open.floor, nullptr);
    EXPECT_TRUE(search.CanEnter(open.Index(2, 2), 1, 1));
}

// Blocks reachable from `start` by the same moves, breadth first.
std::vector<bool> Reachable(const MallFloor& floor, int32_t start) {
    const int32_t count = floor.Shape().Count();
    std::vector<bool> seen(size_t(count), false);
    std::deque<int32_t> queue{start};
    seen[size_t(start)] = true;
    while (!queue.empty()) {
        const int32_t b = queue.front();
        queue.pop_front();
        for (int32_t dc = -1; dc <= 1; ++dc) {
            for (int32_t dr = -1; dr <= 1; ++dr) {
                if (!storey_grid::StepAllowed(&floor, b, dc, dr, true, 0)) continue;
                const int32_t t = b + dc * floor.columns + dr;
                if (!seen[size_t(t)]) {
                    seen[size_t(t)] = true;
                    queue.push_back(t);
                }
            }
        }
    }
    return seen;
}

TEST(PathSearchTest, RandomGridsMatchBreadthFirstReachability) {
    std::mt19937 random(7);
    for (int32_t round = 0; round < 200; ++round) {
        Storey s(10);
        std::uniform_int_distribution<int32_t> cell(0, 9), roll(0, 99);
        for (int32_t c = 0; c < 10; ++c) {
            for (int32_t r = 0; r < 10; ++r) {
                const int32_t x = roll(random);
                if (x < 8) s.At(c, r)->cell.flags = 0;
                else if (x < 12) s.At(c, r)->cell.cellKind = 16;
                else if (x < 30) s.Wall(c, r, 2 << (roll(random) % 4));
            }
        }
        const int32_t start = s.Index(cell(random), cell(random));
        const int32_t goal = s.Index(cell(random), cell(random));
        if (start == goal || s.floor.blocks.BlockAt(start)->cell.flags == 0) continue;
        const bool reachable = Reachable(s.floor, start)[size_t(goal)];

        PathSearch indexed(&s.floor, nullptr), plain(&s.floor, nullptr);
        plain.indexed = false;
        indexed.Start(uint32_t(start), uint32_t(goal));
        plain.Start(uint32_t(start), uint32_t(goal));
        const int32_t result = RunSearch(indexed);
        ASSERT_EQ(result, RunSearch(plain));
        ASSERT_EQ(indexed.steps, plain.steps);
        ASSERT_EQ(result, reachable ? kSearchFound : kSearchNoPath) << "round " << round;
        if (!reachable) {
            EXPECT_EQ(indexed.NodesInUse(), 0);
            continue;
        }
        const std::vector<uint32_t> path = PathBlocks(indexed);
        ASSERT_EQ(path, PathBlocks(plain));
        EXPECT_EQ(path.front(), uint32_t(start));
        EXPECT_EQ(path.back(), uint32_t(goal));
        EXPECT_EQ(indexed.NodesInUse(), int32_t(path.size()));
        for (size_t i = 1; i < path.size(); ++i) {
            const int32_t a = int32_t(path[i - 1]), b = int32_t(path[i]);
            EXPECT_TRUE(
                storey_grid::StepAllowed(&s.floor, a, b / 10 - a / 10, b % 10 - a % 10, true, 0));
        }
    }
}

} // namespace
