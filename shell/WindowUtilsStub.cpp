// Least form of the small window utilities; see WindowUtilsStub.h.
#include "shell/WindowUtilsStub.h"

void InstallWindowHooks() {}
void RemoveWindowHooks() {}
void SetMainWindowIcons() {}
// SetMainWindowResizable, ShowMainWindow and GetMainWindowRect all return 1 without touching their
// arguments, so the rectangle outputs keep whatever the caller had stored in them.
uint32_t SetMainWindowResizable(uint8_t) { return 1; }
uint32_t ShowMainWindow(int32_t, int32_t, int32_t, int32_t) { return 1; }
uint32_t GetMainWindowRect(int32_t*, int32_t*, int32_t*, int32_t*) { return 1; }
void StartButtonCooldowns() {}
uint32_t AnnouncementThread(void*) { return 0; }
void CloseAnnouncementWindow() {}
