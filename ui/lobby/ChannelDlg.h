// Least form of the channel window until it is built: a pending frame with an Exit button.
// It will hold the channel list, with the game and server chooser opened over it.
#pragma once

void CreateChannelWindow();
void CloseChannelWindow();

#include <cstdint>

// Blink counter of the lobby's set-up button; the set-up dialog stops it when it closes.
extern int32_t g_setupButtonBlink;
// Restarts the lobby's periodic update after a window opened over it has closed. The
// least form has no periodic update yet, so there is nothing to restart.
void ResetChannelState();
