/*
 * Attaches a list of named arrays to objects of seven kinds and carries it through copying and
 * streaming. Attaching registers the same constructor, destructor, copier and stream callbacks
 * with each kind's registry and keeps the offsets handed back. Calls by kind find an object's
 * slots through those offsets, so they work after attaching, while the callbacks are given the
 * offset directly. An object owns its slot block, names, element blocks and strings, and Release
 * is the common way to give them back, also for half-built data. Slot indices survive copying and
 * streaming because free slots are kept in place.
 */
#include "engine/plugin/userdata/usrdatplugin.h"

#include <cstring>

#include "engine/src/bintex.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkreg.h"
#include "engine/src/textur.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/world.h"

namespace {
// Plugin data offset per kind, -1 until that kind has registered. The entries are spelled out
// because a missing one would start as 0, which KindData takes for a valid offset.
int32_t s_offsets[USERDATA_KIND_COUNT] = {-1, -1, -1, -1, -1, -1, -1};
int32_t s_openCount = 0;

// Fixed bytes of a slot on file: name length, format, element count.
constexpr uint32_t kSlotHeadSize = 12;

UserDataObject* DataAt(void* object, int32_t offset) {
    return reinterpret_cast<UserDataObject*>(static_cast<char*>(object) + offset);
}
const UserDataObject* DataAt(const void* object, int32_t offset) {
    return reinterpret_cast<const UserDataObject*>(static_cast<const char*>(object) + offset);
}

// Gives null for an unknown kind, a kind not yet attached or a null object, which the public calls
// turn into -1, 0 or null. The const_cast lets reading and changing calls share one lookup.
UserDataObject* KindData(int32_t kind, const void* object) {
    if (kind < 0 || kind >= USERDATA_KIND_COUNT || s_offsets[kind] < 0 || !object) return nullptr;
    return DataAt(const_cast<void*>(object), s_offsets[kind]);
}

bool KnownFormat(uint32_t format) {
    return format == USERDATA_INT || format == USERDATA_REAL || format == USERDATA_STRING;
}

// Size in memory, not on file: a string element is a pointer here, but a length word and its text
// in the stream.
size_t ElementSize(uint32_t format) {
    return format == USERDATA_STRING ? sizeof(char*) : sizeof(uint32_t);
}

// A zeroed element block; never null for a successful allocation, so that
// an empty array is not taken for a free slot.
void* AllocElements(uint32_t format, int32_t count) {
    // A count of 0 still takes one element, so an empty integer array gets a 4-byte block.
    const size_t bytes = ElementSize(format) * static_cast<size_t>(count > 0 ? count : 1);
    void* data = EngineMalloc(bytes);
    // Zeroed string pointers let ReleaseArray walk a block that was filled only in part.
    if (data) std::memset(data, 0, bytes);
    return data;
}

// The length comes from the engine's string function table, so that table must be set up before a
// name or string is copied. The copy includes the NUL.
char* CopyString(const char* s) {
    const size_t n = EngineGetStringFunctions()->strLength(s) + 1;
    auto* copy = static_cast<char*>(EngineMalloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

// The strings go before the block that holds their pointers. Resetting the slot afterwards turns
// it into a free one with no stale pointers.
void ReleaseArray(UserDataArray* a) {
    if (a->data && a->format == USERDATA_STRING) {
        char** strings = static_cast<char**>(a->data);
        for (int32_t i = 0; i < a->elementCount; ++i) EngineFree(strings[i]);
    }
    EngineFree(a->data);
    EngineFree(a->name);
    *a = UserDataArray{};
}

// Also used on partly copied or partly read data, which works as long as the slot block was zeroed
// and count set before filling began. It leaves an object with no slots, ready for reuse.
void Release(UserDataObject* d) {
    for (int32_t i = 0; i < d->count; ++i) ReleaseArray(&d->arrays[i]);
    EngineFree(d->arrays);
    *d = UserDataObject{};
}

// Expects a zeroed dst. On failure it returns false with dst partly filled, and the caller's
// Release cleans it up.
bool CopyArray(UserDataArray* dst, const UserDataArray* src) {
    // Format and count are set before the strings are copied, so that a release after a failure
    // visits the strings already made.
    dst->format = src->format;
    dst->elementCount = src->elementCount;
    if (src->name && !(dst->name = CopyString(src->name))) return false;
    // A free slot stays free in the copy, which keeps the indices of the slots after it.
    if (!src->data) return true;
    // The element size of an unknown format is not known, so the contents are not copied. A
    // one-element placeholder keeps the slot occupied, and the element accessors refuse the
    // format.
    if (!KnownFormat(src->format)) {
        dst->data = AllocElements(USERDATA_INT, 0);
        return dst->data != nullptr;
    }
    if (!(dst->data = AllocElements(src->format, src->elementCount))) return false;
    if (src->format != USERDATA_STRING) {
        std::memcpy(dst->data, src->data,
                    sizeof(uint32_t) * static_cast<size_t>(src->elementCount));
        return true;
    }
    char* const* from = static_cast<char* const*>(src->data);
    char** to = static_cast<char**>(dst->data);
    for (int32_t i = 0; i < src->elementCount; ++i) {
        // Null strings stay null, as the new block is already zeroed.
        if (from[i] && !(to[i] = CopyString(from[i]))) return false;
    }
    return true;
}

void* Construct(void* object, int32_t offset, int32_t) {
    *DataAt(object, offset) = UserDataObject{};
    return object;
}

void* Destruct(void* object, int32_t offset, int32_t) {
    Release(DataAt(object, offset));
    return object;
}

// Source and destination must be different objects, since the destination's slots are freed before
// the source's are copied. After a failure the destination has no slots at all.
void* Copy(void* destination, const void* source, int32_t offset, int32_t) {
    UserDataObject* dst = DataAt(destination, offset);
    const UserDataObject* src = DataAt(source, offset);
    Release(dst);
    if (src->count < 1) return destination;
    auto* arrays = static_cast<UserDataArray*>(
        EngineMalloc(sizeof(UserDataArray) * static_cast<size_t>(src->count)));
    if (!arrays) return nullptr;
    std::memset(arrays, 0, sizeof(UserDataArray) * static_cast<size_t>(src->count));
    dst->arrays = arrays;
    // Set before the loop so that Release covers the slots copied so far; the ones not reached are
    // zero.
    dst->count = src->count;
    for (int32_t i = 0; i < src->count; ++i) {
        if (!CopyArray(&arrays[i], &src->arrays[i])) {
            Release(dst);
            return nullptr;
        }
    }
    return destination;
}

void* PluginOpen(void* instance, int32_t, int32_t) {
    ++s_openCount;
    return instance;
}
void* PluginClose(void* instance, int32_t, int32_t) {
    if (s_openCount > 0) --s_openCount;
    return instance;
}

// Takes a free slot if there is one, otherwise grows the block by one, and returns the slot's
// index or -1.
int32_t AddArray(UserDataObject* d, const char* name, uint32_t format, int32_t count) {
    if (!KnownFormat(format) || count < 0) return -1;
    int32_t slot = -1;
    // Searches from the end, so with slots 0 and 2 free out of three, slot 2 is taken.
    for (int32_t i = d->count - 1; i >= 0 && slot < 0; --i) {
        if (!d->arrays[i].data) slot = i;
    }
    if (slot < 0) {
        const size_t bytes = sizeof(UserDataArray) * static_cast<size_t>(d->count + 1);
        // Growing moves the slots to a new block, so pointers from UserDataObjectGetArray no
        // longer hold after an add. The names and data pointers are carried over as they are, and
        // just the old block is freed.
        auto* grown = static_cast<UserDataArray*>(EngineMalloc(bytes));
        if (!grown) return -1;
        std::memset(grown, 0, bytes);
        if (d->count > 0) std::memcpy(grown, d->arrays, sizeof(UserDataArray) * d->count);
        EngineFree(d->arrays);
        d->arrays = grown;
        slot = d->count++;
    }
    UserDataArray* a = &d->arrays[slot];
    char* copy = nullptr;
    // If this or the next allocation fails after growing, the new slot remains as a free one, and
    // a later add can take it.
    if (name && !(copy = CopyString(name))) return -1;
    void* data = AllocElements(format, count);
    if (!data) {
        EngineFree(copy);
        return -1;
    }
    // The slot is changed only once both allocations have succeeded, so a failure leaves it as it
    // was.
    EngineFree(a->name);
    a->name = copy;
    a->format = format;
    a->elementCount = count;
    a->data = data;
    return slot;
}

// Reads what a sub-chunk of `length` bytes holds, never beyond it.
class BoundedReader {
public:
    // left_ starts at the sub-chunk's length and falls with each read. A request larger than what
    // is left fails without touching the stream.
    BoundedReader(Stream* stream, uint32_t length) : stream_(stream), left_(length) {}
    uint32_t Left() const { return left_; }
    bool Bytes(void* out, uint32_t n) {
        if (n > left_) return false;
        left_ -= n;
        return n == 0 || StreamRead(stream_, out, n) == n;
    }
    // n counts bytes, as in Bytes, but the data passes through the stream's 32-bit integer reader.
    bool Words(void* out, uint32_t n) {
        if (n > left_) return false;
        left_ -= n;
        return n == 0 || StreamReadInt32s(stream_, out, n) != nullptr;
    }
    bool I32(int32_t* v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        *v = static_cast<int32_t>(ReadU32LE(b));
        return true;
    }
    // A NUL-terminated copy of `length` bytes (the stored NUL included);
    // null for a length below 1.
    bool String(int32_t length, char** out) {
        *out = nullptr;
        if (length < 1) return true;
        // Checked before allocating, so a damaged length cannot ask for more memory than the
        // sub-chunk has bytes.
        if (static_cast<uint32_t>(length) > left_) return false;
        auto* s = static_cast<char*>(EngineMalloc(static_cast<size_t>(length)));
        if (!s) return false;
        if (!Bytes(s, static_cast<uint32_t>(length))) {
            EngineFree(s);
            return false;
        }
        // Text stored without its NUL loses its last character: the 4 bytes "abcd" become "abc".
        s[length - 1] = '\0';
        *out = s;
        return true;
    }

private:
    Stream* stream_;
    uint32_t left_;
};

// Reads name length, name, format, element count and elements, in the order WriteArray puts them.
// The slot must be zeroed beforehand; on failure it may be partly filled and is left for the
// caller to release.
bool ReadArray(BoundedReader& in, UserDataArray* a) {
    int32_t nameLength = 0, format = 0, count = 0;
    if (!in.I32(&nameLength) || !in.String(nameLength, &a->name)) return false;
    if (!in.I32(&format) || !in.I32(&count)) return false;
    a->format = static_cast<uint32_t>(format);
    // An element takes at least 4 bytes on file, a number or a string's length word. With 10 bytes
    // left, at most 2 elements are accepted, and count * 4 below cannot overflow.
    if (!KnownFormat(a->format) || count < 0 || static_cast<uint32_t>(count) > in.Left() / 4) {
        return false;
    }
    if (!(a->data = AllocElements(a->format, count))) return false;
    // Set before the strings are read, so that a failure halfway still frees those already made.
    a->elementCount = count;
    if (a->format != USERDATA_STRING) {
        return in.Words(a->data, static_cast<uint32_t>(count) * 4);
    }
    char** strings = static_cast<char**>(a->data);
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        if (!in.I32(&length) || !in.String(length, &strings[i])) return false;
    }
    return true;
}

bool WriteI32(Stream* stream, int32_t v) {
    uint8_t b[4];
    WriteU32LE(b, static_cast<uint32_t>(v));
    return StreamWrite(stream, b, 4) != nullptr;
}

// The length includes the NUL, so "abc" is written as 4 and four bytes. Null is written as 0 and
// an empty string as 1, which keeps the two apart when read back.
bool WriteString(Stream* stream, const char* s) {
    if (!s) return WriteI32(stream, 0);
    const auto n = static_cast<int32_t>(EngineGetStringFunctions()->strLength(s) + 1);
    return WriteI32(stream, n) && StreamWrite(stream, s, static_cast<uint32_t>(n));
}

// Bytes WriteString adds after the length word.
int32_t StringSize(const char* s) {
    return s ? static_cast<int32_t>(EngineGetStringFunctions()->strLength(s) + 1) : 0;
}

bool WriteArray(Stream* stream, const UserDataArray* a) {
    // A free slot goes out as an unnamed, empty integer array.
    if (!a->data) {
        return WriteI32(stream, 0) && WriteI32(stream, USERDATA_INT) && WriteI32(stream, 0);
    }
    // One array of unknown format makes the write of the whole object fail.
    if (!KnownFormat(a->format)) return false;
    if (!WriteString(stream, a->name) || !WriteI32(stream, static_cast<int32_t>(a->format)) ||
        !WriteI32(stream, a->elementCount)) {
        return false;
    }
    const auto bytes = static_cast<uint32_t>(a->elementCount) * 4;
    if (a->format == USERDATA_INT) return StreamWriteInt32s(stream, a->data, bytes) != nullptr;
    if (a->format == USERDATA_REAL) {
        return StreamWriteReals(stream, static_cast<const float*>(a->data), bytes) != nullptr;
    }
    char* const* strings = static_cast<char* const*>(a->data);
    for (int32_t i = 0; i < a->elementCount; ++i) {
        if (!WriteString(stream, strings[i])) return false;
    }
    return true;
}

// Must agree with WriteArray byte for byte. An array named "abc" with two integers takes 4 + 4 for
// the name, 8 for format and count and 8 for the elements, 24 in all.
int32_t ArraySize(const UserDataArray* a) {
    if (!a->data) return static_cast<int32_t>(kSlotHeadSize);
    int32_t size = 4 + StringSize(a->name) + 8;
    if (a->format == USERDATA_STRING) {
        char* const* strings = static_cast<char* const*>(a->data);
        for (int32_t i = 0; i < a->elementCount; ++i) size += 4 + StringSize(strings[i]);
    } else if (KnownFormat(a->format)) {
        size += 4 * a->elementCount;
    }
    return size;
}

using Register = int32_t (*)(int32_t, uint32_t, PluginConstructor, PluginDestructor, PluginCopier);
using SetStream = int32_t (*)(uint32_t, PluginStreamRead, PluginStreamWrite, PluginStreamGetSize);
struct KindRow {
    Register reg;
    SetStream stream;
};
// Rows follow UserDataObjectKind, because one index picks both the row here and the entry in
// s_offsets.
const KindRow kKinds[USERDATA_KIND_COUNT] = {
    {GeometryRegisterPlugin, GeometrySetStreamCallbacks},
    {WorldSectorRegisterPlugin, WorldSectorSetStreamCallbacks},
    {FrameRegisterPlugin, FrameSetStreamCallbacks},
    {CameraRegisterPlugin, CameraSetStreamCallbacks},
    {LightRegisterPlugin, LightSetStreamCallbacks},
    {MaterialRegisterPlugin, MaterialSetStreamCallbacks},
    {TextureRegisterPlugin, TextureSetStreamCallbacks},
};
} // namespace

// Stops at the first refusal; kinds registered before it stay registered.
bool UserDataPluginAttach() {
    if (EngineRegisterPlugin(0, USERDATA_PLUGIN_ID, PluginOpen, PluginClose) < 0) return false;
    for (int32_t k = 0; k < USERDATA_KIND_COUNT; ++k) {
        const int32_t offset = kKinds[k].reg(static_cast<int32_t>(sizeof(UserDataObject)),
                                             USERDATA_PLUGIN_ID, Construct, Destruct, Copy);
        if (offset < 0 || kKinds[k].stream(USERDATA_PLUGIN_ID, UserDataStreamRead,
                                           UserDataStreamWrite, UserDataStreamGetSize) < 0) {
            return false;
        }
        // Stored last, so a kind becomes reachable through KindData only when its stream callbacks
        // are set too.
        s_offsets[k] = offset;
    }
    return true;
}

int32_t UserDataObjectAddArray(int32_t kind, void* object, const char* name, uint32_t format,
                               int32_t elementCount) {
    UserDataObject* d = KindData(kind, object);
    return d ? AddArray(d, name, format, elementCount) : -1;
}

int32_t UserDataObjectCountArrays(int32_t kind, const void* object) {
    const UserDataObject* d = KindData(kind, object);
    int32_t n = 0;
    for (int32_t i = 0; d && i < d->count; ++i) n += d->arrays[i].data ? 1 : 0;
    return n;
}

// Free slots are returned as well, with null data. Indices run over the slots and not over
// UserDataObjectCountArrays: with slot 1 of three free, the count is 2 but the last array is at
// index 2.
UserDataArray* UserDataObjectGetArray(int32_t kind, const void* object, int32_t index) {
    const UserDataObject* d = KindData(kind, object);
    if (!d || index < 0 || index >= d->count) return nullptr;
    return &d->arrays[index];
}

int32_t UserDataFrameAddArray(Frame* frame, const char* name, uint32_t format,
                              int32_t elementCount) {
    return UserDataObjectAddArray(USERDATA_FRAME, frame, name, format, elementCount);
}
int32_t UserDataFrameCountArrays(const Frame* frame) {
    return UserDataObjectCountArrays(USERDATA_FRAME, frame);
}
UserDataArray* UserDataFrameGetArray(const Frame* frame, int32_t index) {
    return UserDataObjectGetArray(USERDATA_FRAME, frame, index);
}

const char* UserDataArrayGetName(const UserDataArray* array) { return array->name; }
uint32_t UserDataArrayGetFormat(const UserDataArray* array) { return array->format; }

// A real comes back as its bit pattern, so 1.0f reads as 0x3F800000. A result of 0 can also be a
// zero element or a null string.
uintptr_t UserDataArrayGetElement(const UserDataArray* array, int32_t index) {
    if (!array->data || !KnownFormat(array->format) || index < 0 || index >= array->elementCount) {
        return 0;
    }
    if (array->format == USERDATA_STRING) {
        return reinterpret_cast<uintptr_t>(static_cast<char* const*>(array->data)[index]);
    }
    return static_cast<const uint32_t*>(array->data)[index];
}

void UserDataArraySetElement(UserDataArray* array, int32_t index, uintptr_t value) {
    // When the call is refused here, a string passed in is not taken over and still belongs to the
    // caller.
    if (!array->data || !KnownFormat(array->format) || index < 0 || index >= array->elementCount) {
        return;
    }
    if (array->format == USERDATA_STRING) {
        char*& slot = static_cast<char**>(array->data)[index];
        char* s = reinterpret_cast<char*>(value);
        // Storing the pointer already held must not free it, or the slot would point at released
        // memory.
        if (slot != s) EngineFree(slot);
        slot = s;
        return;
    }
    // A real has to be passed as its bits, since the value is stored without conversion.
    static_cast<uint32_t*>(array->data)[index] = static_cast<uint32_t>(value);
}

Stream* UserDataStreamRead(Stream* stream, int32_t length, void* object, int32_t offset, int32_t) {
    if (length < 0) return nullptr;
    BoundedReader in(stream, static_cast<uint32_t>(length));
    // Everything is read into this temporary first, so a failed read leaves the object's present
    // arrays as they were.
    UserDataObject read{};
    int32_t count = 0;
    // A slot takes at least 12 bytes on file. A sub-chunk of 100 bytes has 96 left after the
    // count, so at most 8 slots are accepted.
    if (!in.I32(&count) || count < 0 || static_cast<uint32_t>(count) > in.Left() / kSlotHeadSize) {
        return nullptr;
    }
    if (count > 0) {
        const size_t bytes = sizeof(UserDataArray) * static_cast<size_t>(count);
        read.arrays = static_cast<UserDataArray*>(EngineMalloc(bytes));
        if (!read.arrays) return nullptr;
        std::memset(read.arrays, 0, bytes);
        read.count = count;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadArray(in, &read.arrays[i])) {
            Release(&read);
            return nullptr;
        }
    }
    // The old slots are freed and the struct assignment hands the new ones to the object, so the
    // temporary must not be released afterwards.
    UserDataObject* d = DataAt(object, offset);
    Release(d);
    *d = read;
    return stream;
}

// Writes the slot count and then each slot, free ones included, so that indices are the same after
// reading.
Stream* UserDataStreamWrite(Stream* stream, int32_t, const void* object, int32_t offset, int32_t) {
    const UserDataObject* d = DataAt(object, offset);
    if (!WriteI32(stream, d->count)) return nullptr;
    for (int32_t i = 0; i < d->count; ++i) {
        if (!WriteArray(stream, &d->arrays[i])) return nullptr;
    }
    return stream;
}

// An object without slots reports 0 and not the 4 bytes of an empty count. Otherwise the total
// must equal what UserDataStreamWrite puts out.
int32_t UserDataStreamGetSize(const void* object, int32_t offset, int32_t) {
    const UserDataObject* d = DataAt(object, offset);
    if (d->count < 1) return 0;
    int32_t size = 4;
    for (int32_t i = 0; i < d->count; ++i) size += ArraySize(&d->arrays[i]);
    return size;
}
