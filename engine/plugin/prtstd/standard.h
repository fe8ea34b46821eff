// The standard emitter and particle classes: emission from a box, ageing,
// motion, and colour, size, rotation and texture-rectangle interpolation,
// drawn through a particle tank.
#pragma once

#include <cstdint>

#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

struct Stream;
struct Texture;

// Emitter property ids (the header and tank ids are in prtstdplugin.h).
constexpr uint32_t EMITTER_PROP_STANDARD = 1;
constexpr uint32_t EMITTER_PROP_COLOR = 2;
constexpr uint32_t EMITTER_PROP_TEXCOORDS = 3;
constexpr uint32_t EMITTER_PROP_ROTATE2D = 4;
constexpr uint32_t EMITTER_PROP_SIZE = 5;
constexpr uint32_t EMITTER_PROP_MATRIX = 8;

// Particle property ids.
constexpr uint32_t PARTICLE_PROP_STANDARD = 0;
constexpr uint32_t PARTICLE_PROP_POSITION = 1;
constexpr uint32_t PARTICLE_PROP_COLOR = 2;
constexpr uint32_t PARTICLE_PROP_TEXCOORDS = 3;
constexpr uint32_t PARTICLE_PROP_ROTATE2D = 4;
constexpr uint32_t PARTICLE_PROP_SIZE = 5;
constexpr uint32_t PARTICLE_PROP_VELOCITY = 6;
constexpr uint32_t PARTICLE_PROP_MATRIX = 7;

// The standard emitter property. Blocks may lie at any 4-byte offset, so
// the callbacks reach this one by copying.
struct ParticleStandardProperty {
    uint32_t seed;
    int32_t maxParticles;
    float time;
    float unused;
    Vector3 force;
    Vector3 position; // centre of the emission box
    Vector3 box;      // half extents
    float gap, gapBias;
    float lastEmission, nextEmission;
    int32_t count, countBias;
    float speed, speedBias;
    float life, lifeBias;
    Vector3 direction, directionBias;
    float width, height;
    uint8_t color[4]; // R, G, B, A
    float rotationSpeed;
    float texCoords[4]; // left u, top v, right u, bottom v
    float extra[4];
    Texture* texture;
    Matrix* frameMatrix;
};

struct ParticleColorProperty {
    float start[4], startBias[4], end[4], endBias[4];
};
struct ParticleTexCoordsProperty {
    // left u and top v (start, start bias, end, end bias), then right u and bottom v.
    float leftTop[4][2];
    float rightBottom[4][2];
};
struct ParticleSizeProperty {
    float start[2], startBias[2], end[2], endBias[2];
};
struct ParticleRotateProperty {
    float start, startBias, end, endBias;
};
struct ParticleMatrixProperty {
    Matrix matrix;
    Vector3 at, atBias, up, upBias;
    uint32_t flag; // non-zero: particle matrices are multiplied by `matrix`
};

// Particle property layouts.
struct ParticleStandardData {
    uint32_t unused;
    float age, life, invLife;
};
struct ParticleColorData {
    float start[4], change[4];
};
struct ParticleTexCoordsData {
    float start[4], change[4];
};
struct ParticleSizeData {
    float start[2], change[2], current[2], unused[2];
};
struct ParticleRotateData {
    float start, change;
};

// Emitter class flag bits.
constexpr uint32_t PARTICLE_EMITTER_CLASS_STANDARD = 0x01;
constexpr uint32_t PARTICLE_EMITTER_CLASS_COLOR = 0x02;
constexpr uint32_t PARTICLE_EMITTER_CLASS_TEXCOORDS = 0x04;
constexpr uint32_t PARTICLE_EMITTER_CLASS_ROTATE2D = 0x08;
constexpr uint32_t PARTICLE_EMITTER_CLASS_SIZE = 0x10;
constexpr uint32_t PARTICLE_EMITTER_CLASS_TANK = 0x20;
constexpr uint32_t PARTICLE_EMITTER_CLASS_MATRIX = 0x40;
// Particle class flag bits (0x01 selects nothing).
constexpr uint32_t PARTICLE_CLASS_POSITION = 0x02;
constexpr uint32_t PARTICLE_CLASS_COLOR = 0x04;
constexpr uint32_t PARTICLE_CLASS_TEXCOORDS = 0x08;
constexpr uint32_t PARTICLE_CLASS_ROTATE2D = 0x10;
constexpr uint32_t PARTICLE_CLASS_SIZE = 0x20;
constexpr uint32_t PARTICLE_CLASS_VELOCITY = 0x40;
constexpr uint32_t PARTICLE_CLASS_MATRIX = 0x80;

// Update flag bit: animate the tank's common rotation.
constexpr uint32_t PARTICLE_TANK_UPDATE_ROTATION = 0x20000;

// The update and render parameter record starts with the time step.
struct ParticleUpdateParams {
    float deltaTime;
};

// In-memory size of a standard property, and the size it has in streams
// (-1 for ids the standard classes do not know).
int32_t ParticleStandardEmitterPropertySize(uint32_t id);
int32_t ParticleStandardParticlePropertySize(uint32_t id);
int32_t ParticleStandardEmitterPropertyFileSize(uint32_t id);
int32_t ParticleStandardParticlePropertyFileSize(uint32_t id);
// True when every known property of the table has its standard size.
bool ParticleStandardEmitterTableFits(const ParticlePropertyTable* table);
bool ParticleStandardParticleTableFits(const ParticlePropertyTable* table);

ParticleClass* ParticleClassCreateStandard(uint32_t flags);
ParticleEmitterClass* ParticleEmitterClassCreateStandard(uint32_t flags);
ParticleEmitter* ParticleStandardCacheOffsets(ParticleEmitter* emitter);
ParticleEmitterClass* ParticleEmitterClassSetStandardCallbacks(ParticleEmitterClass* c);
ParticleClass* ParticleClassSetStandardCallbacks(ParticleClass* c);
// Installs the offset cache and tank building in the generic layer.
void ParticleStandardInstallHooks();

// The generator: seed = seed x 0x0BB38435 + 0x3619636B; a draw is seed / 2^32.
inline float ParticleStandardDraw(uint32_t* seed) {
    *seed = *seed * 0x0BB38435u + 0x3619636Bu;
    return static_cast<float>(static_cast<double>(*seed) * (1.0 / 4294967296.0));
}

ParticleEmitter* ParticleStandardEmit(Atomic* atomic, ParticleEmitter* emitter, void* params);
ParticleEmitter* ParticleStandardBeginUpdate(Atomic* atomic, ParticleEmitter* emitter,
                                             void* params);
ParticleEmitter* ParticleStandardEndUpdate(Atomic* atomic, ParticleEmitter* emitter, void* params);
ParticleEmitter* ParticleStandardBeginRender(Atomic* atomic, ParticleEmitter* emitter,
                                             void* params);
ParticleEmitter* ParticleStandardEmitterCreate(Atomic* atomic, ParticleEmitter* emitter,
                                               void* data);
ParticleEmitter* ParticleStandardEmitterDestroy(Atomic* atomic, ParticleEmitter* emitter,
                                                void* data);
ParticleEmitter* ParticleStandardEmitterCopy(Atomic* atomic, ParticleEmitter* source,
                                             void* destination);
ParticleBatch* ParticleStandardUpdateParticles(ParticleEmitter* emitter, ParticleBatch* batch,
                                               void* params);
// Stream bodies of the standard properties: `data` is the stream, or for
// the size an int32_t receiving the byte count.
ParticleEmitter* ParticleStandardEmitterStreamRead(Atomic* atomic, ParticleEmitter* emitter,
                                                   void* stream);
ParticleEmitter* ParticleStandardEmitterStreamWrite(Atomic* atomic, ParticleEmitter* emitter,
                                                    void* stream);
ParticleEmitter* ParticleStandardEmitterStreamGetSize(Atomic* atomic, ParticleEmitter* emitter,
                                                      void* size);

ParticleEmitter* ParticleTankPropertyCreateTank(ParticleEmitter* emitter);
// The same with the tank's device callbacks given (null: the device's own).
struct ParticleTankCallbacks;
ParticleEmitter* ParticleTankPropertyCreateTankWith(ParticleEmitter* emitter,
                                                    const ParticleTankCallbacks* callbacks);
ParticleEmitter* ParticleTankPropertySetTank(ParticleEmitter* emitter, Atomic* tank);
void* ParticleTankPropertyStreamRead(Stream* stream, void* block);
void* ParticleTankPropertyStreamWrite(Stream* stream, const void* block);
constexpr int32_t PARTICLE_TANK_PROPERTY_STREAM_SIZE = 20;
