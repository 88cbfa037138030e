// Least form of the replay list window until it is built: a pending frame, and the start
// and end handlers of a local replay, whose end returns the loop to the GUI.
#pragma once

void CreateRplListWindow();
void CloseRplListWindow();
// True: redraw the interface on every 3rd displayed game frame; false: every 7th.
bool RplListRedrawHook();

namespace RplListDlg {
void OnPlaybackStarted();
void OnPlaybackEnded();
}  // namespace RplListDlg
