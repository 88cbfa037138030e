/*
 * Translates between the room's eight slots and the engines' dense participant indexes, and
 * forwards each operation to the engine that the current mode selects. BuildSlotMap, called from
 * NetSyncStart, fills g_slotMap by walking the slots in ascending order, so participants in player
 * seats take the lowest indexes. Later calls use that map to turn the engines' index arrays into
 * slot arrays. Engine() reads g_netSyncMode on every call, so a mode change or a test replacement
 * takes effect at the next call. NetSyncStop clears the map and returns the mode to Idle.
 */
#include "emuvs/netplay/NetSync.h"

#include "emuvs/netplay/LocalSync.h"

std::atomic<NetSyncMode> g_netSyncMode{NetSyncMode::Idle};
// Starts in the same state ResetSlotMap leaves, so SlotOf yields -1 before the first start.
SlotMap g_slotMap = [] {
    SlotMap map;
    for (int i = 0; i < kNetSyncSlots; ++i) {
        map.slotToIndex[i] = map.indexToSlot[i] = map.ids[i] = -1;
        map.keys[i] = nullptr;
        map.basePorts[i] = 0;
    }
    map.participants = map.players = map.playerSlotSpan = -1;
    return map;
}();

namespace {

// These are per-mode test replacements; null selects the built-in engine of that mode.
const NetSyncEngine* g_replacedPeer = nullptr;
const NetSyncEngine* g_replacedMesh = nullptr;
const NetSyncEngine* g_replacedLocal = nullptr;

// Local and Idle both go to the local backend.
const NetSyncEngine& Engine() {
    switch (g_netSyncMode.load()) {
    case NetSyncMode::PeerPair: return g_replacedPeer ? *g_replacedPeer : PeerPairEngine();
    case NetSyncMode::Mesh: return g_replacedMesh ? *g_replacedMesh : MeshEngine();
    default: return g_replacedLocal ? *g_replacedLocal : LocalEngine();
    }
}

// Slot of a participant index; -1 for an index the map does not hold.
int32_t SlotOf(int32_t index) {
    // An index past the last participant also yields -1, since indexToSlot holds -1 there.
    return index >= 0 && index < kNetSyncSlots ? g_slotMap.indexToSlot[index] : -1;
}

bool IsSlot(int32_t slot) { return slot >= 0 && slot < kNetSyncSlots; }

uint8_t IndexOf(int8_t slot) {
    // An out-of-range or empty slot yields 255, so an empty localSlot or hostSlot reaches the
    // engine's start as 255.
    if (!IsSlot(slot) || g_slotMap.slotToIndex[slot] < 0) return 255;
    return uint8_t(g_slotMap.slotToIndex[slot]);
}

// Per-index player map (255 none) to per-slot: the slot of the player each drives.
void PlayerMapToSlots(const uint8_t* byIndex, uint8_t* bySlot) {
    // Slots without a participant stay kNoPlayer.
    for (int s = 0; s < kNetSyncSlots; ++s) bySlot[s] = kNoPlayer;
    for (int i = 0; i < g_slotMap.participants && i < kNetSyncSlots; ++i) {
        const int32_t slot = SlotOf(i);
        if (!IsSlot(slot)) continue;
        const uint8_t v = byIndex[i];
        // Only values below players name a player. With players 2, a value of 1 becomes the slot
        // of index 1, while 3 or 255 gives kNoPlayer.
        const int32_t driven = v < g_slotMap.players ? SlotOf(v) : -1;
        bySlot[slot] = IsSlot(driven) ? uint8_t(driven) : kNoPlayer;
    }
}

// Player seats' words from per-index to per-slot; observers' words never reach `out`.
void InputsToSlots(const uint32_t* byIndex, uint32_t* bySlot) {
    // Cleared first, so observer slots and empty slots read 0.
    for (int s = 0; s < kNetSyncSlots; ++s) bySlot[s] = 0;
    // The bound is players because indexes 0 to players - 1 are exactly the player seats.
    for (int i = 0; i < g_slotMap.players && i < kNetSyncSlots; ++i) {
        const int32_t slot = SlotOf(i);
        if (IsSlot(slot)) bySlot[slot] = byIndex[i];
    }
}

// The local backend behind the engine operations: index 0 is its one participant.
uint32_t LocalStart(uint8_t, uint8_t, int32_t, int32_t, uint32_t, const int32_t*, const char16_t* const*,
                    const uint32_t*, const char*, uint32_t, const char16_t*, int32_t) {
    return LocalSyncStart();
}
uint32_t LocalExchange(int32_t* frame, uint32_t, uint32_t) { return LocalSyncExchange(frame); }
uint32_t LocalInputs(uint32_t* byIndex, int32_t frame) { return LocalGetInputs(&byIndex[0], frame); }
uint32_t LocalMap(uint8_t* byIndex, int32_t) { return LocalGetPlayerMap(byIndex); }
void LocalPredicted(uint32_t* byIndex, int32_t frame) { LocalGetPredictedInputs(&byIndex[0], frame); }
uint32_t LocalStateExchange(uint32_t* progressByIndex, uint32_t* done) {
    // The one participant already holds the whole state, so it reports 100 percent and done, with
    // nothing transferred.
    progressByIndex[0] = 100;
    if (done) *done = 1;
    return 0;
}
int32_t LocalDropped() { return 0; }
void LocalAbort() {}

// Positional initialisation, so the order must follow NetSyncEngine's sixteen fields from start to
// leave.
const NetSyncEngine kLocalEngine = {
    LocalStart,         LocalExchange,   LocalInputs,        LocalMap,
    LocalPredicted,     LocalSetInput,       LocalSyncStop,      LocalGetStatus,
    LocalPacerCallback, LocalPrepareState,   LocalStateExchange, LocalFinishState,
    LocalGetInputDelay, LocalDropped,        LocalAbort,
    nullptr,  // the one participant is a player
};

}  // namespace

const NetSyncEngine& LocalEngine() { return kLocalEngine; }

// Idle has no entry, so a replacement for it is ignored. Engine() sends Idle to the Local
// replacement instead.
void ReplaceNetSyncEngine(NetSyncMode mode, const NetSyncEngine* engine) {
    switch (mode) {
    case NetSyncMode::PeerPair: g_replacedPeer = engine; break;
    case NetSyncMode::Mesh: g_replacedMesh = engine; break;
    case NetSyncMode::Local: g_replacedLocal = engine; break;
    default: break;
    }
}

void ResetSlotMap() {
    for (int i = 0; i < kNetSyncSlots; ++i) {
        g_slotMap.slotToIndex[i] = -1;
        g_slotMap.indexToSlot[i] = -1;
        g_slotMap.ids[i] = -1;
        g_slotMap.keys[i] = nullptr;
        g_slotMap.basePorts[i] = 0;
    }
    g_slotMap.participants = -1;
    g_slotMap.players = -1;
    g_slotMap.playerSlotSpan = -1;
}

void BuildSlotMap(int32_t slotCount, int32_t playerSeats, const int32_t* ids, const char16_t* const* keys,
                  const uint32_t* basePorts) {
    // Each build starts from a reset map, so no slot of an earlier room lingers. The counts become
    // 0, not -1, even when ids is null.
    ResetSlotMap();
    g_slotMap.participants = 0;
    g_slotMap.players = 0;
    if (!ids) return;
    // Slots past the eighth are ignored.
    if (slotCount > kNetSyncSlots) slotCount = kNetSyncSlots;
    for (int32_t s = 0; s < slotCount; ++s) {
        // An id of 0 or below marks an empty slot, which gets no index.
        if (ids[s] <= 0) continue;
        const int32_t n = g_slotMap.participants;
        g_slotMap.slotToIndex[s] = n;
        g_slotMap.indexToSlot[n] = s;
        g_slotMap.ids[n] = ids[s];
        g_slotMap.keys[n] = keys ? keys[s] : nullptr;
        g_slotMap.basePorts[n] = basePorts ? basePorts[s] : 0;
        g_slotMap.participants = n + 1;
        // Example: playerSeats 2 and ids {5, 0, 7, 9}. Slot 0 becomes index 0 and a player, and
        // slot 1 is skipped. Slots 2 and 3 become observer indexes 1 and 2. The result is
        // participants 3, players 1 and playerSlotSpan 1.
        if (s < playerSeats) {
            ++g_slotMap.players;
            g_slotMap.playerSlotSpan = s + 1;
        }
    }
}

uint32_t NetSyncStart(int8_t localSlot, int8_t hostSlot, int32_t slotCount, int32_t playerSeats,
                      uint32_t sessionKey, const int32_t* ids, const char16_t* const* keys,
                      const uint32_t* basePorts, const char* rendezvousHost, uint32_t rendezvousPort,
                      const char16_t* sessionIdText, int32_t localPort) {
    BuildSlotMap(slotCount, playerSeats, ids, keys, basePorts);
    if (g_slotMap.players <= 0) {
        ResetSlotMap();
        return 1;
    }
    // Stored before the engine starts, so that an abort reaches the engine that is starting.
    if (g_slotMap.participants < 2) g_netSyncMode = NetSyncMode::Local;
    else if (g_slotMap.participants == 2 && g_slotMap.players >= 2) g_netSyncMode = NetSyncMode::PeerPair;
    else g_netSyncMode = NetSyncMode::Mesh;
    // With the example's 3 participants and 1 player the mode is Mesh. Two participants with only
    // one player in a seat also go to Mesh, not PeerPair.
    return Engine().start(IndexOf(localSlot), IndexOf(hostSlot), g_slotMap.participants, g_slotMap.players,
                          sessionKey, g_slotMap.ids, g_slotMap.keys, g_slotMap.basePorts, rendezvousHost,
                          rendezvousPort, sessionIdText, localPort);
}

uint32_t NetSyncExchange(int32_t* frameOut, uint32_t a, uint32_t b) { return Engine().exchange(frameOut, a, b); }

uint32_t NetSyncGetInputs(uint32_t* outBySlot, int32_t frame) {
    // Zeroed, so an entry the engine leaves unwritten converts as 0.
    uint32_t byIndex[kNetSyncSlots] = {};
    const uint32_t result = Engine().getInputs(byIndex, frame);
    if (outBySlot) InputsToSlots(byIndex, outBySlot);
    return result;
}

uint32_t NetSyncGetPlayerMap(uint8_t* outBySlot, int32_t frame) {
    uint8_t byIndex[kNetSyncSlots];
    // Preset to kNoPlayer, so an index the engine leaves unfilled reads as driving no player.
    for (uint8_t& v : byIndex) v = kNoPlayer;
    const uint32_t result = Engine().getPlayerMap(byIndex, frame);
    if (outBySlot) PlayerMapToSlots(byIndex, outBySlot);
    return result;
}

void NetSyncGetPredictedInputs(uint32_t* outBySlot, int32_t frame) {
    uint32_t byIndex[kNetSyncSlots] = {};
    Engine().getPredictedInputs(byIndex, frame);
    if (outBySlot) InputsToSlots(byIndex, outBySlot);
}

uint32_t NetSyncSetLocalInput(uint32_t word, int32_t frame) { return Engine().setLocalInput(word, frame); }

uint32_t NetSyncStop() {
    // The engine is stopped while the mode still selects it. Going Idle first would send the stop
    // to the local backend.
    const uint32_t result = Engine().stop();
    ResetSlotMap();
    g_netSyncMode = NetSyncMode::Idle;
    return result;
}

void NetSyncGetStatus(NetSyncStatus* status) {
    if (!status) return;
    NetSyncEngineStatus engine{};
    // As in NetSyncGetPlayerMap, unfilled indexes read as no player.
    for (uint8_t& v : engine.playerByIndex) v = kNoPlayer;
    Engine().getStatus(&engine);
    // A localIndex of 255, or one past the participants, gives localSlot 255.
    const int32_t local = SlotOf(engine.localIndex);
    status->localSlot = IsSlot(local) ? uint8_t(local) : 255;
    // Slots without a participant keep kNoRoundTrip.
    for (uint16_t& rtt : status->rttBySlot) rtt = kNoRoundTrip;
    for (int i = 0; i < g_slotMap.participants && i < kNetSyncSlots; ++i) {
        const int32_t slot = SlotOf(i);
        if (IsSlot(slot)) status->rttBySlot[slot] = engine.rttByIndex[i];
    }
    PlayerMapToSlots(engine.playerByIndex, status->playerSlotBySlot);
}

int64_t NetSyncPacerCallback(int32_t frame, uint32_t periodMicros) {
    if (g_netSyncMode == NetSyncMode::Idle) return 0;
    return Engine().pacerCallback(frame, periodMicros);
}

uint32_t NetSyncPrepareState(const uint8_t* state, uint32_t size) { return Engine().prepareState(state, size); }

uint32_t NetSyncStateExchange(uint32_t* progressBySlot, uint32_t* done) {
    uint32_t byIndex[kNetSyncSlots] = {};
    const uint32_t result = Engine().stateExchange(byIndex, done);
    // Only slots holding a participant are written.
    if (progressBySlot) {
        for (int i = 0; i < g_slotMap.participants && i < kNetSyncSlots; ++i) {
            const int32_t slot = SlotOf(i);
            if (IsSlot(slot)) progressBySlot[slot] = byIndex[i];
        }
    }
    return result;
}

uint32_t NetSyncFinishState(uint8_t* state, uint32_t* size) { return Engine().finishState(state, size); }

uint32_t NetSyncGetInputDelay() { return Engine().inputDelay(); }

int32_t NetSyncPlayerSlotSpan() { return g_slotMap.playerSlotSpan; }

// A droppedIndex of -1, or one past the map, comes back from SlotOf as -1.
int32_t NetSyncGetDroppedSlot() { return SlotOf(Engine().droppedIndex()); }

void NetSyncAbort() { Engine().abort(); }

// An engine without a leave operation, such as the local backend, answers 0.
uint32_t NetSyncLeave() { return Engine().leave ? Engine().leave() : 0; }
