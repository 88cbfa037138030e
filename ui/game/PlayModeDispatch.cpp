// Least form of the play-mode dispatch; see PlayModeDispatch.h.
#include "ui/game/PlayModeDispatch.h"

#include "emuvs/HostControls.h"
#include "shell/TvxLiveMain.h"

int32_t g_playMode = NetworkMatch;
uint8_t g_gameRunning = 0;

void OnGameStarted() {
    g_lastSessionResult = 0;
    g_gameRunning = 1;
    g_lastSessionError[0] = 0;
    if (g_playMode < NetworkMatch || g_playMode > NetworkReplay) {
        g_liveMain.loopMode = kLoopGui;
        RequestSessionStop();
    }
}

void OnGameEnded() {
    g_liveMain.loopMode = kLoopGui;
    g_gameRunning = 0;
}
