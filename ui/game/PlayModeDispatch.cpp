// Play-mode dispatch; see PlayModeDispatch.h.
#include "ui/game/PlayModeDispatch.h"

#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/OfflineGame.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "base/Config.h"
#include "shell/LiveLoop.h"
#include "shell/WindowUtils.h"
#include "ui/entry/LoginDlg.h"
#include "ui/game/IngameDlg.h"
#include "ui/game/NetRplDlg.h"
#include "ui/game/RplListDlg.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomChatLink.h"
#include "ui/lobby/RoomDlg.h"

uint32_t g_currentCustomGameValue = 0;
int32_t g_playMode = NetworkMatch;
uint8_t g_gameRunning = 0;

namespace {

// A match that started while the waiting game ran opens what the room's own match start
// opens.
void OpenRoomMatchConnection() {
    if (g_openNetConnWindow) g_openNetConnWindow();
}

// The room's flags that the offline game reads and writes, and the window it may open.
void RegisterRoomRoster() {
    static const OfflineGameRoster roster = {&g_gameRoster.keepSaveState, &g_gameRoster.matchPending,
                                             &g_gameRoster.discardSaveState, &OpenRoomMatchConnection};
    SetOfflineGameRoster(&roster);
}

void StartRoomGame() {
    RegisterRoomRoster();
    StartOfflineGame();
}

void EndRoomGame() {
    RegisterRoomRoster();
    EndOfflineGame();
}

constexpr PlayModeRow kBuiltInRows[kPlayModeCount] = {
    {&CreateIngameWindow, &CloseIngameWindow},
    {&RplListDlg::OnPlaybackStarted, &RplListDlg::OnPlaybackEnded},
    {&StartRoomGame, &EndRoomGame},
    {&NetRplDlg::OnPlaybackStarted, &NetRplDlg::OnPlaybackEnded},
};
PlayModeRow g_rows[kPlayModeCount] = {kBuiltInRows[0], kBuiltInRows[1], kBuiltInRows[2], kBuiltInRows[3]};

void CreateLoginWindowOfShell() { CreateLoginWindow(); }

constexpr GameEndServices kShellServices = {&IsGameOnlyView, &GetMainWindowRect, &SetMainWindowResizable,
                                                 &ShowMainWindow, &CreateLoginWindowOfShell};
GameEndServices g_services = kShellServices;

bool KnownMode(int32_t mode) { return mode >= 0 && mode < kPlayModeCount; }

}  // namespace

PlayModeRow ReplacePlayModeRow(int32_t mode, const PlayModeRow* row) {
    if (!KnownMode(mode)) return PlayModeRow{nullptr, nullptr};
    const PlayModeRow old = g_rows[mode];
    g_rows[mode] = row ? *row : kBuiltInRows[mode];
    return old;
}

void SetGameEndServices(const GameEndServices* services) {
    g_services = services ? *services : kShellServices;
}

void OnGameStarted() {
    g_gameRunning = 1;
    g_lastSessionResult = 0;
    g_lastSessionError[0] = 0;
    g_lastSessionNote[0] = 0;
    if (!KnownMode(g_playMode)) {
        g_liveMain.loopMode = kLoopGui;
        RequestSessionStop();
        return;
    }
    if (g_rows[g_playMode].start) g_rows[g_playMode].start();
}

void OnGameEnded() {
    if (!KnownMode(g_playMode)) {
        g_services.createLoginWindow();
    } else if (g_rows[g_playMode].end) {
        g_rows[g_playMode].end();
    }
    // A match or the room's waiting game that could not write its replay: the room, where
    // the user is back (or goes after the result window), says so in its chat.
    if ((g_playMode == NetworkMatch || g_playMode == OfflineGame) && g_lastSessionNote[0]) {
        LockNet();
        AddRoomSystemLine(g_lastSessionNote);
        UnlockNet();
        ShowRoomChatTab();
    }
    // The next game-only view opens where the user left this one.
    if (g_services.isGameOnlyView()) {
        int32_t x, y, w, h;
        if (g_services.getRect(&x, &y, &w, &h) == 0) {
            g_config.x = x;
            g_config.y = y;
            g_config.w = w;
            g_config.h = h;
        }
    }
    if (!g_config.disablewinscale && !g_config.fullscreen) {
        g_services.setResizable(0);
        g_services.show(g_config.winx, g_config.winy, g_mainWindowWidth, g_mainWindowHeight);
    }
    g_gameRunning = 0;
}
