// The activity window: a dialog over the lobby with the activities of the online
// configuration (OnlineConfigManager.h), a background picture and up to ten image buttons
// that act like link buttons. The lobby stops its update before opening it; closing it
// restarts that update. Main thread.
#pragma once
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
class Window;
}  // namespace CEGUI

extern std::string g_activityImageset;          // name of the activity image set; empty when none
extern CEGUI::Window* g_activityParent;         // "ActivityDlg/ActivityDlg" while it holds buttons
extern std::vector<std::string> g_activityButtonNames;

// Opens the dialog from ActivityDlg.layout under "Channel"; nothing happens without the
// configured image set's file or the layout.
void CreateActivityWindow();
bool IsActivityWindowOpen();
// Closes it (harmless when it is not open) and restarts the lobby's update.
void CloseActivityWindow();
// What the lobby does when a dialog over it closes (restart its update, which runs once no
// other window stands over the lobby): the lobby window registers it when it opens; the
// activity and download windows call it as they close.
void SetLobbyDialogClosedHook(void (*hook)());
void LobbyDialogClosed();
bool OnActivityExitClicked(const CEGUI::EventArgs& args);
void BuildActivityButtons(CEGUI::Window* panel, const char* prefix);
void DestroyActivityButtons();
