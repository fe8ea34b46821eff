// The engine's random numbers: an additive lagged-Fibonacci generator over 31
// words, seeded the same way at every engine open.
#pragma once

#include <cstdint>

constexpr uint32_t PLUGIN_ID_RANDOM = 0x10C;

// Words of generator state.
constexpr int32_t RANDOM_STATE_WORDS = 31;

// The plugin's slice of the engine instance.
struct RandomGlobals {
    uint32_t* state;
    uint32_t* front;
    uint32_t* rear;
    uint32_t* end;
};

// Call after EngineInit and before the engine opens.
bool RandomPluginAttach();
void* RandomPluginOpen(void* instance, int32_t offset, int32_t size);
void* RandomPluginClose(void* instance, int32_t offset, int32_t size);

// The next number, 0 to 2^31 - 1. Only while the plugin is open.
uint32_t RandomNext();
