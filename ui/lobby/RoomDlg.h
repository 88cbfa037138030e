// Least form of the room window until it is built: its redraw-rate hook, and a pending
// frame "Room" where the window opens (after a match's result window).
#pragma once

// True: redraw the interface on every 3rd displayed game frame; false: every 7th.
bool RoomRedrawHook();
void CreateRoomWindow();
void CloseRoomWindow();
