// The engine on the real driver over a hidden offscreen window with the
// plugins the game attaches (world, animation, skinning, visibility sets,
// collision, user data, splines, clump owner, particles) and the PNG and BMP
// readers; undone in reverse.
#pragma once

#include <SDL2/SDL.h>

#include "app/framework/clumputil.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/tool/anim/anim.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"

// Brings up SDL video, a hidden OpenGL window and the engine with its plugins, giving up at the
// first step that fails. Start cleans up nothing itself; Stop looks at the engine state, the
// window and the video flag to undo just what was reached, so it also serves after a failed Start.
class GameEngine {
public:
    bool Start(int width, int height) {
        // SDL picks its video driver during initialisation, so the hint has to come first.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        video = true;
        window = SDL_CreateWindow("game engine", 0, 0, width, height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return false;
        D3D8SetCreateFunction(nullptr);
        D3D8SetWindowQuery(nullptr);
        Im3DSetDriver(D3D8GetIm3DDriver());
        EngineSetDriver(D3D8GetEngineDriver());
        EngineOpenParams params{window};
        // The && chain fixes the order: plugins attach between EngineInit and EngineOpen,
        // attachMore last of them, and the image readers register only once the engine has
        // started.
        return EngineInit(nullptr, 0, 0x400000) && WorldD3D8Attach() && AnimPluginAttach() &&
               HAnimPluginAttach() && SkinD3D8Attach() && PVSPluginAttach() &&
               CollisionPluginAttach() && UserDataPluginAttach() && SplinePluginAttach() &&
               RegisterClumpOwnerPlugin() && ParticleTankPluginAttach() && ParticlePluginAttach() &&
               (!attachMore || attachMore()) && EngineOpen(&params) && EngineStart() &&
               ImageRegisterFileFormat("png", PngReadImage, nullptr) &&
               ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    }
    void Stop() {
        // The state is read afresh for each check, so a started engine passes through all three
        // steps, while one that failed before opening needs only EngineTerm.
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        Im3DSetDriver(nullptr);
        // The engine was opened on this window, so the window goes after it.
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video = false;
    }

    SDL_Window* window = nullptr;
    // Set before the window is created, so Stop still releases SDL video when that creation fails.
    bool video = false;
    // Further plugins, attached before the engine opens.
    bool (*attachMore)() = nullptr;
};
