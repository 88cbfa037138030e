// Events with the meaning of the Windows ones: manual or automatic reset, and a wait
// for the first of several.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace platform {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
constexpr int kWaitTimeout = -1;

class Event {
public:
    // manualReset: stays signalled until Reset; otherwise one successful wait clears it.
    explicit Event(bool manualReset = false, bool initiallySignalled = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when signalled within ms (kWaitForever waits without end).
    bool Wait(uint32_t ms);

    // Waits until one of the events is signalled; returns the lowest signalled index
    // (that event consumed when it resets automatically) or kWaitTimeout.
    static int WaitAny(Event* const* events, size_t count, uint32_t ms);
    static int WaitAny(std::initializer_list<Event*> events, uint32_t ms) {
        return WaitAny(events.begin(), events.size(), ms);
    }

private:
    bool manualReset_;
    bool signalled_;
};

}  // namespace platform
