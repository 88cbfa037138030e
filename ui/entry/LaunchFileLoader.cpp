#include "ui/entry/LaunchFileLoader.h"

#include "platform/Thread.h"
#include "shell/LaunchCommandLine.h"
#include "ui/entry/GameLoading.h"

void StartLaunchFileThread() {
    const CatalogueRow game = g_launchGame;
    platform::StartThread("launch-file", [game] { LaunchFileThread(game); }).detach();
}
