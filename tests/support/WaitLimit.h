// The one real-time limit of the suite's waits on a condition. A busy machine can delay a
// thread, a datagram or a program's start by many seconds, so a wait for something that
// must come gives up only after a minute; it returns as soon as its condition holds.
#pragma once
#include <chrono>

namespace testsupport {

inline constexpr std::chrono::seconds kWaitLimit{60};
inline constexpr int kWaitLimitSeconds = 60;
inline constexpr int kWaitLimitMs = 60000;

}  // namespace testsupport
