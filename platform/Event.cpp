/*
 * Implements events as flags guarded by one shared mutex and condition variable: Set raises a flag
 * and wakes every waiter, and WaitAny rechecks all of its events on each wakeup, returning the
 * lowest signalled index and clearing that event when it resets automatically.
 */
#include "platform/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {
// One lock and condition for every event makes waiting on several at once simple;
// the program has few events and they fire rarely.
std::mutex& EventMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& EventCondition() {
    static std::condition_variable c;
    return c;
}
}  // namespace

Event::Event(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(EventMutex());
        signalled_ = true;
    }
    // Notifying after unlocking works because the flag changed under the lock; all waiters are
    // woken since they may be waiting on different events.
    EventCondition().notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(EventMutex());
    signalled_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(EventMutex());
    return signalled_;
}

bool Event::Wait(uint32_t ms) {
    Event* self = this;
    return WaitAny(&self, 1, ms) == 0;
}

int Event::WaitAny(Event* const* events, size_t count, uint32_t ms) {
    std::unique_lock<std::mutex> lock(EventMutex());
    auto firstSignalled = [&]() -> int {
        for (size_t i = 0; i < count; ++i)
            if (events[i] && events[i]->signalled_) return int(i);
        return kWaitTimeout;
    };
    int index = kWaitTimeout;
    auto ready = [&] { return (index = firstSignalled()) != kWaitTimeout; };
    if (ms == kWaitForever) {
        EventCondition().wait(lock, ready);
    } else if (!EventCondition().wait_for(lock, std::chrono::milliseconds(ms), ready)) {
        return kWaitTimeout;
    }
    // Cleared while the lock is still held, so only one waiter consumes an automatic-reset event.
    if (!events[index]->manualReset_) events[index]->signalled_ = false;
    return index;
}

}  // namespace platform
