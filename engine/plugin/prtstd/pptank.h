// The emitter's tank property: the particle tank an emitter draws through and
// the read and write positions in its arrays during an update. The block may
// lie at any 4-byte offset in an emitter, so it is reached by copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Atomic;
struct ParticleEmitter;

struct ParticleTankProperty {
    uint32_t lockFlags;     // data flags of the arrays the last lock found
    uint32_t platformFlags; // for ParticleTankCreate
    int32_t count;          // particles written this update
    int32_t capacity;
    uint32_t updateFlags; // per array: the update advances by the stride
    uint32_t emitFlags;   // per array: emission writes it
    Atomic* tank;
    void** readPointers; // one allocation of 3 x array count entries
    void** writePointers;
    intptr_t* strides;
    uint32_t srcBlend, destBlend, vertexAlpha;
};

constexpr int32_t EMITTER_PROP_TANK_SIZE =
    static_cast<int32_t>((sizeof(ParticleTankProperty) + 3) & ~size_t{3});

inline ParticleTankProperty ParticleTankPropertyGet(const void* block) {
    ParticleTankProperty p;
    std::memcpy(&p, block, sizeof(p));
    return p;
}
inline void ParticleTankPropertyPut(void* block, const ParticleTankProperty& p) {
    std::memcpy(block, &p, sizeof(p));
}

void ParticleTankPropertyInit(void* block);
void* ParticleTankPropertyDeinit(void* block);
void ParticleTankPropertyCopy(void* destination, const void* source);
void* ParticleTankPropertyLock(void* block);
