// Every generated placeable piece read through its own table line: the cells,
// wall bits and origin offset the game takes from the model's frames are the
// ones the generator meant, the footprint walk covers the line's size at all
// four angles, and a placed copy keeps no atomic outside its clump; and the
// storey grid against the picking rule.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/tokenizer.h"
#include "engine/plugin/collis/collision.h"
#include "engine/world/baclump.h"
#include "game/mall/footprint.h"
#include "game/mall/mallobject.h"
#include "tests/game/mall/mall_fixture.h"
#include "tools/mkdata/mallobjects.h"
#include "tools/mkdata/malltables.h"
#include "tools/mkdata/worlds.h"

namespace {

// The tables whose lines are placed objects (units and shops have their own readers).
bool ObjectTable(const std::string& path) {
    for (const char* name : {"access.csv", "decor.csv", "land.csv", "rooms.csv", "atriums.csv",
                             "debris.csv", "damage.csv"})
        if (path.size() > std::strlen(name) &&
            path.compare(path.size() - std::strlen(name), std::strlen(name), name) == 0)
            return true;
    return false;
}

class GeneratedPieces : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        mkdata::OutputSet out;
        mkdata::AddMallObjects(out);
        out.WriteTo("data");
    }
};

Frame* RootOf(Frame* f) {
    while (f && FrameGetParent(f)) f = FrameGetParent(f);
    return f;
}

} // namespace

TEST_F(GeneratedPieces, EveryTableLineMatchesItsModel) {
    const std::vector<mkdata::PieceModelSpec> specs = mkdata::PieceModels();
    int lines = 0;
    for (const mkdata::TableFile& table : mkdata::MallTables()) {
        if (!ObjectTable(table.path)) continue;
        std::istringstream text(table.text);
        std::string line;
        std::getline(text, line); // header
        while (std::getline(text, line)) {
            SCOPED_TRACE(table.path + ": " + line);
            ++lines;
            const std::string model = line.substr(0, line.find(','));
            const auto spec =
                std::find_if(specs.begin(), specs.end(), [&](const mkdata::PieceModelSpec& s) {
                    return "./data/" + s.path == model;
                });
            ASSERT_NE(spec, specs.end()) << "no generated model";

            Tokenizer fields(line.c_str());
            MallObject prototype(game, &fields, 0);
            ASSERT_NE(prototype.clump, nullptr);
            prototype.BuildCells();
            const int32_t count = int32_t(prototype.width) * prototype.depth;
            if (prototype.noFootprint) {
                // A free-standing piece takes one walled cell whatever its frames.
                EXPECT_EQ(count, 1);
                EXPECT_EQ(prototype.cells[0].flags, block_bits::kWalls);
                continue;
            }
            EXPECT_EQ(prototype.width, spec->width);
            EXPECT_EQ(prototype.depth, spec->depth);

            // Cell k is the frame at depth k + 2 (+ 3 under a skeleton).
            if (!prototype.IsShaft() && !spec->cells.empty()) {
                EXPECT_EQ(prototype.defaultCells, 0);
                for (int32_t k = 0; k < count; ++k) {
                    const mkdata::PieceCell& c = spec->cells.at(size_t(k));
                    const int32_t want = c.role == "floor" ? block_bits::kFloor : c.value;
                    EXPECT_EQ(prototype.cells[k].flags, want) << "cell " << k;
                }
                EXPECT_FLOAT_EQ(prototype.originOffset[0], -spec->cell0x);
                EXPECT_FLOAT_EQ(prototype.originOffset[2], -spec->cell0z);
            }
            if (!spec->ceilings.empty()) {
                ASSERT_NE(prototype.upperCells, nullptr);
                for (int32_t k = 0; k < count; ++k)
                    EXPECT_EQ(prototype.upperCells[k].flags, spec->ceilings.at(size_t(k)));
            }

            // The walk at every right angle covers width x depth distinct
            // blocks round the origin in the middle of a 24 x 24 grid.
            for (int32_t angle : {0, 90, 180, 270}) {
                FootprintWalk walk{24,
                                   24,
                                   12 * 24 + 12,
                                   prototype.width,
                                   prototype.depth,
                                   int32_t(prototype.originOffset[0] / 4.0f),
                                   int32_t(prototype.originOffset[2] / 4.0f),
                                   angle};
                std::vector<int32_t> covered;
                ASSERT_TRUE(WalkFootprint(walk, covered)) << angle;
                EXPECT_EQ(std::set<int32_t>(covered.begin(), covered.end()).size(), size_t(count))
                    << angle;
            }

            // A placed copy loads the model anew; every atomic hangs under its root.
            MallObject copy(&prototype);
            ASSERT_NE(copy.clump, nullptr);
            Frame* root = ClumpGetFrame(copy.clump);
            struct Count {
                Frame* root;
                int32_t atomics = 0, orphans = 0;
            } n{root};
            ClumpForAllAtomics(
                copy.clump,
                [](Atomic* a, void* data) -> Atomic* {
                    auto* c = static_cast<Count*>(data);
                    ++c->atomics;
                    if (RootOf(AtomicGetFrame(a)) != c->root) ++c->orphans;
                    return a;
                },
                &n);
            const int32_t atomics = n.atomics, orphans = n.orphans;
            EXPECT_GT(atomics, 0);
            EXPECT_EQ(orphans, 0);
        }
    }
    EXPECT_GE(lines, 14);
}

// The storey grid the worlds carry, against the picking rule: a line down
// through any point of block i (i = column x 50 + row) meets triangle 2i or
// 2i + 1, facing up, and that triangle's corner names block i again, the
// outer ring none.
TEST_F(GeneratedPieces, BaseGridFollowsThePickingRule) {
    mkdata::OutputSet out;
    out.Add("grid/base.dff", mkdata::BaseGrid(), {"base"});
    out.WriteTo("data");
    Clump* grid = LoadClumpFile("./data/grid/base.dff");
    ASSERT_NE(grid, nullptr);
    Atomic* atomic = nullptr;
    ClumpForAllAtomics(
        grid,
        [](Atomic* a, void* data) -> Atomic* {
            *static_cast<Atomic**>(data) = a;
            return a;
        },
        &atomic);
    ASSERT_NE(atomic, nullptr);
    constexpr int32_t kSide = 50;
    ASSERT_EQ(AtomicGetGeometry(atomic)->triangleCount, 2 * kSide * kSide);
    ASSERT_NE(game->map, nullptr);
    const Vector3 offset = game->map->offsetVector;

    struct Hits {
        std::vector<int32_t> triangles;
        std::vector<float> normalY;
        std::vector<std::array<Vector3, 3>> corners;
    };
    int32_t checked = 0;
    // Every block, probed off its centre on both sides of the diagonal.
    for (int32_t col = 0; col < kSide; ++col) {
        for (int32_t row = 0; row < kSide; ++row) {
            for (const Vector2 probe : {Vector2{-1.1f, 0.7f}, Vector2{1.3f, -0.9f}}) {
                const int32_t block = col * kSide + row;
                const float x = float(col) * 4 + probe.x, z = -float(row) * 4 + probe.y;
                Intersection line{};
                line.type = INTERSECT_LINE;
                line.t.line.start = {x, 10, z};
                line.t.line.end = {x, -10, z};
                Hits hits;
                CollisionAtomicForAllIntersections(
                    atomic, &line,
                    [](Intersection* i, CollisionTriangle* t, float, void* data) -> Intersection* {
                        auto* h = static_cast<Hits*>(data);
                        h->triangles.push_back(t->index);
                        h->normalY.push_back(t->normal.y);
                        h->corners.push_back({*t->vertices[0], *t->vertices[1], *t->vertices[2]});
                        return i;
                    },
                    &hits);
                ASSERT_EQ(hits.triangles.size(), 1u) << col << "," << row;
                EXPECT_EQ(hits.triangles[0] / 2, block);
                EXPECT_GT(hits.normalY[0], 0.99f) << "facing up";
                Vector3 v[3];
                for (int k = 0; k < 3; ++k)
                    v[k] = {hits.corners[0][size_t(k)].x + offset.x,
                            hits.corners[0][size_t(k)].y + offset.y,
                            hits.corners[0][size_t(k)].z + offset.z};
                float cx = 0, cz = 0;
                const bool inner = col > 0 && col < kSide - 1 && row > 0 && row < kSide - 1;
                EXPECT_EQ(FloorTriangleCell(v, 4.0f, kSide, kSide, &cx, &cz), inner)
                    << col << "," << row;
                if (inner) {
                    EXPECT_EQ(int32_t(float(kSide) * cx - cz), block);
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 2 * kSide * kSide);
    ClumpDestroy(grid);
}
