// Particle tanks: atomics that hold per-particle arrays (position or matrix,
// colour, size, rotation, texture rectangle ...) and constants, and draw one
// camera-facing quad (or point sprite) per particle when rendered.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

// Declares the data and the callback types through which a tank's particles become drawn quads. A
// caller creates a tank, fills its arrays between ParticleTankLock and ParticleTankUnlock, and
// sets the render count; rendering then instances the vertices and draws. The record passed to
// each callback holds arrays and constants together, and the data flags decide which of them are
// read. Written arrays are tracked as change flags, which build up until a render with particles
// passes them on and clears them. ParticleTankPluginAttach must succeed before any tank is
// created.
struct Atomic;

constexpr uint32_t PLUGIN_ID_PTANK = 0x12F;

// Data flags: per-particle arrays, constants and layout.
constexpr uint32_t PTANK_FLAG_POSITION = 0x01;
constexpr uint32_t PTANK_FLAG_COLOR = 0x02;
constexpr uint32_t PTANK_FLAG_SIZE = 0x04;
constexpr uint32_t PTANK_FLAG_MATRIX = 0x08;
constexpr uint32_t PTANK_FLAG_NORMAL = 0x10;
constexpr uint32_t PTANK_FLAG_ROTATE2D = 0x20;
constexpr uint32_t PTANK_FLAG_VERTEX_COLOR = 0x40;
constexpr uint32_t PTANK_FLAG_TEXCOORDS = 0x80;
constexpr uint32_t PTANK_FLAG_VERTEX_TEXCOORDS = 0x100;
// Covers the nine per-particle array bits, 0x01 through 0x100.
constexpr uint32_t PTANK_FLAG_ARRAYS = 0x1FF;
// The constant flags name values kept once in the record; ParticleTankCreate drops one when its
// per-particle partner is set.
constexpr uint32_t PTANK_FLAG_CONST_MATRIX = 0x8000;
constexpr uint32_t PTANK_FLAG_CONST_ROTATE2D = 0x20000;
constexpr uint32_t PTANK_FLAG_CONST_VERTEX_COLOR = 0x40000;
constexpr uint32_t PTANK_FLAG_CONST_TEXCOORDS = 0x80000;
constexpr uint32_t PTANK_FLAG_CONST_VERTEX_TEXCOORDS = 0x100000;
constexpr uint32_t PTANK_FLAG_CENTER = 0x1000000;
constexpr uint32_t PTANK_FLAG_SEPARATE_ARRAYS = 0x10000000;
// Decides the layout in AllocArrays, which treats a tank without this bit as having separate
// arrays. ParticleTankCreate adds the separate bit when neither is given.
constexpr uint32_t PTANK_FLAG_INTERLEAVED = 0x20000000;

constexpr uint32_t PTANK_PLATFORM_POINT_SPRITES = 0x01;
// Passed in the lock flags, not the data flags; without it ParticleTankLock records no change.
constexpr uint32_t PTANK_LOCK_WRITE = 0x40000000;

// Change flags beyond the array bits.
constexpr uint32_t PTANK_CHANGE_CONST_COLOR = 0x2000;
constexpr uint32_t PTANK_CHANGE_CONST_SIZE = 0x4000;
constexpr uint32_t PTANK_CHANGE_CONST_ROTATE2D = 0x20000;
constexpr uint32_t PTANK_CHANGE_CONST_TEXCOORDS = 0x80000;
constexpr uint32_t PTANK_CHANGE_COUNT = 0x800000;
constexpr uint32_t PTANK_CHANGE_CENTER = 0x1000000;
// Change flags and data flags are different words: this bit has the same value as
// PTANK_FLAG_SEPARATE_ARRAYS, so the two must not be mixed.
constexpr uint32_t PTANK_CHANGE_BLEND = 0x10000000;

// Arrays in their fixed order.
enum ParticleTankArrayIndex : int32_t {
    // The order indexes the flag and byte tables in the plugin source and sets the field order of
    // interleaved particles, so a new entry needs matching table entries.
    PTANK_ARRAY_POSITION,
    PTANK_ARRAY_MATRIX,
    PTANK_ARRAY_NORMAL,
    PTANK_ARRAY_SIZE,
    PTANK_ARRAY_COLOR,
    PTANK_ARRAY_VERTEX_COLOR,
    PTANK_ARRAY_ROTATE2D,
    PTANK_ARRAY_TEXCOORDS,
    PTANK_ARRAY_VERTEX_TEXCOORDS,
    PTANK_ARRAY_COUNT
};

struct ParticleTankArray {
    uint8_t* data;
    // Bytes from one element to the next, which with interleaving is the whole particle record, so
    // callers must step by it and not by the element size.
    int32_t stride;
};

struct ParticleTankFormat {
    int32_t arrayCount;
    int32_t interleavedStride; // 0 with separate arrays
    uint32_t dataFlags;
};

// The record handed to every tank callback.
struct ParticleTankArrays {
    // Absent arrays hold null data and stride 0 in the built-in layout.
    ParticleTankArray arrays[PTANK_ARRAY_COUNT];
    ParticleTankFormat format;
    uint32_t srcBlend, destBlend; // BlendFactor codes
    uint32_t vertexAlpha;
    // Offset along the quad's right and up axes, read only with PTANK_FLAG_CENTER.
    float center[2];
    // Width and height for quads without per-particle sizes.
    float size[2];
    float rotation;
    RGBA color;
    RGBA vertexColors[4];
    float texCoords[8]; // rectangle: the first four (left u, top v, right u, bottom v)
    Matrix matrix;
};

// Filled by the vertex lock callback. ParticleTankInstance goes by the data pointers, while the
// geometry unlock goes by the has fields, so a lock should set both.
struct ParticleTankVertexDescriptor {
    int32_t hasPosition, hasTexCoords, hasColor, hasNormal;
    ParticleTankArray position, texCoords, color, normal;
    // Axes for billboard quads; the writers multiply them by the size, so unit length gives true
    // sizes.
    Vector3 right, up;
};

using ParticleTankAllocCallback = void* (*)(ParticleTankArrays* record, int32_t maxParticles,
                                            uint32_t dataFlags, uint32_t platformFlags);
using ParticleTankCreateCallback = int32_t (*)(Atomic* tank, ParticleTankArrays* record,
                                               int32_t maxParticles, uint32_t dataFlags,
                                               uint32_t platformFlags);
using ParticleTankInstanceCallback = int32_t (*)(Atomic* tank, ParticleTankArrays* record,
                                                 int32_t count, uint32_t changeFlags);
using ParticleTankRenderCallback = int32_t (*)(Atomic* tank, ParticleTankArrays* record,
                                               int32_t count);
using ParticleTankVertexCallback = void (*)(ParticleTankVertexDescriptor* vertices, Atomic* tank,
                                            ParticleTankArrays* record, int32_t count,
                                            uint32_t changeFlags);
using ParticleTankPositionWriter = void (*)(const ParticleTankArray* out, const Vector3* right,
                                            const Vector3* up, int32_t count,
                                            const ParticleTankArrays* record);
using ParticleTankWriter = void (*)(const ParticleTankArray* out, int32_t count,
                                    const ParticleTankArrays* record);

// Allocate, instance and render may be null, but create may not.
struct ParticleTankCallbacks {
    ParticleTankAllocCallback allocate;
    ParticleTankCreateCallback create;
    ParticleTankInstanceCallback instance;
    ParticleTankRenderCallback render;
};

struct ParticleTankData {
    int32_t maxParticles;
    // Zero after creation, so nothing is drawn until it is set; rendering clamps it to
    // maxParticles.
    int32_t renderCount;
    // The block as allocated, which can start before the aligned array data and is the pointer to
    // free.
    void* arrayBlock;
    Atomic* (*savedRender)(Atomic*);
    ParticleTankCallbacks callbacks;
    ParticleTankVertexCallback vertexLock;
    // The writers from here on may be null, in which case their stream is left as it is.
    ParticleTankPositionWriter writePositions;
    ParticleTankWriter writeTexCoords;
    ParticleTankWriter writeColors;
    ParticleTankWriter writeNormals;
    ParticleTankVertexCallback vertexUnlock;
    // Collects write locks until ParticleTankUnlock moves them into changeFlags.
    uint32_t writtenFlags;
    uint32_t changeFlags;
    uint32_t platformFlags;
    ParticleTankArrays record;
};

// Registers the engine and atomic plugins, and returns true only if both succeed.
bool ParticleTankPluginAttach();
// The tank's data record; null for an atomic that is not a tank.
ParticleTankData* ParticleTankGetData(const Atomic* tank);

Atomic* ParticleTankCreate(int32_t maxParticles, uint32_t dataFlags, uint32_t platformFlags);
Atomic* ParticleTankCreateWithCallbacks(int32_t maxParticles, uint32_t dataFlags,
                                        uint32_t platformFlags,
                                        const ParticleTankCallbacks* callbacks);
// Also frees the arrays, so pointers from ParticleTankLock are dead afterwards; a null tank gives
// 0.
int32_t ParticleTankDestroy(Atomic* tank);
// Points into the tank's own record and lasts only as long as the tank; null for an atomic without
// tank data.
const ParticleTankFormat* ParticleTankGetFormat(const Atomic* tank);
int32_t ParticleTankLock(Atomic* tank, ParticleTankArray* out, uint32_t flag, uint32_t lockFlags);
Atomic* ParticleTankUnlock(Atomic* tank);
Atomic* ParticleTankRender(Atomic* tank);
int32_t ParticleTankInstance(Atomic* tank, ParticleTankArrays* record, int32_t count,
                             uint32_t changeFlags);
void ParticleTankSetInstanceCallbacks(Atomic* tank);

// Colour as written to vertices: A << 24 | R << 16 | G << 8 | B.
inline uint32_t ParticleTankPackColor(const uint8_t rgba[4]) {
    // Bytes 0x11, 0x22, 0x33, 0x44 in R, G, B, A order give 0x44112233. The casts come before the
    // shifts because an alpha of 128 or more shifted by 24 does not fit a signed int.
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}
