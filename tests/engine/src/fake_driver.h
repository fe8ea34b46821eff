// A display driver for engine tests: records every device request and answers
// each with a result the test can change.
#pragma once

#include <map>
#include <vector>

#include "engine/src/engine.h"

struct FakeDriver {
    std::vector<int32_t> requests;
    std::map<int32_t, bool> results; // missing: true for 0-4, 11, 17; false otherwise
    bool attachResult = true;
    int32_t attachCalls = 0;
    bool provideRecord = true;

    static FakeDriver& Get();
    // Installs the driver and clears its log and results.
    static void Install();
};

// Engine start-up for tests, undone in reverse at the end.
class EngineFixtureBase {
public:
    static bool InitOpen(uint32_t flags = 0);
    static bool InitOpenStart(uint32_t flags = 0);
    // Brings the engine back to state 0 from wherever it is.
    static void ShutDown();
};
