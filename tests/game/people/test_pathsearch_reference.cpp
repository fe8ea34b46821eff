// The person's A* search against a reference: a plain copy of the search as
// it stood before its nodes, lists and block reads were made faster. On
// random storeys (walls, holes, blocks of other kinds, laid and bare floors,
// the three search modes) both give the same result, the same number of
// expansions and the same path, also when the search runs a few steps a
// frame and is cut short and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "engine/world/material.h"
#include "game/people/pathsearch.h"
#include "tests/game/people/people_fixture.h"

namespace pathsearch_reference {

// Nodes are linked by parent while the search runs; next stays null until the goal is reached,
// when the walk back from the goal fills it along the found path only.
struct RefNode {
    uint32_t block = 0;
    RefNode* parent = nullptr;
    RefNode* next = nullptr;
    uint32_t f = 0, g = 0, h = 0;
};

// The search before: nodes handed out one by one, the open list a binary
// heap on f (the hole runs down along the smaller child, the right one on a
// tie), the closed list unordered, successors in the order north, east,
// south, west, north-east, south-east, south-west, north-west, a better path
// to a closed block reopening its node.
class ReferenceSearch {
public:
    enum State : uint8_t { kUntouched, kOpen, kClosed, kOnPath };

    ReferenceSearch(MallFloor* storey, int32_t mode) : storey_(storey), mode_(mode) {}

    // Everything kept per block is sized and reset here, so a search can be started again. The
    // node store is not emptied: nodes of an earlier run stay allocated until the object goes.
    void Start(uint32_t startBlock, uint32_t goalBlock) {
        const int32_t count = storey_->Shape().Count();
        states_.assign(size_t(count), kUntouched);
        nodeAt_.assign(size_t(count), nullptr);
        closedSlot_.assign(size_t(count), -1);
        openSlot_.assign(size_t(count), -1);
        cells_.resize(size_t(count));
        // The storey's cells are copied once, so a wall changed after Start is not seen before the
        // next Start.
        for (int32_t i = 0; i < count; ++i) cells_[size_t(i)] = storey_grid::ReadCell(storey_, i);
        open_.clear();
        closed_.clear();
        start_ = New();
        goal_ = New();
        start_->block = startBlock;
        start_->h = Heuristic(startBlock, goalBlock);
        start_->f = start_->h;
        goal_->block = goalBlock;
        PushOpen(start_);
        states_[startBlock] = kOpen;
        nodeAt_[startBlock] = start_;
        steps = 0;
        running_ = true;
    }

    // One call expands one node. A call that finds the open list empty ends the search before the
    // counter moves, while the call that pops the goal is counted: a goal beside the start ends
    // with steps at 2. Once ended, further calls repeat the result.
    int32_t Step() {
        if (!running_) return result_;
        if (open_.empty()) return End(kSearchNoPath);
        ++steps;
        RefNode* n = PopOpen();
        nodeAt_[n->block] = nullptr;
        if (n->block == goal_->block) {
            // The popped node only lends its parent; goal_ itself becomes the last node of the
            // path. The walk back stops at the start, the one node without a parent, and leaves a
            // chain that Path follows from start_.
            goal_->parent = n->parent;
            for (RefNode* child = goal_; child->parent; child = child->parent) {
                child->parent->next = child;
                states_[child->parent->block] = kOnPath;
            }
            return End(kSearchFound);
        }
        // Each pair is a column and a row change, and a block's number is column * side + row.
        // With side 8, block 27 is (3, 3): north gives 28 and east 35. The order decides which of
        // several equal nodes enters the heap first, so changing it can change the path.
        static constexpr int32_t kMoves[8][2] = {{0, 1}, {1, 0},  {0, -1},  {-1, 0},
                                                 {1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
        const int32_t side = storey_->columns;
        const int32_t columns = storey_grid::Columns(storey_);
        const int32_t from = int32_t(n->block);
        // The start has no parent; -1 matches no block, so none of its neighbours is left out.
        const int32_t parentBlock = n->parent ? int32_t(n->parent->block) : -1;
        std::vector<RefNode*> successors;
        auto cell = [this](int32_t i) -> const storey_grid::Cell& { return cells_[size_t(i)]; };
        for (const auto& move : kMoves) {
            if (!storey_grid::StepAllowedFrom(cell, columns, side, from / side, from % side,
                                              cell(from), move[0], move[1], true, mode_))
                continue;
            const int32_t target = from + move[0] * side + move[1];
            // Stepping straight back could only reach the parent with a higher g, so no node is
            // made for it.
            if (target == parentBlock) continue;
            RefNode* s = New();
            s->block = uint32_t(target);
            successors.push_back(s);
        }
        for (RefNode* s : successors) {
            const storey_grid::Cell& c = cells_[s->block];
            // The cost belongs to the block entered, and a diagonal costs no more than a straight
            // step. The flags must equal kFloor exactly, so a wall on a side that is not crossed
            // still raises the cost from 1 to 9.
            const uint32_t cost = c.present && c.flags == block_bits::kFloor &&
                                          c.kind <= storey_grid::kMaxWalkableKind
                                      ? 1
                                      : 9;
            const uint32_t newG = n->g + cost;
            RefNode* openNode = nullptr;
            RefNode* closedNode = nullptr;
            if (states_[s->block] == kOpen) {
                openNode = nodeAt_[s->block];
                // An equal g keeps the node already there, so among routes of the same cost to a
                // block the first one found wins.
                if (openNode && openNode->g <= newG) continue;
            }
            if (states_[s->block] == kClosed) {
                closedNode = nodeAt_[s->block];
                if (closedNode && closedNode->g <= newG) continue;
            }
            s->parent = n;
            s->g = newG;
            s->h = Heuristic(s->block, goal_->block);
            s->f = s->g + s->h;
            RefNode* node = s;
            if (closedNode) {
                // The last closed node fills the gap, which avoids shifting the list. The slot is
                // set to -1 only after that, because the node taken out may itself be the last,
                // and its slot would otherwise be written back.
                const int32_t slot = closedSlot_[closedNode->block];
                RefNode* last = closed_.back();
                closed_[size_t(slot)] = last;
                closedSlot_[last->block] = slot;
                closed_.pop_back();
                closedSlot_[closedNode->block] = -1;
                // The closed node is updated in place rather than replaced, because nodes reached
                // through it hold it as their parent. The new node s is then left unused in the
                // store.
                closedNode->parent = s->parent;
                closedNode->g = s->g;
                closedNode->h = s->h;
                closedNode->f = s->f;
                node = closedNode;
            }
            // The old node must leave before the new one is pushed. Slots are kept per block, so a
            // push first would overwrite the slot, and RemoveOpen would find another node there
            // and leave both in the heap.
            if (openNode) RemoveOpen(openNode);
            PushOpen(node);
            states_[node->block] = kOpen;
            nodeAt_[node->block] = node;
        }
        closedSlot_[n->block] = int32_t(closed_.size());
        closed_.push_back(n);
        states_[n->block] = kClosed;
        nodeAt_[n->block] = n;
        return kSearchSearching;
    }

    std::vector<uint32_t> Path() const {
        std::vector<uint32_t> blocks;
        if (result_ != kSearchFound) return blocks;
        for (const RefNode* n = start_; n; n = n->next) blocks.push_back(n->block);
        return blocks;
    }

    int32_t steps = 0;

private:
    // A deque does not move its elements when one is added at the end, so the plain pointers held
    // in the heap, the lists and the parent links stay valid.
    RefNode* New() { return &nodes_.emplace_back(); }
    int32_t End(int32_t result) {
        running_ = false;
        result_ = result;
        return result;
    }
    // Column distance plus row distance: with side 10, blocks 23 (2, 3) and 51 (5, 1) give 3 + 2 =
    // 5. A diagonal step costs as little as 1 but lowers this by up to 2, so the estimate can
    // exceed the real cost; a closed block may therefore still be reached more cheaply and be
    // reopened.
    uint32_t Heuristic(uint32_t a, uint32_t b) const {
        const int32_t side = storey_->columns;
        return uint32_t(std::abs(int32_t(a) / side - int32_t(b) / side) +
                        std::abs(int32_t(a) % side - int32_t(b) % side));
    }
    // Heap moves go through here so that openSlot_ follows each node; RemoveOpen relies on it to
    // find a node without searching.
    void Put(size_t i, RefNode* node) {
        open_[i] = node;
        openSlot_[node->block] = int32_t(i);
    }
    void PushOpen(RefNode* node) {
        open_.push_back(node);
        SiftUp(open_.size() - 1);
    }
    void SiftUp(size_t i) {
        RefNode* node = open_[i];
        while (i > 0) {
            const size_t up = (i - 1) / 2;
            // An equal f stops the climb, so a new node stays below an equal one already above it.
            if (open_[up]->f <= node->f) break;
            Put(i, open_[up]);
            i = up;
        }
        Put(i, node);
    }
    void SiftDown(size_t i) {
        const size_t size = open_.size();
        RefNode* node = open_[i];
        for (;;) {
            const size_t left = 2 * i + 1, right = left + 1;
            if (left >= size) break;
            size_t child = left;
            if (right < size && open_[right]->f <= open_[left]->f) child = right;
            if (open_[child]->f >= node->f) break;
            Put(i, open_[child]);
            i = child;
        }
        Put(i, node);
    }
    // The hole is first run down to a leaf without looking at the last node, which is then put in
    // the hole and sifted up. This can order equal nodes differently from the usual way of moving
    // the last node to the top, and so can change the path.
    RefNode* PopOpen() {
        RefNode* top = open_.front();
        size_t hole = 0;
        const size_t size = open_.size();
        for (;;) {
            const size_t left = 2 * hole + 1, right = left + 1;
            if (left >= size) break;
            size_t child = left;
            if (right < size && open_[right]->f <= open_[left]->f) child = right;
            Put(hole, open_[child]);
            hole = child;
        }
        RefNode* last = open_.back();
        open_.pop_back();
        // If the hole ended in the last slot, there is nothing left to place. With f values 4, 6,
        // 6 the tie takes the right child to the top, the hole is slot 2, and the pop has just
        // removed that slot.
        if (hole < open_.size()) {
            Put(hole, last);
            SiftUp(hole);
        }
        openSlot_[top->block] = -1;
        return top;
    }
    void RemoveOpen(RefNode* node) {
        const int32_t slot = openSlot_[node->block];
        if (slot < 0 || size_t(slot) >= open_.size() || open_[size_t(slot)] != node) return;
        openSlot_[node->block] = -1;
        const size_t i = size_t(slot);
        RefNode* last = open_.back();
        open_.pop_back();
        if (i == open_.size()) return;
        Put(i, last);
        // The node moved into the gap comes from another part of the heap, so it may be too large
        // or too small for its new place. At most one of the two sifts moves it.
        SiftDown(i);
        SiftUp(openSlot_[last->block] < 0 ? i : size_t(openSlot_[last->block]));
    }

    MallFloor* storey_;
    int32_t mode_;
    std::deque<RefNode> nodes_;
    std::vector<uint8_t> states_;
    std::vector<RefNode*> nodeAt_;
    std::vector<int32_t> closedSlot_, openSlot_;
    std::vector<storey_grid::Cell> cells_;
    std::vector<RefNode*> open_, closed_;
    RefNode* start_ = nullptr;
    RefNode* goal_ = nullptr;
    bool running_ = false;
    // What Step returns before the first Start.
    int32_t result_ = kSearchNotStarted;
};

int32_t RunToEnd(PathSearch& search) {
    int32_t result = kSearchSearching;
    while (result == kSearchSearching) result = search.Step();
    return result;
}

int32_t RunToEnd(ReferenceSearch& search) {
    int32_t result = kSearchSearching;
    while (result == kSearchSearching) result = search.Step();
    return result;
}

std::vector<uint32_t> PathOf(const PathSearch& search) {
    std::vector<uint32_t> blocks;
    for (const PathNode* n = search.startNode; n; n = n->next) blocks.push_back(n->block);
    return blocks;
}

// A found path goes back to the pool as a person's does.
void GiveBack(PathSearch& search) {
    for (PathNode* n = search.startNode; n;) {
        // The link is read before the node is handed back, since a freed node may be reused.
        PathNode* next = n->next;
        search.FreeNode(n);
        n = next;
    }
    search.startNode = nullptr;
}

TEST(PathSearchReference, RandomStoreysGiveTheSamePathsAsBefore) {
    Material* laid = MaterialCreate();
    ASSERT_NE(laid, nullptr);
    std::mt19937 random(81);
    int32_t found = 0, noPath = 0;
    for (int32_t round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Sides run from 8 to 40 blocks. The seed is fixed, so a failing round shows the same
        // storey again.
        const int16_t side = int16_t(8 + round % 33);
        Storey s(side);
        std::uniform_int_distribution<int32_t> roll(0, 99), at(0, side - 1);
        // Denser walls on some storeys, more laid floor on others.
        const int32_t walls = 10 + round % 4 * 8, floors = round % 3 * 40;
        for (int32_t c = 0; c < side; ++c) {
            for (int32_t r = 0; r < side; ++r) {
                const int32_t x = roll(random);
                if (x < 6) s.At(c, r)->cell.flags = 0;
                else if (x < 9) s.At(c, r)->cell.cellKind = 16;
                else if (x < 11) s.At(c, r)->cell.cellKind = 3;
                else if (x < 11 + walls) s.Wall(c, r, 2 << (roll(random) % 4));
                if (roll(random) < floors) s.At(c, r)->floorMaterial = laid;
            }
        }
        // Every seventh round leaves mode 0: round 6 uses mode 1, round 13 mode 2.
        const int32_t mode = round % 7 == 6 ? 1 + round % 2 : 0;
        PathSearch search(&s.floor, nullptr);
        search.mode = mode;
        // Each storey is searched a few times on the same search, as a person
        // searches again and again; one search is cut short half-way.
        for (int32_t trip = 0; trip < 3; ++trip) {
            SCOPED_TRACE(trip);
            const uint32_t start = uint32_t(s.Index(at(random), at(random)));
            const uint32_t goal = uint32_t(s.Index(at(random), at(random)));
            if (start == goal) continue;
            ReferenceSearch reference(&s.floor, mode);
            reference.Start(start, goal);
            const int32_t expected = RunToEnd(reference);
            if (trip == 1) {
                search.Start(start, goal);
                // If the reference needed 9 steps, at most 4 are made here. The reset must then
                // return every node, and the full search that follows must be unaffected by the
                // part already run.
                for (int32_t i = 0; i < reference.steps / 2 && search.Step() == kSearchSearching;
                     ++i) {
                }
                search.Reset();
                EXPECT_EQ(search.NodesInUse(), 0);
            }
            search.Start(start, goal);
            ASSERT_EQ(RunToEnd(search), expected);
            EXPECT_EQ(search.steps, reference.steps);
            if (expected == kSearchFound) {
                ++found;
                EXPECT_EQ(PathOf(search), reference.Path());
                // After a find only the path's nodes are still out, and giving them back brings
                // the count to 0. Without a path the search must have returned them all itself.
                EXPECT_EQ(search.NodesInUse(), int32_t(reference.Path().size()));
                GiveBack(search);
            } else {
                ++noPath;
            }
            EXPECT_EQ(search.NodesInUse(), 0);
        }
    }
    // The storeys give both outcomes many times.
    EXPECT_GT(found, 200);
    EXPECT_GT(noPath, 20);
    // Each storey ended with its round, so no block refers to the material by now.
    MaterialDestroy(laid);
}

} // namespace pathsearch_reference
