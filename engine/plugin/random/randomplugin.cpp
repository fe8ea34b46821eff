/*
 * Keeps the generator's state in a heap block that the engine instance's slice points to. Opening
 * fills, links and warms up the block, RandomNext steps two pointers round it, and closing frees
 * it. The sequence is the same after each open because the seed is fixed.
 */
#include "engine/plugin/random/randomplugin.h"

#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"

namespace {
constexpr uint32_t kSeed = 0x9A319039u;
constexpr int32_t kLag = 3;
constexpr int32_t kWarmUp = 310;

int32_t s_offset = -1;

RandomGlobals* Globals(void* instance, int32_t offset) {
    return reinterpret_cast<RandomGlobals*>(static_cast<char*>(instance) + offset);
}
} // namespace

bool RandomPluginAttach() {
    s_offset = EngineRegisterPlugin(static_cast<int32_t>(sizeof(RandomGlobals)), PLUGIN_ID_RANDOM,
                                    RandomPluginOpen, RandomPluginClose);
    return s_offset >= 0;
}

void* RandomPluginOpen(void* instance, int32_t offset, int32_t) {
    RandomGlobals* g = Globals(instance, offset);
    auto* state = static_cast<uint32_t*>(EngineMalloc(RANDOM_STATE_WORDS * sizeof(uint32_t)));
    if (!state) return nullptr;
    state[0] = kSeed;
    for (int32_t i = 1; i < RANDOM_STATE_WORDS; ++i) state[i] = state[i - 1] * 1103515245u + 12345u;
    g->state = state;
    g->front = state + kLag;
    g->rear = state;
    g->end = state + RANDOM_STATE_WORDS;
    // RandomNext finds the slice through g_engine and s_offset, so the pointers and the offset
    // must be set before the warm-up, which throws away 310 numbers, ten per word.
    s_offset = offset;
    for (int32_t i = 0; i < kWarmUp; ++i) RandomNext();
    return instance;
}

void* RandomPluginClose(void* instance, int32_t offset, int32_t) {
    RandomGlobals* g = Globals(instance, offset);
    if (g->state) EngineFree(g->state);
    *g = RandomGlobals{};
    return instance;
}

// Each new word is the sum, modulo 2^32, of those made 31 and 3 steps before. The shift drops the
// lowest bit.
uint32_t RandomNext() {
    RandomGlobals* g = Globals(g_engine, s_offset);
    *g->front += *g->rear;
    const uint32_t result = *g->front >> 1;
    if (++g->front == g->end) g->front = g->state;
    if (++g->rear == g->end) g->rear = g->state;
    return result;
}
