// The replay list window (layout "rpllist.layout", image set "RplList", root "RplListDlg"
// under the lobby window "Channel"): the replay files of the current game, their playback
// inside the client (play mode 1) with speed, seek, volume and video export, the game-only
// view, the statistics list after a playback, and a chat pane with the lobby chat and the
// friends tab.
//
// In launch mode 1 (the program was started for one replay file) the window plays that
// file at once; list, OK and chat are out of use and closing the window leaves the lobby.
//
// Main thread only, except RplListDlg::UpdateCB (network thread, timer manager only).
#pragma once

namespace CEGUI {
class EventArgs;
}

void CreateRplListWindow();
void CloseRplListWindow();
bool IsRplListWindowOpen();

namespace RplListDlg {

// One rewind block back / forward of the running replay; the network replay window
// steps with them too.
bool OnBackward(const CEGUI::EventArgs& args);
bool OnForward(const CEGUI::EventArgs& args);
// Called by the play-mode dispatch around a play-mode-1 session.
void OnPlaybackStarted();
void OnPlaybackEnded();

}  // namespace RplListDlg
