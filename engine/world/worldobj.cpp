/*
 * Keeps track of which world a clump, atomic, light or camera is in, and which world sectors it
 * reaches. Plugin constructors hook the objects' sync callbacks; a sync walks the sector tree and
 * renews an atomic's or local light's ties, or a camera's list of visible sectors. Adding an
 * object to a world mostly sets links and marks frames dirty, so ties appear at the next sync, not
 * at once. The sector walks and WorldRender read what the last syncs left. The extension offsets
 * and tie lists are shared statics, so registration and module opening come first.
 */
#include "engine/world/worldobj.h"

#include <cstring>
#include <initializer_list>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/resour.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"

namespace {
// Storage handed to FreeListCreate for the two tie lists.
FreeList s_atomicTieRecord;
FreeList s_lightTieRecord;
// Set while the tie module is open. When null there is no free list to take ties from or give them
// back to, so code that ties objects tests it first.
SectorTieModuleGlobals* s_globals = nullptr;
int32_t s_openCount = 0;

// Byte offsets of the world extensions inside their objects. They stay at -1 until the module
// opens or a first constructor runs; the public world getters test for that, the helpers below do
// not.
int32_t s_cameraOffset = -1;
int32_t s_atomicOffset = -1;
int32_t s_clumpOffset = -1;
int32_t s_lightOffset = -1;

// Gives the plugin data found `offset` bytes into an object. It drops const so that one helper
// serves both readers and writers.
template <typename T>
T* Extension(const void* object, int32_t offset) {
    return reinterpret_cast<T*>(const_cast<char*>(static_cast<const char*>(object)) + offset);
}
CameraWorldExtension* CameraExt(const Camera* c) {
    return Extension<CameraWorldExtension>(c, s_cameraOffset);
}
AtomicWorldExtension* AtomicExt(const Atomic* a) {
    return Extension<AtomicWorldExtension>(a, s_atomicOffset);
}
ClumpWorldExtension* ClumpExt(const Clump* c) {
    return Extension<ClumpWorldExtension>(c, s_clumpOffset);
}
LightWorldExtension* LightExt(const Light* l) {
    return Extension<LightWorldExtension>(l, s_lightOffset);
}
// The world link of a camera lies in its extension, not in the camera, so this goes from link to
// extension and then back by the plugin offset.
Camera* CameraFromWorldLink(EngineLink* link) {
    CameraWorldExtension* e = LINK_OWNER(link, CameraWorldExtension, inWorldLink);
    return reinterpret_cast<Camera*>(reinterpret_cast<char*>(e) - s_cameraOffset);
}

// An object without a frame is left alone, as there is no frame to mark.
void MarkDirty(const void* object) {
    if (Frame* f = ObjectGetFrame(object)) FrameMarkDirty(f);
}

// Two states count as unlinked: null pointers, as set by Unlink, and a link that points to itself.
bool IsLinked(const EngineLink& link) { return link.next && link.next != &link; }
// Clearing the pointers afterwards makes a second Unlink harmless.
void Unlink(EngineLink* link) {
    if (IsLinked(*link)) LinkListRemove(link);
    *link = EngineLink{nullptr, nullptr};
}

// ---- ties ----------------------------------------------------------------

SectorTie* TieOfSectorLink(EngineLink* l) { return LINK_OWNER(l, SectorTie, sectorLink); }
// A tie sits on two lists at once, through two different links. The accessor has to match the list
// being walked, or the tie address comes out wrong.
SectorTie* TieOfObjectLink(EngineLink* l) { return LINK_OWNER(l, SectorTie, objectLink); }

// Unties every tie on a list of ties: an object's list (linked through the
// ties' object links) or a sector's (through their sector links).
void UntieList(EngineLink* head, SectorTie* (*tieOf)(EngineLink*), FreeList* list) {
    for (EngineLink* l = head->next; l != head;) {
        // Read before the tie is removed and freed, as its links cannot be used after that.
        EngineLink* next = l->next;
        SectorTie* t = tieOf(l);
        // The place-holder that SafeWalk puts in a sector list has neither object nor sector. It
        // lives on that walk's stack, so it must stay linked and must not go to the free list.
        if (t->object && t->sector) {
            LinkListRemove(&t->sectorLink);
            LinkListRemove(&t->objectLink);
            // Without a list the tie is unlinked from both sides but not given back.
            if (list) EngineFreeListFree(list, t);
        }
        l = next;
    }
}
void Untie(EngineLink* objectTies, FreeList* list) { UntieList(objectTies, TieOfObjectLink, list); }
void UntieAtomic(Atomic* a) { Untie(&a->sectorTies, s_globals ? s_globals->atomicTies : nullptr); }
void UntieLight(Light* l) { Untie(&l->sectorTies, s_globals ? s_globals->lightTies : nullptr); }
void UntieSectorList(EngineLink* head, FreeList* list) { UntieList(head, TieOfSectorLink, list); }

// A box made when first asked for: a world of one sector never asks.
template <typename Make>
class LazyBox {
public:
    explicit LazyBox(Make make) : make_(make) {}
    // Retie may walk the tree twice with one box, first to compare and then to tie; the second
    // walk gets the box made in the first.
    const BoundingBox& operator()() {
        if (!made_) {
            box_ = make_();
            made_ = true;
        }
        return box_;
    }

private:
    Make make_;
    BoundingBox box_{};
    bool made_ = false;
};

// Visits the world sectors a box reaches; `visit` returns false to stop.
// `boxOf()` gives the box; only the planes between sectors look at it.
template <typename BoxOf, typename Visit>
void ForSectorsInBox(World* w, BoxOf&& boxOf, Visit&& visit) {
    // Holds right children put aside while the left side is walked.
    Sector* stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Sector* s = w->root;
    while (s) {
        if (!SectorIsWorldSector(s)) {
            const BoundingBox& box = boxOf();
            PlaneSector* p = SectorAsPlaneSector(s);
            const float lo = VectorAxisValue(box.minimum, p->type);
            const float hi = VectorAxisValue(box.maximum, p->type);
            // The two halves are tested on their own and may overlap. With leftValue 10 and
            // rightValue 8, a box from 9 to 12 goes both ways, left first; one from 11 to 12 goes
            // right only; one from 2 to 8 goes left only.
            if (lo < p->leftValue) {
                if (hi > p->rightValue && p->rightChild && top < WORLD_SECTOR_STACK_DEPTH) {
                    stack[top++] = p->rightChild;
                }
                s = p->leftChild;
                continue;
            }
            if (hi > p->rightValue) {
                s = p->rightChild;
                continue;
            }
        } else if (!visit(SectorAsWorldSector(s))) {
            return;
        }
        // Reached after a sector was visited, or when the box lies in neither half, as a box from
        // 4 to 5 does with leftValue 3 and rightValue 6.
        s = top > 0 ? stack[--top] : nullptr;
    }
}

// The upper corner is given first. A centre x of 5 with radius 2 gives a box from 3 to 7 on that
// axis.
BoundingBox BoxAround(const Vector3& c, float r) {
    return BoundingBox{{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
}

// ---- sync callbacks --------------------------------------------------------

// Whether the object's ties name the sectors a box reaches, in the order a
// tying walk would leave them (the reverse of the walk).
template <typename BoxOf>
bool TiedToBox(EngineLink* objectTies, World* w, BoxOf& box) {
    // Ties are added at the head, so a walk over sectors A, B, C leaves the list C, B, A. Reading
    // from the tail gives A, B, C again, in step with the new walk.
    EngineLink* at = objectTies->prev;
    bool same = true;
    ForSectorsInBox(w, box, [&](WorldSector* s) {
        // Running out of ties or meeting another sector settles the answer, so the walk stops
        // early.
        if (at == objectTies || TieOfObjectLink(at)->sector != s) {
            same = false;
            return false;
        }
        at = at->prev;
        return true;
    });
    // Ties left over mean that the box has stopped reaching some sector, which also calls for a
    // new tying.
    return same && at == objectTies;
}

// Ties an object to the sectors a box reaches, each tie at the head of its
// sector's list (`sectorList` picks the list) and of the object's. An object
// still in the same sectors keeps its ties where they are; otherwise its old
// ties are used again, so it takes from the free list only the ties it lacks
// and gives back those it no longer needs.
template <typename BoxOf, typename SectorList>
void Retie(void* object, EngineLink* objectTies, World* w, BoxOf& box, FreeList* ties,
           bool sameLists, SectorList&& sectorList) {
    // `sameLists` is false when the object has to move to another list of its sectors; the ties
    // are then redone even if the sectors are the same.
    if (sameLists && TiedToBox(objectTies, w, box)) return;
    EngineLink old;
    LinkListInit(&old);
    if (!LinkListEmpty(objectTies)) {
        // The old ties move to `old`, in their order.
        old.next = objectTies->next;
        old.prev = objectTies->prev;
        old.next->prev = &old;
        old.prev->next = &old;
        // The neighbours now point at `old`, so the object's own head is reset to empty before new
        // ties are added to it.
        LinkListInit(objectTies);
    }
    ForSectorsInBox(w, box, [&](WorldSector* s) {
        SectorTie* t = nullptr;
        if (!LinkListEmpty(&old)) {
            // From the tail: the old ties run in the reverse order of the walk
            // that made them, so a tie mostly keeps its sector.
            t = TieOfObjectLink(old.prev);
            // The tie is still on the list of its former sector, so it has to leave both lists
            // before it is given a new sector and added again.
            LinkListRemove(&t->objectLink);
            LinkListRemove(&t->sectorLink);
        } else {
            t = static_cast<SectorTie*>(EngineFreeListAlloc(ties));
            // Old ties have run out and no new one can be had. The walk stops and the object stays
            // tied to the sectors reached so far.
            if (!t) return false;
        }
        t->object = object;
        t->sector = s;
        LinkListAddHead(sectorList(s), &t->sectorLink);
        LinkListAddHead(objectTies, &t->objectLink);
        return true;
    });
    // Ties to sectors the box no longer reaches.
    UntieList(&old, TieOfObjectLink, ties);
}

// Runs the sync that was installed before this one, then brings the sector ties up to date. If the
// earlier sync fails, the ties are left as they were and nullptr is returned.
void* AtomicWorldSync(void* object) {
    auto* a = static_cast<Atomic*>(object);
    // Its frame or one above it moved (or was marked so): counted for a
    // watcher of the world's still atomics.
    AtomicNoteMove(a);
    AtomicWorldExtension* e = AtomicExt(a);
    if (e->savedSync && !e->savedSync(a)) return nullptr;
    World* w = e->world;
    if (!w) return a;
    // Without a frame the atomic has no place in the world, and without the module there are no
    // ties to take, so it drops out of its sectors.
    if (!AtomicGetFrame(a) || !s_globals) {
        UntieAtomic(a);
        return a;
    }
    LazyBox box([a] {
        const Sphere* sphere = AtomicGetWorldBoundingSphere(a);
        return BoxAround(sphere->centre, sphere->radius);
    });
    // The flag decides which of a sector's two atomic lists the atomic goes on. The extension
    // remembers the last choice, so that a changed flag forces new ties even for an atomic still
    // in the same sectors.
    const bool collision = (a->object.object.flags & ATOMIC_COLLISION_TEST) != 0;
    Retie(a, &a->sectorTies, w, box, s_globals->atomicTies, collision == (e->tiedForCollision != 0),
          [&](WorldSector* s) { return collision ? &s->collisionAtomics : &s->otherAtomics; });
    // Stored after Retie, which needed the former value for its comparison.
    e->tiedForCollision = collision;
    return a;
}

// Unlike the atomic's sync, a failure of the earlier sync posts an error here and still returns
// the light.
void* LightWorldSync(void* object) {
    auto* l = static_cast<Light*>(object);
    LightWorldExtension* e = LightExt(l);
    if (e->savedSync && !e->savedSync(l)) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return l;
    }
    World* w = e->world;
    Frame* f = LightGetFrame(l);
    // Lights with a type below LIGHT_FIRST_LOCAL are kept on the world's global list and need no
    // sector ties.
    if (LightGetType(l) < LIGHT_FIRST_LOCAL || !w || !f) return l;
    if (!s_globals) {
        UntieLight(l);
        return l;
    }
    // The box encloses a sphere of the light's radius around the position of its frame. Sectors
    // have a single light list, so Retie is told that the lists are the same.
    LazyBox box([f, l] { return BoxAround(FrameGetWorldMatrix(f)->position, l->radius); });
    Retie(l, &l->sectorTies, w, box, s_globals->lightTies, true,
          [](WorldSector* s) { return &s->lights; });
    return l;
}

// Appends a visible sector; false when the list cannot grow.
bool AppendVisible(CameraWorldExtension* e, WorldSector* s) {
    if (e->count == e->capacity) {
        // Grows by a fixed step. CameraWorldSync resets the count but not the capacity, so the
        // array is reused from one sync to the next.
        const int32_t capacity = e->capacity + CAMERA_VISIBLE_SECTOR_GROWTH;
        auto* grown = static_cast<WorldSector**>(
            e->visibleSectors ? EngineRealloc(e->visibleSectors, sizeof(WorldSector*) * capacity)
                              : EngineMalloc(sizeof(WorldSector*) * capacity));
        // The extension still has its former pointer and capacity here, so the sectors already
        // listed remain usable.
        if (!grown) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return false;
        }
        e->visibleSectors = grown;
        e->capacity = capacity;
    }
    e->visibleSectors[e->count++] = s;
    return true;
}

// For each plane just one corner is tested: the one the plane's flags pick as furthest inside. If
// even that corner is outside, the whole box is.
bool SectorInFrustum(const Camera* c, const BoundingBox& box) {
    for (const FrustumPlane& p : c->frustumPlanes) {
        // Per axis: index 1 picks the minimum, 0 the maximum.
        const Vector3 corner{p.closestX ? box.minimum.x : box.maximum.x,
                             p.closestY ? box.minimum.y : box.maximum.y,
                             p.closestZ ? box.minimum.z : box.maximum.z};
        // A positive distance is outside. For a plane with normal (1, 0, 0) and distance 10 whose
        // closestX is set, a box with minimum x 12 gives 2 and is rejected, while minimum x 8
        // gives -2 and passes. A box near a frustum edge can pass without being in view.
        const float d =
            p.normal.x * corner.x + p.normal.y * corner.y + p.normal.z * corner.z - p.distance;
        if (d > 0.0f) return false;
    }
    return true;
}

// Rebuilds the camera's visible sectors from nothing, in the world's render order. Tree nodes are
// sorted out with the frustum's box, then the sectors found are tested against the frustum planes.
void* CameraWorldSync(void* object) {
    auto* c = static_cast<Camera*>(object);
    CameraWorldExtension* e = CameraExt(c);
    if (e->savedSync && !e->savedSync(c)) return nullptr;
    World* w = e->world;
    if (!w) return c;
    // Cleared before the frame test, so a camera without a frame sees no sectors rather than those
    // of an earlier sync.
    e->count = 0;
    Frame* f = CameraGetFrame(c);
    if (!f) return c;
    const Vector3 eye = FrameGetWorldMatrix(f)->position;
    const BoundingBox& fb = c->frustumBox;
    const bool backToFront = w->renderOrder == WORLD_RENDER_BACK_TO_FRONT;
    Sector* stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Sector* s = w->root;
    while (s) {
        if (!SectorIsWorldSector(s)) {
            PlaneSector* p = SectorAsPlaneSector(s);
            const bool left = VectorAxisValue(fb.minimum, p->type) < p->leftValue;
            const bool right = VectorAxisValue(fb.maximum, p->type) > p->rightValue;
            if (left && right) {
                // The half holding the eye is the near one. With the plane at 10 and the eye at
                // 12, the right half is near: it is walked first and the left one stacked, or the
                // other way round for back to front.
                const bool nearIsRight = VectorAxisValue(eye, p->type) > p->value;
                Sector* nearSide = nearIsRight ? p->rightChild : p->leftChild;
                Sector* farSide = nearIsRight ? p->leftChild : p->rightChild;
                Sector* first = backToFront ? farSide : nearSide;
                Sector* second = backToFront ? nearSide : farSide;
                if (second && top < WORLD_SECTOR_STACK_DEPTH) stack[top++] = second;
                s = first;
            } else {
                // A frustum box that reaches neither half also goes right; the plane test on the
                // sector found there still decides.
                s = left ? p->leftChild : p->rightChild;
            }
            continue;
        }
        WorldSector* ws = SectorAsWorldSector(s);
        // When the list cannot grow the walk ends, but the sectors listed so far are kept and the
        // hint below is still sent.
        if (SectorInFrustum(c, ws->boundingBox) && !AppendVisible(e, ws)) break;
        s = top > 0 ? stack[--top] : nullptr;
    }
    // The slot may be empty, so the hint is optional. It carries 1 for front to back and 0 for the
    // other orders.
    if (StandardFunction hint = g_engine->standardFunctions.slots[STDFN_RENDER_ORDER_HINT]) {
        hint(nullptr, nullptr, w->renderOrder == WORLD_RENDER_FRONT_TO_BACK ? 1 : 0);
    }
    return c;
}

// Makes the camera's world the current one, which WorldRender draws, before passing on to the
// saved begin function. A camera in no world sets it to null.
Camera* CameraWorldBeginUpdate(Camera* c) {
    CameraWorldExtension* e = CameraExt(c);
    g_engine->currentWorld = e->world;
    // A new number makes the stamps left by the last frame differ, so atomics can be drawn again.
    // The cast wraps 65535 to 0, which is fine because stamps are compared for equality only.
    g_engine->renderFrame = static_cast<uint16_t>(g_engine->renderFrame + 1);
    return e->savedBeginUpdate ? e->savedBeginUpdate(c) : c;
}

Camera* CameraWorldEndUpdate(Camera* c) {
    CameraWorldExtension* e = CameraExt(c);
    // With no current world, a WorldRender call outside an update returns without drawing.
    g_engine->currentWorld = nullptr;
    return e->savedEndUpdate ? e->savedEndUpdate(c) : c;
}

// ---- membership --------------------------------------------------------------

void ClearCameraWorld(Camera* c) {
    CameraWorldExtension* e = CameraExt(c);
    // The array belongs to the extension. Pointer and capacity are cleared together, so the next
    // AppendVisible allocates anew instead of growing a freed block.
    if (e->visibleSectors) EngineFree(e->visibleSectors);
    e->visibleSectors = nullptr;
    e->capacity = 0;
    e->count = 0;
    e->world = nullptr;
    Unlink(&e->inWorldLink);
}

// Unlinks first, so a camera that was in another world moves over instead of being on two lists.
// Callers also mark the camera's frame dirty, as the visible sectors are renewed by the next sync
// and not here.
void SetCameraWorld(Camera* c, World* w) {
    CameraWorldExtension* e = CameraExt(c);
    Unlink(&e->inWorldLink);
    e->world = w;
    LinkListAddHead(&w->cameras, &e->inWorldLink);
}

void SetLightWorld(Light* l, World* w) {
    LightExt(l)->world = w;
    Unlink(&l->worldLink);
    // A local light needs a sync to get its sector ties, so its frame is marked; a global one is
    // reached through the world's list alone.
    if (LightGetType(l) >= LIGHT_FIRST_LOCAL) {
        MarkDirty(l);
        LinkListAddHead(&w->localLights, &l->worldLink);
    } else {
        LinkListAddHead(&w->globalLights, &l->worldLink);
    }
}

// Works for global lights too: they have no sector ties, so the untying finds an empty list.
void ClearLightWorld(Light* l) {
    LightExt(l)->world = nullptr;
    UntieLight(l);
    Unlink(&l->worldLink);
}

// Takes a clump out of `w` without checking that it is in it.
void RemoveClumpFrom(World* w, Clump* c) {
    EngineCountWatchedChange();
    --w->clumpCount;
    // A walk of the world's clumps may be standing on this one, so its position moves to the
    // following link. This has to come before Unlink, which clears that link.
    if (w->currentClumpLink == &c->inWorldLink) w->currentClumpLink = c->inWorldLink.next;
    Unlink(&c->inWorldLink);
    for (EngineLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
        Atomic* a = LINK_OWNER(l, Atomic, inClumpLink);
        AtomicWorldExtension* e = AtomicExt(a);
        // An atomic of the clump can have no world, or another one; its ties and instance data are
        // then left alone.
        if (e->world != w) continue;
        if (a->instanceData) ResourcesFreeEntry(a->instanceData);
        UntieAtomic(a);
        e->world = nullptr;
    }
    // The loop follows the clump's links while ClearLightWorld changes the world's, so the step to
    // the next light stays valid.
    for (EngineLink* l = c->lights.next; l != &c->lights; l = l->next) {
        Light* light = LightFromClumpLink(l);
        if (LightExt(light)->world == w) ClearLightWorld(light);
    }
    for (EngineLink* l = c->cameras.next; l != &c->cameras; l = l->next) {
        Camera* camera = CameraFromClumpLink(l);
        if (CameraExt(camera)->world == w) ClearCameraWorld(camera);
    }
    // WorldAddClump refuses a clump whose world is set, so clearing it is what allows the clump to
    // be added again.
    ClumpExt(c)->world = nullptr;
}
} // namespace

// ---- module and registration -------------------------------------------------

void* SectorTieModuleOpen(void* instance, int32_t offset, int32_t) {
    // The globals lie inside the engine instance at the offset given to this module.
    auto* g = reinterpret_cast<SectorTieModuleGlobals*>(static_cast<char*>(instance) + offset);
    g->atomicTies = FreeListCreate(sizeof(SectorTie), 256, 4, 1, &s_atomicTieRecord);
    if (!g->atomicTies) return nullptr;
    g->lightTies = FreeListCreate(sizeof(SectorTie), 32, 4, 1, &s_lightTieRecord);
    // A failed open gives back the first list and does not set `s_globals`, so nothing is left
    // half open.
    if (!g->lightTies) {
        FreeListDestroy(g->atomicTies);
        g->atomicTies = nullptr;
        return nullptr;
    }
    g_engine->renderFrame = 1;
    g->visitStamp = 0;
    // Looked up here so that the world getters work before a first object is made; the
    // constructors store the offset they are given as well.
    s_cameraOffset = CameraGetPluginOffset(PLUGIN_WORLD_OBJECT);
    s_atomicOffset = AtomicGetPluginOffset(PLUGIN_WORLD_OBJECT);
    s_clumpOffset = ClumpGetPluginOffset(PLUGIN_WORLD_OBJECT);
    s_lightOffset = LightGetPluginOffset(PLUGIN_WORLD_OBJECT);
    s_globals = g;
    ++s_openCount;
    return instance;
}

void* SectorTieModuleClose(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<SectorTieModuleGlobals*>(static_cast<char*>(instance) + offset);
    if (g->lightTies) FreeListDestroy(g->lightTies);
    if (g->atomicTies) FreeListDestroy(g->atomicTies);
    g->lightTies = g->atomicTies = nullptr;
    // Objects destroyed after this still unlink their ties, but no longer give them back to a
    // destroyed list.
    s_globals = nullptr;
    if (s_openCount > 0) --s_openCount;
    return instance;
}

SectorTieModuleGlobals* SectorTieModuleGetGlobals() { return s_globals; }

// Stops at the first refusal. The module and the four object extensions are registered under the
// same id, each with its own kind of object.
bool WorldObjectRegisterPlugins() {
    return EngineRegisterPlugin(sizeof(SectorTieModuleGlobals), PLUGIN_WORLD_OBJECT,
                                SectorTieModuleOpen, SectorTieModuleClose) >= 0 &&
           CameraRegisterPlugin(sizeof(CameraWorldExtension), PLUGIN_WORLD_OBJECT,
                                CameraWorldConstructor, CameraWorldDestructor,
                                CameraWorldCopier) >= 0 &&
           AtomicRegisterPlugin(sizeof(AtomicWorldExtension), PLUGIN_WORLD_OBJECT,
                                AtomicWorldConstructor, AtomicWorldDestructor,
                                AtomicWorldCopier) >= 0 &&
           ClumpRegisterPlugin(sizeof(ClumpWorldExtension), PLUGIN_WORLD_OBJECT,
                               ClumpWorldConstructor, ClumpWorldDestructor,
                               ClumpWorldCopier) >= 0 &&
           LightRegisterPlugin(sizeof(LightWorldExtension), PLUGIN_WORLD_OBJECT,
                               LightWorldConstructor, LightWorldDestructor, LightWorldCopier) >= 0;
}

// ---- extensions ----------------------------------------------------------------

void* CameraWorldConstructor(void* object, int32_t offset, int32_t) {
    auto* c = static_cast<Camera*>(object);
    auto* e = Extension<CameraWorldExtension>(c, offset);
    // The hooked callbacks get just the object, not the offset, so it is kept in a static for
    // CameraExt.
    s_cameraOffset = offset;
    *e = CameraWorldExtension{};
    // Saved after the extension was cleared and before the fields are replaced; the other way
    // round would lose the callbacks or make the hooks call themselves.
    e->savedBeginUpdate = c->beginUpdate;
    e->savedEndUpdate = c->endUpdate;
    e->savedSync = c->object.sync;
    c->beginUpdate = CameraWorldBeginUpdate;
    c->endUpdate = CameraWorldEndUpdate;
    c->object.sync = CameraWorldSync;
    return object;
}

void* CameraWorldDestructor(void* object, int32_t offset, int32_t) {
    auto* c = static_cast<Camera*>(object);
    auto* e = Extension<CameraWorldExtension>(c, offset);
    // Clears the world fields only, so the saved callbacks are still there to be put back below.
    ClearCameraWorld(c);
    c->beginUpdate = e->savedBeginUpdate;
    c->endUpdate = e->savedEndUpdate;
    c->object.sync = e->savedSync;
    return object;
}

void* CameraWorldCopier(void* destination, const void* source, int32_t offset, int32_t) {
    auto* d = Extension<CameraWorldExtension>(destination, offset);
    const auto* s = Extension<CameraWorldExtension>(source, offset);
    // The array and the link belong to the source, so the copy starts with neither; sharing the
    // array would free it twice. Nothing is freed or unlinked here, so the destination must not
    // own an array or be on a world's list yet.
    d->visibleSectors = nullptr;
    d->capacity = d->count = 0;
    d->world = nullptr;
    d->inWorldLink = EngineLink{nullptr, nullptr};
    if (s->world) {
        // The copy has no visible sectors yet; the next sync of its frame finds them.
        MarkDirty(destination);
        SetCameraWorld(static_cast<Camera*>(destination), s->world);
    }
    return destination;
}

void* AtomicWorldConstructor(void* object, int32_t offset, int32_t) {
    auto* a = static_cast<Atomic*>(object);
    auto* e = Extension<AtomicWorldExtension>(a, offset);
    s_atomicOffset = offset;
    e->world = nullptr;
    e->tiedForCollision = 0;
    // One behind the current number, so a new atomic can still be drawn in the frame under way.
    // With renderFrame 1 this is 0, and with 0 the cast gives 65535.
    a->renderStamp = static_cast<uint16_t>(g_engine->renderFrame - 1);
    e->savedSync = a->object.sync;
    a->object.sync = AtomicWorldSync;
    return object;
}

void* AtomicWorldDestructor(void* object, int32_t offset, int32_t) {
    auto* a = static_cast<Atomic*>(object);
    // Ties point at the atomic from the sector lists, so they have to go before its memory does.
    UntieAtomic(a);
    a->object.sync = Extension<AtomicWorldExtension>(a, offset)->savedSync;
    return object;
}

// A copy does not inherit the world. It gets one when a clump that holds it is added to a world.
void* AtomicWorldCopier(void* destination, const void*, int32_t, int32_t) { return destination; }

void* ClumpWorldConstructor(void* object, int32_t offset, int32_t) {
    auto* e = Extension<ClumpWorldExtension>(object, offset);
    s_clumpOffset = offset;
    e->world = nullptr;
    // CameraNotifyVisibleClumps raises the stamp before comparing, so a clump given the present
    // value still counts as not yet told.
    e->visitStamp = s_globals ? s_globals->visitStamp : 0;
    return object;
}

void* ClumpWorldDestructor(void* object, int32_t, int32_t) { return object; }

void* ClumpWorldCopier(void* destination, const void* source, int32_t offset, int32_t) {
    // Has to be null first, as WorldAddClump refuses a clump that already names a world.
    Extension<ClumpWorldExtension>(destination, offset)->world = nullptr;
    if (World* w = Extension<ClumpWorldExtension>(source, offset)->world) {
        WorldAddClump(w, static_cast<Clump*>(destination));
    }
    return destination;
}

void* LightWorldConstructor(void* object, int32_t offset, int32_t) {
    auto* l = static_cast<Light*>(object);
    auto* e = Extension<LightWorldExtension>(l, offset);
    s_lightOffset = offset;
    e->world = nullptr;
    e->savedSync = l->object.sync;
    l->object.sync = LightWorldSync;
    return object;
}

void* LightWorldDestructor(void* object, int32_t offset, int32_t) {
    auto* l = static_cast<Light*>(object);
    // A destroyed light also leaves its world's light list.
    ClearLightWorld(l);
    // The earlier sync goes back in place once the light has no world and no ties.
    l->object.sync = Extension<LightWorldExtension>(l, offset)->savedSync;
    return object;
}

void* LightWorldCopier(void* destination, const void* source, int32_t offset, int32_t) {
    auto* d = static_cast<Light*>(destination);
    Extension<LightWorldExtension>(d, offset)->world = nullptr;
    d->worldLink = EngineLink{nullptr, nullptr};
    // The copy joins the source's world through a link of its own; SetLightWorld looks at the
    // copy's type to pick the list.
    if (World* w = Extension<LightWorldExtension>(source, offset)->world) SetLightWorld(d, w);
    return destination;
}

// ---- membership operations -------------------------------------------------------

World* ClumpGetWorld(const Clump* c) { return s_clumpOffset < 0 ? nullptr : ClumpExt(c)->world; }
// A negative offset means that the extension has not been set up, so the answer is nullptr instead
// of a read before the object.
World* AtomicGetWorld(const Atomic* a) {
    return s_atomicOffset < 0 ? nullptr : AtomicExt(a)->world;
}
World* LightGetWorld(const Light* l) { return s_lightOffset < 0 ? nullptr : LightExt(l)->world; }
World* CameraGetWorld(const Camera* c) {
    return s_cameraOffset < 0 ? nullptr : CameraExt(c)->world;
}
CameraWorldExtension* CameraGetWorldExtension(const Camera* c) {
    return s_cameraOffset < 0 ? nullptr : CameraExt(c);
}

// Links the clump to the world and passes the world on to its atomics, lights and cameras. Returns
// nullptr, with nothing changed, if the clump is already in a world, even this one.
World* WorldAddClump(World* w, Clump* c) {
    ClumpWorldExtension* ce = ClumpExt(c);
    if (ce->world) {
        // A clump is in one world at a time; a second link would corrupt both lists.
        ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    EngineCountWatchedChange();
    LinkListAddHead(&w->clumps, &c->inWorldLink);
    ++w->clumpCount;
    ce->world = w;
    for (EngineLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
        Atomic* a = LINK_OWNER(l, Atomic, inClumpLink);
        AtomicExt(a)->world = w;
        // No ties are made yet: marking the frame makes the next sync find the atomic's sectors.
        MarkDirty(a);
    }
    for (EngineLink* l = c->lights.next; l != &c->lights; l = l->next) {
        SetLightWorld(LightFromClumpLink(l), w);
    }
    for (EngineLink* l = c->cameras.next; l != &c->cameras; l = l->next) {
        Camera* camera = CameraFromClumpLink(l);
        SetCameraWorld(camera, w);
        MarkDirty(camera);
    }
    if (Frame* f = ClumpGetFrame(c)) {
        MatrixUpdateFlags(&f->modelling, nullptr);
        FrameMarkDirty(f);
    }
    // The next visibility pass uses a higher stamp, so a clump just added can be told in that
    // pass.
    ce->visitStamp = s_globals ? s_globals->visitStamp : 0;
    return w;
}

// `w` serves only as the return value. A clump in no world posts an error and gives nullptr.
World* WorldRemoveClump(World* w, Clump* c) {
    World* in = ClumpExt(c)->world;
    if (!in) {
        ErrorPost(ERR_ID_WORLD, ERR_WORLD_CLUMP_NOT_IN_WORLD);
        return nullptr;
    }
    // The clump's own world holds its link, whatever world is named.
    RemoveClumpFrom(in, c);
    return w;
}

World* WorldAddLight(World* w, Light* l) {
    // SetLightWorld moves the world link but leaves sector ties alone, so ties to the former
    // world's sectors are dropped here.
    if (LightExt(l)->world) UntieLight(l);
    SetLightWorld(l, w);
    return w;
}

World* WorldRemoveLight(World* w, Light* l) {
    // A light in no world gives nullptr without posting an error. Otherwise it leaves the world it
    // is in, whichever one is named.
    if (!LightExt(l)->world) return nullptr;
    ClearLightWorld(l);
    return w;
}

World* WorldAddCamera(World* w, Camera* c) {
    // The visible sectors still have to be worked out for this world, which the next sync does.
    MarkDirty(c);
    SetCameraWorld(c, w);
    return w;
}

World* WorldRemoveCamera(World* w, Camera* c) {
    if (!CameraExt(c)->world) return nullptr;
    ClearCameraWorld(c);
    return w;
}

void WorldRemoveAllObjects(World* w) {
    // Each removal takes the first clump off the list, so the loop ends. The clump's own lights
    // and cameras leave with it, and the loops below handle those that remain.
    while (!LinkListEmpty(&w->clumps)) {
        RemoveClumpFrom(w, LINK_OWNER(w->clumps.next, Clump, inWorldLink));
    }
    for (EngineLink* head : {&w->localLights, &w->globalLights}) {
        while (!LinkListEmpty(head)) ClearLightWorld(LINK_OWNER(head->next, Light, worldLink));
    }
    while (!LinkListEmpty(&w->cameras)) ClearCameraWorld(CameraFromWorldLink(w->cameras.next));
}

// Empties the sector's lists and takes the same ties off their objects. Atomic and light ties come
// from separate free lists, so each kind has to go back to its own.
void WorldSectorUntieAll(WorldSector* s) {
    FreeList* atomicTies = s_globals ? s_globals->atomicTies : nullptr;
    UntieSectorList(&s->collisionAtomics, atomicTies);
    UntieSectorList(&s->otherAtomics, atomicTies);
    UntieSectorList(&s->lights, s_globals ? s_globals->lightTies : nullptr);
}

// ---- walks ---------------------------------------------------------------------------

namespace {
// Walks of a sector's long atomic lists wait mostly on memory: while one tie
// is handled, the object of the next and the tie after it are fetched.
inline void PrefetchAhead(EngineLink* head, EngineLink* next) {
    // The head is not part of a tie, so reading an object through it would give a false address.
    if (next == head) return;
    __builtin_prefetch(next->next);
    __builtin_prefetch(TieOfSectorLink(next)->object);
}

// The render's walk reads, for each tie, the atomic, its frame and the
// frame's root (whether the world sphere is current): each is fetched a
// tie before it is read through, the links ahead of `next` in turn.
// Inlined always: GCC takes a function that only prefetches for one without
// effect and drops its calls.
[[gnu::always_inline]] inline void PrefetchRenderAhead(EngineLink* head, EngineLink* next) {
    // For ties A, B, C, D with A being handled, this fetches the root of B's frame, the frame of
    // C, and the object of D with the link after it. Each step stops at the head.
    if (next == head) return;
    if (const auto* a = static_cast<const Atomic*>(TieOfSectorLink(next)->object))
        if (const Frame* f = AtomicGetFrame(a)) __builtin_prefetch(&f->root->object);
    EngineLink* second = next->next;
    if (second == head) return;
    if (const auto* a = static_cast<const Atomic*>(TieOfSectorLink(second)->object))
        __builtin_prefetch(AtomicGetFrame(a));
    EngineLink* third = second->next;
    if (third == head) return;
    __builtin_prefetch(TieOfSectorLink(third)->object);
    __builtin_prefetch(third->next);
}
} // namespace

Atomic* AtomicForAllWorldSectors(Atomic* a, AtomicSectorCallback callback, void* data) {
    for (EngineLink* l = a->sectorTies.next; l != &a->sectorTies;) {
        // Taken before the call, so the callback may untie the current sector, but it must leave
        // the next tie in place.
        EngineLink* next = l->next;
        if (!callback(TieOfObjectLink(l)->sector, data)) break;
        l = next;
    }
    return a;
}

namespace {
// Walks a sector's atomic list, keeping a place-holder after the current
// tie while `call` runs so that the callback may move atomics. `wants` picks
// the atomics to call for and changes no list. `call` returns false to stop;
// the result is false when the walk was stopped.
template <typename Wants, typename Call>
bool SafeWalk(EngineLink* head, Wants&& wants, Call&& call) {
    for (EngineLink* l = head->next; l != head;) {
        PrefetchAhead(head, l->next);
        auto* a = static_cast<Atomic*>(TieOfSectorLink(l)->object);
        // A null object marks the place-holder of another walk over the same list, which is
        // stepped over.
        if (!a || !wants(a)) {
            l = l->next;
            continue;
        }
        SectorTie holder{};
        // With ties A and B the list becomes A, holder, B. If the callback moves or frees A's tie,
        // the holder still stands before B.
        LinkListAddHead(l, &holder.sectorLink); // right after the current tie
        const bool goOn = call(a);
        // The walk goes on from the holder, not from `l`, which may be gone by now.
        l = holder.sectorLink.next;
        // Done before the stop test, as the holder is a local and must not stay linked after this
        // turn.
        LinkListRemove(&holder.sectorLink);
        if (!goOn) return false;
    }
    return true;
}
} // namespace

// A callback that returns nullptr ends the walk; the sector is returned in either case. The filter
// runs without a place-holder, so it must not move atomics.
WorldSector* WorldSectorForAllWantedCollisionAtomics(WorldSector* s, SectorAtomicFilter wants,
                                                     SectorAtomicCallback callback, void* data) {
    SafeWalk(
        &s->collisionAtomics, [&](Atomic* a) { return wants(a, data); },
        [&](Atomic* a) { return callback(a, data) != nullptr; });
    return s;
}

WorldSector* WorldSectorForAllCollisionAtomics(WorldSector* s, SectorAtomicCallback callback,
                                               void* data) {
    return WorldSectorForAllWantedCollisionAtomics(
        s, [](Atomic*, void*) { return true; }, callback, data);
}

// Goes through the sectors in the order stored by the camera's last sync, until the callback
// returns nothing.
Camera* CameraForAllWorldSectorsInView(Camera* c, WorldSectorCallback callback, void* data) {
    CameraWorldExtension* e = CameraExt(c);
    for (int32_t i = 0; i < e->count; ++i) {
        if (!callback(e->visibleSectors[i], data)) break;
    }
    return c;
}

// Calls the visibility callback of clumps with an atomic in view. A nullptr from one ends the
// whole pass, not just the sector.
Camera* CameraNotifyVisibleClumps(Camera* c, void* data) {
    if (!s_globals) return c;
    // A new stamp marks all clumps as untold without having to visit them.
    const uint32_t stamp = ++s_globals->visitStamp;
    CameraWorldExtension* e = CameraExt(c);
    for (int32_t i = 0; i < e->count; ++i) {
        WorldSector* s = e->visibleSectors[i];
        for (EngineLink* head : {&s->collisionAtomics, &s->otherAtomics}) {
            // A clump is told once, through its first atomic in the frustum.
            auto wants = [&](Atomic* a) {
                Clump* clump = a->clump;
                // The cheap stamp test comes before the sphere test, and the frame test guards the
                // world sphere, which needs a frame.
                return clump && ClumpExt(clump)->visitStamp != stamp && AtomicGetFrame(a) &&
                       CameraFrustumTestSphere(c, AtomicGetWorldBoundingSphere(a)) !=
                           FRUSTUM_OUTSIDE;
            };
            const bool goOn = SafeWalk(head, wants, [&](Atomic* a) {
                Clump* clump = a->clump;
                // Set before the callback runs, so the clump's other atomics are passed over in
                // this and later sectors.
                ClumpExt(clump)->visitStamp = stamp;
                return clump->visibilityCallback(clump, data) != nullptr;
            });
            if (!goOn) return c;
        }
    }
    return c;
}

// ---- rendering ------------------------------------------------------------------------

World* WorldRender(World* world) {
    // Draws the current world through the current camera; the argument is merely handed back.
    // Outside a camera update there is no current world and nothing is drawn.
    Camera* c = g_engine->currentCamera;
    World* w = g_engine->currentWorld;
    if (!c || !w || s_cameraOffset < 0) return world;
    CameraWorldExtension* e = CameraExt(c);
    const uint16_t frame = g_engine->renderFrame;
    for (int32_t i = 0; i < e->count; ++i) {
        WorldSector* s = e->visibleSectors[i];
        // A sector whose callback returns nothing has its atomics skipped, though they can still
        // be drawn through another visible sector.
        if (!w->renderCallback(s)) continue;
        for (EngineLink* head : {&s->collisionAtomics, &s->otherAtomics}) {
            for (EngineLink* l = head->next; l != head;) {
                // There is no place-holder here, unlike SafeWalk: a render callback may drop the
                // current tie but must not remove the next one.
                EngineLink* next = l->next;
                PrefetchRenderAhead(head, next);
                auto* a = static_cast<Atomic*>(TieOfSectorLink(l)->object);
                l = next;
                // An atomic tied to several visible sectors turns up once in each; the stamp lets
                // it through the first time only.
                if (!a || a->renderStamp == frame) continue;
                // Tests run from cheap to costly, and the frame is checked before the sphere that
                // depends on it. The occlusion hook is optional and is asked last.
                if ((a->object.object.flags & ATOMIC_RENDER) && AtomicGetFrame(a) &&
                    CameraFrustumTestSphere(c, AtomicGetWorldBoundingSphere(a)) !=
                        FRUSTUM_OUTSIDE &&
                    !(w->occluded && w->occluded(c, a, w->occlusionData))) {
                    a->renderCallback(a);
                }
                // Stamped even when not drawn, so an atomic in three visible sectors is tested
                // once and not three times.
                a->renderStamp = frame;
            }
        }
    }
    return world;
}
