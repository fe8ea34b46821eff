// Chunk bytes for world-library tests: a little-endian byte writer, whole
// chunks with their headers, and a material list of plain materials.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/material.h"

namespace world_chunks {

struct Out {
    std::vector<uint8_t> b;
    Out& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Out& F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Out& U16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Out& V3(const Vector3& v) { return F32(v.x).F32(v.y).F32(v.z); }
    Out& Bytes(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

inline std::vector<uint8_t> Chunk(uint32_t type, const std::vector<uint8_t>& body,
                                  uint32_t version = LIBRARY_VERSION) {
    Out o;
    o.U32(type).U32(static_cast<uint32_t>(body.size()));
    o.U32(LibraryStampEncode(version, LIBRARY_BUILD));
    return o.Bytes(body).b;
}

// A material list of `count` materials with alpha 1 .. count, as a chunk;
// empty when it cannot be written.
inline std::vector<uint8_t> MaterialListChunk(int32_t count) {
    MaterialList list;
    MaterialListInitialize(&list);
    for (int32_t i = 0; i < count; ++i) {
        Material* m = MaterialCreate();
        m->color.alpha = static_cast<uint8_t>(i + 1);
        MaterialListAppendMaterial(&list, m);
        MaterialDestroy(m);
    }
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    const bool ok = MaterialListStreamWrite(&list, s) != nullptr;
    MaterialListDeinitialize(&list);
    StreamMemory out{};
    StreamClose(s, &out);
    std::vector<uint8_t> bytes;
    if (ok) bytes.assign(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

} // namespace world_chunks
