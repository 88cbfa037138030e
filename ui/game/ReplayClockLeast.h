// Least form of the replay list's clock conversion, until the replay list window offers
// FramesToClock: the network replay window's time texts use it meanwhile.
#pragma once
#include <cstdint>

namespace replay_least {
// At 60 frames a second: whole hours, minutes % 60 and seconds % 60; each output optional.
inline void FramesToClock(int32_t frames, int32_t* hours, int32_t* minutes, int32_t* seconds) {
    const int32_t total = frames / 60;
    if (seconds) *seconds = total % 60;
    if (minutes) *minutes = (total / 60) % 60;
    if (hours) *hours = total / 3600;
}
}  // namespace replay_least
