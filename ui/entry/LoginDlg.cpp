// Least form of the login window; see LoginDlg.h.
#include "ui/entry/LoginDlg.h"

#include "ui/PendingWindow.h"

void CreateLoginWindow() {
    OpenPendingWindow("LoginDlg", "TolVEX!", u8"登录窗口即将在这里打开。");
}

void CloseLoginWindow() { ClosePendingWindow("LoginDlg"); }
