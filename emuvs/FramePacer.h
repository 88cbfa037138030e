// The frame pacer: holds a game session's emulation loop to the game's frame rate and
// lets the net-play engines nudge that rate so that every participant's clock runs
// together. The emulation thread calls BeginFrame at the top of each frame and
// WaitNextFrame at its end. Every 12 frames (a block) the real time of the block is
// compared with the ideal one and the callback is asked for a clock correction; the
// corrections of one block are spread evenly over the frames of the next.
//
// Times are signed 64-bit microseconds. NowMicros deliberately keeps the millisecond
// resolution of the program's tick clock: the engines' tick arithmetic relies on it.
#pragma once
#include <cstdint>

// Answer > 0: this machine runs ahead and should slow down by that many microseconds;
// < 0: it lags and should catch up.
using PacerCallback = int64_t (*)(int32_t frameCounter, uint32_t framePeriodMicros);

// The program's millisecond tick count times 1000.
uint64_t NowMicros();

// 0 ready, 1 when the wait timers cannot be created (nothing is left open).
uint32_t InitFramePacer(PacerCallback callback);
void ShutdownFramePacer();
// Ignored unless fps is a positive finite number.
void SetFrameRate(double framesPerSecond);
void ResetFramePacer();

void BeginFrame();
void WaitNextFrame();
// More than six frame periods behind, on even frames: the runner then skips that
// frame's picture.
bool IsFrameLate();
// Drops the gathered corrections at the next block (the emulation speed changed).
void ResyncFramePacer();
// 1: also sample the callback in the middle of each block and drop answers that disagree.
void SetPacerMidSample(uint8_t on);

// Sleeps one frame period (through the test seam when one is set), without the busy end
// of the wait in WaitNextFrame: for loop steps that keep no time with the game (paused).
void SleepFramePeriod();
// A paused step with nothing to draw: `idleWait`(limitMs), which returns early when there
// is something to do. Through the test seam, when one is set, one frame period instead.
void WaitIdleStep(bool (*idleWait)(uint32_t limitMs), uint32_t limitMs);

// Waits t microseconds: a kernel timer one millisecond short of the target, then a
// short busy wait on NowMicros. Waits under 2 ms return at once unless the millisecond
// has already turned; the block drift takes up that shortfall.
void SleepMicros(int64_t t);

// What the pacer holds, for diagnostics and tests.
struct FramePacerState {
    int32_t frame = 0;              // n: frames finished since the last reset
    int64_t period = 0;             // P
    int64_t blockLength = 0;        // B
    int64_t perFrameCorrection = 0; // K
    int64_t accumulator = 0;        // A
    int64_t carry = 0;              // D, never positive
    int64_t midSample = 0;          // M
    bool resync = false;
};
FramePacerState GetFramePacerState();

// Test seam: replaces the clock and the whole wait; nullptr restores the real one.
using MicrosClock = uint64_t (*)();
using MicrosSleeper = void (*)(int64_t micros);
void SetPacerClock(MicrosClock now, MicrosSleeper sleep);
