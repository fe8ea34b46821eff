// The always-visible bar of the game screen: the cash and the storey in view,
// and buttons for the storey up and down (a new top storey after a
// confirmation), build mode, turning the piece or the camera, the message
// window and the game speed. It handles its own clicks: no click sound, and
// the click is left for the widgets after it.
#pragma once

#include <cstdint>

#include "game/ui/member_panels.h"
#include "game/ui/services.h"

class MainPanel;

class NavPanel : public MenuPanel, public NavPanelService {
public:
    explicit NavPanel(VornGame* game);
    ~NavPanel() override;

    void Update() override;
    void Draw();
    // No picture for the ground storey (or below); "lev<n + 1>.png" for
    // storeys 1 to 9.
    void SetStoreyPicture(int32_t storey) override;
    // The first speed button whose picture name holds `part` becomes the lit one.
    void SetLitSpeed(const char* part);

    static void OnStoreyUp(Button* button);
    static void OnStoreyDown(Button* button);
    static void OnRotateRight(Button* button);
    static void OnRotateLeft(Button* button);
    static void OnMessages(Button* button);
    static void OnPause(Button* button);
    static void OnSpeed1(Button* button);
    static void OnSpeed2(Button* button);
    static void OnSpeed3(Button* button);

    Button* litSpeedButton = nullptr;
    int8_t cameraTurn = 0;
    Picture* storeyPicture = nullptr;
};

// Build mode: every selection and menu closed, game state 32, the floor tool.
// The bar's button pressed in build mode leaves it instead. Null button: the
// game's key handler or a box's answer.
void EnterBuildMode(Button* button);
// Asks whether to leave for the front end; confirmed, the settings are
// written and the fade to the front end starts.
void ExitToFrontEnd(Button* button);
// Adds a storey on top of the map of the game and shows it.
void AddStoreyOnTop(VornGame* game);
