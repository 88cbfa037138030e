// Least form of the login window until it is built: a pending frame with an Exit button.
#pragma once

void CreateLoginWindow();
void CloseLoginWindow();
