// Game controllers: the attached pads are opened once at start-up (at most
// eight) and a pad can stand in for the mouse through PadMouseAdapter.
#pragma once

#include <cstdint>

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

// The mouse record a pad drives (the layout of the shell's mouse event).
struct PadMouseEvent {
    float x;
    float y;
    float dx;
    float dy;
    int32_t shift;
    int32_t control;
};

// What the adapter drives: the application's mouse operations.
class PadMouseTarget {
  public:
    virtual ~PadMouseTarget() = default;
    virtual int32_t DispatchLeftButtonDown(PadMouseEvent* event) = 0;
    virtual int32_t DispatchRightButtonDown(PadMouseEvent* event) = 0;
    virtual int32_t OnLeftButtonUp(PadMouseEvent* event) = 0;
    virtual int32_t OnRightButtonUp(PadMouseEvent* event) = 0;
    virtual int32_t DispatchMouseMove(PadMouseEvent* event) = 0;
};

constexpr uint32_t PAD_LEFT_HELD = 0x400;
constexpr uint32_t PAD_RIGHT_HELD = 0x800;
constexpr uint32_t PAD_LEFT_CLICK = 0x1000;
constexpr uint32_t PAD_RIGHT_CLICK = 0x2000;

// A pad event: the second word holds the button flags; a move carries the
// stick's x and y.
struct PadEvent {
    uint32_t device;
    uint32_t buttons;
    float x;
    float y;
};

class PadMouseAdapter {
  public:
    explicit PadMouseAdapter(PadMouseTarget* application);
    int32_t OnButtonDown(const PadEvent* event);
    int32_t OnButtonUp(const PadEvent* event);
    int32_t OnMove(const PadEvent* event);

    PadMouseTarget* application;
    PadMouseEvent mouse{};
    int32_t leftPressed = 0;
    int32_t rightPressed = 0;
};
