// Lights placed by frames: global (ambient, directional) and local (point, spot).
#pragma once

#include <cstdint>

#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/src/plcore/tkreg.h"

// Declares the light object, its type and flag values, and the calls that create, edit, save and
// load it. A light carries a framed object header, and its type lives in that header's subType
// rather than in a field of Light.
struct Stream;

// These values are written to streams as one byte, so changing one would change the meaning of
// saved lights.
enum LightType : uint8_t {
    LIGHT_DIRECTIONAL = 0x01,
    LIGHT_AMBIENT = 0x02,
    LIGHT_POINT = 0x80,
    LIGHT_SPOT = 0x81,
    LIGHT_SPOT_SOFT = 0x82,
};

// Types from this one up are local lights.
constexpr uint8_t LIGHT_FIRST_LOCAL = 0x80;

constexpr uint8_t LIGHT_LIGHTS_ATOMICS = 0x01;
constexpr uint8_t LIGHT_LIGHTS_WORLD = 0x02;
// Derived from the colour, never loaded: set when red, green and blue are equal.
constexpr uint8_t LIGHT_PRIVATE_GREY = 0x01;

constexpr uint32_t ENGINE_MODULE_LIGHT = 0x505;

struct LightColor {
    float red;
    float green;
    float blue;
    // Not saved; a loaded light keeps the 1.0 that LightCreate gives it.
    float alpha;
};

struct Light {
    FramedObjectHeader object;
    float radius;
    LightColor color;
    float coneValue; // minus the cosine of the cone's half angle
    EngineLink sectorTies;
    EngineLink worldLink;
    // Starts one behind the engine's lightFrame counter, cut to 16 bits.
    uint16_t lightStamp;
};

Light* LightCreate(uint8_t type);
int32_t LightDestroy(Light* light);
Light* LightSetColor(Light* light, const float color[4]);
float LightGetConeAngle(const Light* light);

inline uint8_t LightGetType(const Light* light) { return light->object.object.subType; }
inline void LightSetFrame(Light* light, Frame* frame) { ObjectSetFrame(light, frame); }
inline Frame* LightGetFrame(const Light* light) { return ObjectGetFrame(light); }

int32_t LightRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy);
int32_t LightSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize);
int32_t LightGetPluginOffset(uint32_t id);
PluginRegistry* LightGetRegistry();

int32_t LightStreamGetSize(const Light* light);
const Light* LightStreamWrite(const Light* light, Stream* stream);
// Returns null on failure; a light already created by then is destroyed first.
Light* LightStreamRead(Stream* stream);

// The light module: registered by the world library's attach.
void* LightModuleOpen(void* instance, int32_t offset, int32_t size);
void* LightModuleClose(void* instance, int32_t offset, int32_t size);
