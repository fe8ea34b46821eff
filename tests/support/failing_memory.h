// Engine allocations that fail on purpose, for tests of the paths that meet
// a failed allocation: while an object lives, the engine's allocator, its
// reallocator and its zeroing allocator fail from the n-th call after
// FailAt(n) on (or that call alone), until Stop; the engine's own memory
// functions come back when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"

class FailingMemory {
public:
    enum class Mode { kFromThenOn, kThatOneAlone };

    explicit FailingMemory(Mode mode = Mode::kFromThenOn) {
        s_mode = mode;
        s_left = -1;
        s_real = g_engine->memory;
        g_engine->memory.memAlloc = [](size_t n) { return Take() ? s_real.memAlloc(n) : nullptr; };
        g_engine->memory.memRealloc = [](void* p, size_t n) {
            return Take() ? s_real.memRealloc(p, n) : nullptr;
        };
        g_engine->memory.memCalloc = [](size_t c, size_t n) {
            return Take() ? s_real.memCalloc(c, n) : nullptr;
        };
    }
    ~FailingMemory() {
        g_engine->memory = s_real;
        s_left = -1;
    }
    FailingMemory(const FailingMemory&) = delete;
    FailingMemory& operator=(const FailingMemory&) = delete;

    // The n-th allocation from now (0: the next) is the first to fail.
    void FailAt(int32_t n) { s_left = n; }
    // Every allocation succeeds again.
    void Stop() { s_left = -1; }

private:
    static bool Take() {
        if (s_left < 0) return true;
        if (s_left > 0) {
            --s_left;
            return true;
        }
        if (s_mode == Mode::kThatOneAlone) s_left = -1;
        return false;
    }
    static inline Mode s_mode = Mode::kFromThenOn;
    static inline int32_t s_left = -1;
    static inline MemoryFunctions s_real{};
};
