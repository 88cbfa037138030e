// The network replay and live-watch window: a game chosen in the lobby, live or recorded,
// played in the window's game rectangle with speed, volume, save-replay and step controls,
// the players' panels, the end statistics and a chat pane.
//
// The window is a child of the lobby window "Channel"; its windows are named by paths
// under it ("NetRplDlg/NetRpl/Exit" is "Channel/NetRplDlg/NetRpl/Exit"). Opening it starts
// the watch at once (play mode 3); the play-mode dispatch then calls OnPlaybackStarted and,
// when the session ends, OnPlaybackEnded. Everything here runs on the main thread except
// OnPlayerInfo, which hands its record over through a one-shot timer.
#pragma once
#include <cstdint>

#include "net/ReplyRecords.h"  // WatchEntry

// The watched game; filled by the lobby under LockNet before the window opens and zeroed
// when the playback ends. The lobby knows it as g_chosenWatchEntry: one record, two names.
extern WatchEntry g_netRplEntry;
inline WatchEntry& g_chosenWatchEntry = g_netRplEntry;
// The save-replay check box; the lobby clears it whenever it is created.
extern uint8_t g_netRplSaveReplay;

void CreateNetRplWindow();
bool IsNetRplWindowOpen();
void CloseNetRplWindow();

// The play-mode dispatch calls them around the watch's session.
namespace NetRplDlg {
void OnPlaybackStarted();
void OnPlaybackEnded();
}  // namespace NetRplDlg
