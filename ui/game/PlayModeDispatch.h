// Least form of the play-mode dispatch until the game-side windows are built: the start
// and end of a game session only keep the session state and return the loop to the GUI.
#pragma once
#include <cstdint>

enum PlayMode : int32_t {
    NetworkMatch = 0,
    LocalReplay = 1,
    OfflineGame = 2,
    NetworkReplay = 3,
};

extern int32_t g_playMode;
extern uint8_t g_gameRunning;
// ROM name of the chosen game (NUL-terminated); empty until a game is chosen.
extern char16_t g_currentRomName[256];

// Main thread, right before the game session runs.
void OnGameStarted();
// Main thread, right after the game session ended.
void OnGameEnded();
