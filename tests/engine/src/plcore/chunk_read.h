// Reading one chunk out of bytes in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"

// Finds the chunk of `type` in the `size` bytes at `data` and hands the
// stream, standing at its payload, and the payload length to `read`;
// `read`'s result, or an empty one when the chunk is not there.
template <typename Read>
auto ReadChunk(const uint8_t* data, size_t size, uint32_t type, Read read)
    -> decltype(read(static_cast<Stream*>(nullptr), uint32_t{})) {
    decltype(read(static_cast<Stream*>(nullptr), uint32_t{})) result{};
    if (size > UINT32_MAX) return result;
    // A memory stream opened for reading never writes to its buffer.
    StreamMemory m{const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    if (!s) return result;
    uint32_t length = 0;
    if (StreamFindChunk(s, type, &length, nullptr)) result = read(s, length);
    StreamClose(s, nullptr);
    return result;
}
template <typename Read>
auto ReadChunk(std::vector<uint8_t>& bytes, uint32_t type, Read read) {
    return ReadChunk(bytes.data(), bytes.size(), type, read);
}
