// Watches the engine's memory table: while a PeakMemory lives, every block
// the engine allocates is recorded with its size, and the most bytes held at
// once by blocks made in that time is kept. Blocks made earlier and freed
// meanwhile are passed through uncounted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "engine/src/plcore/memory.h"

class PeakMemory {
public:
    PeakMemory() : previous_(*EngineGetMemoryFunctions()) {
        s_watch = this;
        *EngineGetMemoryFunctions() = MemoryFunctions{Alloc, Free, Realloc, Calloc};
    }
    ~PeakMemory() {
        *EngineGetMemoryFunctions() = previous_;
        s_watch = nullptr;
    }
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;

    uint64_t Peak() const { return peak_; }
    // The largest single request, met or refused.
    uint64_t LargestRequest() const { return largest_; }
    // What a read asked for at worst: the peak held or one refused request.
    uint64_t Worst() const { return std::max(peak_, largest_); }

    // The bound every reader keeps: a small multiple of its input plus a
    // fixed allowance for free-list blocks, headers and decoder state.
    static uint64_t Bound(size_t inputBytes, uint64_t multiple = 32, uint64_t fixed = 512 * 1024) {
        return multiple * inputBytes + fixed;
    }

private:
    static void Note(void* p, size_t size) {
        PeakMemory& w = *s_watch;
        if (!p) return;
        auto [it, fresh] = w.sizes_.try_emplace(p, size);
        if (!fresh) {
            w.live_ -= it->second;
            it->second = size;
        }
        w.live_ += size;
        w.peak_ = std::max(w.peak_, w.live_);
    }
    static void Forget(void* p) {
        PeakMemory& w = *s_watch;
        auto it = w.sizes_.find(p);
        if (it == w.sizes_.end()) return;
        w.live_ -= it->second;
        w.sizes_.erase(it);
    }
    static void Request(size_t size) {
        s_watch->largest_ = std::max<uint64_t>(s_watch->largest_, size);
    }
    static void* Alloc(size_t size) {
        Request(size);
        void* p = s_watch->previous_.memAlloc(size);
        Note(p, size);
        return p;
    }
    static void Free(void* p) {
        Forget(p);
        s_watch->previous_.memFree(p);
    }
    static void* Realloc(void* p, size_t size) {
        Request(size);
        void* q = s_watch->previous_.memRealloc(p, size);
        if (q) {
            if (p) Forget(p);
            Note(q, size);
        }
        return q;
    }
    static void* Calloc(size_t count, size_t size) {
        const uint64_t total = static_cast<uint64_t>(count) * size;
        Request(static_cast<size_t>(total));
        // The previous calloc may allocate through the table again: the
        // block is then noted once, with its whole size.
        void* p = s_watch->previous_.memCalloc(count, size);
        Note(p, static_cast<size_t>(total));
        return p;
    }

    static inline PeakMemory* s_watch = nullptr;
    MemoryFunctions previous_;
    std::unordered_map<void*, uint64_t> sizes_;
    uint64_t live_ = 0;
    uint64_t peak_ = 0;
    uint64_t largest_ = 0;
};
