// What the program looks at before the main object starts: the splash picture, the
// screen's colour depth, running download programs, and (during start-up of the main
// object) the display adapter.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

// Opens the undecorated splash window "TolVEX!Logo" centred on the screen with
// guidata/splash/logo.ppm; without a display or picture there is no splash.
void ShowSplash();
// Keeps the splash two more seconds, then closes it; later calls (and calls without a
// splash) return at once.
void CloseSplash();

// 0 go on; 1 the switch to 32-bit colour failed (start-up ends). 24 and 32 bits count as
// 32-bit colour; X cannot change a screen's depth, so agreeing to the change fails.
uint32_t CheckColorDepth();
// Looks for the known download programs and offers to close them.
void DetectDownloadPrograms();
// 0 the adapter was looked at; 1 the PCI device list cannot be read (nothing changes).
// An NVIDIA display adapter without a bound driver gets the driver upgrade note and
// `useopengl` 0.
uint32_t CheckDisplayAdapter();
// There is no Windows XP here.
inline bool IsWindowsXp() { return false; }

// The program's stop request, which its signal handler sets: a box of these checks closes
// when it becomes nonzero (a question then answers No), and none opens once it is set. The
// caller ends start-up itself; null (the default) leaves the boxes to the user alone.
void SetStartupStopFlag(const volatile std::sig_atomic_t* stop);

// Test seams. The box hook sees every box of these checks (question = Yes/No) and returns
// the answer; an empty one restores the native boxes. A depth >= 0 stands in for the
// screen's. The sysfs root ("/sys") holds bus/pci/devices.
using StartupBoxHook = std::function<bool(const std::u16string& text, bool question)>;
void SetStartupBoxHook(StartupBoxHook hook);
void SetScreenDepthForTest(int depth);
void SetSysfsRoot(const std::string& root);
