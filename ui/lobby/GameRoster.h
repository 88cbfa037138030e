// The room's seats as the room window last copied them, and the room's match flags. The
// match-connection window, the offline game's end and the in-game window read it.
#pragma once
#include <cstdint>

constexpr int kRosterSeats = 8;
constexpr uint8_t kSeatReady = 1;  // seatFlags: the seat's player is ready
constexpr uint8_t kSeatOpen = 2;   // seatFlags: the seat takes part
constexpr uint8_t kSeatOwner = 4;  // seatFlags: room owner

struct GameRoster {
    int8_t seatCount;
    uint8_t seatFlags[kRosterSeats];
    char16_t seatNames[kRosterSeats][20];  // NUL-terminated; empty: nobody
    uint32_t seatUserIds[kRosterSeats];    // 0xFFFFFFFF unknown, 0 on an empty seat
    char16_t seatTag[kRosterSeats][2];     // no terminator
    uint32_t seatAddress[kRosterSeats];    // IPv4 as the seat list carries it
    uint16_t seatPort[kRosterSeats];
    int32_t seatPing[kRosterSeats];    // measured here; -1 unknown, 0 the own seat
    int32_t serverPing[kRosterSeats];  // as the seat list reports it; -1 unknown
    uint8_t isRoomOwner;
    uint8_t competitiveRoom;   // a stake room
    uint8_t keepSaveState;     // keep the save-state buffer for the next start
    uint8_t matchPending;      // a match started while a game session ran
    uint8_t discardSaveState;  // the room was left while a game session ran
    uint8_t saveReplay;        // save a named replay of the match
    uint8_t resetRelay;        // start a co-operative match afresh
};

extern GameRoster g_gameRoster;

// Seats, names, user ids, tags, addresses and every flag 0; round-trip times -1.
void ClearGameRoster();
// The seat list of the network layer into the roster (not seatPing); the own seat's owner
// bit becomes isRoomOwner. The caller holds the network lock.
void CopyRoomSeatsToRoster();
