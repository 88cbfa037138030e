// Play time of the replay windows: frame counts at 60 frames a second.
#pragma once
#include <cstdint>

constexpr int32_t kReplayFramesPerSecond = 60;

// Hours (whole), minutes (0-59) and seconds (0-59) of `frames`; each output may be null.
// A negative count reads as 0.
void FramesToClock(int32_t frames, int32_t* hours, int32_t* minutes, int32_t* seconds);
