// A person's behaviour states: the current state, a requested one and whether
// the request waits. The person class supplies one handler for every state
// and event; requests made inside the handler are carried out when it returns.
#pragma once

#include <cstdint>

#include "app/framework/platform.h"

enum StateEvent : int32_t { kStateUpdate = 0, kStateEnter = 1, kStateLeave = 2 };

class StateMachine {
public:
    // Transitions one pass carries out at most.
    static constexpr int32_t kTransitionsPerPass = 10;

    StateMachine() = default;
    virtual ~StateMachine() = default;

    void RequestState(uint8_t state);
    // Takes the state at once, with no events and the pending flag untouched.
    uint8_t SetState(uint8_t state);
    void Update();
    void Run(int32_t event);
    virtual void HandleState(int32_t event, uint8_t state) = 0;

    uint8_t current = 0;
    uint8_t requested = 0;
    uint32_t pending = 0;
    // Where the warning of a chain of requests that does not settle goes;
    // nothing is written without one.
    DebugPrintFunction debugSink = nullptr;
};
