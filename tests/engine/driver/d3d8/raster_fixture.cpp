/*
 * Starts the engine on a hidden window for raster tests and undoes what a test changed. A raster
 * plugin with no data of its own counts constructions and destructions, and the difference is the
 * number of live rasters. Capabilities and display mode are saved after start and put back before
 * shutdown, as is the adapter pointer if a filter was placed in front of it. Test images are
 * collected in a list and destroyed at the end.
 */
#include "tests/engine/driver/d3d8/raster_fixture.h"

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rasterops.h"
#include "engine/src/plcore/err.h"

namespace {

constexpr uint32_t kCounterPluginId = 0x7F0001;
int64_t s_constructed = 0;
int64_t s_destructed = 0;

void* CountConstruct(void* object, int32_t, int32_t) {
    ++s_constructed;
    return object;
}
void* CountDestruct(void* object, int32_t, int32_t) {
    ++s_destructed;
    return object;
}

} // namespace

void D3D8RasterTest::SetUp() {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("rasters", 0, 0, 800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    D3D8SetCreateFunction(nullptr);
    EngineSetDriver(D3D8GetEngineDriver());
    ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
    ASSERT_GE(RasterRegisterPlugin(0, kCounterPluginId, CountConstruct, CountDestruct, nullptr), 0);
    EngineOpenParams params{window};
    ASSERT_TRUE(EngineOpen(&params));
    ASSERT_TRUE(EngineStart());
    savedCaps = g_d3d8.caps;
    savedMode = g_d3d8.currentMode;
    // Counting starts here, so rasters made during start-up don't show in LiveRasters; an error
    // left over from start-up is dropped by the next call.
    s_constructed = s_destructed = 0;
    TakeError();
}

void D3D8RasterTest::TearDown() {
    for (Image* image : images) ImageDestroy(image);
    images.clear();
    g_d3d8.caps = savedCaps;
    g_d3d8.currentMode = savedMode;
    if (filter) {
        // The real adapter goes back before the filter is deleted and before the engine stops, so
        // shutdown doesn't call through a dead pointer.
        g_d3d8.direct3d = filter->inner;
        delete filter;
        filter = nullptr;
    }
    if (EngineGetState() == ENGINE_STATE_STARTED) {
        D3D8RasterModuleClose();
        EngineStop();
    }
    if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
    if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

FormatFilter& D3D8RasterTest::Filter() {
    if (!filter) {
        filter = new FormatFilter(g_d3d8.direct3d);
        g_d3d8.direct3d = filter;
    }
    return *filter;
}

int64_t D3D8RasterTest::LiveRasters() { return s_constructed - s_destructed; }

int32_t D3D8RasterTest::TakeError() {
    EngineError e{};
    if (!ErrorGetAndClear(&e)) return 0;
    return e.code;
}

Image* D3D8RasterTest::MakeIndexedImage(int32_t width, int32_t height, int32_t depth) {
    Image* image = ImageCreate(width, height, depth);
    EXPECT_NE(ImageAllocatePixels(image), nullptr);
    // Depth 4 gives 16 palette entries and depth 8 gives 256; pixels take one byte each either
    // way.
    const int32_t entries = 1 << depth;
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t* e = image->palette + 4 * i;
        e[0] = static_cast<uint8_t>(i * 7);
        e[1] = static_cast<uint8_t>(255 - i);
        e[2] = static_cast<uint8_t>(i * 3 + 1);
        e[3] = 255;
    }
    // The remainder keeps each index inside the palette: at depth 4, x = 3 and y = 1 give 18 % 16
    // = 2.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image->pixels[y * image->stride + x] = static_cast<uint8_t>((x * 5 + y * 3) % entries);
    images.push_back(image);
    return image;
}
