/*
 * Moves plugin data between objects and streams, and attaches the stream callbacks to entries that
 * are already registered. Reading finds the extension chunk, then matches each sub-chunk to a
 * plugin by id while counting down the bytes that remain. Writing first asks the plugins for their
 * sizes, because the extension header carries the total ahead of the data. Both directions use the
 * stream's `transferred` count to check what a plugin's callback really consumed or produced.
 */
#include "engine/src/plcore/tkbin.h"

#include <climits>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"

namespace {
// Reads the header of the next sub-chunk, which must fit in `remaining` bytes
// of the extension together with its payload.
bool ReadSubChunkHeader(Stream* stream, uint32_t remaining, uint32_t* type, uint32_t* length) {
    // Without this test the subtraction of the header size below could wrap and let an oversized
    // length through.
    if (remaining < CHUNK_HEADER_SIZE) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return false;
    }
    if (!StreamReadChunkHeader(stream, type, length, nullptr, nullptr)) return false;
    // The upper limit exists because the length is handed to the plugin as an int32_t.
    if (*length > remaining - CHUNK_HEADER_SIZE || *length > static_cast<uint32_t>(INT32_MAX)) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return false;
    }
    return StreamHasBytes(stream, *length);
}

// Lets a plugin read its payload, then leaves the stream at the payload's end.
bool ReadPluginPayload(const PluginEntry* entry, Stream* stream, uint32_t length, void* object) {
    // The difference in `transferred` shows how much the callback consumed, whichever stream calls
    // it used.
    const uint64_t start = stream->transferred;
    if (!entry->read(stream, static_cast<int32_t>(length), object, entry->offset, entry->size)) {
        ErrorPost(ERR_ID_CORE, ERR_PLUGIN_REFUSED); // the plugin's own error stands
        return false;
    }
    const uint64_t used = stream->transferred - start;
    if (used > length) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return false;
    }
    // Since `used` is at most `length` here, the subtraction cannot wrap. A plugin that read 28
    // bytes of a 40-byte payload has the other 12 skipped.
    return StreamSkip(stream, static_cast<uint32_t>(length - used)) != nullptr;
}

bool FindExtension(Stream* stream, uint32_t* length) {
    uint32_t version = 0;
    if (!StreamFindChunk(stream, CHUNK_EXTENSION, length, &version)) return false;
    if (version < LIBRARY_VERSION_MIN || version > LIBRARY_VERSION_MAX) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return false;
    }
    return true;
}
} // namespace

// The plugin must already be registered: an unknown id gives -1, otherwise the result is its data
// offset. A null `read` makes its sub-chunks be skipped, and a null `getSize` leaves it out of
// writing.
int32_t PluginRegistrySetStreamCallbacks(PluginRegistry* registry, uint32_t id,
                                         PluginStreamRead read, PluginStreamWrite write,
                                         PluginStreamGetSize getSize) {
    PluginEntry* entry = PluginRegistryFindEntry(registry, id);
    if (!entry) return -1;
    entry->read = read;
    entry->write = write;
    entry->getSize = getSize;
    return entry->offset;
}

int32_t PluginRegistrySetStreamAlwaysCallback(PluginRegistry* registry, uint32_t id,
                                              PluginStreamAlways always) {
    PluginEntry* entry = PluginRegistryFindEntry(registry, id);
    if (!entry) return -1;
    entry->always = always;
    return entry->offset;
}

int32_t PluginRegistrySetStreamRightsCallback(PluginRegistry* registry, uint32_t id,
                                              PluginStreamRights rights) {
    PluginEntry* entry = PluginRegistryFindEntry(registry, id);
    if (!entry) return -1;
    entry->rights = rights;
    return entry->offset;
}

PluginRegistry* PluginRegistryReadExtension(PluginRegistry* registry, Stream* stream,
                                            void* object) {
    uint32_t remaining = 0;
    if (!FindExtension(stream, &remaining)) return nullptr;
    // Every accepted sub-chunk fits in `remaining` with its header, so the count falls to exactly
    // 0 and never wraps.
    while (remaining != 0) {
        uint32_t type = 0, length = 0;
        if (!ReadSubChunkHeader(stream, remaining, &type, &length)) return nullptr;
        const PluginEntry* entry = PluginRegistryFindEntry(registry, type);
        if (entry && entry->read) {
            // A failure leaves the data of plugins read earlier in the object; nothing is rolled
            // back here.
            if (!ReadPluginPayload(entry, stream, length, object)) return nullptr;
        } else if (!StreamSkip(stream, length)) {
            return nullptr;
        }
        remaining -= CHUNK_HEADER_SIZE + length;
    }
    // This walks the registry and not the sub-chunks, so a plugin with no data in the stream is
    // called as well.
    for (const PluginEntry* e = registry->first; e; e = e->next) {
        if (e->always && !e->always(object, e->offset, e->size)) {
            ErrorPost(ERR_ID_CORE, ERR_PLUGIN_REFUSED);
            return nullptr;
        }
    }
    return registry;
}

// The total leaves out the extension's own header. A plugin whose size is 0 or negative adds
// nothing, not even a sub-chunk header, and the writing loop must skip the same plugins.
int32_t PluginRegistryGetExtensionSize(PluginRegistry* registry, const void* object) {
    int32_t total = 0;
    for (const PluginEntry* e = registry->first; e; e = e->next) {
        if (!e->getSize) continue;
        const int32_t length = e->getSize(object, e->offset, e->size);
        if (length > 0) total += static_cast<int32_t>(CHUNK_HEADER_SIZE) + length;
    }
    return total;
}

PluginRegistry* PluginRegistryWriteExtension(PluginRegistry* registry, Stream* stream,
                                             const void* object) {
    // Each `getSize` runs once for this total and again in the loop, so it must give the same
    // answer both times for the header to match the data.
    const int32_t total = PluginRegistryGetExtensionSize(registry, object);
    if (!StreamWriteChunkHeader(stream, CHUNK_EXTENSION, static_cast<uint32_t>(total),
                                LIBRARY_VERSION, LIBRARY_BUILD)) {
        return nullptr;
    }
    for (const PluginEntry* e = registry->first; e; e = e->next) {
        if (!e->getSize) continue;
        const int32_t length = e->getSize(object, e->offset, e->size);
        if (length <= 0) continue;
        if (!StreamWriteChunkHeader(stream, e->id, static_cast<uint32_t>(length), LIBRARY_VERSION,
                                    LIBRARY_BUILD)) {
            return nullptr;
        }
        // The payload must be exactly as long as announced, or every later
        // chunk of the file would be misread.
        const uint64_t start = stream->transferred;
        // A plugin that announces a positive size must also have a write callback, or the whole
        // write fails.
        if (!e->write || !e->write(stream, length, object, e->offset, e->size)) return nullptr;
        if (stream->transferred - start != static_cast<uint64_t>(length)) {
            ErrorPost(ERR_ID_CORE, ERR_WRITE_FAILED);
            return nullptr;
        }
    }
    return registry;
}

// Checks each sub-chunk as a read does, but calls no plugin, not even the always callbacks.
PluginRegistry* PluginRegistrySkipExtension(PluginRegistry* registry, Stream* stream) {
    uint32_t remaining = 0;
    if (!FindExtension(stream, &remaining)) return nullptr;
    while (remaining != 0) {
        uint32_t type = 0, length = 0;
        if (!ReadSubChunkHeader(stream, remaining, &type, &length)) return nullptr;
        if (!StreamSkip(stream, length)) return nullptr;
        remaining -= CHUNK_HEADER_SIZE + length;
    }
    return registry;
}

// Null covers an unknown id, a plugin without a rights callback and a callback that reports
// failure.
PluginRegistry* PluginRegistryInvokeRights(PluginRegistry* registry, uint32_t id, void* object,
                                           uint32_t extra) {
    const PluginEntry* entry = PluginRegistryFindEntry(registry, id);
    if (!entry || !entry->rights) return nullptr;
    if (!entry->rights(object, entry->offset, entry->size, extra)) return nullptr;
    return registry;
}
