// The engine on the real driver in a hidden window, with the game's plugins
// attached; undone in reverse.
#pragma once

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/engine.h"
#include "platform/window/window.h"

class OffscreenEngine {
public:
    bool Start(int32_t width = 64, int32_t height = 48) {
        return OpenWindow(width, height) && StartEngine(0x100000);
    }
    // The hidden window, the real driver chosen for the engine.
    bool OpenWindow(int32_t width, int32_t height) {
        if (!PlatformVideoOpen()) return false;
        video = true;
        window = PlatformWindowCreate("test", width, height, PLATFORM_WINDOW_HIDDEN);
        if (!window) return false;
        EngineSetDriver(D3D8GetEngineDriver());
        return true;
    }
    // The engine over the window with the game's plugins, opened and started.
    bool StartEngine(uint32_t arenaSize) {
        if (!EngineInit(nullptr, 0, arenaSize) || !AttachGamePlugins()) return false;
        EngineOpenParams params{window};
        return EngineOpen(&params) && EngineStart();
    }
    void Stop() {
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        if (window) PlatformWindowDestroy(window);
        window = nullptr;
        if (video) PlatformVideoClose();
        video = false;
    }
    PlatformWindow* window = nullptr;
    bool video = false;
};
