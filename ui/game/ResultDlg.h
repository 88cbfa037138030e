// The result window: after a network match it sends the match statistics to the lobby
// server, shows the own user record from before the match and, once the server answered,
// the record after it, and after ten seconds (20 ticks of 500 ms) returns to the room.
// A match not worth reporting (statistics not collected, a custom game, at most one seated
// user) skips the window and goes straight back to the room.
#pragma once
#include <cstdint>

struct MatchStats;

// Fills the window's record of the match (g_matchStatistics) from the runtime's statistics:
// rows and columns below playerCount (cut to 8), the rest kept; not valid: everything zero.
void FillMatchStatistics(uint8_t valid, int16_t form, int32_t playerCount, const MatchStats& stats);
// After the in-game window's close sequence. Waits for the cancel-ready request.
void CreateResultWindow();
// Closes the window and opens the room window.
void CloseResultWindow();
bool IsResultWindowOpen();
