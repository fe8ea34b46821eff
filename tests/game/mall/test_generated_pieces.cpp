// Every generated placeable piece read through its own table line: the cells,
// wall bits and origin offset the game takes from the model's frames are the
// ones the generator meant, the footprint walk covers the line's size at all
// four angles, and a placed copy keeps no atomic outside its clump.
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "engine/world/baclump.h"
#include "game/mall/footprint.h"
#include "game/mall/mallobject.h"
#include "tests/game/mall/mall_fixture.h"
#include "tools/mkdata/mallobjects.h"
#include "tools/mkdata/malltables.h"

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
