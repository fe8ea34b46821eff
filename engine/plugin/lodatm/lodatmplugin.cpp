/*
 * Gives atomics a record of geometries by level and swaps the chosen one in just before drawing.
 * Each atomic holds a pointer to its record at s_offset, null until a setter, a hook, a copy or a
 * stream read creates the record from a shared free list. LODAtomicRender stands in for the
 * atomic's render callback: it asks the select callback for a level, sets that geometry and calls
 * the callback it replaced. The record owns one reference per filled level, and Release gives them
 * back. Attaching sets the slot offset and opening makes the free list, so both come before any
 * record.
 */
#include "engine/plugin/lodatm/lodatmplugin.h"

#include <cstring>

#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"

namespace {

// Storage for the list's own header, handed to FreeListCreate, so it must last as long as
// s_records is in use.
FreeList s_listRecord;
FreeList* s_records = nullptr;
// Stays negative until the atomic plugin is registered; LODAtomicGetData tests it before it
// touches the slot.
int32_t s_offset = -1;

constexpr uint32_t kRecordsPerBlock = 64;
constexpr uint32_t kChunkHeaderSize = 12;
// Words of the record on file.
constexpr int kWordInstalled = 0;
constexpr int kWordRange = 3;
constexpr int kWordScale = 4;
constexpr int kWordCurrent = 5;
// Word i starts at byte 4 * i, so the ten level words fill bytes 24 to 63 and end the 64-byte
// record.
constexpr int kWordLevels = 6;

// Needs a registered offset and a non-null atomic, as it checks neither. It drops const so that
// readers and writers can share it.
LODAtomic** Slot(const void* atomic) {
    return reinterpret_cast<LODAtomic**>(const_cast<uint8_t*>(static_cast<const uint8_t*>(atomic)) +
                                         s_offset);
}

LODAtomic* NewRecord() {
    // Before the engine opens and after it closes there is no list; the result is then null and no
    // error is posted.
    if (!s_records) return nullptr;
    auto* r = static_cast<LODAtomic*>(EngineFreeListAlloc(s_records));
    if (!r) {
        ErrorPost(PLUGIN_ID_LODATOMIC, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *r = LODAtomic{};
    r->select = LODAtomicSelectByDistance;
    // With the negative default scale, an atomic in front of the camera gets level 0 from the
    // distance choice until a real scale is set.
    r->range = -1.0f;
    r->scale = -1.0f;
    r->currentLevel = -1;
    return r;
}

void ReleaseLevels(LODAtomic* r) {
    for (Geometry*& g : r->levels) {
        if (g) GeometryDestroy(g);
        g = nullptr;
    }
}

// Unhooks, releases the levels and frees the record of the atomic.
void Release(Atomic* atomic) {
    LODAtomic* r = *Slot(atomic);
    if (!r) return;
    // The callback goes back before the record is freed, because LODAtomicRender without a record
    // draws nothing.
    if (r->installed && r->keptRender) atomic->renderCallback = r->keptRender;
    AtomicNoteChange(atomic);
    ReleaseLevels(r);
    EngineFreeListFree(s_records, r);
    *Slot(atomic) = nullptr;
}

// Returns null when a new record could not be made; the slot then stays null and a later call
// tries again.
LODAtomic* RecordOf(Atomic* atomic) {
    if (!*Slot(atomic)) *Slot(atomic) = NewRecord();
    return *Slot(atomic);
}

// Reads what a sub-chunk holds, never beyond it.
struct Bounded {
    Stream* stream;
    uint64_t end; // stream->transferred at the sub-chunk's end

    // Gives 0 rather than wrapping around when a read has gone past the end.
    uint64_t Left() const { return stream->transferred < end ? end - stream->transferred : 0; }
    bool Header(uint32_t* type, uint32_t* length) {
        if (Left() < kChunkHeaderSize) return false;
        uint32_t version = 0;
        if (!StreamReadChunkHeader(stream, type, length, &version, nullptr)) return false;
        // A payload longer than what is left of the sub-chunk is refused here, before anything
        // reads or skips it.
        return *length <= Left();
    }
    // The next geometry chunk, other chunks skipped; null when there is none
    // or it does not read within its chunk.
    Geometry* NextGeometry() {
        uint32_t type = 0, length = 0;
        while (Header(&type, &length)) {
            if (type != CHUNK_GEOMETRY) {
                if (length && !StreamSkip(stream, length)) return nullptr;
                continue;
            }
            // The geometry reader is not bounded itself, so its use is measured afterwards. With
            // length 100, a reader that took 80 bytes has 20 skipped, and one that took 120 has
            // its geometry destroyed.
            const uint64_t start = stream->transferred;
            Geometry* g = GeometryStreamRead(stream);
            if (!g) return nullptr;
            const uint64_t used = stream->transferred - start;
            if (used > length ||
                (used < length && !StreamSkip(stream, static_cast<uint32_t>(length - used)))) {
                GeometryDestroy(g);
                return nullptr;
            }
            return g;
        }
        return nullptr;
    }
};

} // namespace

bool LODAtomicPluginAttach() {
    const int32_t engine =
        EngineRegisterPlugin(0, PLUGIN_ID_LODATOMIC, LODAtomicPluginOpen, LODAtomicPluginClose);
    s_offset = AtomicRegisterPlugin(sizeof(LODAtomic*), PLUGIN_ID_LODATOMIC, LODAtomicConstruct,
                                    LODAtomicDestroy, LODAtomicCopy);
    // The stream callbacks are set only for an atomic slice that exists. A failed engine
    // registration is reported at the end, when the slice is already in place.
    if (s_offset < 0) return false;
    AtomicSetStreamCallbacks(PLUGIN_ID_LODATOMIC, LODAtomicStreamRead, LODAtomicStreamWrite,
                             LODAtomicStreamGetSize);
    return engine >= 0;
}

void* LODAtomicPluginOpen(void* instance, int32_t, int32_t) {
    s_records =
        FreeListCreate(sizeof(LODAtomic), kRecordsPerBlock, alignof(LODAtomic), 1, &s_listRecord);
    // Null reports to the engine that the list could not be made.
    return s_records ? instance : nullptr;
}

void* LODAtomicPluginClose(void* instance, int32_t, int32_t) {
    if (s_records) {
        FreeListDestroy(s_records);
        // Clearing the pointer makes NewRecord return null from here on and lets a second close do
        // nothing.
        s_records = nullptr;
    }
    return instance;
}

LODAtomic* LODAtomicGetData(const Atomic* atomic) {
    // Without the plugin attached an atomic has no slot to read.
    return s_offset >= 0 && atomic ? *Slot(atomic) : nullptr;
}

Atomic* LODAtomicSetGeometry(Atomic* atomic, int32_t level, Geometry* geometry) {
    if (level < 0 || level >= LOD_ATOMIC_MAX_LEVELS) {
        ErrorPost(PLUGIN_ID_LODATOMIC, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    LODAtomic* r = RecordOf(atomic);
    if (!r) return nullptr;
    // The new reference is taken before the old one is released, so putting the same geometry in
    // again cannot destroy it.
    if (geometry) GeometryAddRef(geometry);
    if (r->levels[level]) GeometryDestroy(r->levels[level]);
    r->levels[level] = geometry;
    // The atomic's own geometry is untouched, even when this is the current level; LODAtomicRender
    // swaps it in the next time it picks the level.
    AtomicNoteChange(atomic);
    return atomic;
}

Geometry* LODAtomicGetGeometry(const Atomic* atomic, int32_t level) {
    const LODAtomic* r = LODAtomicGetData(atomic);
    if (!r || level < 0 || level >= LOD_ATOMIC_MAX_LEVELS) return nullptr;
    return r->levels[level];
}

Atomic* LODAtomicSetCurrentLevel(Atomic* atomic, int32_t level) {
    // Unlike LODAtomicSetGeometry this creates no record: an atomic without one is refused as an
    // invalid argument.
    LODAtomic* r = *Slot(atomic);
    if (!r || level < 0 || level >= LOD_ATOMIC_MAX_LEVELS) {
        ErrorPost(PLUGIN_ID_LODATOMIC, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    Geometry* g = r->levels[level];
    if (g && g != atomic->geometry) AtomicSetGeometry(atomic, g, 0);
    // An empty level becomes current too, while the atomic keeps the geometry it had.
    r->currentLevel = level;
    return atomic;
}

Atomic* LODAtomicHookRender(Atomic* atomic) {
    LODAtomic* r = RecordOf(atomic);
    if (!r) return nullptr;
    // Keeping LODAtomicRender as its own replaced callback would make it call itself without end.
    // A repeated hook leaves keptRender as it is.
    if (!r->installed && atomic->renderCallback != LODAtomicRender) {
        r->keptRender = atomic->renderCallback;
        atomic->renderCallback = LODAtomicRender;
        AtomicNoteChange(atomic);
    }
    r->installed = 1;
    return atomic;
}

int32_t LODAtomicSelectByDistance(Atomic* atomic) {
    const LODAtomic* r = *Slot(atomic);
    Camera* camera = g_engine->currentCamera;
    Frame* af = AtomicGetFrame(atomic);
    Frame* cf = camera ? ObjectGetFrame(camera) : nullptr;
    if (!r || !af || !cf) return -1;
    const Matrix* cm = FrameGetWorldMatrix(cf);
    const Vector3 at = cm->at;
    const Vector3 pc = cm->position;
    const Vector3 pa = FrameGetWorldMatrix(af)->position;
    // The offset from camera to atomic projected on the view direction, so moving sideways does
    // not change the level. An atomic behind the camera has a negative distance.
    const float d = at.x * (pa.x - pc.x) + at.y * (pa.y - pc.y) + at.z * (pa.z - pc.z);
    // At scale 0.25 a distance of 14 gives 3.5 and so level 3, while a distance of 40 gives 10 and
    // is held at 9.
    const float level = d * r->scale;
    // Compared before the conversion: NaN and huge values stay in range.
    if (level >= LOD_ATOMIC_MAX_LEVELS - 1) return LOD_ATOMIC_MAX_LEVELS - 1;
    // NaN fails both comparisons and ends as level 0.
    return level > 0.0f ? static_cast<int32_t>(level) : 0;
}

Atomic* LODAtomicRender(Atomic* atomic) {
    LODAtomic* r = *Slot(atomic);
    if (!r) return atomic;
    int32_t level = r->select ? r->select(atomic) : -1;
    // A negative choice, such as one made without a camera, falls back on the last level. If that
    // is -1 as well, nothing is drawn.
    if (level < 0) level = r->currentLevel;
    if (level > LOD_ATOMIC_MAX_LEVELS - 1) level = LOD_ATOMIC_MAX_LEVELS - 1;
    if (level < 0) return atomic;
    Geometry* g = r->levels[level];
    // Recorded before the test for an empty level, so an empty choice counts as the current level
    // too.
    r->currentLevel = level;
    // An empty level draws nothing and keeps the geometry the atomic has.
    if (!g) return atomic;
    if (g != atomic->geometry) AtomicSetGeometry(atomic, g, 0);
    return r->keptRender ? r->keptRender(atomic) : atomic;
}

void* LODAtomicConstruct(void* atomic, int32_t offset, int32_t) {
    *reinterpret_cast<LODAtomic**>(static_cast<uint8_t*>(atomic) + offset) = nullptr;
    return atomic;
}

void* LODAtomicDestroy(void* atomic, int32_t, int32_t) {
    Release(static_cast<Atomic*>(atomic));
    return atomic;
}

void* LODAtomicCopy(void* destination, const void* source, int32_t, int32_t) {
    const LODAtomic* s = *Slot(source);
    if (!s) return destination;
    LODAtomic* d = RecordOf(static_cast<Atomic*>(destination));
    if (!d) return nullptr;
    // Must come before the assignment, which would overwrite the destination's pointers and leak
    // their references.
    ReleaseLevels(d);
    *d = *s;
    // The assignment copied bare pointers; each filled level now needs a reference for the second
    // record that holds it.
    for (Geometry* g : d->levels) {
        if (g) GeometryAddRef(g);
    }
    return destination;
}

Stream* LODAtomicStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* atomic = static_cast<Atomic*>(object);
    // A negative length counts as 0, which makes the first header fail.
    Bounded in{stream, stream->transferred + static_cast<uint64_t>(length > 0 ? length : 0)};
    uint32_t type = 0, structLength = 0;
    if (!in.Header(&type, &structLength) || type != CHUNK_STRUCT) {
        ErrorPost(PLUGIN_ID_LODATOMIC, ERR_READ_FAILED);
        return nullptr;
    }
    uint8_t words[LOD_ATOMIC_RECORD_SIZE] = {};
    // A shorter struct leaves its missing words 0, and a longer one has its surplus skipped. The
    // tests on want below keep the defaults for fields the file does not reach: with 20 bytes,
    // range and scale are read and currentLevel stays -1.
    const uint32_t want =
        structLength < LOD_ATOMIC_RECORD_SIZE ? structLength : LOD_ATOMIC_RECORD_SIZE;
    if (StreamRead(stream, words, want) != want ||
        (structLength > want && !StreamSkip(stream, structLength - want))) {
        ErrorPost(PLUGIN_ID_LODATOMIC, ERR_READ_FAILED);
        return nullptr;
    }
    // A record read stands for any the atomic had.
    Release(atomic);
    LODAtomic* r = NewRecord();
    if (!r) return nullptr;
    auto word = [&](int i) { return ReadU32LE(words + 4 * i); };
    if (want >= 4 * (kWordRange + 1)) r->range = ReadF32LE(words + 4 * kWordRange);
    if (want >= 4 * (kWordScale + 1)) r->scale = ReadF32LE(words + 4 * kWordScale);
    if (want >= 4 * (kWordCurrent + 1)) r->currentLevel = static_cast<int32_t>(word(kWordCurrent));
    // Checked before currentLevel serves as an index. The record is not in the slot yet, so it is
    // freed directly.
    if (r->currentLevel < -1 || r->currentLevel >= LOD_ATOMIC_MAX_LEVELS) {
        EngineFreeListFree(s_records, r);
        ErrorPost(PLUGIN_ID_LODATOMIC, ERR_READ_FAILED);
        return nullptr;
    }
    bool present[LOD_ATOMIC_MAX_LEVELS] = {};
    for (int i = 0; i < LOD_ATOMIC_MAX_LEVELS; ++i) {
        present[i] = want >= 4u * (kWordLevels + i + 1) && word(kWordLevels + i) != 0;
    }
    for (int i = 0; i < LOD_ATOMIC_MAX_LEVELS; ++i) {
        // Chunks carry no level number; they match the filled levels in rising order without the
        // current one. With levels 0, 1 and 2 filled and 1 current, the two chunks go to 0 and 2.
        // A geometry that cannot be read leaves its level empty and does not fail the read.
        if (present[i] && i != r->currentLevel) r->levels[i] = in.NextGeometry();
    }
    // The current level is the atomic's own geometry, which is not repeated.
    if (r->currentLevel >= 0 && present[r->currentLevel] && atomic->geometry) {
        r->levels[r->currentLevel] = GeometryAddRef(atomic->geometry);
    }
    r->select = LODAtomicSelectByDistance;
    // The default callback stands in when LODAtomicRender is already set, as it must not call
    // itself.
    r->keptRender = atomic->renderCallback != LODAtomicRender ? atomic->renderCallback
                                                              : AtomicDefaultRenderCallback;
    atomic->renderCallback = LODAtomicRender;
    // The record is hooked whatever the installed word on file says; that word is not read.
    r->installed = 1;
    *Slot(atomic) = r;
    return stream;
}

Stream* LODAtomicStreamWrite(Stream* stream, int32_t, const void* object, int32_t, int32_t) {
    const LODAtomic* r = *Slot(object);
    // An atomic without a record writes nothing, in line with the size of 0 that
    // LODAtomicStreamGetSize gives.
    if (!r) return stream;
    if (!StreamWriteChunkHeader(stream, CHUNK_STRUCT, LOD_ATOMIC_RECORD_SIZE, LIBRARY_VERSION,
                                LIBRARY_BUILD)) {
        return nullptr;
    }
    // The words that held references on file are written as 0; a level's
    // word is 1 when it has a geometry.
    uint8_t words[LOD_ATOMIC_RECORD_SIZE] = {};
    WriteU32LE(words + 4 * kWordInstalled, static_cast<uint32_t>(r->installed));
    WriteF32LE(words + 4 * kWordRange, r->range);
    WriteF32LE(words + 4 * kWordScale, r->scale);
    WriteU32LE(words + 4 * kWordCurrent, static_cast<uint32_t>(r->currentLevel));
    for (int i = 0; i < LOD_ATOMIC_MAX_LEVELS; ++i) {
        WriteU32LE(words + 4 * (kWordLevels + i), r->levels[i] ? 1u : 0u);
    }
    if (!StreamWrite(stream, words, sizeof words)) return nullptr;
    for (int i = 0; i < LOD_ATOMIC_MAX_LEVELS; ++i) {
        // The current level has its word set to 1 but no chunk, and the reader fills it from the
        // atomic's own geometry. The order must stay the one the reader expects.
        if (r->levels[i] && i != r->currentLevel && !GeometryStreamWrite(r->levels[i], stream)) {
            return nullptr;
        }
    }
    return stream;
}

int32_t LODAtomicStreamGetSize(const void* object, int32_t, int32_t) {
    const LODAtomic* r = *Slot(object);
    if (!r) return 0;
    // 12 + 64 = 76 bytes before any geometry. The conditions below must match those of the writer,
    // or the announced length would differ from what is written.
    int32_t size = static_cast<int32_t>(kChunkHeaderSize + LOD_ATOMIC_RECORD_SIZE);
    for (int i = 0; i < LOD_ATOMIC_MAX_LEVELS; ++i) {
        if (r->levels[i] && i != r->currentLevel) {
            // The geometry's size is taken without its chunk header, which is added here.
            size += GeometryStreamGetSize(r->levels[i]) + static_cast<int32_t>(kChunkHeaderSize);
        }
    }
    return size;
}
