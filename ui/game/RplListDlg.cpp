// Least form of the replay list window; see RplListDlg.h.
#include "ui/game/RplListDlg.h"

#include "shell/TvxLiveMain.h"
#include "ui/PendingWindow.h"

void CreateRplListWindow() {
    OpenPendingWindow("RplListDlg", "TolVEX!", u8"录像列表即将在这里打开。");
}

void CloseRplListWindow() { ClosePendingWindow("RplListDlg"); }

bool RplListRedrawHook() { return true; }

namespace RplListDlg {
void OnPlaybackStarted() {}
void OnPlaybackEnded() { g_liveMain.loopMode = kLoopGui; }
}  // namespace RplListDlg
