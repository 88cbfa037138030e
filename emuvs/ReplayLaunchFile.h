// The replay file named on the launch command line, which a replay launch opens in place
// of a file of the Replay folder.
#pragma once
#include <string>

// True in a replay launch, with the "/F:" path (UTF-8).
bool GetReplayLaunchFile(std::string* path);
