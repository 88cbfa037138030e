/*
 * Every placement call goes through a swappable table of three function pointers, which starts as
 * the main window's own. The toggle flips the flag and the view first. It then saves the placement
 * being left into g_config before it shows the one being entered, so each mode's placement
 * survives the next switch.
 */
#include "ui/GameOnlyToggle.h"

#include "emuvs/GameVideo.h"
#include "base/Config.h"
#include "shell/LiveLoop.h"
#include "shell/WindowUtils.h"

namespace {

const GameOnlyWindowServices kOwnServices = {&GetMainWindowRect, &SetMainWindowResizable, &ShowMainWindow};
GameOnlyWindowServices g_services = kOwnServices;

}  // namespace

void SetGameOnlyWindowServices(const GameOnlyWindowServices* services) {
    g_services = services ? *services : kOwnServices;
}

bool ToggleGameOnlyView(uint8_t* gameOnly) {
    if (!gameOnly || g_liveMain.loopMode == kLoopGui) return false;
    *gameOnly = *gameOnly ? 0 : 1;
    SetGameOnlyView(*gameOnly);
    const bool placed = !g_config.disablewinscale && !g_config.fullscreen;
    if (*gameOnly) {
        // Only the lobby position is saved; the lobby size always comes back from
        // g_mainWindowWidth and g_mainWindowHeight.
        g_services.getRect(&g_config.winx, &g_config.winy, nullptr, nullptr);
        if (placed) {
            g_services.setResizable(1);
            g_services.show(g_config.x, g_config.y, g_config.w, g_config.h);
        }
    } else {
        g_services.getRect(&g_config.x, &g_config.y, &g_config.w, &g_config.h);
        if (placed) {
            g_services.setResizable(0);
            g_services.show(g_config.winx, g_config.winy, g_mainWindowWidth, g_mainWindowHeight);
        }
    }
    return true;
}
