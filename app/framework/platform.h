// What the framework needs of the operating system, given by the shell: the
// platform services and the system cursor, and the input records the shell
// hands to the application.
#pragma once

#include <cstdint>

struct Camera;
struct MemoryFunctions;

struct MouseEvent {
    float x = 0, y = 0;   // client position
    float dx = 0, dy = 0; // movement since the previous move
    int32_t shift = 0;
    int32_t control = 0;
};

struct KeyEvent {
    int32_t scanCode = 0;   // PC scan code, 0x80 added for extended keys
    int32_t keyCode = 0;    // the application's key code, 0xFF for none
    char16_t character = 0; // virtual-key code for keys, the character for characters
};

struct ResizeRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A game-pad event (the pad adapter fills it).
struct PadEvent {
    int32_t pad = 0;
    int32_t button = 0;
    float x = 0, y = 0;
};

using DebugPrintFunction = void (*)(int32_t, const char* text);

class Platform {
public:
    virtual ~Platform() = default;
    virtual void SetTitle(const char* text) = 0;
    virtual void ShowError(const char* text) = 0;
    virtual void ShowWarning(const char* text) = 0;
    virtual DebugPrintFunction GetDebugPrint() = 0;
    // Milliseconds of the loop's clock.
    virtual uint32_t GetTime() = 0;
    // A copy with the native separators, allocated with the engine's memory
    // functions; null when the allocation fails.
    virtual char* ToNativePath(const char* path) = 0;
    virtual void FreeNativePath(char* path) = 0;
    virtual char PathSeparator() = 0;
    virtual void ShowRaster(Camera* camera) = 0;
    // Non-zero when a video mode was chosen.
    virtual int32_t ChooseVideoMode() = 0;
    // Null: the engine keeps its own.
    virtual const MemoryFunctions* GetMemoryFunctions() = 0;
    virtual int32_t AfterEngineInit() = 0;
    virtual int32_t AfterImageFormats() = 0;
    // Ends the message loop after the current pass (platforms without a loop
    // ignore it).
    virtual void RequestQuit() {}
};

class PlatformCursor {
public:
    virtual ~PlatformCursor() = default;
    virtual void ShowCursor(int32_t show) = 0;
    // Moves the system pointer to a client position; the move it causes is
    // not passed on as a mouse move.
    virtual void SetCursorPosition(const float position[2]) = 0;
};
