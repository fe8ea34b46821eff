// The framework's 3D scene: an engine world (read from a world file or an
// empty box), its texture dictionary, one ambient light, a chain of object
// layers (one per storey), an object list beside them and the tree list.
// Rendered once a frame in a fixed order: the world culled by its visibility
// sets, the visible clumps through their visibility callbacks, the trees with
// alpha testing, then the sorted translucent atomics.
#pragma once

#include <cstdint>

#include "engine/src/plcore/vector.h"

class GameBase;
class ObjectList;
struct Camera;
struct Clump;
struct Light;
struct Spline;
struct TexDictionary;
struct World;
struct WorldSector;

// One node of the layer chain; the scene owns the list and its objects.
struct SceneLayer {
    ObjectList* objects = nullptr;
    SceneLayer* next = nullptr;
};

// A spline the scene owns (destroyed with it).
struct SceneSplineHolder {
    void* word = nullptr;
    Spline* spline = nullptr;
};

// A storey origin read from the level's objects file; appended in order.
struct ScenePoint {
    Vector3 position{};
    int16_t rows = 50;
    int16_t columns = 50;
    ScenePoint* next = nullptr;
};

class Scene {
public:
    // Without a world file and a sub-camera: an empty box world with an
    // ambient light of the engine's default colour and no camera. With a
    // world file the owner's screen camera joins the world; with only a
    // sub-camera that camera does, one unit up.
    explicit Scene(GameBase* owner = nullptr, const char* worldFile = nullptr,
                   Camera* subCamera = nullptr);
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Water effects: none in the plain scene.
    virtual void RemoveWaterEffect(void* /*effect*/) {}
    virtual void* AddWaterEffect(Vector3* /*position*/) { return nullptr; }
    virtual void SetEffectPosition(Vector3* /*position*/) {}
    // Called between the begin and end update of the owner's screen camera.
    virtual void Render();

    // A world boxed -100..100 on every axis; false when it cannot be made.
    bool CreateEmptyWorld();
    // Reads "world.txd" beside the file and the world; the current world is
    // replaced only when the new one was read. False when none was read.
    bool LoadWorld(const char* worldFile);

    // ModelObject::Update of every object of every layer, first layer first.
    void UpdateObjects();

    void SelectFirstLayer();
    void SelectLastLayer();
    // Stays on the last.
    void SelectNextLayer();
    // Stays on the first.
    void SelectPreviousLayer();
    // A new empty layer after the current one, made current.
    void AddLayer();
    // Deletes the current layer and its objects; the one before becomes
    // current and last. Does nothing on the first layer.
    void DeleteCurrentLayer();
    // Deletes every layer (the chain is left empty), the storey origins and
    // the objects of `objects`.
    void Clear();

    // Appends a storey origin (50 x 50 blocks) to `extraBlock`.
    void AppendPoint(const Vector3& position);

    GameBase* owner = nullptr;
    char* worldFileName = nullptr;
    World* world = nullptr;
    TexDictionary* texDictionary = nullptr;
    SceneLayer* firstLayer = nullptr;
    SceneLayer* currentLayer = nullptr;
    ObjectList* objects = nullptr;
    SceneSplineHolder* splineHolder = nullptr;
    Light* ambientLight = nullptr;
    // Given to the camera's frame; also the offset of positions read from
    // the level's objects file.
    Vector3 cameraStart{};
    // `TreeRecord`s of the tree clumps, drawn apart from the world.
    ObjectList* treeList = nullptr;
    // The chain of storey origins.
    ScenePoint* extraBlock = nullptr;
    int32_t word = 1;
    // Whether the world had visibility sets when the scene was built.
    int32_t worldHasVisibility = 0;
    // Called in Render just before the world's atomics, with the world's
    // render states set (null: nothing).
    void (*beforeWorld)(void* data) = nullptr;
    void* beforeWorldData = nullptr;
    // Called in Render after everything opaque, just before the sorted
    // translucent atomics, with their render states set (null: nothing).
    void (*beforeTranslucent)(void* data) = nullptr;
    void* beforeTranslucentData = nullptr;
    // Called in Render while the world's atomics are drawn, before a sector's
    // own triangles, and once they are drawn: what their drawing keeps
    // waiting is drawn before anything else (null: nothing).
    void (*flushWorld)(void* data) = nullptr;
    void* flushWorldData = nullptr;

private:
    static void DeleteLayer(SceneLayer* layer);
};

// Context of MoveLightToWorld: the first word is not read.
struct MoveLightContext {
    void* unused = nullptr;
    Scene* scene = nullptr;
    Clump* clump = nullptr;
};
// Light callback: moves a light of the clump into the scene's world on a
// copy of its frame hierarchy.
Light* MoveLightToWorld(Light* light, void* context);
// The sector render callback installed while a scene renders.
WorldSector* VisibleSectorRenderCallback(WorldSector* sector);
