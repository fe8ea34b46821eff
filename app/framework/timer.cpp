/*
 * Counts time against a replaceable millisecond clock and calls back when an interval has run out.
 * PollChain adds the time since the last poll to each running timer it reaches, and stops a timer
 * that is due before calling its callback. Nothing here clears stopped, so the user starts a timer
 * by setting it to 0.
 */
#include "app/framework/timer.h"

#include <chrono>

namespace {

uint32_t SteadyMilliseconds() {
    using namespace std::chrono;
    // The cut to 32 bits makes the value wrap after about 49.7 days.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TimerClock g_clock = SteadyMilliseconds;

} // namespace

void SetTimerClock(TimerClock clock) { g_clock = clock ? clock : SteadyMilliseconds; }

uint32_t TimerNow() { return g_clock(); }

Timer::Timer(ObjectList* owner, float seconds, TimerCallback callback, void* userData,
             int32_t keep) {
    // Clear has to come first, since it would wipe the fields set below.
    Clear();
    expiryCallback = DeleteExpiredTimer;
    this->userData = userData;
    this->keep = keep;
    this->callback = callback;
    interval = static_cast<uint32_t>(seconds * 1000.0f);
    if (owner) owner->Insert(this);
}

void* Timer::Setup(void* data, float seconds, TimerCallback cb) {
    elapsed = 0;
    lastTime = 0;
    stopped = 1;
    if (seconds != 0.0f) interval = static_cast<uint32_t>(seconds * 1000.0f);
    if (cb) callback = cb;
    if (data) userData = data;
    expiryCallback = DeleteExpiredTimer;
    return data;
}

void Timer::Clear() {
    stopped = 1;
    fired = 1;
    userData = nullptr;
    callback = nullptr;
    expiryCallback = nullptr;
    interval = 0;
    lastTime = 0;
    elapsed = 0;
}

void Timer::PollChain() {
    Timer* timer = this;
    while (timer) {
        // The next one is taken first: a callback may not delete later timers.
        Timer* following = static_cast<Timer*>(timer->next);
        if (timer->stopped) {
            if (!timer->keep) {
                // The timer may be deleted by this call and is not read again. Timers after it
                // miss this poll, but those already counting catch up at the next one through
                // their lastTime.
                if (timer->expiryCallback) timer->expiryCallback(timer);
                return;
            }
        } else {
            const uint32_t now = TimerNow();
            // A lastTime of 0 means not polled since the start: the first poll adds nothing and
            // the countdown begins here.
            if (timer->lastTime == 0) timer->lastTime = now;
            timer->elapsed += now - timer->lastTime; // unsigned: right across a wrap
            timer->lastTime = now;
            if (timer->elapsed >= timer->interval) {
                // Reset before the callback, so that a restart made inside it is kept.
                timer->stopped = 1;
                timer->fired = 1;
                timer->lastTime = 0;
                timer->elapsed = 0;
                if (timer->callback) timer->callback(timer, timer->userData);
            }
        }
        timer = following;
    }
}

void DeleteExpiredTimer(Timer* timer) {
    if (!timer) return;
    if (ObjectList* chain = timer->List()) {
        chain->Remove(timer);
    } else {
        // Outside an ObjectList the neighbours are joined directly, which keeps a loose chain
        // whole.
        if (timer->prev) timer->prev->next = timer->next;
        if (timer->next) timer->next->prev = timer->prev;
        timer->next = timer->prev = nullptr;
    }
    delete timer;
}
