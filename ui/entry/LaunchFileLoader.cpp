// Least form of the launch-file loader; see LaunchFileLoader.h.
#include "ui/entry/LaunchFileLoader.h"

void StartLaunchFileThread() {}
