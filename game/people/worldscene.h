// The game's scene: the level's world with its surroundings read from the
// level's objects file (sky, spawn points and their routes, traffic, smoke,
// scenery, storey origins), the six lists of people updated once a frame
// and removed when they ask to leave, and the per-storey water effects that
// follow the storey in view.
#pragma once

#include <cstdint>
#include <vector>

#include "app/framework/objlist.h"
#include "app/framework/scene.h"
#include "game/people/floorobjects.h"
#include "game/people/services.h"

class ModelObject;
class ParticleEffect;
class Path;
class TrafficManager;
struct Atomic;
struct Material;
struct PathNode;
struct Texture;

enum TransportKind : uint16_t {
    kTransportFoot = 0,
    kTransportBus = 1,
    kTransportCar = 2,
    kTransportTrain = 3
};

// A route from a spawn point to a place in the mall that the map keeps: its
// chain of path nodes (owned) and the place it leads to.
struct StoredRoute : ListedObject {
    ~StoredRoute() override;
    PathNode* nodes = nullptr;
    MallObject* destination = nullptr;
};

// Where people arrive from outside and leave again.
class SpawnPoint : public ListedObject {
public:
    SpawnPoint();
    ~SpawnPoint() override;
    SpawnPoint(const SpawnPoint&) = delete;
    SpawnPoint& operator=(const SpawnPoint&) = delete;

    // Frees every stored route and leaves the list empty.
    void ClearStoredRoutes();

    Vector3 position{};
    uint16_t kind = kTransportFoot;
    float heading = 0.0f;
    uint16_t entryBlock = 0;
    Path* route = nullptr;              // owned
    ObjectList* storedRoutes = nullptr; // of StoredRoute, owned
};

class WorldScene : public Scene, public WorldSceneService {
public:
    static constexpr float kPeopleStep = 0.001f;

    WorldScene(VornGame* game, const char* worldFile, Camera* subCamera);
    ~WorldScene() override;

    // The scene's water slots.
    void RemoveWaterEffect(void* effect) override;
    void* AddWaterEffect(Vector3* position) override;
    // Places the last water effect of the storey in view.
    void SetEffectPosition(Vector3* position) override { MoveWaterEffect(position); }
    void MoveWaterEffect(Vector3* position);
    void Render() override;
    void SetBeforeWorld(void (*callback)(void* data), void* data) override {
        beforeWorld = callback;
        beforeWorldData = data;
    }
    void SetBeforeTranslucent(void (*callback)(void* data), void* data) override {
        beforeTranslucent = callback;
        beforeTranslucentData = data;
    }
    void SetFlushWorld(void (*callback)(void* data), void* data) override {
        flushWorld = callback;
        flushWorldData = data;
    }
    // The surroundings' effects, then the storey lists from the storey in
    // view down to the ground.
    void RenderEffects();

    void LoadObjects() override;
    // The object rule of one atomic of the objects file.
    void ApplyObjectRule(Atomic* atomic);
    void PlaceSpawnPoints() override;
    void Update() override;
    void SetTrafficVisible(int32_t on) override;
    void SetDualTextureEffect(int32_t on) override;
    void CollectDualTextureMaterials();

    // Storey effect lists.
    void AddFloorObjectList() override { storeyEffects.Add(); }
    void SelectTopFloorObjects() override { storeyEffects.SelectTop(); }
    void SelectGroundFloorObjects() override { storeyEffects.SelectGround(); }
    void StepFloorObjects(int32_t up) override { storeyEffects.Step(up); }
    void ClearFloorObjects() override { storeyEffects.Clear(); }

    // What the game and map use.
    const char* WorldPath() const override { return worldFileName ? worldFileName : ""; }
    struct World* EngineWorld() const override {
        return world;
    }
    ObjectList* People(PersonList list) override;
    bool BasePoint(int32_t n, Vector3* origin, int16_t* rows, int16_t* columns) const override;
    ObjectList* CurrentLayer() override;
    void AddLayer() override { Scene::AddLayer(); }
    void SelectFirstLayer() override { Scene::SelectFirstLayer(); }
    void SelectNextLayer() override { Scene::SelectNextLayer(); }
    void SelectPreviousLayer() override { Scene::SelectPreviousLayer(); }
    void SelectLastLayer() override { Scene::SelectLastLayer(); }
    void DeleteCurrentLayer() override { Scene::DeleteCurrentLayer(); }
    void ResetSpawnRoutes() override;
    void ResetPeople() override;
    int32_t SpawnPointCount() const override;
    SpawnPoint* PickSpawnPoint(int32_t draw) const override;
    SpawnPoint* FirstSpawnPointOfKind(uint16_t kind) const override;

    // Removes a person that set its removal flag from its list, with the
    // counts and selections it leaves behind, and deletes it.
    void RemovePerson(PersonList list, ListedObject* person);
    // Whether the Details setting is on (on without settings).
    bool DetailsOn() const;

    VornGame* game = nullptr;
    float trafficTimer = 0.0f;
    ModelObject* skyModel = nullptr;
    TrafficManager* traffic = nullptr;
    struct DualTexture {
        Material* material;
        Texture* texture;
    };
    std::vector<DualTexture> dualTextureMaterials;
    std::vector<ParticleEffect*> sceneEffects;
    FloorObjectLists storeyEffects;
    ObjectList* shoppers = nullptr;
    ObjectList* maintStaff = nullptr;
    ObjectList* securityStaff = nullptr;
    ObjectList* personnelStaff = nullptr;
    ObjectList* criminals = nullptr;
    ObjectList* celebrities = nullptr;
    // The map files' people slot while this scene lives; owned.
    class MallMapPeople* mapPeople = nullptr;

private:
    void UpdatePeople(PersonList list);
};

// Makes the game build this scene for every level.
void InstallWorldSceneFactory();
