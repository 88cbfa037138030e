// The one real-time limit of the suite's waits on a condition, and the two ways a test
// waits: on a condition in real time (PollUntil), or on a counter that the test's own steps
// move (StepsUntil). A busy machine can delay a thread, a datagram or a program's start by
// many seconds, so a wait for something that must come gives up only after a minute; it
// returns as soon as its condition holds.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::seconds kWaitLimit{60};
// The same limit for helpers that take a count of seconds or of milliseconds.
inline constexpr int kWaitLimitSeconds = int(kWaitLimit.count());
inline constexpr int kWaitLimitMs = int(std::chrono::milliseconds(kWaitLimit).count());

// Looks at `done` every `pause` of real time (the monotonic clock) until it holds, calling
// `between` (may be empty: e.g. a wake-up of the network thread) before each pause; false
// when `limit` passed first. What passes meanwhile is real time, however slowly this thread
// is scheduled: never a count of looks.
inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(1),
                      const std::function<void()>& between = nullptr) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (between) between();
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// For a counter of the program that only the test's own steps move (a timer on the
// hand-stepped clock, a callback the test calls): at most `most` steps until `done` holds,
// the count the program needs with room to spare; false when it did not. A program that
// stops counting then fails the test instead of stepping it for good.
template <class Step, class Done>
bool StepsUntil(Step&& step, Done&& done, int most) {
    for (int i = 0; i < most && !done(); ++i) step();
    return done();
}

}  // namespace testsupport
