// The waits of a fixture on the hand-stepped clock, as its tests call them: StepUntil(done)
// makes passes until `done` holds, Blocking(request) runs a waiting request on a worker
// while passes go on (StepClock.h). A fixture derives from it and hands over its clocks.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "tests/support/StepClock.h"

namespace testsupport {

class SteppedWaits {
protected:
    // `until` paces StepUntil with passes of at most `untilStepMs` by default; `blocking`
    // paces Blocking (e.g. the clock alone, with no timer passes meanwhile).
    SteppedWaits(StepClock until, StepClock blocking, uint32_t untilStepMs = 10)
        : untilSteps_(std::move(until)), blockingSteps_(std::move(blocking)), untilStepMs_(untilStepMs) {}
    explicit SteppedWaits(const StepClock& steps, uint32_t untilStepMs = 10)
        : SteppedWaits(steps, steps, untilStepMs) {}
    // One clock for both: passes of `step`, `after` after each (StepClock's arguments).
    explicit SteppedWaits(std::function<void(uint32_t)> step, std::function<void()> after = nullptr,
                          uint32_t untilStepMs = 10)
        : SteppedWaits(StepClock(std::move(step), std::move(after)), untilStepMs) {}

    bool StepUntil(const std::function<bool()>& done) const { return untilSteps_.Until(done, untilStepMs_); }
    bool StepUntil(const std::function<bool()>& done, uint32_t maxStepMs) const {
        return untilSteps_.Until(done, maxStepMs);
    }
    template <class F>
    auto Blocking(F&& work) const {
        return blockingSteps_.Blocking(std::forward<F>(work));
    }
    const StepClock& BlockingSteps() const { return blockingSteps_; }

private:
    StepClock untilSteps_;
    StepClock blockingSteps_;
    uint32_t untilStepMs_;
};

}  // namespace testsupport
