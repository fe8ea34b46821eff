// The benchmarks' start-up: a working folder, a hidden window on SDL video
// (offscreen unless SDL_VIDEODRIVER names another driver) and the engine on
// the Direct3D 8 driver over it, with the game's plugins or, for an engine
// benchmark, the few engine plugins it names. Without
// a window the engine runs on a stand-in driver that has no device. Stop (or
// the destructor) undoes what Start reached, in reverse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct PlatformWindow;
struct SDL_Window;
class TempDir;

struct BenchEngineOptions {
    // The hidden window; 0 x 0 opens no video.
    int32_t width = 64;
    int32_t height = 48;
    // The folder the run works in; none given: a fresh empty temporary
    // folder, removed at the end.
    std::filesystem::path folder = {};
    // False: the folder and the window alone, for a caller that starts the
    // engine its own way.
    bool engine = true;
    uint32_t initFlags = 0;
    uint32_t resourceArena = 0x1000000;
    // The game's plugins, attached between the engine's initialisation and
    // its opening (needs the window).
    bool gamePlugins = false;
    // An engine benchmark's own plugins, attached in order instead.
    std::vector<bool (*)()> plugins = {};
    // The PNG reader and the BMP reader and writer.
    bool imageFormats = false;
};

class BenchEngine {
public:
    BenchEngine();
    explicit BenchEngine(const BenchEngineOptions& options);
    ~BenchEngine();
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

    // False, with the step that failed on stderr, when one does.
    bool Start(const BenchEngineOptions& options);
    void Stop();

    bool Started() const { return started_; }
    PlatformWindow* Window() const { return window_; }
    // The same window as SDL's (the platform's handle is SDL's pointer).
    SDL_Window* SdlWindow() const { return reinterpret_cast<SDL_Window*>(window_); }

private:
    bool Fail(const char* what);

    PlatformWindow* window_ = nullptr;
    std::unique_ptr<TempDir> dir_;
    std::filesystem::path previous_;
    bool video_ = false;
    bool engine_ = false;
    bool started_ = false;
};

// The mall's benchmarks: the game's plugins and a 1 MB resource arena.
inline BenchEngineOptions MallBenchOptions() {
    return {.resourceArena = 0x100000, .gamePlugins = true};
}

// The engine alone, without a window, device or resource arena.
inline BenchEngineOptions HeadlessBenchOptions() {
    return {.width = 0, .height = 0, .resourceArena = 0};
}
