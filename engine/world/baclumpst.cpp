// Clump and atomic chunks.
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/world/baclump.h"

namespace {
// Four words: frame index, geometry index, flags, and a last one that WriteAtomic sets to zero and
// AtomicStreamRead does not use.
constexpr uint32_t kAtomicStructSize = 16;
constexpr uint32_t kFrameIndexStructSize = 4;

// Reads exactly `size` bytes of a struct chunk of `length` bytes, skipping
// the rest; a shorter chunk fails.
bool ReadStruct(Stream* stream, uint32_t length, uint8_t* buffer, uint32_t size) {
    // The length test comes first, so a chunk that is too short fails before a byte is consumed.
    // With length 20 and size 12, 12 bytes are read and 8 skipped, which leaves the stream at the
    // next chunk.
    if (length < size || StreamRead(stream, buffer, size) != size ||
        (length > size && !StreamSkip(stream, length - size))) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return false;
    }
    return true;
}

bool FindStruct(Stream* stream, uint32_t* length, uint32_t* version = nullptr) {
    uint32_t v = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, length, &v)) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return false;
    }
    if (version) *version = v;
    return true;
}

// Runs a nested reader on a chunk of `length` payload bytes: the reader must
// not go past the chunk (else its result is undone), and whatever it leaves
// is skipped.
template <typename F, typename D>
auto ReadWithin(Stream* stream, uint32_t length, F read, D undo) -> decltype(read()) {
    // Consumption is measured by the stream's running counter, so the nested reader need not
    // report how much it took.
    const uint64_t start = stream->transferred;
    auto result = read();
    if (!result) return result;
    const uint64_t used = stream->transferred - start;
    // For a chunk of 100 bytes, a reader that used 88 has the other 12 skipped, while one that
    // used 104 has eaten into the next chunk and its result is undone.
    if (used > length ||
        (used < length && !StreamSkip(stream, static_cast<uint32_t>(length - used)))) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        undo(result);
        return nullptr;
    }
    return result;
}

// Gives back the list's reference on each geometry, then frees the array. Slots can be null when
// ReadGeometryList stopped halfway, because it sets the count before it fills them.
void ReleaseGeometries(GeometryList* list) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->geometries[i]) GeometryDestroy(list->geometries[i]);
    }
    EngineFree(list->geometries);
    list->geometries = nullptr;
    list->count = 0;
}

// Compares addresses, not contents. `index` is written only on a match.
bool FindGeometryIndex(const GeometryList* list, const Geometry* g, int32_t* index) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->geometries[i] == g) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool FindFrameIndex(const FrameList* list, const Frame* f, int32_t* index) {
    return f && list->count > 0 && FrameListFindIndex(list, f, index);
}

// ---- writing ---------------------------------------------------------------

struct WriteLists {
    FrameList frames{nullptr, 0};
    GeometryList geometries{nullptr, 0};
};

// `ok` carries a failure out of the walk, since BuildLists does not look at what
// ClumpForAllAtomics returns.
struct Collector {
    GeometryList* list;
    bool ok;
};

Atomic* CollectGeometry(Atomic* a, void* data) {
    auto* c = static_cast<Collector*>(data);
    if (!a->geometry) {
        ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
        c->ok = false;
        return nullptr;
    }
    int32_t index = 0;
    if (!FindGeometryIndex(c->list, a->geometry, &index)) {
        // The array has a slot per atomic and each atomic adds at most one entry, so it cannot run
        // over. Three atomics using two geometries fill two of the three slots.
        c->list->geometries[c->list->count++] = GeometryAddRef(a->geometry);
    }
    return a;
}

void ReleaseLists(WriteLists* lists) {
    ReleaseGeometries(&lists->geometries);
    // The count is zero when the clump had no frame and FrameListInit never ran.
    if (lists->frames.count > 0) FrameListRelease(&lists->frames);
}

// Builds both working lists; false (with nothing held) when memory fails or
// an atomic has no geometry.
bool BuildLists(Clump* c, WriteLists* lists) {
    if (Frame* root = ClumpGetFrame(c)) {
        if (!FrameListInit(&lists->frames, root)) return false;
    }
    const int32_t atomics = ClumpGetAtomicCount(c);
    if (atomics > 0) {
        lists->geometries.geometries =
            static_cast<Geometry**>(EngineCalloc(static_cast<size_t>(atomics), sizeof(Geometry*)));
        if (!lists->geometries.geometries) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            ReleaseLists(lists);
            return false;
        }
    }
    Collector collector{&lists->geometries, true};
    ClumpForAllAtomics(c, CollectGeometry, &collector);
    // References collected before the failure are dropped here, so callers must not release the
    // lists again.
    if (!collector.ok) ReleaseLists(lists);
    return collector.ok;
}

// Leaves out the atomic's own 12-byte chunk header, which the caller adds. With no plugin data and
// no embedded geometry the size is 12 + 16 + 12 = 40.
int32_t AtomicPayloadSize(const Atomic* a, bool embedded) {
    int32_t size = 12 + static_cast<int32_t>(kAtomicStructSize) + 12 +
                   PluginRegistryGetExtensionSize(AtomicGetRegistry(), a);
    if (embedded) size += 12 + GeometryStreamGetSize(a->geometry);
    return size;
}

// Has to match what ClumpStreamWrite puts after the clump header, because the size is written
// before the content. A clump with no frame, no members and no plugin data gives 24 + 28 + 28 + 12
// = 92.
int32_t ClumpPayloadSize(Clump* c, const WriteLists& lists) {
    int32_t size = 12 + 12;
    size += 12 + (lists.frames.count > 0 ? FrameListStreamGetSize(&lists.frames) : 16);
    size += 12 + 16;
    for (int32_t i = 0; i < lists.geometries.count; ++i) {
        size += 12 + GeometryStreamGetSize(lists.geometries.geometries[i]);
    }
    // The same test as in WriteAtomic; if the two differed, the sizes would not match the bytes
    // written.
    const bool embedded = lists.geometries.count == 0;
    // The links form a ring through the clump's own head, so the walk ends on coming back to it.
    for (EngineLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
        size += 12 + AtomicPayloadSize(LINK_OWNER(l, Atomic, inClumpLink), embedded);
    }
    for (EngineLink* l = c->lights.next; l != &c->lights; l = l->next) {
        // 16 bytes for the frame index struct that precedes the light, 12 for the light's chunk
        // header.
        size += 16 + 12 + LightStreamGetSize(LightFromClumpLink(l));
    }
    for (EngineLink* l = c->cameras.next; l != &c->cameras; l = l->next) {
        size += 16 + 12 + CameraStreamGetSize(CameraFromClumpLink(l));
    }
    size += 12 + PluginRegistryGetExtensionSize(ClumpGetRegistry(), c);
    return size;
}

// The buffer holds four words, so `count` must not exceed 4.
bool WriteWords(Stream* stream, const uint32_t* words, int32_t count) {
    uint8_t buf[16];
    for (int32_t i = 0; i < count; ++i) WriteU32LE(buf + 4 * i, words[i]);
    return StreamWrite(stream, buf, static_cast<uint32_t>(4 * count)) != nullptr;
}

bool WriteStructWords(Stream* stream, const uint32_t* words, int32_t count) {
    return StreamWriteChunkHeader(stream, CHUNK_STRUCT, static_cast<uint32_t>(4 * count),
                                  LIBRARY_VERSION, LIBRARY_BUILD) &&
           WriteWords(stream, words, count);
}

// An empty frame list, for a clump without frames.
bool WriteEmptyFrameList(Stream* stream) {
    const uint32_t zero = 0;
    return StreamWriteChunkHeader(stream, CHUNK_FRAME_LIST, 12 + 4, LIBRARY_VERSION,
                                  LIBRARY_BUILD) &&
           WriteStructWords(stream, &zero, 1);
}

struct AtomicWriter {
    Stream* stream;
    const FrameList* frames;
    const GeometryList* geometries;
    bool success;
};

Atomic* WriteAtomic(Atomic* a, void* data) {
    auto* w = static_cast<AtomicWriter*>(data);
    int32_t frameIndex = 0, geometryIndex = 0;
    const bool embedded = w->geometries->count == 0;
    // An atomic whose frame lies outside the clump's hierarchy has no index that a reader could
    // resolve, so writing stops. The geometry index stays 0 when the geometry is embedded.
    if (!FindFrameIndex(w->frames, AtomicGetFrame(a), &frameIndex) || !a->geometry ||
        (!embedded && !FindGeometryIndex(w->geometries, a->geometry, &geometryIndex))) {
        ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
        w->success = false;
        return nullptr;
    }
    const uint32_t words[4] = {static_cast<uint32_t>(frameIndex),
                               static_cast<uint32_t>(geometryIndex), a->object.object.flags, 0};
    // Struct, optional geometry, extension: AtomicStreamRead expects them in this order.
    if (!StreamWriteChunkHeader(w->stream, CHUNK_ATOMIC,
                                static_cast<uint32_t>(AtomicPayloadSize(a, embedded)),
                                LIBRARY_VERSION, LIBRARY_BUILD) ||
        !WriteStructWords(w->stream, words, 4) ||
        (embedded && !GeometryStreamWrite(a->geometry, w->stream)) ||
        !PluginRegistryWriteExtension(AtomicGetRegistry(), w->stream, a)) {
        w->success = false;
        return nullptr;
    }
    return a;
}

// ---- reading ---------------------------------------------------------------

struct ReadState {
    // The members hold what has been built so far, so that FailRead can take it down from any
    // stage.
    Clump* clump = nullptr;
    FrameList frames{nullptr, 0};
    GeometryList geometries{nullptr, 0};
};

// Destroys the clump with everything linked into it, the frames of the list
// (each hierarchy once) and the list's geometries.
Clump* FailRead(ReadState* s) {
    ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
    ReleaseGeometries(&s->geometries);
    if (s->clump) {
        // Detaching the root first leaves the frames to the loop below, so they are destroyed in
        // one place.
        ClumpSetFrame(s->clump, nullptr);
        ClumpDestroy(s->clump);
    }
    // A frame's descendants come after it in the list, so walking back
    // destroys each hierarchy before anything of it is looked at again.
    for (int32_t i = s->frames.count - 1; i >= 0; --i) {
        // For a list of A, its child B and a second root C, the walk destroys C, passes over B
        // because it has a parent, then destroys A together with B.
        if (!FrameGetParent(s->frames.frames[i])) FrameDestroyHierarchy(s->frames.frames[i]);
    }
    FrameListRelease(&s->frames);
    return nullptr;
}

bool ReadFrameIndex(Stream* stream, const FrameList* frames, int32_t* index) {
    uint32_t length = 0;
    uint8_t buf[kFrameIndexStructSize];
    if (!FindStruct(stream, &length) || !ReadStruct(stream, length, buf, kFrameIndexStructSize)) {
        return false;
    }
    *index = static_cast<int32_t>(ReadU32LE(buf));
    // A word such as 0xFFFFFFFF becomes -1 in the cast and fails the first test. With an empty
    // frame list no index passes, so lights and cameras cannot be read without frames.
    if (*index < 0 || *index >= frames->count) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return false;
    }
    return true;
}

// On false, a partly filled list stays with the caller, which releases it through FailRead.
bool ReadGeometryList(Stream* stream, GeometryList* list) {
    uint32_t listLength = 0, length = 0;
    if (!StreamFindChunk(stream, CHUNK_GEOMETRY_LIST, &listLength, nullptr)) return false;
    uint8_t buf[4];
    // The list needs at least a struct header and the count, 16 bytes. Testing this first keeps
    // `listLength - 12` from wrapping.
    if (listLength < 12 + 4 || !FindStruct(stream, &length) || length > listLength - 12 ||
        !ReadStruct(stream, length, buf, 4)) {
        return false;
    }
    // The count is checked in 64 bits before anything is allocated. For a list of 100 bytes with a
    // 4-byte struct, 12 + 4 + 12 * count may not exceed 100, so at most 7 geometries are accepted.
    const int32_t count = static_cast<int32_t>(ReadU32LE(buf));
    // Each geometry takes at least its chunk header.
    if (count < 0 ||
        12 + static_cast<uint64_t>(length) + 12 * static_cast<uint64_t>(count) > listLength) {
        return false;
    }
    // The list stays empty, which tells AtomicStreamRead to look for a geometry inside each
    // atomic.
    if (count == 0) return true;
    list->geometries =
        static_cast<Geometry**>(EngineCalloc(static_cast<size_t>(count), sizeof(Geometry*)));
    if (!list->geometries) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return false;
    }
    // Set before the loop so that a release covers the slots filled so far; the others are still
    // null from EngineCalloc.
    list->count = count;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t geometryLength = 0;
        if (!StreamFindChunk(stream, CHUNK_GEOMETRY, &geometryLength, nullptr)) return false;
        list->geometries[i] = ReadWithin(
            stream, geometryLength, [&] { return GeometryStreamRead(stream); }, GeometryDestroy);
        if (!list->geometries[i]) return false;
    }
    return true;
}

// Every frame of the list but the first hangs below another one, so the
// clump's hierarchy holds all of them.
bool SingleHierarchy(const FrameList* frames) {
    // Needed because only the first frame is attached to the clump: a second root would have no
    // owner once the list is released. Lists of zero or one frame pass.
    for (int32_t i = 1; i < frames->count; ++i) {
        if (!FrameGetParent(frames->frames[i])) return false;
    }
    return true;
}
} // namespace

// The result leaves out the clump's own 12-byte header; -1 means that the working lists could not
// be built.
int32_t ClumpStreamGetSize(Clump* c) {
    WriteLists lists;
    if (!BuildLists(c, &lists)) return -1;
    const int32_t size = ClumpPayloadSize(c, lists);
    ReleaseLists(&lists);
    return size;
}

// Each header's length is computed before its content is written, so nothing is patched
// afterwards. A failure midway leaves the bytes already written in the stream.
Clump* ClumpStreamWrite(Clump* c, Stream* stream) {
    WriteLists lists;
    if (!BuildLists(c, &lists)) return nullptr;
    auto fail = [&]() -> Clump* {
        ReleaseLists(&lists);
        return nullptr;
    };
    uint32_t lights = 0, cameras = 0;
    for (EngineLink* l = c->lights.next; l != &c->lights; l = l->next) ++lights;
    for (EngineLink* l = c->cameras.next; l != &c->cameras; l = l->next) ++cameras;
    const uint32_t words[3] = {static_cast<uint32_t>(ClumpGetAtomicCount(c)), lights, cameras};
    if (!StreamWriteChunkHeader(stream, CHUNK_CLUMP,
                                static_cast<uint32_t>(ClumpPayloadSize(c, lists)), LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !WriteStructWords(stream, words, 3)) {
        return fail();
    }
    if (lists.frames.count > 0 ? !FrameListStreamWrite(&lists.frames, stream)
                               : !WriteEmptyFrameList(stream)) {
        return fail();
    }
    // 16 covers the struct header and the count. Two geometries of 100 and 200 bytes give 16 + 112
    // + 212 = 340.
    uint32_t geometryListLength = 16;
    for (int32_t i = 0; i < lists.geometries.count; ++i) {
        geometryListLength +=
            12 + static_cast<uint32_t>(GeometryStreamGetSize(lists.geometries.geometries[i]));
    }
    const uint32_t geometryCount = static_cast<uint32_t>(lists.geometries.count);
    if (!StreamWriteChunkHeader(stream, CHUNK_GEOMETRY_LIST, geometryListLength, LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !WriteStructWords(stream, &geometryCount, 1)) {
        return fail();
    }
    for (int32_t i = 0; i < lists.geometries.count; ++i) {
        if (!GeometryStreamWrite(lists.geometries.geometries[i], stream)) return fail();
    }
    AtomicWriter writer{stream, &lists.frames, &lists.geometries, true};
    ClumpForAllAtomics(c, WriteAtomic, &writer);
    if (!writer.success) return fail();
    for (EngineLink* l = c->lights.next; l != &c->lights; l = l->next) {
        Light* light = LightFromClumpLink(l);
        int32_t index = 0;
        // The index struct goes ahead of the light chunk, as ClumpStreamRead expects. A light
        // without a frame in this hierarchy cannot be expressed and fails the write.
        if (!FindFrameIndex(&lists.frames, LightGetFrame(light), &index)) {
            ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
            return fail();
        }
        const uint32_t word = static_cast<uint32_t>(index);
        if (!WriteStructWords(stream, &word, 1) || !LightStreamWrite(light, stream)) return fail();
    }
    for (EngineLink* l = c->cameras.next; l != &c->cameras; l = l->next) {
        Camera* camera = CameraFromClumpLink(l);
        int32_t index = 0;
        if (!FindFrameIndex(&lists.frames, CameraGetFrame(camera), &index)) {
            ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
            return fail();
        }
        const uint32_t word = static_cast<uint32_t>(index);
        if (!WriteStructWords(stream, &word, 1) || !CameraStreamWrite(camera, stream)) {
            return fail();
        }
    }
    // The extension does not need the lists. A failure from here on must not go through `fail`,
    // which would release them a second time.
    ReleaseLists(&lists);
    if (!PluginRegistryWriteExtension(ClumpGetRegistry(), stream, c)) return nullptr;
    return c;
}

// The atomic's chunk header must already be consumed. Empty lists have a meaning: no frames leaves
// the atomic unattached, and no geometries means that its geometry is embedded.
Atomic* AtomicStreamRead(Stream* stream, const FrameList* frames, const GeometryList* geometries) {
    uint32_t length = 0;
    if (!FindStruct(stream, &length)) return nullptr;
    uint8_t buf[kAtomicStructSize] = {};
    // Unlike ReadStruct, this accepts a short struct: with 12 bytes, the fourth word stays zero
    // from the initialiser. With 20 bytes, the last 4 are skipped.
    const uint32_t want = length < kAtomicStructSize ? length : kAtomicStructSize;
    if (StreamRead(stream, buf, want) != want ||
        (length > want && !StreamSkip(stream, length - want))) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    const int32_t frameIndex = static_cast<int32_t>(ReadU32LE(buf));
    const int32_t geometryIndex = static_cast<int32_t>(ReadU32LE(buf + 4));
    const uint32_t flags = ReadU32LE(buf + 8);
    if ((frames->count > 0 && (frameIndex < 0 || frameIndex >= frames->count)) ||
        (geometries->count > 0 && (geometryIndex < 0 || geometryIndex >= geometries->count))) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    Atomic* a = AtomicCreate();
    if (!a) return nullptr;
    auto fail = [&]() -> Atomic* {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        AtomicDestroy(a);
        return nullptr;
    };
    a->object.object.flags = static_cast<uint8_t>(flags & 0xFF);
    if (frames->count > 0) {
        ObjectSetFrame(a, frames->frames[frameIndex]);
        a->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
    }
    if (geometries->count == 0) {
        uint32_t geometryLength = 0;
        if (!StreamFindChunk(stream, CHUNK_GEOMETRY, &geometryLength, nullptr)) return fail();
        Geometry* g = ReadWithin(
            stream, geometryLength, [&] { return GeometryStreamRead(stream); }, GeometryDestroy);
        if (!g) return fail();
        AtomicSetGeometry(a, g, 0);
        // The atomic keeps its own reference from AtomicSetGeometry; this drops the reader's, so
        // the geometry can go away with the atomic.
        GeometryDestroy(g);
    } else {
        AtomicSetGeometry(a, geometries->geometries[geometryIndex], 0);
    }
    // This slot is shared between atomics, so it is cleared before the extension is read;
    // otherwise a value left by an earlier atomic could be taken for this one's.
    MaterialPipelineOwner* pending = AtomicGetPendingPipelineOwner();
    *pending = MaterialPipelineOwner{0, 0};
    if (!PluginRegistryReadExtension(AtomicGetRegistry(), stream, a)) return fail();
    const MaterialPipelineOwner owner = *pending;
    *pending = MaterialPipelineOwner{0, 0};
    // Rights are invoked after the whole extension has been read, so the other plugin data is
    // already in place. A zero id means that there is nothing to invoke.
    if (owner.pluginId != 0) {
        PluginRegistryInvokeRights(AtomicGetRegistry(), owner.pluginId, a, owner.extra);
    }
    return a;
}

// Reads counts, frames, geometries, atomics, lights, cameras and extension, the order in which
// ClumpStreamWrite writes them. Later parts refer to earlier ones by index, so the order cannot
// change. The clump's chunk header must already be consumed.
Clump* ClumpStreamRead(Stream* stream) {
    uint32_t length = 0, version = 0;
    if (!FindStruct(stream, &length, &version)) return nullptr;
    uint8_t buf[12] = {};
    // Older streams are read for the atomic count alone; the light and camera counts then stay 0
    // from the zeroed buffer.
    const uint32_t size = version <= LIBRARY_VERSION_WARN_MAX ? 4 : 12;
    if (!ReadStruct(stream, length, buf, size)) return nullptr;
    const int32_t atomics = static_cast<int32_t>(ReadU32LE(buf));
    const int32_t lights = static_cast<int32_t>(ReadU32LE(buf + 4));
    const int32_t cameras = static_cast<int32_t>(ReadU32LE(buf + 8));
    // Words above 0x7FFFFFFF turn negative in the cast and would make the loops below end at once
    // without an error.
    if (atomics < 0 || lights < 0 || cameras < 0) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }

    ReadState s;
    s.clump = ClumpCreate();
    if (!s.clump) return nullptr;

    uint32_t frameListLength = 0;
    // The undo does nothing because the frames live in `s.frames`, where FailRead finds and
    // destroys them.
    if (!StreamFindChunk(stream, CHUNK_FRAME_LIST, &frameListLength, nullptr) ||
        !ReadWithin(
            stream, frameListLength, [&] { return FrameListStreamRead(stream, &s.frames); },
            [](FrameList*) {})) {
        return FailRead(&s);
    }
    if (!SingleHierarchy(&s.frames)) return FailRead(&s);
    if (s.frames.count > 0) ClumpSetFrame(s.clump, s.frames.frames[0]);

    if (!ReadGeometryList(stream, &s.geometries)) return FailRead(&s);

    for (int32_t i = 0; i < atomics; ++i) {
        uint32_t atomicLength = 0;
        if (!StreamFindChunk(stream, CHUNK_ATOMIC, &atomicLength, nullptr)) return FailRead(&s);
        Atomic* a = ReadWithin(
            stream, atomicLength,
            [&] { return AtomicStreamRead(stream, &s.frames, &s.geometries); }, AtomicDestroy);
        if (!a) return FailRead(&s);
        // From here on the clump owns the atomic, and a later FailRead destroys it through the
        // clump.
        ClumpAddAtomic(s.clump, a);
    }
    for (int32_t i = 0; i < lights; ++i) {
        int32_t index = 0;
        uint32_t lightLength = 0;
        if (!ReadFrameIndex(stream, &s.frames, &index) ||
            !StreamFindChunk(stream, CHUNK_LIGHT, &lightLength, nullptr)) {
            return FailRead(&s);
        }
        Light* light = ReadWithin(
            stream, lightLength, [&] { return LightStreamRead(stream); }, LightDestroy);
        if (!light) return FailRead(&s);
        ObjectSetFrame(light, s.frames.frames[index]);
        // A light that could not be added is not linked into the clump, so FailRead would miss it.
        if (!ClumpAddLight(s.clump, light)) {
            LightDestroy(light);
            return FailRead(&s);
        }
    }
    for (int32_t i = 0; i < cameras; ++i) {
        int32_t index = 0;
        uint32_t cameraLength = 0;
        if (!ReadFrameIndex(stream, &s.frames, &index) ||
            !StreamFindChunk(stream, CHUNK_CAMERA, &cameraLength, nullptr)) {
            return FailRead(&s);
        }
        Camera* camera = ReadWithin(
            stream, cameraLength, [&] { return CameraStreamRead(stream); }, CameraDestroy);
        if (!camera) return FailRead(&s);
        ObjectSetFrame(camera, s.frames.frames[index]);
        if (!ClumpAddCamera(s.clump, camera)) {
            CameraDestroy(camera);
            return FailRead(&s);
        }
    }
    // The atomics hold their own geometry references and the clump's hierarchy holds the frames,
    // so both lists can go.
    ReleaseGeometries(&s.geometries);
    FrameListRelease(&s.frames);

    // The lists are already released, so a failure destroys the clump directly instead of going
    // through FailRead.
    if (!PluginRegistryReadExtension(ClumpGetRegistry(), stream, s.clump)) {
        ClumpDestroy(s.clump);
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    return s.clump;
}
