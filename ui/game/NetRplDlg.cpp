// Least form of the network replay window; see NetRplDlg.h.
#include "ui/game/NetRplDlg.h"

#include "shell/TvxLiveMain.h"

bool NetRplRedrawHook() { return true; }

namespace NetRplDlg {
void OnPlaybackStarted() {}
void OnPlaybackEnded() { g_liveMain.loopMode = kLoopGui; }
}  // namespace NetRplDlg
