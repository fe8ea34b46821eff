// Atomics (one geometry placed by a frame, rendered through a callback) and
// clumps (a frame hierarchy with its atomics, lights and cameras), their
// plugin registries, their module and their chunks.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/linklist.h"
#include "engine/src/plcore/tkreg.h"
#include "engine/src/plcore/vector.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"

struct Stream;
struct Pipeline;
struct ResourceEntry;
struct Atomic;
struct Clump;

constexpr uint32_t ENGINE_MODULE_CLUMP = 0x504;

// The plugin id of the clump link slice carried by lights and cameras.
constexpr uint32_t PLUGIN_CLUMP_LINK = 0x10;

// World library error (id 2).
constexpr int32_t ERR_WORLD_ATOMIC_NO_FRAME = 5;

// Atomic flags (public, in the header).
constexpr uint8_t ATOMIC_COLLISION_TEST = 0x01;
constexpr uint8_t ATOMIC_RENDER = 0x04;
// Atomic private flag: the world bounding sphere must be recomputed.
constexpr uint8_t ATOMIC_WORLD_SPHERE_DIRTY = 0x01;
// Atomic private flags: changes to the atomic (its flags, geometry, frame,
// pipeline, render callback or level of detail; its release), and moves of
// its frame or one above it, are counted (EngineWatchedChanges).
constexpr uint8_t ATOMIC_CHANGES_WATCHED = 0x02;
constexpr uint8_t ATOMIC_MOVES_WATCHED = 0x04;

// Interpolator flags.
constexpr uint32_t ATOMIC_INTERPOLATOR_INSTANCE_DIRTY = 0x01;
constexpr uint32_t ATOMIC_INTERPOLATOR_SPHERE_DIRTY = 0x02;

// AtomicSetGeometry flags.
constexpr uint32_t ATOMIC_SAME_BOUNDING_SPHERE = 0x01;

using AtomicRenderCallback = Atomic* (*)(Atomic* atomic);
using AtomicCallback = Atomic* (*)(Atomic* atomic, void* data);
using ClumpVisibilityCallback = Clump* (*)(Clump* clump, void* data);
using ClumpLightCallback = Light* (*)(Light* light, void* data);
using ClumpCameraCallback = Camera* (*)(Camera* camera, void* data);

// The fields every frame's walks over many atomics read (the frame sync, the
// visible clumps, the world render) come first, within the first 64 bytes of
// an atomic (the atomic free list aligns atomics to 64 bytes).
struct Atomic {
    FramedObjectHeader object; // parent = the frame
    Clump* clump;
    uint32_t interpolatorFlags;
    uint16_t renderStamp;
    int16_t startMorphTarget;
    int16_t endMorphTarget;
    float time;
    float recipTime;
    float position;
    Sphere worldBoundingSphere; // valid while ATOMIC_WORLD_SPHERE_DIRTY is clear
    Sphere boundingSphere;      // model space
    EngineLink sectorTies;
    AtomicRenderCallback renderCallback;
    Geometry* geometry; // one reference held
    ResourceEntry* instanceData;
    EngineLink inClumpLink;
    Pipeline* pipeline; // null: the default atomic pipeline
};

struct Clump {
    ObjectHeader object; // parent = the root frame
    EngineLink atomics;
    EngineLink lights;
    EngineLink cameras;
    EngineLink inWorldLink; // both null while in no world
    ClumpVisibilityCallback visibilityCallback;
};

// The slice every light and camera carries: its owning clump and its link
// in that clump's light or camera list.
struct ClumpLinkSlice {
    Clump* clump;
    EngineLink link;
};

// The clump module's slice of the engine instance.
struct ClumpModuleGlobals {
    FreeList* atomicFreeList;
    FreeList* clumpFreeList;
};

// Working list of geometries while a clump is read or written; every entry
// holds one reference while the list exists.
struct GeometryList {
    Geometry** geometries;
    int32_t count;
};

// Atomics.
Atomic* AtomicCreate();
Atomic* AtomicClone(Atomic* atomic);
// Takes the atomic out of its clump first when it is still in one.
int32_t AtomicDestroy(Atomic* atomic);
Atomic* AtomicSetGeometry(Atomic* atomic, Geometry* geometry, uint32_t flags);
Atomic* AtomicSetFrame(Atomic* atomic, Frame* frame);
const Sphere* AtomicGetWorldBoundingSphere(Atomic* atomic);
Atomic* AtomicInterpolateBoundingSphere(Atomic* atomic);
Atomic* AtomicDefaultRenderCallback(Atomic* atomic);
Atomic* AtomicRender(Atomic* atomic);
// The default frame-sync callback of atomics.
void* AtomicSyncDefault(void* atomic);

// Changes and moves of watched atomics raise the engine's count of watched
// changes (EngineWatchedChanges). Code that writes an atomic's fields itself
// calls AtomicNoteChange.
inline void AtomicNoteChange(const Atomic* atomic) {
    if (atomic->object.object.privateFlags & ATOMIC_CHANGES_WATCHED) EngineCountWatchedChange();
}
inline void AtomicNoteMove(const Atomic* atomic) {
    if (atomic->object.object.privateFlags & ATOMIC_MOVES_WATCHED) EngineCountWatchedChange();
}
// Sets which of the two watch flags the atomic carries.
inline void AtomicSetWatched(Atomic* atomic, uint8_t watched) {
    constexpr uint8_t kBoth = ATOMIC_CHANGES_WATCHED | ATOMIC_MOVES_WATCHED;
    uint8_t& flags = atomic->object.object.privateFlags;
    if ((flags & kBoth) != (watched & kBoth))
        flags = static_cast<uint8_t>((flags & ~kBoth) | (watched & kBoth));
}

inline Frame* AtomicGetFrame(const Atomic* atomic) { return ObjectGetFrame(atomic); }
inline Geometry* AtomicGetGeometry(const Atomic* atomic) { return atomic->geometry; }
inline Clump* AtomicGetClump(const Atomic* atomic) { return atomic->clump; }
inline Atomic* AtomicSetRenderCallback(Atomic* atomic, AtomicRenderCallback callback) {
    atomic->renderCallback = callback ? callback : AtomicDefaultRenderCallback;
    AtomicNoteChange(atomic);
    return atomic;
}
inline Atomic* AtomicSetFlags(Atomic* atomic, uint8_t flags) {
    if (atomic->object.object.flags != flags) AtomicNoteChange(atomic);
    atomic->object.object.flags = flags;
    return atomic;
}
inline Atomic* AtomicSetPipeline(Atomic* atomic, Pipeline* pipeline) {
    if (atomic->pipeline != pipeline) AtomicNoteChange(atomic);
    atomic->pipeline = pipeline;
    return atomic;
}

int32_t AtomicRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopier copy);
int32_t AtomicSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                 PluginStreamGetSize getSize);
int32_t AtomicSetStreamAlwaysCallback(uint32_t id, PluginStreamAlways always);
int32_t AtomicSetStreamRightsCallback(uint32_t id, PluginStreamRights rights);
int32_t AtomicGetPluginOffset(uint32_t id);
PluginRegistry* AtomicGetRegistry();

// The pipeline-owner record read from an atomic's extension; cleared before
// each atomic's extension is read.
MaterialPipelineOwner* AtomicGetPendingPipelineOwner();

// Clumps.
Clump* ClumpCreate();
Clump* ClumpClone(Clump* clump);
// Takes the clump out of its world first when it is still in one.
int32_t ClumpDestroy(Clump* clump);
Clump* ClumpAddAtomic(Clump* clump, Atomic* atomic);
Clump* ClumpRemoveAtomic(Clump* clump, Atomic* atomic);
// Links the light's (camera's) clump slice at the head of the clump's list.
Clump* ClumpAddLight(Clump* clump, Light* light);
Clump* ClumpRemoveLight(Clump* clump, Light* light);
Clump* ClumpAddCamera(Clump* clump, Camera* camera);
Clump* ClumpRemoveCamera(Clump* clump, Camera* camera);
int32_t ClumpGetAtomicCount(const Clump* clump);
Clump* ClumpForAllAtomics(Clump* clump, AtomicCallback callback, void* data);
Clump* ClumpForAllLights(Clump* clump, ClumpLightCallback callback, void* data);
Clump* ClumpForAllCameras(Clump* clump, ClumpCameraCallback callback, void* data);
Clump* ClumpRender(Clump* clump);
Clump* ClumpSetVisibilityCallback(Clump* clump, ClumpVisibilityCallback callback);
// The default visibility callback: returns the clump.
Clump* ClumpDefaultVisibilityCallback(Clump* clump, void* data);

inline Frame* ClumpGetFrame(const Clump* clump) {
    return static_cast<Frame*>(clump->object.parent);
}
inline Clump* ClumpSetFrame(Clump* clump, Frame* frame) {
    clump->object.parent = frame;
    return clump;
}

// The clump link slice of a light or camera, and the object of a list link.
ClumpLinkSlice* LightGetClumpLink(const Light* light);
ClumpLinkSlice* CameraGetClumpLink(const Camera* camera);
Light* LightFromClumpLink(EngineLink* link);
Camera* CameraFromClumpLink(EngineLink* link);
inline Clump* LightGetClump(const Light* light) { return LightGetClumpLink(light)->clump; }
inline Clump* CameraGetClump(const Camera* camera) { return CameraGetClumpLink(camera)->clump; }

int32_t ClumpRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy);
int32_t ClumpSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize);
int32_t ClumpSetStreamAlwaysCallback(uint32_t id, PluginStreamAlways always);
int32_t ClumpGetPluginOffset(uint32_t id);
PluginRegistry* ClumpGetRegistry();

// Clump link slices on cameras and lights (registered by the world attach).
int32_t ClumpLinkRegisterOnCameras();
int32_t ClumpLinkRegisterOnLights();

// Streams.
Clump* ClumpStreamRead(Stream* stream);
Clump* ClumpStreamWrite(Clump* clump, Stream* stream);
int32_t ClumpStreamGetSize(Clump* clump);
Atomic* AtomicStreamRead(Stream* stream, const FrameList* frames, const GeometryList* geometries);

// The clump module: atomic and clump free lists.
void* ClumpModuleOpen(void* instance, int32_t offset, int32_t size);
void* ClumpModuleClose(void* instance, int32_t offset, int32_t size);
ClumpModuleGlobals* ClumpModuleGetGlobals();
