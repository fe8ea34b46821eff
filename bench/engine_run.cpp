/*
 * Brings up what a benchmark needs in stages, the working folder, then video and a window, then
 * the engine, and takes it down in reverse. Start records each stage in a member as it is reached,
 * and Stop reads those members, so a start that fails halfway can still be undone. A failed Start
 * leaves its stages up until Stop, the destructor or another Start.
 */
#include "bench/engine_run.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "platform/window/window.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/support/temp_dir.h"

BenchEngine::BenchEngine() = default;

BenchEngine::BenchEngine(const BenchEngineOptions& options) { Start(options); }

BenchEngine::~BenchEngine() { Stop(); }

// Returns false so that a failing step can report and leave Start in one statement.
bool BenchEngine::Fail(const char* what) {
    std::fprintf(stderr, "bench start-up: %s\n", what);
    return false;
}

bool BenchEngine::Start(const BenchEngineOptions& options) {
    Stop();
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    std::filesystem::path folder = options.folder;
    if (folder.empty()) {
        dir_ = std::make_unique<TempDir>();
        folder = dir_->Path();
    }
    std::filesystem::current_path(folder, error);
    if (error) return Fail("the working folder cannot be entered");

    const bool windowed = options.width > 0 && options.height > 0;
    if (windowed) {
        // The final 0 keeps a value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (!PlatformVideoOpen()) return Fail(PlatformWindowError());
        video_ = true;
        window_ =
            PlatformWindowCreate("bench", options.width, options.height, PLATFORM_WINDOW_HIDDEN);
        if (!window_) return Fail(PlatformWindowError());
    }

    if (options.engine) {
        if (windowed) EngineSetDriver(D3D8GetEngineDriver());
        else FakeDriver::Install();
        // Set before EngineInit, so Stop checks the engine's state even when a later step fails.
        engine_ = true;
        if (!EngineInit(nullptr, options.initFlags, options.resourceArena))
            return Fail("the engine does not initialise");
        if (options.gamePlugins && !AttachGamePlugins())
            return Fail("a plugin of the game's does not attach");
        for (bool (*attach)() : options.plugins)
            if (!attach()) return Fail("a plugin does not attach");
        EngineOpenParams params{window_};
        if (!EngineOpen(&params) || !EngineStart()) return Fail("the engine does not open");
        if (options.imageFormats && (!ImageRegisterFileFormat("png", PngReadImage, nullptr) ||
                                     !ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage)))
            return Fail("the image formats do not register");
    }
    started_ = true;
    return true;
}

void BenchEngine::Stop() {
    if (engine_) {
        // The next run opens the toolkit again.
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        // Each step is meant to lower the state to the one the next line tests: a started engine
        // passes through all three, one that was only initialised just the last.
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        engine_ = false;
    }
    if (window_) PlatformWindowDestroy(window_);
    window_ = nullptr;
    if (video_) PlatformVideoClose();
    video_ = false;
    // Leaves the temporary folder before dir_ lets go of it.
    if (!previous_.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        previous_.clear();
    }
    dir_.reset();
    started_ = false;
}
