// Least form of the channel window until it is built: a pending frame with an Exit button.
// It will hold the channel list, with the game and server chooser opened over it.
#pragma once

void CreateChannelWindow();
void CloseChannelWindow();
