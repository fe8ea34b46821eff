// Binary chunks: the 12-byte chunk header with its library stamp, finding a
// chunk in a stream, and the array helpers chunk bodies use. Every value is
// little-endian with a fixed width.
#pragma once

#include <cstdint>

struct Stream;

// Chunk types.
constexpr uint32_t CHUNK_STRUCT = 0x01;
constexpr uint32_t CHUNK_STRING = 0x02;
constexpr uint32_t CHUNK_EXTENSION = 0x03;
constexpr uint32_t CHUNK_CAMERA = 0x05;
constexpr uint32_t CHUNK_TEXTURE = 0x06;
constexpr uint32_t CHUNK_MATERIAL = 0x07;
constexpr uint32_t CHUNK_MATERIAL_LIST = 0x08;
constexpr uint32_t CHUNK_WORLD_SECTOR = 0x09;
constexpr uint32_t CHUNK_PLANE_SECTOR = 0x0A;
constexpr uint32_t CHUNK_WORLD = 0x0B;
constexpr uint32_t CHUNK_SPLINE = 0x0C;
constexpr uint32_t CHUNK_MATRIX = 0x0D;
constexpr uint32_t CHUNK_FRAME_LIST = 0x0E;
constexpr uint32_t CHUNK_GEOMETRY = 0x0F;
constexpr uint32_t CHUNK_CLUMP = 0x10;
constexpr uint32_t CHUNK_LIGHT = 0x12;
constexpr uint32_t CHUNK_UNICODE_STRING = 0x13;
constexpr uint32_t CHUNK_ATOMIC = 0x14;
constexpr uint32_t CHUNK_TEXTURE_NATIVE = 0x15;
constexpr uint32_t CHUNK_TEX_DICTIONARY = 0x16;
constexpr uint32_t CHUNK_GEOMETRY_LIST = 0x1A;
constexpr uint32_t CHUNK_ANIMATION = 0x1B;
constexpr uint32_t CHUNK_PARTICLEDEF = 0x25;

// Sub-chunk types of extension chunks: the ids of the plugins that own them.
constexpr uint32_t PLUGIN_PIPELINE_OWNER = 0x1F;
constexpr uint32_t PLUGIN_ID_LODATOMIC = 0x112;
constexpr uint32_t PLUGIN_ID_SKIN = 0x116;
constexpr uint32_t PLUGIN_ID_COLLISION = 0x11D;
constexpr uint32_t PLUGIN_ID_HANIM = 0x11E;
constexpr uint32_t PLUGIN_ID_USERDATA = 0x11F;
constexpr uint32_t PLUGIN_ID_MATFX = 0x120;
constexpr uint32_t PLUGIN_ID_PVS = 0x12A;
constexpr uint32_t PLUGIN_ID_PARTICLES = 0x130;
constexpr uint32_t PLUGIN_MESH_STREAM = 0x50E;
constexpr uint32_t PLUGIN_NATIVE_DATA = 0x510;

// Header size in bytes.
constexpr uint32_t CHUNK_HEADER_SIZE = 12;

// What every writer stamps, and the versions readers accept.
constexpr uint32_t LIBRARY_VERSION = 0x35000;
constexpr uint32_t LIBRARY_BUILD = 0xFFFF;
constexpr uint32_t LIBRARY_VERSION_MIN = 0x31000;
constexpr uint32_t LIBRARY_VERSION_MAX = 0x35000;
// Versions up to this one are accepted with a warning.
constexpr uint32_t LIBRARY_VERSION_WARN_MAX = 0x33000;

// The stamp word of a header, and back.
uint32_t LibraryStampEncode(uint32_t version, uint32_t build);
void LibraryStampDecode(uint32_t stamp, uint32_t* version, uint32_t* build);

// Little-endian words in a byte buffer.
inline uint32_t ReadU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void WriteU32LE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
float ReadF32LE(const uint8_t* p);
void WriteF32LE(uint8_t* p, float v);

// Any out pointer may be null.
bool StreamReadChunkHeader(Stream* stream, uint32_t* type, uint32_t* length, uint32_t* version,
                           uint32_t* build);
Stream* StreamWriteChunkHeader(Stream* stream, uint32_t type, uint32_t length, uint32_t version,
                               uint32_t build);
// Skips chunks of other types; on success the stream stands at the payload.
bool StreamFindChunk(Stream* stream, uint32_t type, uint32_t* length, uint32_t* version);

// 32-bit arrays (integers or floats) in file order.
Stream* StreamWriteReals(Stream* stream, const float* values, uint32_t byteCount);
Stream* StreamWriteInt32s(Stream* stream, const void* values, uint32_t byteCount);
Stream* StreamReadInt32s(Stream* stream, void* values, uint32_t byteCount);

// Bounded reads inside a struct chunk: `left` is what remains of its payload;
// a read past it fails without touching the stream.
struct StructReader {
    Stream* stream;
    uint64_t left;
    bool Read(void* buffer, uint64_t length);
    // 32-bit words in file order (StreamReadInt32s).
    bool ReadInt32s(void* buffer, uint64_t length);
};
