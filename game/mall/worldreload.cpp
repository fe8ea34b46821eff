// Replacing the level's world when a map names another world than the one
// loaded: the mall is emptied, the scene made again on the new world and the
// map built afresh in it.
#include "app/framework/viewcamera.h"
#include "app/services/advertmanager.h"
#include "engine/src/camera.h"
#include "engine/src/textur.h"
#include "engine/world/worldobj.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"

void MallMap::LoadWorld(const char* worldPath) {
    VornGame* g = game;
    if (!g || !worldPath) return;
    // The adverts keep their level data; the browser never moves the
    // working directory, so no folder change is asked for.
    if (g->adverts) g->adverts->UnloadLevel(0, nullptr);
    Clear();
    if (g->camera && g->camera->camera)
        if (World* old = CameraGetWorld(g->camera->camera)) g->camera->RemoveFromWorld(old);
    delete g->worldScene;
    g->worldScene = nullptr;
    if (auto make = GetPeopleServiceFactories().worldScene) g->worldScene = make(g, worldPath, 0);
    TexDictionarySetCurrent(g->gameTextures);
    if (g->adverts) g->adverts->LoadLevel(0, nullptr);
    // The storeys stand on the new world's base points before the spawn
    // points look for their entry blocks.
    Build();
    if (g->worldScene) {
        g->worldScene->LoadObjects();
        g->worldScene->PlaceSpawnPoints();
    }
    g->PointPrototypesAtWorld();
    g->SetDefaultCamera();
    g->RefreshGroundTextures();
}
