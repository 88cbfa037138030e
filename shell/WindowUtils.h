// Small services around the program's one native window (the Irrlicht device window):
// closing it only hides it (and mutes a running game), ALT key combinations are dropped,
// its icon, frame and placement, button cool-downs, and the start-up announcement that
// opens a page in the browser program "surfex.exe".
//
// X11 has no notification area of its own: a hidden window is iconified (or unmapped
// without a window manager) with the tip text as its icon name, and shown again by the
// user through the desktop.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/TimerManager.h"

namespace CEGUI { class Window; }
typedef struct _XDisplay Display;

// The announcement browser's window title.
constexpr char kAnnouncementTitle[] = "TolVEX平台公告";
constexpr char kTrayTip[] = "TolVEX!平台后台运行，单击恢复窗口";

// Finds the main window and hooks its event stream: a close request hides the window
// instead of ending the device (unless the launch mode is 1), being shown again lifts
// the game's mute, and key events while ALT is down never reach the GUI.
void InstallWindowHooks();
void RemoveWindowHooks();
// The same on a given display and window (the device's, or a test's).
void InstallWindowHooksOn(Display* display, unsigned long window);

// An X input context on the main window turns key presses into text, also characters
// beyond Latin-1 that the device's own key reading drops. Open while the GUI takes text;
// the game window closes it while the game has the keyboard.
void OpenIme();
void CloseIme();
// Main thread, before the device reads its events: key presses that the input context
// turns into text outside ASCII are taken off the queue and go to CEGUI as characters;
// every other key event stays for the device, in order.
void PumpImeText();

void SetMainWindowIcons();
// 0 ok, 1 no main window.
uint32_t SetMainWindowResizable(uint8_t resizable);
// Rectangles are the outer ones, the window manager's frame included: what one reads, the
// other places at the same spot with the same inside size.
// A hidden window is only placed: it stays hidden until the user shows it.
uint32_t ShowMainWindow(int32_t x, int32_t y, int32_t width, int32_t height);
uint32_t GetMainWindowRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// When a window manager runs, waits up to `limitMs` for it to frame the main window, so
// that the first placement reads the frame the later ones will see.
void WaitForMainWindowFrame(uint32_t limitMs);
// The game's mute while the window is hidden (MuteGameWhileHidden of emuvs/HostControls.h),
// which the main object registers at start. The window only says hidden or shown: the game
// keeps its own volume, so what a game sets while hidden stays silent and plays once shown.
// Registering passes the current state; a hook replaced (or removed with null) is told shown.
void SetGameVolumeHooks(void (*muteWhileHidden)(bool hidden));
// Hides the main window as a close request does (iconified, or unmapped without a window
// manager) and mutes a running game; the user shows it again through the desktop.
void HideMainWindow();
// 1 while the window is hidden (by a close request or HideMainWindow), until it is shown.
uint8_t MainWindowHidden();
// Main thread, in place of a sleep while nothing moves: waits up to `ms` for the main
// window's connection to bring something (input, an expose), or a signal. True when it
// ended early; when input read before still waits to be handled, it waits only a GUI
// pass's time (15 ms). Without the hooked window it sleeps `ms`.
bool WaitForMainWindowInput(uint32_t ms);

// Every 500 ms on channel 0, each cool-down counts one tick; at 0 its window is enabled
// and takes the input back where it stands.
void StartButtonCooldowns();
void AddButtonCooldown(CEGUI::Window* window, uint32_t ticks);
void TickButtonCooldowns(TimerArg);

// The announcement address of a notice text: what stands between "startup=" and
// "[public]" (or the end), unchanged.
std::string ParseAnnouncementAddress(const std::string& notice);
// The address trimmed when it is one http(s) URL without spaces or control characters,
// else empty: it goes to another program.
std::string CheckedAnnouncementAddress(const std::string& address);
// The one way the program starts another: `program` (a path, or a bare name looked up in
// PATH) with an argument vector, never through a shell, in `workDir` when it is not empty;
// the child is reaped in the background. False when it cannot start (callers that have
// nothing to tell the user ignore it).
bool LaunchProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workDir = std::string());
// Asks every window titled kAnnouncementTitle to close.
void CloseAnnouncementWindow();
