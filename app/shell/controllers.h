// Game controllers: the attached pads are opened once at start-up (at most
// eight) and a pad can stand in for the mouse through PadMouseAdapter.
#pragma once

#include <cstdint>

#include "app/framework/application.h"
#include "app/framework/platform.h"

constexpr int32_t GAME_CONTROLLER_MAX = 8;

// One controller slot: both flags set when the device was opened.
struct GameControllerRecord {
    int32_t present;
    int32_t usable;
    uint8_t state[16];
    uint8_t extended[512];
};

struct GameControllerTable {
    int32_t count;
    void* devices[GAME_CONTROLLER_MAX]; // SDL joysticks
    GameControllerRecord records[GAME_CONTROLLER_MAX];
    GameControllerRecord spare[GAME_CONTROLLER_MAX];
};

extern GameControllerTable g_gameControllers;

// Opens every attached controller; 1 when each one found could be opened for
// reading, 0 when the joystick system is missing or a controller refused.
int32_t GameControllersInit();
// Takes the controller of a joystick index into the next slot; 0 stops the
// enumeration (eight held).
int32_t GameControllerFound(int32_t joystickIndex);
// Closes the opened devices and empties the table.
void GameControllersShutdown();

// Button flags of a pad event.
constexpr int32_t PAD_LEFT_HELD = 0x400;
constexpr int32_t PAD_RIGHT_HELD = 0x800;
constexpr int32_t PAD_LEFT_CLICK = 0x1000;
constexpr int32_t PAD_RIGHT_CLICK = 0x2000;

// Turns a pad into the application's mouse: buttons into clicks, the stick's
// x and y into movement.
class PadMouseAdapter {
public:
    explicit PadMouseAdapter(Application* application);
    int32_t OnButtonDown(const PadEvent* event);
    int32_t OnButtonUp(const PadEvent* event);
    int32_t OnMove(const PadEvent* event);

    Application* application;
    MouseEvent mouse{};
    int32_t leftPressed = 0;
    int32_t rightPressed = 0;
};
