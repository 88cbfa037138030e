/*
 * Copies the launch command line's file path, only in a replay launch that names one.
 */
#include "emuvs/ReplayLaunchFile.h"

#include "base/LaunchCommandLine.h"

bool GetReplayLaunchFile(std::string* path) {
    // Cleared first, so a false result leaves the path empty.
    path->clear();
    if (g_launchMode != kLaunchReplay || g_launchFile[0] == 0) return false;
    *path = g_launchFile;
    return true;
}
