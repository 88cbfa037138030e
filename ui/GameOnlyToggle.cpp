#include "ui/GameOnlyToggle.h"

#include "emuvs/GameVideo.h"
#include "shell/Config.h"
#include "shell/TvxLiveMain.h"
#include "shell/WindowUtils.h"

bool ToggleGameOnlyView(uint8_t* gameOnly) {
    if (!gameOnly || g_liveMain.loopMode == kLoopGui) return false;
    *gameOnly = *gameOnly ? 0 : 1;
    SetGameOnlyView(*gameOnly);
    const bool placed = !g_config.disablewinscale && !g_config.fullscreen;
    if (*gameOnly) {
        GetMainWindowRect(&g_config.winx, &g_config.winy, nullptr, nullptr);
        if (placed) {
            SetMainWindowResizable(1);
            ShowMainWindow(g_config.x, g_config.y, g_config.w, g_config.h);
        }
    } else {
        GetMainWindowRect(&g_config.x, &g_config.y, &g_config.w, &g_config.h);
        if (placed) {
            SetMainWindowResizable(0);
            ShowMainWindow(g_config.winx, g_config.winy, g_mainWindowWidth, g_mainWindowHeight);
        }
    }
    return true;
}
