// The engine on the real driver in a hidden window, with the world and
// collision plugins attached; undone in reverse.
#pragma once

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/src/engine.h"
#include "engine/world/worldattach.h"
#include "platform/window/window.h"

class OffscreenEngine {
public:
    bool Start(int32_t width = 64, int32_t height = 48) {
        if (!PlatformVideoOpen()) return false;
        window = PlatformWindowCreate("test", width, height, PLATFORM_WINDOW_HIDDEN);
        if (!window) return false;
        EngineSetDriver(D3D8GetEngineDriver());
        if (!EngineInit(nullptr, 0, 0x100000) || !WorldAttach() || !CollisionPluginAttach() ||
            (attachMore && !attachMore())) {
            return false;
        }
        EngineOpenParams params{window};
        return EngineOpen(&params) && EngineStart();
    }
    void Stop() {
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        if (window) PlatformWindowDestroy(window);
        window = nullptr;
        PlatformVideoClose();
    }
    PlatformWindow* window = nullptr;
    // Further plugins, attached before the engine opens.
    bool (*attachMore)() = nullptr;
};
