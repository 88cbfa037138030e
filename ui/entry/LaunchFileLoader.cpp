#include "ui/entry/LaunchFileLoader.h"

#include <system_error>

#include "platform/Thread.h"
#include "base/LaunchCommandLine.h"
#include "ui/entry/GameLoading.h"

void StartLaunchFileThread() {
    const CatalogueRow game = g_launchGame;
    try {
        platform::StartThread("launch-file", [game] { LaunchFileThread(game); }).detach();
    } catch (const std::system_error&) {
        // Nothing loaded: the replay window finds no game.
    }
}
