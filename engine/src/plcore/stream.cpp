/*
 * Offers one set of open, read, write, skip and close calls over four kinds of source, switching
 * on the stream's type in each call. Records come from a free list whose pointer sits inside the
 * engine instance at `s_streamOffset`, so StreamOpen gives null until StreamModuleOpen has run.
 * File work goes through the engine's file-system table, while memory streams track their own
 * position and grow as they are written. Successful transfers add to `transferred`, which
 * StreamBytesLeft subtracts from the file size measured at open. StreamClose ends the use of the
 * source and gives the record back.
 */
#include "engine/src/plcore/stream.h"

#include <cstdio>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"

namespace {
constexpr uint32_t kStreamsPerBlock = 16;

FreeList s_streamListRecord;
// Byte offset of the list pointer within the engine instance; negative until the module is first
// opened or closed.
int32_t s_streamOffset = -1;
int32_t s_streamOpenCount = 0;

// Returns a reference, so that opening and closing the module can set the slot as well as read it.
FreeList*& StreamList(void* instance) {
    return *reinterpret_cast<FreeList**>(static_cast<char*>(instance) + s_streamOffset);
}

// Null when the module is not open or there is no engine; StreamOpen then fails and Release frees
// nothing.
FreeList* CurrentList() {
    if (s_streamOpenCount == 0 || s_streamOffset < 0 || !g_engine) return nullptr;
    return StreamList(g_engine);
}

// A record not taken from the free list is left alone, as its memory belongs to someone else.
void Release(Stream* stream) {
    if (!stream->engineAllocated) return;
    if (FreeList* list = CurrentList()) EngineFreeListFree(list, stream);
}

// Appending starts with position equal to length, so the buffer counts as full and the first
// non-empty write reallocates it. That buffer must therefore come from the engine's allocator.
// Appending 20 bytes to 100 starts at position 100 of 100, grows the capacity to 612 and ends at
// position 120.
bool OpenMemory(Stream* stream, int32_t access, const StreamMemory* memory) {
    StreamMemorySource& m = stream->source.memory;
    switch (access) {
    case STREAM_ACCESS_READ:
    case STREAM_ACCESS_APPEND:
        // A null start is accepted with length 0, which describes an empty buffer.
        if (!memory || (!memory->start && memory->length != 0)) {
            ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
            return false;
        }
        m.buffer = memory->start;
        m.length = memory->length;
        m.position = (access == STREAM_ACCESS_READ) ? 0 : memory->length;
        return true;
    case STREAM_ACCESS_WRITE:
        // The buffer is allocated by the first write, so a stream closed unwritten hands back a
        // null start and length 0.
        m = StreamMemorySource{0, 0, nullptr};
        return true;
    default:
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_ACCESS);
        return false;
    }
}

bool OpenFileName(Stream* stream, int32_t access, const char* name) {
    const char* mode = nullptr;
    switch (access) {
    case STREAM_ACCESS_READ:
        mode = "rb";
        break;
    case STREAM_ACCESS_WRITE:
        mode = "wb";
        break;
    case STREAM_ACCESS_APPEND:
        mode = "ab";
        break;
    default:
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_ACCESS);
        ErrorPost(ERR_ID_CORE, ERR_FILE_OPEN);
        return false;
    }
    // A missing name takes the same failure path as a file that cannot be opened.
    void* handle = name ? g_engine->fileSystem.fsOpen(name, mode) : nullptr;
    if (!handle) {
        ErrorPost(ERR_ID_CORE, ERR_FILE_OPEN);
        return false;
    }
    stream->source.file = handle;
    return true;
}

// The bytes from a file's position to its end, or STREAM_SIZE_UNKNOWN when
// the file cannot seek.
uint64_t FileReadable(void* handle) {
    FileSystemFunctions& fs = g_engine->fileSystem;
    const long at = fs.fsTell(handle);
    if (at < 0 || fs.fsSeek(handle, 0, SEEK_END) != 0) return STREAM_SIZE_UNKNOWN;
    const long end = fs.fsTell(handle);
    // The seek back is essential: the caller's reads must begin where the handle stood. For a
    // 1000-byte file standing at 200, the result is 800.
    if (fs.fsSeek(handle, at, SEEK_SET) != 0 || end < at) return STREAM_SIZE_UNKNOWN;
    return static_cast<uint64_t>(end - at);
}

// The end of the readable data of a memory stream: a stream being written
// holds nothing readable past what was written.
uint32_t MemoryEnd(const Stream* stream) {
    const StreamMemorySource& m = stream->source.memory;
    // Under write and append access `length` is capacity, and the part beyond `position` is
    // uninitialised. Since the end equals the position there, reads from such a stream yield 0
    // bytes.
    return stream->access == STREAM_ACCESS_READ ? m.length : m.position;
}

// Makes room first and copies last, so a failed allocation leaves the position and the data
// already written as they were.
Stream* MemoryWrite(Stream* stream, const void* buffer, uint32_t length) {
    StreamMemorySource& m = stream->source.memory;
    // A stream opened for reading does not own its buffer.
    if (stream->access == STREAM_ACCESS_READ) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_ACCESS);
        return nullptr;
    }
    if (!m.buffer) {
        auto* fresh = static_cast<uint8_t*>(EngineMalloc(STREAM_MEMORY_GROWTH));
        if (!fresh) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        m.buffer = fresh;
        m.length = STREAM_MEMORY_GROWTH;
    }
    // Position never exceeds length, so this subtraction cannot wrap, whereas adding `length` to
    // the position could.
    if (m.length - m.position < length) {
        // The sum is taken in 64 bits so that passing the 32-bit limit can be detected. With
        // capacity 512 and position 500, writing 100 bytes grows the buffer by 512 to 1024, while
        // writing 2000 grows it by 2000 to 2512.
        const uint64_t grown = static_cast<uint64_t>(m.length) +
                               (length >= STREAM_MEMORY_GROWTH ? length : STREAM_MEMORY_GROWTH);
        if (grown > UINT32_MAX) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        // The result goes to a separate pointer, so the stream keeps its old buffer and length if
        // growing fails.
        auto* bigger = static_cast<uint8_t*>(EngineRealloc(m.buffer, static_cast<size_t>(grown)));
        if (!bigger) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        m.buffer = bigger;
        m.length = static_cast<uint32_t>(grown);
    }
    if (length != 0) std::memcpy(m.buffer + m.position, buffer, length);
    m.position += length;
    return stream;
}
} // namespace

// The open count rises only after the list has been stored, so a failed open does not make the
// module count as open.
void* StreamModuleOpen(void* instance, int32_t offset, int32_t) {
    s_streamOffset = offset;
    FreeList* list = FreeListCreate(sizeof(Stream), kStreamsPerBlock, 0, 1, &s_streamListRecord);
    if (!list) return nullptr;
    StreamList(instance) = list;
    ++s_streamOpenCount;
    return instance;
}

// Clearing the slot matters as much as destroying the list: CurrentList would otherwise hand out a
// dead pointer if the count were still above zero.
void* StreamModuleClose(void* instance, int32_t offset, int32_t) {
    s_streamOffset = offset;
    FreeList*& list = StreamList(instance);
    if (list) FreeListDestroy(list);
    list = nullptr;
    if (s_streamOpenCount > 0) --s_streamOpenCount;
    return instance;
}

// The record is allocated before the source is opened, and every failure after that point returns
// it to the list.
Stream* StreamOpen(int32_t type, int32_t access, const void* argument) {
    FreeList* list = CurrentList();
    if (!list) return nullptr;
    auto* stream = static_cast<Stream*>(EngineFreeListAlloc(list));
    if (!stream) return nullptr;
    std::memset(static_cast<void*>(stream), 0, sizeof(Stream));
    stream->type = type;
    stream->access = access;
    stream->engineAllocated = 1;

    bool ok = false;
    switch (type) {
    case STREAM_TYPE_FILE:
        // Asking for the position doubles as a test of the handle: one that reports -1 is refused.
        ok = argument && g_engine->fileSystem.fsTell(const_cast<void*>(argument)) != -1;
        if (ok) stream->source.file = const_cast<void*>(argument);
        break;
    case STREAM_TYPE_FILENAME:
        ok = OpenFileName(stream, access, static_cast<const char*>(argument));
        break;
    case STREAM_TYPE_MEMORY:
        ok = OpenMemory(stream, access, static_cast<const StreamMemory*>(argument));
        break;
    case STREAM_TYPE_CUSTOM:
        if (argument) {
            // The callbacks are copied, so the caller's StreamCustom may go away after the call,
            // but what `userData` points to must stay valid while the callbacks use it.
            stream->source.custom = *static_cast<const StreamCustom*>(argument);
            ok = true;
        } else {
            ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        }
        break;
    default:
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_TYPE);
        break;
    }
    if (!ok) {
        // Only the record needs undoing, because no failed case leaves a file that the stream
        // itself opened.
        EngineFreeListFree(list, stream);
        return nullptr;
    }
    stream->readable = STREAM_SIZE_UNKNOWN;
    // The size is measured once here, so later StreamBytesLeft calls need no seeking. Files opened
    // for other access keep the unknown size.
    if ((type == STREAM_TYPE_FILE || type == STREAM_TYPE_FILENAME) &&
        access == STREAM_ACCESS_READ) {
        stream->readable = FileReadable(stream->source.file);
    }
    return stream;
}

// A failed file close returns false, but the record is released all the same, so the stream must
// not be used again.
bool StreamClose(Stream* stream, StreamMemory* out) {
    if (!stream) return false;
    bool result = true;
    switch (stream->type) {
    // The handle was opened by the caller and stays open for the caller to close.
    case STREAM_TYPE_FILE:
        break;
    case STREAM_TYPE_FILENAME:
        result = g_engine->fileSystem.fsClose(stream->source.file) == 0;
        break;
    case STREAM_TYPE_MEMORY:
        // The reported length is the bytes written, not the capacity. For a stream opened for
        // reading, `out` is left untouched, since the buffer was the caller's all along.
        if (stream->access != STREAM_ACCESS_READ && out) {
            out->start = stream->source.memory.buffer;
            out->length = stream->source.memory.position;
        }
        break;
    case STREAM_TYPE_CUSTOM:
        if (stream->source.custom.close)
            stream->source.custom.close(stream->source.custom.userData);
        break;
    default:
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_TYPE);
        return false;
    }
    Release(stream);
    return result;
}

// Returns the bytes actually delivered, which may be fewer than asked; a short read still counts
// towards `transferred`.
uint32_t StreamRead(Stream* stream, void* buffer, uint32_t length) {
    uint32_t count = 0;
    switch (stream->type) {
    case STREAM_TYPE_FILE:
    case STREAM_TYPE_FILENAME: {
        void* handle = stream->source.file;
        // An item size of 1 makes the result a count of bytes, which can be compared with `length`
        // directly.
        count = static_cast<uint32_t>(g_engine->fileSystem.fsRead(buffer, 1, length, handle));
        if (count < length) {
            ErrorPost(ERR_ID_CORE,
                      g_engine->fileSystem.fsEof(handle) ? ERR_END_OF_STREAM : ERR_READ_FAILED);
        }
        break;
    }
    case STREAM_TYPE_MEMORY: {
        StreamMemorySource& m = stream->source.memory;
        const uint32_t end = MemoryEnd(stream);
        const uint32_t remaining = end > m.position ? end - m.position : 0;
        count = length;
        // A request beyond the end delivers what is left: with 10 bytes remaining and 16 asked
        // for, 10 are copied and the end of the stream is posted.
        if (remaining < length) {
            ErrorPost(ERR_ID_CORE, ERR_END_OF_STREAM);
            count = remaining;
        }
        if (count != 0) std::memcpy(buffer, m.buffer + m.position, count);
        m.position += count;
        break;
    }
    case STREAM_TYPE_CUSTOM:
        if (stream->source.custom.read) {
            count = stream->source.custom.read(stream->source.custom.userData, buffer, length);
            // Keeps a callback that reports too much from pushing `transferred` past what was
            // asked for.
            if (count > length) count = length;
        }
        break;
    default:
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_TYPE);
        return 0;
    }
    stream->transferred += count;
    return count;
}

// Returns null on failure without raising `transferred`, even if a file took part of the data.
Stream* StreamWrite(Stream* stream, const void* buffer, uint32_t length) {
    switch (stream->type) {
    case STREAM_TYPE_FILE:
    case STREAM_TYPE_FILENAME:
        if (g_engine->fileSystem.fsWrite(buffer, 1, length, stream->source.file) != length) {
            ErrorPost(ERR_ID_CORE, ERR_WRITE_FAILED);
            return nullptr;
        }
        break;
    case STREAM_TYPE_MEMORY:
        if (!MemoryWrite(stream, buffer, length)) return nullptr;
        break;
    case STREAM_TYPE_CUSTOM:
        if (!stream->source.custom.write ||
            !stream->source.custom.write(stream->source.custom.userData, buffer, length)) {
            return nullptr;
        }
        break;
    default:
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_TYPE);
        return nullptr;
    }
    stream->transferred += length;
    return stream;
}

// A zero skip succeeds before the type is looked at, so it needs no skip callback on a custom
// stream.
Stream* StreamSkip(Stream* stream, uint32_t length) {
    if (length == 0) return stream;
    switch (stream->type) {
    case STREAM_TYPE_FILE:
    case STREAM_TYPE_FILENAME: {
        void* handle = stream->source.file;
        if (g_engine->fileSystem.fsSeek(handle, static_cast<long>(length), SEEK_CUR) != 0) {
            if (g_engine->fileSystem.fsEof(handle)) ErrorPost(ERR_ID_CORE, ERR_END_OF_STREAM);
            return nullptr;
        }
        break;
    }
    case STREAM_TYPE_MEMORY: {
        StreamMemorySource& m = stream->source.memory;
        const uint32_t end = MemoryEnd(stream);
        // The first test keeps the subtraction in the second from wrapping.
        if (end < m.position || end - m.position < length) {
            // A skip that is too long still uses up the rest of a read stream, though
            // `transferred` does not count those bytes.
            if (stream->access == STREAM_ACCESS_READ) m.position = end;
            ErrorPost(ERR_ID_CORE, ERR_END_OF_STREAM);
            return nullptr;
        }
        m.position += length;
        break;
    }
    case STREAM_TYPE_CUSTOM:
        if (!stream->source.custom.skip ||
            !stream->source.custom.skip(stream->source.custom.userData, length)) {
            return nullptr;
        }
        break;
    default:
        ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_TYPE);
        return nullptr;
    }
    stream->transferred += length;
    return stream;
}

uint64_t StreamBytesLeft(const Stream* stream) {
    switch (stream->type) {
    case STREAM_TYPE_FILE:
    case STREAM_TYPE_FILENAME:
        if (stream->readable == STREAM_SIZE_UNKNOWN) return STREAM_SIZE_UNKNOWN;
        // A seek can carry a file beyond its end, leaving `transferred` above `readable`; the
        // answer is then 0 instead of a wrapped difference.
        return stream->readable > stream->transferred ? stream->readable - stream->transferred : 0;
    case STREAM_TYPE_MEMORY: {
        const uint32_t end = MemoryEnd(stream);
        const uint32_t at = stream->source.memory.position;
        return end > at ? end - at : 0;
    }
    default:
        return STREAM_SIZE_UNKNOWN;
    }
}

bool StreamHasBytes(const Stream* stream, uint64_t bytes) {
    const uint64_t left = StreamBytesLeft(stream);
    // An unknown size passes, so custom streams are not turned away here; for them a shortage
    // shows up only in the read itself.
    if (left == STREAM_SIZE_UNKNOWN || bytes <= left) return true;
    ErrorPost(ERR_ID_CORE, ERR_END_OF_STREAM);
    return false;
}
