// The walls check's rule for one step between blocks: the wall bits either
// block records on the edge crossed, and past a corner only when both ways
// round it are walled.
#include <gtest/gtest.h>

#include <map>

#include "game/application/peoplewatch.h"

namespace {

// A grid of 4 blocks a column; block (c, r) is index c * 4 + r.
constexpr int32_t kRows = 4;
int32_t At(int32_t c, int32_t r) { return c * kRows + r; }

TEST(PeopleWatch, WallInTheWayOfAStep) {
    struct Case {
        const char* what;
        std::map<int32_t, int32_t> flags; // index -> flags (floor 1 plus walls)
        int32_t from, to;
        int32_t walls;
    };
    const Case cases[] = {
        {"open floor", {}, At(1, 1), At(2, 1), 0},
        {"own east wall", {{At(1, 1), 1 | 4}}, At(1, 1), At(2, 1), 4},
        {"the target's west wall only", {{At(2, 1), 1 | 16}}, At(1, 1), At(2, 1), 16},
        {"north, the target's south wall", {{At(1, 2), 1 | 8}}, At(1, 1), At(1, 2), 8},
        {"south, own south wall", {{At(1, 1), 1 | 8}}, At(1, 1), At(1, 0), 8},
        {"a wall on another side", {{At(1, 1), 1 | 2}}, At(1, 1), At(2, 1), 0},
        {"diagonal, one way round open", {{At(1, 1), 1 | 4}}, At(1, 1), At(2, 2), 0},
        {"diagonal, both ways walled", {{At(1, 1), 1 | 4 | 2}}, At(1, 1), At(2, 2), 4 | 2},
        {"diagonal, walled by the blocks beside it",
         {{At(2, 1), 1 | 2}, {At(1, 2), 1 | 4}},
         At(1, 1),
         At(2, 2),
         2 | 4},
        {"a jump of two blocks is not judged", {{At(1, 1), 1 | 4}}, At(1, 1), At(3, 1), 0},
        {"no step", {{At(1, 1), 31}}, At(1, 1), At(1, 1), 0},
        {"negative flags count as none", {{At(2, 1), -1}}, At(1, 1), At(2, 1), 0},
    };
    for (const Case& k : cases) {
        auto flags = [&k](int32_t index) {
            const auto it = k.flags.find(index);
            return it == k.flags.end() ? 1 : it->second;
        };
        EXPECT_EQ(PeopleWatch::WallInTheWay(flags, kRows, k.from, k.to), k.walls) << k.what;
    }
}

} // namespace
