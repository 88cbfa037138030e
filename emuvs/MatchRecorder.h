// The match video recorder: turns a local replay into a video file while it plays. The
// FFmpeg 5.1 libraries are bound on first use; without them only opening fails.
// All calls come from the game session's emulation thread: no lock.
#pragma once
#include <cstdint>

constexpr uint32_t kRecorder480Lines = 1;
constexpr int32_t kRecorderLogoWidth = 142;
constexpr int32_t kRecorderLogoHeight = 25;
constexpr int32_t kRecorderMaxRate = 240;

// Source picture (bytesPerPixel 2: X1R5G5B5, 4: X8R8G8B8, rows packed) and sound (signed
// 16-bit or unsigned 8-bit interleaved samples); the file name is a plain name ending in
// ".flv", ".avi" or ".webm", written under "Replay/FLV", "Replay/AVI" or "Replay/WEBM".
// 0 recording; 1 failed (nothing left open).
uint32_t OpenMatchRecorder(int32_t width, int32_t height, int32_t bytesPerPixel, double framesPerSecond,
                           int32_t sampleRate, int32_t channels, int32_t bitsPerSample, uint32_t flags,
                           const char* fileName);
// One emulated frame's picture (none: nothing done) and sound (one frame of samples);
// 0 when nothing failed, nonzero when writing a packet failed.
uint32_t WriteRecorderFrame(const void* picture, const void* sound, int32_t frame);
// Drains both encoders, writes the trailer and frees everything. 0.
uint32_t CloseMatchRecorder();

// Per source frame of a second (framesPerSecond entries, at most kRecorderMaxRate): 0 keep,
// 1 drop, so that the kept ones are those nearest to the 30 output instants.
void BuildFrameRateTable(int32_t framesPerSecond, uint8_t* table);
// Stamps the logo into the picture's lower-left corner, in place (pictures wider than 146
// and at least 30 high only): the top three bits of each colour channel come from the logo.
void StampRecorderLogo(void* picture, int32_t width, int32_t height, int32_t bytesPerPixel);
// The logo, kRecorderLogoWidth x kRecorderLogoHeight, row by row; 0 is transparent.
const uint16_t* RecorderLogo16();
const uint32_t* RecorderLogo32();

// The run-time names of avcodec, avformat, avutil, swscale and swresample, in that order
// (tests); null restores the real ones. Takes effect at the next open.
void SetRecorderLibraryNames(const char* const* names);
