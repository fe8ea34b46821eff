/*
 * Keeps a table of opened SDL joysticks and turns pad events into mouse calls on the application.
 * Init empties the table, starts SDL's joystick subsystem and fills the slots from the front, so
 * slots 0 to count - 1 are in use; Shutdown undoes both. The adapter shares nothing with the
 * table: it works from the events it is handed and one mouse record of its own.
 */
#include "app/shell/controllers.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

GameControllerTable g_gameControllers{};

namespace {
// True while this code holds a reference on SDL's joystick subsystem, so each successful start
// gets one quit.
bool g_joystickOpen = false;
}

// A device that cannot be opened takes no slot and the enumeration goes on; storing the eighth
// returns 0 although that device is kept.
int32_t GameControllerFound(int32_t joystickIndex) {
    GameControllerTable& t = g_gameControllers;
    if (t.count >= GAME_CONTROLLER_MAX) return 0;
    SDL_Joystick* joystick = SDL_JoystickOpen(joystickIndex);
    if (joystick) {
        t.devices[t.count] = joystick;
        t.records[t.count].present = 1;
        t.records[t.count].usable = 1;
        ++t.count;
    }
    return t.count < GAME_CONTROLLER_MAX ? 1 : 0;
}

int32_t GameControllersInit() {
    GameControllersShutdown();
    if (!g_joystickOpen) {
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return 0;
        g_joystickOpen = true;
    }
    const int found = SDL_NumJoysticks();
    if (found < 0) return 0;
    for (int i = 0; i < found; ++i) {
        if (!GameControllerFound(i)) break;
    }
    // Every usable slot must hold a readable device.
    for (int32_t i = 0; i < g_gameControllers.count; ++i) {
        if (g_gameControllers.records[i].usable &&
            !SDL_JoystickGetAttached(static_cast<SDL_Joystick*>(g_gameControllers.devices[i])))
            return 0;
    }
    return 1;
}

void GameControllersShutdown() {
    // The devices must be closed before their subsystem quits; the memset below then resets the
    // count and the flags.
    for (void*& device : g_gameControllers.devices) {
        if (device) SDL_JoystickClose(static_cast<SDL_Joystick*>(device));
        device = nullptr;
    }
    std::memset(&g_gameControllers, 0, sizeof g_gameControllers);
    if (g_joystickOpen) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        g_joystickOpen = false;
    }
}

PadMouseAdapter::PadMouseAdapter(Application* app) : application(app) {}

// Held and click bits are tested independently: 0x1400 sets leftPressed and also sends a left
// click.
int32_t PadMouseAdapter::OnButtonDown(const PadEvent* event) {
    if (!application || !event) return 0;
    if (event->button & PAD_LEFT_HELD) leftPressed = 1;
    if (event->button & PAD_RIGHT_HELD) rightPressed = 1;
    if (event->button & PAD_LEFT_CLICK) application->DispatchLeftButtonDown(&mouse);
    if (event->button & PAD_RIGHT_CLICK) application->DispatchRightButtonDown(&mouse);
    return 1;
}

int32_t PadMouseAdapter::OnButtonUp(const PadEvent* event) {
    if (!application || !event) return 0;
    if (event->button & PAD_LEFT_HELD) leftPressed = 0;
    if (event->button & PAD_RIGHT_HELD) rightPressed = 0;
    if (event->button & PAD_LEFT_CLICK) application->OnLeftButtonUp(&mouse);
    if (event->button & PAD_RIGHT_CLICK) application->OnRightButtonUp(&mouse);
    return 1;
}

// The fabs keeps the sign that squaring would lose: x = 0.5 gives dx = -4, x = -1 gives 16.
int32_t PadMouseAdapter::OnMove(const PadEvent* event) {
    if (!application || !event) return 0;
    // The square of the deflection, against the stick's direction.
    mouse.dx = -16.0f * std::fabs(event->x) * event->x;
    mouse.dy = -16.0f * std::fabs(event->y) * event->y;
    application->DispatchMouseMove(&mouse);
    return 1;
}
