// Least form of the network replay window; see NetRplDlg.h.
#include "ui/game/NetRplDlg.h"

bool NetRplRedrawHook() { return true; }
