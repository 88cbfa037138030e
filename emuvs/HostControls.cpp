/*
 * Stores the windows' session callbacks and relays their controls to the modules that act on them.
 * Volume, input and speed are passed on to their owners. Stop requests, the save-replay flag, the
 * controlled player, replay steps, key bindings and the on-top flag are written into shared
 * session globals, which the session reads on its next frame. Replay questions are the only calls
 * that answer at once, from the input history. Each callback lives in an atomic pointer, so a
 * setter on the windows' thread never leaves a half-written value for a getter on the session's
 * thread.
 */
#include "emuvs/HostControls.h"

#include "emuvs/netplay/WatchStream.h"

#include <atomic>

#include "emuvs/CoreLoader.h"
#include "emuvs/CorePacerLink.h"
#include "emuvs/FramePacer.h"
#include "emuvs/InputHistory.h"
#include "emuvs/Input.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "emuvs/SoundOutput.h"
#include "emuvs/netplay/WatchStream.h"

namespace {

// Atomic so a getter on the session thread always reads a whole pointer, either the old callback
// or the new one; ForgetSessionWindowCallbacks puts all five back to null.
std::atomic<GameStateCallback> g_gameStateCallback{nullptr};
std::atomic<ReplayPositionCallback> g_replayPositionCallback{nullptr};
std::atomic<ConnectProgressCallback> g_connectProgressCallback{nullptr};
std::atomic<WatchLoadCallback> g_watchLoadCallback{nullptr};
std::atomic<WatchPlaybackCallback> g_watchPlaybackCallback{nullptr};

}  // namespace

uint32_t SetGameStateCallback(GameStateCallback callback) {
    g_gameStateCallback = callback;
    return 0;
}
uint32_t SetReplayPositionCallback(ReplayPositionCallback callback) {
    g_replayPositionCallback = callback;
    return 0;
}
uint32_t SetConnectProgressCallback(ConnectProgressCallback callback) {
    g_connectProgressCallback = callback;
    return 0;
}
uint32_t SetReplayProgressCallbacks(WatchLoadCallback load, WatchPlaybackCallback playback) {
    g_watchLoadCallback = load;
    g_watchPlaybackCallback = playback;
    return 0;
}
GameStateCallback GetGameStateCallback() { return g_gameStateCallback; }
ReplayPositionCallback GetReplayPositionCallback() { return g_replayPositionCallback; }
ConnectProgressCallback GetConnectProgressCallback() { return g_connectProgressCallback; }
WatchLoadCallback GetWatchLoadCallback() { return g_watchLoadCallback; }
WatchPlaybackCallback GetWatchPlaybackCallback() { return g_watchPlaybackCallback; }

// After this every getter returns null until a window registers again.
void ForgetSessionWindowCallbacks() {
    g_gameStateCallback = nullptr;
    g_replayPositionCallback = nullptr;
    g_connectProgressCallback = nullptr;
    g_watchLoadCallback = nullptr;
    g_watchPlaybackCallback = nullptr;
}

// Only the first participantCount key pointers are copied into the fixed kSessionSlots array and
// the rest stay null; localSlot and hostSlot are narrowed to int8_t and sessionKey to uint32_t for
// NetSyncStart.
uint32_t StartSessionNetSync() {
    const SessionStartRecord& record = g_sessionRecord;
    const char16_t* keys[kSessionSlots] = {};
    for (int s = 0; s < kSessionSlots && s < record.participantCount; ++s) keys[s] = record.participantKeys[s];
    return NetSyncStart(int8_t(record.localSlot), int8_t(record.hostSlot), record.participantCount,
                        g_corePlayerCount, uint32_t(record.sessionKey), record.participantIds, keys,
                        record.basePorts, record.rendezvousHost, record.rendezvousPort, record.sessionIdText,
                        record.localPort);
}

void AbortSessionConnect() { NetSyncAbort(); }

void RequestSessionStop() { g_sessionStop = 1; }

// The session flag is set as well, so the session running now ends too and not only the later
// ones.
void RequestProgramStop() {
    g_programStop = 1;
    g_sessionStop = 1;
}

void SetGameVolume(float volume) { SetSoundVolume(volume); }
float GetGameVolume() { return GetSoundVolume(); }
void MuteGameWhileHidden(bool hidden) { SetSoundMute(kSoundMuteHidden, hidden); }

void EnableGameInput(uint8_t on) { SetInputEnabled(on); }

void SetSaveReplayFlag(uint8_t on) {
    if (on) g_sessionRecord.playFlags |= kPlaySaveReplay;
    else g_sessionRecord.playFlags &= uint8_t(~kPlaySaveReplay);
}

// Out-of-range levels are clamped rather than refused: -3 becomes 0 (pause) and 12 becomes
// kMaxEmulationSpeed. The pacer is resynced so it times the new rate, and a network replay gets
// the same level.
void SetEmulationSpeed(int32_t level) {
    if (level < 0) level = 0;
    if (level > kMaxEmulationSpeed) level = kMaxEmulationSpeed;
    g_emulationSpeed = level;
    ResyncFramePacer();
    watch::SetWatchSpeed(level);
}

// Both limits must hold: with 2 players, position 2 is ignored and the previous player stays in
// control.
void SetControlledPlayer(int32_t position) {
    if (position >= 0 && position < g_corePlayerCount && position < kReplayRingWords) g_controlledPlayer = position;
}

// A step is only stored for the next emulated frame, so a second step before that frame replaces
// the first. The two questions read the history at once.
uint32_t ReplayControl(int32_t command, int32_t* answer) {
    switch (command) {
    case ReplayNoCommand: return 0;
    case ReplayStepForward:
    case ReplayStepBack: g_replayCommand = command; return 0;
    case ReplayAskAtHead:
        if (answer) *answer = IsHistoryAtHead() ? 1 : 0;
        return 0;
    case ReplayAskAtTail:
        if (answer) *answer = IsHistoryAtTail() ? 1 : 0;
        return 0;
    default: return 1;
    }
}

// A null table is skipped and keeps its previous values. The release store publishes the copied
// tables, so a reader that loads the flag with acquire also sees the new values.
uint32_t UpdateSessionKeyBindings(const uint32_t* keyBindings, const uint32_t* comboKeys,
                                  const uint32_t* comboMasks) {
    SessionStartRecord& record = g_sessionRecord;
    for (int i = 0; keyBindings && i < kSessionKeyBindings; ++i) record.keyBindings[i] = keyBindings[i];
    for (int i = 0; comboKeys && i < kSessionComboKeys; ++i) record.comboKeys[i] = comboKeys[i];
    for (int i = 0; comboMasks && i < kSessionComboKeys; ++i) record.comboMasks[i] = comboMasks[i];
    // A network match's frame thread takes the flag on its own thread.
    __atomic_store_n(&record.bindingsChanged, uint8_t(1), __ATOMIC_RELEASE);
    return 0;
}

uint32_t SetGameOnTop(uint8_t on) {
    g_gameOnTop = on;
    return 0;
}
