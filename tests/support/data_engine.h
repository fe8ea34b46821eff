// The engine on the real driver over a hidden offscreen window with the
// plugins the game attaches and the PNG and BMP readers, run from a data
// folder (GeneratedData() for the whole set). Stopped, and the folder left,
// in reverse.
#pragma once

#include <filesystem>
#include <system_error>

#include "engine/src/image.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "tests/support/offscreen_engine.h"

class DataEngine {
public:
    bool Start(int width, int height, const std::filesystem::path& folder) {
        if (!Open(width, height, folder)) return false;
        return engine.StartEngine(0x400000) &&
               ImageRegisterFileFormat("png", PngReadImage, nullptr) &&
               ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    }
    // The folder and the window alone, for a test whose application starts
    // the engine itself.
    bool Open(int width, int height, const std::filesystem::path& folder) {
        std::filesystem::path here = std::filesystem::current_path();
        std::error_code failed;
        std::filesystem::current_path(folder, failed);
        if (failed) return false;
        previous = here;
        return engine.OpenWindow(width, height);
    }
    void Stop() {
        engine.Stop();
        if (!previous.empty()) std::filesystem::current_path(previous);
        previous.clear();
    }
    PlatformWindow* Window() const { return engine.window; }

private:
    OffscreenEngine engine;
    std::filesystem::path previous;
};
