// Least form of the in-game window; see IngameDlg.h.
#include "ui/game/IngameDlg.h"

#include "shell/TvxLiveMain.h"

bool IngameRedrawHook() { return true; }

void CreateIngameWindow() {}

void CloseIngameWindow() { g_liveMain.loopMode = kLoopGui; }
