// Least form of the sibling-program look-up; see CompanionPrograms.h.
#include "web/CompanionPrograms.h"

int32_t g_qzDownloadBlink = 0;
int32_t g_brixDownloadBlink = 0;

bool IsQzPlatformInstalled(char* path, size_t pathSize) {
    if (path && pathSize) path[0] = 0;
    return false;
}

bool QzClientFileExists(const char*, char* path, size_t pathSize) {
    if (path && pathSize) path[0] = 0;
    return false;
}
