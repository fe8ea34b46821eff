// The person's A* search on a 50 x 50 storey, next to Boost Graph's
// astar_search on the same grid: the same moves, wall and diagonal rules,
// step costs and heuristic. Three layouts: a mall floor of walled shops along
// corridors, a serpentine maze and a goal enclosed by walls. Both timings end
// with the path's blocks. Boost's graph is built once outside its timing; ours
// reads the storey's blocks at the first search and keeps them while the
// storey is unchanged (BM_PathSearchEdited marks it changed before every
// search, so that each one reads it again).
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <cstdlib>
#include <vector>

#include "bench/engine_run.h"
#include "game/mall/mallblock.h"
#include "game/people/pathsearch.h"
#include "game/people/storeygrid.h"

namespace {

constexpr int32_t kSide = 50;

struct Layout {
    MallFloor floor{nullptr, 0, kSide, kSide};
    int32_t start = 0;
    int32_t goal = 0;

    Layout() {
        for (uint32_t i = 0; i < floor.blocks.count; ++i) floor.blocks.blocks[i]->cell.flags = 1;
    }
    static int32_t Index(int32_t column, int32_t row) { return column * kSide + row; }
    MallBlock* At(int32_t column, int32_t row) { return floor.blocks.BlockAt(Index(column, row)); }
    void Wall(int32_t column, int32_t row, int32_t bit) {
        At(column, row)->cell.flags |= bit;
        const int32_t c = column + (bit == block_bits::kEast) - (bit == block_bits::kWest);
        const int32_t r = row + (bit == block_bits::kNorth) - (bit == block_bits::kSouth);
        if (c >= 0 && r >= 0 && c < kSide && r < kSide) At(c, r)->cell.flags |= OppositeSide(bit);
    }
};

// Shops of 6 x 6 blocks in a grid with corridors two blocks wide; each shop
// is walled round with one doorway on its south side, a few blocks hold
// storey links. From the corridor corner to the far shop's inside.
void MakeMall(Layout& l) {
    for (int32_t sc = 0; sc < 6; ++sc) {
        for (int32_t sr = 0; sr < 6; ++sr) {
            const int32_t c0 = 2 + sc * 8, r0 = 2 + sr * 8;
            for (int32_t i = 0; i < 6; ++i) {
                l.Wall(c0 + i, r0 + 5, block_bits::kNorth);
                l.Wall(c0, r0 + i, block_bits::kWest);
                l.Wall(c0 + 5, r0 + i, block_bits::kEast);
                if (i != 2) l.Wall(c0 + i, r0, block_bits::kSouth);
            }
        }
    }
    for (int32_t c = 8; c < kSide; c += 16) l.At(c, 1)->cell.cellKind = 16;
    l.start = Layout::Index(0, 0);
    l.goal = Layout::Index(2 + 5 * 8 + 3, 2 + 5 * 8 + 3);
}

// Walls across every other column, open at the top and bottom in turn.
void MakeMaze(Layout& l) {
    for (int32_t c = 1; c < kSide - 1; c += 2) {
        const bool openTop = (c / 2) % 2 == 0;
        for (int32_t r = 0; r < kSide; ++r) {
            if (openTop ? r == kSide - 1 : r == 0) continue;
            l.Wall(c, r, block_bits::kEast);
        }
    }
    l.start = Layout::Index(0, 0);
    l.goal = Layout::Index(kSide - 1, kSide - 1);
}

// The goal walled in: every other block is expanded before the search ends.
void MakeEnclosed(Layout& l) {
    for (int32_t bit :
         {block_bits::kNorth, block_bits::kEast, block_bits::kSouth, block_bits::kWest})
        l.Wall(40, 40, bit);
    l.start = Layout::Index(2, 2);
    l.goal = Layout::Index(40, 40);
}

void (*const kLayouts[])(Layout&) = {MakeMall, MakeMaze, MakeEnclosed};
const char* const kLayoutNames[] = {"mall", "maze", "enclosed"};

void RunPathSearch(benchmark::State& state, bool edited) {
    BenchEngine engine(HeadlessBenchOptions());
    int32_t result = 0, steps = 0, length = 0;
    {
        Layout l;
        kLayouts[state.range(0)](l);
        PathSearch search(&l.floor, nullptr);
        for (auto _ : state) {
            if (edited) l.floor.BlocksChanged();
            search.Start(uint32_t(l.start), uint32_t(l.goal));
            while ((result = search.Step()) == kSearchSearching) {
            }
            // A found path goes back to the pool as a person's would.
            length = 0;
            if (result == kSearchFound) {
                for (PathNode* n = search.startNode; n; ++length) {
                    PathNode* next = n->next;
                    search.FreeNode(n);
                    n = next;
                }
            }
            steps = search.steps;
        }
    }
    state.SetLabel(kLayoutNames[state.range(0)]);
    state.counters["found"] = result == kSearchFound;
    state.counters["expansions"] = steps;
    state.counters["path"] = length;
}

void BM_PathSearch(benchmark::State& state) { RunPathSearch(state, false); }
BENCHMARK(BM_PathSearch)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_PathSearchEdited(benchmark::State& state) { RunPathSearch(state, true); }
BENCHMARK(BM_PathSearchEdited)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, uint32_t>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

struct FoundGoal {};

class GoalVisitor : public boost::default_astar_visitor {
public:
    GoalVisitor(Vertex goal, int32_t* examined) : goal_(goal), examined_(examined) {}
    void examine_vertex(Vertex u, const Graph&) {
        ++*examined_;
        if (u == goal_) throw FoundGoal{};
    }

private:
    Vertex goal_;
    int32_t* examined_;
};

class Manhattan : public boost::astar_heuristic<Graph, uint32_t> {
public:
    explicit Manhattan(Vertex goal) : goal_(int32_t(goal)) {}
    uint32_t operator()(Vertex v) const {
        const int32_t a = int32_t(v);
        return uint32_t(std::abs(a / kSide - goal_ / kSide) + std::abs(a % kSide - goal_ % kSide));
    }

private:
    int32_t goal_;
};

// The moves the search allows, with the cost of the block entered.
Graph BuildGraph(const PathSearch& search, const MallFloor& floor) {
    Graph g(size_t(kSide * kSide));
    PathNode node(nullptr, nullptr);
    for (int32_t b = 0; b < kSide * kSide; ++b) {
        for (int32_t dc = -1; dc <= 1; ++dc) {
            for (int32_t dr = -1; dr <= 1; ++dr) {
                if (!storey_grid::StepAllowed(&floor, b, dc, dr, true, 0)) continue;
                const int32_t t = b + dc * kSide + dr;
                node.block = uint32_t(t);
                boost::add_edge(Vertex(b), Vertex(t), search.StepCost(&node), g);
            }
        }
    }
    return g;
}

void BM_BoostAstar(benchmark::State& state) {
    BenchEngine engine(HeadlessBenchOptions());
    bool found = false;
    int32_t examined = 0;
    std::vector<Vertex> path;
    {
        Layout l;
        kLayouts[state.range(0)](l);
        PathSearch search(&l.floor, nullptr);
        const Graph g = BuildGraph(search, l.floor);
        std::vector<Vertex> predecessor(boost::num_vertices(g));
        std::vector<uint32_t> distance(boost::num_vertices(g));
        const Vertex goal = Vertex(l.goal);
        path.reserve(boost::num_vertices(g));
        for (auto _ : state) {
            found = false;
            examined = 0;
            try {
                boost::astar_search(
                    g, Vertex(l.start), Manhattan(goal),
                    boost::visitor(GoalVisitor(goal, &examined))
                        .predecessor_map(boost::make_iterator_property_map(
                            predecessor.begin(), boost::get(boost::vertex_index, g)))
                        .distance_map(boost::make_iterator_property_map(
                            distance.begin(), boost::get(boost::vertex_index, g))));
            } catch (const FoundGoal&) {
                found = true;
            }
            // The same result as the person's search: the path's blocks.
            path.clear();
            if (found) {
                for (Vertex v = goal; v != Vertex(l.start); v = predecessor[v]) path.push_back(v);
                path.push_back(Vertex(l.start));
            }
            benchmark::DoNotOptimize(path.data());
        }
    }
    state.SetLabel(kLayoutNames[state.range(0)]);
    state.counters["found"] = found;
    state.counters["expansions"] = examined;
    state.counters["path"] = double(path.size());
}
BENCHMARK(BM_BoostAstar)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
