// The scenario information panel of a scenario game: the description, the
// cash and how much of the time allowed has passed.
#pragma once

#include <cstdint>

#include "game/ui/member_panels.h"

class Picture;
class VornGame;

class ScenarioInfoPanel : public MenuPanel {
public:
    static constexpr float kTimeBarPixels = 76.0f;

    // Centred on the screen, unscaled; hidden until shown.
    explicit ScenarioInfoPanel(VornGame* game);
    ~ScenarioInfoPanel() override;
    ScenarioInfoPanel(const ScenarioInfoPanel&) = delete;
    ScenarioInfoPanel& operator=(const ScenarioInfoPanel&) = delete;

    // Render pass: the panel, then with an active scenario its description,
    // the cash and the time bar.
    void Draw();
    // The button handler: hides the panel.
    static void OnClose(Button* button);
    // The months played drawn as pixels of 76 for the whole deadline; below
    // 0 when no bar is drawn (no deadline, or past it).
    static float TimeBarWidth(int32_t deadline, int32_t year, int32_t month);

    Picture* timeBar = nullptr;
};
