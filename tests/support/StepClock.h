// Waits in tests that run on a hand-stepped clock.
//
// The clock moves by the real time that passed since its last step (at most a cap per step,
// at least 1 ms so that waits on timers alone still progress), never faster: a network
// time-out of 3 s then lasts at least 3 s of real time however slowly the stand-in servers
// and the network thread are scheduled, as it does in the program.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {
class FakeClock;
}

namespace testsupport {

class StepClock {
public:
    // `step` makes one pass of `ms` (a main-loop step, or only the clock's move); `after`
    // runs after each pass (e.g. to wake the network thread) and may be empty. `awaiting`
    // tells whether a reply is still awaited (e.g. NetRequestsOutstanding() != 0), which
    // holds Ahead to real time; empty, Ahead always runs ahead (nothing can come late).
    explicit StepClock(std::function<void(uint32_t ms)> step, std::function<void()> after = nullptr,
                       std::function<bool()> awaiting = nullptr);

    // Passes of at most `maxStepMs` until `done` holds; false when `limit` of real time
    // passed first. The limit is generous: a pass that takes long (a sanitizer build on a
    // busy machine) moves the clock by `maxStepMs` only, so a 3 s time-out of the program
    // can then last many times that in real time.
    bool Until(const std::function<bool()>& done, uint32_t maxStepMs = 10,
               std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // Passes of `stepMs`, the clock running ahead of real time while nothing awaits a reply
    // (see `awaiting`), and no faster than real time while something does: for waits on the
    // program's own long timers (tens of seconds) between requests.
    bool Ahead(const std::function<bool()>& done, uint32_t stepMs,
               std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // Runs `work` on a worker thread while this thread makes passes, until the worker ends
    // (a waiting request without an answer ends by its own time-out on this clock); gives
    // what `work` returned.
    template <class F>
    auto Blocking(F&& work, uint32_t maxStepMs = 10) const {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            RunBeside(std::function<void()>(std::forward<F>(work)), maxStepMs);
        } else {
            std::optional<R> result;
            RunBeside([&] { result.emplace(work()); }, maxStepMs);
            return std::move(*result);
        }
    }

    // Runs `fn` on this thread while another thread moves `clock` alone (the GUI and the
    // timers belong to this thread), calling `after` after each move: for code that waits
    // on the main thread for the network layer. An `fn` that has not returned within `limit`
    // waits on something the clock does not end; this thread cannot be freed from it, so
    // the program ends, saying so.
    static void Beside(platform::FakeClock& clock, const std::function<void()>& fn,
                       const std::function<void()>& after = nullptr,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    void RunBeside(const std::function<void()>& work, uint32_t maxStepMs) const;

    std::function<void(uint32_t)> step_;
    std::function<void()> after_;
    std::function<bool()> awaiting_;
};

}  // namespace testsupport
