/*
 * Checks how the Direct3D 8 driver opens an adapter, lists and selects video modes, fills the
 * present parameters and starts and stops its device, against a fake Direct3D whose adapters are
 * plain data. A test writes caps, desktop, modes or depth formats into d3d->adapters, calls the
 * engine or the driver directly, then compares return values, the shared g_d3d8 and what the fake
 * recorded. Adapter data must be in place before the call that reads it, such as Open or a
 * sub-system switch. A full run goes from Open through an optional choice of mode to Start and
 * EngineStop.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8modes.h"
#include "tests/engine/driver/d3d8/d3d8_fixture.h"

namespace {

// Two control bits of the SSE register MXCSR: flush-to-zero is bit 15 and denormals-are-zero is
// bit 6. Both are expected while the device runs, and the earlier settings again after the stop.
constexpr uint32_t kFtz = 0x8000;
constexpr uint32_t kDaz = 0x0040;

// ---------------------------------------------------------------------------
// Present parameters, depth formats and behaviour flags

class PresentParameters : public D3D8EngineTest {
protected:
    // The base fixture has to be set up before Open can find the fake. A failed assertion in SetUp
    // keeps the test body from running, so the tests below can rely on an opened driver.
    void SetUp() override {
        D3D8EngineTest::SetUp();
        ASSERT_TRUE(Open());
    }
};

// Full screen, the rate sent is the smaller of the mode's and the requested one: 85 against
// 0xFFFFFFFF gives 85, against 60 gives 60, and against 0 gives 0.
TEST_F(PresentParameters, FullScreenAndWindowedFields) {
    struct Case {
        uint32_t flags;
        uint32_t modeRate;
        uint32_t requested;
        uint32_t windowed, swap, format, width, height, rate, interval;
    };
    // The desktop's format and size differ from those of the mode built in the loop, so a field
    // taken from the wrong source shows up.
    const D3DDISPLAYMODE desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    const Case cases[] = {
        // No request keeps the mode's rate; a lower request wins; 0 asks for the default.
        {1, 85, 0xFFFFFFFFu, 0, D3DSWAPEFFECT_FLIP, D3DFMT_R5G6B5, 800, 600, 85,
         D3DPRESENT_INTERVAL_IMMEDIATE},
        {1, 85, 60, 0, D3DSWAPEFFECT_FLIP, D3DFMT_R5G6B5, 800, 600, 60,
         D3DPRESENT_INTERVAL_IMMEDIATE},
        {1, 85, 0, 0, D3DSWAPEFFECT_FLIP, D3DFMT_R5G6B5, 800, 600, 0,
         D3DPRESENT_INTERVAL_IMMEDIATE},
        // Windowed: the desktop's format, no rate, and 1 x 1 for a window without area.
        {0, 85, 60, 1, D3DSWAPEFFECT_COPY, D3DFMT_X8R8G8B8, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " requested " << c.requested);
        // The request is a global input, not an argument, so it must be set before the call.
        g_d3d8.requestedRefreshRate = c.requested;
        // Zeroing keeps one row's results out of the next. Otherwise the windowed row could see
        // the presentation interval left by the full-screen row before it.
        std::memset(&g_d3d8.presentParameters, 0, sizeof g_d3d8.presentParameters);
        const D3D8CurrentMode mode = {800, 600, c.modeRate, D3DFMT_R5G6B5, 16, c.flags};
        D3D8FillPresentParameters(&mode, c.flags, &desktop);
        const D3DPRESENT_PARAMETERS& pp = g_d3d8.presentParameters;
        EXPECT_EQ(pp.Windowed, c.windowed);
        EXPECT_EQ(pp.SwapEffect, c.swap);
        EXPECT_EQ(pp.BackBufferFormat, c.format);
        EXPECT_EQ(pp.BackBufferCount, 1u);
        EXPECT_EQ(pp.BackBufferWidth, c.width);
        EXPECT_EQ(pp.BackBufferHeight, c.height);
        EXPECT_EQ(pp.FullScreen_RefreshRateInHz, c.rate);
        EXPECT_EQ(pp.FullScreen_PresentationInterval, c.interval);
        EXPECT_EQ(pp.EnableAutoDepthStencil, 1u);
    }
}

// A back buffer size of 0 x 0 makes Direct3D take the size of the window's client area, so the
// 1024 x 768 of the mode must not appear here.
TEST_F(PresentParameters, WindowWithAreaLeavesBackBufferSizeToTheDevice) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("t", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The driver holds its window as an opaque PlatformWindow pointer; in this build it is an
    // SDL_Window.
    g_d3d8.window = reinterpret_cast<PlatformWindow*>(window);
    const D3DDISPLAYMODE desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    const D3D8CurrentMode mode = {1024, 768, 60, D3DFMT_X8R8G8B8, 32, 0};
    D3D8FillPresentParameters(&mode, 0, &desktop);
    EXPECT_EQ(g_d3d8.presentParameters.BackBufferWidth, 0u);
    EXPECT_EQ(g_d3d8.presentParameters.BackBufferHeight, 0u);
    // The pointer is cleared before the window is destroyed, so that nothing that runs later
    // follows it to a dead window.
    g_d3d8.window = nullptr;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// For 32-bit back buffers the order is D24S8, D24X4S4, D32, D24X8: formats with stencil come
// before those without. After these, and at once for 16-bit back buffers, D15S1 is tried before
// D16.
TEST_F(PresentParameters, DepthFormatFallsBackInOrder) {
    struct Case {
        D3DFORMAT backBuffer;
        std::vector<D3DFORMAT> accepted; // empty: all
        D3DFORMAT expected;
        // The expected zDepth is the storage size of the format and not its count of depth bits:
        // D24X8 gives 32 and D15S1 gives 16.
        uint32_t stencil, zDepth;
    };
    const Case cases[] = {
        {D3DFMT_X8R8G8B8, {}, D3DFMT_D24S8, 1, 32},
        {D3DFMT_A8R8G8B8, {D3DFMT_D32, D3DFMT_D24X4S4}, D3DFMT_D24X4S4, 1, 32},
        {D3DFMT_X8R8G8B8, {D3DFMT_D24X8, D3DFMT_D32}, D3DFMT_D32, 0, 32},
        {D3DFMT_X8R8G8B8, {D3DFMT_D24X8}, D3DFMT_D24X8, 0, 32},
        // No 32-bit depth format: the 16-bit rule.
        {D3DFMT_X8R8G8B8, {D3DFMT_D15S1}, D3DFMT_D15S1, 1, 16},
        {D3DFMT_X8R8G8B8, {D3DFMT_D16}, D3DFMT_D16, 0, 16},
        {D3DFMT_R5G6B5, {}, D3DFMT_D15S1, 1, 16},
        // D16 is taken without a check.
        {D3DFMT_X1R5G5B5, {D3DFMT_D24S8}, D3DFMT_D16, 0, 16},
        // A desktop in another format gets no depth format.
        {D3DFMT_P8, {}, D3DFMT_UNKNOWN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "back buffer " << c.backBuffer << " expects " << c.expected);
        // The fake answers format checks from this list, so it has to be replaced before the
        // parameters are filled.
        d3d->adapters[0].depthFormats = c.accepted;
        const D3DDISPLAYMODE desktop = {1024, 768, 60, c.backBuffer};
        // The mode's depth field stays 0 in rows that expect 32, 16 and no depth format alike, so
        // the choice must come from the pixel format.
        const D3D8CurrentMode mode = {1024, 768, 60, c.backBuffer, 0, 0};
        D3D8FillPresentParameters(&mode, 0, &desktop);
        EXPECT_EQ(g_d3d8.presentParameters.AutoDepthStencilFormat, c.expected);
        EXPECT_EQ(g_d3d8.hasStencil, c.stencil);
        EXPECT_EQ(g_d3d8.zBufferDepth, c.zDepth);
    }
}

// The pure-device cap counts only together with hardware transform: alone it leaves 0x20, while
// both caps give 0x40 | 0x10 = 0x50.
TEST(D3D8Behaviour, FlagsFollowTransformAndPureDeviceCaps) {
    const struct {
        uint32_t devCaps, flags;
    } cases[] = {
        {0, 0x20},
        {D3DDEVCAPS_PUREDEVICE, 0x20},
        {D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0x40},
        {D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE, 0x50},
    };
    for (const auto& c : cases) {
        D3DCAPS8 caps{};
        caps.DevCaps = c.devCaps;
        EXPECT_EQ(D3D8BehaviourFlags(&caps), c.flags) << "caps " << c.devCaps;
    }
}

// ---------------------------------------------------------------------------
// Open, start and stop through the engine

TEST_F(D3D8EngineTest, OpenTakesFirstAdapterWithReadableCaps) {
    // Adapters 1 and 2 are both readable, so the result also shows that the search stops at the
    // first one that answers.
    d3d->adapters.resize(3);
    d3d->adapters[0].capsReadable = false;
    d3d->adapters[1].desktop = {1280, 1024, 75, D3DFMT_R5G6B5};
    ASSERT_TRUE(Open());
    EXPECT_EQ(EngineGetCurrentSubSystem(), 1);
    // The current mode after Open is the chosen adapter's desktop: R5G6B5 gives the depth 16, and
    // flags 0 means windowed.
    EXPECT_EQ(g_d3d8.currentMode.width, 1280u);
    EXPECT_EQ(g_d3d8.currentMode.depth, 16u);
    EXPECT_EQ(g_d3d8.currentMode.flags, 0u);
    EXPECT_EQ(EngineGetCurrentVideoMode(), 0);
}

TEST_F(D3D8EngineTest, OpenFailsWhenNoAdapterAnswers) {
    d3d->adapters[0].capsReadable = false;
    EXPECT_FALSE(Open());
    // A failed open must leave the engine where it was before, in the initialised state, with no
    // Direct3D object held.
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_INITIALISED);
    EXPECT_EQ(g_d3d8.direct3d, nullptr);
}

TEST_F(D3D8EngineTest, StartCreatesTheDeviceAndStopRestoresTheFloatingPointMode) {
    d3d->adapters[0].caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
    // With this cap the desktop can be used as a windowed mode, which is why Start, with no mode
    // chosen, is expected to ask for Windowed = 1.
    d3d->adapters[0].caps.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    // Read before Open, so the comparison after the stop covers whatever Open and Start change.
    const uint32_t before = _mm_getcsr();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Start());
    EXPECT_EQ(d3d->lastBehaviourFlags, 0x50u);
    EXPECT_EQ(d3d->lastParams.Windowed, 1u);
    EXPECT_EQ(g_d3d8.started, 1u);
    // The driver changes the floating-point mode only where it found SSE, so the two bits are
    // checked under the same condition.
    if (g_d3d8.sseFlag) {
        EXPECT_EQ(_mm_getcsr() & (kFtz | kDaz), kFtz | kDaz);
    }
    // A mode cannot be chosen while started.
    ASSERT_GE(EngineGetNumVideoModes(), 1);
    // The count just above has built the list and proved that entry 0 exists, so the refusal comes
    // from the started state and not from a bad index.
    EXPECT_FALSE(EngineSetVideoMode(0));
    // Four dynamic buffers of 256 KB with hardware transform and lighting.
    EXPECT_EQ(Device()->Count("CreateVertexBuffer"), 4);

    ASSERT_TRUE(EngineStop());
    // Control bits as before (the low six bits are sticky exception flags).
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, before & ~0x3Fu);
    // The stop also drops the mode list, so indices and counts from before it must not be relied
    // on until the list has been built again.
    EXPECT_EQ(g_d3d8.device, nullptr);
    EXPECT_EQ(g_d3d8.started, 0u);
    EXPECT_EQ(g_d3d8.modeList, nullptr);
}

// Open accepts a P8 desktop. The failure comes at Start, because the depth choice yields
// D3DFMT_UNKNOWN for that format, and the engine stays opened instead of falling back further.
TEST_F(D3D8EngineTest, StartFailsWithoutADepthFormat) {
    d3d->adapters[0].desktop = {1024, 768, 60, D3DFMT_P8};
    ASSERT_TRUE(Open());
    EXPECT_FALSE(Start());
    EXPECT_EQ(g_d3d8.started, 0u);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_OPENED);
}

TEST_F(D3D8EngineTest, FullScreenStartAsksForTheRequestedRate) {
    d3d->adapters[0].caps.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    // The three rates merge into one full-screen entry at 100 Hz. With the windowed desktop as
    // entry 0 the list has 2 entries, and index 1 is the full-screen one.
    d3d->adapters[0].modes = {{800, 600, 60, D3DFMT_X8R8G8B8},
                              {800, 600, 100, D3DFMT_X8R8G8B8},
                              {800, 600, 85, D3DFMT_X8R8G8B8}};
    ASSERT_TRUE(Open());
    ASSERT_EQ(EngineGetNumVideoModes(), 2);
    ASSERT_TRUE(EngineSetVideoMode(1));
    // 85 is offered by the adapter, so the request is kept as it is. Start then sends the smaller
    // of 100, the entry's merged rate, and 85.
    D3D8SetRefreshRate(85);
    ASSERT_TRUE(Start());
    EXPECT_EQ(d3d->lastParams.Windowed, 0u);
    EXPECT_EQ(d3d->lastParams.FullScreen_RefreshRateInHz, 85u);
    EXPECT_EQ(d3d->lastParams.BackBufferWidth, 800u);
    EXPECT_EQ(d3d->lastParams.SwapEffect, D3DSWAPEFFECT_FLIP);
}

// ---------------------------------------------------------------------------
// Mode list

struct ModeListCase {
    const char* name;
    D3DDISPLAYMODE desktop;
    // D3DCAPS2_CANRENDERWINDOWED allows a windowed desktop entry; 0 leaves the list with
    // full-screen modes alone.
    uint32_t caps2;
    std::vector<D3DDISPLAYMODE> modes;
    // The expected list is in index order. The last value of an entry is its flags: 0 for the
    // windowed desktop, 1 for full screen.
    std::vector<D3D8ModeEntry> expected;
};

// Modes merge when width, height and format agree, and the highest rate wins while the entry keeps
// the place of its first appearance. The windowed entry takes no part: a desktop of 1024 x 768 at
// 60 stays at 60 beside a full-screen entry at 75. Without a windowed entry, index 0 is merged
// like the others, so 640 x 480 rises from 60 to 72.
TEST_F(D3D8EngineTest, ModeListMergesRatesAndPutsTheDesktopFirst) {
    constexpr D3DFORMAT X8 = D3DFMT_X8R8G8B8, R5 = D3DFMT_R5G6B5;
    const ModeListCase cases[] = {
        {"rates merge to the highest",
         {1024, 768, 60, X8},
         D3DCAPS2_CANRENDERWINDOWED,
         {{640, 480, 60, X8}, {640, 480, 85, X8}, {640, 480, 75, X8}},
         {{1024, 768, 60, X8, 0}, {640, 480, 85, X8, 1}}},
        {"one entry per format",
         {1024, 768, 60, X8},
         D3DCAPS2_CANRENDERWINDOWED,
         {{640, 480, 60, X8}, {640, 480, 60, R5}, {800, 600, 70, R5}},
         {{1024, 768, 60, X8, 0},
          {640, 480, 60, X8, 1},
          {640, 480, 60, R5, 1},
          {800, 600, 70, R5, 1}}},
        {"the desktop is listed again full screen",
         {1024, 768, 60, X8},
         D3DCAPS2_CANRENDERWINDOWED,
         {{1024, 768, 60, X8}, {1024, 768, 75, X8}},
         {{1024, 768, 60, X8, 0}, {1024, 768, 75, X8, 1}}},
        {"no windowed rendering: full-screen modes only, merged into entry 0",
         {1024, 768, 60, X8},
         0,
         {{640, 480, 60, X8}, {800, 600, 60, X8}, {640, 480, 72, X8}},
         {{640, 480, 72, X8, 1}, {800, 600, 60, X8, 1}}},
        {"a desktop format the device cannot draw has no windowed entry",
         {1024, 768, 60, D3DFMT_P8},
         D3DCAPS2_CANRENDERWINDOWED,
         {{640, 480, 60, X8}},
         {{640, 480, 60, X8, 1}}},
    };
    ASSERT_TRUE(Open());
    for (const ModeListCase& c : cases) {
        SCOPED_TRACE(c.name);
        d3d->adapters[0].desktop = c.desktop;
        g_d3d8.caps.Caps2 = c.caps2; // read at open; the sub-system switch keeps it
        d3d->adapters[0].modes = c.modes;
        ASSERT_TRUE(EngineSetSubSystem(0)); // re-reads the adapter and rebuilds the list
        // This count request builds the list from the modes just assigned, and the entry queries
        // below read that list.
        ASSERT_EQ(EngineGetNumVideoModes(), static_cast<int32_t>(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const D3D8ModeEntry& e = c.expected[i];
            VideoMode m{};
            ASSERT_NE(EngineGetVideoModeInfo(&m, static_cast<int32_t>(i)), nullptr);
            EXPECT_EQ(m.width, static_cast<int32_t>(e.width)) << "entry " << i;
            EXPECT_EQ(m.height, static_cast<int32_t>(e.height)) << "entry " << i;
            EXPECT_EQ(m.refreshRate, static_cast<int32_t>(e.refreshRate)) << "entry " << i;
            EXPECT_EQ(m.flags, e.flags) << "entry " << i;
            // VideoMode carries no Direct3D format, so depth and raster format are compared
            // through the driver's own conversions.
            EXPECT_EQ(m.depth, static_cast<int32_t>(D3D8FormatDepth(e.format))) << "entry " << i;
            EXPECT_EQ(m.format, D3D8FormatToRasterFormat(e.format)) << "entry " << i;
        }
        VideoMode m{};
        // Valid indices run from 0 to count - 1; the count itself and -1 are the nearest values
        // outside on either side.
        EXPECT_EQ(EngineGetVideoModeInfo(&m, static_cast<int32_t>(c.expected.size())), nullptr);
        EXPECT_EQ(EngineGetVideoModeInfo(&m, -1), nullptr);
    }
}

TEST_F(D3D8EngineTest, SelectingAModeCopiesItsEntry) {
    d3d->adapters[0].caps.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    d3d->adapters[0].modes = {{800, 600, 75, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_R5G6B5}};
    ASSERT_TRUE(Open());
    // The list is built by the first count or information request.
    EXPECT_FALSE(EngineSetVideoMode(1));
    ASSERT_EQ(EngineGetNumVideoModes(), 3);
    // The three entries are the windowed desktop and the two modes in adapter order, so 3 is the
    // first index past the end.
    EXPECT_FALSE(EngineSetVideoMode(3));
    ASSERT_TRUE(EngineSetVideoMode(2));
    EXPECT_EQ(EngineGetCurrentVideoMode(), 2);
    EXPECT_EQ(g_d3d8.currentMode.width, 640u);
    EXPECT_EQ(g_d3d8.currentMode.refreshRate, 60u);
    EXPECT_EQ(g_d3d8.currentMode.depth, 16u);
    EXPECT_EQ(g_d3d8.currentMode.flags, 1u);
    VideoMode m{};
    // Entry 1 is read while entry 2 is selected: a query describes the entry asked for, not the
    // current mode.
    ASSERT_NE(EngineGetVideoModeInfo(&m, 1), nullptr);
    EXPECT_EQ(m.depth, 32);
    EXPECT_EQ(m.format, 0x600);
}

// The adapter's rates limit the request. With 60, 72 and 100 on offer, 85 becomes 72; a request of
// 50 lies below both 60 and 75 and becomes 0, which asks for the default rate.
TEST_F(D3D8EngineTest, RefreshRateIsTheHighestNotAboveTheRequest) {
    struct Case {
        std::vector<uint32_t> rates;
        uint32_t request, expected;
    };
    const Case cases[] = {
        {{60, 72, 100}, 85, 72}, {{60, 60}, 85, 60}, {{60, 85, 100}, 85, 85},
        {{60, 75}, 50, 0},       {{60, 75}, 0, 0},
    };
    ASSERT_TRUE(Open());
    for (const Case& c : cases) {
        d3d->adapters[0].modes.clear();
        // The width grows by 160 before each push (800, 960, 1120), so equal formats do not merge
        // and each rate keeps its own entry.
        uint32_t w = 640;
        for (uint32_t r : c.rates)
            d3d->adapters[0].modes.push_back({w += 160, 600, r, D3DFMT_X8R8G8B8});
        // The switch makes the driver read the new modes; without it the request would be judged
        // by the previous row's rates.
        ASSERT_TRUE(EngineSetSubSystem(0));
        D3D8SetRefreshRate(c.request);
        EXPECT_EQ(g_d3d8.requestedRefreshRate, c.expected) << "request " << c.request;
    }
}

// ---------------------------------------------------------------------------
// Sub-systems and other requests

TEST_F(D3D8EngineTest, SubSystemsAreTheAdapters) {
    d3d->adapters.resize(2);
    // A description of 100 characters is longer than the name field takes. The copy is cut to 79
    // characters and must still end in a terminator, or the string comparison below would run on.
    d3d->adapters[1].description = std::string(100, 'x');
    d3d->adapters[1].desktop = {1600, 1200, 60, D3DFMT_X8R8G8B8};
    d3d->adapters[1].modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
    ASSERT_TRUE(Open());
    EXPECT_EQ(EngineGetNumSubSystems(), 2);
    SubSystemInfo info{};
    ASSERT_NE(EngineGetSubSystemInfo(&info, 0), nullptr);
    EXPECT_STREQ(info.name, "Fake adapter");
    ASSERT_NE(EngineGetSubSystemInfo(&info, 1), nullptr);
    EXPECT_EQ(std::string(info.name), std::string(79, 'x'));
    EXPECT_EQ(EngineGetSubSystemInfo(&info, 2), nullptr);

    // Switching also replaces the current mode with the new adapter's desktop, here 1600 wide.
    ASSERT_TRUE(EngineSetSubSystem(1));
    EXPECT_EQ(EngineGetCurrentSubSystem(), 1);
    EXPECT_EQ(g_d3d8.currentMode.width, 1600u);
    EXPECT_EQ(EngineGetNumVideoModes(), 1); // 0 caps: no windowed entry
    // An adapter past the count is refused and changes nothing.
    EXPECT_FALSE(EngineSetSubSystem(2));
    EXPECT_EQ(EngineGetCurrentSubSystem(), 1);
}

TEST_F(D3D8EngineTest, StandardFunctionsWriteOnlyTheSlotsGiven) {
    // A lambda without captures converts to a plain function pointer, so a slot that was left
    // alone can be recognised by comparing addresses.
    const StandardFunction sentinel = [](void*, void*, int32_t) { return true; };
    StandardFunction table[STANDARD_FUNCTION_COUNT];
    for (int32_t count : {1, 5, STANDARD_FUNCTION_COUNT}) {
        // Refilled for each count, since the round before has overwritten the first slots.
        for (StandardFunction& f : table) f = sentinel;
        ASSERT_TRUE(D3D8InstallStandardFunctions(table, nullptr, count));
        for (int32_t i = 0; i < STANDARD_FUNCTION_COUNT; ++i) {
            if (i < count) EXPECT_NE(table[i], sentinel) << "slot " << i << " of " << count;
            else EXPECT_EQ(table[i], sentinel) << "slot " << i << " of " << count;
        }
    }
    // The last round used the full count, so these slots hold what the driver installed.
    EXPECT_EQ(table[0], StubReturnFalse);
    EXPECT_EQ(table[STDFN_RENDER_ORDER_HINT], StubReturnFalse);
}

TEST_F(D3D8EngineTest, RequestsWithoutAnswerAndMaxTextureSize) {
    d3d->adapters[0].caps.MaxTextureWidth = 2048;
    d3d->adapters[0].caps.MaxTextureHeight = 4096;
    ASSERT_TRUE(Open());
    uint32_t size = 0;
    EXPECT_TRUE(D3D8SystemFunction(DEVICE_REQUEST_GET_MAX_TEXTURE_SIZE, &size, nullptr, 0));
    // The answer is one number for both directions, the larger of 2048 and 4096.
    EXPECT_EQ(size, 4096u);
    for (int32_t request : {9, 12, static_cast<int32_t>(DEVICE_REQUEST_BEGIN_STOP), 20})
        EXPECT_FALSE(D3D8SystemFunction(request, nullptr, nullptr, 0)) << request;
    // Focus needs a device.
    EXPECT_FALSE(D3D8SystemFunction(DEVICE_REQUEST_FOCUS, nullptr, nullptr, 1));
    // The leading :: is needed because the fixture has a member called Device that hides the type.
    const ::Device* record = D3D8GetDeviceRecord();
    EXPECT_EQ(record->gamma, 1.0f);
    EXPECT_EQ(record->zBufferNear, 0.0f);
    EXPECT_EQ(record->zBufferFar, 1.0f);
    // The engine reaches the driver through this pointer in its own device record, so it must be
    // in place once Open has succeeded.
    EXPECT_EQ(g_engine->device.systemFunction, D3D8SystemFunction);
}

} // namespace
