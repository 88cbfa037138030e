/*
 * Implements the tick clock: TickCount reads the injected source when one is stored, otherwise
 * CLOCK_MONOTONIC in milliseconds, and FakeClock installs a source that returns a shared atomic
 * counter which it sets and advances.
 */
#include "platform/Clock.h"

#include <atomic>
#include <ctime>
#include <thread>
#include <chrono>

namespace platform {
namespace {
std::atomic<TickSource> g_source{nullptr};
std::atomic<uint32_t> g_fakeNow{0};
uint32_t FakeTick() { return g_fakeNow.load(); }
}  // namespace

uint64_t MonotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

uint32_t TickCount() {
    if (TickSource s = g_source.load()) return s();
    // Truncating to u32 makes ticks wrap, e.g. 4294967296 ms reads as 0.
    return uint32_t(MonotonicMicros() / 1000u);
}

void SetTickSource(TickSource source) { g_source.store(source); }
bool TickSourceInjected() { return g_source.load() != nullptr; }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

FakeClock::FakeClock(uint32_t start) {
    g_fakeNow.store(start);
    SetTickSource(&FakeTick);
}
FakeClock::~FakeClock() { SetTickSource(nullptr); }
void FakeClock::Set(uint32_t now) { g_fakeNow.store(now); }
void FakeClock::Advance(uint32_t ms) { g_fakeNow.fetch_add(ms); }
uint32_t FakeClock::Now() const { return g_fakeNow.load(); }

}  // namespace platform
