/*
 * Runs the application from window creation to shut-down and stands between it and the platform
 * layer. ShellRun opens the video system, window and engine, plays the intro, then loops: a
 * waiting event goes through ShellHandleEvent, otherwise the application is updated. Mouse
 * positions are mapped from the window into the frame, which may be scaled and have bars. The
 * platform and cursor objects are single static instances shared by the loop, the event handler
 * and the framework's callbacks, so one application runs at a time.
 */
#include "app/shell/shell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/framework/cursor.h"
#include "app/framework/timer.h"
#include "app/shell/controllers.h"
#include "app/shell/intro_movie.h"
#include "app/shell/keycodes.h"
#include "app/shell/launcher.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "platform/sound/fsound.h"
#include "platform/window/window.h"

namespace {

ShellPlatform s_platform;
ShellCursor s_cursor;
bool s_debugSilent = false;
// Set between a successful start and the shut-down; resize events outside that span are not passed
// to the application.
int32_t g_started = 0;
// Follows the window's focus and decides whether the loop runs freely or at the inactive pace.
int32_t g_active = 1;

// Does nothing while inactive, so a resize in the background does not capture another program's
// pointer.
void ClipCursorToWindow() {
    if (g_active) PlatformWindowConfineMouse(s_platform.window, true);
}

void ReleaseClipping() { PlatformWindowConfineMouse(s_platform.window, false); }

// How the frame (the back buffer, or the application's size before there is
// one) shows in the window.
PlatformFrameFit WindowFit() {
    int32_t fw = s_platform.app ? s_platform.app->width : 0;
    int32_t fh = s_platform.app ? s_platform.app->height : 0;
    D3DSURFACE_DESC desc{};
    if (g_d3d8.backBuffer && SUCCEEDED(g_d3d8.backBuffer->GetDesc(&desc))) {
        fw = static_cast<int32_t>(desc.Width);
        fh = static_cast<int32_t>(desc.Height);
    }
    int32_t ww = 0, wh = 0;
    PlatformWindowGetSize(s_platform.window, &ww, &wh);
    // A window without a usable size is treated as being as large as the frame, which gives a
    // one-to-one fit.
    if (ww <= 0 || wh <= 0) ww = fw, wh = fh;
    return PlatformFitFrame(fw, fh, ww, wh);
}

// A window position as the frame position drawn there; over a bar, the
// nearest edge of the frame.
void WindowToFrame(int32_t wx, int32_t wy, float* fx, float* fy) {
    const PlatformFrameFit fit = WindowFit();
    // Without scaling the position passes through unclamped, so it may lie outside the frame.
    if (fit.Identity()) {
        *fx = static_cast<float>(wx);
        *fy = static_cast<float>(wy);
        return;
    }
    int32_t x = 0, y = 0;
    PlatformFitWindowToFrame(fit, wx, wy, &x, &y);
    *fx = static_cast<float>(std::clamp(x, 0, std::max(fit.frameWidth - 1, 0)));
    *fy = static_cast<float>(std::clamp(y, 0, std::max(fit.frameHeight - 1, 0)));
}

MouseEvent ButtonEvent(const PlatformEvent& e) {
    MouseEvent m;
    WindowToFrame(e.x, e.y, &m.x, &m.y);
    m.shift = e.shift ? 1 : 0;
    m.control = e.control ? 1 : 0;
    return m;
}

// The intro movie on the fixed step: each pass of its loop moves the clock on
// by one step, so the same pictures are drawn on every run.
void PlayIntroMovieFixedStep(const ShellOptions& options) {
    IntroVideo video;
    // The step in whole microseconds, rounded: 1/60 s becomes 16667. The main loop rounds the same
    // way.
    const auto step = static_cast<uint64_t>(options.fixedStep * 1e6f + 0.5f);
    video.clockData = const_cast<uint64_t*>(&step);
    // Reading this clock is what moves it, so time passes per call and not with the speed of the
    // machine. The lambda captures nothing, so it converts to a plain function pointer, and the
    // step arrives through the data pointer.
    video.clock = [](void* data) {
        PlatformClockAdvance(*static_cast<const uint64_t*>(data));
        return PlatformClockMicroseconds() / 1000;
    };
    video.frameData = const_cast<ShellOptions*>(&options);
    video.frameDrawn = [](void* data, int64_t picture, IDirect3DDevice8*) {
        const auto* o = static_cast<const ShellOptions*>(data);
        if (o->introPicture) o->introPicture(o->introData, picture);
    };
    video.Play(g_d3d8.device, IntroMoviePath().c_str(), s_platform.app->width,
               s_platform.app->height);
}

} // namespace

void ShellPlatform::SetTitle(const char* text) { PlatformWindowSetTitle(window, text); }

void ShellPlatform::ShowError(const char* text) {
    PlatformShowMessageBox(PlatformMessageKind::Error, "Application Error", text);
}

void ShellPlatform::ShowWarning(const char* text) {
    PlatformShowMessageBox(PlatformMessageKind::Warning, "Application Warning", text);
}

DebugPrintFunction ShellPlatform::GetDebugPrint() { return ShellDebugPrint; }

uint32_t ShellPlatform::GetTime() { return PlatformClockMilliseconds(); }

// Returns a new copy from the engine's allocator, to be released with FreeNativePath. The loop
// includes the terminating zero, and "a\b.txt" becomes "a/b.txt". Null comes back for a null path
// or when memory runs out.
char* ShellPlatform::ToNativePath(const char* path) {
    if (!path) return nullptr;
    const size_t length = std::strlen(path);
    auto* copy = static_cast<char*>(EngineMalloc(length + 1));
    if (!copy) return nullptr;
    for (size_t i = 0; i <= length; ++i) copy[i] = path[i] == '\\' ? '/' : path[i];
    return copy;
}

void ShellPlatform::FreeNativePath(char* path) {
    if (!path) return;
    EngineFree(path);
}

void ShellPlatform::ShowRaster(Camera* camera) { CameraShowRaster(camera, window, 0); }

void ShellFrameToWindow(float frameX, float frameY, int32_t* windowX, int32_t* windowY) {
    // Rounds down rather than towards zero, so -0.5 becomes -1 and positions left of or above the
    // frame keep their side.
    PlatformFitFrameToWindow(WindowFit(), static_cast<int32_t>(std::floor(frameX)),
                             static_cast<int32_t>(std::floor(frameY)), windowX, windowY);
}

// The launcher picks the sub-system and mode; in full screen the mode's size
// becomes the application's.
int32_t ShellPlatform::ChooseVideoMode() {
    // Returning 1 means start-up may go on; without a launcher the application's size stays as it
    // was.
    if (launcher == 0 || !app) return 1;
    LauncherResult result;
    result.width = app->width;
    result.height = app->height;
    // Hands the launcher's picture to the test callback. The pixels live only for the duration of
    // that call, so the receiver must copy what it wants to keep.
    const auto shown = [](void* data, Launcher& l, SDL_Surface* surface) {
        const auto* o = static_cast<const ShellOptions*>(data);
        if (!o || !o->launcherShown || !surface || SDL_LockSurface(surface) != 0) return;
        SDL_Surface* rgb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_UnlockSurface(surface);
        if (!rgb) return;
        std::vector<uint32_t> pixels(size_t(rgb->w) * size_t(rgb->h));
        for (int32_t y = 0; y < rgb->h; ++y)
            for (int32_t x = 0; x < rgb->w; ++x) {
                uint32_t p = 0;
                // Rows are stepped by pitch, which may be larger than width times 4, while the
                // copy is packed without gaps. The memcpy avoids an unaligned or aliased read.
                std::memcpy(&p, static_cast<const uint8_t*>(rgb->pixels) + y * rgb->pitch + x * 4,
                            4);
                // Drops the alpha byte: 0xFF102030 becomes 0x00102030.
                pixels[size_t(y) * size_t(rgb->w) + size_t(x)] = p & 0xFFFFFF;
            }
        const SDL_Rect& play = l.Buttons().rects[LAUNCHER_PLAY];
        o->launcherShown(o->launcherData, pixels.data(), rgb->w, rgb->h, play.x + play.w / 2,
                         play.y + play.h / 2);
        SDL_FreeSurface(rgb);
    };
    const int32_t chosen =
        RunLauncher(launcher == 2, &result, shown, const_cast<ShellOptions*>(options));
    // Stored before the early return, because ShellRun reads it to tell a player who left from a
    // failed start.
    declined = result.declined;
    if (!chosen) return 0;
    app->width = result.width;
    app->height = result.height;
    app->languageIndex = result.language;
    fullScreen = result.fullScreen;
    return 1;
}

void ShellCursor::ShowCursor(int32_t show) { PlatformShowSystemCursor(show != 0); }

void ShellCursor::SetCursorPosition(const float position[2]) {
    int32_t x = 0, y = 0;
    // The pointer is placed in window coordinates, so the frame position is mapped first.
    ShellFrameToWindow(position[0], position[1], &x, &y);
    PlatformWindowWarpMouse(s_platform.window, x, y);
    // Later moves are measured from where the pointer now is: the move the
    // warp itself may cause comes with none, and no real move is lost.
    WindowToFrame(x, y, &s_platform.lastMouseX, &s_platform.lastMouseY);
    havePosition = 1;
}

ShellPlatform* ShellGetPlatform() { return &s_platform; }
ShellCursor* ShellGetCursor() { return &s_cursor; }

void ShellDebugPrint(int32_t, const char* text) {
    if (!s_debugSilent && text) std::fprintf(stderr, "%s\n", text);
}

void ShellSetDebugSilence(bool silent) { s_debugSilent = silent; }

bool ShellLoadInputScriptFile(const char* fileName) {
    return PlatformEventScriptLoadFile(fileName);
}
bool ShellLoadInputScript(const char* text, uint64_t size) {
    return PlatformEventScriptLoad(text, size);
}
const char* ShellInputScriptError() { return PlatformEventScriptError(); }
const char* ShellInputScriptLineError(const char* line) {
    return PlatformEventScriptLineError(line);
}
// False both when no script is active and when one has run out.
bool ShellInputScriptBusy() {
    return PlatformEventScriptActive() && !PlatformEventScriptFinished();
}

bool ShellHandleEvent(Application* app, const PlatformEvent& e) {
    switch (e.type) {
    case PlatformEventType::Quit:
        return false;
    case PlatformEventType::Resized:
        ClipCursorToWindow();
        if (g_started) {
            // In full screen the window covers the screen and the frame keeps
            // the mode's size: that is the client size the application sees.
            ResizeRect rect{0, 0, e.x, e.y};
            if (s_platform.fullScreen) {
                const PlatformFrameFit fit = WindowFit();
                rect.width = fit.frameWidth;
                rect.height = fit.frameHeight;
            }
            app->OnResize(&rect);
        }
        break;
    case PlatformEventType::FocusGained:
        // The flag must be set before the call, since ClipCursorToWindow checks it.
        g_active = 1;
        ClipCursorToWindow();
        break;
    case PlatformEventType::FocusLost:
        ReleaseClipping();
        g_active = 0;
        break;
    case PlatformEventType::KeyDown:
    case PlatformEventType::KeyUp: {
        KeyEvent key;
        // The mask keeps the table index between 0 and 255.
        key.scanCode = e.scanCode & 0xFF;
        key.keyCode = g_keyCodeTable[static_cast<size_t>(key.scanCode)];
        key.character = VirtualKeyFromScanCode(key.scanCode);
        if (e.type == PlatformEventType::KeyDown) app->OnKeyDown(&key);
        else app->OnKeyUp(&key);
        break;
    }
    case PlatformEventType::Character: {
        // Only the character is filled in; the key fields keep their defaults.
        KeyEvent key;
        key.character = e.character;
        app->OnChar(&key);
        break;
    }
    case PlatformEventType::MouseMove: {
        float x = 0, y = 0;
        WindowToFrame(e.x, e.y, &x, &y);
        MouseEvent m;
        m.x = x;
        m.y = y;
        // The movement is measured in frame positions, not window ones: from 100 to 104 gives 4
        // even if the window is scaled and the pointer moved 8 there. Until a position is known
        // the movement keeps its default.
        if (s_cursor.havePosition) {
            m.dx = x - s_platform.lastMouseX;
            m.dy = y - s_platform.lastMouseY;
        }
        s_cursor.havePosition = 1;
        s_platform.lastMouseX = x;
        s_platform.lastMouseY = y;
        app->DispatchMouseMove(&m);
        break;
    }
    case PlatformEventType::MouseDown: {
        // Capture keeps mouse events coming when a drag leaves the window, so the release is not
        // missed.
        PlatformCaptureMouse(true);
        MouseEvent m = ButtonEvent(e);
        if (e.button == 1) app->DispatchLeftButtonDown(&m);
        else if (e.button == 2) app->DispatchMiddleButtonDown(&m);
        else if (e.button == 3) app->DispatchRightButtonDown(&m);
        break;
    }
    case PlatformEventType::MouseUp:
        PlatformCaptureMouse(false);
        // Releases carry no position: the application receives null and must not read an event
        // from it.
        if (e.button == 1) app->OnLeftButtonUp(nullptr);
        else if (e.button == 2) app->OnMiddleButtonUp(nullptr);
        else if (e.button == 3) app->OnRightButtonUp(nullptr);
        break;
    case PlatformEventType::MouseWheel:
        // The wheel is reduced to a direction, 1 for zero or positive and 0 for negative; the
        // distance is dropped.
        app->OnMouseWheel(e.y >= 0 ? 1 : 0);
        break;
    case PlatformEventType::DropFile:
        if (e.text) app->OpenFile(e.text);
        break;
    default:
        break;
    }
    return true;
}

// The options are kept by pointer for the whole run, and the launcher reads them through the
// platform object, so they must outlive this call.
int ShellRun(Application* app, const ShellOptions& options) {
    if (!app) return 1;
    app->platform = &s_platform;
    s_platform.app = app;
    s_platform.launcher = options.launcher;
    s_platform.options = &options;
    // The results of an earlier run are cleared first, as the platform object is static.
    s_platform.declined = 0;
    s_platform.fullScreen = 0;
    s_platform.quit = 0;
    s_cursor.havePosition = 0;
    g_active = 1;
    if (!PlatformVideoOpen()) {
        s_platform.ShowError("The video system could not be opened.");
        return 1;
    }
    // Created hidden, so the player does not see an empty window while the engine starts; it is
    // shown further down unless the options keep it hidden.
    s_platform.window =
        PlatformWindowCreate(options.title, app->width, app->height, PLATFORM_WINDOW_HIDDEN);
    if (!s_platform.window) {
        s_platform.ShowError(PlatformWindowError());
        PlatformVideoClose();
        return 1;
    }
    GameControllersInit();
    EngineSetDriver(D3D8GetEngineDriver());
    // A failed start undoes the steps above in reverse order and clears the window pointer before
    // returning.
    if (!app->Start(s_platform.window)) {
        GameControllersShutdown();
        PlatformWindowDestroy(s_platform.window);
        s_platform.window = nullptr;
        PlatformVideoClose();
        // Leaving the launcher ends the program quietly.
        if (s_platform.declined) return 0;
        s_platform.ShowError("The 3D engine could not be started.");
        return 1;
    }
    if (app->cursor) app->cursor->SetPlatformCursor(&s_cursor);
    s_cursor.ShowCursor(0);
    g_started = 1;
    if (s_platform.fullScreen) PlatformWindowSetFullScreen(s_platform.window, true);
    app->ParseCommandLine(options.commandLine);
    app->OnResize(nullptr);
    if (!options.hidden) PlatformWindowShow(s_platform.window, true);
    if (options.fixedStep > 0.0f) {
        // The manual clock has to be in place before the movie and the first update, so that both
        // count from it.
        PlatformClockSetManual(true);
        // Timers and the path search's budget run on the frame clock too.
        SetTimerClock(PlatformClockMilliseconds);
        // The music's end too comes after the same frames on every run.
        SoundUseManualClock(true);
        if (options.introMovie) PlayIntroMovieFixedStep(options);
    } else {
        PlayIntroMovie(options.introMovie ? 1 : 0, g_d3d8.device, app->width, app->height);
    }
    app->OnStarted(s_platform.window);
    // Input gathered during the start and the movie is thrown away, so a key pressed to skip the
    // movie does not reach the application.
    PlatformWindowFlushInput();
    app->CentreCursor(s_platform.window);
    PlatformCaptureMouse(true);
    ClipCursorToWindow();

    // Taken after the slow start-up work, so the first update does not count that time.
    uint64_t last = PlatformClockMicroseconds();
    int64_t frames = 0;
    // One frame: it works out the step, lets sound events arrive, then updates the application. A
    // stall of 0.35 s is cut to 0.1; with a fixed step the measured time is ignored and the clocks
    // are moved by that step instead.
    auto update = [&] {
        const uint64_t now = PlatformClockMicroseconds();
        float dt = static_cast<float>(now - last) * 1e-6f;
        if (dt > kShellLargestStep) dt = kShellLargestStep;
        if (options.fixedStep > 0.0f) {
            dt = options.fixedStep;
            PlatformClockAdvance(static_cast<uint64_t>(options.fixedStep * 1e6f + 0.5f));
            SoundAdvanceClock(options.fixedStep);
        }
        last = now;
        SoundDeliverEvents();
        app->Update(dt);
        // The count rises only when there is a limit: with 3, the third update ends the loop.
        if (options.frames >= 0 && ++frames >= options.frames) s_platform.quit = 1;
    };
    // A limit of 0 goes straight to the shut-down without one update.
    bool running = options.frames != 0;
    while (running && !s_platform.quit) {
        PlatformEvent event;
        // Events come first, one per pass, so an update runs only once the queue is empty.
        if (PlatformWindowPollEvent(&event)) {
            running = ShellHandleEvent(app, event);
        } else if (g_active) {
            update();
        } else {
            const uint64_t due = last + kShellInactiveMs * 1000;
            const uint64_t now = PlatformClockMicroseconds();
            // Rounded up to whole milliseconds: with 4200 microseconds left the wait is 5 ms.
            // Rounding down would wake early and spin on zero waits. An event ends the wait, and
            // last stays unchanged, so the next wait is only for the rest.
            const auto wait = static_cast<uint32_t>(due > now ? (due - now + 999) / 1000 : 0);
            if (PlatformWindowWaitEvent(&event, wait)) running = ShellHandleEvent(app, event);
            else update();
        }
    }

    // The pointer is given back before anything is torn down, while the window still exists.
    PlatformCaptureMouse(false);
    ReleaseClipping();
    s_cursor.ShowCursor(1);
    g_started = 0;
    // The application stops while its window and the controllers are still there; they go
    // afterwards, in the reverse of their creation.
    app->Stop();
    if (options.fixedStep > 0.0f) SoundUseManualClock(false);
    GameControllersShutdown();
    PlatformWindowDestroy(s_platform.window);
    s_platform.window = nullptr;
    PlatformVideoClose();
    if (options.fixedStep > 0.0f) {
        // The clocks are switched back last, so everything stopped above still ran on the manual
        // one, and a later run in the same process starts on normal time.
        SetTimerClock(nullptr);
        PlatformClockSetManual(false);
    }
    return 0;
}
