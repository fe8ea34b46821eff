// The test mode's watch over the people ("check walls on"): every frame each
// person's step from one block to the next on its storey is checked against
// the walls between them (both blocks' wall bits, and for a diagonal step
// both ways round the corner), and a person standing still for more than
// 30 game seconds outside a place of waiting (a shop, a held place at a
// bench, amenity, lift or work post) is reported.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class Character;
class VornGame;

class PeopleWatch {
public:
    static constexpr float kStillLimit = 30.0f;

    // One frame's look at every person; empty while all is well, else what
    // went wrong (the person, the blocks, the frame).
    std::string Look(VornGame* game, int64_t frame);
    void Clear() { seen.clear(); }

    // What a grid step from block `from` to block `to` of a grid of `rows`
    // blocks a column crosses: 0 none (or no neighbour), else the wall bits
    // in the way. `flagsOf(index)` gives a block's flags.
    template <typename FlagsOf>
    static int32_t WallInTheWay(FlagsOf&& flagsOf, int32_t rows, int32_t from, int32_t to);

private:
    struct Seen {
        float createdTime = 0.0f;
        int64_t serial = 0;
        const void* storey = nullptr;
        int32_t block = -1;
        float x = 0.0f, z = 0.0f;
        float still = 0.0f;
    };
    std::map<const Character*, Seen> seen;
    int64_t serials = 0;
};

template <typename FlagsOf>
int32_t PeopleWatch::WallInTheWay(FlagsOf&& flagsOf, int32_t rows, int32_t from, int32_t to) {
    if (rows <= 0 || from < 0 || to < 0 || from == to) return 0;
    const int32_t dc = to / rows - from / rows, dr = to % rows - from % rows;
    if (dc < -1 || dc > 1 || dr < -1 || dr > 1) return 0;
    auto bits = [&](int32_t index) {
        const int32_t f = flagsOf(index);
        return f > 0 ? f & 30 : 0;
    };
    // One orthogonal step: the side it leaves or the facing side it enters.
    auto straight = [&](int32_t a, int32_t c, int32_t r) {
        const int32_t side = r > 0 ? 2 : r < 0 ? 8 : c > 0 ? 4 : 16;
        const int32_t facing = side == 2 ? 8 : side == 8 ? 2 : side == 4 ? 16 : 4;
        const int32_t b = a + c * rows + r;
        return (bits(a) & side) | (bits(b) & facing);
    };
    if (dc == 0 || dr == 0) return straight(from, dc, dr);
    // A corner: free when either way round it is.
    const int32_t viaColumn = from + dc * rows, viaRow = from + dr;
    const int32_t first = straight(from, dc, 0) | straight(viaColumn, 0, dr);
    const int32_t second = straight(from, 0, dr) | straight(viaRow, dc, 0);
    return first && second ? first | second : 0;
}
