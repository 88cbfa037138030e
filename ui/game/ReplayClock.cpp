/*
 * Splits a frame count into whole hours, minutes and seconds, at 60 frames a second.
 */
#include "ui/game/ReplayClock.h"

void FramesToClock(int32_t frames, int32_t* hours, int32_t* minutes, int32_t* seconds) {
    const int32_t total = frames > 0 ? frames / kReplayFramesPerSecond : 0;
    if (seconds) *seconds = total % 60;
    if (minutes) *minutes = (total / 60) % 60;
    if (hours) *hours = total / 3600;
}
