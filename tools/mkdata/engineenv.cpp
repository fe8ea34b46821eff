/*
 * Starts and stops the engine for a tool with no visible window, and gives it write streams that
 * collect their bytes in memory. The constructor brings up SDL video, a hidden window, the drivers
 * and then the engine itself, and Shutdown undoes this in reverse. OpenMemoryWrite and
 * CloseMemoryWrite work as a pair around a heap vector that the stream carries as its user data.
 */
#include "tools/mkdata/engineenv.h"

#include <SDL2/SDL.h>

#include <utility>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "tools/mkdata/output.h"

namespace mkdata {

EngineSession::EngineSession() {
    // SDL reads this hint when the video subsystem starts, so it has to be set before
    // SDL_InitSubSystem.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw DataError(std::string("no video for the engine: ") + SDL_GetError());
    }
    SDL_Window* window =
        SDL_CreateWindow("mkdata", 0, 0, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw DataError(std::string("no window for the engine: ") + SDL_GetError());
    }
    m_window = window;
    D3D8SetCreateFunction(nullptr);
    D3D8SetWindowQuery(nullptr);
    Im3DSetDriver(D3D8GetIm3DDriver());
    EngineSetDriver(D3D8GetEngineDriver());
    EngineOpenParams params{window};
    // The chain stops at the first step that fails, so the engine can be left in an early state.
    const bool started = EngineInit(nullptr, 0, 0x400000) && AttachGamePlugins() &&
                         EngineOpen(&params) && EngineStart() &&
                         ImageRegisterFileFormat("png", PngReadImage, nullptr) &&
                         ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    if (!started) {
        // A constructor that throws gets no destructor call, so the partial start is undone here.
        Shutdown();
        throw DataError("the engine does not start");
    }
}

EngineSession::~EngineSession() { Shutdown(); }

// The state is read again before each step, so a started engine falls through all three, while one
// that was only initialised goes straight to EngineTerm. The window goes last, as the engine was
// opened on it.
void EngineSession::Shutdown() {
    if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
    if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
    if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
    Im3DSetDriver(nullptr);
    if (m_window) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(m_window));
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        m_window = nullptr;
    }
}

namespace {
// The bytes of a stream for writing grow by doubling: the engine's memory
// stream grows by a fixed step, which copies a large model's bytes again and
// again where realloc cannot extend in place.
bool AppendBytes(void* userData, const void* buffer, uint32_t length) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(userData);
    const auto* from = static_cast<const uint8_t*>(buffer);
    bytes->insert(bytes->end(), from, from + length);
    return true;
}

void FreeBytes(void* userData) { delete static_cast<std::vector<uint8_t>*>(userData); }
} // namespace

Stream* OpenMemoryWrite() {
    const StreamCustom custom{FreeBytes, nullptr, AppendBytes, nullptr, new std::vector<uint8_t>};
    Stream* stream = StreamOpen(STREAM_TYPE_CUSTOM, STREAM_ACCESS_WRITE, &custom);
    if (!stream) {
        FreeBytes(custom.userData);
        throw DataError("a memory stream does not open");
    }
    return stream;
}

// Takes only a stream from OpenMemoryWrite, since the user data is read as its vector. The bytes
// are moved out before StreamClose because FreeBytes deletes that vector.
std::vector<uint8_t> CloseMemoryWrite(Stream* stream) {
    std::vector<uint8_t> bytes =
        std::move(*static_cast<std::vector<uint8_t>*>(stream->source.custom.userData));
    if (!StreamClose(stream, nullptr)) throw DataError("a memory stream does not close");
    return bytes;
}

} // namespace mkdata
