// The framework's 3D scene, as far as models need it: the world (an empty box
// until a world file is read), the tree list and the water-effect hooks the
// game's scene supplies. Rendering, layers, lights and world files come with
// the rest of the scene.
#pragma once

#include "engine/src/plcore/vector.h"

class ObjectList;
struct World;

class Scene {
public:
    Scene();
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Water effects: none in the plain scene.
    virtual void RemoveWaterEffect(void* /*effect*/) {}
    virtual void* AddWaterEffect(Vector3* /*position*/) { return nullptr; }
    virtual void SetEffectPosition(Vector3* /*position*/) {}

    // A world boxed -100..100 on every axis; false when it cannot be made.
    bool CreateEmptyWorld();

    World* world = nullptr;
    // `TreeRecord`s of the tree clumps, drawn apart from the world.
    ObjectList* treeList = nullptr;
};
