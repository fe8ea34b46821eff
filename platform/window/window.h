// The program's window over SDL2: an OpenGL-capable window, its GL context,
// size and state queries, and the event pump. Nothing outside platform/ sees
// SDL. A PlatformWindow handle is the SDL window pointer itself, so a window
// handed through the D3D8 layer passes unchanged. Tests open the video system
// offscreen (no display needed).
#pragma once

#include <cstdint>

struct PlatformWindow;
using PlatformGLContext = void*;

// Opens the video system (counted; every successful open is closed once).
// Offscreen uses SDL's offscreen driver whatever SDL_VIDEODRIVER says. An
// open also sets the process's allocator to serve blocks up to
// kPlatformHeapBlockLimit bytes from its heap and to keep up to
// kPlatformHeapKept bytes of it free, unless the user set glibc's allocator
// (PlatformAllocatorSetByUser: in GLIBC_TUNABLES or its older variables).
constexpr int kPlatformHeapBlockLimit = 32 << 20;
constexpr int kPlatformHeapKept = 128 << 20;
bool PlatformAllocatorSetByUser();
bool PlatformVideoOpen();
bool PlatformVideoOpenOffscreen();
void PlatformVideoClose();

enum : uint32_t {
    PLATFORM_WINDOW_HIDDEN = 0x1,
    PLATFORM_WINDOW_RESIZABLE = 0x2,
};

// The window is made for OpenGL; null with the reason in PlatformWindowError.
PlatformWindow* PlatformWindowCreate(const char* title, int32_t width, int32_t height,
                                     uint32_t flags);
void PlatformWindowDestroy(PlatformWindow* window);
const char* PlatformWindowError();

// Client size in window units and in pixels; 0 x 0 for a null window.
void PlatformWindowGetSize(const PlatformWindow* window, int32_t* width, int32_t* height);
void PlatformWindowGetDrawableSize(const PlatformWindow* window, int32_t* width, int32_t* height);
void PlatformWindowSetSize(PlatformWindow* window, int32_t width, int32_t height);
bool PlatformWindowIsMinimised(const PlatformWindow* window);
bool PlatformWindowIsMaximised(const PlatformWindow* window);
void PlatformWindowShow(PlatformWindow* window, bool shown);
// Out of minimised or maximised.
void PlatformWindowRestore(PlatformWindow* window);

// A compatibility-profile OpenGL context, made current on creation.
PlatformGLContext PlatformWindowCreateGLContext(PlatformWindow* window);
bool PlatformWindowMakeCurrent(PlatformWindow* window, PlatformGLContext context);
void PlatformWindowDeleteGLContext(PlatformGLContext context);
void PlatformWindowSwap(PlatformWindow* window);

// One event taken from the pump.
enum class PlatformEventType : uint8_t {
    None,
    Quit,
    Resized, // x, y: the new client size
    Minimised,
    Restored,
    FocusGained,
    FocusLost,
    KeyDown, // key: the key code, scanCode: the PC scan code, repeat set for auto-repeat
    KeyUp,
    MouseMove, // x, y: position
    MouseDown, // x, y: position, button: 1 left, 2 middle, 3 right
    MouseUp,
    MouseWheel, // y: steps away from the user positive
    Character,  // character: one UTF-16 unit typed (8, 9, 13 and 27 come from their keys)
    DropFile,   // text: the dropped file's name, valid until the next poll
};

struct PlatformEvent {
    PlatformEventType type;
    bool repeat;
    uint8_t button;
    bool shift;   // with key and mouse events: the state of the shift keys
    bool control; // and of the control keys
    int32_t key;
    int32_t scanCode; // PC set-1 scan code, 0x80 added for extended keys; 0 when unknown
    int32_t x;
    int32_t y;
    char16_t character;
    const char* text;
};

// Takes the next event the layer knows; false when none is left (events of
// other kinds are dropped). While an event script is loaded, its events come
// first and the devices' own keyboard and mouse events are dropped.
bool PlatformWindowPollEvent(PlatformEvent* event);
// Waits up to timeoutMs for an event; false when none came.
bool PlatformWindowWaitEvent(PlatformEvent* event, uint32_t timeoutMs);
// Drops the keyboard and mouse events waiting in the devices' queue.
void PlatformWindowFlushInput();
// Queues a Quit event (what closing the window does).
void PlatformWindowPostQuit();

// The PC scan code (0x80 added for extended keys) of an SDL scan code, 0 when none.
int32_t PlatformScanCodeFromSdl(int32_t sdlScanCode);

// Window services of the shell.
void PlatformWindowSetTitle(PlatformWindow* window, const char* title);
// Full screen fills the screen at the screen's own size (no mode change); a
// frame of another size is shown through PlatformFitFrame. Without a display
// (offscreen) the window keeps its size.
bool PlatformWindowSetFullScreen(PlatformWindow* window, bool fullScreen);
bool PlatformWindowIsFullScreen(const PlatformWindow* window);

// Where a frame of one size is shown in a window of another: scaled by one
// factor to fill it with its aspect kept, centred, bars on the two sides or
// above and below. The identity when the sizes are equal.
struct PlatformFrameFit {
    int32_t frameWidth = 0, frameHeight = 0;
    int32_t x = 0, y = 0, width = 0, height = 0; // the drawn area in the window
    bool Identity() const {
        return x == 0 && y == 0 && width == frameWidth && height == frameHeight;
    }
};
PlatformFrameFit PlatformFitFrame(int32_t frameWidth, int32_t frameHeight, int32_t windowWidth,
                                  int32_t windowHeight);
// The frame pixel under a window pixel's middle (outside the frame over a bar).
void PlatformFitWindowToFrame(const PlatformFrameFit& fit, int32_t windowX, int32_t windowY,
                              int32_t* frameX, int32_t* frameY);
// The window pixel under a frame pixel's middle; mapped back it gives the
// same frame pixel whenever the frame is not shrunk.
void PlatformFitFrameToWindow(const PlatformFrameFit& fit, int32_t frameX, int32_t frameY,
                              int32_t* windowX, int32_t* windowY);
// Moves the pointer to a client position (with a script loaded only the
// script's pointer moves: no device event follows).
void PlatformWindowWarpMouse(PlatformWindow* window, int32_t x, int32_t y);
// Keeps the pointer inside the window (clipping) or lets it go.
void PlatformWindowConfineMouse(PlatformWindow* window, bool confined);
// Mouse events keep coming while a button is held outside the window.
void PlatformCaptureMouse(bool captured);
void PlatformShowSystemCursor(bool shown);

enum class PlatformMessageKind : uint8_t { Error, Warning, Information };
// A message box; on stderr when there is no display to show it on.
void PlatformShowMessageBox(PlatformMessageKind kind, const char* title, const char* text);

// The one clock of the loop, in microseconds (script waits included).
uint64_t PlatformClockMicroseconds();
// Milliseconds of the same clock, wrapping at 32 bits.
uint32_t PlatformClockMilliseconds();
// Manual: the clock stands still but for PlatformClockAdvance (runs with a
// fixed frame time); off again, it follows the performance counter.
void PlatformClockSetManual(bool manual);
void PlatformClockAdvance(uint64_t microseconds);

// Event scripts: a recorded input feed for headless runs, one command a line;
// '#' starts a comment. Numbers are decimal or 0x hexadecimal.
//   key down|up SCAN [repeat]   a key by its PC scan code
//   text UTF-8...               the characters after one space
//   move X Y                    the pointer to a client position
//   down|up BUTTON X Y          button 1 left, 2 middle, 3 right
//   wheel STEPS                 vertical wheel steps, positive away from the user
//   drop NAME                   a dropped file (the rest of the line)
//   focus lost|gained, minimise, restore, resize W H, quit
//   frame [N]                   N passes of the loop without events (1 when omitted)
//   wait MS                     the clock moves on MS milliseconds
// Loading replaces any script still running; false with the line and reason
// in PlatformEventScriptError when the text is malformed (nothing is loaded).
bool PlatformEventScriptLoad(const char* text, uint64_t size);
bool PlatformEventScriptLoadFile(const char* fileName);
const char* PlatformEventScriptError();
// Why one line of a script is malformed, or null when it would load.
const char* PlatformEventScriptLineError(const char* line);
void PlatformEventScriptClear();
// True while a script is loaded (even when all of it was read).
bool PlatformEventScriptActive();
// True when a loaded script has handed out all of its events and frames.
bool PlatformEventScriptFinished();
