/*
 * Moves little-endian 32-bit data between memory and a stream, and reads and writes the chunk
 * headers that frame it. A header is three words: type, payload length and a stamp packing version
 * and build. A reader finds a chunk first, which leaves the stream at its payload, then takes the
 * payload through a StructReader, whose remaining byte count stops it from running past its
 * budget. Array writes convert through a stack buffer, while array reads convert in place.
 */
#include "engine/src/plcore/binary.h"

#include <bit>
#include <cstring>

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"

namespace {
// Must stay a multiple of 4: SwapWords works on whole words, so a block ending inside a word would
// leave that word unconverted on big-endian machines.
constexpr uint32_t kConvertBytes = 256;

// Turns whole 32-bit words between file order (little-endian) and the
// machine's; a no-op on little-endian machines. Trailing bytes stay.
void SwapWords(uint8_t* bytes, uint32_t byteCount) {
    if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t i = 0; i + 4 <= byteCount; i += 4) {
            uint32_t v;
            std::memcpy(&v, bytes + i, 4);
            WriteU32LE(bytes + i, v);
        }
    } else {
        (void)bytes;
        (void)byteCount;
    }
}

// Converts a copy because the caller's values are const. A failed write returns null, though
// earlier blocks may already be in the stream.
Stream* WriteConverted(Stream* stream, const void* values, uint32_t byteCount) {
    const auto* src = static_cast<const uint8_t*>(values);
    uint8_t buffer[kConvertBytes];
    while (byteCount > 0) {
        const uint32_t n = byteCount < kConvertBytes ? byteCount : kConvertBytes;
        std::memcpy(buffer, src, n);
        SwapWords(buffer, n);
        if (!StreamWrite(stream, buffer, n)) return nullptr;
        src += n;
        byteCount -= n;
    }
    return stream;
}
} // namespace

float ReadF32LE(const uint8_t* p) { return std::bit_cast<float>(ReadU32LE(p)); }
void WriteF32LE(uint8_t* p, float v) { WriteU32LE(p, std::bit_cast<uint32_t>(v)); }

uint32_t LibraryStampEncode(uint32_t version, uint32_t build) {
    // Bits 6 and 7 of the version are not stored. For example, version 0x36003 gives 0x60 in the
    // top ten bits and 3 in the next six, so the stamp is 0x18030000 plus the build.
    return (((version + 0x10000) >> 8) & 0x3FF) << 22 | (version & 0x3F) << 16 | (build & 0xFFFF);
}

void LibraryStampDecode(uint32_t stamp, uint32_t* version, uint32_t* build) {
    uint32_t v, b;
    // An empty upper half marks the short form, which holds only version bits above the low eight:
    // 0x310 becomes version 0x31000, build 0.
    if ((stamp & 0xFFFF0000u) == 0) {
        v = stamp << 8;
        b = 0;
    } else {
        // Adding 0x30000 undoes the wrap made by the encoder's 0x10000 offset and ten-bit mask:
        // 0x1803 in the upper half gives 0x6000 + 0x30000, then | 3, so 0x36003.
        v = (((stamp >> 14) & 0x3FF00) + 0x30000) | ((stamp >> 16) & 0x3F);
        b = stamp & 0xFFFF;
    }
    if (version) *version = v;
    if (build) *build = b;
}

bool StreamReadChunkHeader(Stream* stream, uint32_t* type, uint32_t* length, uint32_t* version,
                           uint32_t* build) {
    uint8_t bytes[CHUNK_HEADER_SIZE];
    if (StreamRead(stream, bytes, CHUNK_HEADER_SIZE) != CHUNK_HEADER_SIZE) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return false;
    }
    if (type) *type = ReadU32LE(bytes);
    if (length) *length = ReadU32LE(bytes + 4);
    LibraryStampDecode(ReadU32LE(bytes + 8), version, build);
    return true;
}

Stream* StreamWriteChunkHeader(Stream* stream, uint32_t type, uint32_t length, uint32_t version,
                               uint32_t build) {
    uint8_t bytes[CHUNK_HEADER_SIZE];
    WriteU32LE(bytes, type);
    WriteU32LE(bytes + 4, length);
    WriteU32LE(bytes + 8, LibraryStampEncode(version, build));
    return StreamWrite(stream, bytes, CHUNK_HEADER_SIZE);
}

// The stream must stand at a chunk header. Chunks of other types are skipped whole, so nested ones
// are not searched. The outputs are written only on success.
bool StreamFindChunk(Stream* stream, uint32_t type, uint32_t* length, uint32_t* version) {
    uint32_t foundType, foundLength, foundVersion;
    if (!StreamReadChunkHeader(stream, &foundType, &foundLength, &foundVersion, nullptr)) {
        return false;
    }
    while (foundType != type) {
        if (!StreamSkip(stream, foundLength)) return false;
        if (!StreamReadChunkHeader(stream, &foundType, &foundLength, &foundVersion, nullptr)) {
            return false;
        }
    }
    if (foundVersion < LIBRARY_VERSION_MIN || foundVersion > LIBRARY_VERSION_MAX) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return false;
    }
    // A payload longer than what the stream still holds is damage; refusing it
    // here bounds every count a reader checks against the chunk's length.
    if (!StreamHasBytes(stream, foundLength)) return false;
    // Only a warning: the chunk is still accepted, so this posted error alone does not mean the
    // search failed.
    if (foundVersion <= LIBRARY_VERSION_WARN_MAX) ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
    if (length) *length = foundLength;
    if (version) *version = foundVersion;
    return true;
}

Stream* StreamWriteReals(Stream* stream, const float* values, uint32_t byteCount) {
    return WriteConverted(stream, values, byteCount);
}

Stream* StreamWriteInt32s(Stream* stream, const void* values, uint32_t byteCount) {
    return WriteConverted(stream, values, byteCount);
}

// byteCount is in bytes, not elements. After a short read the buffer may hold partial, unconverted
// data.
Stream* StreamReadInt32s(Stream* stream, void* values, uint32_t byteCount) {
    const uint32_t got = StreamRead(stream, values, byteCount);
    if (got != byteCount) {
        // A short array is a failure: the stream has said why (end of data or
        // a failed read) and the first error stands.
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    SwapWords(static_cast<uint8_t*>(values), byteCount);
    return stream;
}

bool StructReader::Read(void* buffer, uint64_t length) {
    // Compared in 64 bits, before the narrowing cast below; an oversized request consumes neither
    // budget nor stream.
    if (length > left) return false;
    left -= length;
    return length == 0 || StreamRead(stream, buffer, static_cast<uint32_t>(length)) == length;
}

bool StructReader::ReadInt32s(void* buffer, uint64_t length) {
    if (length > left) return false;
    // The budget is charged before the read, so a failed read still uses it up. A zero length
    // succeeds without touching the stream or the buffer.
    left -= length;
    return length == 0 || StreamReadInt32s(stream, buffer, static_cast<uint32_t>(length));
}
