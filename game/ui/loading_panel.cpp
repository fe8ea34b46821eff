/*
 * Shows loading progress as a series of lit buttons over a background picture. SetProgress
 * switches the buttons by their order in the child list, and Present draws one complete frame from
 * that state, so a caller sets the step first and presents afterwards. The buttons serve only as
 * lights: their handler is empty.
 */
#include "game/ui/loading_panel.h"

#include "app/framework/application.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "game/mall/vorngame.h"
#include "game/ui/member_panels.h"

namespace {

void NoAction(Button*) {}

constexpr ButtonSpec kLight{NoAction, 0, 0};
constexpr ButtonSpec kLights[LoadingPanel::kLights] = {kLight, kLight, kLight, kLight, kLight,
                                                       kLight, kLight, kLight, kLight, kLight,
                                                       kLight, kLight, kLight, kLight};

} // namespace

LoadingPanel::LoadingPanel(VornGame* owner, const char* backgroundFile, float px, float py,
                           const ButtonSpec* specs, int32_t specCount, int32_t isClickable,
                           int32_t isScaled)
    : Panel(owner, backgroundFile, px, py, specs, specCount, isClickable, isScaled), game(owner) {
    Reset();
}

void LoadingPanel::Reset() { SetProgress(0); }

void LoadingPanel::SetProgress(uint16_t s) {
    // k counts only children that carry a button: with s = 3 the first three lights go on and the
    // rest go off.
    int32_t k = 0;
    for (PanelChild* node = children; node; node = node->next) {
        if (!node->button) continue;
        ++k;
        const int32_t lit = k <= s ? 1 : 0;
        node->button->enabled = lit;
        node->button->hovered = lit;
    }
    // A step past the last light is stored as the number of lights: 20 becomes 14.
    step = s > k ? static_cast<uint16_t>(k) : s;
}

void LoadingPanel::Present() {
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    if (!camera) return;
    visible = 1;
    const uint8_t* bg = game->BackgroundColour();
    const RGBA colour{bg[0], bg[1], bg[2], bg[3]};
    CameraBeginUpdate(camera);
    CameraClear(camera, &colour, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    SetPanelRenderStates();
    if (background) background->Draw(camera, 0, 0);
    for (PanelChild* node = children; node; node = node->next) {
        PushButton* light = node->button;
        if (!light || !light->enabled) continue;
        // A light's position is relative to the panel, so it is shifted for the draw and shifted
        // back.
        light->x += x;
        light->y += y;
        light->Picture::Draw(camera, 0, 0);
        light->x -= x;
        light->y -= y;
    }
    CameraEndUpdate(camera);
    if (game->app) game->app->ShowFrame(camera);
}

LoadingPanelService* MakeLoadingPanel(VornGame* game, const char* picture) {
    return new LoadingPanel(game, picture, 0, 0, kLights, LoadingPanel::kLights, 0, 1);
}
