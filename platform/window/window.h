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
// Offscreen uses SDL's offscreen driver whatever SDL_VIDEODRIVER says.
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
    KeyDown, // key: the key code, repeat set for auto-repeat
    KeyUp,
    MouseMove, // x, y: position
    MouseDown, // x, y: position, button: 1 left, 2 middle, 3 right
    MouseUp,
    MouseWheel, // y: steps away from the user positive
};

struct PlatformEvent {
    PlatformEventType type;
    bool repeat;
    uint8_t button;
    int32_t key;
    int32_t x;
    int32_t y;
};

// Takes the next event the layer knows; false when none is left (events of
// other kinds are dropped).
bool PlatformWindowPollEvent(PlatformEvent* event);
// Queues a Quit event (what closing the window does).
void PlatformWindowPostQuit();
