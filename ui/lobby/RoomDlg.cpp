// Least form of the room window; see RoomDlg.h.
#include "ui/lobby/RoomDlg.h"

#include "ui/PendingWindow.h"

bool RoomRedrawHook() { return true; }

void CreateRoomWindow() { OpenPendingWindow("Room", "TolVEX!", u8"房间窗口即将在这里打开。"); }

void CloseRoomWindow() { ClosePendingWindow("Room"); }
