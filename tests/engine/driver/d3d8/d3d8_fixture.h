// Engine fixtures over the Direct3D 8 driver with a fake adapter.
#pragma once

#include <gtest/gtest.h>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/engine.h"
#include "tests/engine/driver/d3d8/fake_d3d8.h"
#include "tests/engine/src/fake_driver.h"

// Initialises the engine with the Direct3D 8 driver; `Open` and `Start`
// bring it further with the fake adapter `d3d` (owned by the driver once open).
class D3D8EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        d3d = new FakeDirect3D;
        g_d3d8.requestedRefreshRate = 0xFFFFFFFFu;
        D3D8SetCreateFunction(FakeDirect3D::Create);
        EngineSetDriver(D3D8GetEngineDriver());
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
    }
    void TearDown() override {
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        if (!opened) delete d3d;
        D3D8SetCreateFunction(nullptr);
    }
    bool Open(void* window = nullptr) {
        FakeDirect3D::next = d3d;
        EngineOpenParams params{window};
        const bool ok = EngineOpen(&params);
        // The driver releases the object when the open fails.
        opened = true;
        return ok;
    }
    bool Start() { return EngineStart(); }
    RecordingDevice* Device() { return d3d->lastDevice; }

    FakeDirect3D* d3d = nullptr;
    bool opened = false;
};

// An engine started on the fake adapter with hardware transform and lighting.
class D3D8StartedTest : public D3D8EngineTest {
protected:
    void SetUp() override {
        D3D8EngineTest::SetUp();
        d3d->adapters[0].caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        d3d->adapters[0].caps.Caps2 = D3DCAPS2_CANRENDERWINDOWED;
        d3d->adapters[0].caps.RasterCaps = D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_WFOG |
                                           D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_DITHER;
        d3d->adapters[0].caps.TextureFilterCaps = D3DPTFILTERCAPS_MINFLINEAR;
        ConfigureAdapter(d3d->adapters[0]);
        ASSERT_TRUE(Open());
        ASSERT_TRUE(Start());
        device = Device();
        ASSERT_NE(device, nullptr);
        device->Clear();
    }
    virtual void ConfigureAdapter(FakeAdapter&) {}
    RecordingDevice* device = nullptr;
};
