#include "tools/mkdata/engineenv.h"

#include <SDL2/SDL.h>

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
    const bool started = EngineInit(nullptr, 0, 0x400000) && AttachGamePlugins() &&
                         EngineOpen(&params) && EngineStart() &&
                         ImageRegisterFileFormat("png", PngReadImage, nullptr) &&
                         ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    if (!started) {
        Shutdown();
        throw DataError("the engine does not start");
    }
}

EngineSession::~EngineSession() { Shutdown(); }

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

Stream* OpenMemoryWrite() { return StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr); }

std::vector<uint8_t> CloseMemoryWrite(Stream* stream) {
    StreamMemory out{};
    if (!StreamClose(stream, &out)) throw DataError("a memory stream does not close");
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

} // namespace mkdata
