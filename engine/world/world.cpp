/*
 * Creates, walks, renders and destroys worlds, and keeps the list of live ones through which a
 * sector finds its world. The world module must be open first: it sets the shared globals, and
 * without them no world can be listed or created. A new world is a single leaf sector, and later
 * operations walk the tree with a fixed stack in place of recursion. Plugin calls go to two
 * registries, one for worlds and one for sectors, whose sizes decide how much is allocated for
 * each new object.
 */
#include "engine/world/world.h"

#include <cstring>
#include <initializer_list>

#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/resour.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/textur.h"
#include "engine/world/light.h"
#include "engine/world/mesh.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"

namespace {
// Both start at the size of the bare structure. WorldCreate allocates the size held at that
// moment, so plugins have to be registered before the objects that carry their data are created.
PluginRegistry s_worldRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(World)));
PluginRegistry s_sectorRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(WorldSector)));

FreeList s_entryListRecord;
// Null while the world module is closed; the list functions test it, so they are harmless then.
WorldModuleGlobals* s_globals = nullptr;
int32_t s_worldOpenCount = 0;
int32_t s_sectorOpenCount = 0;
int32_t s_readerOpenCount = 0;

// Depth-first walk over the world sectors, left before right, with a fixed
// stack of pending right children. `visit` returns false to stop. Missing
// children (a tree cut short by a failed read) are skipped. False when the
// tree is deeper than the stack.
template <typename Visit>
bool WalkSectors(Sector* root, Visit&& visit) {
    Sector* stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Sector* s = root;
    for (;;) {
        // Goes down the left side and stacks each right child. For a root with leaf A on the left
        // and a plane over B and C on the right, that plane is stacked, A is visited, the plane is
        // popped, C is stacked, and B then C are visited.
        while (s && !SectorIsWorldSector(s)) {
            PlaneSector* p = SectorAsPlaneSector(s);
            if (p->rightChild) {
                if (top == WORLD_SECTOR_STACK_DEPTH) return false;
                stack[top++] = p->rightChild;
            }
            s = p->leftChild;
        }
        // A stop asked for by the visitor also counts as a finished walk. Callers that need to
        // know about it keep their own flag.
        if (s && !visit(SectorAsWorldSector(s))) return true;
        if (top == 0) return true;
        s = stack[--top];
    }
}

// Other fields rely on zeroed memory, but the lists need setting up: loops over them end on
// returning to the head, so a zeroed head would not read as empty.
void InitSector(WorldSector* s) {
    s->type = SECTOR_TYPE_WORLD;
    LinkListInit(&s->collisionAtomics);
    LinkListInit(&s->otherAtomics);
    LinkListInit(&s->lights);
}

void FreeIfSet(void* p) {
    if (p) EngineFree(p);
}
} // namespace

PluginRegistry* WorldGetRegistry() { return &s_worldRegistry; }
PluginRegistry* WorldSectorGetRegistry() { return &s_sectorRegistry; }

// ---- modules -----------------------------------------------------------

void* WorldModuleOpen(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<WorldModuleGlobals*>(static_cast<char*>(instance) + offset);
    const WorldPipelineDriver* d = WorldGetPipelineDriver();
    // The driver and each of its functions are optional. The pipelines open first, so a failure to
    // create the free list has to close them again.
    if (d && d->pipelinesOpen && !d->pipelinesOpen()) return nullptr;
    g->entries = FreeListCreate(sizeof(WorldListEntry), 8, 4, 1, &s_entryListRecord);
    if (!g->entries) {
        if (d && d->pipelinesClose) d->pipelinesClose();
        return nullptr;
    }
    LinkListInit(&g->worlds);
    // Set only once everything has succeeded, so a failed open does not publish half-built
    // globals.
    s_globals = g;
    ++s_worldOpenCount;
    return instance;
}

void* WorldModuleClose(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<WorldModuleGlobals*>(static_cast<char*>(instance) + offset);
    if (g->entries) FreeListDestroy(g->entries);
    g->entries = nullptr;
    const WorldPipelineDriver* d = WorldGetPipelineDriver();
    if (d && d->pipelinesClose) d->pipelinesClose();
    // From here on WorldListAdd fails, WorldListRemove does nothing and WorldSectorGetWorld
    // returns null.
    s_globals = nullptr;
    if (s_worldOpenCount > 0) --s_worldOpenCount;
    return instance;
}

void* WorldSectorModuleOpen(void* instance, int32_t, int32_t) {
    ++s_sectorOpenCount;
    return instance;
}

void* WorldSectorModuleClose(void* instance, int32_t, int32_t) {
    if (s_sectorOpenCount > 0) --s_sectorOpenCount;
    return instance;
}

void* WorldReaderModuleOpen(void* instance, int32_t, int32_t) {
    ++s_readerOpenCount;
    return instance;
}

void* WorldReaderModuleClose(void* instance, int32_t, int32_t) {
    if (s_readerOpenCount > 0) --s_readerOpenCount;
    return instance;
}

WorldModuleGlobals* WorldModuleGetGlobals() { return s_globals; }

bool WorldListAdd(World* world, int32_t size) {
    if (!s_globals) return false;
    auto* e = static_cast<WorldListEntry*>(EngineFreeListAlloc(s_globals->entries));
    if (!e) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return false;
    }
    e->world = world;
    // Used only for one-block worlds, where WorldSectorGetWorld tests addresses against it.
    e->size = size;
    LinkListAddHead(&s_globals->worlds, &e->link);
    return true;
}

void WorldListRemove(World* world) {
    if (!s_globals) return;
    for (EngineLink* l = s_globals->worlds.next; l != &s_globals->worlds; l = l->next) {
        WorldListEntry* e = LINK_OWNER(l, WorldListEntry, link);
        if (e->world == world) {
            // The loop returns straight after unlinking, so it never follows the link of a freed
            // entry. A world that is not listed is ignored.
            LinkListRemove(l);
            EngineFreeListFree(s_globals->entries, e);
            return;
        }
    }
}

// ---- plugins -----------------------------------------------------------

int32_t WorldRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_worldRegistry, size, id, constructor, destructor, copy);
}
int32_t WorldSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_worldRegistry, id, read, write, getSize);
}
int32_t WorldSetStreamRightsCallback(uint32_t id, PluginStreamRights rights) {
    return PluginRegistrySetStreamRightsCallback(&s_worldRegistry, id, rights);
}
int32_t WorldGetPluginOffset(uint32_t id) { return PluginRegistryGetOffset(&s_worldRegistry, id); }

int32_t WorldSectorRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                                  PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_sectorRegistry, size, id, constructor, destructor, copy);
}
int32_t WorldSectorSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                      PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_sectorRegistry, id, read, write, getSize);
}
int32_t WorldSectorSetStreamRightsCallback(uint32_t id, PluginStreamRights rights) {
    return PluginRegistrySetStreamRightsCallback(&s_sectorRegistry, id, rights);
}
int32_t WorldSectorGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_sectorRegistry, id);
}

// ---- creation and destruction ------------------------------------------

World* WorldCreate(const BoundingBox* box) {
    // Zeroed memory leaves the one-block flag clear, so WorldDestroy frees the sector and the
    // world separately, matching the two allocations here.
    auto* w = static_cast<World*>(EngineCalloc(1, static_cast<size_t>(s_worldRegistry.size)));
    if (!w) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* s =
        static_cast<WorldSector*>(EngineCalloc(1, static_cast<size_t>(s_sectorRegistry.size)));
    if (!s) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        EngineFree(w);
        return nullptr;
    }
    w->object.type = OBJECT_TYPE_WORLD;
    w->renderOrder = WORLD_RENDER_BACK_TO_FRONT;
    MaterialListInitialize(&w->materials);
    InitSector(s);
    // With no vertices yet, both boxes of the only sector are the world's box.
    s->boundingBox = *box;
    s->tightBoundingBox = *box;
    w->root = WorldSectorAsSector(s);
    LinkListInit(&w->clumps);
    w->currentClumpLink = &w->clumps;
    LinkListInit(&w->localLights);
    LinkListInit(&w->globalLights);
    LinkListInit(&w->cameras);
    w->boundingBox = *box;
    w->renderCallback = WorldSectorDefaultRenderCallback;
    // A world the sector lookup cannot find is refused.
    if (!WorldListAdd(w, s_worldRegistry.size)) {
        // Plain frees are enough, since the plugin data of neither object has been constructed
        // yet.
        EngineFree(s);
        EngineFree(w);
        return nullptr;
    }
    PluginRegistryInitObject(&s_worldRegistry, w);
    PluginRegistryInitObject(&s_sectorRegistry, s);
    // From this point the plugins are constructed and the world is listed, so a failure has to go
    // through the full destroy.
    if (!WorldBuildSectorMeshes(w)) {
        WorldDestroy(w);
        return nullptr;
    }
    return w;
}

// Releases the leaves left to right without recursion. For a one-block world the sectors and
// arrays are not freed here, as they go with the world's own allocation, but meshes, instance
// data, ties and plugin data are still released.
void WorldReleaseSectors(World* w, bool oneBlock) {
    // Plane sectors are freed once their children are known.
    Sector* stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Sector* s = w->root;
    while (s || top > 0) {
        if (!s) {
            s = stack[--top];
            continue;
        }
        if (!SectorIsWorldSector(s)) {
            PlaneSector* p = SectorAsPlaneSector(s);
            Sector* left = p->leftChild;
            if (p->rightChild && top < WORLD_SECTOR_STACK_DEPTH) stack[top++] = p->rightChild;
            if (!oneBlock) EngineFree(p);
            s = left;
            continue;
        }
        WorldSector* ws = SectorAsWorldSector(s);
        MeshHeaderDestroy(ws->mesh);
        ws->mesh = nullptr;
        if (ws->instanceData) ResourcesFreeEntry(ws->instanceData);
        WorldSectorUntieAll(ws);
        PluginRegistryDeInitObject(&s_sectorRegistry, ws);
        if (!oneBlock) {
            FreeIfSet(ws->vertices);
            FreeIfSet(ws->normals);
            FreeIfSet(ws->prelitColors);
            FreeIfSet(ws->triangles);
            for (TexCoords* t : ws->texCoords) FreeIfSet(t);
            EngineFree(ws);
        }
        // A null sector makes the loop take the next stacked right child, or end when none is
        // left.
        s = nullptr;
    }
    w->root = nullptr;
}

int32_t WorldDestroy(World* w) {
    // Objects still in the world leave it first, so none is left pointing
    // into freed sectors.
    WorldRemoveAllObjects(w);
    if (g_engine->currentWorld == w) g_engine->currentWorld = nullptr;
    // Unlisted before its sectors go, so code run during their release, such as plugin
    // destructors, cannot reach this world through WorldSectorGetWorld.
    WorldListRemove(w);
    MaterialListDeinitialize(&w->materials);
    const bool oneBlock = (w->object.privateFlags & WORLD_PRIVATE_ONE_BLOCK) != 0;
    WorldReleaseSectors(w, oneBlock);
    PluginRegistryDeInitObject(&s_worldRegistry, w);
    // For a one-block world this also frees the sectors and their arrays, so nothing may touch
    // them afterwards.
    EngineFree(w);
    return 1;
}

// ---- walks ---------------------------------------------------------------

World* WorldSetSectorRenderCallback(World* w, WorldSectorRenderCallback callback) {
    // Null restores the default, so the world always has a callback to call.
    w->renderCallback = callback ? callback : WorldSectorDefaultRenderCallback;
    return w;
}

WorldSectorRenderCallback WorldGetSectorRenderCallback(const World* w) { return w->renderCallback; }

World* WorldSetOcclusionCallback(World* w, WorldOcclusionCallback callback, void* data) {
    w->occluded = callback;
    // The data pointer is dropped together with the callback, so no stale pointer stays behind.
    w->occlusionData = callback ? data : nullptr;
    return w;
}

World* WorldForAllWorldSectors(World* w, WorldSectorCallback callback, void* data) {
    // A null result from the callback ends the walk early; the world is returned either way.
    WalkSectors(w->root, [&](WorldSector* s) { return callback(s, data) != nullptr; });
    return w;
}

World* WorldForAllMaterials(World* w, WorldMaterialCallback callback, void* data) {
    for (int32_t i = 0; i < w->materials.count; ++i) {
        if (!callback(w->materials.materials[i], data)) break;
    }
    return w;
}

World* WorldForAllLights(World* w, WorldLightCallback callback, void* data) {
    for (EngineLink* head : {&w->globalLights, &w->localLights}) {
        for (EngineLink* l = head->next; l != head;) {
            // Taken before the callback runs, so the callback may remove the light it is given
            // from the world.
            EngineLink* next = l->next;
            // A null result ends both lists, so a stop among the global lights means no local
            // light is seen.
            if (!callback(LINK_OWNER(l, Light, worldLink), data)) return w;
            l = next;
        }
    }
    return w;
}

// Sectors carry no pointer to their world, so the listed worlds are searched, newest first. A
// one-block world is settled by an address test, any other by walking its tree; the cost therefore
// grows with the number of sectors.
World* WorldSectorGetWorld(const WorldSector* sector) {
    if (!s_globals) return nullptr;
    const auto* address = reinterpret_cast<const char*>(sector);
    for (EngineLink* l = s_globals->worlds.next; l != &s_globals->worlds; l = l->next) {
        WorldListEntry* e = LINK_OWNER(l, WorldListEntry, link);
        World* w = e->world;
        if (w->object.privateFlags & WORLD_PRIVATE_ONE_BLOCK) {
            const auto* start = reinterpret_cast<const char*>(w);
            // The end is exclusive: a block at 1000 of size 500 holds address 1499 but not 1500.
            if (address >= start && address < start + e->size) return w;
            continue;
        }
        bool found = false;
        // Returning false on a match stops the walk while the flag is still true; going on would
        // overwrite it with the next comparison.
        WalkSectors(w->root, [&](WorldSector* s) {
            found = s == sector;
            return !found;
        });
        if (found) return w;
    }
    return nullptr;
}

// Hands the world's box down the tree and narrows one side at each plane. With x from 0 to 100, a
// left value of 60 and a right value of 40, the left child gets 0 to 60 and the right 40 to 100,
// so neighbours may overlap. Returns null if the tree is too deep, with the sectors reached so far
// already changed.
World* WorldSetSectorBoundingBoxes(World* w) {
    struct Pending {
        Sector* sector;
        BoundingBox box;
    };
    Pending stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Sector* s = w->root;
    BoundingBox box = w->boundingBox;
    for (;;) {
        while (s && !SectorIsWorldSector(s)) {
            PlaneSector* p = SectorAsPlaneSector(s);
            if (p->rightChild) {
                if (top == WORLD_SECTOR_STACK_DEPTH) return nullptr;
                Pending& r = stack[top++];
                r.sector = p->rightChild;
                // Copied before the maximum is cut for the left child; otherwise the right child
                // would inherit the left side's limit.
                r.box = box;
                *VectorAxisPointer(&r.box.minimum, p->type) = p->rightValue;
            }
            *VectorAxisPointer(&box.maximum, p->type) = p->leftValue;
            s = p->leftChild;
        }
        // Only the region box is set; the tight box around the vertices is left alone.
        if (s) SectorAsWorldSector(s)->boundingBox = box;
        if (top == 0) return w;
        --top;
        s = stack[top].sector;
        box = stack[top].box;
    }
}

// ---- meshes ----------------------------------------------------------------

namespace {
// Builds a sector's mesh header as a geometry's is built after unlocking;
// material indices are relative to the sector's window base.
bool BuildSectorMesh(World* w, WorldSector* s) {
    auto fetch = [](const void* source, int32_t i) {
        const auto* sector = static_cast<const WorldSector*>(source);
        const WorldTriangle& t = sector->triangles[i];
        // Passes the index both as stored and as a position in the world's list: with a window
        // base of 10, a triangle's material 3 is entry 13.
        return MeshSourceTriangle{t.vertex[0], t.vertex[1], t.vertex[2], t.materialIndex,
                                  sector->materialWindowBase + t.materialIndex};
    };
    MeshHeader* h = MeshBuildFromTriangles(
        &w->materials, s->triangleCount, fetch, s,
        (w->format & GEOMETRY_TRIANGLE_STRIPS) ? MESH_BUILD_STRIPS : 0, ERR_ID_CORE);
    if (!h) return false;
    s->mesh = h;
    return true;
}
} // namespace

// Sectors that already have a mesh are passed over, so a call after a failure carries on with
// those still lacking one.
World* WorldBuildSectorMeshes(World* w) {
    bool ok = true;
    const bool walked = WalkSectors(w->root, [&](WorldSector* s) {
        if (!s->mesh) ok = BuildSectorMesh(w, s);
        return ok;
    });
    // Both flags are needed: a failed build stops the walk but leaves it reported as complete,
    // while a tree too deep leaves ok true.
    return (ok && walked) ? w : nullptr;
}

// ---- rendering -------------------------------------------------------------

WorldSector* WorldSectorDefaultRenderCallback(WorldSector* s) {
    // An empty sector counts as rendered, so null is left to mean that the pipeline failed.
    if (s->triangleCount == 0) return s;
    // The sector's own pipeline comes first, then the current world's, then the pipeline module's
    // current sector pipeline.
    Pipeline* p = s->pipeline;
    if (!p && g_engine->currentWorld) p = g_engine->currentWorld->pipeline;
    if (!p) {
        if (PipelineModuleGlobals* g = PipelineModuleGetGlobals())
            p = g->currentWorldSectorPipeline;
    }
    return PipelineExecute(p, s, true) ? s : nullptr;
}
