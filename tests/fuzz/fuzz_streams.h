// Memory streams for fuzz targets: the input as a read stream, and what a
// write stream collected, dropped or handed out as a seed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"

namespace fuzz {

// `memory` must outlive the stream.
inline Stream* OpenInput(StreamMemory* memory, const uint8_t* data, size_t size) {
    *memory = StreamMemory{const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    return StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, memory);
}

inline Stream* OpenOutput() { return StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr); }

inline void DiscardOutput(Stream* s) {
    StreamMemory out{};
    StreamClose(s, &out);
    EngineFree(out.start);
}

inline void EmitOutput(void (*emit)(const char*, const uint8_t*, size_t), const char* name,
                       Stream* s) {
    StreamMemory out{};
    StreamClose(s, &out);
    emit(name, out.start, out.length);
    EngineFree(out.start);
}

} // namespace fuzz
