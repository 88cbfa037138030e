// The personal settings dialog (layout "psnsetup.layout", image set "PsnSetup", root
// "PsnSetupDlg", a child of the channel window "Channel"): the user's password and e-mail
// address, and the avatar other players see, chosen from the user's avatar list.
//
// Opening refreshes the user's own record and avatar list; the replies arrive on the network
// thread, which only writes the module state (atomics, and the records under g_psnLock) and
// schedules RefreshResult on timer channel 0. Saves run behind a busy message box that polls
// the request's result. Everything else is main thread.
//
// The three password boxes are masked; the passwords are never logged and are wiped, boxes
// included, once the request is built.
#pragma once

// Opens the dialog under "Channel" and starts the first refresh; nothing when it is open or
// there is no channel window.
void CreatePsnSetupWindow();
// Closes it, asks the server for the user's record again for the cache, and gives the
// channel window its update back. Nothing when the dialog is not open.
void ClosePsnSetupWindow();
bool IsPsnSetupWindowOpen();
