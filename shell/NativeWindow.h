// What the program needs of the desktop outside its own device window: a message box and a
// question box for start-up before the GUI exists, and finding another copy's main window.
#pragma once
#include <csignal>

typedef struct _XDisplay Display;

// Writes "caption: text" to stderr, then, when a display can be opened, shows a small
// window with the text (drawn with the shipped CJK font) and waits for OK, Enter, Escape,
// the close box, `stop` becoming nonzero (the program's stop request from a signal), or
// the display's loss (DisplayLoss.h).
// Setting TOLVEX_NO_MSGBOX keeps it to the stderr line (tests, scripted runs).
void ShowNativeMessageBox(const char* caption, const char16_t* text,
                          const volatile std::sig_atomic_t* stop = nullptr);

// The same box with Yes and No buttons: true for Yes (the button, Y or Enter); No, N,
// Escape, the close box, `stop`, or no display answer No.
bool AskNativeYesNo(const char* caption, const char16_t* text,
                    const volatile std::sig_atomic_t* stop = nullptr);

// Marks a top-level window as this process's: _NET_WM_PID, and this machine's name as
// WM_CLIENT_MACHINE, without which a process id means nothing. Irrlicht's device window
// carries neither: the main object marks it before giving it its caption, so that a copy
// that finds the caption finds the marks.
void MarkWindowOfThisProcess(Display* display, unsigned long window);

// Looks for the window with exactly this caption, top-level or in a window manager's frame,
// that process `pid` of this machine made and marked as its own. Who made it is
// WindowProcessId's answer: the X server's where it can say, so another process's window
// with the same caption (another user's among them) is never taken, whatever it claims.
// Shows, raises and activates it: a hidden one (iconified, or unmapped without a window
// manager) is mapped again as the desktop shows it, which the running copy takes as the
// user's showing it. False when there is no display or no such window.
bool RaiseProcessWindow(const char* caption, long pid);
