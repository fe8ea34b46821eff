// Particle emitters in streams: the atomic's extension body, emitter records,
// property tables, class records and the standard property bodies.
#include <cstring>
#include <initializer_list>
#include <limits>

#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdstate.h"
#include "engine/plugin/prtstd/standard.h"
#include "engine/src/bintex.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/binmtx.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"

namespace {

// Saves the emitters attached to an atomic into its extension body and rebuilds them from it. The
// body is one word of version and count, then one record per emitter: five words, two property
// tables, two class records and the bytes of the class's stream callbacks, which for the standard
// class are the bodies at the end. Size, write and read follow the same order, so a change to one
// needs the same change in the other two. Reading relies on s_version and s_end, which
// ParticleAtomicStreamRead sets before the first record and resets afterwards.
constexpr uint32_t kChunkVersion = 0x35000;
constexpr uint32_t kChunkBuild = 0xFFFF;
constexpr int32_t kRecordFixed = 20;           // five words
constexpr int32_t kChunkHeaders = 48;          // four definition chunk headers
// These three limits are checked on numbers taken from the stream before they decide how much
// memory is allocated.
constexpr int32_t kMaxTableBytes = 0x10000;    // one emitter or particle at most
constexpr uint64_t kMaxBatchBytes = 0x1000000; // particle data of one batch at most
constexpr int32_t kMaxParticles = 0x40000;     // tank capacity at most
// 39 words: 38 up to and including the texture flag, then the rotation speed, which lies after the
// texture chunk. The reader therefore loads 152 bytes first and the last 4 separately.
constexpr int32_t kStandardBody = 156;

// Version of the body being read, from the top byte of its first word; zero at other times. Below
// 3 the standard property has no rotation speed.
int32_t s_version = 0;
// Counted in the same units as Stream::transferred. Outside a body read it is the largest value,
// so the checks against it do not limit anything.
uint64_t s_end = std::numeric_limits<uint64_t>::max(); // end of the body being read

// Returns false so that a check can post the error and fail in one expression, as in `return
// Fail()` or `ok = Fail()`.
bool Fail() {
    ErrorPost(PLUGIN_ID_PARTICLES, ERR_READ_FAILED);
    return false;
}

// Reads within the body being read; short reads fail.
bool ReadBytes(Stream* s, void* buffer, uint32_t n) {
    // Checked before reading, so a record with wrong lengths fails here instead of consuming the
    // chunks that follow the body.
    if (s->transferred + n > s_end) return Fail();
    return StreamRead(s, buffer, n) == n || Fail();
}

// Reads words into the caller's buffer and converts them in place from little-endian to host
// order. `bytes` must be a multiple of 4.
bool Read32s(Stream* s, void* words, uint32_t bytes) {
    if (!ReadBytes(s, words, bytes)) return false;
    auto* p = static_cast<uint8_t*>(words);
    for (uint32_t i = 0; i < bytes; i += 4) {
        const uint32_t v = ReadU32LE(p + i);
        std::memcpy(p + i, &v, 4);
    }
    return true;
}

// Finds a chunk and checks that it lies within the body.
bool FindChunk(Stream* s, uint32_t type, uint32_t* length) {
    // On success the stream stands at the first byte of the chunk's body, and `length` is the size
    // of that body without its header.
    uint32_t version = 0;
    if (!StreamFindChunk(s, type, length, &version)) return Fail();
    if (s->transferred + *length > s_end) return Fail();
    return true;
}

// Collects little-endian words and writes them in one go.
struct Out {
    // Room for 64 words, and the adders do not check it: callers flush before more than that is
    // pending, and before anything else writes to the same stream, or the bytes would land out of
    // order.
    uint8_t bytes[256];
    uint32_t n = 0;
    void U32(uint32_t v) {
        WriteU32LE(bytes + n, v);
        n += 4;
    }
    void F32(float v) {
        WriteF32LE(bytes + n, v);
        n += 4;
    }
    void F32s(const float* v, int count) {
        for (int i = 0; i < count; ++i) F32(v[i]);
    }
    void Vec(const Vector3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    bool Flush(Stream* s) {
        // With nothing pending this succeeds without touching the stream, so callers may flush
        // after optional parts. The buffer is emptied even when the write fails.
        const bool ok = n == 0 || StreamWrite(s, bytes, n) != nullptr;
        n = 0;
        return ok;
    }
};

// The counterpart of Out: Load fetches a block of at most 256 bytes, then the getters take words
// from it in stream order. The getters do not check the end, so the loaded size must cover the
// words taken.
struct In {
    uint8_t bytes[256];
    uint32_t at = 0;
    bool Load(Stream* s, uint32_t n) {
        at = 0;
        return ReadBytes(s, bytes, n);
    }
    uint32_t U32() {
        const uint32_t v = ReadU32LE(bytes + at);
        at += 4;
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32() {
        const float v = ReadF32LE(bytes + at);
        at += 4;
        return v;
    }
    void F32s(float* v, int count) {
        for (int i = 0; i < count; ++i) v[i] = F32();
    }
    Vector3 Vec() {
        // x and y are read in declaration order and z last, which keeps the three reads in stream
        // order.
        const float x = F32(), y = F32();
        return {x, y, F32()};
    }
};

// Both size lookups give -1 for an id the standard classes do not know; the table code relies on
// that to leave foreign properties alone.
int32_t FileSize(bool emitter, uint32_t id) {
    return emitter ? ParticleStandardEmitterPropertyFileSize(id)
                   : ParticleStandardParticlePropertyFileSize(id);
}
int32_t NativeSize(bool emitter, uint32_t id) {
    return emitter ? ParticleStandardEmitterPropertySize(id)
                   : ParticleStandardParticlePropertySize(id);
}

// The table id is stored beside the class id because ReadClass needs it to lay out a class that
// does not exist yet. A class without a table is refused before the header is written.
template <typename C>
C* WriteRecord(C* c, Stream* stream) {
    if (!c || !c->table) return nullptr;
    Out o;
    o.U32(c->id);
    o.U32(c->table->id);
    if (!StreamWriteChunkHeader(stream, CHUNK_PARTICLEDEF, PARTICLE_CLASS_RECORD_STREAM_SIZE,
                                kChunkVersion, kChunkBuild) ||
        !o.Flush(stream))
        return nullptr;
    return c;
}

// Class records: an existing class with the id, or a new one on the table
// with that id; a new class gets the standard callbacks when the table fits.
template <typename C, typename Find, typename Create, typename Fits, typename Install>
C* ReadClass(Stream* stream, uint32_t length, Find find, Create create, Fits fits,
             Install install) {
    In in;
    if (length != PARTICLE_CLASS_RECORD_STREAM_SIZE || !in.Load(stream, 8)) {
        Fail();
        return nullptr;
    }
    const uint32_t id = in.U32();
    const uint32_t tableId = in.U32();
    // A class already registered under this id is shared and the stored table id is ignored;
    // ReadDefinitions later checks that its layout suits the emitter. On this path and the
    // creating one, the caller ends up with a reference to give back through the class's destroy
    // function.
    if (C* c = find(id)) {
        ++c->references;
        return c;
    }
    // The table must already be registered, which is why the tables come before the class records
    // in the stream.
    ParticlePropertyTable* t = ParticlePropertyTableFindById(tableId);
    if (!t) {
        Fail();
        return nullptr;
    }
    C* c = create();
    if (!c) return nullptr;
    ParticleClassSetPropertyTable(c, t);
    c->id = id;
    // The standard callbacks work on the standard property layouts, so a table with other sizes
    // under the known ids gets a class without them.
    if (fits(t)) install(c);
    return c;
}

// Releases what a record read holds.
struct Held {
    ParticlePropertyTable* particleTable = nullptr;
    ParticlePropertyTable* emitterTable = nullptr;
    ParticleClass* particleClass = nullptr;
    ParticleEmitterClass* emitterClass = nullptr;
    // Classes go before the tables they are laid out by. Clearing the members makes a second call,
    // or a call on an empty Held, do nothing. There is no destructor, so each exit that may hold
    // something has to call this.
    void Release() {
        if (particleClass) ParticleClassDestroy(particleClass);
        if (emitterClass) ParticleEmitterClassDestroy(emitterClass);
        if (particleTable) ParticlePropertyTableDestroy(particleTable);
        if (emitterTable) ParticlePropertyTableDestroy(emitterTable);
        *this = Held{};
    }
};

// Reads the four definition chunks in the order ParticleEmitterStreamWrite wrote them: particle
// table, emitter table, particle class, emitter class. On failure `h` keeps what was obtained so
// far, and the caller releases it.
bool ReadDefinitions(Stream* stream, Held* h) {
    uint32_t length = 0;
    if (!FindChunk(stream, CHUNK_PARTICLEDEF, &length) ||
        !(h->particleTable = ParticlePropertyTableStreamRead(stream, length, false)))
        return false;
    if (!FindChunk(stream, CHUNK_PARTICLEDEF, &length) ||
        !(h->emitterTable = ParticlePropertyTableStreamRead(stream, length, true)))
        return false;
    if (!FindChunk(stream, CHUNK_PARTICLEDEF, &length) ||
        !(h->particleClass = ParticleClassStreamRead(stream, length)))
        return false;
    if (!FindChunk(stream, CHUNK_PARTICLEDEF, &length) ||
        !(h->emitterClass = ParticleEmitterClassStreamRead(stream, length)))
        return false;
    // The classes used are those laid out by the tables just read.
    ParticleEmitterClass* es = ParticleEmitterClassFindByPropertyTable(h->emitterTable);
    // A class found by id may use a different table from the one in this stream, and property
    // offsets would then not match the data. The held reference is swapped for a class on the
    // right table: one that exists, or a new one carrying the same id.
    if (es != h->emitterClass) {
        if (es) {
            ++es->references;
        } else {
            es = ParticleEmitterClassCreate();
            // Returning here leaves the class found by id in `h`, so Release still gives it back.
            if (!es) return false;
            ParticleClassSetPropertyTable(es, h->emitterTable);
            es->id = h->emitterClass->id;
            if (ParticleStandardEmitterTableFits(h->emitterTable))
                ParticleEmitterClassSetStandardCallbacks(es);
        }
        // Dropped only now, because the new class takes its id from this one and the destroy may
        // free it.
        ParticleEmitterClassDestroy(h->emitterClass);
        h->emitterClass = es;
    }
    // The same exchange for the particle class, whose table determines dataSize and so the size of
    // a batch.
    ParticleClass* ps = ParticleClassFindByPropertyTable(h->particleTable);
    if (ps != h->particleClass) {
        if (ps) {
            ++ps->references;
        } else {
            ps = ParticleClassCreate();
            if (!ps) return false;
            ParticleClassSetPropertyTable(ps, h->particleTable);
            ps->id = h->particleClass->id;
            if (ParticleStandardParticleTableFits(h->particleTable))
                ParticleClassSetStandardCallbacks(ps);
        }
        ParticleClassDestroy(h->particleClass);
        h->particleClass = ps;
    }
    return true;
}

int32_t CountEmitters(const Atomic* atomic) {
    int32_t n = 0;
    ParticleListForAll(ParticleAtomicGetEmitters(atomic), [&](ParticleEmitter*) {
        ++n;
        return true;
    });
    return n;
}

} // namespace

// Useful to code that runs while a body is being read, such as a stream read callback; it gives
// zero at other times.
int32_t ParticleStreamGetVersion() { return s_version; }

// Size of the chunk body without its header: id and count, then an id and a size per property.
// Five properties give 8 + 40 = 48 bytes.
int32_t ParticlePropertyTableStreamGetSize(const ParticlePropertyTable* table) {
    return 8 + 8 * table->count;
}

ParticlePropertyTable* ParticlePropertyTableStreamWrite(ParticlePropertyTable* table,
                                                        Stream* stream, bool emitterTable) {
    if (!table ||
        !StreamWriteChunkHeader(stream, CHUNK_PARTICLEDEF,
                                static_cast<uint32_t>(ParticlePropertyTableStreamGetSize(table)),
                                kChunkVersion, kChunkBuild))
        return nullptr;
    Out o;
    o.U32(table->id);
    o.U32(static_cast<uint32_t>(table->count));
    if (!o.Flush(stream)) return nullptr;
    // Ids, then sizes; standard properties keep their stream sizes.
    for (int32_t i = 0; i < table->count; ++i) {
        // Words go out one at a time, since a table may have more entries than the buffer of Out
        // can hold.
        WriteU32LE(o.bytes, table->ids[i]);
        o.n = 4;
        if (!o.Flush(stream)) return nullptr;
    }
    for (int32_t i = 0; i < table->count; ++i) {
        int32_t size = table->sizes[i];
        // The standard property holds pointers, so its size in memory depends on the platform; the
        // stream size does not. Sizes that differ from the native one, including those of unknown
        // ids, are written unchanged.
        if (size == NativeSize(emitterTable, table->ids[i]))
            size = FileSize(emitterTable, table->ids[i]);
        WriteU32LE(o.bytes, static_cast<uint32_t>(size));
        o.n = 4;
        if (!o.Flush(stream)) return nullptr;
    }
    return table;
}

ParticlePropertyTable* ParticlePropertyTableStreamRead(Stream* stream, uint32_t length,
                                                       bool emitterTable) {
    In in;
    if (length < 8 || !in.Load(stream, 8)) {
        Fail();
        return nullptr;
    }
    const uint32_t id = in.U32();
    const int32_t count = in.I32();
    // The length must match the count exactly: 48 bytes with a count of 5 passes, 52 does not. The
    // products are 64-bit so a large count cannot wrap, and the bytes must be left in the body
    // before the scratch buffer grows to hold them.
    if (count < 0 || static_cast<uint64_t>(length) != 8 + 8 * static_cast<uint64_t>(count) ||
        stream->transferred + 8 * static_cast<uint64_t>(count) > s_end) {
        Fail();
        return nullptr;
    }
    const int32_t bytes = 8 * count;
    // The scratch buffer is shared by table reads and only grows. When growing fails, the old
    // buffer and its recorded size stay valid.
    if (bytes > g_particles.readScratchBytes) {
        void* grown = EngineRealloc(g_particles.readScratch, static_cast<size_t>(bytes));
        if (!grown) return nullptr;
        g_particles.readScratch = grown;
        g_particles.readScratchBytes = bytes;
    }
    auto* ids = static_cast<uint32_t*>(g_particles.readScratch);
    // The sizes sit right behind the ids, as in the stream, so one read fills both arrays.
    auto* sizes = reinterpret_cast<int32_t*>(ids + count);
    if (count > 0 && !Read32s(stream, ids, static_cast<uint32_t>(bytes))) return nullptr;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Known ids must have their stream size and are then switched to the size in memory.
        // Unknown ids give -1 here and keep the size from the stream, subject to the sign check
        // below.
        const int32_t expected = FileSize(emitterTable, ids[i]);
        if (expected >= 0) {
            // Streams before version 3 lack the standard property's rotation speed.
            const bool older = emitterTable && ids[i] == EMITTER_PROP_STANDARD && s_version < 3 &&
                               sizes[i] == expected - 4;
            if (sizes[i] != expected && !older) {
                Fail();
                return nullptr;
            }
            sizes[i] = NativeSize(emitterTable, ids[i]);
        }
        // A negative size would pull the total down and could hide others that exceed the limit.
        if (sizes[i] < 0) {
            Fail();
            return nullptr;
        }
        total += sizes[i];
    }
    // Emitter properties are addressed from the ParticleEmitter pointer itself, so the header
    // property has to come first in an emitter table. Particle tables have no such rule and may be
    // empty.
    if (total > kMaxTableBytes || (emitterTable && (count == 0 || ids[0] != EMITTER_PROP_HEADER))) {
        Fail();
        return nullptr;
    }
    ParticlePropertyTable* t = ParticlePropertyTableCreate(count, ids, sizes);
    if (!t) return nullptr;
    // Takes over the stored id so that the class records later in the stream can find this table.
    t->id = id;
    return t;
}

ParticleClass* ParticleClassRecordStreamWrite(ParticleClass* c, Stream* stream) {
    return WriteRecord(c, stream);
}
ParticleEmitterClass* ParticleClassRecordStreamWrite(ParticleEmitterClass* c, Stream* stream) {
    return WriteRecord(c, stream);
}

// Both class readers share ReadClass and differ just in the lookup, create and callback functions
// they pass. A successful read leaves the caller a reference to release.
ParticleClass* ParticleClassStreamRead(Stream* stream, uint32_t length) {
    return ReadClass<ParticleClass>(stream, length, ParticleClassFindById, ParticleClassCreate,
                                    ParticleStandardParticleTableFits,
                                    ParticleClassSetStandardCallbacks);
}
ParticleEmitterClass* ParticleEmitterClassStreamRead(Stream* stream, uint32_t length) {
    return ReadClass<ParticleEmitterClass>(
        stream, length, ParticleEmitterClassFindById, ParticleEmitterClassCreate,
        ParticleStandardEmitterTableFits, ParticleEmitterClassSetStandardCallbacks);
}

// Adds to `total` instead of setting it, so the caller can sum over a list; on failure `total` is
// unchanged.
ParticleEmitter* ParticleEmitterStreamGetSize(Atomic* atomic, ParticleEmitter* e, int32_t* total) {
    if (!e || !total || !e->emitterClass || !e->emitterClass->table || !e->particleClass ||
        !e->particleClass->table)
        return nullptr;
    // With 4 particle and 6 emitter properties the tables take 40 and 56 bytes, so this is 20 + 40
    // + 56 + 48 = 164 plus the two class records.
    int32_t size = kRecordFixed + ParticlePropertyTableStreamGetSize(e->particleClass->table) +
                   ParticlePropertyTableStreamGetSize(e->emitterClass->table) +
                   2 * PARTICLE_CLASS_RECORD_STREAM_SIZE + kChunkHeaders;
    const ParticleEmitterClass* c = e->emitterClass;
    for (int32_t i = 0; i < c->setCount; ++i) {
        ParticleEmitterCallback f = c->sets[i].slots[PARTICLE_EMITTER_CB_STREAM_SIZE];
        int32_t part = 0;
        // A callback reports success by returning the emitter. An empty slot adds nothing, since
        // `part` starts at zero for each set.
        if (f && f(atomic, e, &part) != e) return nullptr;
        size += part;
    }
    *total += size;
    return e;
}

ParticleEmitter* ParticleEmitterStreamWrite(Atomic* atomic, ParticleEmitter* e, Stream* stream) {
    if (!e || !e->emitterClass || !e->particleClass) return nullptr;
    Out o;
    o.U32(e->emitterClass->id);
    o.U32(e->flags);
    o.U32(e->particleClass->id);
    o.U32(static_cast<uint32_t>(e->batchSize));
    // Tells the reader that table and class definitions follow. With zero it would look up both
    // classes by the ids above.
    o.U32(1);
    if (!o.Flush(stream) ||
        !ParticlePropertyTableStreamWrite(e->particleClass->table, stream, false) ||
        !ParticlePropertyTableStreamWrite(e->emitterClass->table, stream, true) ||
        !ParticleClassRecordStreamWrite(e->particleClass, stream) ||
        !ParticleClassRecordStreamWrite(e->emitterClass, stream))
        return nullptr;
    const ParticleEmitterClass* c = e->emitterClass;
    // The callbacks write their bytes without any tag or length, so the reading class must have
    // matching sets in the same order.
    for (int32_t i = 0; i < c->setCount; ++i) {
        ParticleEmitterCallback f = c->sets[i].slots[PARTICLE_EMITTER_CB_STREAM_WRITE];
        if (f && f(atomic, e, stream) != e) return nullptr;
    }
    return e;
}

ParticleEmitter* ParticleEmitterStreamRead(Atomic* atomic, Stream* stream) {
    In in;
    if (!in.Load(stream, kRecordFixed)) return nullptr;
    const uint32_t emitterClassId = in.U32();
    const uint32_t flags = in.U32();
    const uint32_t particleClassId = in.U32();
    const int32_t batchSize = in.I32();
    const uint32_t definitions = in.U32();
    Held h;
    ParticleEmitterClass* ec;
    ParticleClass* pc;
    // With definitions present the two ids in the record are not used. Without them both classes
    // must already be registered, and `h` stays empty, which makes the later Release calls
    // harmless.
    if (definitions) {
        if (!ReadDefinitions(stream, &h)) {
            h.Release();
            return nullptr;
        }
        ec = h.emitterClass;
        pc = h.particleClass;
    } else {
        ec = ParticleEmitterClassFindById(emitterClassId);
        pc = ParticleClassFindById(particleClassId);
        if (!ec || !pc) {
            Fail();
            return nullptr;
        }
    }
    // Multiplied in 64 bits before comparing. With 64 bytes per particle the largest batch
    // accepted is 16777216 / 64 = 262144 particles.
    if (batchSize < 0 || uint64_t(pc->dataSize) * uint64_t(batchSize) > kMaxBatchBytes) {
        Fail();
        h.Release();
        return nullptr;
    }
    ParticleEmitter* e = ParticleEmitterCreate(ec);
    if (!e) {
        h.Release();
        return nullptr;
    }
    // Replaces whatever flags the new emitter had. The ownership bit is added whatever the stream
    // says, because a texture read below is obtained for this emitter, and it is in place before a
    // callback can fail and have the emitter destroyed.
    e->flags = flags | PARTICLE_EMITTER_OWNS_TEXTURE;
    ParticleEmitterSetParticleClass(e, pc, batchSize);
    for (int32_t i = 0; i < ec->setCount; ++i) {
        ParticleEmitterCallback f = ec->sets[i].slots[PARTICLE_EMITTER_CB_STREAM_READ];
        // The emitter is not attached to the atomic yet, so a failed read can destroy it directly.
        // It goes before the classes that describe its layout.
        if (f && f(atomic, e, stream) != e) {
            ParticleEmitterDestroy(e);
            h.Release();
            return nullptr;
        }
    }
    ParticleAtomicAddEmitter(atomic, e);
    // The references taken while reading are given back on success too, but only after the emitter
    // has been set up with its classes.
    h.Release();
    return e;
}

int32_t ParticleAtomicStreamGetSize(const void* object, int32_t, int32_t) {
    auto* atomic = static_cast<Atomic*>(const_cast<void*>(object));
    ParticleEmitter* list = ParticleAtomicGetEmitters(atomic);
    if (!list) return 0;
    // The leading version and count word. An atomic without emitters returned 0 above, not 4.
    int32_t total = 4;
    ParticleListForAll(list, [&](ParticleEmitter* e) {
        return ParticleEmitterStreamGetSize(atomic, e, &total) != nullptr;
    });
    return total;
}

Stream* ParticleAtomicStreamWrite(Stream* stream, int32_t, const void* object, int32_t, int32_t) {
    auto* atomic = static_cast<Atomic*>(const_cast<void*>(object));
    ParticleEmitter* list = ParticleAtomicGetEmitters(atomic);
    if (!list) return nullptr;
    Out o;
    // Version in the top byte, emitter count in the low 24 bits: version 3 with two emitters is
    // 0x03000002.
    o.U32(PARTICLE_STREAM_VERSION << 24 | static_cast<uint32_t>(CountEmitters(atomic)));
    if (!o.Flush(stream)) return nullptr;
    // The first failing record fails the write: the recorded length no longer holds.
    const bool ok = ParticleListForAll(list, [&](ParticleEmitter* e) {
        return ParticleEmitterStreamWrite(atomic, e, stream) != nullptr;
    });
    if (!ok) {
        ErrorPost(PLUGIN_ID_PARTICLES, ERR_WRITE_FAILED);
        return nullptr;
    }
    return stream;
}

Stream* ParticleAtomicStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* atomic = static_cast<Atomic*>(object);
    if (length < 4) {
        Fail();
        return nullptr;
    }
    // Set before the first read, since ReadBytes and FindChunk measure against it.
    s_end = stream->transferred + static_cast<uint64_t>(length);
    s_version = 0;
    bool ok = true;
    In in;
    if (in.Load(stream, 4)) {
        const uint32_t word = in.U32();
        s_version = static_cast<int32_t>(word >> 24);
        const uint32_t n = word & 0xFFFFFF;
        // Every record takes at least its fixed words.
        if (n > static_cast<uint32_t>(length - 4) / kRecordFixed) ok = Fail();
        for (uint32_t i = 0; ok && i < n; ++i)
            ok = ParticleEmitterStreamRead(atomic, stream) != nullptr;
        // Done even when a record failed, because the emitters read before it stay attached to the
        // atomic and need drawing.
        if (n > 0) AtomicSetRenderCallback(atomic, ParticleAtomicRender);
    } else {
        ok = false;
    }
    // A failed record ends the body's read: the rest is skipped.
    if (stream->transferred < s_end &&
        !StreamSkip(stream, static_cast<uint32_t>(s_end - stream->transferred)))
        ok = false;
    // The chunk search and the texture and matrix readers do not know s_end and may run past it;
    // this catches what they consumed.
    if (stream->transferred > s_end) ok = false;
    s_end = std::numeric_limits<uint64_t>::max();
    s_version = 0;
    return ok ? stream : nullptr;
}

// Standard property bodies.

ParticleEmitter* ParticleStandardEmitterStreamGetSize(Atomic*, ParticleEmitter* e, void* data) {
    const ParticlePropertyTable* t = e->emitterClass->table;
    int32_t size = 0;
    const int32_t so = ParticlePropertyTableGetOffset(t, EMITTER_PROP_STANDARD);
    if (so >= 0) {
        size += kStandardBody;
        ParticleStandardProperty s;
        std::memcpy(&s, reinterpret_cast<uint8_t*>(e) + so, sizeof(s));
        // 12 bytes for the header of the texture chunk, then its body.
        if (s.texture) size += 12 + TextureStreamGetSize(s.texture);
    }
    if (ParticlePropertyTableGetOffset(t, EMITTER_PROP_COLOR) >= 0) size += 64;
    if (ParticlePropertyTableGetOffset(t, EMITTER_PROP_TEXCOORDS) >= 0) size += 64;
    // 52 of these bytes are the four vectors and the flag; the rest is the matrix chunk with its
    // headers.
    if (ParticlePropertyTableGetOffset(t, EMITTER_PROP_MATRIX) >= 0) size += 128;
    if (ParticlePropertyTableGetOffset(t, EMITTER_PROP_SIZE) >= 0) size += 32;
    if (ParticlePropertyTableGetOffset(t, EMITTER_PROP_ROTATE2D) >= 0) size += 16;
    if (ParticlePropertyTableGetOffset(t, EMITTER_PROP_TANK) >= 0)
        size += PARTICLE_TANK_PROPERTY_STREAM_SIZE;
    *static_cast<int32_t*>(data) = size;
    return e;
}

// Writes the properties in a fixed order that does not depend on the table's order. Running values
// such as time, lastEmission and nextEmission are not stored.
ParticleEmitter* ParticleStandardEmitterStreamWrite(Atomic*, ParticleEmitter* e, void* data) {
    auto* stream = static_cast<Stream*>(data);
    const ParticlePropertyTable* t = e->emitterClass->table;
    auto* base = reinterpret_cast<uint8_t*>(e);
    Out o;
    if (const int32_t so = ParticlePropertyTableGetOffset(t, EMITTER_PROP_STANDARD); so >= 0) {
        ParticleStandardProperty s;
        std::memcpy(&s, base + so, sizeof(s));
        o.U32(s.seed);
        o.U32(static_cast<uint32_t>(s.maxParticles));
        o.Vec(s.force);
        o.Vec(s.position);
        o.Vec(s.box);
        o.F32(s.gap);
        o.F32(s.gapBias);
        o.U32(static_cast<uint32_t>(s.count));
        o.U32(static_cast<uint32_t>(s.countBias));
        o.F32(s.speed);
        o.F32(s.speedBias);
        o.F32(s.life);
        o.F32(s.lifeBias);
        o.Vec(s.direction);
        o.Vec(s.directionBias);
        o.F32(s.width);
        o.F32(s.height);
        // The colour is stored twice with opposite byte orders. For R, G, B, A = 11, 22, 33, 44 in
        // hex, this word is 0x44332211 and the next 0x11223344; the reader uses the second.
        o.U32(uint32_t(s.color[0]) | uint32_t(s.color[1]) << 8 | uint32_t(s.color[2]) << 16 |
              uint32_t(s.color[3]) << 24);
        o.U32(uint32_t(s.color[0]) << 24 | uint32_t(s.color[1]) << 16 | uint32_t(s.color[2]) << 8 |
              s.color[3]);
        o.F32s(s.texCoords, 4);
        o.F32s(s.extra, 4);
        o.U32(s.texture ? 1 : 0);
        // The 38 words pending must go out before the texture, which writes to the stream
        // directly.
        if (!o.Flush(stream) || (s.texture && !TextureStreamWrite(s.texture, stream)))
            return nullptr;
        o.F32(s.rotationSpeed);
    }
    // Both properties are 16 consecutive floats, so one copy serves either layout.
    for (uint32_t id : {EMITTER_PROP_COLOR, EMITTER_PROP_TEXCOORDS})
        if (const int32_t off = ParticlePropertyTableGetOffset(t, id); off >= 0)
            o.F32s(reinterpret_cast<const float*>(base + off), 16);
    // At most 132 bytes are pending here: rotation speed, colours and texture coordinates. They
    // have to precede the matrix, which bypasses the buffer.
    if (!o.Flush(stream)) return nullptr;
    if (const int32_t mo = ParticlePropertyTableGetOffset(t, EMITTER_PROP_MATRIX); mo >= 0) {
        const auto* m = reinterpret_cast<const ParticleMatrixProperty*>(base + mo);
        if (!MatrixStreamWrite(&m->matrix, stream)) return nullptr;
        o.Vec(m->at);
        o.Vec(m->atBias);
        o.Vec(m->up);
        o.Vec(m->upBias);
        o.U32(m->flag);
    }
    if (const int32_t off = ParticlePropertyTableGetOffset(t, EMITTER_PROP_SIZE); off >= 0)
        o.F32s(reinterpret_cast<const float*>(base + off), 8);
    if (const int32_t off = ParticlePropertyTableGetOffset(t, EMITTER_PROP_ROTATE2D); off >= 0)
        o.F32s(reinterpret_cast<const float*>(base + off), 4);
    // The tank property uses a buffer of its own, so this one is emptied first.
    if (!o.Flush(stream)) return nullptr;
    if (const int32_t to = ParticlePropertyTableGetOffset(t, EMITTER_PROP_TANK); to >= 0)
        if (!ParticleTankPropertyStreamWrite(stream, base + to)) return nullptr;
    return e;
}

ParticleEmitter* ParticleStandardEmitterStreamRead(Atomic*, ParticleEmitter* e, void* data) {
    auto* stream = static_cast<Stream*>(data);
    const ParticlePropertyTable* t = e->emitterClass->table;
    auto* base = reinterpret_cast<uint8_t*>(e);
    In in;
    if (const int32_t so = ParticlePropertyTableGetOffset(t, EMITTER_PROP_STANDARD); so >= 0) {
        ParticleStandardProperty s;
        // Starts from the block as it is, so fields not in the stream, such as time and
        // frameMatrix, keep their values.
        std::memcpy(&s, base + so, sizeof(s));
        if (!in.Load(stream, kStandardBody - 4)) return nullptr;
        s.seed = in.U32();
        s.maxParticles = in.I32();
        if (s.maxParticles < 0 || s.maxParticles > kMaxParticles) {
            Fail();
            return nullptr;
        }
        s.force = in.Vec();
        s.position = in.Vec();
        s.box = in.Vec();
        s.gap = in.F32();
        s.gapBias = in.F32();
        s.count = in.I32();
        s.countBias = in.I32();
        s.speed = in.F32();
        s.speedBias = in.F32();
        s.life = in.F32();
        s.lifeBias = in.F32();
        s.direction = in.Vec();
        s.directionBias = in.Vec();
        s.width = in.F32();
        s.height = in.F32();
        in.U32(); // the colour bytes again; the packed word follows
        const uint32_t packed = in.U32();
        s.color[0] = uint8_t(packed >> 24);
        s.color[1] = uint8_t(packed >> 16);
        s.color[2] = uint8_t(packed >> 8);
        s.color[3] = uint8_t(packed);
        in.F32s(s.texCoords, 4);
        in.F32s(s.extra, 4);
        const int32_t hasTexture = in.I32();
        if (hasTexture > 0) {
            uint32_t length = 0;
            if (!FindChunk(stream, CHUNK_TEXTURE, &length)) return nullptr;
            // Where the texture chunk ends, noted before reading so the position can be corrected
            // afterwards.
            const uint64_t end = stream->transferred + length;
            Texture* texture = TextureStreamRead(stream);
            // A texture that is not found leaves its chunk partly read.
            if (stream->transferred > end ||
                (stream->transferred < end &&
                 !StreamSkip(stream, uint32_t(end - stream->transferred)))) {
                // Not stored in the property yet, so nothing else would release it.
                if (texture) TextureDestroy(texture);
                Fail();
                return nullptr;
            }
            // Releases the texture the block held before. The new one may be null when it was not
            // found; the emitter is then read without a texture.
            if (s.texture) TextureDestroy(s.texture);
            s.texture = texture;
        }
        // Stored before the next load, which can fail: the texture then already belongs to the
        // emitter and is not lost. The second copy below adds just the rotation speed.
        std::memcpy(base + so, &s, sizeof(s));
        // Older streams have no such word, so the emitter keeps the rotation speed it had. This is
        // the same limit that the table read applies to the property's size.
        if (s_version > 2) {
            if (!in.Load(stream, 4)) return nullptr;
            s.rotationSpeed = in.F32();
            std::memcpy(base + so, &s, sizeof(s));
        }
    }
    for (uint32_t id : {EMITTER_PROP_COLOR, EMITTER_PROP_TEXCOORDS}) {
        const int32_t off = ParticlePropertyTableGetOffset(t, id);
        if (off < 0) continue;
        if (!in.Load(stream, 64)) return nullptr;
        in.F32s(reinterpret_cast<float*>(base + off), 16);
    }
    if (const int32_t mo = ParticlePropertyTableGetOffset(t, EMITTER_PROP_MATRIX); mo >= 0) {
        auto* m = reinterpret_cast<ParticleMatrixProperty*>(base + mo);
        uint32_t length = 0;
        // The matrix reader expects its chunk header to be consumed already. The 52 bytes after it
        // are four vectors of 12 and the flag.
        if (!FindChunk(stream, CHUNK_MATRIX, &length) || !MatrixStreamRead(stream, &m->matrix) ||
            !in.Load(stream, 52))
            return nullptr;
        m->at = in.Vec();
        m->atBias = in.Vec();
        m->up = in.Vec();
        m->upBias = in.Vec();
        m->flag = in.U32();
    }
    for (uint32_t id : {EMITTER_PROP_SIZE, EMITTER_PROP_ROTATE2D}) {
        const int32_t off = ParticlePropertyTableGetOffset(t, id);
        if (off < 0) continue;
        // Two floats for each of start, start bias, end and end bias for the size, one each for
        // the rotation.
        const int count = id == EMITTER_PROP_SIZE ? 8 : 4;
        if (!in.Load(stream, uint32_t(4 * count))) return nullptr;
        in.F32s(reinterpret_cast<float*>(base + off), count);
    }
    if (const int32_t to = ParticlePropertyTableGetOffset(t, EMITTER_PROP_TANK); to >= 0)
        if (!ParticleTankPropertyStreamRead(stream, base + to)) return nullptr;
    return e;
}

void* ParticleTankPropertyStreamRead(Stream* stream, void* block) {
    In in;
    if (!in.Load(stream, PARTICLE_TANK_PROPERTY_STREAM_SIZE)) return nullptr;
    // Begins with the current property so that fields outside the five stored words survive. The
    // block is written back only after a complete load.
    ParticleTankProperty p = ParticleTankPropertyGet(block);
    p.updateFlags = in.U32();
    p.emitFlags = in.U32();
    p.srcBlend = in.U32();
    p.destBlend = in.U32();
    p.vertexAlpha = in.U32();
    ParticleTankPropertyPut(block, p);
    return block;
}

// The five words here must add up to PARTICLE_TANK_PROPERTY_STREAM_SIZE and keep the reader's
// order.
void* ParticleTankPropertyStreamWrite(Stream* stream, const void* block) {
    const ParticleTankProperty p = ParticleTankPropertyGet(block);
    Out o;
    o.U32(p.updateFlags);
    o.U32(p.emitFlags);
    o.U32(p.srcBlend);
    o.U32(p.destBlend);
    o.U32(p.vertexAlpha);
    return o.Flush(stream) ? const_cast<void*>(block) : nullptr;
}
