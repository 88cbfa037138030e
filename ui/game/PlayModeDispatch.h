// Play-mode dispatch: the main loop runs OnGameStarted before each game session and
// OnGameEnded after it. The play mode, written by the window that starts a game just
// before it switches the loop to play mode, picks the window code that prepares the
// session and the code that tears it down; after the game the main window goes back to
// the lobby placement.
#pragma once
#include <cstdint>

#include "matchstate/MatchState.h"

enum PlayMode : int32_t {
    NetworkMatch = 0,   // CreateIngameWindow / CloseIngameWindow
    LocalReplay = 1,    // RplListDlg::OnPlaybackStarted / OnPlaybackEnded
    OfflineGame = 2,    // StartOfflineGame / EndOfflineGame
    NetworkReplay = 3,  // NetRplDlg::OnPlaybackStarted / OnPlaybackEnded
};
constexpr int32_t kPlayModeCount = 4;

extern int32_t g_playMode;
// 1 from the start of OnGameStarted to the end of OnGameEnded; the room window reads it.
extern uint8_t g_gameRunning;
// g_currentRomName, the chosen game's ROM name, is kept with the match state.
// Nonzero while the chosen game is a custom game.
extern uint32_t g_currentCustomGameValue;

// Main thread, right before the game session runs: marks the game as running, clears the
// last session's result and error text, and runs the mode's start handler. A mode outside
// 0 to 3 returns the loop to the GUI and asks the session to stop.
void OnGameStarted();
// Main thread, right after the game session ended (its result and error text set): runs
// the mode's end handler (any other mode: the login window), keeps the game-only view's
// rectangle in the settings, and unless disablewinscale or fullscreen puts the main window
// back at the lobby placement. After a match or the room's game, a session note (a replay
// not written) becomes a system line of the room's chat.
void OnGameEnded();

// One row of the dispatch table; each handler takes nothing and returns nothing, and the
// end handler sets the loop back to GUI mode.
struct PlayModeRow {
    void (*start)();
    void (*end)();
};
// Replaces the row of a mode 0 to 3 (null restores the built-in row); returns the row
// that was in use. A mode outside 0 to 3 changes nothing and returns an empty row.
PlayModeRow ReplacePlayModeRow(int32_t mode, const PlayModeRow* row);

// What the end of a game needs of the shell and the entry windows (the main window's
// placement, the login window), replaceable as a whole: tests run without a main window.
// Null restores the program's own.
struct GameEndServices {
    uint8_t (*isGameOnlyView)();
    uint32_t (*getRect)(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
    uint32_t (*setResizable)(uint8_t on);
    uint32_t (*show)(int32_t x, int32_t y, int32_t width, int32_t height);
    void (*createLoginWindow)();
};
void SetGameEndServices(const GameEndServices* services);
