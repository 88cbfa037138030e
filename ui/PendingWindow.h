// A plain frame under the root window that stands where a window is not built yet: a
// title, one line saying what will be there, and an Exit button that ends the program.
// Each least-form window module uses it until the real window replaces it.
#pragma once

// name: the window's name under `background_wnd`; title and note are UTF-8.
// With onExit, Exit calls it instead of ending the program.
void OpenPendingWindow(const char* name, const char* title, const char* note,
                       void (*onExit)() = nullptr);
// Replaces the note line of an open frame.
void SetPendingNote(const char* name, const char* note);
void ClosePendingWindow(const char* name);
bool IsPendingWindowOpen(const char* name);
