// Little-endian fields appended to a byte buffer, for the file formats the
// generator lays out itself.
#pragma once

#include <cstring>

#include "tools/mkdata/output.h"

namespace mkdata {

struct ByteWriter {
    Bytes b;
    void U16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Four(const char* tag) { b.insert(b.end(), tag, tag + 4); }
    void Append(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
};

} // namespace mkdata
