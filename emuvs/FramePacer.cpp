/*
 * Paces the emulation thread to the game's frame rate. BeginFrame marks when each frame starts.
 * WaitNextFrame sleeps out the period, adjusted by a per-frame correction K and a carry D of
 * lateness; every 12 frames it also measures the block's drift and asks the callback for a further
 * correction, and both go into the accumulator A. At the next block start BeginFrame turns A into
 * K. Sleeps use one of four timerfds for the whole milliseconds and a yield loop to finish, and
 * hooks can replace the clock and the sleep.
 */
#include "emuvs/FramePacer.h"

#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace {

// Up to four threads can wait on a timer at once; a further caller finds none free and TimerWait
// returns without waiting.
constexpr int kTimerCount = 4;
constexpr int kBlockFrames = 12;
// 768 frames is 64 blocks of 12, so this reset always falls on a block start.
constexpr int kResetFrames = 768;
constexpr int64_t kMidSampleTolerance = 30000;
constexpr int64_t kImmediateWaitThreshold = 500000;
constexpr int64_t kImmediateWaitMax = 1000000;
// For the first 600 frames corrections go into A as measured; after that each one is limited to
// plus or minus 60000 µs.
constexpr int32_t kUnclampedFrames = 600;
constexpr int64_t kCorrectionClamp = 60000;
constexpr uint32_t kBusyWaitLimitMs = 5000;

std::atomic<MicrosClock> g_clockHook{nullptr};
std::atomic<MicrosSleeper> g_sleepHook{nullptr};

// Guards A, K, the resynchronise flag and the timers' busy flags.
std::mutex g_lock;
int g_timerFd[kTimerCount] = {-1, -1, -1, -1};
// Start busy, so a TimerWait before InitFramePacer finds no timer.
bool g_timerBusy[kTimerCount] = {true, true, true, true};
uint32_t g_timerGeneration = 0;  // moves on whenever the timers are closed
int64_t g_perFrame = 0;    // K
int64_t g_accumulator = 0; // A
bool g_resync = false;

std::atomic<PacerCallback> g_callback{nullptr};
// Defaults for 60 frames per second: 16666 µs per frame and 200000 µs per 12-frame block.
std::atomic<int64_t> g_period{16666};
std::atomic<int64_t> g_blockLength{200000};
std::atomic<uint8_t> g_midSampleOn{0};

// The emulation thread's own.
int32_t g_frame = 0;          // n
// These are written by the emulation thread without the lock; ResetFramePacer and
// GetFramePacerState touch them under it.
int64_t g_frameStart = 0;
int64_t g_blockStart = 0;
int64_t g_carry = 0;          // D
int64_t g_midSample = 0;      // M

int64_t Now() { return int64_t(NowMicros()); }

void CloseTimers() {
    // Bumping the generation tells a TimerWait that is still running not to free a slot from the
    // closed set.
    ++g_timerGeneration;
    for (int i = 0; i < kTimerCount; ++i) {
        if (g_timerFd[i] >= 0) close(g_timerFd[i]);
        g_timerFd[i] = -1;
        g_timerBusy[i] = true;
    }
}

// Blocks on a free timer for ms milliseconds; with every timer taken there is no wait.
// The wait runs on its own handle of the timer, so a shutdown meanwhile cannot hand the
// number to someone else under it.
void TimerWait(int64_t ms) {
    int slot = -1;
    int fd = -1;
    uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (int i = 0; i < kTimerCount; ++i) {
            if (!g_timerBusy[i]) {
                g_timerBusy[i] = true;
                slot = i;
                // Waits on a duplicate of the descriptor. If duplicating fails, fd is -1, no wait
                // happens, and the slot is still freed at the end.
                fd = fcntl(g_timerFd[i], F_DUPFD_CLOEXEC, 0);
                generation = g_timerGeneration;
                break;
            }
        }
    }
    if (slot < 0) return;
    itimerspec due{};
    due.it_value.tv_sec = time_t(ms / 1000);
    due.it_value.tv_nsec = long(ms % 1000) * 1000000L;
    if (fd >= 0 && timerfd_settime(fd, 0, &due, nullptr) == 0) {
        uint64_t expirations = 0;
        // Blocks until the timer expires, retrying when a signal interrupts the read.
        while (read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
    }
    if (fd >= 0) close(fd);
    // Closed (and perhaps opened again) while this wait ran: the slot is not ours to free.
    std::lock_guard<std::mutex> guard(g_lock);
    if (generation == g_timerGeneration) g_timerBusy[slot] = false;
}

void AddPacerCorrection(int64_t x) {
    std::lock_guard<std::mutex> guard(g_lock);
    // For example, at frame 700 a correction of 90000 is added as 60000.
    if (g_frame > kUnclampedFrames && (x > kCorrectionClamp || x < -kCorrectionClamp))
        x = x > 0 ? kCorrectionClamp : -kCorrectionClamp;
    g_accumulator += x;
}

int64_t CurrentPerFrame() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_perFrame;
}

}  // namespace

uint64_t NowMicros() {
    if (MicrosClock hook = g_clockHook.load()) return hook();
    return uint64_t(platform::TickCount()) * 1000u;
}

void SetPacerClock(MicrosClock now, MicrosSleeper sleep) {
    g_clockHook.store(now);
    g_sleepHook.store(sleep);
}

uint32_t InitFramePacer(PacerCallback callback) {
    std::lock_guard<std::mutex> guard(g_lock);
    CloseTimers();
    for (int i = 0; i < kTimerCount; ++i) {
        g_timerFd[i] = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        if (g_timerFd[i] < 0) {
            CloseTimers();
            return 1;
        }
    }
    for (bool& busy : g_timerBusy) busy = false;
    g_callback.store(callback);
    g_period.store(1000000 / 60);
    g_blockLength.store(12000000 / 60);
    return 0;
}

void ShutdownFramePacer() {
    std::lock_guard<std::mutex> guard(g_lock);
    CloseTimers();
    g_callback.store(nullptr);
}

void SetFrameRate(double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps)) return;
    double period = std::trunc(1000000.0 / fps);
    double block = std::trunc(12000000.0 / fps);
    if (period < 1.0) return;  // above a million frames per second: not a frame rate
    g_period.store(int64_t(period));
    g_blockLength.store(int64_t(block));
}

void ResetFramePacer() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_frame = 0;
    g_perFrame = 0;
    g_accumulator = 0;
    g_carry = 0;
    g_midSample = 0;
    g_blockStart = 0;
    g_resync = false;
}

void BeginFrame() {
    g_frameStart = Now();
    if (g_frame % kBlockFrames != 0) return;
    g_blockStart = g_frameStart;
    std::lock_guard<std::mutex> guard(g_lock);
    // Integer division truncates toward zero: A = -125 gives K = -10 µs per frame.
    g_perFrame = g_accumulator / kBlockFrames;
    // K restarts at 0 on frame 0, on every 768th frame and after ResyncFramePacer; A is cleared in
    // every case.
    if (g_frame % kResetFrames == 0 || g_resync) {
        g_perFrame = 0;
        g_resync = false;
    }
    g_accumulator = 0;
}

void WaitNextFrame() {
    const int64_t period = g_period.load();
    const int64_t perFrame = CurrentPerFrame();
    // For example, with a 16666 µs period, 10000 µs already used, K = -10 and D = 0, it sleeps
    // 6656 µs. A negative result is kept in D and shortens the next frame's wait.
    int64_t remaining = g_frameStart + period - Now() + perFrame + g_carry;
    if (remaining < 0) {
        g_carry = remaining;
    } else {
        SleepMicros(remaining);
        g_carry = 0;
    }
    ++g_frame;

    PacerCallback callback = g_callback.load();
    const bool midSampleOn = g_midSampleOn.load() != 0;
    // The mid sample is taken at frames 6, 18, 30 and so on, halfway through each block.
    if (midSampleOn && g_frame % 6 == 0 && g_frame % kBlockFrames != 0 && callback)
        g_midSample = callback(g_frame, uint32_t(period));

    if (g_frame % kBlockFrames != 0) return;
    // Positive drift means the block ended early, so the thread sleeps that long and measures
    // again; what remains, usually lateness, goes into A.
    auto drift = [&] { return g_blockStart + g_blockLength.load() - Now() + kBlockFrames * perFrame; };
    int64_t d = drift();
    if (d >= 0) {
        SleepMicros(d);
        d = drift();
    }
    AddPacerCorrection(d);

    if (!callback) return;
    int64_t v = callback(g_frame, uint32_t(period));
    // For example, a block answer of 50000 against a mid sample of 10000 differs by more than
    // 30000 and is dropped.
    if (midSampleOn && (v - g_midSample > kMidSampleTolerance || g_midSample - v > kMidSampleTolerance))
        v = 0;  // the two samples disagree: the block's answer is not trusted
    // A large correction is slept at once, capped at 1000000 µs, and then not added to A.
    if (v > kImmediateWaitThreshold) {
        SleepMicros(v < kImmediateWaitMax ? v : kImmediateWaitMax);
        v = 0;
    }
    AddPacerCorrection(v);
}

// Late means more than six periods behind, and the answer is given only on even frames.
bool IsFrameLate() { return g_carry < -6 * g_period.load() && g_frame % 2 == 0; }

void ResyncFramePacer() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_resync = true;
}

void SetPacerMidSample(uint8_t on) { g_midSampleOn.store(on); }

void SleepMicros(int64_t t) {
    if (MicrosSleeper hook = g_sleepHook.load()) {
        hook(t);
        return;
    }
    if (t <= 0) return;
    const int64_t start = Now();
    const uint32_t tick0 = platform::TickCount();
    // The timer covers t/1000 - 1 whole milliseconds and the loop finishes the rest: t = 16666
    // waits 15 ms on a timer, then yields until 16666 µs have passed.
    if (t / 1000 - 1 > 0) TimerWait(t / 1000 - 1);
    // Finish on the millisecond clock itself. A wait that starts before the clock has
    // moved past `start` ends at once.
    for (;;) {
        const int64_t now = Now();
        const uint32_t tick = platform::TickCount();
        // A zero clock, more than 5000 ms on the tick count, the time reached, or a clock that has
        // not moved past start each end the loop.
        if (now <= 0 || start <= 0) break;
        if (platform::TicksSince(tick, tick0) > kBusyWaitLimitMs) break;
        if (now - start >= t) break;
        if (!(now > start)) break;
        std::this_thread::yield();
    }
}

void SleepFramePeriod() {
    const int64_t period = g_period.load();
    if (MicrosSleeper hook = g_sleepHook.load()) {
        hook(period);
        return;
    }
    // Periods under one millisecond sleep 1 ms.
    platform::SleepMs(period >= 1000 ? uint32_t(period / 1000) : 1u);
}

void WaitIdleStep(bool (*idleWait)(uint32_t limitMs), uint32_t limitMs) {
    // With a sleep hook installed or no idleWait given, one frame period is slept instead.
    if (g_sleepHook.load() || !idleWait) {
        SleepFramePeriod();
        return;
    }
    idleWait(limitMs);
}

FramePacerState GetFramePacerState() {
    FramePacerState s;
    // The snapshot is taken under the lock, but the emulation thread writes g_frame, g_carry and
    // g_midSample without it.
    std::lock_guard<std::mutex> guard(g_lock);
    s.frame = g_frame;
    s.period = g_period.load();
    s.blockLength = g_blockLength.load();
    s.perFrameCorrection = g_perFrame;
    s.accumulator = g_accumulator;
    s.carry = g_carry;
    s.midSample = g_midSample;
    s.resync = g_resync;
    return s;
}
