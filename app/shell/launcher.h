// The launcher: a 640 x 480 picture window shown before the game where the
// player picks the graphics sub-system and the full-screen mode (two
// drop-down lists), the language (a page of three flags) and starts or
// quits. The choice is kept in the settings file and preselected next time.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/src/engine.h"

struct PlatformEvent;

// The engine calls the launcher makes (the engine's own by default).
struct LauncherEngine {
    int32_t (*numSubSystems)();
    SubSystemInfo* (*subSystemInfo)(SubSystemInfo* out, int32_t index);
    int32_t (*currentSubSystem)();
    bool (*setSubSystem)(int32_t index);
    int32_t (*numVideoModes)();
    VideoMode* (*videoModeInfo)(VideoMode* out, int32_t index);
    bool (*setVideoMode)(int32_t index);
};
const LauncherEngine& LauncherEngineDefault();

struct LauncherResult {
    int32_t width = 800; // the application's size: the mode's in full screen
    int32_t height = 600;
    int32_t fullScreen = 0;
    int32_t language = 0;
    int32_t declined = 0; // the player quit or closed the launcher
};

constexpr int32_t LAUNCHER_NONE = 17;
constexpr int32_t LAUNCHER_BITMAPS = 17;
constexpr int32_t LAUNCHER_RECTS = 11;
constexpr int32_t LAUNCHER_MAX_SUBSYSTEMS = 16;

// Button ids.
enum : int32_t {
    LAUNCHER_PLAY = 0,
    LAUNCHER_INSTALL = 1,
    LAUNCHER_OFFERS = 2,
    LAUNCHER_LANGUAGE = 3,
    LAUNCHER_QUIT = 4,
    LAUNCHER_ENGLISH = 5,
    LAUNCHER_FRENCH = 6,
    LAUNCHER_SPANISH = 7,
    LAUNCHER_UNINSTALL = 12,
};

// The dialog's pictures, hover state and pages.
struct LauncherButtons {
    int32_t count = 5; // buttons of the page shown: 5 main page, 3 language page
    int32_t hovered = LAUNCHER_NONE;
    int32_t chosenFlag = LAUNCHER_NONE;
    SDL_Surface* bitmaps[LAUNCHER_BITMAPS] = {};
    SDL_Rect rects[LAUNCHER_RECTS] = {};
    uint8_t installed = 0;

    void Create(const std::string& pictureFolder);
    void Destroy();
    // True when the button under the point changed (the window wants a repaint).
    bool Hover(int32_t x, int32_t y);
    void LoadBitmaps(const std::string& pictureFolder, int32_t language);
};

// A drop-down list: items with their data, the selection, open or closed.
struct LauncherCombo {
    SDL_Rect box{};
    std::vector<std::string> texts;
    std::vector<int32_t> data;
    int32_t selected = -1;
    bool open = false;
    bool shown = true;

    SDL_Rect ItemRect(int32_t item) const;
    // The item under the point of the open list, or -1.
    int32_t ItemAt(int32_t x, int32_t y) const;
};

class Launcher {
public:
    Launcher(const LauncherEngine& engine, std::string settingsFile, std::string pictureFolder);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The whole launcher: 1 when a mode was chosen and set, 0 otherwise.
    // Without `interactive` no window opens and the saved choice is played.
    int32_t Run(bool interactive, LauncherResult* result);

    // Called after each event has been handled and the window repainted.
    void (*eventHandled)(void* data, Launcher& launcher, const SDL_Event& event) = nullptr;
    void* eventData = nullptr;
    // Called once the window is first painted, with the window's own surface.
    void (*windowShown)(void* data, Launcher& launcher, SDL_Surface* window) = nullptr;
    void* shownData = nullptr;
    // Opens the offers page (an http or https address); xdg-open by default.
    bool (*openAddress)(const char* address) = nullptr;

    void FillCombos();
    void FillVideoModeList();
    void OnSubsystemChanged();
    void SaveVideoSettings();
    void SaveLanguage(int32_t language);
    void OnClick();
    void Paint(SDL_Surface* surface);
    // One event of the window; returns false once the dialog has ended.
    bool HandleEvent(const SDL_Event& event);

    SDL_Surface* Canvas() const { return canvas_; }
    const LauncherButtons& Buttons() const { return buttons_; }
    const LauncherCombo& SubSystemCombo() const { return subsystems_; }
    const LauncherCombo& ModeCombo() const { return modes_; }
    int32_t ChosenMode() const { return chosenMode_; }
    // True while the preselected mode only stands in for a saved mode the
    // display does not offer.
    bool StandIn() const { return standIn_; }
    int32_t Language() const { return language_; }
    int32_t CurrentSubSystem() const { return current_; }

private:
    void EndDialog(int32_t result);

    LauncherEngine engine_;
    std::string settingsFile_;
    std::string pictureFolder_;
    std::vector<SubSystemInfo> subsystemInfo_;
    int32_t current_ = 0;
    int32_t chosenMode_ = -1;
    int32_t language_ = 0;
    int32_t dialogResult_ = -1; // -1 while running
    bool swallowUp_ = false;    // the release of a click taken by a list
    // The saved mode is not listed: the preselection stands in for it this
    // run, and unless the player picks a mode the saved one is kept.
    bool standIn_ = false;
    LauncherButtons buttons_;
    LauncherCombo subsystems_;
    LauncherCombo modes_;
    SDL_Surface* canvas_ = nullptr;
};

// The launcher with the program's files ("./data/setup.bin", the pictures
// under "./data/launcher/"); `interactive` false takes the saved choice.
// While an event script is loaded (platform/window/window.h) the window takes
// the script's events, and a script that ends before a choice closes it.
int32_t RunLauncher(bool interactive, LauncherResult* result,
                    void (*windowShown)(void* data, Launcher& launcher,
                                        SDL_Surface* window) = nullptr,
                    void* shownData = nullptr);
// A script's event as the launcher window's event; false for other kinds.
bool LauncherEventFromScript(const PlatformEvent& in, SDL_Event* out);
// True when the command line asks to start without the launcher window.
bool LauncherSkipRequested(int argc, char** argv);
