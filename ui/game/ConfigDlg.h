// The game set-up dialog (layout "gamesetup.layout", image set "GmSetup", root "GameSetup"):
// video, sound, input-delay and port options and the key bindings of the 13 game inputs and
// the 4 combination keys, on a private copy of the settings that only Save writes back.
//
// Opened under the lobby ("Channel") it shows every option; under the room ("Room") only the
// key bindings. A key is captured on a worker thread of its own that reads the dialog's own
// devices (the runtime's input backend: the main window's key table and the game
// controllers); the thread touches no window and reports through timer tasks on channel 0.
//
// Main thread only, except the capture thread and the atomics it shares.
#pragma once

// Opens the dialog under the named window; nothing when a "GameSetup" window exists.
void CreateGameSetupWindow(const char* parentName);
// Closes it without applying the copy: ends a running capture first (waiting for its
// thread), then releases the devices. Safe when the dialog is not open.
void CloseGameSetupWindow();
bool IsGameSetupWindowOpen();
