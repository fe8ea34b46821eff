// Memory asked for before it is read or written: every cache line of a
// byte range.
#pragma once

#include <cstddef>
#include <cstdint>

// Asks for the cache lines of the `bytes` at `p`, at most the first `most`;
// `ForWrite` when they are about to be written. Inlined always: GCC takes a
// function that only prefetches for one without effect and drops its calls.
template <bool ForWrite = false>
[[gnu::always_inline]] inline void PrefetchBytes(const void* p, size_t bytes,
                                                 size_t most = SIZE_MAX) {
    constexpr uintptr_t kLine = 64;
    const auto from = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = from + (bytes < most ? bytes : most);
    for (uintptr_t at = from & ~(kLine - 1); at < end; at += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(at), ForWrite ? 1 : 0);
}
