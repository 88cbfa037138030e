// The one real-time limit of the suite's waits on a condition. A busy machine can delay a
// thread, a datagram or a program's start by many seconds, so a wait for something that
// must come gives up only after a minute; it returns as soon as its condition holds.
#pragma once
#include <chrono>

namespace testsupport {

inline constexpr std::chrono::seconds kWaitLimit{60};
// The same limit for helpers that take a count of seconds or of milliseconds.
inline constexpr int kWaitLimitSeconds = int(kWaitLimit.count());
inline constexpr int kWaitLimitMs = int(std::chrono::milliseconds(kWaitLimit).count());

}  // namespace testsupport
