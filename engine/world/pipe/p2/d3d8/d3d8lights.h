// Engine lights on the Direct3D 8 device: every light owns one device light
// index for its life; before an atomic or world sector is drawn the lights
// that reach it are set and the set of enabled indices is switched from the
// previous object's with as few enable and disable calls as possible.
#pragma once

#include <cstdint>

#include "platform/d3d8/d3d8.h"

struct Light;
struct Atomic;
struct WorldSector;

constexpr uint32_t PLUGIN_D3D8_LIGHT_DATA = 0x505;

// Per-light plugin data (16 bytes).
struct D3D8LightData {
    int32_t index; // device light index, -1 until first used
    float constantAttenuation;
    float linearAttenuation;
    float quadraticAttenuation;
};

// Registers the light plugin data; the offset or -1.
int32_t D3D8LightDataRegister();
D3D8LightData* D3D8LightGetData(const Light* light);

void* D3D8LightDataConstruct(void* light, int32_t offset, int32_t size);
void* D3D8LightDataDestroy(void* light, int32_t offset, int32_t size);
void* D3D8LightDataCopy(void* destination, const void* source, int32_t offset, int32_t size);

bool D3D8LightsOpen();
void D3D8LightsClose();

bool D3D8LightsSetGlobal(uint32_t flagMask);
bool D3D8LightSetDirectional(Light* light);
bool D3D8LightSetLocal(Light* light);
bool D3D8LightsApply(bool anyLight, uint32_t unused);

void D3D8AtomicLightingCallback(void* atomic);
void D3D8WorldSectorLightingCallback(void* sector);

// Module state, for inspection.
struct D3D8LightsState {
    int32_t* freeIndices;
    int32_t freeCount;
    int32_t freeCapacity;
    int32_t nextIndex;
    int32_t* current;
    int32_t currentCount;
    int32_t currentCapacity;
    int32_t* previous;
    int32_t previousCount;
    int32_t previousCapacity;
    uint32_t maxActiveLights;
    D3DLIGHT8 directional;
    D3DLIGHT8 local;
};
const D3D8LightsState* D3D8LightsGetState();
