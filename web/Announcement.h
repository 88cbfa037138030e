// The platform's announcement at start-up: a notice text on the web host names a page,
// which the announcement browser shows (kAnnouncementTitle, shell/WindowUtils.h).
#pragma once
#include <cstdint>
#include <thread>

// Fetches the notice text (NoticeAddress, web/WebEndpoints.h) and starts ./surfex.exe with
// (address, "1", title) when the GUI is windowed and no game runs. Reads the settings as
// it begins. 0.
uint32_t AnnouncementThread(void* unused);
// The same on a thread of its own, with what it needs of the settings (the notice's
// address, `fullscreen`) taken here, on the starting thread: the login may replace the
// settings while the notice is fetched.
std::thread StartAnnouncementThread();
// Ends a thread of StartAnnouncementThread: its fetch is cancelled, so that the program's
// exit never waits for a stalled notice.
void EndAnnouncementThread(std::thread& thread);
