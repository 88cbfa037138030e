// Least form of the channel window until it is built: a pending frame "Channel" with an
// Exit button that goes back to the login window. Without a channel entered, the game and
// server chooser opens over it; with one, the frame names the game and the server.
#pragma once
#include <cstdint>

void CreateChannelWindow();
void CloseChannelWindow();
// Blink counter of the lobby's set-up button; the set-up dialog stops it when it closes.
extern int32_t g_setupButtonBlink;
// A window over the lobby closed (the chooser over an entered channel, the set-up
// dialog): the frame shows the channel again.
void ResetChannelState();
// Presence for the friends server (state 1: choosing a game); not reported yet.
void UpdateImPresence(int32_t gameId, int32_t state);
// Configures the lobby's room-size control from the entered channel; the chooser calls it
// after a game loads. Nothing to configure in this least form.
void SetupRoomUserCountSpinner();
// Launch mode 0: enter the team room by itself once the lobby runs; not built yet.
void ScheduleAutoRoomEntry();
