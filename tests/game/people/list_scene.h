// A world scene that is only its six people lists; it deletes what they
// still hold.
#pragma once

#include "app/framework/objlist.h"
#include "game/people/services.h"

// Keeps people in six lists and answers the rest of the scene interface with empty bodies or null.
// People on the lists belong to the scene, which deletes them in Clear and on destruction.
class ListScene : public WorldSceneService {
public:
    ~ListScene() override { Clear(); }
    void Clear() {
        for (ObjectList& list : lists) {
            while (ListedObject* o = list.head) {
                // Unlinked before deletion, so the list never points at a freed object.
                list.Remove(o);
                delete o;
            }
        }
    }
    void LoadObjects() override {}
    void PlaceSpawnPoints() override {}
    void Update() override {}
    void Render() override {}
    void SelectGroundFloorObjects() override {}
    void SelectTopFloorObjects() override {}
    void StepFloorObjects(int32_t) override {}
    const char* WorldPath() const override { return ""; }
    World* EngineWorld() const override { return nullptr; }
    // The list number is the array index, so it must be below 6.
    ObjectList* People(PersonList list) override { return &lists[list]; }
    ObjectList lists[6];
};
