// The channel window, the lobby (layout "Channel.layout", image set "Channel", root
// "Channel"): the room, user and replay lists with paging and room pings, the chat pane,
// the right-hand pane (notice, users, friends, user information) and the service buttons.
// Its update UpdateChannelState runs every 500 ms on timer channel 0 while a channel is
// entered and no window stands over the lobby; answers reach it through Channel::UpdateCB
// (network thread) and one-shot tasks.
//
// Main thread only, except Channel::UpdateCB, Channel::OnWaitResult, OnRoomPingDone and
// the user-information callbacks, which may run on the network thread and touch no window.
#pragma once
#include <cstdint>

void CreateChannelWindow();
// Leaves the channel and logs out (waiting requests), signs off from the friend service.
void CloseChannelWindow();
// Removes the window while the channel stays entered (an automatic match starts).
void DestroyChannelWindow();
bool IsChannelWindowOpen();
// A dialog over the lobby closed: restart the update with a full set-up (it runs once no
// other window stands over the lobby).
void ResetChannelState();
void SetupChannelImPanel();
// Configures "Channel/RoomUsrCnt" from the entered channel's room size.
void SetupRoomUserCountSpinner();
// The chooser's load result in a match-service launch: enter the team room once the chooser's
// automatic selection has happened.
void ScheduleAutoRoomEntry();
// The set-up button's blink counter (g_setupGameBlink), by the set-up dialog's name for it.
extern int32_t& g_setupButtonBlink;

namespace Channel {

// A window that takes the lobby's place (the network replay, the replay list) hides the
// lobby's own windows, all but itself, while it is open (it may take the friend panes too);
// the lobby gets them back as they were when it closes: the same windows, the same chat tab
// with its one pane, the friend list shown or not. Call HideFor before the window takes the
// friend panes and ShowAgain after it gave them back. Names are kept, not pointers.
void HideFor(const char* keptChild);
void ShowAgain();

}  // namespace Channel
