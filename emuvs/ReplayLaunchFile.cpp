// Least form until the launch command line is parsed: no replay launch.
#include "emuvs/ReplayLaunchFile.h"

bool GetReplayLaunchFile(std::string* path) {
    path->clear();
    return false;
}
