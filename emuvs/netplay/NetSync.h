// The net-sync front: the single entry through which the game session runner and the
// host controls reach the input-synchronisation engines. A room has 8 seats (slots 0 to
// 7); the engines work on dense participant indexes. The front builds the SlotMap from
// the start record's per-slot arrays, chooses the engine (the NetSyncMode), forwards
// every operation and converts each result between indexes and slots, so that everything
// above the front speaks in slots and everything below it in indexes.
//
// The front holds no lock: the mode and the map change only in NetSyncStart and
// NetSyncStop, which run while no other thread uses the front's operations; the engines
// guard their own data. The mode alone is atomic, since the main thread and the frame
// pacer look at it while the connection worker starts or stops a sync.
#pragma once
#include <atomic>
#include <cstdint>

#include "emuvs/netplay/NetSyncEngine.h"

enum class NetSyncMode : int32_t {
    Idle = -1,     // no net sync running
    PeerPair = 0,  // exactly two participants, both in player seats
    Mesh = 1,      // any other case with a player and at least two participants
    Local = 2,     // exactly one participant, in a player seat
};

// Written by the connection worker, read by the main thread and the frame pacer.
extern std::atomic<NetSyncMode> g_netSyncMode;

struct SlotMap {
    int32_t slotToIndex[kNetSyncSlots];  // -1: no participant in that slot
    int32_t indexToSlot[kNetSyncSlots];  // -1 beyond the last participant
    int32_t participants;
    int32_t players;         // participants in player seats; they hold indexes 0 .. players - 1
    int32_t playerSlotSpan;  // 1 + highest player slot with a participant; -1 none
    int32_t ids[kNetSyncSlots];            // per index
    const char16_t* keys[kNetSyncSlots];   // per index: the caller's key texts
    uint32_t basePorts[kNetSyncSlots];     // per index
};

extern SlotMap g_slotMap;

struct NetSyncStatus {
    uint8_t localSlot;
    uint16_t rttBySlot[kNetSyncSlots];       // 65,535 for a slot without a participant
    uint8_t playerSlotBySlot[kNetSyncSlots];  // slot whose player seat it drives; 255 none
};

// Everything unset: indexes and ids -1, counts -1, keys null, ports 0.
void ResetSlotMap();
// A slot holds a participant when its id is above 0; slots below playerSeats are player
// seats.
void BuildSlotMap(int32_t slotCount, int32_t playerSeats, const int32_t* ids, const char16_t* const* keys,
                  const uint32_t* basePorts);

// Builds the map, chooses the mode and starts its engine; blocks until it has started
// or failed. 0 started; 1 when no participant sits in a player seat (map cleared, mode
// kept) or the engine's start fails (mode kept).
uint32_t NetSyncStart(int8_t localSlot, int8_t hostSlot, int32_t slotCount, int32_t playerSeats,
                      uint32_t sessionKey, const int32_t* ids, const char16_t* const* keys,
                      const uint32_t* basePorts, const char* rendezvousHost, uint32_t rendezvousPort,
                      const char16_t* sessionIdText, int32_t localPort);
uint32_t NetSyncExchange(int32_t* frameOut, uint32_t a, uint32_t b);
// Words by slot; only player seats' words are written, the rest are 0.
uint32_t NetSyncGetInputs(uint32_t* outBySlot, int32_t frame);
uint32_t NetSyncGetPlayerMap(uint8_t* outBySlot, int32_t frame);
void NetSyncGetPredictedInputs(uint32_t* outBySlot, int32_t frame);
uint32_t NetSyncSetLocalInput(uint32_t word, int32_t frame);
// Stops the engine, clears the map and goes Idle; the engine's stop result.
uint32_t NetSyncStop();
void NetSyncGetStatus(NetSyncStatus* status);
// The frame pacer's clock correction; 0 while Idle, without asking an engine.
int64_t NetSyncPacerCallback(int32_t frame, uint32_t periodMicros);
uint32_t NetSyncPrepareState(const uint8_t* state, uint32_t size);
// Percent by slot into `progressBySlot` (cleared by the caller); done becomes 1 once every
// participant holds the whole state.
uint32_t NetSyncStateExchange(uint32_t* progressBySlot, uint32_t* done);
uint32_t NetSyncFinishState(uint8_t* state, uint32_t* size);
uint32_t NetSyncGetInputDelay();
int32_t NetSyncPlayerSlotSpan();
// Slot of the participant held to have dropped out; -1 when none is named.
int32_t NetSyncGetDroppedSlot();
// Makes a blocking start of the current mode give up soon (another thread).
void NetSyncAbort();
// The local participant stops: 1 once it may end without a seat and without waiting on
// the others, 0 while it holds a seat or must go on exchanging (see NetSyncEngine::leave).
uint32_t NetSyncLeave();

// Test seam: the engine a mode forwards to; nullptr restores the built-in one.
void ReplaceNetSyncEngine(NetSyncMode mode, const NetSyncEngine* engine);
