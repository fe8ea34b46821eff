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
    pool = MakePool();
    blockStates.assign(static_cast<size_t>(Count()), kUntouched);
}

PathSearch::~PathSearch() { Release(); }

FreeList* PathSearch::MakePool() {
    // Entries hold pointers, so they keep the pointer alignment.
    return FreeListCreate(sizeof(PathNode), kNodesPerPoolBlock, alignof(PathNode), 1, nullptr);
}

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
    openSlot = {};
    grid = {};
    gridSide = 0;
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
    for (void* entry : spare) FreeListFree(pool, entry);
    spare.clear();
}

void PathSearch::ReleaseGoal() {
    // The goal node is on neither list while a search runs or after it failed.
    if (state == kSearchStarted || state == kSearchSearching) FreeNode(goalNode);
    if (state != kSearchFound) goalNode = nullptr;
}

void PathSearch::ReleaseNodes() {
    for (const OpenEntry& e : open) FreeNode(e.node);
    for (PathNode* n : closed) FreeNode(n);
    open.clear();
    closed.clear();
    if (!pool) return;
    if (nodesInUse == 0) {
        // Every node handed out is back: a fresh pool of one block is what
        // giving each back and purging would leave.
        spare.clear();
        FreeListDestroy(pool);
        pool = MakePool();
        return;
    }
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
    ReadGrid();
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
    if (const int32_t side = Side(); side > 0) {
        startNode->column = static_cast<int16_t>(int32_t(startBlock) / side);
        startNode->row = static_cast<int16_t>(int32_t(startBlock) % side);
        goalColumn = int32_t(goalBlock) / side;
        goalRow = int32_t(goalBlock) % side;
    }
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
            PathNode* p = child->parent;
            p->next = child;
            blockStates[p->block] = kOnPath;
            // With the index, the path's nodes leave the closed list here.
            if (indexed) closed[size_t(closedSlot[p->block])] = nullptr;
        }
        // Nodes on the path are closed; everything else goes back.
        for (const OpenEntry& e : open) FreeNode(e.node);
        for (PathNode* c : closed) {
            if (indexed ? c != nullptr : blockStates[c->block] != kOnPath) FreeNode(c);
        }
        open.clear();
        closed.clear();
        state = kSearchFound;
        return kSearchFound;
    }

    if (!Expand(n)) {
        FreeNode(n);
        ReleaseGoal();
        ReleaseNodes();
        state = kSearchFailed;
        return kSearchFailed;
    }
    closedSlot[n->block] = static_cast<int32_t>(closed.size());
    closed.push_back(n);
    blockStates[n->block] = kClosed;
    nodeAt[n->block] = n;
    state = kSearchSearching;
    return kSearchSearching;
}

uint8_t PathSearch::Pack(const storey_grid::Cell& c, int32_t mode) {
    if (!c.present) return kPackedWalls; // no step leaves it, none enters it
    auto b = static_cast<uint8_t>(c.flags & kPackedWalls);
    const bool walkable = (c.flags & block_bits::kFloor) && c.kind <= storey_grid::kMaxWalkableKind;
    if (walkable) b |= kPackedWalk;
    const bool modeAllows = mode == 0 || (mode == 1 && !c.laid) || (mode == 2 && c.laid);
    if (walkable && modeAllows) b |= kPackedEnter;
    if (c.flags == block_bits::kFloor && c.kind <= storey_grid::kMaxWalkableKind) b |= kPackedCheap;
    if (c.laid) b |= kPackedLaid;
    return b;
}

void PathSearch::ReadGrid() {
    // The grid is column by column, `Side()` blocks each, inside a border of
    // blocks nobody enters, so that a step needs no range test.
    const int32_t side = Side();
    const int32_t columns = storey_grid::Columns(storey);
    const bool square = side > 0 && columns > 0 && columns * side == Count();
    gridSide = square ? side + 2 : 0;
    grid.assign(square ? size_t((columns + 2) * (side + 2)) : 0, kPackedWalls);
    if (!square) return;
    const BlockArray& blocks = storey->blocks;
    for (int32_t c = 0; c < columns; ++c) {
        for (int32_t r = 0; r < side; ++r) {
            const int32_t i = c * side + r;
            storey_grid::Cell cell;
            if (const MallBlock* b = blocks.BlockAt(i)) {
                cell.flags = b->cell.flags;
                cell.kind = b->cell.cellKind;
                cell.laid = b->floorMaterial != nullptr;
                cell.present = true;
            }
            grid[size_t((c + 1) * gridSide + r + 1)] = Pack(cell, mode);
        }
    }
}

storey_grid::Cell PathSearch::Unpack(uint8_t b) {
    storey_grid::Cell c;
    if (!(b & (kPackedWalk | kPackedCheap)) && (b & kPackedWalls) == kPackedWalls) return c;
    // Flags and kind that give the same answers as the block they stand for.
    c.present = true;
    c.flags = (b & kPackedWalls) | ((b & kPackedWalk) ? block_bits::kFloor : 0);
    if ((b & kPackedWalk) && !(b & kPackedCheap)) c.flags |= kNotPlainFloor;
    c.kind = (b & kPackedWalk) ? 0 : storey_grid::kMaxWalkableKind + 1;
    c.laid = (b & kPackedLaid) != 0;
    return c;
}

bool PathSearch::Expand(PathNode* n) {
    // North, east, south, west, then north-east, south-east, south-west,
    // north-west: the moves GetSuccessors makes, read from the packed blocks.
    // For each: the grid steps to the target, the source's walls that stop
    // it, the target's walls that stop a diagonal.
    struct Move {
        int32_t dc, dr;
        uint8_t leaving, entering;
    };
    static constexpr Move kMoves[8] = {{0, 1, 2, 0},    {1, 0, 4, 0},   {0, -1, 8, 0},
                                       {-1, 0, 16, 0},  {1, 1, 6, 24},  {1, -1, 12, 18},
                                       {-1, -1, 24, 6}, {-1, 1, 18, 12}};
    const int32_t side = Side();
    const int32_t from = static_cast<int32_t>(n->block);
    if (gridSide == 0 || from < 0 || from >= Count()) return true;
    const int32_t stride = gridSide;
    const int32_t column = n->column, row = n->row;
    const int32_t here = (column + 1) * stride + row + 1;
    const int32_t parentBlock = n->parent ? static_cast<int32_t>(n->parent->block) : -1;
    const uint8_t* cells = grid.data();
    const uint8_t source = cells[here];
#pragma GCC unroll 8
    for (const Move& m : kMoves) {
        if (source & m.leaving) continue;
        const int32_t to = here + m.dc * stride + m.dr;
        const uint8_t t = cells[to];
        if (!(t & kPackedEnter)) continue;
        if (m.entering && ((t & m.entering) || !(cells[here + m.dc * stride] & kPackedWalk) ||
                           !(cells[here + m.dr] & kPackedWalk)))
            continue;
        const int32_t target = from + m.dc * side + m.dr;
        if (target == parentBlock) continue;

        const auto block = static_cast<uint32_t>(target);
        const uint32_t newG = n->g + ((t & kPackedCheap) ? 1 : 9);
        PathNode* openNode = nullptr;
        PathNode* closedNode = nullptr;
        const uint8_t blockState = blockStates[block];
        if (blockState == kOpen) {
            openNode = FindOpen(block);
            if (openNode && openNode->g <= newG) continue;
        } else if (blockState == kClosed) {
            closedNode = FindOnList(closed, block);
            if (closedNode && closedNode->g <= newG) continue;
        }
        // The node that goes on the open list: a reopened closed node, the
        // open node itself with its better path, or a new one.
        PathNode* node = closedNode;
        if (closedNode) {
            RemoveClosed(closedNode);
        } else if (openNode) {
            RemoveOpen(openNode);
            node = openNode;
        } else {
            node = AllocNode(n->game);
            if (!node) return false;
            node->block = block;
            node->column = static_cast<int16_t>(column + m.dc);
            node->row = static_cast<int16_t>(row + m.dr);
        }
        node->parent = n;
        node->g = newG;
        // Heuristic(): the blocks' column and row distances.
        node->h = static_cast<uint32_t>(std::abs(column + m.dc - goalColumn) +
                                        std::abs(row + m.dr - goalRow));
        node->f = node->g + node->h;
        PushOpen(node);
        blockStates[block] = kOpen;
        nodeAt[block] = node;
    }
    return true;
}

PathNode* PathSearch::FindOnList(std::vector<PathNode*>& list, uint32_t block) const {
    if (indexed) return nodeAt[block];
    for (PathNode* n : list) {
        if (n->block == block) return n;
    }
    return nullptr;
}

PathNode* PathSearch::FindOpen(uint32_t block) const {
    if (indexed) return nodeAt[block];
    for (const OpenEntry& e : open) {
        if (e.block == block) return e.node;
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
    // The last entry fills the gap and moves up or down to its place.
    const int32_t slot = openSlot[node->block];
    if (slot < 0 || static_cast<size_t>(slot) >= open.size() || open[size_t(slot)].node != node)
        return;
    openSlot[node->block] = -1;
    const size_t i = static_cast<size_t>(slot);
    const OpenEntry last = open.back();
    open.pop_back();
    if (i == open.size()) return;
    Put(i, last);
    SiftDown(i);
    SiftUp(openSlot[last.block] < 0 ? i : size_t(openSlot[last.block]));
}

void PathSearch::Put(size_t i, const OpenEntry& entry) {
    open[i] = entry;
    openSlot[entry.block] = static_cast<int32_t>(i);
}

void PathSearch::PushOpen(PathNode* node) {
    open.push_back({node->f, node->block, node});
    SiftUp(open.size() - 1);
}

void PathSearch::SiftUp(size_t i) {
    const OpenEntry entry = open[i];
    while (i > 0) {
        const size_t up = (i - 1) / 2;
        if (open[up].f <= entry.f) break;
        Put(i, open[up]);
        i = up;
    }
    Put(i, entry);
}

PathNode* PathSearch::PopOpen() {
    const OpenEntry top = open.front();
    // The hole runs down along the smaller child (the right one on a tie),
    // then takes the last entry, which rises to its place.
    size_t hole = 0;
    const size_t size = open.size();
    for (;;) {
        const size_t left = 2 * hole + 1;
        const size_t right = left + 1;
        if (left >= size) break;
        size_t child = left;
        if (right < size && open[right].f <= open[left].f) child = right;
        Put(hole, open[child]);
        hole = child;
    }
    const OpenEntry last = open.back();
    open.pop_back();
    if (hole < open.size()) {
        Put(hole, last);
        SiftUp(hole);
    }
    openSlot[top.block] = -1;
    return top.node;
}

void PathSearch::SiftDown(size_t i) {
    const size_t size = open.size();
    const OpenEntry entry = open[i];
    for (;;) {
        const size_t left = 2 * i + 1;
        const size_t right = left + 1;
        if (left >= size) break;
        size_t child = left;
        if (right < size && open[right].f <= open[left].f) child = right;
        if (open[child].f >= entry.f) break;
        Put(i, open[child]);
        i = child;
    }
    Put(i, entry);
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
    return addAllowed([this](int32_t i) -> storey_grid::Cell { return CellAt(i); });
}

const storey_grid::Cell& PathSearch::CellAt(int32_t i) const {
    const bool running = state == kSearchStarted || state == kSearchSearching;
    const int32_t side = Side();
    if (running && gridSide > 0 && i >= 0 && i < Count()) {
        scratch = Unpack(grid[size_t((i / side + 1) * gridSide + i % side + 1)]);
        return scratch;
    }
    return ReadAfresh(i);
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
