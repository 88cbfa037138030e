// The network-match half of the game session runner: the start (net sync, the start-of-
// match state exchange), the two threads that run a match and the main thread's wait loop.
//
// korlead runs ahead on the freshest (partly predicted) inputs and draws; korfoll runs only
// on confirmed inputs and feeds the replay and the match state. Each tick the frame thread
// puts korlead back to korfoll's state and re-runs it up to its own frame. The confirmed-
// frame thread takes the confirmed inputs and steps korfoll. The main thread draws, queues
// the sound and calls the window callbacks.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/Event.h"

struct NetSyncStatus;

// Bits of the input word that the match threads write.
constexpr uint32_t kWordQuit = 1u << 31;
constexpr int kWordEventShift = 28;
constexpr uint32_t kWordEventBits = 7u << kWordEventShift;
constexpr uint32_t kWordCoin = 1u << 12;
constexpr uint32_t kWordStart = 1u << 11;
constexpr uint32_t kWordButton1 = 1u << 4;

constexpr int32_t kCoinPassFrames = 6;     // one press gives fewer than this many frames of coin
constexpr int32_t kCoinRepeatFrames = 60;  // a new press counts only after more than this
constexpr int32_t kQuitCountdownFrames = 60;
constexpr int32_t kQuitWaitFrames = 600;  // at most this long past the countdown for the confirmed quit
constexpr int32_t kStallFrames = 1200;
constexpr int32_t kStallCountdownFrames = 600;
constexpr uint32_t kPlayerMapRingFrames = 8192;

// Limits of the start waits, in milliseconds since the progress last changed.
constexpr uint32_t kStartWaitStopMs = 3000;     // a stop was requested
constexpr uint32_t kStartWaitStalledMs = 5000;  // some progress was shown
constexpr uint32_t kStartWaitSilentMs = 15000;  // no progress at all

// 1 while the confirmed-frame thread is to run.
extern std::atomic<uint8_t> g_frameThreadsRunning;

enum FrameThreadEvent : int { kEventFrameDrawn = 0, kEventSoundReady = 1, kEventFrameThreadEnded = 2 };

// Shared by the main thread and the frame thread.
struct FrameThreadParams {
    uint8_t* stateBuffer = nullptr;  // stateSize bytes, for the rollback
    uint32_t stateSize = 0;
    int32_t delayOffset = 0;
    platform::Event events[3];  // automatic reset, see FrameThreadEvent
    std::atomic<int32_t> drawnFrame{0}, soundFrame{0}, endFrame{0};
};

// The coin gate of the local word: one press gives at most kCoinPassFrames - 1 frames of
// coin; a new press is taken at the earliest kCoinRepeatFrames + 1 frames after the last
// accepted one.
struct CoinGate {
    int32_t lastCoinFrame = 0;
    uint32_t Apply(uint32_t word, int32_t frame);
};

// What a start wait has seen of the progress; decides when the wait gives up.
class StartWaitLimits {
public:
    explicit StartWaitLimits(uint32_t now) : lastChange_(now) {}
    // `changed`: the progress differs from the last one seen; `anyProgress`: some of it is
    // not 0. True when the wait is to give up.
    bool GiveUp(uint32_t now, bool changed, bool anyProgress, bool stopRequested);

private:
    uint32_t lastChange_;
};

// The engine's input delay minus `inputDelay` (one outside 0 to 6 counts as 3).
int32_t InputDelayOffset(int32_t inputDelay);
// Positive: runs korlead that many frames on empty words without a picture. Negative:
// queues an empty local word for frames 0 .. -offset - 1.
void PrimeInputDelay(int32_t offset);
// The start-of-match state exchange; 0, or 1 when it failed or stalled. `size` bytes of
// `buffer` go from the host to every participant.
uint32_t WaitMatchStateSync(uint8_t* buffer, uint32_t size);

uint32_t NetMatchFrameThread(FrameThreadParams* params);
uint32_t ConfirmedFrameThread(platform::Event* endEvent);

// The steps of the two threads, one tick at a time (the threads above repeat them; tests
// drive them by hand). RollBackLead: when korlead is more than one frame past the last
// rollback, it takes korfoll's state (*lastRollback becomes korfoll's frame counter) and
// re-runs, without a picture, every frame up to its own on the freshest words.
// RunLeadFrame: korlead runs its own frame on the freshest words, with the picture and
// the sound; `words` (kReplayRingWords) gets the words it ran on. TakeConfirmedFrames:
// after an exchange that confirmed up to `confirmed`, the frames korfoll has not run go
// into the replay ring and korfoll runs them, never past korlead. BeginMatchFrames clears
// the replay ring, the quit frame and the player maps for a new match.
void RollBackLead(FrameThreadParams* params, int32_t* lastRollback, int32_t viewer);
void RunLeadFrame(int32_t viewer, uint32_t* words);
void TakeConfirmedFrames(int32_t confirmed);
void BeginMatchFrames();

// Starts and runs a network match once the runner's common set-up is done; the failure
// text, or null once the match has run (its threads ended). `initialState` is the state
// the session starts from, replaced by the host's in a co-operative title.
const char16_t* RunNetworkMatch(const uint8_t** initialState);

// Hands the game-state callback, when one is set, the match state as it stands with the
// slots' `status`; null asks the net-sync engine for its own. Both halves of the runner call
// it once per drawn frame, `ending` 1 on the last.
void CallGameStateCallback(const NetSyncStatus* status, uint8_t ending);

// korfoll's state and frame count at the end of the last network match: the state that the
// match's replay ends in (empty before the first match).
const std::vector<uint8_t>& LastMatchConfirmedState(int32_t* frames);
