// Hierarchical animation: keyframe animations played on the frames of a
// model. Every frame carries a node id; the root frame of an animated model
// carries a hierarchy: its nodes in depth-first order with push/pop flags
// that describe the tree, a player and one matrix per node.
#pragma once

#include <cstdint>

#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/matrix.h"
#include "engine/tool/anim/anim.h"

// Hierarchy flags.
constexpr uint32_t HANIM_SUB_HIERARCHY = 0x0001;    // arrays belong to the parent hierarchy
constexpr uint32_t HANIM_NO_MATRICES = 0x0002;      // results only go to the frames
constexpr uint32_t HANIM_UPDATE_MODELLING = 0x1000; // frames' modelling matrices get L
constexpr uint32_t HANIM_UPDATE_WORLD = 0x2000;     // frames' world matrices get M
constexpr uint32_t HANIM_LOCAL_SPACE = 0x4000;      // the array is relative to the root

// Node flags.
constexpr int32_t HANIM_NODE_POP = 0x01;
constexpr int32_t HANIM_NODE_PUSH = 0x02;

// Parents held at once while walking the tree: the hierarchy's own parent
// and up to 31 pushed ones.
constexpr int32_t HANIM_STACK_DEPTH = 32;

// Largest player slot a stream may ask for.
constexpr int32_t HANIM_MAX_KEYFRAME_SIZE = 256;

constexpr int32_t HANIM_NO_NODE = -1;

struct HAnimNodeInfo {
    int32_t nodeId;
    int32_t nodeIndex;
    int32_t flags;
    Frame* frame; // null until bound
};

struct HAnimHierarchy {
    uint32_t flags;
    int32_t nodeCount;
    Matrix* matrices; // 16-byte aligned in matrixBlock; null with HANIM_NO_MATRICES
    void* matrixBlock;
    HAnimNodeInfo* nodeInfo;
    Frame* parentFrame;
    HAnimHierarchy* parentHierarchy; // itself unless a sub-hierarchy
    int32_t rootParentOffset;        // sub-hierarchy: its parent matrix in the parent's array
    AnimPlayer* player;
};

// The frame slice.
struct HAnimFrameExtension {
    int32_t nodeId;
    HAnimHierarchy* hierarchy;
};

// Engine plugin: attach after the keyframe toolkit's plugin and before the
// engine opens; it registers the standard keyframe scheme when it opens.
bool HAnimPluginAttach();
void* HAnimPluginOpen(void* instance, int32_t offset, int32_t size);
void* HAnimPluginClose(void* instance, int32_t offset, int32_t size);

// A new hierarchy of `nodeCount` nodes; null arrays give flags 0 and ids -1.
// Null (error posted) when memory fails or the node flags do not describe a
// tree (a pop with no parent left, or nesting deeper than the stack).
HAnimHierarchy* HAnimHierarchyCreate(int32_t nodeCount, const int32_t* nodeFlags,
                                     const int32_t* nodeIds, uint32_t flags,
                                     int32_t maxKeyframeSize);
// A hierarchy over the subtree of `parent` that starts at node `startNode`,
// sharing its arrays and with a player of its own. Null (error posted) when
// the node is outside the parent or memory fails.
HAnimHierarchy* HAnimHierarchyCreateSubHierarchy(HAnimHierarchy* parent, int32_t startNode,
                                                 uint32_t flags, int32_t maxKeyframeSize);
// For hierarchies no frame owns.
void HAnimHierarchyDestroy(HAnimHierarchy* hierarchy);

// Number of nodes in the subtree that starts at node `index` (itself included).
int32_t HAnimHierarchyCountSubtree(const HAnimHierarchy* hierarchy, int32_t index);

HAnimHierarchy* HAnimFrameGetHierarchy(const Frame* frame);
// The frame carries the hierarchy from now on and becomes its parent frame;
// a hierarchy it carried before is destroyed when it owned it.
Frame* HAnimFrameSetHierarchy(Frame* frame, HAnimHierarchy* hierarchy);
int32_t HAnimFrameGetNodeId(const Frame* frame);
Frame* HAnimFrameSetNodeId(Frame* frame, int32_t nodeId);

// Binds every node to the frame with its id, from the parent frame down.
HAnimHierarchy* HAnimHierarchyBindFrames(HAnimHierarchy* hierarchy);
// Node matrices from the player's interpolated keyframes; returns 1.
int32_t HAnimHierarchyUpdateMatrices(HAnimHierarchy* hierarchy);

// The frame slice's life cycle.
void* HAnimFrameConstruct(void* frame, int32_t offset, int32_t size);
void* HAnimFrameDestroy(void* frame, int32_t offset, int32_t size);
void* HAnimFrameCopy(void* destination, const void* source, int32_t offset, int32_t size);

// The frame's extension sub-chunk (type PLUGIN_ID_HANIM).
Stream* HAnimFrameStreamRead(Stream* stream, int32_t length, void* frame, int32_t offset,
                             int32_t size);
Stream* HAnimFrameStreamWrite(Stream* stream, int32_t length, const void* frame, int32_t offset,
                              int32_t size);
int32_t HAnimFrameStreamGetSize(const void* frame, int32_t offset, int32_t size);
