// What the program needs of the desktop outside its own device window: a message box and a
// question box for start-up before the GUI exists, and finding another copy's main window.
#pragma once
#include <csignal>

// Writes "caption: text" to stderr, then, when a display can be opened, shows a small
// window with the text (drawn with the shipped CJK font) and waits for OK, Enter, Escape,
// the close box, or `stop` becoming nonzero (the program's stop request from a signal).
// Setting TOLVEX_NO_MSGBOX keeps it to the stderr line (tests, scripted runs).
void ShowNativeMessageBox(const char* caption, const char16_t* text,
                          const volatile std::sig_atomic_t* stop = nullptr);

// The same box with Yes and No buttons: true for Yes (the button, Y or Enter); No, N,
// Escape, the close box, `stop`, or no display answer No.
bool AskNativeYesNo(const char* caption, const char16_t* text,
                    const volatile std::sig_atomic_t* stop = nullptr);

// Looks for a top-level window with exactly this caption on the display and raises and
// activates it. False when there is no display or no such window.
bool RaiseWindowByCaption(const char* caption);
