#include "app/framework/scene.h"

#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "engine/world/world.h"

Scene::Scene() {
    treeList = new ObjectList;
    CreateEmptyWorld();
}

Scene::~Scene() {
    if (world) WorldDestroy(world);
    world = nullptr;
    DeleteObjectList(treeList);
    treeList = nullptr;
}

bool Scene::CreateEmptyWorld() {
    const BoundingBox box{{100, 100, 100}, {-100, -100, -100}};
    world = WorldCreate(&box);
    return world != nullptr;
}
