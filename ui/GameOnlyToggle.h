// The game-only view toggle (Tab) of the windows that draw the game picture. Turning the
// view on keeps the lobby placement of the main window and moves it to the game placement
// (resizable); turning it off keeps the game placement and puts the window back where the
// lobby had it. With `disablewinscale` or `fullscreen` only the view changes. Nothing
// happens while the main loop is in GUI mode. Main thread.
#pragma once
#include <cstdint>

// Flips *gameOnly when a game runs; whether it did.
bool ToggleGameOnlyView(uint8_t* gameOnly);

// The main window's placement the toggle uses, replaceable as a whole (tests run without a
// main window). Null restores the program's own.
struct GameOnlyWindowServices {
    uint32_t (*getRect)(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
    uint32_t (*setResizable)(uint8_t on);
    uint32_t (*show)(int32_t x, int32_t y, int32_t width, int32_t height);
};
void SetGameOnlyWindowServices(const GameOnlyWindowServices* services);
