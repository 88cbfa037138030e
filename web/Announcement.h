// The platform's announcement at start-up: a notice text on the web host names a page,
// which the announcement browser shows (kAnnouncementTitle, shell/WindowUtils.h).
#pragma once
#include <cstdint>

// Fetches <webBaseUrl>/notice.txt and starts ./surfex.exe with (address, "1", title)
// when the GUI is windowed and no game runs. Thread procedure; 0.
uint32_t AnnouncementThread(void* unused);
