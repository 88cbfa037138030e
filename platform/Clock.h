// The program's millisecond clock: a u32 count on CLOCK_MONOTONIC that wraps after
// about 49.7 days. Compare ticks only through their unsigned difference.
#pragma once
#include <cstdint>

namespace platform {

using TickSource = uint32_t (*)();

// Milliseconds since an arbitrary start; the injected source when one is set.
uint32_t TickCount();

// Replaces the clock (tests); nullptr restores the real one.
void SetTickSource(TickSource source);
// True while a replaced clock is in force: it moves without waking anyone, so a wait for
// a tick must look at it again now and then instead of sleeping the whole difference.
bool TickSourceInjected();

// Milliseconds from `earlier` to `later`, correct across the wrap.
inline uint32_t TicksSince(uint32_t later, uint32_t earlier) { return later - earlier; }

void SleepMs(uint32_t ms);

// Microseconds on CLOCK_MONOTONIC, never injected: for pacing and measurements.
uint64_t MonotonicMicros();

// A hand-stepped clock for tests: install it, then move it with Set/Advance.
class FakeClock {
public:
    explicit FakeClock(uint32_t start = 1000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    void Set(uint32_t now);
    void Advance(uint32_t ms);
    uint32_t Now() const;
};

}  // namespace platform
