// Least form of the channel window until it is built: a pending frame with an Exit button.
#pragma once

void CreateChannelWindow();
void CloseChannelWindow();
