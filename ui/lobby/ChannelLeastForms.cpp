// Least forms; see ChannelLeastForms.h.
#include "ui/lobby/ChannelLeastForms.h"

#include <CEGUI/CEGUI.h>

#include <cstdio>
#include <cstdlib>

#include "shell/WindowPath.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/EnteringGame.h"

namespace {
// Writes "<what>: not available yet" to stderr only while the TOLVEX_DEBUG environment variable is
// set; otherwise it prints nothing.
void Debug(const char* what) {
    if (std::getenv("TOLVEX_DEBUG")) std::fprintf(stderr, "%s: not available yet\n", what);
}
}  // namespace

void CreateEnteringGamePopup() {
    Debug("CreateEnteringGamePopup");
    // Only the flag is raised; no window opens.
    g_enteringGame = 1;
}

void ScheduleAutoRoomEntry() {}

namespace Channel {
bool OnJoinRoomClick(const CEGUI::EventArgs&) { return true; }
bool OnCreateRoomClick(const CEGUI::EventArgs&) { return true; }
bool OnFastJoinClick(const CEGUI::EventArgs&) { return false; }
// Copies the toggle's state into g_createPrivateRoom (1 selected, 0 not). When the event's window
// is not a ToggleButton, the flag keeps its value. Either way the event is reported as handled.
bool OnEnptRoomClick(const CEGUI::EventArgs& args) {
    const auto& w = static_cast<const CEGUI::WindowEventArgs&>(args);
    if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(w.window)) g_createPrivateRoom = box->isSelected() ? 1 : 0;
    return true;
}
bool OnRoomListDoubleClick(const CEGUI::EventArgs&) { return true; }
bool OnReplayListClick(const CEGUI::EventArgs&) { return true; }
bool OnReplayListDoubleClick(const CEGUI::EventArgs&) { return true; }
// Mouse moves are reported as not handled; the other handlers report the event as handled.
bool OnReplayListMouseMove(const CEGUI::EventArgs&) { return false; }
bool OnWatchMatchClick(const CEGUI::EventArgs&) { return true; }
bool OnFindRplClick(const CEGUI::EventArgs&) { return true; }
}  // namespace Channel
