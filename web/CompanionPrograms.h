// The maker's two sibling programs beside this one: the game platform (the lobby's Brix
// button; the settings' `qzPlatformIcon` names its program once installed) and the match
// client in the folder "QZ比赛" beside the program, whose lobby program Kestlobby.exe the
// lobby's QZ button starts with a login ticket. While either is missing the button opens a
// download window over the lobby whose OK button prepares the updater (the login window's,
// copied as Gup.exe) in a work folder, writes its input Gup.xml and starts it; for the
// match client a watch then starts Kestlobby.exe once it is installed and has run.
// Everything runs on the main thread; folders are relative to the program's folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace CEGUI {
class EventArgs;
}

// Blink counters of the lobby's two download buttons, counted down by the lobby window;
// closing a download window stops its button's.
extern int32_t g_qzDownloadBlink;
extern int32_t g_brixDownloadBlink;

// The work folders, relative to the program's folder.
constexpr char kBrixFolder[] = "Brix";
constexpr char kQzClientFolder[] = "QZ比赛";
// The updater's "-c" value for both downloads.
constexpr int32_t kSiblingUpdaterCode = 1002;

// True when the platform's recorded icon file exists; its value goes to `path` whenever
// one was recorded and fits with its terminator (a value with an icon index such as ",0"
// is not a file). Any path the settings hold counts, however long.
bool IsQzPlatformInstalled(char* path, size_t pathSize);
// The absolute path of `fileName` (with a leading "/") in the match-client folder into
// `path`; true when that file exists.
bool QzClientFileExists(const char* fileName, char* path, size_t pathSize);

// The download windows "BrixDl" and "PlatformDl" under the lobby window "Channel"; nothing
// opens without their layout or image set. The lobby stops its update before opening one;
// closing restarts it.
void CreateBrixDlWindow();
void CreatePlatformDlWindow();
void CloseBrixDlWindow();
void ClosePlatformDlWindow();
bool IsBrixDlWindowOpen();
bool IsPlatformDlWindowOpen();
// OK buttons; always handled.
bool StartBrixUpdater(const CEGUI::EventArgs& args);
bool StartPlatformUpdater(const CEGUI::EventArgs& args);
// Repeating 1000 ms timer after the match client's updater started: once Kestlobby.exe and
// its log tvx_QZMatch.log exist, stops itself and asks for the client's ticket.
void WatchQzClientInstall(uintptr_t unused);

// The updater input for the Brix ("Brix") or match-client ("QZ") download: GBK text, CRLF
// line ends, with the settings' install-information address.
std::string GupInputText(bool brix, const std::string& infoUrl);
