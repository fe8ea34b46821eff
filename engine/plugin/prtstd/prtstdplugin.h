// Particles on atomics: shared property tables that lay out data blocks,
// particle and emitter classes with their callback sets, emitters with their
// batches of particles, and the particle atomic that updates and renders them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/plcore/binary.h"

struct Atomic;

// Emitter property ids used by the generic layer.
constexpr uint32_t EMITTER_PROP_HEADER = 0;
constexpr uint32_t EMITTER_PROP_TANK = 6;

// Emitter flags.
constexpr uint32_t PARTICLE_EMITTER_ACTIVE = 0x02;
constexpr uint32_t PARTICLE_EMITTER_HAS_TANK = 0x04;
constexpr uint32_t PARTICLE_EMITTER_EMIT = 0x08;
constexpr uint32_t PARTICLE_EMITTER_UPDATE_CALLBACKS = 0x10;
constexpr uint32_t PARTICLE_EMITTER_UPDATE_PARTICLES = 0x20;
constexpr uint32_t PARTICLE_EMITTER_RENDER_CALLBACKS = 0x40;
constexpr uint32_t PARTICLE_EMITTER_RENDER_PARTICLES = 0x80;
constexpr uint32_t PARTICLE_EMITTER_OWNS_TEXTURE = 0x200;

struct ParticlePropertyTable {
    void* block; // the allocation, freed by the last destroy
    ParticlePropertyTable* next;
    uint32_t id;
    int32_t references;
    int32_t count;
    uint32_t* ids;           // count + 1
    int32_t* offsets;        // count + 1; offsets[count] is the total size
    int32_t* paddedSizes;    // count + 1
    int32_t* sizes;          // count + 1
    int32_t classReferences; // of `references`, those held by classes
};

struct ParticleEmitter;
struct ParticleBatch;

// Succeeds by returning its emitter (the copy slot: the new emitter, `data`).
using ParticleEmitterCallback = ParticleEmitter* (*)(Atomic* atomic, ParticleEmitter* emitter,
                                                     void* data);
// Succeeds by returning its batch.
using ParticleClassCallback = ParticleBatch* (*)(ParticleEmitter* emitter, ParticleBatch* batch,
                                                 void* data);

enum ParticleEmitterCallbackSlot : int32_t {
    PARTICLE_EMITTER_CB_EMIT,
    PARTICLE_EMITTER_CB_BEGIN_UPDATE,
    PARTICLE_EMITTER_CB_END_UPDATE,
    PARTICLE_EMITTER_CB_BEGIN_RENDER,
    PARTICLE_EMITTER_CB_END_RENDER,
    PARTICLE_EMITTER_CB_CREATE,
    PARTICLE_EMITTER_CB_DESTROY,
    PARTICLE_EMITTER_CB_STREAM_READ,
    PARTICLE_EMITTER_CB_STREAM_WRITE,
    PARTICLE_EMITTER_CB_STREAM_SIZE,
    PARTICLE_EMITTER_CB_COPY,
    PARTICLE_EMITTER_CB_COUNT
};

enum ParticleClassCallbackSlot : int32_t {
    PARTICLE_CLASS_CB_UPDATE,
    PARTICLE_CLASS_CB_RENDER,
    PARTICLE_CLASS_CB_CREATE,
    PARTICLE_CLASS_CB_DESTROY,
    PARTICLE_CLASS_CB_COUNT = 7 // slots 4 to 6 are reserved
};

struct ParticleEmitterCallbacks {
    ParticleEmitterCallback slots[PARTICLE_EMITTER_CB_COUNT];
};
struct ParticleClassCallbacks {
    ParticleClassCallback slots[PARTICLE_CLASS_CB_COUNT];
};

struct ParticleClass {
    ParticleClass* next;
    uint32_t id; // the record's address at creation
    int32_t references;
    int32_t dataSize; // bytes per particle
    ParticlePropertyTable* table;
    int32_t setCount;
    ParticleClassCallbacks* sets;
};

struct ParticleEmitterClass {
    ParticleEmitterClass* next;
    uint32_t id;
    int32_t references;
    int32_t dataSize; // bytes per emitter, header included
    ParticlePropertyTable* table;
    int32_t setCount;
    ParticleEmitterCallbacks* sets;
};

// The emitter header: property EMITTER_PROP_HEADER of every emitter table, so
// property offsets count from the emitter's start.
struct ParticleEmitter {
    ParticleEmitter* next;
    uint32_t flags;
    Atomic* atomic;
    ParticleEmitterClass* emitterClass;
    int32_t liveCount;
    int32_t batchSize;
    ParticleClass* particleClass;
    ParticleBatch* freeBatches;   // list pointer (newest)
    ParticleBatch* activeBatches; // list pointer (newest); walks run oldest first
    float radius;
};

// Size of the emitter header property in emitter tables.
constexpr int32_t EMITTER_PROP_HEADER_SIZE =
    static_cast<int32_t>((sizeof(ParticleEmitter) + 3) & ~size_t{3});

struct ParticleBatch {
    ParticleBatch* next;
    ParticleClass* particleClass;
    int32_t count;
    int32_t capacity;
    int32_t firstNew;
    int32_t dataOffset; // from the batch start to particle 0
};

inline uint8_t* ParticleBatchGetParticle(ParticleBatch* batch, int32_t index) {
    return reinterpret_cast<uint8_t*>(batch) + batch->dataOffset +
           static_cast<intptr_t>(index) * batch->particleClass->dataSize;
}

// What the standard classes add to the generic layer: the offset cache and
// building an emitter's tank. Either may be null.
struct ParticleStandardHooks {
    ParticleEmitter* (*cacheOffsets)(ParticleEmitter* emitter);
    ParticleEmitter* (*createTank)(ParticleEmitter* emitter);
};
void ParticlePluginSetStandardHooks(const ParticleStandardHooks* hooks);

// Circular singly linked lists reached through their newest member.
void* ParticleListInsert(void* list, void* item);

bool ParticlePluginAttach();
void* ParticlePluginClose(void* instance, int32_t offset, int32_t size);

ParticlePropertyTable* ParticlePropertyTableCreate(int32_t count, const uint32_t* ids,
                                                   const int32_t* sizes);
int32_t ParticlePropertyTableDestroy(ParticlePropertyTable* table);
int32_t ParticlePropertyTableGetIndex(const ParticlePropertyTable* table, uint32_t id);
int32_t ParticlePropertyTableGetOffset(const ParticlePropertyTable* table, uint32_t id);
ParticlePropertyTable* ParticlePropertyTableFindById(uint32_t id);

ParticleClass* ParticleClassCreate();
int32_t ParticleClassDestroy(ParticleClass* c);
ParticleClass* ParticleClassSetCallbacks(ParticleClass* c, int32_t count,
                                         const ParticleClassCallbacks* sets);
ParticleClass* ParticleClassSetPropertyTable(ParticleClass* c, ParticlePropertyTable* table);
ParticleClass* ParticleClassFindById(uint32_t id);
ParticleClass* ParticleClassFindByPropertyTable(const ParticlePropertyTable* table);

ParticleEmitterClass* ParticleEmitterClassCreate();
int32_t ParticleEmitterClassDestroy(ParticleEmitterClass* c);
ParticleEmitterClass* ParticleEmitterClassSetCallbacks(ParticleEmitterClass* c, int32_t count,
                                                       const ParticleEmitterCallbacks* sets);
ParticleEmitterClass* ParticleClassSetPropertyTable(ParticleEmitterClass* c,
                                                    ParticlePropertyTable* table);
ParticleEmitterClass* ParticleEmitterClassFindById(uint32_t id);
ParticleEmitterClass* ParticleEmitterClassFindByPropertyTable(const ParticlePropertyTable* table);

ParticleEmitter* ParticleEmitterCreate(ParticleEmitterClass* c);
int32_t ParticleEmitterDestroy(ParticleEmitter* emitter);
ParticleEmitter* ParticleEmitterClone(ParticleEmitter* source);
ParticleEmitter* ParticleEmitterSetParticleClass(ParticleEmitter* emitter, ParticleClass* c,
                                                 int32_t batchSize);
ParticleBatch* ParticleEmitterGetBatch(ParticleEmitter* emitter);
ParticleEmitter* ParticleEmitterFreeBatches(ParticleEmitter* emitter);
ParticleEmitter* ParticleEmitterUpdate(Atomic* atomic, ParticleEmitter* emitter, void* params);
ParticleEmitter* ParticleEmitterRender(Atomic* atomic, ParticleEmitter* emitter, void* params);

Atomic* ParticleAtomicCreate(ParticleEmitterClass* c);
ParticleEmitter* ParticleAtomicGetEmitters(const Atomic* atomic);
Atomic* ParticleAtomicAddEmitter(Atomic* atomic, ParticleEmitter* emitter);
Atomic* ParticleAtomicUpdate(Atomic* atomic, void* params);
Atomic* ParticleAtomicRender(Atomic* atomic);

// Streams: the atomic's extension body under PLUGIN_ID_PARTICLES holds its
// emitters with the tables and class records they need.
struct Stream;
constexpr uint32_t PARTICLE_STREAM_VERSION = 3;
// The version of the body being read; 0 outside a read.
int32_t ParticleStreamGetVersion();
Stream* ParticleAtomicStreamRead(Stream* stream, int32_t length, void* atomic, int32_t offset,
                                 int32_t size);
Stream* ParticleAtomicStreamWrite(Stream* stream, int32_t length, const void* atomic,
                                  int32_t offset, int32_t size);
int32_t ParticleAtomicStreamGetSize(const void* atomic, int32_t offset, int32_t size);
ParticleEmitter* ParticleEmitterStreamRead(Atomic* atomic, Stream* stream);
ParticleEmitter* ParticleEmitterStreamWrite(Atomic* atomic, ParticleEmitter* emitter,
                                            Stream* stream);
ParticleEmitter* ParticleEmitterStreamGetSize(Atomic* atomic, ParticleEmitter* emitter,
                                              int32_t* total);
// `emitterTable` selects the id space whose standard sizes map to stream sizes.
ParticlePropertyTable* ParticlePropertyTableStreamWrite(ParticlePropertyTable* table,
                                                        Stream* stream, bool emitterTable);
// The stream stands at a body of `length` bytes.
ParticlePropertyTable* ParticlePropertyTableStreamRead(Stream* stream, uint32_t length,
                                                       bool emitterTable);
int32_t ParticlePropertyTableStreamGetSize(const ParticlePropertyTable* table);
ParticleClass* ParticleClassRecordStreamWrite(ParticleClass* c, Stream* stream);
ParticleEmitterClass* ParticleClassRecordStreamWrite(ParticleEmitterClass* c, Stream* stream);
ParticleClass* ParticleClassStreamRead(Stream* stream, uint32_t length);
ParticleEmitterClass* ParticleEmitterClassStreamRead(Stream* stream, uint32_t length);
constexpr int32_t PARTICLE_CLASS_RECORD_STREAM_SIZE = 8;
