// The registration window: a new account on the platform. The login window's Register
// button opens it; Ret goes back to the login window, Exit ends the program.
#pragma once

void CreateRegisterWindow();
void CloseRegisterWindow();
