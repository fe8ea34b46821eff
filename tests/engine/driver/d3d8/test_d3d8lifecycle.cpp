// The engine's life cycle on the real Direct3D 8 layer in an offscreen window.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8modes.h"
#include "engine/src/engine.h"

namespace {

// Takes the driver up through init, open, mode choice and start, then down in reverse. Each step
// builds on the one before, so most checks are fatal.
TEST(D3D8LifeCycle, OpenListModesStartWindowedAndClose) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window =
        SDL_CreateWindow("engine", 0, 0, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    // Clears any creation function set earlier, so the real Direct3D 8 is created and not a
    // substitute.
    D3D8SetCreateFunction(nullptr);
    EngineSetDriver(D3D8GetEngineDriver());
    ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
    EngineOpenParams params{window};
    ASSERT_TRUE(EngineOpen(&params));
    EXPECT_EQ(g_d3d8.window, reinterpret_cast<PlatformWindow*>(window));

    ASSERT_GE(EngineGetNumSubSystems(), 1);
    SubSystemInfo info{};
    ASSERT_NE(EngineGetSubSystemInfo(&info, 0), nullptr);
    EXPECT_GT(std::strlen(info.name), 0u);
    ASSERT_TRUE(EngineSetSubSystem(0));

    const int32_t count = EngineGetNumVideoModes();
    ASSERT_GE(count, 1);
    int32_t windowed = -1;
    for (int32_t i = 0; i < count; ++i) {
        VideoMode m{};
        ASSERT_NE(EngineGetVideoModeInfo(&m, i), nullptr);
        EXPECT_GT(m.width, 0);
        // Keeps the first mode that lacks the exclusive flag; the check on windowed < 0 stops
        // later ones from replacing it.
        if (!(m.flags & VIDEO_MODE_EXCLUSIVE) && windowed < 0) windowed = i;
    }
    // The desktop comes first, windowed.
    ASSERT_EQ(windowed, 0);
    ASSERT_TRUE(EngineSetVideoMode(windowed));
    EXPECT_EQ(EngineGetCurrentVideoMode(), windowed);
    // Asked for before the start, which must still succeed in a windowed mode.
    D3D8SetRefreshRate(85);

    ASSERT_TRUE(EngineStart());
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_STARTED);
    ASSERT_NE(g_d3d8.device, nullptr);
    // The windowed device takes the window's client area.
    EXPECT_EQ(g_d3d8.currentMode.width, 800u);
    EXPECT_EQ(g_d3d8.currentMode.height, 600u);
    EXPECT_NE(g_d3d8.presentParameters.AutoDepthStencilFormat, D3DFMT_UNKNOWN);
    EXPECT_EQ(g_d3d8.dynamicBuffers[0].size, D3D8_DYNAMIC_VERTEX_BUFFER_SIZE);

    ASSERT_TRUE(EngineStop());
    // Stopping gives up the device only. The Direct3D object stays until the engine is closed, as
    // checked next.
    EXPECT_EQ(g_d3d8.device, nullptr);
    ASSERT_TRUE(EngineClose());
    EXPECT_EQ(g_d3d8.direct3d, nullptr);
    ASSERT_TRUE(EngineTerm());

    // The window goes last because the engine was opened on it.
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
