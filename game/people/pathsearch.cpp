#include "game/people/pathsearch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>

#include "engine/src/plcore/memory.h"
#include "game/mall/mallblock.h"
#include "game/people/storeygrid.h"

namespace {

constexpr uint32_t kNodesPerPoolBlock = 64;

} // namespace

PathNode::PathNode(MallFloor* storey_, VornGame* game_) : game(game_), storey(storey_) {}

int32_t PathNode::IsGoal(const PathSearch* search) const {
    return search && search->goalNode && search->goalNode->block == block ? 1 : 0;
}

int32_t PathNode::SameBlock(const PathNode* other) const {
    return other && other->block == block ? 1 : 0;
}

PathSearch::PathSearch(MallFloor* storey_, VornGame* game_) : game(game_), storey(storey_) {
    // Entries hold pointers, so they keep the pointer alignment.
    pool = FreeListCreate(sizeof(PathNode), kNodesPerPoolBlock, alignof(PathNode), 1, nullptr);
    blockStates.assign(static_cast<size_t>(Count()), kUntouched);
}

PathSearch::~PathSearch() { Release(); }

void PathSearch::Release() {
    if (!pool) return;
    ReleaseGoal();
    ReleaseNodes();
    FreeListDestroy(pool);
    spare = {};
    pool = nullptr;
    blockStates = {};
    open = {};
    closed = {};
    successors = {};
    nodeAt = {};
    closedSlot = {};
}

int32_t PathSearch::Side() const { return storey ? storey->columns : 0; }

int32_t PathSearch::Count() const { return storey ? storey->Shape().Count() : 0; }

PathNode* PathSearch::AllocNode(VornGame* game_) {
    void* entry = nullptr;
    if (!spare.empty()) {
        entry = spare.back();
        spare.pop_back();
    } else if (pool) {
        entry = FreeListAlloc(pool);
    }
    if (!entry) return nullptr;
    ++nodesInUse;
    return new (entry) PathNode(storey, game_);
}

void PathSearch::FreeNode(PathNode* node) {
    if (!node || !pool) return;
    node->~PathNode();
    // Kept for the running search; the pool gets it back when the lists are released.
    spare.push_back(node);
    --nodesInUse;
}

void PathSearch::ReturnSpare() {
    // In address order the entries of one pool block go back one after another.
    std::sort(spare.begin(), spare.end(), std::less<void*>());
    for (void* entry : spare) FreeListFree(pool, entry);
    spare.clear();
}

void PathSearch::ReleaseGoal() {
    // The goal node is on neither list while a search runs or after it failed.
    if (state == kSearchStarted || state == kSearchSearching) FreeNode(goalNode);
    if (state != kSearchFound) goalNode = nullptr;
}

void PathSearch::ReleaseNodes() {
    for (PathNode* n : open) FreeNode(n);
    for (PathNode* n : closed) FreeNode(n);
    open.clear();
    closed.clear();
    if (!pool) return;
    ReturnSpare();
    FreeListPurge(pool);
}

void PathSearch::Start(uint32_t startBlock, uint32_t goalBlock) {
    ReleaseGoal();
    ReleaseNodes();
    const size_t count = static_cast<size_t>(Count());
    blockStates.assign(count, kUntouched);
    nodeAt.assign(count, nullptr);
    closedSlot.assign(count, -1);
    openSlot.assign(count, -1);
    cells.resize(count);
    for (size_t i = 0; i < count; ++i) cells[i] = storey_grid::ReadCell(storey, int32_t(i));
    startNode = AllocNode(game);
    goalNode = AllocNode(game);
    if (!startNode || !goalNode || startBlock >= count || goalBlock >= count) {
        FreeNode(startNode);
        FreeNode(goalNode);
        startNode = goalNode = nullptr;
        state = kSearchFailed;
        return;
    }
    startNode->block = startBlock;
    startNode->g = 0;
    startNode->h = Heuristic(startNode, goalBlock);
    startNode->f = startNode->g + startNode->h;
    goalNode->block = goalBlock;
    state = kSearchStarted;
    PushOpen(startNode);
    blockStates[startBlock] = kOpen;
    nodeAt[startBlock] = startNode;
    steps = 0;
}

void PathSearch::Reset() {
    ReleaseGoal();
    ReleaseNodes();
    std::fill(blockStates.begin(), blockStates.end(), kUntouched);
    std::fill(nodeAt.begin(), nodeAt.end(), nullptr);
    state = kSearchOutOfTime;
}

SearchResult PathSearch::Step() {
    if (state == kSearchIdle || state == kSearchNotStarted) {
        state = kSearchNotStarted;
        return kSearchNotStarted;
    }
    if (state != kSearchStarted && state != kSearchSearching) return SearchResult(state);
    if (open.empty()) {
        ReleaseGoal();
        ReleaseNodes();
        state = kSearchNoPath;
        return kSearchNoPath;
    }
    ++steps;
    PathNode* n = PopOpen();
    nodeAt[n->block] = nullptr;
    if (n->IsGoal(this)) {
        goalNode->parent = n->parent;
        if (n != startNode) FreeNode(n);
        for (PathNode* child = goalNode; child->parent; child = child->parent) {
            child->parent->next = child;
            blockStates[child->parent->block] = kOnPath;
        }
        // Nodes on the path are closed; everything else goes back.
        for (PathNode* o : open) FreeNode(o);
        for (PathNode* c : closed) {
            if (blockStates[c->block] != kOnPath) FreeNode(c);
        }
        open.clear();
        closed.clear();
        state = kSearchFound;
        return kSearchFound;
    }

    successors.clear();
    if (!GetSuccessors(n, n->parent)) {
        for (PathNode* s : successors) FreeNode(s);
        successors.clear();
        FreeNode(n);
        ReleaseGoal();
        ReleaseNodes();
        state = kSearchFailed;
        return kSearchFailed;
    }
    for (PathNode* s : successors) {
        const uint32_t newG = n->g + StepCost(s);
        PathNode* openNode = nullptr;
        PathNode* closedNode = nullptr;
        if (blockStates[s->block] == kOpen) {
            openNode = FindOnList(open, s->block);
            if (openNode && openNode->g <= newG) {
                FreeNode(s);
                continue;
            }
        }
        if (blockStates[s->block] == kClosed) {
            closedNode = FindOnList(closed, s->block);
            if (closedNode && closedNode->g <= newG) {
                FreeNode(s);
                continue;
            }
        }
        s->parent = n;
        s->g = newG;
        s->h = Heuristic(s, goalNode->block);
        s->f = s->g + s->h;
        PathNode* node = s;
        if (closedNode) {
            // Reopened: nodes reached through it keep a valid parent.
            RemoveClosed(closedNode);
            closedNode->parent = s->parent;
            closedNode->g = s->g;
            closedNode->h = s->h;
            closedNode->f = s->f;
            FreeNode(s);
            node = closedNode;
        }
        if (openNode) {
            RemoveOpen(openNode);
            FreeNode(openNode);
        }
        PushOpen(node);
        blockStates[node->block] = kOpen;
        nodeAt[node->block] = node;
    }
    successors.clear();
    closedSlot[n->block] = static_cast<int32_t>(closed.size());
    closed.push_back(n);
    blockStates[n->block] = kClosed;
    nodeAt[n->block] = n;
    state = kSearchSearching;
    return kSearchSearching;
}

PathNode* PathSearch::FindOnList(std::vector<PathNode*>& list, uint32_t block) const {
    if (indexed) return nodeAt[block];
    for (PathNode* n : list) {
        if (n->block == block) return n;
    }
    return nullptr;
}

void PathSearch::RemoveClosed(PathNode* node) {
    if (!indexed) {
        for (size_t i = 0; i < closed.size(); ++i) {
            if (closed[i] == node) {
                closed.erase(closed.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        return;
    }
    // The order of closing is not looked at again: the last node fills the gap.
    const int32_t slot = closedSlot[node->block];
    PathNode* last = closed.back();
    closed[static_cast<size_t>(slot)] = last;
    closedSlot[last->block] = slot;
    closed.pop_back();
    closedSlot[node->block] = -1;
}

void PathSearch::RemoveOpen(PathNode* node) {
    // The last node fills the gap and moves up or down to its place.
    const int32_t slot = openSlot[node->block];
    if (slot < 0 || static_cast<size_t>(slot) >= open.size() || open[size_t(slot)] != node) return;
    openSlot[node->block] = -1;
    const size_t i = static_cast<size_t>(slot);
    PathNode* last = open.back();
    open.pop_back();
    if (i == open.size()) return;
    Put(i, last);
    SiftDown(i);
    SiftUp(openSlot[last->block] < 0 ? i : size_t(openSlot[last->block]));
}

void PathSearch::Put(size_t i, PathNode* node) {
    open[i] = node;
    openSlot[node->block] = static_cast<int32_t>(i);
}

void PathSearch::PushOpen(PathNode* node) {
    open.push_back(node);
    SiftUp(open.size() - 1);
}

void PathSearch::SiftUp(size_t i) {
    PathNode* node = open[i];
    while (i > 0) {
        const size_t up = (i - 1) / 2;
        if (open[up]->f <= node->f) break;
        Put(i, open[up]);
        i = up;
    }
    Put(i, node);
}

PathNode* PathSearch::PopOpen() {
    PathNode* top = open.front();
    // The hole runs down along the smaller child (the right one on a tie),
    // then takes the last node, which rises to its place.
    size_t hole = 0;
    const size_t size = open.size();
    for (;;) {
        const size_t left = 2 * hole + 1;
        const size_t right = left + 1;
        if (left >= size) break;
        size_t child = left;
        if (right < size && open[right]->f <= open[left]->f) child = right;
        Put(hole, open[child]);
        hole = child;
    }
    PathNode* last = open.back();
    open.pop_back();
    if (hole < open.size()) {
        Put(hole, last);
        SiftUp(hole);
    }
    openSlot[top->block] = -1;
    return top;
}

void PathSearch::SiftDown(size_t i) {
    const size_t size = open.size();
    PathNode* node = open[i];
    for (;;) {
        const size_t left = 2 * i + 1;
        const size_t right = left + 1;
        if (left >= size) break;
        size_t child = left;
        if (right < size && open[right]->f <= open[left]->f) child = right;
        if (open[child]->f >= node->f) break;
        Put(i, open[child]);
        i = child;
    }
    Put(i, node);
}

int32_t PathSearch::GetSuccessors(PathNode* node, PathNode* parent) {
    // North, east, south, west, then north-east, south-east, south-west, north-west.
    static constexpr int32_t kMoves[8][2] = {{0, 1}, {1, 0},  {0, -1},  {-1, 0},
                                             {1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    const int32_t side = Side();
    const int32_t columns = storey_grid::Columns(storey);
    const int32_t from = static_cast<int32_t>(node->block);
    const int32_t parentBlock = parent ? static_cast<int32_t>(parent->block) : -1;
    if (side <= 0 || from < 0 || from >= columns * side) return 1;
    const int32_t column = from / side, row = from % side;
    auto addAllowed = [&](auto&& cell) {
        const storey_grid::Cell source = cell(from);
        for (const auto& move : kMoves) {
            if (!storey_grid::StepAllowedFrom(cell, columns, side, column, row, source, move[0],
                                              move[1], true, mode))
                continue;
            const int32_t target = from + move[0] * side + move[1];
            if (target == parentBlock) continue;
            PathNode* s = AllocNode(node->game);
            if (!s) return 0;
            s->block = static_cast<uint32_t>(target);
            successors.push_back(s);
        }
        return 1;
    };
    // A running search reads its own copy of the blocks.
    const bool running = state == kSearchStarted || state == kSearchSearching;
    if (running && cells.size() == static_cast<size_t>(columns * side))
        return addAllowed(
            [this](int32_t i) -> const storey_grid::Cell& { return cells[size_t(i)]; });
    return addAllowed([this](int32_t i) -> const storey_grid::Cell& { return CellAt(i); });
}

const storey_grid::Cell& PathSearch::ReadAfresh(int32_t i) const {
    scratch = storey_grid::ReadCell(storey, i);
    return scratch;
}

uint32_t PathSearch::StepCost(const PathNode* node) const {
    const storey_grid::Cell& c = CellAt(static_cast<int32_t>(node->block));
    return c.present && c.flags == block_bits::kFloor && c.kind <= storey_grid::kMaxWalkableKind
               ? 1
               : 9;
}

uint32_t PathSearch::Heuristic(const PathNode* node, uint32_t goalBlock) const {
    const int32_t side = Side();
    if (side <= 0) return 0;
    const int32_t a = static_cast<int32_t>(node->block);
    const int32_t b = static_cast<int32_t>(goalBlock);
    return static_cast<uint32_t>(std::abs(a / side - b / side) + std::abs(a % side - b % side));
}

bool PathSearch::CanEnter(int32_t from, int32_t dColumn, int32_t dRow) const {
    return storey_grid::StepAllowed(storey, from, dColumn, dRow, false, mode);
}
