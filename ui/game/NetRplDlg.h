// Least form of the network replay and live-watch window until it is built: its
// redraw-rate hook and the start and end handlers of a network replay, whose end returns
// the loop to the GUI.
#pragma once

bool NetRplRedrawHook();

namespace NetRplDlg {
void OnPlaybackStarted();
void OnPlaybackEnded();
}  // namespace NetRplDlg
