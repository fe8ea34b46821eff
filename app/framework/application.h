// The framework's application: owns the engine's life cycle, the drawn mouse
// cursor and the client size, and receives every input event and frame from
// the shell through its virtual operations. Every event operation defaults to
// doing nothing and returning 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/framework/platform.h"
#include "engine/setup/gameplugins.h"

class Cursor;
struct Camera;

// Runs the steps in order and stops at the first failure, which is reported
// through the platform's debug print (when a platform is given).
bool AttachPluginList(std::span<const PluginAttachStep> steps, Platform* platform);

class Application {
public:
    Application(int32_t width, int32_t height);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual int32_t OnResize(const ResizeRect* rect);
    virtual int32_t ParseCommandLine(const char* text);
    virtual int32_t OpenFile(const char* path);
    virtual int32_t ReadDebugSettings();
    virtual int32_t OnLeftButtonDown(MouseEvent* event);
    virtual int32_t OnLeftButtonUp(MouseEvent* event);
    virtual int32_t OnMouseMove(MouseEvent* event);
    virtual int32_t AttachPlugins();
    virtual int32_t RegisterImageFormats();
    virtual int32_t OnRightButtonDown(MouseEvent* event);
    virtual int32_t OnRightButtonUp(MouseEvent* event);
    // The engine start sequence for the window; 1 on success. On failure the
    // engine is left terminated.
    virtual int32_t Start(void* window);
    virtual int32_t OnStarted(void* window);
    virtual int32_t CentreCursor(void* window);
    virtual int32_t Stop();
    virtual int32_t SelectVideoMode();
    virtual int32_t Update(float seconds);
    virtual int32_t OnKeyDown(KeyEvent* event);
    virtual int32_t OnKeyUp(KeyEvent* event);
    virtual int32_t OnChar(KeyEvent* event);
    virtual int32_t OnPadButtonDown(PadEvent* event);
    virtual int32_t OnPadButtonUp(PadEvent* event);
    virtual int32_t OnPadMove(PadEvent* event);
    virtual int32_t ShowFrame(Camera* camera);
    virtual int32_t OnMiddleButtonDown(MouseEvent* event);
    virtual int32_t OnMiddleButtonUp(MouseEvent* event);
    virtual int32_t OnMouseWheel(int32_t up);

    void DispatchMouseMove(MouseEvent* event) { OnMouseMove(event); }
    void DispatchLeftButtonDown(MouseEvent* event) { OnLeftButtonDown(event); }
    void DispatchMiddleButtonDown(MouseEvent* event) { OnMiddleButtonDown(event); }
    // The drawn cursor's position replaces the event's.
    void DispatchRightButtonDown(MouseEvent* event);

    // Longest command-line word passed on; longer words are cut.
    static constexpr size_t kMaxWordLength = 255;
    static constexpr uint32_t kResourceArenaSize = 0x400000;
    static constexpr uint32_t kRefreshRate = 85;

    const char* name = "3D Application";
    int32_t width;
    int32_t height;
    Cursor* cursor = nullptr;
    Platform* platform = nullptr;
    int32_t languageIndex = -1;

private:
    // Stop, close and terminate what the start reached.
    static void ShutEngine();
};
