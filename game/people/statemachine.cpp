/*
 * Passes one event to the handler, then carries out requested transitions, leave before enter,
 * until none is pending.
 */
#include "game/people/statemachine.h"

void StateMachine::RequestState(uint8_t state) {
    requested = state;
    pending = 1;
}

uint8_t StateMachine::SetState(uint8_t state) {
    current = requested = state;
    return state;
}

void StateMachine::Update() { Run(kStateUpdate); }

void StateMachine::Run(int32_t event) {
    HandleState(event, current);
    int32_t left = kTransitionsPerPass;
    while (pending == 1) {
        if (--left < 0) break;
        // Warns on the ninth and tenth transitions; an eleventh request stays pending for the next
        // run.
        if (left <= 1 && debugSink) debugSink(0, "infinate loop");
        pending = 0;
        HandleState(kStateLeave, current);
        current = requested;
        HandleState(kStateEnter, current);
    }
}
