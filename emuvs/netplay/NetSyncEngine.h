// What the net-sync front asks of an input-synchronisation engine. Engines work on dense
// participant indexes 0 to n-1 (players first, then observers); the front maps them to
// the room's slots. Arrays "by index" have eight entries.
#pragma once
#include <cstdint>

constexpr int kNetSyncSlots = 8;
constexpr uint8_t kNoPlayer = 255;
constexpr uint16_t kNoRoundTrip = 65535;

// An engine's view of the participants.
struct NetSyncEngineStatus {
    uint8_t localIndex;
    uint16_t rttByIndex[kNetSyncSlots];    // units of 1,024 microseconds
    uint8_t playerByIndex[kNetSyncSlots];  // index of the player whose seat it drives; 255 none
};

// One engine's operations, as the front forwards them.
struct NetSyncEngine {
    uint32_t (*start)(uint8_t localIndex, uint8_t hostIndex, int32_t participants, int32_t players,
                      uint32_t sessionKey, const int32_t* ids, const char16_t* const* keys,
                      const uint32_t* basePorts, const char* rendezvousHost, uint32_t rendezvousPort,
                      const char16_t* sessionIdText, int32_t localPort);
    uint32_t (*exchange)(int32_t* frame, uint32_t a, uint32_t b);
    uint32_t (*getInputs)(uint32_t* byIndex, int32_t frame);
    uint32_t (*getPlayerMap)(uint8_t* byIndex, int32_t frame);
    void (*getPredictedInputs)(uint32_t* byIndex, int32_t frame);
    uint32_t (*setLocalInput)(uint32_t word, int32_t frame);
    uint32_t (*stop)();
    void (*getStatus)(NetSyncEngineStatus* status);
    int64_t (*pacerCallback)(int32_t frame, uint32_t periodMicros);
    uint32_t (*prepareState)(const uint8_t* state, uint32_t size);
    // Percent per index; done (when given) becomes 1 once every participant holds it all.
    uint32_t (*stateExchange)(uint32_t* progressByIndex, uint32_t* done);
    uint32_t (*finishState)(uint8_t* state, uint32_t* size);
    uint32_t (*inputDelay)();
    // Index of the participant held to have dropped out; -1 when it names none.
    int32_t (*droppedIndex)();
    void (*abort)();
    // The local participant stops: 1 once it may end its session without waiting on the
    // others (no seat can reach it any more); 0 while it must go on exchanging, or holds a
    // seat. Null for an engine in which every participant is a player.
    uint32_t (*leave)();
};

// The two network engines: the two-player lock-step engine (emuvs/netplay/PeerPairSync),
// and the mesh engine of up to eight participants (emuvs/netplay/MeshSync).
const NetSyncEngine& PeerPairEngine();
const NetSyncEngine& MeshEngine();
// The local input backend behind the same operations.
const NetSyncEngine& LocalEngine();
