// The room's offline game: the start record for a game the player plays alone in a room
// (play mode 2), what happens after it, and the save-state buffer that carries a game's
// state from one session to the next (alone, or into the room's next match).
//
// The room's roster flags and the match-connection window belong to the interface; it
// registers them here, so this module needs nothing from it. Main thread only.
#pragma once
#include <cstdint>

struct OfflineGameRoster {
    uint8_t* keepSaveState;     // the kept state is loaded at the next start
    uint8_t* matchPending;      // a match started while the game ran
    uint8_t* discardSaveState;  // the room was left while the game ran
    void (*createNetConnWindow)();
};

// Null: flags of the module's own, all clear, and no window to open.
void SetOfflineGameRoster(const OfflineGameRoster* roster);

// Null, or GetStateSize() bytes.
extern uint8_t* g_saveStateBuffer;

// Fills the start record of an offline game from the settings and hands it over.
void StartOfflineGame();
// After the game session of play mode 2: keeps or drops the saved state, opens the
// match-connection window when a match is waiting.
void EndOfflineGame();
// A new zeroed buffer of GetStateSize() bytes in place of the old one: 0, or 1 when the
// memory cannot be had (the buffer is then null).
uint32_t AllocSaveStateBuffer();
void FreeSaveStateBuffer();
uint8_t* GetSaveStateBuffer();
