/*
 * Reads and writes textures in two chunk forms. A texture chunk stores filter flags and two names,
 * and reading it fetches the image by name through TextureRead. A dictionary chunk stores the
 * textures themselves, whose bodies are sized, read and written by the driver through the engine's
 * standard function slots. A chunk's length is written ahead of its body, so the size functions
 * and the writers have to agree exactly. Readers check chunk versions, compare stream positions
 * with the announced lengths where these are known, and destroy what they have built when they
 * fail.
 */
#include "engine/src/bintex.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"

namespace {
constexpr uint32_t kStructSize = 4;
// Name buffers of the texture chunk reader: 127 characters and the NUL.
constexpr uint32_t kStringBufferSize = 128;
constexpr uint32_t kUnicodePiece = 128;
// Smallest room a texture takes in a dictionary body: its native chunk
// header and its extension header.
constexpr uint64_t kMinTextureEntry = 2 * CHUNK_HEADER_SIZE;

bool VersionOk(uint32_t version) {
    return version >= LIBRARY_VERSION_MIN && version <= LIBRARY_VERSION_MAX;
}

// An empty slot counts as a refusal. What the three arguments mean depends on the slot: sizing
// passes the result, the texture and 0, while reading passes the stream, the address of the
// texture pointer and the length.
bool Slot(int32_t slot, void* target, void* object, int32_t number) {
    StandardFunction f = g_engine->standardFunctions.slots[slot];
    return f && f(target, object, number);
}

void Malformed() { ErrorPost(ERR_ID_CORE, ERR_READ_FAILED); }

// The 32-byte name field as written: its text (at most 31 characters), a
// NUL and zero padding to a multiple of four.
uint32_t PaddedLength(const char* field) {
    size_t length = 0;
    while (length < TEXTURE_NAME_SIZE - 1 && field[length] != '\0') ++length;
    // Adding 4 before rounding down leaves room for at least one NUL: lengths 0 and 3 give 4, 4
    // gives 8 and 31 gives 32.
    return static_cast<uint32_t>((length + 4) & ~size_t{3});
}

Stream* WriteString(Stream* stream, const char* field) {
    // Only the text is taken from the field; the padding is always zero.
    char padded[TEXTURE_NAME_SIZE] = {};
    size_t text = 0;
    while (text < TEXTURE_NAME_SIZE - 1 && field[text] != '\0') ++text;
    std::memcpy(padded, field, text);
    // At most 32, so the write below stays inside padded.
    const uint32_t length = PaddedLength(field);
    if (!StreamWriteChunkHeader(stream, CHUNK_STRING, length, LIBRARY_VERSION, LIBRARY_BUILD)) {
        return nullptr;
    }
    return StreamWrite(stream, padded, length);
}

// Reads the struct word of a texture or dictionary chunk; a longer struct is
// skipped past, a shorter one refused.
bool ReadStructWord(Stream* stream, uint32_t* word, uint32_t* structLength) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return false;
    if (!VersionOk(version)) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return false;
    }
    if (length < kStructSize) {
        Malformed();
        return false;
    }
    uint8_t bytes[kStructSize];
    if (StreamRead(stream, bytes, kStructSize) != kStructSize) return false;
    // Only the first word is used; a struct of 12 bytes has its other 8 skipped, so the stream
    // stands at the next chunk.
    if (length > kStructSize && !StreamSkip(stream, length - kStructSize)) return false;
    *word = ReadU32LE(bytes);
    if (structLength) *structLength = length;
    return true;
}

// Reads the next string chunk into a 128-byte buffer: at most 127 characters
// are kept, the rest of the chunk is skipped, the text is always terminated.
bool ReadName(Stream* stream, char* buffer) {
    // Chunks of other types are skipped until a string turns up. The version is checked first, so
    // a skipped chunk with an unsupported version also ends the search.
    for (;;) {
        uint32_t type = 0, length = 0, version = 0;
        if (!StreamReadChunkHeader(stream, &type, &length, &version, nullptr)) return false;
        if (!VersionOk(version)) {
            ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
            return false;
        }
        if (type == CHUNK_STRING) {
            // A chunk of 200 bytes gives 127 characters, and the remaining 73 bytes are skipped.
            const uint32_t keep = length < kStringBufferSize - 1 ? length : kStringBufferSize - 1;
            if (StreamRead(stream, buffer, keep) != keep) return false;
            buffer[keep] = '\0';
            return length == keep || StreamSkip(stream, length - keep) != nullptr;
        }
        if (type == CHUNK_UNICODE_STRING) {
            uint32_t kept = 0;
            uint8_t piece[kUnicodePiece];
            // The chunk is read to its end even when the buffer is full, so that the stream stands
            // at the next chunk.
            for (uint32_t done = 0; done < length;) {
                const uint32_t n = length - done < kUnicodePiece ? length - done : kUnicodePiece;
                if (StreamRead(stream, piece, n) != n) return false;
                // Keeps the first byte of each two-byte unit, so 41 00 becomes "A". The piece size
                // is even, so no unit is split between two pieces, and an odd last byte is
                // dropped.
                for (uint32_t i = 0; i + 1 < n; i += 2) {
                    if (kept < kStringBufferSize - 1) buffer[kept++] = static_cast<char>(piece[i]);
                }
                done += n;
            }
            buffer[kept] = '\0';
            return true;
        }
        if (!StreamSkip(stream, length)) return false;
    }
}

uint32_t CountTextures(TexDictionary* dictionary) {
    uint32_t count = 0;
    // The list is circular and ends at the dictionary's own link, so an empty one gives 0.
    for (EngineLink* l = dictionary->textures.next; l != &dictionary->textures; l = l->next) {
        ++count;
    }
    return count;
}

bool NativeSize(Texture* texture, uint32_t* size) {
    int32_t n = 0;
    // The driver fills in a signed size, and a negative one is treated as a failure.
    if (!Slot(STDFN_NATIVE_TEXTURE_GET_SIZE, &n, texture, 0) || n < 0) return false;
    *size = static_cast<uint32_t>(n);
    return true;
}

// Body length of a dictionary chunk, 0 when a texture cannot be sized or the
// total does not fit a chunk.
bool DictionaryBodyLength(TexDictionary* dictionary, uint32_t* out) {
    // Summed in 64 bits so that a large total cannot wrap before it is compared with INT32_MAX.
    uint64_t total = CHUNK_HEADER_SIZE + kStructSize;
    for (EngineLink* l = dictionary->textures.next; l != &dictionary->textures; l = l->next) {
        Texture* texture = LINK_OWNER(l, Texture, link);
        uint32_t n = 0;
        if (!NativeSize(texture, &n)) return false;
        // A texture with a native body of 1000 bytes and 20 bytes of extension data adds 1020 plus
        // two headers, one for its chunk and one for the extension.
        total +=
            static_cast<uint64_t>(n) + CHUNK_HEADER_SIZE +
            static_cast<uint64_t>(PluginRegistryGetExtensionSize(TextureGetRegistry(), texture)) +
            CHUNK_HEADER_SIZE;
    }
    // The dictionary's extension header is counted even when no plugin has data to write.
    total += CHUNK_HEADER_SIZE + static_cast<uint64_t>(PluginRegistryGetExtensionSize(
                                     TexDictionaryGetRegistry(), dictionary));
    if (total > INT32_MAX) return false;
    *out = static_cast<uint32_t>(total);
    return true;
}

// Reads one native texture chunk and its extension, kept within the chunk.
Texture* ReadNativeTexture(Stream* stream, uint64_t* roomLeft, bool sized) {
    uint32_t length = 0, version = 0;
    // Taken before the search, so whatever precedes the native chunk is charged to the room as
    // well.
    const uint64_t start = stream->transferred;
    if (!StreamFindChunk(stream, CHUNK_TEXTURE_NATIVE, &length, &version)) return nullptr;
    if (!VersionOk(version)) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return nullptr;
    }
    const uint64_t bodyStart = stream->transferred;
    // Tested before the driver sees the chunk, so a texture cannot claim bytes beyond the
    // dictionary's body.
    if (sized && bodyStart - start + length > *roomLeft) {
        Malformed();
        return nullptr;
    }
    // The driver receives the length as a signed 32-bit number.
    if (length > INT32_MAX) {
        Malformed();
        return nullptr;
    }
    Texture* texture = nullptr;
    // The driver may have set the texture and still report failure, in which case the texture is
    // destroyed here.
    if (!Slot(STDFN_NATIVE_TEXTURE_READ, stream, &texture, static_cast<int32_t>(length)) ||
        !texture) {
        if (texture) TextureDestroy(texture);
        Malformed(); // the driver's reason, when it gave one, stands
        return nullptr;
    }
    // The position is checked after the driver's read and again after the extension. The order
    // matters: once the driver has read too far, the extension must not be read from the wrong
    // place.
    if (stream->transferred - bodyStart > length ||
        !PluginRegistryReadExtension(TextureGetRegistry(), stream, texture) ||
        stream->transferred - bodyStart > length) {
        if (stream->transferred - bodyStart > length) Malformed();
        TextureDestroy(texture);
        return nullptr;
    }
    const uint64_t used = stream->transferred - bodyStart;
    // Bytes left in the chunk are passed over, so the next texture is looked for where this chunk
    // ends.
    if (used < length && !StreamSkip(stream, static_cast<uint32_t>(length - used))) {
        TextureDestroy(texture);
        return nullptr;
    }
    // Cannot wrap below zero, since the chunk's end was checked against the room before reading.
    if (sized) *roomLeft -= stream->transferred - start;
    return texture;
}

// Reads the count, the textures and then the dictionary's extension. With sized false, length and
// roomLeft are not used and the stream's own chunk headers are the guide.
TexDictionary* ReadDictionary(Stream* stream, uint32_t length, bool sized) {
    const uint64_t start = stream->transferred;
    uint32_t count = 0, structLength = 0;
    if (!ReadStructWord(stream, &count, &structLength)) return nullptr;
    uint64_t roomLeft = 0;
    if (sized) {
        // The count is tested against the remaining bytes before anything is created, in 64 bits
        // so that a huge count cannot wrap past the test.
        const uint64_t used = stream->transferred - start;
        // Every texture needs at least its two headers, the dictionary its extension.
        if (used > length ||
            static_cast<uint64_t>(count) * kMinTextureEntry + CHUNK_HEADER_SIZE > length - used) {
            Malformed();
            return nullptr;
        }
        roomLeft = length - used;
    }
    TexDictionary* dictionary = TexDictionaryCreate();
    if (!dictionary) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        Texture* texture = ReadNativeTexture(stream, &roomLeft, sized);
        if (!texture) {
            TexDictionaryDestroy(dictionary);
            return nullptr;
        }
        TexDictionaryAddTexture(dictionary, texture);
    }
    if (!PluginRegistryReadExtension(TexDictionaryGetRegistry(), stream, dictionary) ||
        (sized && stream->transferred - start > length)) {
        // An error is posted here just for the overrun; a failed extension read returns without a
        // further one.
        if (sized && stream->transferred - start > length) Malformed();
        TexDictionaryDestroy(dictionary);
        return nullptr;
    }
    return dictionary;
}
} // namespace

// Body length without the texture chunk's own header. The four headers belong to the struct, the
// two strings and the extension. Names "wall" and "sky" add 8 + 4 bytes of padded text.
int32_t TextureStreamGetSize(const Texture* texture) {
    return static_cast<int32_t>(3 * CHUNK_HEADER_SIZE + kStructSize + CHUNK_HEADER_SIZE) +
           static_cast<int32_t>(PaddedLength(texture->name) + PaddedLength(texture->maskName)) +
           PluginRegistryGetExtensionSize(TextureGetRegistry(), texture);
}

Texture* TextureStreamWrite(Texture* texture, Stream* stream) {
    // Drops the bits above the low 16 before the stream's own flag is added.
    uint32_t flags = texture->filterAddressing & 0xFFFF;
    // The raster keeps its format flags shifted down by 8 bits, so the constant is shifted to
    // match. A texture without a raster gets no flag.
    if (texture->raster && !(texture->raster->format & (RASTER_FORMAT_AUTO_MIPMAP >> 8))) {
        flags |= TEXTURE_STREAM_NO_AUTO_MIPMAP;
    }
    uint8_t word[kStructSize];
    WriteU32LE(word, flags);
    // The chain stops at the first failure, and what was written up to then remains in the stream.
    if (!StreamWriteChunkHeader(stream, CHUNK_TEXTURE,
                                static_cast<uint32_t>(TextureStreamGetSize(texture)),
                                LIBRARY_VERSION, LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, kStructSize, LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !StreamWrite(stream, word, kStructSize) || !WriteString(stream, texture->name) ||
        !WriteString(stream, texture->maskName) ||
        !PluginRegistryWriteExtension(TextureGetRegistry(), stream, texture)) {
        return nullptr;
    }
    return texture;
}

// Returns the texture with a reference for the caller, or null. The texture may be one that was
// already loaded, since TextureRead finds it by name.
Texture* TextureStreamRead(Stream* stream) {
    uint32_t flags = 0;
    if (!ReadStructWord(stream, &flags, nullptr)) return nullptr;
    // Data with no V addressing mode uses the U mode for both; the V field lies 4 bits above the U
    // field, so U mode 3 becomes V mode 3.
    if ((flags & TEXTURE_ADDRESS_V_MASK) == 0) flags |= (flags & TEXTURE_ADDRESS_U_MASK) << 4;

    // TextureRead has no mipmap arguments, so the choice is passed through the global settings.
    // They are saved here and must be restored on each way out below.
    const int32_t savedMipmapping = TextureGetMipmapping();
    const int32_t savedAutoMipmapping = TextureGetAutoMipmapping();
    auto restore = [&] {
        TextureSetMipmapping(savedMipmapping);
        TextureSetAutoMipmapping(savedAutoMipmapping);
    };
    const uint32_t filter = flags & TEXTURE_FILTER_MASK;
    // Relies on the mipmapping filters being consecutive values in the enumeration.
    if (filter >= FILTER_POINT_MIP_POINT && filter <= FILTER_LINEAR_MIP_LINEAR) {
        TextureSetMipmapping(1);
        TextureSetAutoMipmapping((flags & TEXTURE_STREAM_NO_AUTO_MIPMAP) ? 0 : 1);
    } else {
        TextureSetMipmapping(0);
        TextureSetAutoMipmapping(0);
    }

    char name[kStringBufferSize];
    char maskName[kStringBufferSize];
    if (!ReadName(stream, name) || !ReadName(stream, maskName)) {
        restore();
        return nullptr;
    }
    Texture* texture = TextureRead(name, maskName);
    if (!texture) {
        // The texture could not be loaded, but its extension is still in the stream and is skipped
        // so that reading can go on after it.
        PluginRegistrySkipExtension(TextureGetRegistry(), stream);
        restore();
        return nullptr;
    }
    // A count of 1 means that no one else holds the texture. One that is already shared keeps the
    // filter and addressing its other users rely on.
    if (texture->refCount == 1) texture->filterAddressing = flags & 0xFFFF;
    // Done before the extension is read, so the plugins' readers run under the caller's settings.
    restore();
    if (!PluginRegistryReadExtension(TextureGetRegistry(), stream, texture)) {
        // The reference this read took is given back.
        TextureDestroy(texture);
        return nullptr;
    }
    return texture;
}

// Narrows two-byte text by keeping the first byte of each unit. With a null buffer it allocates
// one that the caller must free. No NUL is added, so the text is terminated only if the stored
// units include one.
char* StreamReadUnicodeString(char* buffer, Stream* stream, uint32_t length) {
    char* out = buffer;
    if (!out) {
        // Asked before allocating, so a damaged length does not lead to a huge request.
        if (!StreamHasBytes(stream, length)) return nullptr;
        out = static_cast<char*>(EngineMalloc(length ? length : 1));
        if (!out) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
    uint8_t piece[kUnicodePiece];
    uint32_t kept = 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < kUnicodePiece ? length - done : kUnicodePiece;
        if (StreamRead(stream, piece, n) != n) {
            // A buffer supplied by the caller is left to the caller.
            if (!buffer) EngineFree(out);
            return nullptr;
        }
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            // Writes at most length / 2 characters, which is the room a caller's buffer needs: 10
            // bytes give 5.
            if (kept < length / 2) out[kept++] = static_cast<char>(piece[i]);
        }
        done += n;
    }
    return out;
}

int32_t TextureSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(TextureGetRegistry(), id, read, write, getSize);
}

int32_t TexDictionarySetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                        PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(TexDictionaryGetRegistry(), id, read, write, getSize);
}

int32_t TexDictionaryStreamGetSize(TexDictionary* dictionary) {
    uint32_t length = 0;
    // A dictionary that cannot be sized gives -1, distinct from a real length.
    return DictionaryBodyLength(dictionary, &length) ? static_cast<int32_t>(length) : -1;
}

TexDictionary* TexDictionaryStreamWrite(TexDictionary* dictionary, Stream* stream) {
    uint32_t length = 0;
    // Sized before the first byte goes out, so a dictionary with a texture the driver cannot size
    // writes nothing.
    if (!DictionaryBodyLength(dictionary, &length)) return nullptr;
    uint8_t word[kStructSize];
    WriteU32LE(word, CountTextures(dictionary));
    if (!StreamWriteChunkHeader(stream, CHUNK_TEX_DICTIONARY, length, LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, kStructSize, LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !StreamWrite(stream, word, kStructSize)) {
        return nullptr;
    }
    for (EngineLink* l = dictionary->textures.next; l != &dictionary->textures; l = l->next) {
        Texture* texture = LINK_OWNER(l, Texture, link);
        uint32_t n = 0;
        if (!NativeSize(texture, &n)) return nullptr;
        // Covers the native body and the extension with its header. The native chunk's own header
        // is counted only in the dictionary's length.
        const uint32_t chunkLength =
            n + CHUNK_HEADER_SIZE +
            static_cast<uint32_t>(PluginRegistryGetExtensionSize(TextureGetRegistry(), texture));
        if (!StreamWriteChunkHeader(stream, CHUNK_TEXTURE_NATIVE, chunkLength, LIBRARY_VERSION,
                                    LIBRARY_BUILD)) {
            return nullptr;
        }
        // Marks where the native body starts, so that the driver's output can be compared with the
        // size it reported.
        const uint64_t before = stream->transferred;
        if (!Slot(STDFN_NATIVE_TEXTURE_WRITE, stream, texture, static_cast<int32_t>(chunkLength))) {
            return nullptr;
        }
        // A body of another length than announced would misplace every later chunk.
        if (stream->transferred - before != n) {
            ErrorPost(ERR_ID_CORE, ERR_WRITE_FAILED);
            return nullptr;
        }
        if (!PluginRegistryWriteExtension(TextureGetRegistry(), stream, texture)) return nullptr;
    }
    // Written last, after the textures, which is where ReadDictionary expects it.
    if (!PluginRegistryWriteExtension(TexDictionaryGetRegistry(), stream, dictionary)) {
        return nullptr;
    }
    return dictionary;
}

TexDictionary* TexDictionaryStreamRead(Stream* stream) { return ReadDictionary(stream, 0, false); }

// length is the body length from the dictionary's chunk header, which must already have been read.
TexDictionary* TexDictionaryStreamReadSized(Stream* stream, uint32_t length) {
    return ReadDictionary(stream, length, true);
}
