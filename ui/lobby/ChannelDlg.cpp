// Least form of the channel window; see ChannelDlg.h.
#include "ui/lobby/ChannelDlg.h"

#include "ui/PendingWindow.h"

void CreateChannelWindow() {
    OpenPendingWindow("Channel", "TolVEX!", u8"登录成功。这里将列出频道，游戏与服务器选择窗口会在其上打开。");
}

void CloseChannelWindow() { ClosePendingWindow("Channel"); }

int32_t g_setupButtonBlink = 0;

void ResetChannelState() {}
