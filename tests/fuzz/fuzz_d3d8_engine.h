// An engine on the Direct3D 8 layer in a hidden offscreen window, for fuzz
// targets whose readers need a started engine with a device.
#pragma once

#include <SDL2/SDL.h>
#include <stdlib.h>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/engine.h"

// Starts SDL video offscreen, a 64 x 64 window and the engine on it; `attach`
// (when given) registers plugins between EngineInit and EngineOpen.
inline bool FuzzD3D8EngineStart(SDL_Window** window, bool (*attach)() = nullptr) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    *window = SDL_CreateWindow("fuzz", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!*window) return false;
    D3D8SetCreateFunction(nullptr);
    EngineSetDriver(D3D8GetEngineDriver());
    EngineOpenParams params{*window};
    return EngineInit(nullptr, 0, 0x400000) && (!attach || attach()) && EngineOpen(&params) &&
           EngineStart();
}

// Stops, closes and ends the engine as far as it got, then drops the window.
inline void FuzzD3D8EngineStop(SDL_Window** window) {
    if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
    if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
    if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
    if (*window) SDL_DestroyWindow(*window);
    *window = nullptr;
}
