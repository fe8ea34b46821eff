// The loading screen: a picture with a row of lights that fill up while a
// level and its map load. The loading code draws and presents it directly
// between its steps.
#pragma once

#include <cstdint>

#include "app/framework/panel.h"
#include "game/ui/services.h"

class VornGame;

class LoadingPanel : public Panel, public LoadingPanelService {
public:
    static constexpr int32_t kLights = 14;

    LoadingPanel(VornGame* game, const char* backgroundFile, float x, float y,
                 const ButtonSpec* specs, int32_t specCount, int32_t clickable, int32_t scaled);
    ~LoadingPanel() override = default;

    // No light lit.
    void Reset();
    // Lights 1 to `step` (in legend order); the rest go out.
    void SetProgress(uint16_t step) override;
    // Clears the screen with the background colour, draws the picture and the
    // lit lights, and presents the frame; nothing without a camera.
    void Present() override;

    VornGame* game = nullptr;
    uint16_t step = 0;
};

// The game's loading panel: the picture at (0, 0), scaled, 14 lights.
LoadingPanelService* MakeLoadingPanel(VornGame* game, const char* picture);
