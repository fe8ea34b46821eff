// Streams: the engine's byte streams over a file handle, a named file, a
// memory buffer or caller callbacks. File access goes through the engine's
// file-system table.
#pragma once

#include <cstdint>

enum StreamType : int32_t {
    STREAM_TYPE_NONE = 0,
    STREAM_TYPE_FILE = 1,     // a file handle the caller opened
    STREAM_TYPE_FILENAME = 2, // a file the stream opens by name
    STREAM_TYPE_MEMORY = 3,
    STREAM_TYPE_CUSTOM = 4,
};

enum StreamAccess : int32_t {
    STREAM_ACCESS_NONE = 0,
    STREAM_ACCESS_READ = 1,
    STREAM_ACCESS_WRITE = 2,
    STREAM_ACCESS_APPEND = 3,
};

// A memory buffer given to a memory stream (read, append) or handed back by
// `StreamClose` (write, append; the caller then frees it with the engine's free).
struct StreamMemory {
    uint8_t* start;
    uint32_t length;
};

using StreamCustomClose = void (*)(void* userData);
using StreamCustomRead = uint32_t (*)(void* userData, void* buffer, uint32_t length);
using StreamCustomWrite = bool (*)(void* userData, const void* buffer, uint32_t length);
using StreamCustomSkip = bool (*)(void* userData, uint32_t length);

struct StreamCustom {
    StreamCustomClose close;
    StreamCustomRead read;
    StreamCustomWrite write;
    StreamCustomSkip skip;
    void* userData;
};

// Memory source: for reading, length is the data length; for writing and
// appending, length is the buffer's capacity and position the data written.
struct StreamMemorySource {
    uint32_t position;
    uint32_t length;
    uint8_t* buffer;
};

struct Stream {
    int32_t type;
    int32_t access;
    union {
        void* file;
        StreamMemorySource memory;
        StreamCustom custom;
    } source;
    uint32_t engineAllocated;
    // Bytes read, written or skipped since the stream opened; lets a reader
    // check how much a nested reader consumed.
    uint64_t transferred;
    // File streams opened for reading: the file's size less the position at
    // open, so the bytes left are `readable - transferred`.
    uint64_t readable;
};

// Memory streams grow by this many bytes (or by a larger request).
constexpr uint32_t STREAM_MEMORY_GROWTH = 512;

Stream* StreamOpen(int32_t type, int32_t access, const void* argument);
bool StreamClose(Stream* stream, StreamMemory* out);
uint32_t StreamRead(Stream* stream, void* buffer, uint32_t length);
Stream* StreamWrite(Stream* stream, const void* buffer, uint32_t length);
Stream* StreamSkip(Stream* stream, uint32_t length);

// Bytes left to read: the rest of a memory buffer or of a file opened for
// reading. Custom streams cannot tell: STREAM_SIZE_UNKNOWN.
constexpr uint64_t STREAM_SIZE_UNKNOWN = UINT64_MAX;
uint64_t StreamBytesLeft(const Stream* stream);
// True when `bytes` more bytes can be read; otherwise posts the end of the
// stream. Readers check counts from a file with it before allocating.
bool StreamHasBytes(const Stream* stream, uint64_t bytes);

void* StreamModuleOpen(void* instance, int32_t offset, int32_t size);
void* StreamModuleClose(void* instance, int32_t offset, int32_t size);
