// Least form of the in-game window until it is built: its redraw-rate hook and the start
// and end handlers of a network match, whose end returns the loop to the GUI.
#pragma once

bool IngameRedrawHook();
void CreateIngameWindow();
void CloseIngameWindow();
