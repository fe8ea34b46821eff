/*
 * Steps and reads one shared generator state; from state 1 the first draw is 41.
 */
#include "app/framework/random.h"

namespace {
uint32_t g_state = 1;
}

void GameRandomSeed(uint32_t seed) { g_state = seed; }

int32_t GameRandom() {
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int32_t>((g_state >> 16) & 0x7FFF);
}

uint32_t GameRandomState() { return g_state; }
