// The match video recorder: turns a local replay into a video file while it plays.
#pragma once
#include <cstdint>

constexpr uint32_t kRecorder480Lines = 1;

// 0 recording; 1 failed (nothing left open).
uint32_t OpenMatchRecorder(int32_t width, int32_t height, int32_t bytesPerPixel, double framesPerSecond,
                           int32_t sampleRate, int32_t channels, int32_t bitsPerSample, uint32_t flags,
                           const char* fileName);
// One emulated frame's picture (none: nothing done) and sound; 0 when nothing failed.
uint32_t WriteRecorderFrame(const void* picture, const void* sound, int32_t frame);
uint32_t CloseMatchRecorder();
