#include "tests/support/StepClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/Clock.h"
#include "tests/support/WaitLimit.h"

namespace testsupport {
namespace {

using Steady = std::chrono::steady_clock;

// Whole milliseconds of real time not yet given to the clock; the remainder below a
// millisecond carries over to the next pass.
class RealTime {
public:
    // The next step: what passed, capped, at least 1 ms.
    uint32_t Take(uint32_t maxStepMs) {
        const auto now = Steady::now();
        const auto passed = std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count();
        const uint32_t cap = std::max<uint32_t>(maxStepMs, 1);
        const uint32_t ms = uint32_t(std::clamp<int64_t>(passed / 1000, 1, cap));
        // What the cap dropped is not owed later: the clock only ever lags real time.
        last_ = ms == cap ? now : last_ + std::chrono::milliseconds(ms);
        if (last_ > now) last_ = now;
        return ms;
    }

private:
    Steady::time_point last_ = Steady::now();
};

constexpr auto kPause = std::chrono::milliseconds(2);

}  // namespace

StepClock::StepClock(std::function<void(uint32_t)> step, std::function<void()> after,
                     std::function<bool()> awaiting)
    : step_(std::move(step)), after_(std::move(after)), awaiting_(std::move(awaiting)) {}

bool StepClock::Until(const std::function<bool()>& done, uint32_t maxStepMs,
                      std::chrono::milliseconds limit) const {
    const auto until = Steady::now() + limit;
    RealTime real;
    while (!done()) {
        if (Steady::now() > until) return false;
        std::this_thread::sleep_for(kPause);
        step_(real.Take(maxStepMs));
        if (after_) after_();
    }
    return true;
}

bool StepClock::Ahead(const std::function<bool()>& done, uint32_t stepMs, std::chrono::milliseconds limit) const {
    const auto until = Steady::now() + limit;
    RealTime real;
    while (!done()) {
        if (Steady::now() > until) return false;
        std::this_thread::sleep_for(kPause);
        const bool held = awaiting_ && awaiting_();
        const uint32_t ms = real.Take(stepMs);
        step_(held ? ms : stepMs);
        if (after_) after_();
    }
    return true;
}

namespace {

// Work beside a clock that has not returned by its limit waits on something the clock does
// not end, and its thread cannot be freed: the program ends, saying so, rather than wait for
// good.
[[noreturn]] void EndUnreturned(const char* clock, std::chrono::milliseconds limit) {
    std::fprintf(stderr, "the work run beside the %s clock had not returned within %.1f s\n", clock,
                 double(limit.count()) / 1000);
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

void StepClock::RunBeside(const std::function<void()>& work, uint32_t maxStepMs) const {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        work();
        finished = true;
    });
    // The suite's limit: twice it would reach a test runner's limit of two minutes.
    if (!Until([&] { return finished.load(); }, maxStepMs, kWaitLimit)) EndUnreturned("stepped", kWaitLimit);
    worker.join();
}

void StepClock::Beside(platform::FakeClock& clock, const std::function<void()>& fn,
                       const std::function<void()>& after, std::chrono::milliseconds limit) {
    std::atomic<bool> finished{false};
    std::thread mover([&] {
        RealTime real;
        const auto until = Steady::now() + limit;
        while (!finished) {
            if (Steady::now() > until) {
                EndUnreturned("moving", limit);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            clock.Advance(real.Take(5));
            if (after) after();
        }
    });
    fn();
    finished = true;
    mover.join();
}

}  // namespace testsupport
