// Object headers, frames and the synchronisation of transform hierarchies.
#pragma once

#include <cstdint>

#include "engine/src/plcore/linklist.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/tkreg.h"

struct Stream;

enum ObjectType : uint8_t {
    OBJECT_TYPE_FRAME = 0,
    OBJECT_TYPE_ATOMIC = 1,
    OBJECT_TYPE_CLUMP = 2,
    OBJECT_TYPE_LIGHT = 3,
    OBJECT_TYPE_CAMERA = 4,
    OBJECT_TYPE_TEXTURE = 6,
    OBJECT_TYPE_WORLD = 7,
    OBJECT_TYPE_GEOMETRY = 8,
};

struct ObjectHeader {
    uint8_t type;
    uint8_t subType;
    uint8_t flags;
    uint8_t privateFlags;
    void* parent;
};

using ObjectFrameSyncCallback = void* (*)(void* object);

// Head of atomics, lights and cameras.
struct FramedObjectHeader {
    ObjectHeader object;
    EngineLink inFrame;
    ObjectFrameSyncCallback sync;
};

// Private flag bits of a frame.
constexpr uint8_t FRAME_HIERARCHY_SYNC_MATRICES = 0x01;
constexpr uint8_t FRAME_HIERARCHY_SYNC_OBJECTS = 0x02;
constexpr uint8_t FRAME_SUBTREE_SYNC_MATRIX = 0x04;
constexpr uint8_t FRAME_SUBTREE_SYNC_OBJECTS = 0x08;

// What the walks and the dirty checks read comes first, beside the flags,
// so that a frame visited costs one cache line more often than not.
struct Frame {
    ObjectHeader object;
    Frame* root;
    Frame* child;
    Frame* sibling;
    EngineLink objects;
    EngineLink dirtyLink;
    Matrix modelling;
    Matrix world;
};

struct FrameList {
    Frame** frames;
    int32_t count;
};

inline Frame* FrameGetParent(const Frame* f) { return static_cast<Frame*>(f->object.parent); }
inline Matrix* FrameGetMatrix(Frame* f) { return &f->modelling; }

Frame* FrameCreate();
Frame* FrameInit(Frame* frame);
int32_t FrameDestroy(Frame* frame);
void FrameDestroyRecursive(Frame* frame);
int32_t FrameDestroyHierarchy(Frame* frame);
Frame* FrameAddChild(Frame* parent, Frame* child);
Frame* FrameRemoveChild(Frame* child);
using FrameCallback = Frame* (*)(Frame* child, void* data);
Frame* FrameForAllChildren(Frame* frame, FrameCallback callback, void* data);
int32_t FrameCountHierarchy(Frame* frame);
Frame* FrameTranslate(Frame* frame, const Vector3* offset, int32_t combine);
Frame* FrameRotate(Frame* frame, const Vector3* axis, float degrees, int32_t combine);
Frame* FrameSetIdentity(Frame* frame);
void FrameMarkDirty(Frame* frame);
// For a frame whose world matrix was set directly: its objects are told at
// the next sync, its matrices are left as they are.
void FrameMarkObjectsDirty(Frame* frame);
inline uint32_t FrameIsDirty(const Frame* frame) {
    return frame->root->object.privateFlags &
           (FRAME_HIERARCHY_SYNC_MATRICES | FRAME_HIERARCHY_SYNC_OBJECTS);
}
Matrix* FrameGetWorldMatrix(Frame* frame);
int32_t FrameSyncDirty();
// Whether some hierarchy waits for FrameSyncDirty or is being synced. Only a
// root carries the hierarchy bits that FrameIsDirty reads, and outside a sync
// it carries them exactly while it is on the engine's dirty list: so when
// this answers false no frame is dirty, and every world matrix is current,
// without a frame being read.
bool FrameAnyDirty();
Frame* FrameCloneHierarchy(Frame* root);
Frame* FrameCloneLinked(Frame* source);
Frame* FrameUnlinkClones(Frame* source);

int32_t FrameRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy);
int32_t FrameSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize);
int32_t FrameGetPluginOffset(uint32_t id);
PluginRegistry* FrameGetRegistry();

void ObjectSetFrame(void* object, Frame* frame);
void ObjectUnlinkFrame(void* object);
inline Frame* ObjectGetFrame(const void* object) {
    return static_cast<Frame*>(static_cast<const ObjectHeader*>(object)->parent);
}

FrameList* FrameListInit(FrameList* list, Frame* root);
bool FrameListFindIndex(const FrameList* list, const Frame* frame, int32_t* index);
FrameList* FrameListRelease(FrameList* list);
int32_t FrameListStreamGetSize(const FrameList* list);
const FrameList* FrameListStreamWrite(const FrameList* list, Stream* stream);
FrameList* FrameListStreamRead(Stream* stream, FrameList* list);

void* FrameModuleOpen(void* instance, int32_t offset, int32_t size);
void* FrameModuleClose(void* instance, int32_t offset, int32_t size);
