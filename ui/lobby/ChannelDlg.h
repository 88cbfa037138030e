// Least form of the channel window until it is built: a pending frame "Channel" with an
// Exit button that goes back to the login window. Without a channel entered, the game and
// server chooser opens over it; with one, the frame names the game and the server.
#pragma once
#include <cstdint>

void CreateChannelWindow();
void CloseChannelWindow();
// The chooser closed over an entered channel: the frame shows it again.
void ResetChannelState();
// Presence for the friends server (state 1: choosing a game); not reported yet.
void UpdateImPresence(int32_t gameId, int32_t state);
