// The one pseudo-random generator of the game: the linear congruential
// generator state = state * 214013 + 2531011, each result bits 16..30 of the
// new state (0..32767). One state for the whole program, seedable.
#pragma once

#include <cstdint>

constexpr int32_t kGameRandomMax = 0x7FFF;

void GameRandomSeed(uint32_t seed);
int32_t GameRandom();
// The generator's state as it stands (for the test mode's state view).
uint32_t GameRandomState();
