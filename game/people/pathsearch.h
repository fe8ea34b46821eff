// The incremental A* search over the blocks of one storey: one expansion per
// Step, so that the caller can stop it when its time runs out. Its nodes come
// from the search's own free list; a person's held path is made of them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/people/storeygrid.h"

class MallFloor;
class PathSearch;
class VornGame;
struct FreeList;

struct PathNode {
    // A node made outside any pool (stored routes, copied paths).
    PathNode(MallFloor* storey, VornGame* game);

    // 1 when the node names the search's goal block.
    int32_t IsGoal(const PathSearch* search) const;
    int32_t SameBlock(const PathNode* other) const;

    VornGame* game = nullptr;
    MallFloor* storey = nullptr;
    uint32_t block = 0;
    // The block's column and row, kept by the search for its own nodes.
    int16_t column = 0;
    int16_t row = 0;
    PathNode* parent = nullptr; // the node this one was reached from
    PathNode* next = nullptr;   // the next waypoint of a finished path
    uint32_t f = 0;
    uint32_t g = 0;
    uint32_t h = 0;
};

enum SearchResult : int32_t {
    kSearchIdle = 0,
    kSearchStarted = 1,
    kSearchSearching = 2,
    kSearchNoPath = 3,
    kSearchFailed = 4,
    kSearchNotStarted = 5,
    kSearchOutOfTime = 6,
    kSearchFound = 7,
};

class PathSearch {
public:
    enum BlockState : uint8_t { kUntouched = 0, kOpen = 1, kClosed = 2, kOnPath = 3 };

    PathSearch(MallFloor* storey, VornGame* game);
    ~PathSearch();
    PathSearch(const PathSearch&) = delete;
    PathSearch& operator=(const PathSearch&) = delete;

    // Frees the state array, the running search's nodes and the pool.
    void Release();
    PathNode* AllocNode(VornGame* game);
    // Keeps the node for the running search; the pool gets it back when the
    // search is released.
    void FreeNode(PathNode* node) {
        if (!node || !pool) return;
        node->~PathNode();
        spare.push_back(node);
        --nodesInUse;
    }

    // The caller gives a start block other than the goal block.
    void Start(uint32_t startBlock, uint32_t goalBlock);
    SearchResult Step();
    // Ends a search cut short: its start and goal nodes go back to the pool.
    void Reset();
    // Empties the open and closed lists; freed nodes stay spare for the
    // next search.
    void ReleaseNodes();
    int32_t GetSuccessors(PathNode* node, PathNode* parent);
    uint32_t StepCost(const PathNode* node) const;
    uint32_t Heuristic(const PathNode* node, uint32_t goalBlock) const;

    // Whether one step between neighbouring blocks is allowed, by the grid,
    // walls, floors, kinds and the search mode. Diagonals (north-east etc.)
    // name both sides as a pair of wall bits.
    bool CanEnter(int32_t from, int32_t dColumn, int32_t dRow) const;

    // Nodes handed out and not returned (for checks).
    int32_t NodesInUse() const { return nodesInUse; }

    int32_t state = kSearchIdle;
    int32_t steps = 0;
    int32_t mode = 0;
    FreeList* pool = nullptr;
    std::vector<uint8_t> blockStates;
    VornGame* game = nullptr;
    MallFloor* storey = nullptr;
    // The open list: a binary heap on f of the open blocks. A search keeps
    // what it knows of a block in its own records and hands out nodes only
    // for the start, the goal and, once found, the blocks of the path.
    struct OpenEntry {
        uint32_t f;
        uint32_t block;
    };
    // Room for every block; the first openCount entries are the heap.
    std::vector<OpenEntry> open;
    size_t openCount = 0;
    // The closed blocks, kept only without the index.
    std::vector<uint32_t> closed;
    std::vector<PathNode*> successors;
    PathNode* startNode = nullptr;
    PathNode* goalNode = nullptr;
    // With the index a block's place on the open list is found through it;
    // without it the lists are searched one by one. Both expand alike.
    bool indexed = true;

private:
    // A block as the search reads it: its wall bits (as in the block flags),
    // whether a person walks on it, whether the search mode lets a step end
    // on it, whether it costs 1 to enter and whether a floor is laid on it.
    static constexpr uint8_t kPackedWalk = 0x01, kPackedWalls = 0x1E, kPackedLaid = 0x20,
                             kPackedCheap = 0x40, kPackedEnter = 0x80;
    // A flag bit beyond the walls that makes a floor cost 9 to enter.
    static constexpr int32_t kNotPlainFloor = 0x100;
    static uint8_t Pack(const storey_grid::Cell& c, int32_t mode);
    static FreeList* MakePool();
    static storey_grid::Cell Unpack(uint8_t packed);
    // The blocks as they are when a search starts, packed into `grid`
    // (kept from the last search while the storey's blocks are unchanged).
    void ReadGrid();
    // The blocks' move masks, after the blocks are read.
    void ReadMoves();
    // The moves open from a packed block (at `at`, columns `stride` apart),
    // one bit each in Expand's order; *cheap the moves that cost 1.
    static uint32_t AllowedMoves(const uint8_t* at, int32_t stride, uint32_t* cheap);
    // Opens or reopens the successors of a block.
    void Expand(uint32_t block);
    // The path's nodes once the goal block is taken off the heap.
    SearchResult Finish(uint32_t goalBlock);
    // A node from the spare entries or the pool; nullptr when there is none.
    PathNode* NewNode(VornGame* game);
    // The block's place on the open list, searched one by one; -1 when absent.
    int32_t FindOpen(uint32_t block) const;
    void RemoveClosed(uint32_t block);
    void RemoveOpen(size_t i);
    void PushOpen(uint32_t f, uint32_t block);
    OpenEntry PopOpen();
    void Put(size_t i, OpenEntry entry);
    // Moves `entry`, bound for place i, up to its place.
    void SiftUp(size_t i, OpenEntry entry);
    void SiftDown(size_t i);
    // Frees the running search's start and goal nodes.
    void ReleaseGoal();
    int32_t Side() const;
    int32_t Count() const;

    // What the search knows of a block while it is open or closed (its
    // `blockStates` entry says whether it is; otherwise the record is stale).
    struct Seen {
        int16_t column;
        int16_t row;
        uint8_t via; // the move (Expand's order) that reached it; kNoMove for the start
    };
    static constexpr uint8_t kNoMove = 8;
    std::vector<Seen> seen;
    // Each open block's position in `open`.
    std::vector<int32_t> slotAt;
    // The g of each block's best path so far; kUnreached for a block not
    // yet reached in this search.
    std::vector<uint32_t> gAt;
    static constexpr uint32_t kUnreached = UINT32_MAX;
    // The blocks as they were when the search started (a search runs
    // within one frame).
    const storey_grid::Cell& CellAt(int32_t i) const;
    const storey_grid::Cell& ReadAfresh(int32_t i) const;
    // The blocks packed (Pack), column by column within a border of blocks
    // nobody enters, gridSide a column.
    // Then, as two more grids of the same shape, each block's AllowedMoves
    // masks: the moves open from it and those onto blocks that cost 1.
    // `grid` is read again only when the storey, its blocks stamp or the
    // mode differ from those it was read with.
    std::vector<uint8_t> grid;
    int32_t gridSide = 0;
    int32_t gridCount = 0; // blocks read into `grid`
    // Where the move masks start in `grid`, and the block index steps of
    // Expand's moves.
    size_t gridMasks = 0;
    int32_t moveSteps[8] = {};
    const MallFloor* gridStorey = nullptr;
    uint64_t gridStamp = 0;
    int32_t gridMode = -1;
    int32_t goalColumn = 0;
    int32_t goalRow = 0;
    mutable storey_grid::Cell scratch;
    std::vector<void*> spare; // freed entries, handed out again first
    int32_t nodesInUse = 0;
};
