// A person for the tests: a character without a model on a test storey.
#pragma once

#include "game/people/character.h"
#include "tests/game/people/people_fixture.h"

class TestPerson : public Character {
public:
    TestPerson(VornGame* game, Storey& s, Vector3 at)
        : Character(game, nullptr, nullptr, nullptr, &at) {
        storey = &s.floor;
        animationSpeed = 1.5f;
    }
    int32_t CheckPosition(Vector3 at) override {
        return refuse ? kMoveRefused : Character::CheckPosition(at);
    }
    bool refuse = false;
};

// The centre of a block of a test storey.
inline Vector3 Centre(int32_t column, int32_t row) {
    return {float(column) * 4.0f, 0.0f, -float(row) * 4.0f};
}

// The game's generator, mirrored: the value the n-th next draw will give.
inline int32_t DrawAfter(uint32_t seed, int32_t n) {
    uint32_t x = seed;
    int32_t value = 0;
    for (int32_t i = 0; i < n; ++i) {
        x = x * 214013u + 2531011u;
        value = int32_t((x >> 16) & 0x7FFF);
    }
    return value;
}
