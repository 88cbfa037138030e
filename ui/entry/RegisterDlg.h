// The registration window: a new account on the platform. The login window's Register
// button opens it; Ret goes back to the login window, Exit ends the program.
//
// Reg checks the texts, points the login slot at the entry chosen in the login window
// (probing it first when it is a proxy this window has not probed yet) and sends the
// registration on a worker thread; the server may ask for a verification code first, which
// repeats the registration with the code. One worker runs at a time while the window is
// disabled and its status line spins; workers hand their results to the main thread as
// one-shot timer tasks and never touch the GUI.
//
// The password copies of the module are wiped as soon as the worker has sent them.
#pragma once

void CreateRegisterWindow();
void CloseRegisterWindow();
