#include "game/people/pathsearch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

#include "engine/src/plcore/memory.h"
#include "game/mall/mallblock.h"
#include "game/people/storeygrid.h"

namespace {

constexpr uint32_t kNodesPerPoolBlock = 64;
constexpr int32_t kReadAhead = 8;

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
    openCount = 0;
    seen = {};
    slotAt = {};
    gAt = {};
    grid = {};
    gridSide = 0;
    gridCount = 0;
    gridStorey = nullptr;
}

int32_t PathSearch::Side() const { return storey ? storey->columns : 0; }

int32_t PathSearch::Count() const { return storey ? storey->Shape().Count() : 0; }

PathNode* PathSearch::AllocNode(VornGame* game_) { return NewNode(game_); }

inline PathNode* PathSearch::NewNode(VornGame* game_) {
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

void PathSearch::ReleaseGoal() {
    // A running search holds its start and goal nodes; a found path belongs
    // to whoever takes it.
    if (state == kSearchStarted || state == kSearchSearching) {
        FreeNode(startNode);
        FreeNode(goalNode);
    }
    if (state != kSearchFound) startNode = goalNode = nullptr;
}

void PathSearch::ReleaseNodes() {
    // The nodes freed meanwhile stay spare for the next search's path (no
    // more than the longest path held so far); Release gives them back.
    openCount = 0;
    closed.clear();
}

void PathSearch::Start(uint32_t startBlock, uint32_t goalBlock) {
    ReleaseGoal();
    ReleaseNodes();
    const size_t count = static_cast<size_t>(Count());
    blockStates.assign(count, kUntouched);
    // A block's record is read only while its state says open or closed.
    seen.resize(count);
    slotAt.resize(count);
    if (open.size() < count) open.resize(count);
    gAt.assign(count, kUnreached);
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
    gAt[startBlock] = 0;
    seen[startBlock] = {startNode->column, startNode->row, kNoMove};
    PushOpen(startNode->f, startBlock);
    blockStates[startBlock] = kOpen;
    steps = 0;
}

void PathSearch::Reset() {
    ReleaseGoal();
    ReleaseNodes();
    std::fill(blockStates.begin(), blockStates.end(), kUntouched);
    state = kSearchOutOfTime;
}

SearchResult PathSearch::Step() {
    if (state == kSearchIdle || state == kSearchNotStarted) {
        state = kSearchNotStarted;
        return kSearchNotStarted;
    }
    if (state != kSearchStarted && state != kSearchSearching) return SearchResult(state);
    if (openCount == 0) {
        ReleaseGoal();
        ReleaseNodes();
        state = kSearchNoPath;
        return kSearchNoPath;
    }
    ++steps;
    const OpenEntry top = PopOpen();
    if (top.block == goalNode->block) return Finish(top.block); // IsGoal
    Expand(top.block);
    if (!indexed) closed.push_back(top.block);
    blockStates[top.block] = kClosed;
    state = kSearchSearching;
    return kSearchSearching;
}

SearchResult PathSearch::Finish(uint32_t goalBlock) {
    // The goal node stands in for the goal block's entry; the blocks between
    // it and the start get their nodes now, from the goal back.
    const int32_t side = Side();
    // The step back to the block each move came from.
    const int32_t back[kNoMove] = {-1, -side, 1, side, -side - 1, -side + 1, side + 1, side - 1};
    const Seen* const records = seen.data();
    const uint32_t* const gs = gAt.data();
    uint8_t* const states = blockStates.data();
    const uint32_t startBlock = startNode->block;
    VornGame* const owner = game;
    PathNode* child = goalNode;
    for (uint32_t b = goalBlock + uint32_t(back[records[goalBlock].via]); b != startBlock;) {
        const Seen s = records[b];
        PathNode* p = NewNode(owner);
        if (!p) {
            for (PathNode* c = child; c != goalNode;) {
                PathNode* next = c->next;
                // Back to open or closed, as the block was.
                const auto slot = size_t(indexed ? slotAt[c->block] : FindOpen(c->block));
                states[c->block] =
                    slot < openCount && open[slot].block == c->block ? kOpen : kClosed;
                FreeNode(c);
                c = next;
            }
            ReleaseGoal();
            ReleaseNodes();
            state = kSearchFailed;
            return kSearchFailed;
        }
        p->block = b;
        p->column = s.column;
        p->row = s.row;
        p->g = gs[b];
        p->h = static_cast<uint32_t>(std::abs(s.column - goalColumn) + std::abs(s.row - goalRow));
        p->f = p->g + p->h;
        p->next = child;
        child->parent = p;
        child = p;
        states[b] = kOnPath;
        b += uint32_t(back[s.via]);
    }
    child->parent = startNode;
    startNode->next = child;
    states[startBlock] = kOnPath;
    openCount = 0;
    closed.clear();
    state = kSearchFound;
    return kSearchFound;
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
    const uint64_t stamp = storey ? storey->BlocksStamp() : 0;
    if (storey && storey == gridStorey && stamp == gridStamp && mode == gridMode) return;
    gridStorey = storey;
    gridStamp = stamp;
    gridMode = mode;
    const int32_t side = Side();
    const int32_t columns = storey_grid::Columns(storey);
    const bool square = side > 0 && columns > 0 && columns * side == Count();
    gridSide = square ? side + 2 : 0;
    gridCount = square ? Count() : 0;
    grid.assign(square ? size_t((columns + 2) * (side + 2)) : 0, kPackedWalls);
    gridMasks = grid.size();
    grid.resize(grid.size() * 3, 0); // room for the move masks
    const int32_t steps[8] = {1, side, -1, -side, side + 1, side - 1, -side - 1, -side + 1};
    std::copy(std::begin(steps), std::end(steps), moveSteps);
    if (!square) return;
    MallBlock* const* slots = storey->blocks.blocks;
    const int32_t inArray = slots ? std::min(int32_t(storey->blocks.count), Count()) : 0;
    for (int32_t c = 0; c < columns; ++c) {
        for (int32_t r = 0; r < side; ++r) {
            const int32_t i = c * side + r;
            storey_grid::Cell cell;
            // The blocks lie apart in memory: ask for those a few ahead.
            if (i + kReadAhead < inArray && slots[i + kReadAhead]) {
                __builtin_prefetch(&slots[i + kReadAhead]->cell.cellKind);
                __builtin_prefetch(&slots[i + kReadAhead]->floorMaterial);
            }
            if (const MallBlock* b = i < inArray ? slots[i] : nullptr) {
                cell.flags = b->cell.flags;
                cell.kind = b->cell.cellKind;
                cell.laid = b->floorMaterial != nullptr;
                cell.present = true;
            }
            grid[size_t((c + 1) * gridSide + r + 1)] = Pack(cell, mode);
        }
    }
    ReadMoves();
}

void PathSearch::ReadMoves() {
    // AllowedMoves for every block of the grid, sixteen blocks at a time.
    using Bytes = uint8_t __attribute__((vector_size(16)));
    const size_t size = grid.size() / 3;
    const auto stride = static_cast<size_t>(gridSide);
    const uint8_t* c = grid.data();
    uint8_t* moveMasks = grid.data() + size;
    uint8_t* cheapMasks = moveMasks + size;
    auto load = [c](size_t at) {
        Bytes v;
        std::memcpy(&v, c + at, sizeof v);
        return v;
    };
    auto none = [](Bytes x, uint8_t bits) { return Bytes((x & bits) == 0); };
    auto some = [](Bytes x, uint8_t bits) { return Bytes((x & bits) != 0); };
    const size_t first = stride + 1, end = size - stride - 1;
    size_t at = first;
    for (; at + sizeof(Bytes) <= end; at += sizeof(Bytes)) {
        const Bytes h = load(at), n = load(at + 1), e = load(at + stride), s = load(at - 1),
                    w = load(at - stride), ne = load(at + stride + 1), se = load(at + stride - 1),
                    sw = load(at - stride - 1), nw = load(at - stride + 1);
        const Bytes walkE = some(e, kPackedWalk), walkW = some(w, kPackedWalk),
                    walkN = some(n, kPackedWalk), walkS = some(s, kPackedWalk);
        const Bytes moves =
            (none(h, 2) & some(n, kPackedEnter) & none(n, 8) & 1) |
            (none(h, 4) & some(e, kPackedEnter) & none(e, 16) & 2) |
            (none(h, 8) & some(s, kPackedEnter) & none(s, 2) & 4) |
            (none(h, 16) & some(w, kPackedEnter) & none(w, 4) & 8) |
            (none(h, 6) & some(ne, kPackedEnter) & none(ne, 24) & walkE & walkN & 16) |
            (none(h, 12) & some(se, kPackedEnter) & none(se, 18) & walkE & walkS & 32) |
            (none(h, 24) & some(sw, kPackedEnter) & none(sw, 6) & walkW & walkS & 64) |
            (none(h, 18) & some(nw, kPackedEnter) & none(nw, 12) & walkW & walkN & 128);
        const Bytes cheap = (some(n, kPackedCheap) & 1) | (some(e, kPackedCheap) & 2) |
                            (some(s, kPackedCheap) & 4) | (some(w, kPackedCheap) & 8) |
                            (some(ne, kPackedCheap) & 16) | (some(se, kPackedCheap) & 32) |
                            (some(sw, kPackedCheap) & 64) | (some(nw, kPackedCheap) & 128);
        std::memcpy(moveMasks + at, &moves, sizeof moves);
        std::memcpy(cheapMasks + at, &cheap, sizeof cheap);
    }
    for (; at < end; ++at) {
        uint32_t cheap = 0;
        moveMasks[at] = static_cast<uint8_t>(AllowedMoves(c + at, gridSide, &cheap));
        cheapMasks[at] = static_cast<uint8_t>(cheap);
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

__attribute__((always_inline)) inline uint32_t
PathSearch::AllowedMoves(const uint8_t* at, int32_t stride, uint32_t* cheap) {
    // Bit i for move i of Expand, worked out without a branch. A step leaves
    // through a side without a wall onto a block the search may enter and
    // whose facing side has none either; a
    // diagonal also needs a floor on the two blocks beside it and no wall on
    // the target's sides it comes through. *cheap gets the moves onto blocks
    // that cost 1.
    const uint32_t here = at[0];
    const uint32_t n = at[1], e = at[stride], s = at[-1], w = at[-stride];
    const uint32_t ne = at[stride + 1], se = at[stride - 1], sw = at[-stride - 1],
                   nw = at[-stride + 1];
    auto leaves = [here](uint32_t walls) { return uint32_t((here & walls) == 0); };
    auto enters = [](uint32_t c) { return (c & kPackedEnter) >> 7; };
    auto walks = [](uint32_t c) { return c & kPackedWalk; };
    auto through = [](uint32_t c, uint32_t walls) { return uint32_t((c & walls) == 0); };
    auto costs1 = [](uint32_t c) { return (c & kPackedCheap) >> 6; };
    *cheap = costs1(n) | costs1(e) << 1 | costs1(s) << 2 | costs1(w) << 3 | costs1(ne) << 4 |
             costs1(se) << 5 | costs1(sw) << 6 | costs1(nw) << 7;
    return (leaves(2) & enters(n) & through(n, 8)) | (leaves(4) & enters(e) & through(e, 16)) << 1 |
           (leaves(8) & enters(s) & through(s, 2)) << 2 |
           (leaves(16) & enters(w) & through(w, 4)) << 3 |
           (leaves(6) & enters(ne) & through(ne, 24) & walks(e) & walks(n)) << 4 |
           (leaves(12) & enters(se) & through(se, 18) & walks(e) & walks(s)) << 5 |
           (leaves(24) & enters(sw) & through(sw, 6) & walks(w) & walks(s)) << 6 |
           (leaves(18) & enters(nw) & through(nw, 12) & walks(w) & walks(n)) << 7;
}

__attribute__((always_inline)) inline void PathSearch::Expand(uint32_t fromBlock) {
    // The moves GetSuccessors makes, in its order: north, east, south, west,
    // then north-east, south-east, south-west, north-west.
    static constexpr int8_t kMoves[8][2] = {{0, 1}, {1, 0},  {0, -1},  {-1, 0},
                                            {1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
    // Move i undone by move kOpposite[i]; the start (kNoMove) has no parent.
    static constexpr uint8_t kOpposite[kNoMove + 1] = {2, 3, 0, 1, 6, 7, 4, 5, 8};
    const int32_t from = static_cast<int32_t>(fromBlock);
    if (gridSide == 0 || from < 0 || from >= gridCount) return;
    const int32_t stride = gridSide;
    Seen* const records = seen.data();
    uint32_t* const gs = gAt.data();
    uint8_t* const states = blockStates.data();
    const Seen here = records[from];
    const uint32_t g = gs[from];
    const auto at = static_cast<size_t>((here.column + 1) * stride + here.row + 1);
    // No step back to the parent block: the move opposite the one that came here.
    const uint8_t* const masks = grid.data() + gridMasks;
    uint32_t moves = masks[at] & ~(1u << kOpposite[here.via]);
    const uint32_t cheap = masks[gridMasks + at];
    const int32_t* const steps = moveSteps;
    while (moves) {
        const int32_t i = __builtin_ctz(moves);
        moves &= moves - 1;
        const auto block = static_cast<uint32_t>(from + steps[i]);
        const uint32_t newG = g + 9 - 8 * ((cheap >> i) & 1);
        // A block already open or closed is taken again only by a cheaper
        // path (an untouched block's g is the largest): an open one leaves the
        // heap, a closed one its list, and both go back on the heap with the
        // new costs.
        if (gs[block] <= newG) continue;
        const uint8_t blockState = states[block];
        if (blockState == kOpen) {
            RemoveOpen(size_t(indexed ? slotAt[block] : FindOpen(block)));
        } else if (blockState == kClosed && !indexed) {
            RemoveClosed(block);
        }
        const int32_t column = here.column + kMoves[i][0], row = here.row + kMoves[i][1];
        gs[block] = newG;
        records[block] = {static_cast<int16_t>(column), static_cast<int16_t>(row),
                          static_cast<uint8_t>(i)};
        // Heuristic(): the blocks' column and row distances.
        const auto h =
            static_cast<uint32_t>(std::abs(column - goalColumn) + std::abs(row - goalRow));
        PushOpen(newG + h, block);
        states[block] = kOpen;
    }
}

int32_t PathSearch::FindOpen(uint32_t block) const {
    for (size_t i = 0; i < openCount; ++i) {
        if (open[i].block == block) return static_cast<int32_t>(i);
    }
    return -1;
}

void PathSearch::RemoveClosed(uint32_t block) {
    const auto at = std::find(closed.begin(), closed.end(), block);
    if (at != closed.end()) closed.erase(at);
}

void PathSearch::RemoveOpen(size_t i) {
    // The last entry fills the gap and moves up or down to its place.
    if (i >= openCount) return;
    const OpenEntry last = open[--openCount];
    if (i == openCount) return;
    Put(i, last);
    SiftDown(i);
    const auto at = size_t(slotAt[last.block]);
    SiftUp(at, open[at]);
}

inline void PathSearch::Put(size_t i, OpenEntry entry) {
    open[i] = entry;
    slotAt[entry.block] = static_cast<int32_t>(i);
}

void PathSearch::PushOpen(uint32_t f, uint32_t block) { SiftUp(openCount++, {f, block}); }

inline void PathSearch::SiftUp(size_t i, OpenEntry entry) {
    // The entry stays in registers until its place is found.
    OpenEntry* const heap = open.data();
    int32_t* const slots = slotAt.data();
    while (i > 0) {
        const size_t up = (i - 1) / 2;
        const OpenEntry parent = heap[up];
        if (parent.f <= entry.f) break;
        heap[i] = parent;
        slots[parent.block] = static_cast<int32_t>(i);
        i = up;
    }
    heap[i] = entry;
    slots[entry.block] = static_cast<int32_t>(i);
}

inline PathSearch::OpenEntry PathSearch::PopOpen() {
    OpenEntry* const heap = open.data();
    int32_t* const slots = slotAt.data();
    const OpenEntry top = heap[0];
    // The hole runs down along the smaller child (the right one on a tie),
    // then takes the last entry, which rises to its place.
    size_t hole = 0;
    const size_t size = openCount;
    for (;;) {
        const size_t left = 2 * hole + 1;
        if (left >= size) break;
        const size_t right = left + 1;
        size_t child = left;
        if (right < size && heap[right].f <= heap[left].f) child = right;
        const OpenEntry moved = heap[child];
        heap[hole] = moved;
        slots[moved.block] = static_cast<int32_t>(hole);
        hole = child;
    }
    const OpenEntry last = heap[--openCount];
    if (hole < openCount) SiftUp(hole, last);
    return top;
}

void PathSearch::SiftDown(size_t i) {
    const size_t size = openCount;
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
