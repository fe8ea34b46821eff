/*
 * Brings the 3D engine up and down in a fixed order and supplies the default event handlers. Start
 * goes through initialise, attach plugins, open, select a video mode and start; a failure on the
 * way is undone by ShutEngine, while Stop undoes a complete start. The cursor lives only between
 * the two, because its picture needs a running engine. The platform object is optional in most
 * steps, but the default SelectVideoMode fails without it.
 */
#include "app/framework/application.h"

#include <new>
#include <string>

#include "app/framework/cursor.h"
#include "engine/driver/d3d8/d3d8modes.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "platform/profile/profile.h"

bool AttachPluginList(std::span<const PluginAttachStep> steps, Platform* platform) {
    const PluginAttachStep* refused = AttachPluginSteps(steps);
    if (refused && platform) {
        const std::string text =
            std::string("plugin attach failed: ") + (refused->name ? refused->name : "(unnamed)");
        platform->GetDebugPrint()(0, text.c_str());
    }
    return refused == nullptr;
}

Application::Application(int32_t width, int32_t height) : width(width), height(height) {}

Application::~Application() { delete cursor; }

int32_t Application::OnResize(const ResizeRect*) { return 1; }

int32_t Application::ParseCommandLine(const char* text) {
    if (!text) return 1;
    const char* p = text;
    while (*p) {
        char word[kMaxWordLength + 1];
        size_t length = 0;
        for (; *p && *p != ' '; ++p) {
            // The rest of a long word is still consumed, so it does not come back as a word of its
            // own.
            if (length < kMaxWordLength) word[length++] = *p;
        }
        word[length] = 0;
        if (length) OpenFile(word);
        if (*p == ' ') ++p;
    }
    return 1;
}

int32_t Application::OpenFile(const char*) { return 1; }

int32_t Application::ReadDebugSettings() {
    platform::GetPrivateProfileIntA("Debug Data", "DebugFile", 0, "./data/setup.bin");
    return 1;
}

int32_t Application::OnLeftButtonDown(MouseEvent*) { return 1; }
int32_t Application::OnLeftButtonUp(MouseEvent*) { return 1; }
int32_t Application::OnMouseMove(MouseEvent*) { return 1; }
int32_t Application::AttachPlugins() { return 1; }

// A failed "bmp" registration returns at once, and "png" is then not registered.
int32_t Application::RegisterImageFormats() {
    if (!ImageRegisterFileFormat("bmp", BmpReadImage, nullptr)) return 0;
    return ImageRegisterFileFormat("png", PngReadImage, nullptr) ? 1 : 0;
}

int32_t Application::OnRightButtonDown(MouseEvent*) { return 1; }
int32_t Application::OnRightButtonUp(MouseEvent*) { return 1; }

// Each test reads the state afresh, so one call walks down from wherever the start got to: a
// started engine passes all three steps, an opened one the last two.
void Application::ShutEngine() {
    if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
    if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
    if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
}

int32_t Application::Start(void* window) {
    const MemoryFunctions* memory = platform ? platform->GetMemoryFunctions() : nullptr;
    // Nothing is up yet, so a failure here needs no ShutEngine.
    if (!EngineInit(memory, 0, kResourceArenaSize)) return 0;
    if (platform) platform->AfterEngineInit();
    ReadDebugSettings();
    EngineOpenParams params{window};
    // The short circuit fixes the order: plugins must be attached before the engine opens, and the
    // mode is chosen on an opened engine.
    if (!AttachPlugins() || !EngineOpen(&params) || !SelectVideoMode()) {
        ShutEngine();
        return 0;
    }
    // Has to be set before EngineStart, which creates the display device.
    D3D8SetRefreshRate(kRefreshRate);
    if (!EngineStart()) {
        ShutEngine();
        return 0;
    }
    RegisterImageFormats();
    if (platform) platform->AfterImageFormats();
    // Running out of memory leaves `cursor` null and the start still succeeds, so users of
    // `cursor` must test it.
    cursor = new (std::nothrow) Cursor();
    return 1;
}

int32_t Application::OnStarted(void*) { return 1; }
int32_t Application::CentreCursor(void*) { return 1; }

int32_t Application::Stop() {
    // The cursor's picture is an engine raster: it goes while the engine is up.
    delete cursor;
    cursor = nullptr;
    EngineStop();
    EngineClose();
    EngineTerm();
    return 1;
}

int32_t Application::SelectVideoMode() { return platform && platform->ChooseVideoMode() ? 1 : 0; }

int32_t Application::Update(float) { return 1; }
int32_t Application::OnKeyDown(KeyEvent*) { return 1; }
int32_t Application::OnKeyUp(KeyEvent*) { return 1; }
int32_t Application::OnChar(KeyEvent*) { return 1; }
int32_t Application::OnPadButtonDown(PadEvent*) { return 1; }
int32_t Application::OnPadButtonUp(PadEvent*) { return 1; }
int32_t Application::OnPadMove(PadEvent*) { return 1; }

int32_t Application::ShowFrame(Camera* camera) {
    if (platform) platform->ShowRaster(camera);
    return 1;
}

int32_t Application::OnMiddleButtonDown(MouseEvent*) { return 1; }
int32_t Application::OnMiddleButtonUp(MouseEvent*) { return 1; }
int32_t Application::OnMouseWheel(int32_t) { return 1; }

// Overwrites the caller's event in place; without a cursor the coordinates go through as they
// came.
void Application::DispatchRightButtonDown(MouseEvent* event) {
    if (event && cursor) {
        event->x = cursor->GetPosition()[0];
        event->y = cursor->GetPosition()[1];
    }
    OnRightButtonDown(event);
}
