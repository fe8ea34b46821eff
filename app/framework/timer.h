// Millisecond countdowns polled with the system clock. The timers of one
// owner form a chain (an ObjectList the owner keeps) that the owner polls
// every frame from its head.
#pragma once

#include <cstdint>

#include "app/framework/objlist.h"

class Timer;
using TimerCallback = void (*)(Timer* timer, void* userData);
using TimerExpiry = void (*)(Timer* timer);

// Milliseconds of the clock the timers count with; wraps at 2^32.
using TimerClock = uint32_t (*)();
// Replaces the clock (null: the steady system clock); used by tests.
void SetTimerClock(TimerClock clock);
uint32_t TimerNow();

class Timer : public ListedObject {
public:
    // Put at the head of the owner's chain (when given), stopped.
    Timer(ObjectList* owner, float seconds, TimerCallback callback, void* userData, int32_t keep);

    // Restarts the counting, stopped; a zero time or a null callback keeps the
    // old one. Returns userData.
    void* Setup(void* userData, float seconds, TimerCallback callback);
    // Stopped and fired, everything else cleared.
    void Clear();
    // Polls this timer and the ones after it. A stopped timer without keep
    // expires (by default it is deleted) and ends the poll.
    void PollChain();

    uint32_t elapsed = 0;
    uint32_t interval = 0;
    uint32_t lastTime = 0;
    int32_t keep = 0;
    int32_t stopped = 1;
    int32_t fired = 0;
    void* userData = nullptr;
    TimerCallback callback = nullptr;
    TimerExpiry expiryCallback = nullptr;
};

// The default expiry: unlinks the timer from its chain and deletes it.
void DeleteExpiredTimer(Timer* timer);
