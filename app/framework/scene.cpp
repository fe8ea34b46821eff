/*
 * Builds, updates, draws and tears down a scene held around one engine world. The constructor
 * first makes an empty world, and LoadWorld swaps it for one read from a file, so a failed read
 * still leaves a world to draw. The layer calls move the cursor currentLayer along a singly linked
 * chain that starts at firstLayer. Render hands its saved sector callback, visibility flag and
 * flush hook to VisibleSectorRenderCallback through file-level globals, as that callback receives
 * only a sector; two scenes must therefore not render at the same time.
 */
#include "app/framework/scene.h"

#include <cstring>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/strings.h"
#include "app/framework/translucency.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"

namespace {

// The render state of the module while a scene renders.
WorldSectorRenderCallback g_savedSectorRender = nullptr;
int32_t g_renderWorldHasVisibility = 0;
void (*g_flushWorld)(void* data) = nullptr;
void* g_flushWorldData = nullptr;

constexpr uint32_t kD3DAlphaReference = 24;
constexpr uint8_t kLightFlagsAtomicsOnly = 0x01;

bool VisibilityPluginAttached() { return PVSGetModuleState()->worldOffset >= 0; }

// The position goes straight into the frame's matrix, so the frame must be marked dirty or
// matrices derived from it would stay stale. A camera without a frame is left as it is.
void PlaceCamera(Camera* camera, const Vector3& at) {
    Frame* frame = ObjectGetFrame(camera);
    if (!frame) return;
    FrameGetMatrix(frame)->position = at;
    FrameMarkDirty(frame);
}

void SetLightColour(Light* light, float grey) {
    const float colour[4] = {grey, grey, grey, 0.0f};
    LightSetColor(light, colour);
    light->object.object.flags = kLightFlagsAtomicsOnly;
}

// The null return ends the walk at the first light; CountLight returns its light to keep the walk
// going.
Light* CollectLight(Light* light, void* out) {
    *static_cast<Light**>(out) = light;
    return nullptr;
}

Light* CountLight(Light* light, void* count) {
    ++*static_cast<int32_t*>(count);
    return light;
}

} // namespace

Scene::Scene(GameBase* owner_, const char* worldFile, Camera* subCamera) : owner(owner_) {
    firstLayer = currentLayer = new SceneLayer{new ObjectList, nullptr};
    objects = new ObjectList;
    treeList = new ObjectList;
    if (!CreateEmptyWorld()) return;
    ambientLight = LightCreate(LIGHT_AMBIENT);
    if (worldFile && ambientLight) {
        SetLightColour(ambientLight, 0.3f);
        AssignOwnedString(&worldFileName, worldFile);
    }
    if (worldFile) LoadWorld(worldFile);
    cameraStart = {0, 0, 0};
    worldHasVisibility = VisibilityPluginAttached() ? PVSWorldHasData(world) : 0;
    // Joined only now, after LoadWorld has settled which world the scene keeps.
    if (ambientLight) WorldAddLight(world, ambientLight);
    if (worldFile) {
        // With a world file subCamera is ignored, even when the owner has no screen camera.
        if (Camera* camera = owner ? owner->ScreenCamera() : nullptr) {
            WorldAddCamera(world, camera);
            PlaceCamera(camera, cameraStart);
        }
    } else if (subCamera) {
        if (ambientLight) SetLightColour(ambientLight, 0.8f);
        WorldAddCamera(world, subCamera);
        PlaceCamera(subCamera, {cameraStart.x, cameraStart.y + 1.0f, cameraStart.z});
    }
    extraBlock = nullptr;
    word = 1;
}

Scene::~Scene() {
    Clear();
    if (splineHolder) {
        if (splineHolder->spline) SplineDestroy(splineHolder->spline);
        delete splineHolder;
        splineHolder = nullptr;
    }
    // The ambient light leaves before the sweep below, which would otherwise destroy it as well
    // and leave ambientLight dangling.
    if (ambientLight) {
        if (world) WorldRemoveLight(world, ambientLight);
        LightDestroy(ambientLight);
        ambientLight = nullptr;
    }
    if (world) {
        int32_t count = 0;
        // The count bounds the loop, and each pass fetches one light afresh, because removing
        // lights during a walk would change the list being walked.
        WorldForAllLights(world, CountLight, &count);
        for (int32_t i = 0; i < count; ++i) {
            Light* light = nullptr;
            WorldForAllLights(world, CollectLight, &light);
            if (!light) break;
            WorldRemoveLight(world, light);
            if (Frame* frame = LightGetFrame(light)) {
                // The light lets go of its frame before the hierarchy is destroyed, so it does not
                // point at freed memory.
                LightSetFrame(light, nullptr);
                FrameDestroyHierarchy(frame);
            }
            LightDestroy(light);
        }
        WorldDestroy(world);
        world = nullptr;
    }
    DeleteObjectList(treeList);
    treeList = nullptr;
    if (texDictionary) {
        // Unset first when current, or the engine would keep a pointer to a destroyed dictionary.
        if (TexDictionaryGetCurrent() == texDictionary) TexDictionarySetCurrent(nullptr);
        TexDictionaryDestroy(texDictionary);
        texDictionary = nullptr;
    }
    FreeOwnedString(&worldFileName);
}

bool Scene::CreateEmptyWorld() {
    const BoundingBox box{{100, 100, 100}, {-100, -100, -100}};
    world = WorldCreate(&box);
    return world != nullptr;
}

bool Scene::LoadWorld(const char* worldFile) {
    if (!worldFile) return false;
    std::string dictionaryFile = worldFile;
    const size_t slash = dictionaryFile.find_last_of("/\\");
    // The slash is kept: "maps/a.bsp" has it at index 4, so five characters stay and the name
    // becomes "maps/world.txd". A path without a slash gives plain "world.txd".
    dictionaryFile.resize(slash == std::string::npos ? 0 : slash + 1);
    dictionaryFile += "world.txd";
    SetTexturePathFromModel("");
    TexDictionary* dictionary = nullptr;
    if (!LoadTexDictionaryFromFile(dictionaryFile.c_str(), &dictionary))
        dictionary = TexDictionaryCreate();
    if (dictionary) {
        if (texDictionary) {
            if (TexDictionaryGetCurrent() == texDictionary) TexDictionarySetCurrent(nullptr);
            TexDictionaryDestroy(texDictionary);
        }
        texDictionary = dictionary;
        // Made current before the world is read, so that its materials can find their textures
        // here.
        TexDictionarySetCurrent(texDictionary);
    }
    SetTexturePathFromModel(worldFile);

    // Read into a temporary: a file that fails keeps the current world.
    World* loaded = nullptr;
    if (Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, worldFile)) {
        if (StreamFindChunk(stream, CHUNK_WORLD, nullptr, nullptr))
            loaded = WorldStreamRead(stream);
        StreamClose(stream, nullptr);
    }
    if (!loaded) return false;
    bool lightInWorld = false;
    if (world) {
        // The ambient light belongs to the scene, so it moves from the old world to the new one
        // instead of staying in a world about to be destroyed. During construction it has joined
        // no world yet and nothing moves here.
        lightInWorld = ambientLight && LightGetWorld(ambientLight) == world;
        if (lightInWorld) WorldRemoveLight(world, ambientLight);
        WorldDestroy(world);
    }
    world = loaded;
    if (lightInWorld) WorldAddLight(world, ambientLight);
    cameraStart = {0, 0, 0};
    return true;
}

void Scene::UpdateObjects() {
    for (SceneLayer* layer = firstLayer; layer; layer = layer->next) {
        if (!layer->objects) continue;
        // The cast is unchecked, so layer lists must hold only ModelObjects. The next link is read
        // after Update returns, so an Update must not delete its own object.
        for (ListedObject* n = layer->objects->head; n; n = n->next)
            static_cast<ModelObject*>(n)->Update();
    }
}

void Scene::SelectFirstLayer() { currentLayer = firstLayer; }

void Scene::SelectLastLayer() {
    currentLayer = firstLayer;
    while (currentLayer && currentLayer->next) currentLayer = currentLayer->next;
}

void Scene::SelectNextLayer() {
    if (currentLayer && currentLayer->next) currentLayer = currentLayer->next;
}

void Scene::SelectPreviousLayer() {
    if (!currentLayer || currentLayer == firstLayer) return;
    SceneLayer* layer = firstLayer;
    while (layer && layer->next != currentLayer) layer = layer->next;
    if (layer) currentLayer = layer;
}

void Scene::AddLayer() {
    auto* layer = new SceneLayer{new ObjectList, nullptr};
    // After Clear there is no chain; the new layer then becomes both first and current.
    if (!currentLayer) {
        firstLayer = currentLayer = layer;
        return;
    }
    // The current layer is the last: the new one ends the chain.
    layer->next = currentLayer->next;
    currentLayer->next = layer;
    currentLayer = layer;
}

void Scene::DeleteLayer(SceneLayer* layer) {
    if (layer->objects) DeleteObjectList(layer->objects);
    delete layer;
}

void Scene::DeleteCurrentLayer() {
    if (!currentLayer || currentLayer == firstLayer) return;
    SceneLayer* before = firstLayer;
    while (before && before->next != currentLayer) before = before->next;
    if (!before) return;
    DeleteLayer(currentLayer);
    before->next = nullptr;
    currentLayer = before;
}

// Also runs from the destructor. It leaves empty chains and a null objects pointer, so a second
// call finds nothing to do; the world, its dictionary and the tree list stay.
void Scene::Clear() {
    while (firstLayer) {
        SceneLayer* next = firstLayer->next;
        DeleteLayer(firstLayer);
        firstLayer = next;
    }
    currentLayer = nullptr;
    while (extraBlock) {
        ScenePoint* next = extraBlock->next;
        delete extraBlock;
        extraBlock = next;
    }
    if (objects) DeleteObjectList(objects);
    objects = nullptr;
}

void Scene::AppendPoint(const Vector3& position) {
    auto* point = new ScenePoint;
    point->position = position;
    // end addresses the link to fill, not a node, so an empty chain and a tail need no separate
    // cases.
    ScenePoint** end = &extraBlock;
    while (*end) end = &(*end)->next;
    *end = point;
}

namespace {

// A clump's atomics as ClumpRender draws them, less those wholly outside the
// camera's view.
void RenderInView(Clump* clump, Camera* camera) {
    // The atomics form a ring closed by the clump's own link, so reaching that link ends the walk.
    for (EngineLink* l = clump->atomics.next; l != &clump->atomics; l = l->next) {
        Atomic* a = LINK_OWNER(l, Atomic, inClumpLink);
        if (!(a->object.object.flags & ATOMIC_RENDER) || !AtomicGetFrame(a)) continue;
        if (camera &&
            CameraFrustumTestSphere(camera, AtomicGetWorldBoundingSphere(a)) == FRUSTUM_OUTSIDE)
            continue;
        a->renderCallback(a);
    }
}

} // namespace

void Scene::Render() {
    if (!world) return;
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    const bool visibility = VisibilityPluginAttached();
    world->renderOrder = WORLD_RENDER_BACK_TO_FRONT;
    if (visibility) PVSWorldEnable(world);
    // Kept so that the sector callback can forward to it and the end of Render can put it back.
    g_savedSectorRender = WorldGetSectorRenderCallback(world);
    g_renderWorldHasVisibility = visibility ? worldHasVisibility : 0;
    WorldSetSectorRenderCallback(world, VisibleSectorRenderCallback);
    RenderStateSet(RENDERSTATE_TEXTURE_RASTER, 0);
    RenderStateSet(RENDERSTATE_CULL_MODE, CULL_CLOCKWISE);
    RenderStateSet(RENDERSTATE_SHADE_MODE, SHADE_GOURAUD);
    RenderStateSet(RENDERSTATE_TEXTURE_ADDRESS, 1);
    RenderStateSet(RENDERSTATE_VERTEX_ALPHA_ENABLE, 1);
    RenderStateSet(RENDERSTATE_SRC_BLEND, BLEND_SRC_ALPHA);
    RenderStateSet(RENDERSTATE_DEST_BLEND, BLEND_INV_SRC_ALPHA);
    RenderStateSet(RENDERSTATE_Z_TEST_ENABLE, 1);
    RenderStateSet(RENDERSTATE_Z_WRITE_ENABLE, 1);
    RenderStateSet(RENDERSTATE_FOG_TYPE, FOG_LINEAR);
    RenderStateSet(RENDERSTATE_FOG_ENABLE, 0);
    const uint8_t* bg = owner ? owner->BackgroundColour() : GameBase::kDefaultBackground;
    // Packs the red, green, blue, alpha bytes as alpha, red, green, blue: {16, 32, 48, 255}
    // becomes 0xFF102030.
    const uint32_t fog =
        uint32_t(bg[3]) << 24 | uint32_t(bg[0]) << 16 | uint32_t(bg[1]) << 8 | bg[2];
    RenderStateSet(RENDERSTATE_FOG_COLOR, fog);

    // What is drawn before the world goes first: the driver works through
    // those draws while the visible clumps are told (their animation).
    if (beforeWorld) beforeWorld(beforeWorldData);
    if (camera) {
        CameraNotifyVisibleClumps(camera, nullptr);
        if (visibility) {
            // The view position has to be set before WorldRender, whose sector callback asks
            // PVSIsSectorVisible.
            if (Frame* frame = ObjectGetFrame(camera))
                PVSWorldSetViewPosition(world, &FrameGetWorldMatrix(frame)->position);
        }
    }
    g_flushWorld = flushWorld;
    g_flushWorldData = flushWorldData;
    WorldRender(world);
    // Draws still waiting after the last sector go out here, before the tree states replace the
    // ones set for the world.
    if (flushWorld) flushWorld(flushWorldData);
    g_flushWorld = nullptr;
    g_flushWorldData = nullptr;

    // Source one and destination zero overwrite the target, so tree edges come from the alpha test
    // against 0x80, not from blending, and trees need no back-to-front order.
    D3D8SetRenderState(kD3DAlphaReference, 0x80);
    RenderStateSet(RENDERSTATE_SRC_BLEND, BLEND_ONE);
    RenderStateSet(RENDERSTATE_DEST_BLEND, BLEND_ZERO);
    if (treeList) {
        for (ListedObject* n = treeList->head; n; n = n->next) {
            if (Clump* clump = static_cast<TreeRecord*>(n)->clump)
                RenderInView(clump, g_engine->currentCamera);
        }
    }
    D3D8SetRenderState(kD3DAlphaReference, 0);
    RenderStateSet(RENDERSTATE_SRC_BLEND, BLEND_SRC_ALPHA);
    RenderStateSet(RENDERSTATE_DEST_BLEND, BLEND_INV_SRC_ALPHA);

    if (beforeTranslucent) beforeTranslucent(beforeTranslucentData);
    TranslucencySorter::DrawSorted();

    WorldSetSectorRenderCallback(world, g_savedSectorRender);
    g_savedSectorRender = nullptr;
    if (visibility) PVSWorldDisable(world);
}

// Hidden sectors are neither flushed for nor drawn, but the sector is still returned so the walk
// goes on. For a visible sector with triangles the flush runs first, so waiting draws land before
// the sector's own; one without triangles skips the flush yet still reaches the forwarded
// callback. Without visibility data no sector counts as hidden.
WorldSector* VisibleSectorRenderCallback(WorldSector* sector) {
    const WorldSectorRenderCallback render =
        g_savedSectorRender ? g_savedSectorRender : WorldSectorDefaultRenderCallback;
    if (!g_renderWorldHasVisibility || PVSIsSectorVisible(sector)) {
        if (g_flushWorld && sector->triangleCount > 0) g_flushWorld(g_flushWorldData);
        render(sector);
    }
    return sector;
}

// The clump's frames stay with the clump, so the light gets its own copy of the hierarchy, which
// ~Scene destroys along with the light. A light with no frame joins the world without one. Each
// path returns the light, so a walk over the clump's lights carries on.
Light* MoveLightToWorld(Light* light, void* context) {
    auto* c = static_cast<MoveLightContext*>(context);
    if (!c || !c->scene || !c->scene->world) return light;
    Frame* frame = LightGetFrame(light);
    Frame* copy = frame ? FrameCloneHierarchy(frame) : nullptr;
    if (c->clump) ClumpRemoveLight(c->clump, light);
    LightSetFrame(light, copy);
    WorldAddLight(c->scene->world, light);
    return light;
}
