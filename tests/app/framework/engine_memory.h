// Owned strings come from the engine's memory functions: the engine is
// initialised for the test and closed after it.
#pragma once

#include <gtest/gtest.h>

#include "engine/src/engine.h"

class EngineMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EngineInit(nullptr, 0, 0)); }
    void TearDown() override { EXPECT_TRUE(EngineTerm()); }
};
