// The login window (layout "logindlg.layout", root "LoginDlg"): user name and password,
// the server and proxy list, the saved login, the announcement, the updater, the way to
// the registration window, and the login itself: a version request, then the login
// request, on a worker thread, with the verification step through the message box. On
// success the window closes and the channel window opens. In a match-service launch the
// window logs in by itself with the account the API server names.
//
// Main thread only, except the worker threads named below, which touch no window and hand
// their results over as one-shot timer tasks (1 ms, channel 0).
#pragma once
#include <cstdint>

// The window's error line, where the lobby tells a user sent back to the login window why.
constexpr char kLoginErrorPath[] = "LoginDlg/LoginDlg/ErrorMsg";
// Sent with every login request and with the next channel entry (the loading sets it).
extern uint32_t g_verifyCode;

void CreateLoginWindow();
// Stops the server list's ping thread, removes the window and waits for the window's
// worker threads, except a login still waiting for the server and the announcement fetch:
// those end on their own and their results find no window (the announcement is kept).
void CloseLoginWindow();
bool IsLoginWindowOpen();
