/*
 * Keeps the on/off switches and carries a change of one into the running game. The setters store
 * the value through Apply, and all but the sound effects one then push it to whatever exists at
 * that moment: the world scene, its lists of people, the sound manager, the map or the main panel.
 * A part that does not exist is passed over, and the stored value is still returned. Reading the
 * file only stores values, so the game itself changes when a setter is called.
 */
#include "game/application/gamesettings.h"

#include "app/framework/objlist.h"
#include "app/framework/setup.h"
#include "app/services/sound.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

namespace {

int32_t Apply(int32_t& field, int32_t value) {
    // Turning over sends every non-zero value to 0: a stored 5 becomes 0, and the next -1 makes it
    // 1.
    field = value == -1 ? (field == 0 ? 1 : 0) : value;
    return field;
}

constexpr int32_t kFrontEnd = 8;
constexpr int32_t kShadowShown = 4;

} // namespace

GameSettings::GameSettings(VornGame* owner) : game(owner) {
    Clear();
    Load();
}

void GameSettings::Load() {
    renderFloors = ReadSetupInt("Settings", "RenderFloors", 1);
    details = ReadSetupInt("Settings", "Details", 1);
    shadows = ReadSetupInt("Settings", "Shadows", 1);
    sfx = ReadSetupInt("Settings", "SFX", 1);
    music = ReadSetupInt("Settings", "Music", 1);
}

void GameSettings::Clear() { renderFloors = details = shadows = sfx = music = 0; }

int32_t GameSettings::SetDetails(int32_t on) {
    Apply(details, on);
    if (game && game->worldScene) {
        game->worldScene->SetTrafficVisible(details);
        game->worldScene->SetDualTextureEffect(details);
    }
    return details;
}

int32_t GameSettings::SetSfx(int32_t on) { return Apply(sfx, on); }

int32_t GameSettings::SetShadows(int32_t on) {
    Apply(shadows, on);
    // In the front end only the value is kept; the people in the lists are left as they are.
    if (!game || game->state == kFrontEnd || !game->worldScene) return shadows;
    // Every list of people that carries shadows.
    static constexpr WorldSceneService::PersonList kLists[] = {
        WorldSceneService::kShoppers,  WorldSceneService::kMaintenance,
        WorldSceneService::kSecurity,  WorldSceneService::kPersonnel,
        WorldSceneService::kCriminals, WorldSceneService::kCelebrities};
    for (WorldSceneService::PersonList which : kLists) {
        ObjectList* list = game->worldScene->People(which);
        if (!list) continue;
        for (ListedObject* node = list->head; node; node = node->next) {
            if (auto* person = dynamic_cast<CharacterService*>(node))
                person->SetShadowMode(shadows ? kShadowShown : 0);
        }
    }
    return shadows;
}

int32_t GameSettings::SetMusic(int32_t on) {
    Apply(music, on);
    SoundManager* sounds = game ? game->sounds : nullptr;
    if (!sounds) return music;
    // The old track stops first in every case, so setting the switch on while music plays starts
    // the track again. In states other than 8, 16 and 32 it stays silent.
    sounds->StopMusic();
    if (music) {
        if (game->state == kFrontEnd) sounds->StartMusic(kFrontEndMusic);
        else if (game->state == 16 || game->state == 32) sounds->StartMusic(kGameMusic);
    }
    return music;
}

int32_t GameSettings::SetRenderFloors(int32_t on) {
    Apply(renderFloors, on);
    if (!game || game->state == kFrontEnd) return renderFloors;
    if (game->map) game->map->ShowStoreysBelow(renderFloors);
    if (game->mainPanel) {
        if (PromotionPanelService* promotions = game->mainPanel->Promotions())
            promotions->ShowObjects(renderFloors ? 1 : 0);
    }
    return renderFloors;
}
