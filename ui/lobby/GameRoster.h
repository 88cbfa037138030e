// Least form of the room's game roster until the room window is built: only the room-state
// flags that the offline game session reads and writes.
#pragma once
#include <cstdint>

struct GameRoster {
    uint8_t keepSaveState;     // keep the save-state buffer for the next start
    uint8_t matchPending;      // a match started while a game session ran
    uint8_t discardSaveState;  // the room was left while a game session ran
};

extern GameRoster g_gameRoster;

void ClearGameRoster();
