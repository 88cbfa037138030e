// The local input backend: the third engine behind the net-sync front, for a game session
// with one participant in a player seat. The local words go into a ring with the same
// input delay of 3 frames that the network engines use and come back out as confirmed
// inputs, so a single player is driven exactly like a networked one.
//
// One instance. The match's frame thread queues words while its confirmed-frame thread
// takes them: the ring and the newest queued frame are guarded by one lock.
#pragma once
#include <cstdint>

#include "emuvs/netplay/NetSyncEngine.h"

constexpr int32_t kLocalInputDelay = 3;
constexpr uint32_t kLocalRingFrames = 65536;

// Does nothing when started; else delay 3, frames 0 to 2 queued as 0. Always 0.
uint32_t LocalSyncStart();
// Waits 1 ms, then gives the newest queued frame; 1 when the pointer is missing.
uint32_t LocalSyncExchange(int32_t* frame);
// The queued word of that frame; 1 when the frame is not queued yet (the word is then
// whatever the ring holds).
uint32_t LocalGetInputs(uint32_t* word, int32_t frame);
// Index 0 drives player 0; always 0.
uint32_t LocalGetPlayerMap(uint8_t* map);
// The queued word, 0 for a frame not queued yet.
void LocalGetPredictedInputs(uint32_t* word, int32_t frame);
// Queues the word read at `frame` for frame + delay. 1 (word dropped) when that frame is
// already queued.
uint32_t LocalSetInput(uint32_t word, int32_t frame);
// Does nothing when not started; else delay and newest frame -1, ring cleared. Always 0.
uint32_t LocalSyncStop();
void LocalGetStatus(NetSyncEngineStatus* status);
// Never corrects the frame pacer: 0.
int64_t LocalPacerCallback(int32_t frame, uint32_t periodMicros);
// Keeps the start state's pointer and size; always 0.
uint32_t LocalPrepareState(const uint8_t* state, uint32_t size);
// Copies the kept state into `buffer` when *size equals the kept size (nothing to copy
// when it is the kept buffer itself): 0; else 1. The kept state is forgotten either way.
uint32_t LocalFinishState(uint8_t* buffer, uint32_t* size);
uint32_t LocalGetInputDelay();
