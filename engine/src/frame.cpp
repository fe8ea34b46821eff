/*
 * Keeps trees of frames in which each frame's world matrix is derived from its modelling matrix
 * and its parent's world matrix. A change only sets bits: on the frame that changed and on its
 * root, which then joins the engine's dirty list. FrameSyncDirty later works that list off, first
 * matrices, then the sync callbacks of attached objects, while FrameGetWorldMatrix brings the
 * matrices of one hierarchy up to date on demand. All this rests on every frame's root pointer
 * being right, so code that relinks frames resets it before marking anything. FrameModuleOpen must
 * run before frames are made, as it creates their free list.
 */
#include "engine/src/frame.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/binmtx.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"

namespace {
PluginRegistry s_frameRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Frame)));
FreeList s_frameListRecord;
FreeList* s_frames = nullptr;

// On a root, either bit means that it is on the dirty list or that its sync is under way.
// FrameMarkDirty tests them in place of searching the list.
constexpr uint8_t kHierarchyBits = FRAME_HIERARCHY_SYNC_MATRICES | FRAME_HIERARCHY_SYNC_OBJECTS;

inline Frame* FrameFromDirtyLink(EngineLink* l) { return LINK_OWNER(l, Frame, dirtyLink); }
inline FramedObjectHeader* ObjectFromLink(EngineLink* l) {
    return LINK_OWNER(l, FramedObjectHeader, inFrame);
}

void SetIdentity(Matrix* m) {
    *m = Matrix{};
    m->right.x = m->up.y = m->at.z = 1.0f;
    m->flags = MATRIX_FLAG_IDENTITY | MATRIX_FLAG_NORMAL | MATRIX_FLAG_ORTHOGONAL;
}

void SetSubtreeRoot(Frame* f, Frame* root) {
    f->root = root;
    for (Frame* c = f->child; c; c = c->sibling) SetSubtreeRoot(c, root);
}

void UnlinkFromDirtyList(Frame* f) {
    if (f->object.privateFlags & kHierarchyBits) {
        LinkListRemove(&f->dirtyLink);
        f->object.privateFlags &= static_cast<uint8_t>(~kHierarchyBits);
    }
}

// Takes f out of its parent's child list.
void DetachFromParent(Frame* f) {
    // The parent is used unchecked, so callers make sure there is one. Walking a pointer to the
    // link, not to the frame, lets the first child and later ones be cut out by the same
    // assignment.
    Frame* parent = FrameGetParent(f);
    Frame** link = &parent->child;
    while (*link && *link != f) link = &(*link)->sibling;
    if (*link) *link = f->sibling;
    f->object.parent = nullptr;
    f->sibling = nullptr;
}

// The sync walks wait mostly on memory: the next frame to visit is fetched
// while the current one's objects are told.
inline void Prefetch(const Frame* f) {
    if (!f) return;
    __builtin_prefetch(&f->object);
    __builtin_prefetch(&f->objects);
}

void SyncObjects(Frame* f) {
    EngineLink* l = f->objects.next;
    while (l != &f->objects) {
        // Read before the callback, which may move its object to another frame and so change the
        // link.
        EngineLink* next = l->next;
        FramedObjectHeader* o = ObjectFromLink(l);
        if (o->sync) o->sync(o);
        l = next;
    }
}

// Works top down, since each product needs the parent's finished world matrix. The accumulated
// bits carry a change downwards: if only A is marked, its child B is recomputed too, while A's
// unmarked sibling keeps its matrix.
void SyncMatricesBelow(Frame* parent, uint8_t accumulated) {
    for (Frame* c = parent->child; c; c = c->sibling) {
        Prefetch(c->sibling);
        Prefetch(c->child);
        uint8_t a = c->object.privateFlags | accumulated;
        if (a & FRAME_SUBTREE_SYNC_MATRIX) {
            MatrixMultiply(&c->world, &c->modelling, &parent->world);
            c->object.privateFlags &= static_cast<uint8_t>(~FRAME_SUBTREE_SYNC_MATRIX);
        }
        // The value taken before the bit was cleared is passed on; the frame's own flags would no
        // longer tell its children of the change.
        SyncMatricesBelow(c, a);
    }
}

// A root has no parent, so its world matrix is a plain copy of its modelling matrix. The objects
// bit stays set, so the root remains due for FrameSyncDirty even after its matrices are current.
void SyncHierarchyMatrices(Frame* r) {
    if (r->object.privateFlags & FRAME_SUBTREE_SYNC_MATRIX) r->world = r->modelling;
    SyncMatricesBelow(r, r->object.privateFlags);
    r->object.privateFlags &=
        static_cast<uint8_t>(~(FRAME_HIERARCHY_SYNC_MATRICES | FRAME_SUBTREE_SYNC_MATRIX));
}

// Tells the objects of every frame below, marked or not. The parent's own objects are left to the
// caller.
void SyncObjectsBelow(Frame* parent) {
    for (Frame* c = parent->child; c; c = c->sibling) {
        Prefetch(c->sibling);
        Prefetch(c->child);
        SyncObjects(c);
        c->object.privateFlags &= static_cast<uint8_t>(~FRAME_SUBTREE_SYNC_OBJECTS);
        SyncObjectsBelow(c);
    }
}

void FreeFrame(Frame* f) { EngineFreeListFree(s_frames, f); }

// Copies s and all below it; a null root makes the first clone the root of the rest. Each clone is
// put at the head of its parent's child list, so children A, B, C come out as C, B, A. On failure,
// what was built so far is destroyed and null returned, but the source's root fields stay changed.
Frame* CloneRecursive(Frame* s, Frame* root) {
    auto* f = static_cast<Frame*>(EngineFreeListAlloc(s_frames));
    if (!f) return nullptr;
    std::memset(static_cast<void*>(f), 0, static_cast<size_t>(s_frameRegistry.size));
    if (!root) root = f;
    f->object.type = s->object.type;
    f->object.subType = s->object.subType;
    f->object.flags = s->object.flags;
    f->object.privateFlags = s->object.privateFlags;
    LinkListInit(&f->objects);
    LinkListInit(&f->dirtyLink);
    f->modelling = s->modelling;
    // Only a placeholder: FrameCloneLinked marks the top clone dirty, and the accumulated bit then
    // has every world matrix below it recomputed.
    f->world = s->modelling;
    f->root = root;
    s->root = f; // lets cloned objects find the clone of their frame

    for (Frame* c = s->child; c; c = c->sibling) {
        Frame* cc = CloneRecursive(c, root);
        if (!cc) {
            Frame* k = f->child;
            while (k) {
                Frame* next = k->sibling;
                FrameDestroyRecursive(k);
                k = next;
            }
            // No plugin data has been constructed in f yet, so it goes straight back to the free
            // list, whereas its finished children needed the full destroy.
            FreeFrame(f);
            return nullptr;
        }
        cc->sibling = f->child;
        f->child = cc;
        cc->object.parent = f;
    }
    if (!PluginRegistryInitObject(&s_frameRegistry, f)) {
        Frame* k = f->child;
        while (k) {
            Frame* next = k->sibling;
            FrameDestroyRecursive(k);
            k = next;
        }
        FreeFrame(f);
        return nullptr;
    }
    // Runs once the whole subtree is cloned, so a copier can reach the clone of s or of any frame
    // below it through the source's root field.
    PluginRegistryCopyObject(&s_frameRegistry, f, s);
    return f;
}

// Appends f, then f's later siblings (each with the pattern), then f's children.
void Add(FrameList* list, int32_t* n, Frame* f) {
    if (!f) return;
    list->frames[(*n)++] = f;
    Add(list, n, f->sibling);
    Add(list, n, f->child);
}

// Four vectors of 12 bytes, then the parent's index at 48 and the matrix flags at 52, 4 bytes
// each.
constexpr int32_t kFrameRecordSize = 56;

// Destroys every frame a failed read made: each hierarchy through its root.
void DestroyRead(Frame** frames, int32_t made) {
    // Goes backwards because a parent always has a lower index than its children. With parents -1,
    // 0, -1, frame 2 is destroyed, frame 1 is passed over, and frame 0 then takes frame 1 with it;
    // going forwards would read frame 1 after it was freed.
    for (int32_t i = made - 1; i >= 0; --i) {
        if (!FrameGetParent(frames[i])) FrameDestroyHierarchy(frames[i]);
    }
}
} // namespace

PluginRegistry* FrameGetRegistry() { return &s_frameRegistry; }

void* FrameModuleOpen(void* instance, int32_t offset, int32_t) {
    // The entry size is fixed here, and FrameCreate clears s_frameRegistry.size bytes of each
    // entry, so the registry must not grow after this.
    s_frames =
        FreeListCreate(static_cast<uint32_t>(s_frameRegistry.size), 50, 4, 1, &s_frameListRecord);
    if (!s_frames) return nullptr;
    *reinterpret_cast<FreeList**>(static_cast<char*>(instance) + offset) = s_frames;
    LinkListInit(&static_cast<Engine*>(instance)->dirtyFrames);
    return instance;
}

void* FrameModuleClose(void* instance, int32_t, int32_t) {
    if (s_frames) FreeListDestroy(s_frames);
    s_frames = nullptr;
    return instance;
}

// The new frame is its own root, with no flags set: both matrices are identity, so there is
// nothing to sync. Plugin constructors run last and see a complete frame; if they fail the result
// is null and the caller still owns the memory.
Frame* FrameInit(Frame* f) {
    f->object = ObjectHeader{OBJECT_TYPE_FRAME, 0, 0, 0, nullptr};
    LinkListInit(&f->dirtyLink);
    SetIdentity(&f->modelling);
    SetIdentity(&f->world);
    LinkListInit(&f->objects);
    f->child = nullptr;
    f->sibling = nullptr;
    f->root = f;
    return PluginRegistryInitObject(&s_frameRegistry, f) ? f : nullptr;
}

Frame* FrameCreate() {
    auto* f = static_cast<Frame*>(EngineFreeListAlloc(s_frames));
    if (!f) return nullptr;
    std::memset(static_cast<void*>(f), 0, static_cast<size_t>(s_frameRegistry.size));
    if (!FrameInit(f)) {
        FreeFrame(f);
        return nullptr;
    }
    return f;
}

// Destroys f alone; each child becomes the root of its own hierarchy.
int32_t FrameDestroy(Frame* f) {
    PluginRegistryDeInitObject(&s_frameRegistry, f);
    if (FrameGetParent(f)) FrameRemoveChild(f);
    // Has to follow FrameRemoveChild, which marks f dirty as a root of its own and so puts it on
    // the dirty list.
    UnlinkFromDirtyList(f);
    Frame* c = f->child;
    while (c) {
        Frame* next = c->sibling;
        c->object.parent = nullptr;
        c->sibling = nullptr;
        SetSubtreeRoot(c, c);
        c = next;
    }
    FreeFrame(f);
    return 1;
}

// Destroys children before their parent. It does not take f out of a parent's child list, so it
// suits a root or a frame whose parent is going too.
void FrameDestroyRecursive(Frame* f) {
    if (!f) return;
    Frame* c = f->child;
    while (c) {
        Frame* next = c->sibling;
        FrameDestroyRecursive(c);
        c = next;
    }
    PluginRegistryDeInitObject(&s_frameRegistry, f);
    UnlinkFromDirtyList(f);
    FreeFrame(f);
}

int32_t FrameDestroyHierarchy(Frame* f) {
    FrameDestroyRecursive(f);
    return 1;
}

Frame* FrameRemoveChild(Frame* f) {
    if (!FrameGetParent(f)) return f;
    DetachFromParent(f);
    // Must precede FrameMarkDirty, which queues whatever f->root points to. The frame is dirty
    // because its world matrix no longer includes the former parent's.
    SetSubtreeRoot(f, f);
    FrameMarkDirty(f);
    return f;
}

// Puts c at the head of the child list: adding A and then B gives B, A. A child that already has a
// parent is removed from it first.
Frame* FrameAddChild(Frame* p, Frame* c) {
    if (FrameGetParent(c)) FrameRemoveChild(c);
    c->sibling = p->child;
    p->child = c;
    c->object.parent = p;
    SetSubtreeRoot(c, p->root);
    // While a root, c may have been queued, but only roots belong on the dirty list. The mark that
    // follows queues the new root instead.
    UnlinkFromDirtyList(c);
    FrameMarkDirty(c);
    return p;
}

Frame* FrameForAllChildren(Frame* f, FrameCallback callback, void* data) {
    Frame* c = f->child;
    while (c) {
        // Read first, so the callback may detach or destroy the child it is given. A false result
        // from it ends the walk.
        Frame* next = c->sibling;
        if (!callback(c, data)) break;
        c = next;
    }
    return f;
}

int32_t FrameCountHierarchy(Frame* f) {
    int32_t n = 1;
    for (Frame* c = f->child; c; c = c->sibling) n += FrameCountHierarchy(c);
    return n;
}

Frame* FrameTranslate(Frame* f, const Vector3* offset, int32_t combine) {
    MatrixTranslate(&f->modelling, offset, combine);
    FrameMarkDirty(f);
    return f;
}

Frame* FrameRotate(Frame* f, const Vector3* axis, float degrees, int32_t combine) {
    MatrixRotate(&f->modelling, axis, degrees, combine);
    FrameMarkDirty(f);
    return f;
}

Frame* FrameSetIdentity(Frame* f) {
    SetIdentity(&f->modelling);
    FrameMarkDirty(f);
    return f;
}

// Queues the root at most once, however many of its frames change. Only f gets the subtree bits,
// as the matrix walk carries them down to its descendants.
void FrameMarkDirty(Frame* f) {
    Frame* r = f->root;
    if (!(r->object.privateFlags & kHierarchyBits)) {
        LinkListAddHead(&g_engine->dirtyFrames, &r->dirtyLink);
    }
    r->object.privateFlags |= kHierarchyBits;
    f->object.privateFlags |= FRAME_SUBTREE_SYNC_MATRIX | FRAME_SUBTREE_SYNC_OBJECTS;
}

// For a change that leaves matrices alone: objects are told at the next sync, but no world matrix
// is recomputed.
void FrameMarkObjectsDirty(Frame* f) {
    Frame* r = f->root;
    if (!(r->object.privateFlags & kHierarchyBits)) {
        LinkListAddHead(&g_engine->dirtyFrames, &r->dirtyLink);
    }
    r->object.privateFlags |= FRAME_HIERARCHY_SYNC_OBJECTS;
    f->object.privateFlags |= FRAME_SUBTREE_SYNC_OBJECTS;
}

// Syncs the whole hierarchy, not just the path to f, and tells no objects; the root stays queued
// for that. The result points into the frame, so later syncs change what it shows.
Matrix* FrameGetWorldMatrix(Frame* f) {
    if (f->root->object.privateFlags & FRAME_HIERARCHY_SYNC_MATRICES) {
        SyncHierarchyMatrices(f->root);
    }
    return &f->world;
}

namespace {
// Syncs under way: a root leaves the dirty list before its objects are told
// and keeps its hierarchy bits until they all have been.
int32_t s_syncing = 0;
} // namespace

bool FrameAnyDirty() { return s_syncing > 0 || !LinkListEmpty(&g_engine->dirtyFrames); }

int32_t FrameSyncDirty() {
    EngineLink* head = &g_engine->dirtyFrames;
    ++s_syncing;
    // Each root leaves the list before its objects are told, so a callback that
    // marks another hierarchy dirty puts it back for this same pass.
    while (!LinkListEmpty(head)) {
        Frame* r = FrameFromDirtyLink(head->next);
        LinkListRemove(&r->dirtyLink);
        if (!LinkListEmpty(head)) Prefetch(FrameFromDirtyLink(head->next));
        Prefetch(r->child);
        // Every world matrix first: an object told may ask for any frame's.
        if (r->object.privateFlags & FRAME_HIERARCHY_SYNC_MATRICES) SyncHierarchyMatrices(r);
        SyncObjects(r);
        SyncObjectsBelow(r);
        r->object.privateFlags &= static_cast<uint8_t>(~0x0F);
    }
    --s_syncing;
    return 1;
}

// Leaves the root fields of the source pointing at the clones so that callers can match the two.
// Until FrameUnlinkClones has run, the source must not be marked dirty or relinked, as both rely
// on root.
Frame* FrameCloneLinked(Frame* s) {
    Frame* c = CloneRecursive(s, nullptr);
    if (!c) return nullptr;
    // These bits were copied from the source, but the clone is on no list. Left set, they would
    // make FrameMarkDirty skip queuing it.
    c->object.privateFlags &= static_cast<uint8_t>(~kHierarchyBits);
    FrameMarkDirty(c);
    return c;
}

// When s is only part of a hierarchy, its frames get back the root of its parent, not s itself.
Frame* FrameUnlinkClones(Frame* s) {
    Frame* parent = FrameGetParent(s);
    SetSubtreeRoot(s, parent ? parent->root : s);
    return s;
}

Frame* FrameCloneHierarchy(Frame* s) {
    Frame* c = FrameCloneLinked(s);
    // The source's root fields were pointed at the clones, also when cloning failed.
    FrameUnlinkClones(s);
    return c;
}

int32_t FrameRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_frameRegistry, size, id, constructor, destructor, copy);
}

int32_t FrameSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_frameRegistry, id, read, write, getSize);
}

int32_t FrameGetPluginOffset(uint32_t id) { return PluginRegistryGetOffset(&s_frameRegistry, id); }

// A non-null parent means the object's link is in a frame's list, so it is taken out before being
// reused. A null frame just detaches; otherwise the frame is marked so that the object is told at
// the next sync.
void ObjectSetFrame(void* object, Frame* frame) {
    auto* o = static_cast<FramedObjectHeader*>(object);
    if (o->object.parent) LinkListRemove(&o->inFrame);
    o->object.parent = frame;
    if (frame) {
        LinkListAddHead(&frame->objects, &o->inFrame);
        FrameMarkDirty(frame);
    }
}

// Takes the object off its frame's list but leaves its parent field set, so ObjectSetFrame would
// still treat the link as live.
void ObjectUnlinkFrame(void* object) {
    auto* o = static_cast<FramedObjectHeader*>(object);
    if (o->object.parent) LinkListRemove(&o->inFrame);
}

// Lists the hierarchy so that a parent always comes before its children, which FrameListStreamRead
// demands. If R has children A and B, and A has child C, the order is R, A, B, C.
FrameList* FrameListInit(FrameList* list, Frame* root) {
    const int32_t count = FrameCountHierarchy(root);
    list->frames = static_cast<Frame**>(EngineMalloc(sizeof(Frame*) * static_cast<size_t>(count)));
    if (!list->frames) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->count = count;
    int32_t n = 0;
    list->frames[n++] = root;
    if (Frame* c = root->child) {
        list->frames[n++] = c;
        Add(list, &n, c->sibling);
        Add(list, &n, c->child);
    }
    return list;
}

bool FrameListFindIndex(const FrameList* list, const Frame* frame, int32_t* index) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->frames[i] == frame) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Frees the array only; the frames in it live on.
FrameList* FrameListRelease(FrameList* list) {
    if (list->count != 0) EngineFree(list->frames);
    list->frames = nullptr;
    list->count = 0;
    return list;
}

// Counts the struct chunk's 12-byte header, the 4-byte count, the records and one 12-byte
// extension header per frame, but not the list's own header. Two frames with empty extensions give
// 16 + 112 + 24 = 152.
int32_t FrameListStreamGetSize(const FrameList* list) {
    int32_t size = 12 + 4 + kFrameRecordSize * list->count;
    for (int32_t i = 0; i < list->count; ++i) {
        size += 12 + PluginRegistryGetExtensionSize(&s_frameRegistry, list->frames[i]);
    }
    return size;
}

const FrameList* FrameListStreamWrite(const FrameList* list, Stream* stream) {
    const uint32_t length = static_cast<uint32_t>(FrameListStreamGetSize(list));
    if (!StreamWriteChunkHeader(stream, CHUNK_FRAME_LIST, length, LIBRARY_VERSION, LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT,
                                static_cast<uint32_t>(4 + kFrameRecordSize * list->count),
                                LIBRARY_VERSION, LIBRARY_BUILD)) {
        return nullptr;
    }
    uint8_t buf[kFrameRecordSize];
    WriteU32LE(buf, static_cast<uint32_t>(list->count));
    if (!StreamWrite(stream, buf, 4)) return nullptr;
    for (int32_t i = 0; i < list->count; ++i) {
        const Frame* f = list->frames[i];
        const Matrix& m = f->modelling;
        WriteVector3LE(buf, m.right);
        WriteVector3LE(buf + 12, m.up);
        WriteVector3LE(buf + 24, m.at);
        WriteVector3LE(buf + 36, m.position);
        int32_t parent = -1;
        // Stays -1 for a frame whose parent is not in the list, as when the listed root itself
        // hangs below another frame.
        if (FrameGetParent(f) && !FrameListFindIndex(list, FrameGetParent(f), &parent)) {
            parent = -1;
        }
        WriteU32LE(buf + 48, static_cast<uint32_t>(parent));
        WriteU32LE(buf + 52, m.flags);
        if (!StreamWrite(stream, buf, kFrameRecordSize)) return nullptr;
    }
    // Extensions follow all the records, in list order; the reader matches them to frames by that
    // order alone.
    for (int32_t i = 0; i < list->count; ++i) {
        if (!PluginRegistryWriteExtension(&s_frameRegistry, stream, list->frames[i])) {
            return nullptr;
        }
    }
    return list;
}

FrameList* FrameListStreamRead(Stream* stream, FrameList* list) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    if (version < LIBRARY_VERSION_MIN || version > LIBRARY_VERSION_MAX) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return nullptr;
    }
    uint8_t buf[kFrameRecordSize];
    if (length < 4 || StreamRead(stream, buf, 4) != 4) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    const int32_t count = static_cast<int32_t>(ReadU32LE(buf));
    // The count must fit the struct it came in.
    if (count < 0 || 4 + static_cast<uint64_t>(count) * kFrameRecordSize > length) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    Frame** frames = nullptr;
    if (count > 0) {
        frames = static_cast<Frame**>(EngineMalloc(sizeof(Frame*) * static_cast<size_t>(count)));
        if (!frames) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
    auto fail = [&](int32_t made) -> FrameList* {
        DestroyRead(frames, made);
        EngineFree(frames);
        return nullptr;
    };
    for (int32_t i = 0; i < count; ++i) {
        if (StreamRead(stream, buf, kFrameRecordSize) != kFrameRecordSize) return fail(i);
        const int32_t parent = static_cast<int32_t>(ReadU32LE(buf + 48));
        // A parent must be an earlier record, so frames[parent] already exists and no cycle can
        // form. For the first record only -1 passes.
        if (parent < -1 || parent >= i) {
            ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
            return fail(i);
        }
        Frame* f = FrameCreate();
        if (!f) return fail(i);
        Matrix& m = f->modelling;
        m.right = ReadVector3LE(buf);
        m.up = ReadVector3LE(buf + 12);
        m.at = ReadVector3LE(buf + 24);
        m.position = ReadVector3LE(buf + 36);
        // The flags stored in the record are not used; they are worked out from the matrix itself.
        // The determinant test rules out mirrored matrices, which can have unit, perpendicular
        // axes but a determinant of -1.
        const bool orthonormal = MatrixNormalError(&m) <= 0.01f &&
                                 MatrixOrthogonalError(&m) <= 0.01f &&
                                 MatrixDeterminant(&m) >= 0.99f;
        m.flags = orthonormal ? (MATRIX_FLAG_NORMAL | MATRIX_FLAG_ORTHOGONAL) : 0;
        FrameMarkDirty(f); // its world matrix must follow the matrix just read
        frames[i] = f;
        // Adding at the head reverses siblings: records R, A, B give R the children B, A.
        if (parent >= 0) FrameAddChild(frames[parent], f);
    }
    // A struct longer than its records is skipped to its end, so that reading goes on at the first
    // extension.
    const uint64_t used = 4 + static_cast<uint64_t>(count) * kFrameRecordSize;
    if (used < length && !StreamSkip(stream, static_cast<uint32_t>(length - used))) {
        return fail(count);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!PluginRegistryReadExtension(&s_frameRegistry, stream, frames[i])) return fail(count);
    }
    // The list is written only on success, so after a failure the caller's list is as it was.
    list->frames = frames;
    list->count = count;
    return list;
}
