// The keyboard as a game session sees it: 256 state bytes indexed by keyboard scan code
// (the codes CEGUI's key values use), fed by the main window's key events on the main
// thread and read by the emulation thread. Only the focused window gets key events, and
// none follow when it loses the focus with keys held: losing it releases every key.
#pragma once
#include <cstdint>

// The scan code of an Irrlicht key code (irr::EKEY_CODE); 0 when it has none.
uint8_t ScanCodeFromIrrlichtKey(int irrKeyCode);

// A key event of the main window (Irrlicht key code, pressed or released).
void FeedKeyboardEvent(int irrKeyCode, bool pressedDown);
void SetKeyboardKey(uint8_t scanCode, bool down);
// The main window's focus, as the display loop sees it; a loss releases every key.
void SetKeyboardFocus(bool focused);
// Whether the main window has the focus (foreground-only readers ask before reading).
bool KeyboardFocused();
void ReadKeyboardTable(uint8_t out[256]);
