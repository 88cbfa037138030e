// Least form of the in-game window; see IngameDlg.h.
#include "ui/game/IngameDlg.h"

bool IngameRedrawHook() { return true; }
