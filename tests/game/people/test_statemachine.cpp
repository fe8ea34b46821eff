/*
 * Drives a state machine through a recording subclass and checks the exact order of update, leave
 * and enter calls. Requests made before an update or inside a handler are carried out by Update,
 * while SetState changes the current state without calling the handler. Debug messages collect in
 * a global list that is emptied before each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/people/statemachine.h"

namespace {

std::vector<std::string> g_sink;

void Sink(int32_t, const char* text) { g_sink.push_back(text); }

// Records each call as "U3", "L3", "E4"; `onUpdate` and `onEnter` request
// states from inside the handler.
class Recorder : public StateMachine {
public:
    Recorder() { debugSink = Sink; }
    void HandleState(int32_t event, uint8_t state) override {
        // Indexed by the event value, so the letters must stay in the order update, enter, leave.
        static const char kEvents[] = {'U', 'E', 'L'};
        calls.push_back(kEvents[event] + std::to_string(state));
        if (event == kStateUpdate && onUpdate >= 0) RequestState(uint8_t(onUpdate));
        if (event == kStateEnter && chainOnEnter) RequestState(uint8_t(state + 1));
    }
    std::vector<std::string> calls;
    // Negative means no request, since 0 is itself a valid state.
    int32_t onUpdate = -1;
    bool chainOnEnter = false;
};

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override { g_sink.clear(); }
    Recorder m;
};

TEST_F(StateMachineTest, RequestInUpdateLeavesThenEntersInOnePass) {
    m.onUpdate = 3;
    m.Update();
    EXPECT_EQ(m.calls, (std::vector<std::string>{"U0", "L0", "E3"}));
    EXPECT_EQ(m.current, 3);
    EXPECT_EQ(m.pending, 0u);
    EXPECT_TRUE(g_sink.empty());
}

TEST_F(StateMachineTest, EndlessChainStopsAfterTenTransitions) {
    m.RequestState(1);
    m.chainOnEnter = true;
    m.Update();
    // The update, then ten leave/enter pairs.
    ASSERT_EQ(m.calls.size(), 21u);
    EXPECT_EQ(m.calls.back(), "E10");
    EXPECT_EQ(m.current, 10);
    // Entering 10 requested 11, but the limit was reached, so that request stays pending.
    EXPECT_EQ(m.requested, 11);
    EXPECT_EQ(m.pending, 1u);
    EXPECT_EQ(g_sink, (std::vector<std::string>{"infinate loop", "infinate loop"}));
}

TEST_F(StateMachineTest, SetStateKeepsAPendingRequest) {
    m.RequestState(2);
    EXPECT_EQ(m.SetState(4), 4);
    EXPECT_TRUE(m.calls.empty());
    EXPECT_EQ(m.current, 4);
    m.Update();
    // The request now names the set state, which is left and entered again.
    EXPECT_EQ(m.calls, (std::vector<std::string>{"U4", "L4", "E4"}));
}

TEST_F(StateMachineTest, RequestingTheCurrentStateLeavesAndEntersIt) {
    m.SetState(2);
    m.RequestState(2);
    m.Update();
    EXPECT_EQ(m.calls, (std::vector<std::string>{"U2", "L2", "E2"}));
    // A second update must show the request was used up, not repeated.
    m.calls.clear();
    m.Update();
    EXPECT_EQ(m.calls, (std::vector<std::string>{"U2"}));
}

} // namespace
