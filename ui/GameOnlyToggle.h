// The game-only view toggle (Tab) of the windows that draw the game picture. Turning the
// view on keeps the lobby placement of the main window and moves it to the game placement
// (resizable); turning it off keeps the game placement and puts the window back where the
// lobby had it. With `disablewinscale` or `fullscreen` only the view changes. Nothing
// happens while the main loop is in GUI mode. Main thread.
#pragma once
#include <cstdint>

// Flips *gameOnly when a game runs; whether it did.
bool ToggleGameOnlyView(uint8_t* gameOnly);
