#include "platform/window/window.h"

#include <SDL2/SDL.h>

namespace {
SDL_Window* Sdl(const PlatformWindow* window) {
    return reinterpret_cast<SDL_Window*>(const_cast<PlatformWindow*>(window));
}

uint32_t Flags(const PlatformWindow* window) {
    return window ? SDL_GetWindowFlags(Sdl(window)) : 0;
}

uint8_t Button(uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_RIGHT:
        return 3;
    default:
        return 0;
    }
}

// Fills out from one SDL event; false for kinds the layer does not pass on.
bool Translate(const SDL_Event& e, PlatformEvent* out) {
    *out = PlatformEvent{};
    switch (e.type) {
    case SDL_QUIT:
        out->type = PlatformEventType::Quit;
        return true;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out->type = PlatformEventType::Resized;
            out->x = e.window.data1;
            out->y = e.window.data2;
            return true;
        case SDL_WINDOWEVENT_MINIMIZED:
            out->type = PlatformEventType::Minimised;
            return true;
        case SDL_WINDOWEVENT_RESTORED:
            out->type = PlatformEventType::Restored;
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out->type = PlatformEventType::FocusGained;
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out->type = PlatformEventType::FocusLost;
            return true;
        case SDL_WINDOWEVENT_CLOSE:
            out->type = PlatformEventType::Quit;
            return true;
        default:
            return false;
        }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->type = e.type == SDL_KEYDOWN ? PlatformEventType::KeyDown : PlatformEventType::KeyUp;
        out->key = e.key.keysym.sym;
        out->repeat = e.key.repeat != 0;
        return true;
    case SDL_MOUSEMOTION:
        out->type = PlatformEventType::MouseMove;
        out->x = e.motion.x;
        out->y = e.motion.y;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->type = e.type == SDL_MOUSEBUTTONDOWN ? PlatformEventType::MouseDown
                                                  : PlatformEventType::MouseUp;
        out->button = Button(e.button.button);
        out->x = e.button.x;
        out->y = e.button.y;
        return true;
    case SDL_MOUSEWHEEL:
        out->type = PlatformEventType::MouseWheel;
        out->y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        return true;
    default:
        return false;
    }
}
} // namespace

bool PlatformVideoOpen() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // GL drivers are not made to be unloaded (Mesa leaves its tables behind),
    // so the first open keeps SDL video and the GL library loaded until the
    // process ends.
    static bool pinned = false;
    if (!pinned && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        SDL_GL_LoadLibrary(nullptr);
        pinned = true;
    }
    return true;
}

bool PlatformVideoOpenOffscreen() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    return PlatformVideoOpen();
}

void PlatformVideoClose() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

PlatformWindow* PlatformWindowCreate(const char* title, int32_t width, int32_t height,
                                     uint32_t flags) {
    uint32_t sdlFlags = SDL_WINDOW_OPENGL;
    if (flags & PLATFORM_WINDOW_HIDDEN) sdlFlags |= SDL_WINDOW_HIDDEN;
    if (flags & PLATFORM_WINDOW_RESIZABLE) sdlFlags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* w = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, width, height, sdlFlags);
    return reinterpret_cast<PlatformWindow*>(w);
}

void PlatformWindowDestroy(PlatformWindow* window) {
    if (window) SDL_DestroyWindow(Sdl(window));
}

const char* PlatformWindowError() { return SDL_GetError(); }

void PlatformWindowGetSize(const PlatformWindow* window, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (window) SDL_GetWindowSize(Sdl(window), &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void PlatformWindowGetDrawableSize(const PlatformWindow* window, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (window) SDL_GL_GetDrawableSize(Sdl(window), &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void PlatformWindowSetSize(PlatformWindow* window, int32_t width, int32_t height) {
    if (window) SDL_SetWindowSize(Sdl(window), width, height);
}

bool PlatformWindowIsMinimised(const PlatformWindow* window) {
    return (Flags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool PlatformWindowIsMaximised(const PlatformWindow* window) {
    return (Flags(window) & SDL_WINDOW_MAXIMIZED) != 0;
}

void PlatformWindowShow(PlatformWindow* window, bool shown) {
    if (!window) return;
    if (shown) SDL_ShowWindow(Sdl(window));
    else SDL_HideWindow(Sdl(window));
}

void PlatformWindowRestore(PlatformWindow* window) {
    if (window) SDL_RestoreWindow(Sdl(window));
}

PlatformGLContext PlatformWindowCreateGLContext(PlatformWindow* window) {
    if (!window) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    return SDL_GL_CreateContext(Sdl(window));
}

bool PlatformWindowMakeCurrent(PlatformWindow* window, PlatformGLContext context) {
    return SDL_GL_MakeCurrent(Sdl(window), context) == 0;
}

void PlatformWindowDeleteGLContext(PlatformGLContext context) {
    if (context) SDL_GL_DeleteContext(context);
}

void PlatformWindowSwap(PlatformWindow* window) {
    if (window) SDL_GL_SwapWindow(Sdl(window));
}

bool PlatformWindowPollEvent(PlatformEvent* event) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (Translate(e, event)) return true;
    }
    return false;
}

void PlatformWindowPostQuit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}
