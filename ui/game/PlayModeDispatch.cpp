// Least form of the play-mode dispatch; see PlayModeDispatch.h.
#include "ui/game/PlayModeDispatch.h"

#include "emuvs/HostControls.h"
#include "emuvs/OfflineGame.h"
#include "shell/TvxLiveMain.h"
#include "ui/entry/NetConnDlg.h"
#include "ui/lobby/GameRoster.h"

char16_t g_currentRomName[256] = {};
int32_t g_playMode = NetworkMatch;
uint8_t g_gameRunning = 0;

namespace {

void RegisterRoomRoster() {
    static const OfflineGameRoster roster = {&g_gameRoster.keepSaveState, &g_gameRoster.matchPending,
                                             &g_gameRoster.discardSaveState, &CreateNetConnWindow};
    SetOfflineGameRoster(&roster);
}

}  // namespace

void OnGameStarted() {
    g_lastSessionResult = 0;
    g_gameRunning = 1;
    g_lastSessionError[0] = 0;
    if (g_playMode < NetworkMatch || g_playMode > NetworkReplay) {
        g_liveMain.loopMode = kLoopGui;
        RequestSessionStop();
        return;
    }
    if (g_playMode == OfflineGame) {
        RegisterRoomRoster();
        StartOfflineGame();
    }
}

void OnGameEnded() {
    g_liveMain.loopMode = kLoopGui;
    g_gameRunning = 0;
    if (g_playMode == OfflineGame) {
        RegisterRoomRoster();
        EndOfflineGame();
    }
}
