// Least form of the look-up of the maker's sibling programs until the download windows
// are built: neither is found, so the lobby offers both downloads.
#pragma once
#include <cstddef>
#include <cstdint>

// Blink counters of the lobby's two download buttons, counted down by the lobby window.
extern int32_t g_qzDownloadBlink;
extern int32_t g_brixDownloadBlink;

// True when the maker's match platform is installed; its icon path goes to `path`.
bool IsQzPlatformInstalled(char* path, size_t pathSize);
// True when `fileName` (with a leading separator) exists in the maker's match-client
// folder beside the program; the path is built into `path` either way.
bool QzClientFileExists(const char* fileName, char* path, size_t pathSize);
