/*
 * Creates, links, clones, renders and destroys atomics and clumps, both allocated from the
 * module's free lists at the size their plugin registry holds. Plugins therefore have to be
 * registered before the module opens, when the entry sizes are fixed. A clump owns what is in its
 * circular lists: destroying it destroys its atomics, lights and cameras, then its frame
 * hierarchy. Lights and cameras carry their list link in a plugin slice, which must be registered
 * before they can join a clump. World bounding spheres are lazy: frame syncs and setters raise a
 * dirty flag, and the query does the computing.
 */
#include "engine/world/baclump.h"

#include <algorithm>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/resour.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/world/worldobj.h"

namespace {
// Atomics start on a cache line: see the field order of Atomic.
constexpr uint32_t kAtomicAlignment = 64;
PluginRegistry s_atomicRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Atomic)));
PluginRegistry s_clumpRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Clump)));
FreeList s_atomicListRecord;
FreeList s_clumpListRecord;
// Offsets are -1 until the module is opened or the slice is registered; the functions below test
// for a negative value.
int32_t s_moduleOffset = -1;
int32_t s_openCount = 0;
int32_t s_cameraLinkOffset = -1;
int32_t s_lightLinkOffset = -1;
MaterialPipelineOwner s_pendingOwner{0, 0};

ClumpModuleGlobals* Globals() {
    return reinterpret_cast<ClumpModuleGlobals*>(reinterpret_cast<char*>(g_engine) +
                                                 s_moduleOffset);
}

ClumpLinkSlice* SliceAt(const void* object, int32_t offset) {
    return reinterpret_cast<ClumpLinkSlice*>(const_cast<char*>(static_cast<const char*>(object)) +
                                             offset);
}

// Clears the slice even when it was not linked, so a second call on the same light or camera does
// nothing more.
void UnlinkSlice(ClumpLinkSlice* s) {
    if (s->clump && s->link.next) LinkListRemove(&s->link);
    *s = ClumpLinkSlice{nullptr, {nullptr, nullptr}};
}

void* ClumpLinkConstruct(void* object, int32_t offset, int32_t) {
    *SliceAt(object, offset) = ClumpLinkSlice{nullptr, {nullptr, nullptr}};
    return object;
}

// A light or camera destroyed while still in a clump leaves the clump's list.
void* ClumpLinkDestruct(void* object, int32_t offset, int32_t) {
    UnlinkSlice(SliceAt(object, offset));
    return object;
}

// Everything AtomicDestroy does except leaving the clump's list.
void AtomicRelease(Atomic* a) {
    // Must come before the release: the watch flag is read from the atomic itself.
    AtomicNoteChange(a);
    // Plugin destructors run while the geometry and frame are still attached, so they can still
    // reach both.
    PluginRegistryDeInitObject(&s_atomicRegistry, a);
    if (a->instanceData) ResourcesFreeEntry(a->instanceData);
    a->instanceData = nullptr;
    if (a->geometry) {
        GeometryDestroy(a->geometry);
        a->geometry = nullptr;
        if (Frame* f = AtomicGetFrame(a); f && AtomicGetWorld(a)) FrameMarkDirty(f);
    }
    // The frame keeps a list of its objects; leaving it before the memory goes back keeps that
    // list free of dangling links.
    ObjectUnlinkFrame(a);
    EngineFreeListFree(Globals()->atomicFreeList, a);
}

// Destroys the clump with everything it owns, but does not take it out of a world; ClumpDestroy
// does that first. Atomics are not unlinked one by one, because the list heads go away with the
// clump.
void ClumpRelease(Clump* c) {
    PluginRegistryDeInitObject(&s_clumpRegistry, c);
    for (EngineLink* l = c->atomics.next; l != &c->atomics;) {
        // Read before the release, which returns the memory holding the link to the free list.
        EngineLink* next = l->next;
        AtomicRelease(LINK_OWNER(l, Atomic, inClumpLink));
        l = next;
    }
    for (EngineLink* l = c->lights.next; l != &c->lights;) {
        EngineLink* next = l->next;
        Light* light = LightFromClumpLink(l);
        // Emptied first, so that the slice destructor run by the light's destruction finds nothing
        // to unlink. Cameras below follow the same order.
        UnlinkSlice(LightGetClumpLink(light));
        LightDestroy(light);
        l = next;
    }
    for (EngineLink* l = c->cameras.next; l != &c->cameras;) {
        EngineLink* next = l->next;
        Camera* camera = CameraFromClumpLink(l);
        UnlinkSlice(CameraGetClumpLink(camera));
        CameraDestroy(camera);
        l = next;
    }
    // The hierarchy goes last, after the atomics have left their frames.
    if (Frame* f = ClumpGetFrame(c)) FrameDestroyHierarchy(f);
    EngineFreeListFree(Globals()->clumpFreeList, c);
}

void* ReleaseLeftOverClump(void* entry, void*) {
    ClumpRelease(static_cast<Clump*>(entry));
    return entry;
}

void* ReleaseLeftOverAtomic(void* entry, void*) {
    AtomicRelease(static_cast<Atomic*>(entry));
    return entry;
}
} // namespace

// ---- registries ----------------------------------------------------------

PluginRegistry* AtomicGetRegistry() { return &s_atomicRegistry; }
PluginRegistry* ClumpGetRegistry() { return &s_clumpRegistry; }
MaterialPipelineOwner* AtomicGetPendingPipelineOwner() { return &s_pendingOwner; }

int32_t AtomicRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_atomicRegistry, size, id, constructor, destructor, copy);
}
int32_t AtomicSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                 PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_atomicRegistry, id, read, write, getSize);
}
int32_t AtomicSetStreamAlwaysCallback(uint32_t id, PluginStreamAlways always) {
    return PluginRegistrySetStreamAlwaysCallback(&s_atomicRegistry, id, always);
}
int32_t AtomicSetStreamRightsCallback(uint32_t id, PluginStreamRights rights) {
    return PluginRegistrySetStreamRightsCallback(&s_atomicRegistry, id, rights);
}
int32_t AtomicGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_atomicRegistry, id);
}

int32_t ClumpRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_clumpRegistry, size, id, constructor, destructor, copy);
}
int32_t ClumpSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_clumpRegistry, id, read, write, getSize);
}
int32_t ClumpSetStreamAlwaysCallback(uint32_t id, PluginStreamAlways always) {
    return PluginRegistrySetStreamAlwaysCallback(&s_clumpRegistry, id, always);
}
int32_t ClumpGetPluginOffset(uint32_t id) { return PluginRegistryGetOffset(&s_clumpRegistry, id); }

int32_t ClumpLinkRegisterOnCameras() {
    s_cameraLinkOffset =
        CameraRegisterPlugin(static_cast<int32_t>(sizeof(ClumpLinkSlice)), PLUGIN_CLUMP_LINK,
                             ClumpLinkConstruct, ClumpLinkDestruct, nullptr);
    return s_cameraLinkOffset;
}

int32_t ClumpLinkRegisterOnLights() {
    s_lightLinkOffset =
        LightRegisterPlugin(static_cast<int32_t>(sizeof(ClumpLinkSlice)), PLUGIN_CLUMP_LINK,
                            ClumpLinkConstruct, ClumpLinkDestruct, nullptr);
    return s_lightLinkOffset;
}

ClumpLinkSlice* LightGetClumpLink(const Light* light) { return SliceAt(light, s_lightLinkOffset); }
ClumpLinkSlice* CameraGetClumpLink(const Camera* camera) {
    return SliceAt(camera, s_cameraLinkOffset);
}
// The inverse of LightGetClumpLink: steps back from the link to the slice, then from the slice to
// the light. With the slice at offset 200 and the link 8 bytes into it, a link at light + 208
// leads back to the light.
Light* LightFromClumpLink(EngineLink* link) {
    return reinterpret_cast<Light*>(reinterpret_cast<char*>(link) - offsetof(ClumpLinkSlice, link) -
                                    s_lightLinkOffset);
}
Camera* CameraFromClumpLink(EngineLink* link) {
    return reinterpret_cast<Camera*>(reinterpret_cast<char*>(link) -
                                     offsetof(ClumpLinkSlice, link) - s_cameraLinkOffset);
}

// ---- module ----------------------------------------------------------------

void* ClumpModuleOpen(void* instance, int32_t offset, int32_t) {
    // Stored first, because Globals() finds the free lists through it.
    s_moduleOffset = offset;
    auto* g = reinterpret_cast<ClumpModuleGlobals*>(static_cast<char*>(instance) + offset);
    // The entry size covers the atomic plus its plugin data as registered so far; a plugin added
    // later would not fit in these entries.
    g->atomicFreeList = FreeListCreate(static_cast<uint32_t>(s_atomicRegistry.size), 128,
                                       kAtomicAlignment, 1, &s_atomicListRecord);
    if (!g->atomicFreeList) return nullptr;
    g->clumpFreeList =
        FreeListCreate(static_cast<uint32_t>(s_clumpRegistry.size), 128, 4, 1, &s_clumpListRecord);
    if (!g->clumpFreeList) {
        // Opening is all or nothing: a failure of the second list gives back the first.
        FreeListDestroy(g->atomicFreeList);
        g->atomicFreeList = nullptr;
        return nullptr;
    }
    ++s_openCount;
    return instance;
}

void* ClumpModuleClose(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<ClumpModuleGlobals*>(static_cast<char*>(instance) + offset);
    // Objects the game left are destroyed. With one-by-one allocation the free
    // lists cannot be walked.
    if (g_engine->freeListAlloc == FreeListAlloc) {
        // Clumps go before atomics: releasing a clump releases its atomics too, so the second walk
        // meets just those in no clump. In the other order the clump lists would still link to
        // released atomics.
        if (g->clumpFreeList) FreeListForAllUsed(g->clumpFreeList, ReleaseLeftOverClump, nullptr);
        if (g->atomicFreeList) {
            FreeListForAllUsed(g->atomicFreeList, ReleaseLeftOverAtomic, nullptr);
        }
    }
    if (g->clumpFreeList) FreeListDestroy(g->clumpFreeList);
    if (g->atomicFreeList) FreeListDestroy(g->atomicFreeList);
    g->clumpFreeList = g->atomicFreeList = nullptr;
    if (s_openCount > 0) --s_openCount;
    return instance;
}

// Null until the module has been opened; closing does not reset the offset.
ClumpModuleGlobals* ClumpModuleGetGlobals() { return s_moduleOffset < 0 ? nullptr : Globals(); }

// ---- atomics -----------------------------------------------------------------

void* AtomicSyncDefault(void* object) {
    auto* a = static_cast<Atomic*>(object);
    if (a->interpolatorFlags & ATOMIC_INTERPOLATOR_SPHERE_DIRTY) AtomicInterpolateBoundingSphere(a);
    a->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
    return a;
}

Atomic* AtomicCreate() {
    auto* a = static_cast<Atomic*>(EngineFreeListAlloc(Globals()->atomicFreeList));
    if (!a) return nullptr;
    // Clears the plugin data behind the atomic as well, so constructors start from zeroed memory.
    std::memset(static_cast<void*>(a), 0, static_cast<size_t>(s_atomicRegistry.size));
    a->object.object = ObjectHeader{OBJECT_TYPE_ATOMIC, 0, ATOMIC_COLLISION_TEST | ATOMIC_RENDER,
                                    ATOMIC_WORLD_SPHERE_DIRTY, nullptr};
    LinkListInit(&a->object.inFrame);
    ObjectSetFrame(a, nullptr);
    a->object.sync = AtomicSyncDefault;
    a->renderCallback = AtomicDefaultRenderCallback;
    a->interpolatorFlags = ATOMIC_INTERPOLATOR_INSTANCE_DIRTY | ATOMIC_INTERPOLATOR_SPHERE_DIRTY;
    // With a reciprocal time of 1, position is itself the blend factor between the two morph
    // targets.
    a->time = 1.0f;
    a->recipTime = 1.0f;
    // One behind the current frame, so a new atomic does not carry the current frame's stamp. The
    // cast wraps: frame 0 gives 65535.
    a->renderStamp = static_cast<uint16_t>(g_engine->renderFrame - 1);
    LinkListInit(&a->sectorTies);
    // Last, so plugin constructors see an atomic whose own fields are all set.
    PluginRegistryInitObject(&s_atomicRegistry, a);
    return a;
}

// Blends the spheres of the start and end morph targets by position * recipTime, which is not
// clamped. With position 0.5 and recipTime 0.5 the factor is 0.25, so radii 2 and 4 give 2.5.
// Without a geometry it returns early and leaves the dirty flag set, so the work is retried once
// there is one.
Atomic* AtomicInterpolateBoundingSphere(Atomic* a) {
    const Geometry* g = a->geometry;
    if (!g) return a;
    const int32_t n = g->morphTargetCount;
    const int32_t s = a->startMorphTarget;
    const int32_t e = a->endMorphTarget;
    // Either index may be out of range for the current geometry, which can have fewer targets than
    // the one they were set for; target 0 then stands in.
    const bool inRange = s >= 0 && s < n && e >= 0 && e < n;
    if (inRange && s != e) {
        const Sphere& from = g->morphTargets[s].boundingSphere;
        const Sphere& to = g->morphTargets[e].boundingSphere;
        const float t = a->position * a->recipTime;
        a->boundingSphere.radius = from.radius + (to.radius - from.radius) * t;
        a->boundingSphere.centre.x = from.centre.x + (to.centre.x - from.centre.x) * t;
        a->boundingSphere.centre.y = from.centre.y + (to.centre.y - from.centre.y) * t;
        a->boundingSphere.centre.z = from.centre.z + (to.centre.z - from.centre.z) * t;
    } else if (inRange) {
        a->boundingSphere = g->morphTargets[s].boundingSphere;
    } else if (n > 0) {
        a->boundingSphere = g->morphTargets[0].boundingSphere;
    }
    // Cleared even when the geometry has no morph targets and the sphere was left as it was.
    a->interpolatorFlags &= ~ATOMIC_INTERPOLATOR_SPHERE_DIRTY;
    a->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
    return a;
}

const Sphere* AtomicGetWorldBoundingSphere(Atomic* a) {
    // May raise the world sphere flag, so it has to run before that flag is tested below.
    if (a->interpolatorFlags & ATOMIC_INTERPOLATOR_SPHERE_DIRTY) AtomicInterpolateBoundingSphere(a);
    Frame* f = AtomicGetFrame(a);
    if (!f) {
        // Without a frame the model space is the world space.
        a->worldBoundingSphere = a->boundingSphere;
        a->object.object.privateFlags &= static_cast<uint8_t>(~ATOMIC_WORLD_SPHERE_DIRTY);
        return &a->worldBoundingSphere;
    }
    // Right after a sync no frame is dirty: the frame and its root stay unread.
    if (!(a->object.object.privateFlags & ATOMIC_WORLD_SPHERE_DIRTY) &&
        (!FrameAnyDirty() || !FrameIsDirty(f))) {
        return &a->worldBoundingSphere;
    }
    // Reached when the flag is set or the frame is dirty. The flag alone is not enough: a frame
    // moved since the last sync has not yet passed through AtomicSyncDefault, so the cached sphere
    // may be stale while the flag is still clear.
    const Matrix* m = FrameGetWorldMatrix(f);
    Vector3TransformPoints(&a->worldBoundingSphere.centre, &a->boundingSphere.centre, 1, m);
    // All the orthonormal bits must be set; such a matrix keeps lengths, so the radius carries
    // over unscaled.
    if ((m->flags & MATRIX_FLAGS_ORTHONORMAL) == MATRIX_FLAGS_ORTHONORMAL) {
        a->worldBoundingSphere.radius = a->boundingSphere.radius;
    } else {
        auto sq = [](const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
        // Scales by the longest row, comparing squares so that one square root is enough. Rows of
        // length 1, 2 and 3 give 9, hence a factor of 3, and a radius of 2 becomes 6.
        const float largest = std::max({sq(m->right), sq(m->up), sq(m->at)});
        a->worldBoundingSphere.radius = a->boundingSphere.radius * MathSqrt(largest);
    }
    a->object.object.privateFlags &= static_cast<uint8_t>(~ATOMIC_WORLD_SPHERE_DIRTY);
    return &a->worldBoundingSphere;
}

// Swaps the geometry and its reference. Setting the same geometry again returns at once, without
// counting a change or touching the sphere.
Atomic* AtomicSetGeometry(Atomic* a, Geometry* geometry, uint32_t flags) {
    if (geometry == a->geometry) return a;
    AtomicNoteChange(a);
    if (geometry) GeometryAddRef(geometry);
    if (a->geometry) GeometryDestroy(a->geometry);
    a->geometry = geometry;
    // With ATOMIC_SAME_BOUNDING_SPHERE the caller vouches that the present sphere still fits, so
    // neither the sphere nor the frame is touched.
    if (!(flags & ATOMIC_SAME_BOUNDING_SPHERE)) {
        if (geometry && geometry->morphTargetCount > 0) {
            // Target 0 serves as the starting sphere; if the interpolator's sphere flag is set,
            // the next query or sync replaces it with the blended one.
            a->boundingSphere = geometry->morphTargets[0].boundingSphere;
            // Out of a world no frame is marked: the world sphere must still follow.
            a->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
        }
        if (Frame* f = AtomicGetFrame(a); f && AtomicGetWorld(a)) FrameMarkDirty(f);
    }
    return a;
}

// Unlike a bare ObjectSetFrame, this also counts the change for a watched atomic and invalidates
// the world sphere, which depends on the frame.
Atomic* AtomicSetFrame(Atomic* a, Frame* frame) {
    AtomicNoteChange(a);
    ObjectSetFrame(a, frame);
    a->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
    return a;
}

// Copies the settings and shares the geometry, but the clone starts with no frame, no clump and no
// instance data. Placing it is up to the caller, as ClumpClone does.
Atomic* AtomicClone(Atomic* source) {
    Atomic* a = AtomicCreate();
    if (!a) return nullptr;
    a->object.object.type = source->object.object.type;
    a->object.object.subType = source->object.object.subType;
    a->object.object.flags = source->object.object.flags;
    // A clone is not watched until its watcher says so.
    a->object.object.privateFlags =
        (source->object.object.privateFlags &
         static_cast<uint8_t>(~(ATOMIC_CHANGES_WATCHED | ATOMIC_MOVES_WATCHED))) |
        ATOMIC_WORLD_SPHERE_DIRTY;
    // Goes through the setter so that the clone takes its own reference. The setter also writes
    // target 0's sphere, so the source's sphere has to be copied after it.
    AtomicSetGeometry(a, source->geometry, 0);
    a->boundingSphere = source->boundingSphere;
    a->renderCallback = source->renderCallback;
    a->pipeline = source->pipeline;
    a->interpolatorFlags = source->interpolatorFlags;
    a->startMorphTarget = source->startMorphTarget;
    a->endMorphTarget = source->endMorphTarget;
    a->time = source->time;
    a->recipTime = source->recipTime;
    a->position = source->position;
    // Copiers run last and find the clone's own fields already filled in.
    PluginRegistryCopyObject(&s_atomicRegistry, a, source);
    return a;
}

int32_t AtomicDestroy(Atomic* a) {
    // Has to precede the release, which frees the atomic without unlinking it from the clump's
    // list.
    if (a->clump) ClumpRemoveAtomic(a->clump, a);
    AtomicRelease(a);
    return 1;
}

// The atomic's own pipeline wins; otherwise the module's current atomic pipeline is used. Returns
// null when there is neither, or when execution fails, and ClumpRender passes that on as its own
// result.
Atomic* AtomicDefaultRenderCallback(Atomic* a) {
    Pipeline* p = a->pipeline;
    if (!p) {
        const PipelineModuleGlobals* g = PipelineModuleGetGlobals();
        p = g ? g->currentAtomicPipeline : nullptr;
    }
    if (!p) return nullptr;
    return PipelineExecute(p, a, true) ? a : nullptr;
}

Atomic* AtomicRender(Atomic* a) { return a->renderCallback(a); }

// ---- clumps ------------------------------------------------------------------

Clump* ClumpDefaultVisibilityCallback(Clump* clump, void*) { return clump; }

Clump* ClumpCreate() {
    auto* c = static_cast<Clump*>(EngineFreeListAlloc(Globals()->clumpFreeList));
    if (!c) return nullptr;
    // Sized by the registry, so plugin data is zeroed too; the list heads are then set up because
    // an empty circular list points to itself, not to null.
    std::memset(static_cast<void*>(c), 0, static_cast<size_t>(s_clumpRegistry.size));
    c->object = ObjectHeader{OBJECT_TYPE_CLUMP, 0, 0, 0, nullptr};
    LinkListInit(&c->atomics);
    LinkListInit(&c->lights);
    LinkListInit(&c->cameras);
    c->inWorldLink = EngineLink{nullptr, nullptr};
    c->visibilityCallback = ClumpDefaultVisibilityCallback;
    PluginRegistryInitObject(&s_clumpRegistry, c);
    return c;
}

int32_t ClumpDestroy(Clump* c) {
    // The world is left while the clump and its lists are still whole.
    if (World* w = ClumpGetWorld(c)) WorldRemoveClump(w, c);
    ClumpRelease(c);
    return 1;
}

Clump* ClumpAddAtomic(Clump* c, Atomic* a) {
    // An atomic is in one clump at a time.
    if (a->clump) ClumpRemoveAtomic(a->clump, a);
    // Counted for any atomic, whatever its watch flags, since the clump's contents change. Moving
    // an atomic from another clump counts twice, once for leaving and once for joining.
    EngineCountWatchedChange();
    // New atomics go to the head, so walks meet them in reverse order of adding: adding A, B, C
    // gives C, B, A.
    LinkListAddHead(&c->atomics, &a->inClumpLink);
    a->clump = c;
    return c;
}

Clump* ClumpRemoveAtomic(Clump* c, Atomic* a) {
    // An atomic of another clump, or of none, is left alone and nothing is counted.
    if (a->clump != c) return c;
    EngineCountWatchedChange();
    LinkListRemove(&a->inClumpLink);
    a->inClumpLink = EngineLink{nullptr, nullptr};
    a->clump = nullptr;
    return c;
}

// Null when the slice was never registered on lights; there is then no place for the link.
Clump* ClumpAddLight(Clump* c, Light* light) {
    if (s_lightLinkOffset < 0) return nullptr;
    ClumpLinkSlice* s = LightGetClumpLink(light);
    // A light is in one clump at a time, so it leaves its former one first. Adding it again to the
    // same clump moves it to the head.
    UnlinkSlice(s);
    LinkListAddHead(&c->lights, &s->link);
    s->clump = c;
    return c;
}

// Does nothing to a light of another clump, yet still returns the clump; null means just that the
// slice is not registered.
Clump* ClumpRemoveLight(Clump* c, Light* light) {
    if (s_lightLinkOffset < 0) return nullptr;
    ClumpLinkSlice* s = LightGetClumpLink(light);
    if (s->clump == c) UnlinkSlice(s);
    return c;
}

// Works as ClumpAddLight does, through the slice on cameras, which has its own offset and is
// registered separately.
Clump* ClumpAddCamera(Clump* c, Camera* camera) {
    if (s_cameraLinkOffset < 0) return nullptr;
    ClumpLinkSlice* s = CameraGetClumpLink(camera);
    UnlinkSlice(s);
    LinkListAddHead(&c->cameras, &s->link);
    s->clump = c;
    return c;
}

Clump* ClumpRemoveCamera(Clump* c, Camera* camera) {
    if (s_cameraLinkOffset < 0) return nullptr;
    ClumpLinkSlice* s = CameraGetClumpLink(camera);
    // The membership test keeps a camera in place when it belongs to a different clump.
    if (s->clump == c) UnlinkSlice(s);
    return c;
}

// Walks the whole list, as no count is stored; the cost grows with the number of atomics.
int32_t ClumpGetAtomicCount(const Clump* c) {
    int32_t n = 0;
    for (const EngineLink* l = c->atomics.next; l != &c->atomics; l = l->next) ++n;
    return n;
}

// Calls back from the head of the list until the callback returns null; the clump is returned
// either way, so an early stop does not show in the result.
Clump* ClumpForAllAtomics(Clump* c, AtomicCallback callback, void* data) {
    for (EngineLink* l = c->atomics.next; l != &c->atomics;) {
        // Read before the callback, which may therefore remove or destroy the atomic it is given,
        // but must not remove the one after it.
        EngineLink* next = l->next;
        if (!callback(LINK_OWNER(l, Atomic, inClumpLink), data)) break;
        l = next;
    }
    return c;
}

Clump* ClumpForAllLights(Clump* c, ClumpLightCallback callback, void* data) {
    for (EngineLink* l = c->lights.next; l != &c->lights;) {
        // As with atomics, the callback may take out the current light but not the following one.
        EngineLink* next = l->next;
        if (!callback(LightFromClumpLink(l), data)) break;
        l = next;
    }
    return c;
}

Clump* ClumpForAllCameras(Clump* c, ClumpCameraCallback callback, void* data) {
    for (EngineLink* l = c->cameras.next; l != &c->cameras;) {
        // The same rule holds here: the camera after the current one must stay in the list during
        // the callback.
        EngineLink* next = l->next;
        if (!callback(CameraFromClumpLink(l), data)) break;
        l = next;
    }
    return c;
}

// Renders the atomics that carry ATOMIC_RENDER. A failed callback does not stop the others; it
// just turns the result into null. The visibility callback is not consulted here.
Clump* ClumpRender(Clump* c) {
    Clump* result = c;
    for (EngineLink* l = c->atomics.next; l != &c->atomics;) {
        EngineLink* next = l->next;
        Atomic* a = LINK_OWNER(l, Atomic, inClumpLink);
        if (a->object.object.flags & ATOMIC_RENDER) {
            // Called for its effect, not its result: the frame's world matrix is fetched up front,
            // before the render callback runs.
            if (Frame* f = AtomicGetFrame(a)) FrameGetWorldMatrix(f);
            if (!a->renderCallback(a)) result = nullptr;
        }
        l = next;
    }
    return result;
}

Clump* ClumpSetVisibilityCallback(Clump* c, ClumpVisibilityCallback callback) {
    // Null restores the default, so the stored pointer can be called without a test.
    c->visibilityCallback = callback ? callback : ClumpDefaultVisibilityCallback;
    return c;
}

// Clones the frame hierarchy, then each atomic onto the cloned counterpart of its frame. Any
// failure releases the partial copy and returns null. Lights and cameras are not cloned here.
Clump* ClumpClone(Clump* source) {
    Clump* c = ClumpCreate();
    if (!c) return nullptr;
    Frame* sourceRoot = ClumpGetFrame(source);
    Frame* copyRoot = nullptr;
    if (sourceRoot) {
        // While the clones are linked, the root field of a source frame holds its clone instead of
        // its root, which is how the loop below pairs frames. Until FrameUnlinkClones runs, that
        // field must not be used as the real root.
        copyRoot = FrameCloneLinked(sourceRoot);
        if (!copyRoot) {
            // Needed after a failure as well, since some source frames may already have been
            // linked to clones.
            FrameUnlinkClones(sourceRoot);
            ClumpRelease(c);
            return nullptr;
        }
        ClumpSetFrame(c, copyRoot);
    }
    bool ok = true;
    for (EngineLink* l = source->atomics.next; l != &source->atomics; l = l->next) {
        Atomic* s = LINK_OWNER(l, Atomic, inClumpLink);
        Atomic* a = AtomicClone(s);
        if (!a) {
            ok = false;
            break;
        }
        Frame* sf = AtomicGetFrame(s);
        // The clone of a frame of the hierarchy belongs to the copied hierarchy;
        // a frame from elsewhere has no clone.
        Frame* cf = sf ? sf->root : nullptr;
        // A frame of another hierarchy still has its ordinary root, whose own root is not
        // copyRoot, so it is rejected. An atomic without a frame, or any atomic in a clump without
        // a root frame, fails the clone too.
        if (!cf || !copyRoot || cf->root != copyRoot) {
            // Not in the new clump yet, so ClumpRelease below would not reach it.
            AtomicRelease(a);
            ErrorPost(ERR_ID_WORLD, ERR_WORLD_ATOMIC_NO_FRAME);
            ok = false;
            break;
        }
        ObjectSetFrame(a, cf);
        a->object.object.privateFlags |= ATOMIC_WORLD_SPHERE_DIRTY;
        // Adding at the head while walking from the head reverses the order: a source list A, B, C
        // becomes C, B, A in the copy.
        ClumpAddAtomic(c, a);
    }
    // Before the result is checked, so the source gets its roots back on success and failure
    // alike.
    if (sourceRoot) FrameUnlinkClones(sourceRoot);
    if (!ok) {
        // Also destroys the cloned frames, which the new clump has owned since ClumpSetFrame, and
        // the atomics added so far.
        ClumpRelease(c);
        return nullptr;
    }
    c->visibilityCallback = source->visibilityCallback;
    // Last, so that plugin copiers see the copy with its frames and atomics in place.
    PluginRegistryCopyObject(&s_clumpRegistry, c, source);
    return c;
}
