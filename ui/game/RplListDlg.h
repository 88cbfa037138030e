// Least form of the replay list window until it is built: a pending frame.
#pragma once

void CreateRplListWindow();
void CloseRplListWindow();
// True: redraw the interface on every 3rd displayed game frame; false: every 7th.
bool RplListRedrawHook();
