/*
 * Checks the random number plugin on a freshly opened engine for each test, with the plugin
 * attached after initialising and before opening. The tests call the start themselves, because
 * that is the step under test: it allocates the generator's state and seeds it. The allocator
 * handed to the engine knows that state by its byte size alone, so it can count it or refuse it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/plugin/random/randomplugin.h"
#include "engine/src/engine.h"
#include "tests/engine/src/fake_driver.h"

namespace {

bool s_failStateAlloc = false;
int32_t s_liveStates = 0;

void* Alloc(size_t size) {
    if (size == RANDOM_STATE_WORDS * sizeof(uint32_t)) {
        if (s_failStateAlloc) return nullptr;
        // Counts allocations since SetUp. Free does not lower it, so the check for 1 belongs
        // before a second start.
        ++s_liveStates;
    }
    return std::malloc(size);
}
void Free(void* p) { std::free(p); }
void* Realloc(void* p, size_t size) { return std::realloc(p, size); }
void* Calloc(size_t n, size_t size) { return std::calloc(n, size); }
const MemoryFunctions kMemory{Alloc, Free, Realloc, Calloc};

class RandomPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        s_failStateAlloc = false;
        s_liveStates = 0;
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(&kMemory, 0, 0));
        ASSERT_TRUE(RandomPluginAttach());
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
    }
    void TearDown() override { EngineFixtureBase::ShutDown(); }

    static std::vector<uint32_t> Draw(int n) {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; ++i) v.push_back(RandomNext());
        return v;
    }
};

TEST_F(RandomPlugin, FirstNumbersAfterSeedingArePinned) {
    ASSERT_TRUE(EngineStart());
    // Numbers 311 to 316 of the seeded sequence, worked out apart from this code.
    const std::vector<uint32_t> expected{0x51d6ae49, 0x0f180c5a, 0x7fdb87bf,
                                         0x359548e6, 0x0fde8fa7, 0x6454acf5};
    EXPECT_EQ(Draw(6), expected);
    // These draws follow on from the six above; each must have its top bit clear.
    for (uint32_t v : Draw(5000)) ASSERT_LT(v, 0x80000000u);
}

TEST_F(RandomPlugin, EveryStartRestartsTheSameSequence) {
    ASSERT_TRUE(EngineStart());
    const std::vector<uint32_t> first = Draw(100);
    EXPECT_EQ(s_liveStates, 1);
    ASSERT_TRUE(EngineStop());
    ASSERT_TRUE(EngineStart());
    EXPECT_EQ(Draw(100), first);
}

TEST_F(RandomPlugin, StartFailsWhenTheStateCannotBeAllocated) {
    s_failStateAlloc = true;
    EXPECT_FALSE(EngineStart());
    EXPECT_EQ(s_liveStates, 0);
}

} // namespace
