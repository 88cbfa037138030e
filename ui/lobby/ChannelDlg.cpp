// Least form of the channel window; see ChannelDlg.h.
#include "ui/lobby/ChannelDlg.h"

#include "ui/PendingWindow.h"

void CreateChannelWindow() {
    OpenPendingWindow("Channel", "TolVEX!", u8"频道窗口即将在这里打开。");
}

void CloseChannelWindow() { ClosePendingWindow("Channel"); }
