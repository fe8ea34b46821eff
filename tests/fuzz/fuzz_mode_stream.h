// Helpers of the fuzz targets whose first input byte picks how the rest is
// read: the rest as an engine memory stream, and seeds made of a mode byte
// and a writer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"

using FuzzStreamReader = void (*)(Stream* stream);

// Reads the input after its first byte with `zero` when that byte is 0 and
// with `other` otherwise; the engine error left behind is cleared.
inline void FuzzReadWithMode(const uint8_t* data, size_t size, FuzzStreamReader zero,
                             FuzzStreamReader other) {
    if (size < 1) return;
    StreamMemory m{const_cast<uint8_t*>(data + 1), static_cast<uint32_t>(size - 1)};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    if (!s) return;
    (data[0] == 0 ? zero : other)(s);
    StreamClose(s, nullptr);
    EngineError e;
    ErrorGetAndClear(&e);
}

using FuzzEmit = void (*)(const char* name, const uint8_t* data, size_t size);

inline void FuzzEmitWithMode(FuzzEmit emit, const char* name, uint8_t mode, const uint8_t* bytes,
                             size_t size) {
    std::vector<uint8_t> seed{mode};
    seed.insert(seed.end(), bytes, bytes + size);
    emit(name, seed.data(), seed.size());
}
