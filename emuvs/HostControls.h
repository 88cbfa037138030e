// The host controls: how the windows steer a game session without touching the runner's
// state. They register the session's window callbacks and set values that the next frame
// of a running session takes. All of them may be called while no session runs.
#pragma once
#include <cstdint>

struct GameStateRecord;
struct MatchSummary;
struct MatchStats;
struct NetSyncStatus;

// Once per drawn frame of every kind; `ending` is 1 on the session's last frame.
using GameStateCallback = void (*)(const GameStateRecord* state, const MatchSummary* summary,
                                   const MatchStats* stats, const NetSyncStatus* status, uint8_t ending);
// Once per emulated frame of a local replay.
using ReplayPositionCallback = void (*)(int32_t totalFrames, int32_t currentFrame);
// Once per step of the start-of-match state exchange.
using ConnectProgressCallback = void (*)(const uint32_t* percentBySlot, uint32_t done, int32_t localSlot,
                                         int32_t hostSlot);
// Once per step of a network replay's start.
using WatchLoadCallback = void (*)(int32_t progress, uint32_t done, uint32_t requestResult);
// Once per drawn frame of a network replay.
using WatchPlaybackCallback = void (*)(int32_t frame, int32_t framesHeld, uint8_t ended, uint32_t requestResult,
                                       uint8_t buffering);

uint32_t SetGameStateCallback(GameStateCallback callback);
uint32_t SetReplayPositionCallback(ReplayPositionCallback callback);
uint32_t SetConnectProgressCallback(ConnectProgressCallback callback);
uint32_t SetReplayProgressCallbacks(WatchLoadCallback load, WatchPlaybackCallback playback);
GameStateCallback GetGameStateCallback();
ReplayPositionCallback GetReplayPositionCallback();
ConnectProgressCallback GetConnectProgressCallback();
WatchLoadCallback GetWatchLoadCallback();
WatchPlaybackCallback GetWatchPlaybackCallback();

// NetSyncStart with the values of g_sessionRecord, as the runner passes them; its result.
uint32_t StartSessionNetSync();
// A net-sync start in progress gives up.
void AbortSessionConnect();
// Asks the running session to end (any thread).
void RequestSessionStop();
// Ends the running session and any later one: the program is stopping. Lock-free, so a
// signal handler may call it.
void RequestProgramStop();
// The volume the game asks for, and the one that plays now (0 while the hidden window or a
// live watch's buffering mutes it).
void SetGameVolume(float volume);
float GetGameVolume();
// The hidden main window's mute, which the main object hands to the shell's volume hook: it
// holds over every volume set meanwhile and over the games that start meanwhile.
void MuteGameWhileHidden(bool hidden);
// 0: every poll delivers 0 (the player types into the GUI).
void EnableGameInput(uint8_t on);
// Sets or clears the save-a-named-replay flag of the running session.
void SetSaveReplayFlag(uint8_t on);
// Emulated frames per drawn frame, clamped to 0 (pause) .. 8.
void SetEmulationSpeed(int32_t level);
// The player position the local input drives; ignored outside the game's positions.
void SetControlledPlayer(int32_t position);

enum ReplayCommand : int32_t {
    ReplayNoCommand = 0,
    ReplayStepForward = 1,  // one history record forward
    ReplayStepBack = 2,     // one history record back
    ReplayAskAtHead = 3,    // *answer = 1 while playing the newest record
    ReplayAskAtTail = 4,    // *answer = 1 while playing the oldest record
};
// 0, or 1 for a command outside 0 .. 4. Steps are taken by the next emulated frame;
// the two questions answer at once (nothing stored without `answer`).
uint32_t ReplayControl(int32_t command, int32_t* answer);
// New key bindings, taken from the next frame.
uint32_t UpdateSessionKeyBindings(const uint32_t* keyBindings, const uint32_t* comboKeys,
                                  const uint32_t* comboMasks);
// Whether drawn frames of play show the picture.
uint32_t SetGameOnTop(uint8_t on);
