// The world library's pipeline-driver hook: what a device's world pipelines
// are asked for when the world attaches, opens and closes.
#include <gtest/gtest.h>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/tkreg.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"

namespace {

constexpr uint32_t kLightDataPlugin = 0xF1D0;

struct Calls {
    int opens = 0;
    int closes = 0;
    int lightRegisters = 0;
    bool openResult = true;
};
// The driver table holds plain function pointers, which carry no state of their own, so the
// callbacks count here. SetUp resets the counts and openResult before each test.
Calls s_calls;

bool Open() {
    ++s_calls.opens;
    return s_calls.openResult;
}
void Close() { ++s_calls.closes; }
int32_t RegisterLightData() {
    ++s_calls.lightRegisters;
    // The four bytes give lights a slot whose offset LightGetPluginOffset can report: zero or more
    // once this has run, negative while no driver has registered it.
    return LightRegisterPlugin(4, kLightDataPlugin, nullptr, nullptr, nullptr);
}
Stream* Read(Stream* stream, int32_t, void*, int32_t, int32_t) { return stream; }
Stream* Write(Stream* stream, int32_t, const void*, int32_t, int32_t) { return stream; }
int32_t Size(const void*, int32_t, int32_t) { return 0; }

const WorldPipelineDriver kDriver = {Open,  Close, RegisterLightData, Read, Write, Size, Read,
                                     Write, Size};

class WorldPipelineDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_calls = Calls{};
        FakeDriver::Install();
    }
    void TearDown() override {
        // Shut down before the driver is withdrawn, so pipelines that are still open are closed
        // through kDriver. The driver pointer is global and would otherwise carry over into the
        // next test.
        EngineFixtureBase::ShutDown();
        WorldSetPipelineDriver(nullptr);
    }
    static bool Start() {
        EngineOpenParams params{nullptr};
        // The && chain fixes the order and stops at the first step that fails. Attaching registers
        // plugins, so it sits between init and open. A false result does not tell which step
        // refused.
        return EngineInit(nullptr, 0, 0) && WorldAttach() && EngineOpen(&params) && EngineStart();
    }
    static const PluginEntry* NativeData(PluginRegistry* registry) {
        return PluginRegistryFindEntry(registry, PLUGIN_NATIVE_DATA);
    }
};

TEST_F(WorldPipelineDriverTest, WithoutADriverTheWorldRunsWithoutDevicePipelines) {
    WorldSetPipelineDriver(nullptr);
    ASSERT_TRUE(Start());
    // The native-data slot is still reserved, so offsets do not depend on the device.
    ASSERT_NE(NativeData(GeometryGetRegistry()), nullptr);
    EXPECT_EQ(NativeData(GeometryGetRegistry())->read, nullptr);
    EXPECT_EQ(NativeData(WorldSectorGetRegistry())->write, nullptr);
    EXPECT_LT(LightGetPluginOffset(kLightDataPlugin), 0);
    EXPECT_EQ(s_calls.opens, 0);
}

TEST_F(WorldPipelineDriverTest, TheDriverIsAskedOnAttachOpenAndClose) {
    WorldSetPipelineDriver(&kDriver);
    EXPECT_EQ(WorldGetPipelineDriver(), &kDriver);
    ASSERT_TRUE(Start());
    EXPECT_EQ(s_calls.lightRegisters, 1);
    EXPECT_GE(LightGetPluginOffset(kLightDataPlugin), 0);
    EXPECT_EQ(NativeData(GeometryGetRegistry())->read, &Read);
    EXPECT_EQ(NativeData(WorldSectorGetRegistry())->getSize, &Size);
    EXPECT_EQ(s_calls.opens, 1);
    EXPECT_EQ(s_calls.closes, 0);
    EngineFixtureBase::ShutDown();
    // Shutting down must not open anything again. TearDown will call ShutDown a second time after
    // this test, on an engine that is already down.
    EXPECT_EQ(s_calls.opens, 1);
    EXPECT_EQ(s_calls.closes, 1);
}

TEST_F(WorldPipelineDriverTest, PipelinesThatFailToOpenFailTheStart) {
    s_calls.openResult = false;
    WorldSetPipelineDriver(&kDriver);
    EXPECT_FALSE(Start());
    EXPECT_EQ(s_calls.opens, 1);
    // A driver whose Open returned false is not closed in turn. This is checked before TearDown
    // runs its own shutdown.
    EXPECT_EQ(s_calls.closes, 0);
}

} // namespace
