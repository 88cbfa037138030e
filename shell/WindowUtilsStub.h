// Least form of the small window utilities (tray, hooks, placement, button cool-downs,
// announcement) until they are built: the window stays as the device made it.
#pragma once
#include <cstdint>

void InstallWindowHooks();
void RemoveWindowHooks();
void SetMainWindowIcons();
// 0 ok, 1 failure (here always 1: placement is not reachable yet).
uint32_t SetMainWindowResizable(uint8_t resizable);
uint32_t ShowMainWindow(int32_t x, int32_t y, int32_t width, int32_t height);
uint32_t GetMainWindowRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height);
void StartButtonCooldowns();
// Thread procedure; here it ends at once (no announcement is fetched).
uint32_t AnnouncementThread(void* unused);
void CloseAnnouncementWindow();
