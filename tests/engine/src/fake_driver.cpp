/*
 * Stands in for a display so that the engine can start in tests. The engine gets kDriver, asks it
 * for the device record and sends its requests to System, which logs them in the one FakeDriver.
 * Install has to run before EngineInit, as InitOpen does.
 */
#include "tests/engine/src/fake_driver.h"

namespace {
bool System(int32_t request, void*, void*, int32_t) {
    FakeDriver& d = FakeDriver::Get();
    d.requests.push_back(request);
    // A result set by the test wins over the defaults below, so even opening can be made to fail.
    auto it = d.results.find(request);
    if (it != d.results.end()) return it->second;
    switch (request) {
    case DEVICE_REQUEST_OPEN:
    case DEVICE_REQUEST_CLOSE:
    case DEVICE_REQUEST_START:
    case DEVICE_REQUEST_STOP:
    case DEVICE_REQUEST_COPY_DEVICE_RECORD:
    case DEVICE_REQUEST_GET_STANDARD_FUNCTIONS:
    case DEVICE_REQUEST_FINISH_START:
        return true;
    default:
        return false;
    }
}

uintptr_t s_lastRenderState[64];
bool RenderSet(int32_t state, uintptr_t value) {
    if (state < 0 || state >= 64) return false;
    s_lastRenderState[state] = value;
    return true;
}
bool RenderGet(int32_t state, void* value) {
    if (state < 0 || state >= 64) return false;
    *static_cast<uintptr_t*>(value) = s_lastRenderState[state];
    return true;
}

const Device kRecord = {1.0f,    System,  0.0f,    1.0f,    RenderSet, RenderGet,
                        nullptr, nullptr, nullptr, nullptr, {}};

const Device* GetRecord() { return FakeDriver::Get().provideRecord ? &kRecord : nullptr; }
bool Attach() {
    FakeDriver& d = FakeDriver::Get();
    ++d.attachCalls;
    return d.attachResult;
}
const EngineDriver kDriver = {GetRecord, Attach};
} // namespace

FakeDriver& FakeDriver::Get() {
    static FakeDriver d;
    return d;
}

void FakeDriver::Install() {
    // Resets the instance in place; references from Get stay valid.
    Get() = FakeDriver{};
    EngineSetDriver(&kDriver);
}

bool EngineFixtureBase::InitOpen(uint32_t flags) {
    FakeDriver::Install();
    if (!EngineInit(nullptr, flags, 0x400000)) return false;
    EngineOpenParams params{nullptr};
    return EngineOpen(&params);
}

bool EngineFixtureBase::InitOpenStart(uint32_t flags) { return InitOpen(flags) && EngineStart(); }

void EngineFixtureBase::ShutDown() {
    // Drops forced failures first, so that stopping and closing get their default answers.
    FakeDriver::Get().results.clear();
    // The state is read anew before each step, so a started engine passes through all three.
    if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
    if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
    if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
}
