// Least form of the room's game roster until the room window is built: the room's seats as
// copied when the match starts, and the room-state flags that the offline game session
// reads and writes.
#pragma once
#include <cstdint>

constexpr int kRosterSeats = 8;
constexpr uint8_t kSeatOpen = 2;   // seatFlags: the seat takes part
constexpr uint8_t kSeatOwner = 4;  // seatFlags: room owner

struct GameRoster {
    int8_t seatCount;
    uint8_t seatFlags[kRosterSeats];
    char16_t seatNames[kRosterSeats][20];
    uint32_t seatUserIds[kRosterSeats];
    int32_t seatPing[kRosterSeats];
    uint8_t competitiveRoom;   // a stake room
    uint8_t keepSaveState;     // keep the save-state buffer for the next start
    uint8_t matchPending;      // a match started while a game session ran
    uint8_t discardSaveState;  // the room was left while a game session ran
};

extern GameRoster g_gameRoster;

// Seats, names, user ids and flags 0; round-trip times -1.
void ClearGameRoster();
