// Least form of the room window until it is built: only its redraw-rate hook.
#pragma once

// True: redraw the interface on every 3rd displayed game frame; false: every 7th.
bool RoomRedrawHook();
