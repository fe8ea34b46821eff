// The engine on the driver over a small hidden window, with the world,
// collision, user-data and clump-owner plugins the mall's benchmarks use,
// run from a fresh temporary folder; undone in reverse after the derived
// run has freed what it made.
#pragma once

#include <unistd.h>

#include "app/framework/clumputil.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/engine.h"
#include "engine/tool/2d/gstate.h"
#include "engine/world/worldattach.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

struct BenchEngine {
    BenchEngine() {
        PlatformVideoOpen();
        window = PlatformWindowCreate("bench", 64, 48, PLATFORM_WINDOW_HIDDEN);
        EngineSetDriver(D3D8GetEngineDriver());
        EngineInit(nullptr, 0, 0x100000);
        WorldAttach();
        CollisionPluginAttach();
        UserDataPluginAttach();
        RegisterClumpOwnerPlugin();
        EngineOpenParams params{window};
        EngineOpen(&params);
        EngineStart();
        if (!getcwd(oldDir, sizeof oldDir)) oldDir[0] = 0;
        inFolder = chdir(dir.Path().c_str()) == 0;
    }
    ~BenchEngine() {
        // The next run opens the toolkit again.
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        EngineStop();
        EngineClose();
        EngineTerm();
        PlatformWindowDestroy(window);
        PlatformVideoClose();
        if (oldDir[0] && chdir(oldDir) != 0) oldDir[0] = 0;
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

    PlatformWindow* window = nullptr;
    TempDir dir;
    char oldDir[4096];
    bool inFolder = false;
};
