// The game and server chooser (layout "ChsGame.layout", root "ChsGameDlg"), opened over the
// channel window: the game tree (series of the catalogue, the favourites and the custom
// games), the servers of the selected game from the platform's channel lists, the
// missing-archive panel, and OK, which leaves the channel entered before and loads the
// chosen game. In a match-service launch it is hidden and chooses by itself.
//
// Main thread only, except OnChannelListResult (network thread), which touches only the
// per-game list flags.
#pragma once
#include <cstdint>

void CreateChsGameWindow();
// Closes the chooser; without a channel entered the user goes back to the login window.
void CloseChsGameWindow();
// Closes it without going anywhere (its channel window is closing).
void DiscardChsGameWindow();
bool IsChsGameWindowOpen();
// 1 once the match-service selection has pressed OK (for the rest of the run).
uint8_t is_auto_selected();
