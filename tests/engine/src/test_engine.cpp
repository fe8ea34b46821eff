/*
 * Drives the engine through its life cycle against a fake driver and checks the state after the
 * calls, the requests the driver received and the order in which modules open and close. The
 * normal path is init, open, start, then stop, close, term, and the states 0 to 3 number the steps
 * on the way up. Tests climb to a starting state with Reach, make the calls under test, and leave
 * the way back down to TearDown. The engine, the fake driver and the module log are global, so
 * what one test leaves behind could be seen by the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/src/fake_driver.h"

namespace {

// Brings the engine down from whatever state the test body ended in, so a test may finish while
// still opened or started. The check on the state catches a shutdown that did not get all the way,
// before the next test starts from it.
class EngineLifeCycle : public ::testing::Test {
protected:
    void TearDown() override {
        EngineFixtureBase::ShutDown();
        EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    }
};

// Takes a fresh engine to `state` through the normal calls.
void Reach(int32_t state) {
    // The state number works as a threshold: Reach(2) runs init and open but not start. A failing
    // ASSERT in here only returns from this helper, and the calling test carries on, so the first
    // failure reported is the one to look at.
    FakeDriver::Install();
    EngineOpenParams params{nullptr};
    if (state >= 1) {
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
    }
    if (state >= 2) {
        ASSERT_TRUE(EngineOpen(&params));
    }
    if (state >= 3) {
        ASSERT_TRUE(EngineStart());
    }
    ASSERT_EQ(EngineGetState(), state);
}

// One row of the table: bring the engine to `from`, make `call`, then expect its return value to
// be `result` and the engine to be in `to`. In the refused calls `to` equals `from`.
struct LifeCase {
    const char* name;
    int32_t from;
    std::function<bool()> call;
    bool result;
    int32_t to;
};

// Lives at namespace scope so that the table's lambdas can use it without a capture.
EngineOpenParams g_params{nullptr};

// Covers calls made out of turn as well as the allowed ones. For example "term while open" starts
// in state 2, must return false and must still be in state 2, because the instance has to be
// closed before the engine can go.
TEST_F(EngineLifeCycle, CallsInEachStateTable) {
    const LifeCase cases[] = {
        {"open before init", 0, [] { return EngineOpen(&g_params); }, false, 0},
        {"start before init", 0, [] { return EngineStart(); }, false, 0},
        {"init twice", 1, [] { return EngineInit(nullptr, 0, 0); }, false, 1},
        {"open null params", 1, [] { return EngineOpen(nullptr); }, false, 1},
        {"start before open", 1, [] { return EngineStart(); }, false, 1},
        {"stop before open", 1, [] { return EngineStop(); }, false, 1},
        {"term after init", 1, [] { return EngineTerm(); }, true, 0},
        {"open twice", 2, [] { return EngineOpen(&g_params); }, false, 2},
        {"term while open", 2, [] { return EngineTerm(); }, false, 2},
        {"stop before start", 2, [] { return EngineStop(); }, false, 2},
        {"start", 2, [] { return EngineStart(); }, true, 3},
        {"close", 2, [] { return EngineClose(); }, true, 1},
        {"start twice", 3, [] { return EngineStart(); }, false, 3},
        {"init while started", 3, [] { return EngineInit(nullptr, 0, 0); }, false, 3},
        {"stop", 3, [] { return EngineStop(); }, true, 2},
    };
    for (const LifeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reach(c.from);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(EngineGetState(), c.to);
        // The next row's Reach calls EngineInit, which is refused on an engine that is already
        // initialised, so each row has to end at state 0 with no instance open.
        EngineFixtureBase::ShutDown();
        ASSERT_EQ(EngineGetState(), ENGINE_STATE_NONE);
        ASSERT_EQ(EngineGetOpenCount(), 0);
    }
}

// The driver attach is counted apart in attachCalls and does not show up among the requests. The
// whole list is compared, so an extra, missing or swapped request fails the test.
TEST_F(EngineLifeCycle, RequestsGoOutInTheirOrder) {
    Reach(3);
    ASSERT_TRUE(EngineStop());
    ASSERT_TRUE(EngineClose());
    const std::vector<int32_t> expected = {DEVICE_REQUEST_COPY_DEVICE_RECORD,
                                           DEVICE_REQUEST_OPEN,
                                           DEVICE_REQUEST_GET_STANDARD_FUNCTIONS,
                                           DEVICE_REQUEST_START,
                                           DEVICE_REQUEST_FINISH_START,
                                           DEVICE_REQUEST_BEGIN_STOP,
                                           DEVICE_REQUEST_STOP,
                                           DEVICE_REQUEST_CLOSE};
    EXPECT_EQ(FakeDriver::Get().requests, expected);
    EXPECT_EQ(FakeDriver::Get().attachCalls, 1);
}

// Shared by the module callbacks below, so a test clears it before the part it wants to observe.
std::string g_log;

// Each letter gives a distinct function, which lets a plain function pointer tell the log which
// module it belongs to. The letter is logged before the result is chosen, so a failing open still
// leaves its "B+". Null reports the failure.
template <char Name, bool Fails = false>
void* ModuleOpen(void* inst, int32_t, int32_t) {
    g_log += Name;
    g_log += '+';
    return Fails ? nullptr : inst;
}
template <char Name>
void* ModuleClose(void* inst, int32_t, int32_t) {
    g_log += Name;
    g_log += '-';
    return inst;
}

TEST_F(EngineLifeCycle, ModulesOpenInOrderAndCloseInReverse) {
    // Modules have to be registered between init and open, since registration is refused once an
    // instance is open.
    Reach(1);
    ASSERT_GE(EngineRegisterPlugin(4, 0x9001, ModuleOpen<'A'>, ModuleClose<'A'>), 0);
    ASSERT_GE(EngineRegisterPlugin(4, 0x9002, ModuleOpen<'B'>, ModuleClose<'B'>), 0);
    ASSERT_GE(EngineRegisterPlugin(4, 0x9003, ModuleOpen<'C'>, ModuleClose<'C'>), 0);
    g_log.clear();
    EngineOpenParams params{nullptr};
    ASSERT_TRUE(EngineOpen(&params));
    ASSERT_TRUE(EngineStart());
    EXPECT_EQ(CountOnlyModuleGetOpenCount(), 1);
    ASSERT_TRUE(EngineStop());
    // Closing in reverse means a module can still count on those registered before it while it
    // closes: C goes first, A last.
    EXPECT_EQ(g_log, "A+B+C+C-B-A-");
    EXPECT_EQ(CountOnlyModuleGetOpenCount(), 0);
}

TEST_F(EngineLifeCycle, FailingModuleClosesEarlierOnesAndStopsTheDevice) {
    Reach(1);
    ASSERT_GE(EngineRegisterPlugin(4, 0x9001, ModuleOpen<'A'>, ModuleClose<'A'>), 0);
    ASSERT_GE(EngineRegisterPlugin(4, 0x9002, ModuleOpen<'B', true>, ModuleClose<'B'>), 0);
    ASSERT_GE(EngineRegisterPlugin(4, 0x9003, ModuleOpen<'C'>, ModuleClose<'C'>), 0);
    g_log.clear();
    EngineOpenParams params{nullptr};
    ASSERT_TRUE(EngineOpen(&params));
    FakeDriver::Get().requests.clear();
    // EngineOpen succeeded with the same modules, so the failing one is first felt here, in
    // EngineStart.
    EXPECT_FALSE(EngineStart());
    // B gets no "B-" because its own open failed, and C was never reached. Only A, which did open,
    // is closed again.
    EXPECT_EQ(g_log, "A+B+A-");
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_OPENED);
    EXPECT_EQ(CountOnlyModuleGetOpenCount(), 0); // the core modules were closed too
    // The device had been started before the modules were opened, so backing out has to send a
    // stop. The requests that finish a start or begin a stop are absent, as the start never
    // completed.
    const std::vector<int32_t> expected = {DEVICE_REQUEST_START, DEVICE_REQUEST_STOP};
    EXPECT_EQ(FakeDriver::Get().requests, expected);
}

// Makes one driver request fail at a time and checks that the engine stays in the state it was in.
// The overrides are cleared between the steps so that the same call can then succeed and lead to
// the next one.
TEST_F(EngineLifeCycle, DriverFailuresLeaveTheState) {
    Reach(1);
    FakeDriver::Get().results[DEVICE_REQUEST_OPEN] = false;
    EngineOpenParams params{nullptr};
    // Kept to show that a failed open puts the global engine pointer back and does not leave it on
    // an instance that was never opened.
    Engine* before = g_engine;
    EXPECT_FALSE(EngineOpen(&params));
    EXPECT_EQ(g_engine, before);
    EXPECT_EQ(EngineGetOpenCount(), 0);
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_INITIALISED);

    FakeDriver::Get().results.clear();
    ASSERT_TRUE(EngineOpen(&params));
    FakeDriver::Get().results[DEVICE_REQUEST_START] = false;
    EXPECT_FALSE(EngineStart());
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_OPENED);
    FakeDriver::Get().results.clear();
    ASSERT_TRUE(EngineStart());
    FakeDriver::Get().results[DEVICE_REQUEST_STOP] = false;
    EXPECT_FALSE(EngineStop());
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_STARTED);
    FakeDriver::Get().results.clear();
    ASSERT_TRUE(EngineStop());
    FakeDriver::Get().results[DEVICE_REQUEST_CLOSE] = false;
    EXPECT_FALSE(EngineClose());
    // The failed close leaves the instance counted as open, so taking it down falls to TearDown.
    EXPECT_EQ(EngineGetOpenCount(), 1);
}

TEST_F(EngineLifeCycle, InitFailsWhenTheDriverAttachFailsAndCanBeRetried) {
    FakeDriver::Install();
    FakeDriver::Get().attachResult = false;
    EXPECT_FALSE(EngineInit(nullptr, 0, 0));
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_NONE);
    // A size equal to the base means no module slices remain from the failed init. Without that,
    // the retry below would add them a second time.
    EXPECT_EQ(EngineGetRegistry()->size, EngineGetRegistry()->baseSize);
    FakeDriver::Get().attachResult = true;
    EXPECT_TRUE(EngineInit(nullptr, 0, 0));
}

TEST_F(EngineLifeCycle, OpenWithoutADriverRecordFails) {
    Reach(1);
    // Init has already succeeded by now, so this shows that the record is fetched during
    // EngineOpen and that its absence is caught there.
    FakeDriver::Get().provideRecord = false;
    EngineOpenParams params{nullptr};
    EXPECT_FALSE(EngineOpen(&params));
    EXPECT_EQ(EngineGetState(), ENGINE_STATE_INITIALISED);
}

TEST_F(EngineLifeCycle, TablesAndArenaSizeSurviveOpenCloseCycles) {
    Reach(2);
    EXPECT_FLOAT_EQ(EngineGetFarScreenZ(), 1.0f);
    ASSERT_TRUE(EngineClose());
    // g_engine is read here after the close, so it must still point at an Engine whose settings
    // and function tables are filled in. The size is the one Reach passed to EngineInit.
    EXPECT_EQ(g_engine->resourcesArenaSize, 0x400000u);
    ASSERT_NE(g_engine->strings.strLength, nullptr);
    ASSERT_NE(g_engine->memory.memAlloc, nullptr);
    ASSERT_NE(g_engine->fileSystem.fsOpen, nullptr);
    EXPECT_TRUE(LinkListEmpty(&g_engine->dirtyFrames));
    EngineOpenParams params{nullptr};
    EXPECT_TRUE(EngineOpen(&params));
    EXPECT_TRUE(LinkListEmpty(&g_engine->dirtyFrames));
}

TEST_F(EngineLifeCycle, TermResetsEveryRegistry) {
    // EngineTerm is not handed this registry and can only know of it through the registration
    // below. It is static so that it outlives the test body.
    static PluginRegistry other = PluginRegistryMake(40);
    Reach(1);
    const int32_t engineBase = EngineGetRegistry()->baseSize;
    EXPECT_GT(EngineGetRegistry()->size, engineBase); // the core modules' slices
    ASSERT_GE(PluginRegistryRegister(&other, 12, 0x77, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(EngineTerm());
    EXPECT_EQ(EngineGetRegistry()->size, engineBase);
    EXPECT_EQ(EngineGetRegistry()->first, nullptr);
    // The size started at 40 and grew with the 12-byte module, so being back at 40 shows that the
    // slice was taken off again.
    EXPECT_EQ(other.size, 40);
    EXPECT_EQ(other.first, nullptr);
    EXPECT_EQ(other.last, nullptr);
}

TEST_F(EngineLifeCycle, MallocFreeListModeGivesListsNoBlocksAndLeaksNothing) {
    static PluginRegistry other = PluginRegistryMake(16);
    FakeDriver::Install();
    ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0));
    ASSERT_GE(PluginRegistryRegister(&other, 8, 0x71, nullptr, nullptr, nullptr), 0);
    ASSERT_GE(PluginRegistryRegister(&other, 8, 0x72, nullptr, nullptr, nullptr), 0);
    FreeList* list = FreeListCreate(24, 8, 4, 2, nullptr);
    ASSERT_NE(list, nullptr);
    // In this mode the list owns no blocks, either after creation or after an allocation, although
    // the arguments would otherwise ask for some.
    EXPECT_EQ(FreeListBlockCount(list), 0);
    void* a = EngineFreeListAlloc(list);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(FreeListBlockCount(list), 0);
    EngineFreeListFree(list, a);
    FreeListDestroy(list);
    ASSERT_TRUE(EngineTerm());
    EXPECT_EQ(other.size, 16);
    EXPECT_EQ(other.first, nullptr);
    // The switch takes no list, so it holds for the whole program. It is turned back on for the
    // tests that run after this one.
    FreeListSetPreallocation(true);
}

TEST_F(EngineLifeCycle, SubSystemFallbackWhenTheDriverAnswersNone) {
    Reach(2);
    // With no answer from the driver the engine reports a single sub system, so index 0 is
    // accepted and index 1 is refused.
    EXPECT_EQ(EngineGetNumSubSystems(), 1);
    SubSystemInfo info{};
    ASSERT_EQ(EngineGetSubSystemInfo(&info, 0), &info);
    EXPECT_STREQ(info.name, "Only rendering sub system");
    EXPECT_EQ(EngineGetSubSystemInfo(&info, 1), nullptr);
    EXPECT_EQ(EngineGetCurrentSubSystem(), 0);
    EXPECT_TRUE(EngineSetSubSystem(0));
    EXPECT_FALSE(EngineSetSubSystem(1));
    // Video modes get no such stand-by entry: the count and the current mode are both -1, and even
    // mode 0 is refused.
    EXPECT_EQ(EngineGetNumVideoModes(), -1);
    EXPECT_EQ(EngineGetCurrentVideoMode(), -1);
    VideoMode mode{};
    EXPECT_EQ(EngineGetVideoModeInfo(&mode, 0), nullptr);
    EXPECT_FALSE(EngineSetVideoMode(0));
}

TEST_F(EngineLifeCycle, ErrorsAreRecordedOnlyWhileStarted) {
    Reach(1);
    EngineOpenParams params{nullptr};
    EXPECT_FALSE(EngineOpen(nullptr)); // posts, but no record exists yet
    ASSERT_TRUE(EngineOpen(&params));
    ASSERT_TRUE(EngineStart());
    EngineError e{};
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.code, ERR_NONE);

    EXPECT_FALSE(EngineSetSubSystem(3)); // refused: core error 24
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.id, ERR_ID_CORE);
    EXPECT_EQ(e.code, ERR_DEVICE_REQUEST);

    ASSERT_TRUE(EngineStop());
    // Posted while the engine is stopped, so it must be dropped. The read after the next start
    // would otherwise return it.
    ErrorPost(ERR_ID_CORE, ERR_DEVICE_REQUEST);
    ASSERT_TRUE(EngineStart());
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.code, ERR_NONE);
}

TEST_F(EngineLifeCycle, RenderStateSetNeedsACurrentCamera) {
    Reach(3);
    EXPECT_FALSE(RenderStateSet(10, 5));
    EngineError e{};
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.id, ERR_ID_CORE);
    EXPECT_EQ(e.code, ERR_NO_CURRENT_CAMERA);

    // This holds only as long as RenderStateSet does no more with the camera than compare it with
    // null.
    g_engine->currentCamera = reinterpret_cast<Camera*>(&e); // any non-null camera
    EXPECT_TRUE(RenderStateSet(10, 5));
    uintptr_t value = 0;
    EXPECT_TRUE(RenderStateGet(10, &value));
    EXPECT_EQ(value, 5u);
    // `e` is a local, so the engine must not keep its address once the test body ends and TearDown
    // runs.
    g_engine->currentCamera = nullptr;
}

TEST_F(EngineLifeCycle, RegistrationIsRefusedWhileAnInstanceIsOpen) {
    Reach(3);
    // Modules take their slices out of the instance, whose size comes from the registry. One added
    // now would have no room in the instance already open, so the size must not move.
    const int32_t size = EngineGetRegistry()->size;
    EXPECT_EQ(EngineRegisterPlugin(8, 0x9100, nullptr, nullptr), -1);
    EXPECT_EQ(EngineGetRegistry()->size, size);
    EngineError e{};
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.id, ERR_ID_GENERAL);
    EXPECT_EQ(e.code, ERR_PLUGIN_REFUSED);
}

TEST_F(EngineLifeCycle, ModuleSlicesLieInsideTheInstance) {
    Reach(3);
    const int32_t offset = EngineGetPluginOffset(ENGINE_MODULE_ERROR);
    // Slices begin after the Engine struct itself and must end within the registered size. The
    // offset is a multiple of the pointer alignment so that a module can keep pointers in its
    // slice.
    ASSERT_GE(offset, static_cast<int32_t>(sizeof(Engine)));
    EXPECT_LE(offset + static_cast<int32_t>(sizeof(EngineError)), EngineGetRegistry()->size);
    EXPECT_EQ(offset % alignof(void*), 0u);
    EXPECT_EQ(EngineGetPluginOffset(0x12345), -1);
}

} // namespace
