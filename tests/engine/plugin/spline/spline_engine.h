// A started engine on the fake driver with the spline plugin attached.
#pragma once

#include "engine/plugin/spline/splineplugin.h"
#include "engine/src/engine.h"
#include "tests/engine/src/fake_driver.h"

inline bool StartSplineEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, 0, 0x400000) || !SplinePluginAttach()) return false;
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}
