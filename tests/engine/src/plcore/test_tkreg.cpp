/*
 * Checks how a plugin registry lays out extra data slices behind a base object and runs their
 * constructors, copiers and destructors. The templated callbacks add a letter and their slice's
 * character to one shared log string, so a test can compare the order of calls as text. The
 * fixture starts the engine before a test registers slices and shuts it down afterwards, which
 * must put the registry back to its base size with an empty list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/tkreg.h"
#include "tests/engine/src/fake_driver.h"

namespace {

std::string& Log() {
    static std::string s;
    return s;
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, 0, 0));
        Log().clear();
    }
    void TearDown() override {
        EngineFixtureBase::ShutDown();
        EXPECT_EQ(reg.size, reg.baseSize);
        EXPECT_EQ(reg.first, nullptr);
    }
    PluginRegistry reg = PluginRegistryMake(164);
};

// Logs and fills the slice before it returns, so a failing constructor still leaves its own entry
// in the log.
template <char N, bool Fail = false>
void* Ctor(void* o, int32_t offset, int32_t size) {
    Log() += std::string("c") + N;
    std::memset(static_cast<char*>(o) + offset, N, static_cast<size_t>(size));
    return Fail ? nullptr : o;
}
template <char N>
void* Dtor(void* o, int32_t, int32_t) {
    Log() += std::string("d") + N;
    return o;
}
template <char N>
void* Copy(void* d, const void* s, int32_t offset, int32_t size) {
    Log() += std::string("k") + N;
    std::memcpy(static_cast<char*>(d) + offset, static_cast<const char*>(s) + offset,
                static_cast<size_t>(size));
    return d;
}

int32_t Align(int32_t n) {
    return (n + PLUGIN_SLICE_ALIGNMENT - 1) / PLUGIN_SLICE_ALIGNMENT * PLUGIN_SLICE_ALIGNMENT;
}

TEST_F(Registry, SlicesFollowTheBaseInRegistrationOrder) {
    const int32_t a = PluginRegistryRegister(&reg, 5, 0x10, nullptr, nullptr, nullptr);
    EXPECT_EQ(a, Align(164));
    EXPECT_EQ(reg.size, Align(164) + Align(5));
    const int32_t b = PluginRegistryRegister(&reg, 12, 0x11, nullptr, nullptr, nullptr);
    EXPECT_EQ(b, reg.size - Align(12));
    EXPECT_EQ(b, a + Align(5));
    EXPECT_EQ(PluginRegistryGetOffset(&reg, 0x10), a);
    EXPECT_EQ(PluginRegistryGetOffset(&reg, 0x11), b);
    EXPECT_EQ(PluginRegistryGetOffset(&reg, 0x12), -1);
    EXPECT_EQ(reg.first->id, 0x10u);
    EXPECT_EQ(reg.last->id, 0x11u);
    // The entry keeps the size asked for, while reg.size grows by the rounded one.
    EXPECT_EQ(reg.last->size, 12);
}

TEST_F(Registry, DuplicateIdGivesTheFirstOffset) {
    const int32_t a = PluginRegistryRegister(&reg, 8, 0x10, nullptr, nullptr, nullptr);
    const int32_t size = reg.size;
    EXPECT_EQ(PluginRegistryRegister(&reg, 32, 0x10, nullptr, nullptr, nullptr), a);
    EXPECT_EQ(reg.size, size);
    EXPECT_EQ(reg.first, reg.last);
}

TEST_F(Registry, MaximumSizeRefusesLargerRegistrations) {
    // The limit leaves 16 bytes after the aligned base, so the first slice fills it exactly and
    // even one more byte is refused with -1, without changing the size.
    reg.maxSize = Align(164) + 16;
    EXPECT_GE(PluginRegistryRegister(&reg, 16, 0x10, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(PluginRegistryRegister(&reg, 1, 0x11, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(reg.size, Align(164) + 16);
}

TEST_F(Registry, ConstructorFailureUndoesEarlierSlicesInReverse) {
    PluginRegistryRegister(&reg, 4, 1, Ctor<'1'>, Dtor<'1'>, nullptr);
    PluginRegistryRegister(&reg, 4, 2, Ctor<'2'>, Dtor<'2'>, nullptr);
    PluginRegistryRegister(&reg, 4, 3, Ctor<'3', true>, Dtor<'3'>, nullptr);
    PluginRegistryRegister(&reg, 4, 4, Ctor<'4'>, Dtor<'4'>, nullptr);
    std::vector<char> object(static_cast<size_t>(reg.size));
    Log().clear();
    EXPECT_EQ(PluginRegistryInitObject(&reg, object.data()), nullptr);
    // Slice 3 fails, so its own destructor is not run and slice 4 is never constructed; just 2 and
    // 1 are undone.
    EXPECT_EQ(Log(), "c1c2c3d2d1");
}

TEST_F(Registry, InitCopyAndDeInitRunEverySlice) {
    PluginRegistryRegister(&reg, 3, 1, Ctor<'a'>, Dtor<'a'>, Copy<'a'>);
    PluginRegistryRegister(&reg, 6, 2, Ctor<'b'>, Dtor<'b'>, Copy<'b'>);
    PluginRegistryRegister(&reg, 2, 3, nullptr, nullptr, nullptr); // no-op defaults
    std::vector<char> src(static_cast<size_t>(reg.size)), dst(static_cast<size_t>(reg.size));
    Log().clear();
    EXPECT_EQ(PluginRegistryInitObject(&reg, src.data()), &reg);
    EXPECT_EQ(PluginRegistryCopyObject(&reg, dst.data(), src.data()), &reg);
    EXPECT_EQ(PluginRegistryDeInitObject(&reg, src.data()), &reg);
    // Constructors and copiers run in registration order and destructors in reverse; the third
    // slice, with null callbacks, logs nothing.
    EXPECT_EQ(Log(), "cacbkakbdbda");
    // Byte 5 is the last of the 6-byte slice, so the copier was given its full size.
    EXPECT_EQ(dst[static_cast<size_t>(PluginRegistryGetOffset(&reg, 2)) + 5], 'b');
}

// Uses no fixture, since the fixture's SetUp would call EngineInit.
TEST(RegistryClosed, RegistrationBeforeInitIsRefused) {
    PluginRegistry r = PluginRegistryMake(16);
    EXPECT_EQ(PluginRegistryRegister(&r, 4, 1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(r.size, 16);
}

} // namespace
