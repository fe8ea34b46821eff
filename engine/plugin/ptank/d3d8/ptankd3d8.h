// The particle tank on Direct3D 8: a geometry and material per tank, four
// vertices a particle in the dynamic vertex buffer drawn through one shared
// 16-bit index buffer, or one point sprite a particle where the device can.
#pragma once

#include <cstdint>

#include "engine/plugin/ptank/ptankplugin.h"

void* D3D8ParticleTankOpen(void* instance, int32_t offset, int32_t size);
void* D3D8ParticleTankClose(void* instance, int32_t offset, int32_t size);
int32_t D3D8ParticleTankCreate(Atomic* tank, ParticleTankArrays* record, int32_t maxParticles,
                               uint32_t dataFlags, uint32_t platformFlags);
void D3D8ParticleTankLockQuads(ParticleTankVertexDescriptor* vertices, Atomic* tank,
                               ParticleTankArrays* record, int32_t count, uint32_t changeFlags);
void D3D8ParticleTankLockPointSprites(ParticleTankVertexDescriptor* vertices, Atomic* tank,
                                      ParticleTankArrays* record, int32_t count,
                                      uint32_t changeFlags);
void D3D8ParticleTankUnlockVertices(ParticleTankVertexDescriptor* vertices, Atomic* tank,
                                    ParticleTankArrays* record, int32_t count,
                                    uint32_t changeFlags);
int32_t D3D8ParticleTankRender(Atomic* tank, ParticleTankArrays* record, int32_t count);

// Module state, for tests and tools.
struct D3D8ParticleTankState {
    uint32_t indexCapacity; // indices in the shared buffer
    float maxPointSize;
    uint32_t perVertexPointSize;
    uint32_t pointSpriteMode; // the last lock was a point-sprite lock
    uint32_t baseVertex;      // of the last lock
    uint32_t lockFailed;      // the last lock gave no vertex memory
};
const D3D8ParticleTankState* D3D8ParticleTankGetState();
// True when the tank draws point sprites.
bool D3D8ParticleTankUsesPointSprites(const Atomic* tank);

// Quads drawn by one indexed call (65532 vertices).
constexpr int32_t D3D8_PTANK_QUADS_PER_DRAW = 16383;
