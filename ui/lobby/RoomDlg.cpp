// Least form of the room window; see RoomDlg.h.
#include "ui/lobby/RoomDlg.h"

bool RoomRedrawHook() { return true; }
