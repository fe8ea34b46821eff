// The program's shell: the window, the engine start through the application,
// the message loop (an update per pass while active, one per 20 ms while
// inactive), input turned into the application's events, and the shut-down.
#pragma once

#include <cstdint>
#include <span>

#include "app/framework/application.h"
#include "app/framework/platform.h"

struct PlatformEvent;
struct PlatformWindow;

// The platform services the shell gives the framework.
class ShellPlatform final : public Platform {
public:
    void SetTitle(const char* text) override;
    void ShowError(const char* text) override;
    void ShowWarning(const char* text) override;
    DebugPrintFunction GetDebugPrint() override;
    uint32_t GetTime() override;
    char* ToNativePath(const char* path) override;
    void FreeNativePath(char* path) override;
    char PathSeparator() override { return '/'; }
    void ShowRaster(Camera* camera) override;
    int32_t ChooseVideoMode() override;
    const MemoryFunctions* GetMemoryFunctions() override { return nullptr; }
    int32_t AfterEngineInit() override { return 1; }
    int32_t AfterImageFormats() override { return 1; }
    void RequestQuit() override { quit = 1; }

    int32_t quit = 0; // set by the application to end the loop
    // How the video mode is chosen: 0 the window's mode stays, 1 the saved
    // choice (no window), 2 the launcher window.
    int32_t launcher = 0;
    Application* app = nullptr;
    PlatformWindow* window = nullptr;
    int32_t fullScreen = 0;
    int32_t declined = 0; // the player left the launcher without playing
    float lastMouseX = 0, lastMouseY = 0;
    const struct ShellOptions* options = nullptr;
};

// The system pointer as the drawn cursor moves it.
class ShellCursor final : public PlatformCursor {
public:
    void ShowCursor(int32_t show) override;
    void SetCursorPosition(const float position[2]) override;
    // Set once a position is known (a move or a warp): a move's movement is
    // measured from there. Before it the first move comes with none.
    int32_t havePosition = 0;
};

ShellPlatform* ShellGetPlatform();
ShellCursor* ShellGetCursor();

// The debug print of the platform: the text and a newline on stderr, unless silenced.
void ShellDebugPrint(int32_t, const char* text);
void ShellSetDebugSilence(bool silent);

// Recorded input fed to the loop in place of the window's events (the event
// script commands of platform/window/window.h): from a file or from text.
// False when it cannot be read or is malformed; ShellInputScriptError says why.
bool ShellLoadInputScriptFile(const char* fileName);
bool ShellLoadInputScript(const char* text, uint64_t size);
const char* ShellInputScriptError();
// Why one line of an input script is malformed, or null when it would load.
const char* ShellInputScriptLineError(const char* line);
// True while a loaded script still holds events or frames to hand out.
bool ShellInputScriptBusy();

struct ShellOptions {
    const char* commandLine = nullptr;
    // Updates after which the loop ends by itself; negative: no limit.
    int64_t frames = -1;
    const char* title = "Mall";
    bool hidden = false;
    int32_t launcher = 0; // as ShellPlatform::launcher
    bool introMovie = false;
    // Test runs only: every frame (and every pass of the intro movie) lasts
    // this many seconds on a clock that moves by nothing else; 0 keeps the
    // clock's own time, clamped.
    float fixedStep = 0.0f;
    // Test runs only: called with each intro movie picture before it is shown.
    void (*introPicture)(void* data, int64_t picture) = nullptr;
    void* introData = nullptr;
    // Test runs only: called once the launcher window is first shown, with
    // its pixels (0x00RRGGBB, rows top first) and the middle of its Play
    // button in the window.
    void (*launcherShown)(void* data, const uint32_t* pixels, int32_t width, int32_t height,
                          int32_t playX, int32_t playY) = nullptr;
    void* launcherData = nullptr;
};

// Longest step handed to Update, in seconds: a long stall (inactivity, a
// slow load) never comes back as one huge frame.
constexpr float kShellLargestStep = 0.1f;
// The inactive path's timer.
constexpr uint32_t kShellInactiveMs = 20;

// Runs the application from window creation to shut-down. 0 after a normal
// end and when the player left the launcher; 1 when the window or the start
// failed (after an error box).
int ShellRun(Application* app, const ShellOptions& options);

// The window position where a frame position is shown: the frame is scaled
// into the window to fit (full screen on a screen of another size), and the
// shell maps each mouse position back the same way.
void ShellFrameToWindow(float frameX, float frameY, int32_t* windowX, int32_t* windowY);

// The shell's work for one event, as the window procedure does it.
// Returns false for Quit.
bool ShellHandleEvent(Application* app, const PlatformEvent& event);
