/*
 * Gives each frame a node id and an optional hierarchy, turns the keyframes of the hierarchy's
 * player into matrices, and copies and streams this data with the frame. Nodes lie in a flat
 * array, parents first; their push and pop flags encode the tree, which the walks rebuild with a
 * small stack. Attaching sets the offset that finds a frame's extension, and opening creates the
 * free list hierarchies come from, so both precede any use. A hierarchy is then created, set on a
 * frame, bound to frames by node id and updated. Sub-hierarchies borrow their parent's arrays and
 * own only their player.
 */
#include "engine/plugin/hanim/hanimplugin.h"

#include <cstring>

#include "engine/plugin/hanim/stdkey.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/prefetch.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"

namespace {

FreeList s_listRecord;
// Null before open and after close; both ways of creating a hierarchy refuse to run while it is
// null.
FreeList* s_hierarchies = nullptr;
// Negative until HAnimPluginAttach succeeds. Ext adds it without a check, so no extension may be
// touched before then.
int32_t s_frameOffset = -1;

constexpr uint32_t kHierarchiesPerBlock = 128;
constexpr uint32_t kMatrixAlignment = 16;
// Sub-chunk sizes: version, node id, node count; then flags and keyframe
// size; then per node id, index and flags.
constexpr int32_t kHeadSize = 12;
// Counts the 12 bytes of the head as well: 12 + 8 = 20. A hierarchy of three nodes therefore takes
// 20 + 3 * 12 = 56 bytes.
constexpr int32_t kHierarchyHeadSize = 20;
constexpr int32_t kNodeRecordSize = 12;

HAnimFrameExtension* Ext(const void* frame) {
    return reinterpret_cast<HAnimFrameExtension*>(
        const_cast<uint8_t*>(static_cast<const uint8_t*>(frame)) + s_frameOffset);
}

// True when the node flags walk the tree without taking a parent from an
// empty stack or pushing beyond it. The stack starts with the hierarchy's
// own parent, which the last node of a chain takes back.
bool FlagsFormTree(const int32_t* flags, int32_t count, int32_t stride) {
    // Starts at 1 for the hierarchy's own parent, so one pop more than there are pushes is
    // allowed. Flags 0 then pop end at 0 and pass; another pop would reach -1 and fail.
    int32_t top = 1;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t f = flags[static_cast<size_t>(i) * static_cast<size_t>(stride)];
        const bool push = f & HANIM_NODE_PUSH, pop = f & HANIM_NODE_POP;
        // What the flags mean: neither makes the node the parent of the next one; push also saves
        // the current parent first; pop marks a leaf and returns to the saved parent; both
        // together mark a leaf whose successor has the same parent, so the stack is unchanged.
        if (push && pop) continue;
        if (push && ++top > HANIM_STACK_DEPTH) return false;
        if (pop && --top < 0) return false;
    }
    return true;
}

HAnimHierarchy* NewHierarchy(int32_t count, uint32_t flags, int32_t maxKeyframeSize) {
    if (!s_hierarchies || count < 1 ||
        maxKeyframeSize < static_cast<int32_t>(sizeof(InterpolatedKeyframeHeader))) {
        ErrorPost(PLUGIN_ID_HANIM, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    auto* h = static_cast<HAnimHierarchy*>(EngineFreeListAlloc(s_hierarchies));
    if (!h) {
        ErrorPost(PLUGIN_ID_HANIM, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *h = HAnimHierarchy{};
    h->flags = flags;
    h->nodeCount = count;
    // A full hierarchy is its own parent; HAnimHierarchyCreateSubHierarchy replaces this with the
    // one it borrows from.
    h->parentHierarchy = h;
    const size_t infoBytes = sizeof(HAnimNodeInfo) * static_cast<size_t>(count);
    h->player = AnimPlayerCreate(count, maxKeyframeSize);
    h->nodeInfo = static_cast<HAnimNodeInfo*>(EngineMalloc(infoBytes));
    if (!(flags & HANIM_NO_MATRICES)) {
        h->matrixBlock =
            EngineMalloc(sizeof(Matrix) * static_cast<size_t>(count) + kMatrixAlignment - 1);
        // Rounds up to a multiple of 16 within the 15 spare bytes: an address ending in 8 becomes
        // (8 + 15) & ~15 = 16. matrixBlock keeps the address as allocated, because that is the one
        // to free.
        const auto at = reinterpret_cast<uintptr_t>(h->matrixBlock);
        h->matrices = reinterpret_cast<Matrix*>((at + kMatrixAlignment - 1) &
                                                ~static_cast<uintptr_t>(kMatrixAlignment - 1));
    }
    // The allocations are checked together, so a single destroy gives back whichever of them
    // succeeded.
    if (!h->player || !h->nodeInfo || (!(flags & HANIM_NO_MATRICES) && !h->matrixBlock)) {
        HAnimHierarchyDestroy(h);
        ErrorPost(PLUGIN_ID_HANIM, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // Clears the frame pointers, which HAnimHierarchyUpdateMatrices follows whenever they aren't
    // null.
    std::memset(h->nodeInfo, 0, infoBytes);
    for (int32_t i = 0; i < count; ++i) {
        h->nodeInfo[i].nodeId = HANIM_NO_NODE;
        h->nodeInfo[i].nodeIndex = i;
    }
    if (h->matrices) {
        for (int32_t i = 0; i < count; ++i) h->matrices[i] = Matrix{};
    }
    return h;
}

// The hierarchy the frame carries goes; destroyed when the frame owns it.
void Release(Frame* frame) {
    HAnimFrameExtension* e = Ext(frame);
    HAnimHierarchy* h = e->hierarchy;
    e->hierarchy = nullptr;
    if (!h) return;
    // Unbinds the nodes so a later update can't write to frames through them. A sub-hierarchy
    // shares its node records, so this unbinds the same nodes in its parent.
    for (int32_t i = 0; i < h->nodeCount; ++i) h->nodeInfo[i].frame = nullptr;
    // Owning means being the parentFrame; HAnimFrameSetHierarchy moves that mark when a hierarchy
    // changes frames.
    if (h->parentFrame == frame) HAnimHierarchyDestroy(h);
}

// The world matrix of f; while its hierarchy waits to be synchronised the
// cached one is stale, so it is built from the modelling matrices.
void WorldOf(Frame* f, Matrix* out) {
    // The flag is looked up for the whole hierarchy of f, so one pending change above it is enough
    // to distrust the cached matrix.
    if (!(FrameIsDirty(f) & FRAME_HIERARCHY_SYNC_MATRICES)) {
        *out = f->world;
        return;
    }
    *out = f->modelling;
    // Climbs to the root, multiplying by each parent's modelling matrix on the right, from the
    // nearest parent upwards.
    for (Frame* p = FrameGetParent(f); p; p = FrameGetParent(p)) {
        // A separate result keeps out from being source and destination of the same
        // multiplication.
        Matrix next;
        MatrixMultiply(&next, out, &p->modelling);
        *out = next;
    }
}

void Identity(Matrix* m) {
    *m = Matrix{};
    m->right.x = m->up.y = m->at.z = 1.0f;
    m->flags = MATRIX_FLAGS_ALL;
}

// Assembles each word from little-endian bytes, so the stream reads alike on any host. A short
// read returns false with out partly filled, so callers must drop its content.
bool ReadWords(Stream* stream, int32_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b[4];
        if (StreamRead(stream, b, 4) != 4) return false;
        out[i] = static_cast<int32_t>(ReadU32LE(b));
    }
    return true;
}

bool WriteWords(Stream* stream, const int32_t* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        uint8_t b[4];
        WriteU32LE(b, static_cast<uint32_t>(values[i]));
        if (!StreamWrite(stream, b, 4)) return false;
    }
    return true;
}

// Refuses a sub-chunk whose content cannot be a hierarchy.
Stream* Refuse() {
    ErrorPost(PLUGIN_ID_HANIM, ERR_READ_FAILED);
    return nullptr;
}

} // namespace

bool HAnimPluginAttach() {
    const int32_t engine =
        EngineRegisterPlugin(0, PLUGIN_ID_HANIM, HAnimPluginOpen, HAnimPluginClose);
    s_frameOffset = FrameRegisterPlugin(sizeof(HAnimFrameExtension), PLUGIN_ID_HANIM,
                                        HAnimFrameConstruct, HAnimFrameDestroy, HAnimFrameCopy);
    // Without a valid offset the stream callbacks would have no extension to work on, so they are
    // registered only when the frame plugin was accepted.
    if (s_frameOffset >= 0) {
        FrameSetStreamCallbacks(PLUGIN_ID_HANIM, HAnimFrameStreamRead, HAnimFrameStreamWrite,
                                HAnimFrameStreamGetSize);
    }
    return engine >= 0 && s_frameOffset >= 0;
}

void* HAnimPluginOpen(void* instance, int32_t, int32_t) {
    s_hierarchies = FreeListCreate(sizeof(HAnimHierarchy), kHierarchiesPerBlock,
                                   alignof(HAnimHierarchy), 1, &s_listRecord);
    if (!s_hierarchies) return nullptr;
    // Registers the standard keyframe scheme, the one whose apply function
    // HAnimHierarchyUpdateMatrices handles inline.
    const KeyframeScheme scheme = KeyframeStdScheme();
    KeyframeSchemeRegister(&scheme);
    return instance;
}

void* HAnimPluginClose(void* instance, int32_t, int32_t) {
    // Close may run after an open that failed, when there is no list to destroy.
    if (s_hierarchies) {
        FreeListDestroy(s_hierarchies);
        s_hierarchies = nullptr;
    }
    return instance;
}

HAnimHierarchy* HAnimHierarchyCreate(int32_t nodeCount, const int32_t* nodeFlags,
                                     const int32_t* nodeIds, uint32_t flags,
                                     int32_t maxKeyframeSize) {
    // Only a positive count is checked here; NewHierarchy refuses the others with the same error.
    if (nodeFlags && nodeCount > 0 && !FlagsFormTree(nodeFlags, nodeCount, 1)) {
        ErrorPost(PLUGIN_ID_HANIM, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    HAnimHierarchy* h = NewHierarchy(nodeCount, flags, maxKeyframeSize);
    if (!h) return nullptr;
    for (int32_t i = 0; i < nodeCount; ++i) {
        // Without ids the nodes keep HANIM_NO_NODE and no frame can bind to them. Without flags
        // they keep 0, which makes one straight chain, each node the child of the one before.
        if (nodeIds) h->nodeInfo[i].nodeId = nodeIds[i];
        if (nodeFlags) h->nodeInfo[i].flags = nodeFlags[i];
    }
    return h;
}

int32_t HAnimHierarchyCountSubtree(const HAnimHierarchy* h, int32_t index) {
    if (index < 0 || index >= h->nodeCount) return 0;
    // Levels relative to the first node: the parent level of the next node.
    int32_t stack[HANIM_STACK_DEPTH];
    int32_t top = 0;
    // The first node's parent sits at level -1 and the node itself at 0. Once the next node's
    // parent level is back below 0, the subtree is complete. Flags 0, push and pop, pop count 3:
    // the parent level goes to 0, stays at 0, and the last pop finds the stack empty.
    int32_t parentLevel = -1;
    int32_t count = 0;
    for (int32_t i = index; i < h->nodeCount; ++i) {
        ++count;
        const int32_t level = parentLevel + 1;
        const int32_t f = h->nodeInfo[i].flags;
        const bool push = f & HANIM_NODE_PUSH, pop = f & HANIM_NODE_POP;
        if (push && pop) {
            parentLevel = level - 1;
        } else if (push) {
            if (top < HANIM_STACK_DEPTH) stack[top++] = parentLevel;
            parentLevel = level;
        } else if (pop) {
            // The matching push lies before the first node, so this pop leaves the subtree.
            if (top == 0) return count;
            parentLevel = stack[--top];
        } else {
            parentLevel = level;
        }
        if (parentLevel < 0) return count;
    }
    return count;
}

HAnimHierarchy* HAnimHierarchyCreateSubHierarchy(HAnimHierarchy* parent, int32_t startNode,
                                                 uint32_t flags, int32_t maxKeyframeSize) {
    if (!parent || startNode < 0 || startNode >= parent->nodeCount || !s_hierarchies) {
        ErrorPost(PLUGIN_ID_HANIM, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    // The parent node of startNode: walk the tree with a stack of indices.
    int32_t stack[HANIM_STACK_DEPTH];
    int32_t top = 0;
    // -1 means the node hangs directly below the hierarchy's own parent, not below another node.
    int32_t parentIndex = -1;
    for (int32_t i = 0; i < startNode; ++i) {
        const int32_t f = parent->nodeInfo[i].flags;
        const bool push = f & HANIM_NODE_PUSH, pop = f & HANIM_NODE_POP;
        // A leaf followed by its sibling: the next node keeps the same parent.
        if (push && pop) continue;
        if (push) {
            if (top < HANIM_STACK_DEPTH) stack[top++] = parentIndex;
            parentIndex = i;
        } else if (pop) {
            parentIndex = top > 0 ? stack[--top] : -1;
        } else {
            parentIndex = i;
        }
    }
    const int32_t count = HAnimHierarchyCountSubtree(parent, startNode);
    auto* h = static_cast<HAnimHierarchy*>(EngineFreeListAlloc(s_hierarchies));
    if (!h) {
        ErrorPost(PLUGIN_ID_HANIM, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *h = HAnimHierarchy{};
    // Without matrices in the parent there are none to borrow, so the sub-hierarchy must carry the
    // same flag.
    h->flags = flags | HANIM_SUB_HIERARCHY | (parent->flags & HANIM_NO_MATRICES);
    h->nodeCount = count;
    // Borrowed, not copied: updating the sub-hierarchy writes into the parent's array, and the
    // parent must outlive it.
    h->matrices = parent->matrices ? parent->matrices + startNode : nullptr;
    h->nodeInfo = parent->nodeInfo + startNode;
    // Null when the parent's node isn't bound yet, so frames should be bound before the
    // sub-hierarchy is made.
    h->parentFrame = parent->nodeInfo[startNode].frame;
    h->parentHierarchy = parent;
    // The update starts from this node's matrix in the parent's array, which is why the parent has
    // to be updated first.
    h->rootParentOffset = parentIndex;
    if (!(h->player = AnimPlayerCreate(count, maxKeyframeSize))) {
        // Only the record itself belongs to the sub-hierarchy at this point, so it goes straight
        // back to the list.
        EngineFreeListFree(s_hierarchies, h);
        ErrorPost(PLUGIN_ID_HANIM, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return h;
}

// Does not clear the link in a frame that still carries the hierarchy; Release does that before
// calling here, and other callers have to as well.
void HAnimHierarchyDestroy(HAnimHierarchy* h) {
    if (!h) return;
    // The arrays of a sub-hierarchy belong to its parent and must not be freed with it.
    if (!(h->flags & HANIM_SUB_HIERARCHY)) {
        EngineFree(h->matrixBlock);
        EngineFree(h->nodeInfo);
    }
    if (h->player) AnimPlayerDestroy(h->player);
    EngineFreeListFree(s_hierarchies, h);
}

HAnimHierarchy* HAnimFrameGetHierarchy(const Frame* frame) { return Ext(frame)->hierarchy; }

Frame* HAnimFrameSetHierarchy(Frame* frame, HAnimHierarchy* hierarchy) {
    // Returns before Release, which would otherwise destroy the very hierarchy being set.
    if (Ext(frame)->hierarchy == hierarchy) return frame;
    Release(frame);
    Ext(frame)->hierarchy = hierarchy;
    if (!hierarchy) return frame;
    // One frame carries a hierarchy at a time.
    Frame* before = hierarchy->parentFrame;
    // Unlinks the former frame by hand, because Release would destroy the hierarchy while it is
    // being moved.
    if (before && before != frame && Ext(before)->hierarchy == hierarchy) {
        Ext(before)->hierarchy = nullptr;
    }
    hierarchy->parentFrame = frame;
    return frame;
}

int32_t HAnimFrameGetNodeId(const Frame* frame) { return Ext(frame)->nodeId; }

Frame* HAnimFrameSetNodeId(Frame* frame, int32_t nodeId) {
    Ext(frame)->nodeId = nodeId;
    return frame;
}

// Matches frames to nodes by id. A node with no matching frame keeps the binding it had, and when
// several frames share an id the last one visited wins. Without a parent frame nothing is bound.
HAnimHierarchy* HAnimHierarchyBindFrames(HAnimHierarchy* h) {
    Frame* const root = h->parentFrame;
    // Pre-order walk of the parent frame and all its descendants.
    for (Frame* f = root; f;) {
        FrameMarkDirty(f);
        const int32_t id = Ext(f)->nodeId;
        if (id != HANIM_NO_NODE) {
            // No early exit: every node with this id is bound to the frame.
            for (int32_t i = 0; i < h->nodeCount; ++i) {
                if (h->nodeInfo[i].nodeId == id) h->nodeInfo[i].frame = f;
            }
        }
        if (f->child) {
            f = f->child;
            continue;
        }
        while (f != root && !f->sibling) f = FrameGetParent(f);
        // The climb above stops at the root, so siblings of the parent frame are not visited.
        f = f == root ? nullptr : f->sibling;
    }
    return h;
}

namespace {
// Tuning only: it changes when memory is fetched, not the matrices produced.
constexpr int32_t kFrameFetchAhead = 2;

// A frame's header (the dirty marks) and both its matrices, to be written.
[[gnu::always_inline]] inline void PrefetchFrame(const Frame* f) {
    // Nodes without a bound frame have nothing to fetch.
    if (f)
        PrefetchBytes<true>(f, size_t(reinterpret_cast<const char*>(&f->world + 1) -
                                      reinterpret_cast<const char*>(f)));
}
} // namespace

int32_t HAnimHierarchyUpdateMatrices(HAnimHierarchy* h) {
    const uint32_t flags = h->flags;
    // Without an array each node's matrix lives in a temporary and reaches the frames only.
    const bool array = !(flags & HANIM_NO_MATRICES) && h->matrices;
    Frame* const pf = h->parentFrame;
    // The chain starts from the parent of the carrying frame, not from that frame, whose own
    // matrix the nodes may write when it is bound to one.
    Frame* const above = pf ? FrameGetParent(pf) : nullptr;

    Matrix world;
    if (above) {
        WorldOf(above, &world);
    } else {
        Identity(&world);
    }
    // world is the placement above the hierarchy, base what the first node is multiplied by. They
    // differ for a sub-hierarchy, which continues from its parent node's matrix, and in local
    // space, where the array leaves the placement out.
    Matrix base = world;
    const HAnimHierarchy* ph = h->parentHierarchy;
    if (array && (flags & HANIM_SUB_HIERARCHY) && h->rootParentOffset >= 0 && ph && ph->matrices &&
        h->rootParentOffset < ph->nodeCount) {
        base = ph->matrices[h->rootParentOffset];
    } else if (array && (flags & HANIM_LOCAL_SPACE)) {
        Identity(&base);
    }
    if ((flags & HANIM_UPDATE_WORLD) && pf) FrameMarkObjectsDirty(pf);

    Matrix stack[HANIM_STACK_DEPTH];
    int32_t top = 0;
    // The bottom entry answers the one unmatched pop FlagsFormTree allows.
    stack[top++] = base;
    Matrix parent = base;
    Matrix local{};
    Matrix temp;
    AnimPlayer* const player = h->player;
    const bool writesFrames = flags & (HANIM_UPDATE_MODELLING | HANIM_UPDATE_WORLD);
    for (int32_t i = 0; i < h->nodeCount; ++i) {
        // The loop waits mostly on the frames it writes, each on its own
        // lines: those of a node a few places ahead are fetched meanwhile.
        if (writesFrames && i + kFrameFetchAhead < h->nodeCount)
            PrefetchFrame(h->nodeInfo[i + kFrameFetchAhead].frame);
        void* slot = AnimPlayerGetInterpolatedKeyframe(player, i);
        // The standard scheme is handled inline, which saves a call through the pointer for each
        // node; other schemes go through their own apply.
        if (player->apply == KeyframeStdApply) {
            const KeyframeStdValues* v = KeyframeStdGetValues(slot);
            KeyframeStdRotationMatrix(&local, &v->q);
            local.position = v->t;
            local.flags = MATRIX_FLAGS_ORTHONORMAL;
        } else if (player->apply) {
            player->apply(&local, slot);
        } else {
            // With no apply function the node simply takes over its parent's matrix.
            Identity(&local);
        }
        Matrix* m = array ? &h->matrices[i] : &temp;
        // parent is a copy and never the array element being written, so source and destination
        // don't overlap.
        MatrixMultiply(m, &local, &parent);

        const HAnimNodeInfo& info = h->nodeInfo[i];
        if (Frame* f = info.frame) {
            if (flags & HANIM_UPDATE_MODELLING) {
                f->modelling = local;
                // Marking the frame lets the next synchronisation rebuild its world matrix. When
                // the world matrix is written below, only the attached objects need to follow.
                if (!(flags & HANIM_UPDATE_WORLD)) FrameMarkDirty(f);
            }
            if (flags & HANIM_UPDATE_WORLD) {
                if (array && (flags & HANIM_LOCAL_SPACE)) {
                    // Array matrices in local space lack the placement above the hierarchy, so it
                    // is multiplied in for the frame.
                    MatrixMultiply(&f->world, m, &world);
                } else {
                    f->world = *m;
                }
                FrameMarkObjectsDirty(f);
            }
        }

        const bool push = info.flags & HANIM_NODE_PUSH, pop = info.flags & HANIM_NODE_POP;
        if (push && pop) continue;
        if (pop) {
            // A leaf ends its branch, so the next node hangs below the parent saved by the
            // matching push. After flags 0, push and pop, pop, the first node's matrix serves the
            // second and third, and parent is then back at base.
            parent = top > 0 ? stack[--top] : base;
            continue;
        }
        // The current parent is saved before this node replaces it, for the sibling that follows
        // the node's children.
        if (push && top < HANIM_STACK_DEPTH) stack[top++] = parent;
        parent = *m;
    }
    return 1;
}

void* HAnimFrameConstruct(void* frame, int32_t offset, int32_t) {
    auto* e = reinterpret_cast<HAnimFrameExtension*>(static_cast<uint8_t*>(frame) + offset);
    e->nodeId = HANIM_NO_NODE;
    e->hierarchy = nullptr;
    return frame;
}

// Also destroys the hierarchy when this frame owns it; one that belongs to another frame is merely
// unlinked and unbound.
void* HAnimFrameDestroy(void* frame, int32_t, int32_t) {
    Release(static_cast<Frame*>(frame));
    Ext(frame)->nodeId = HANIM_NO_NODE;
    return frame;
}

void* HAnimFrameCopy(void* destination, const void* source, int32_t, int32_t) {
    auto* dst = static_cast<Frame*>(destination);
    const HAnimFrameExtension* src = Ext(source);
    // The destination may already carry a hierarchy, which would be lost if the link were
    // overwritten.
    Release(dst);
    Ext(dst)->nodeId = src->nodeId;
    const HAnimHierarchy* s = src->hierarchy;
    // A sub-hierarchy depends on its parent's arrays, so the copy gets the node id only.
    if (!s || (s->flags & HANIM_SUB_HIERARCHY)) return destination;
    HAnimHierarchy* h =
        NewHierarchy(s->nodeCount, s->flags, s->player->maxInterpolatedKeyframeSize);
    if (!h) return nullptr;
    for (int32_t i = 0; i < s->nodeCount; ++i) {
        h->nodeInfo[i] = s->nodeInfo[i];
        // These pointers lead to the source's frames. The copy stays unbound until
        // HAnimHierarchyBindFrames runs on it.
        h->nodeInfo[i].frame = nullptr;
    }
    Ext(dst)->hierarchy = h;
    h->parentFrame = dst;
    return destination;
}

Stream* HAnimFrameStreamRead(Stream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* frame = static_cast<Frame*>(object);
    int32_t head[3];
    if (length < kHeadSize || !ReadWords(stream, head, 3) ||
        static_cast<uint32_t>(head[0]) != ANIMATION_FORMAT_VERSION) {
        return Refuse();
    }
    const int32_t count = head[2];
    if (count < 0) return Refuse();
    Ext(frame)->nodeId = head[1];
    // A count of zero is valid: the frame has an id but carries no hierarchy.
    if (count == 0) return stream;
    // The node records must fit the sub-chunk before anything is allocated.
    if (length < kHierarchyHeadSize || count > (length - kHierarchyHeadSize) / kNodeRecordSize) {
        return Refuse();
    }
    int32_t more[2];
    if (!ReadWords(stream, more, 2)) return Refuse();
    // A hierarchy read owns its arrays; the player's slots hold at least a
    // standard keyframe.
    const uint32_t flags = static_cast<uint32_t>(more[0]) & ~HANIM_SUB_HIERARCHY;
    int32_t keyframeSize = more[1];
    if (keyframeSize < 0 || keyframeSize > HANIM_MAX_KEYFRAME_SIZE) return Refuse();
    if (keyframeSize < static_cast<int32_t>(sizeof(InterpolatedKeyframeStd))) {
        keyframeSize = sizeof(InterpolatedKeyframeStd);
    }
    const size_t words = static_cast<size_t>(count) * 3;
    auto* nodes = static_cast<int32_t*>(EngineMalloc(words * sizeof(int32_t)));
    if (!nodes) return nullptr;
    // count * 3 fits an int32_t, since the count was bounded by the length above.
    bool sound = ReadWords(stream, nodes, count * 3);
    for (int32_t i = 0; sound && i < count; ++i) {
        const int32_t index = nodes[i * 3 + 1];
        sound = index >= 0 && index < count;
    }
    // The flags are the third word of each record, hence the offset of 2 and the stride of 3.
    if (!sound || !FlagsFormTree(nodes + 2, count, 3)) {
        EngineFree(nodes);
        return Refuse();
    }
    // Posts its own error on failure. The temporary records are freed below in either case, before
    // the result is checked.
    HAnimHierarchy* h = NewHierarchy(count, flags, keyframeSize);
    if (h) {
        for (int32_t i = 0; i < count; ++i) {
            h->nodeInfo[i].nodeId = nodes[i * 3];
            h->nodeInfo[i].nodeIndex = nodes[i * 3 + 1];
            h->nodeInfo[i].flags = nodes[i * 3 + 2];
        }
    }
    EngineFree(nodes);
    if (!h) return nullptr;
    // Releases any hierarchy the frame carried before and makes the frame the owner of the new
    // one.
    HAnimFrameSetHierarchy(frame, h);
    return stream;
}

Stream* HAnimFrameStreamWrite(Stream* stream, int32_t, const void* object, int32_t, int32_t) {
    const HAnimFrameExtension* e = Ext(object);
    const HAnimHierarchy* h = e->hierarchy;
    // A sub-hierarchy is written as if there were none, with count 0, because its nodes are part
    // of its parent.
    const bool own = h && !(h->flags & HANIM_SUB_HIERARCHY);
    const int32_t head[3] = {static_cast<int32_t>(ANIMATION_FORMAT_VERSION), e->nodeId,
                             own ? h->nodeCount : 0};
    if (!WriteWords(stream, head, 3)) return nullptr;
    if (!own) return stream;
    // The order of the words must stay in step with HAnimFrameStreamRead, and their number with
    // HAnimFrameStreamGetSize.
    const int32_t more[2] = {static_cast<int32_t>(h->flags),
                             h->player->maxInterpolatedKeyframeSize};
    if (!WriteWords(stream, more, 2)) return nullptr;
    for (int32_t i = 0; i < h->nodeCount; ++i) {
        const HAnimNodeInfo& n = h->nodeInfo[i];
        const int32_t node[3] = {n.nodeId, n.nodeIndex, n.flags};
        if (!WriteWords(stream, node, 3)) return nullptr;
    }
    return stream;
}

int32_t HAnimFrameStreamGetSize(const void* object, int32_t, int32_t) {
    const HAnimFrameExtension* e = Ext(object);
    const HAnimHierarchy* h = e->hierarchy;
    if (h && !(h->flags & HANIM_SUB_HIERARCHY)) {
        return kHierarchyHeadSize + kNodeRecordSize * h->nodeCount;
    }
    // A frame with a sub-hierarchy or just an id needs the 12-byte head; one with neither reports
    // 0.
    return (h || e->nodeId != HANIM_NO_NODE) ? kHeadSize : 0;
}
