// The room's minimal chat pane and game-only view; see RoomChatLink.h.
#include "ui/lobby/RoomChatLink.h"

#include <CEGUI/CEGUI.h>

#include "emuvs/GameVideo.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "shell/Config.h"
#include "shell/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"

WindowPos g_savedWindowPos = {0, 0};
WindowRect g_gameOnlyWindowRect = {0, 0, 0, 0};

namespace {
uint8_t g_viewOn = 0;
}

void SubscribeRoomChatEvents(CEGUI::Window*) {}

uint32_t RoomChatMode() { return 1; }

void ShowFreshRoomChat() {
    CEGUI::Window* box = FindWindow("Room/ChatMsg");
    if (!box) return;
    LockNet();
    ReadRoomChatPage(-1);
    const std::u16string page(g_roomChatPage);
    UnlockNet();
    SetTextIfChanged(box, CeguiText(page));
}

void ShowRoomChatTab() {
    if (CEGUI::Window* tab = FindWindow("Room/MsgSelect/Room")) {
        CEGUI::WindowEventArgs args(tab);
        tab->fireEvent(CEGUI::Window::EventMouseClick, args, CEGUI::Window::EventNamespace);
    }
}

uint8_t RoomGameOnlyView() { return g_viewOn; }

void SetRoomGameOnlyView(uint8_t on) {
    g_viewOn = on;
    SetGameOnlyView(on);
}

void ToggleRoomGameOnlyView() {
    SetRoomGameOnlyView(g_viewOn ? 0 : 1);
    const bool placed = !g_config.disablewinscale && !g_config.fullscreen;
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (g_viewOn) {
        if (GetMainWindowRect(&x, &y, &w, &h) == 0) g_savedWindowPos = {x, y};
        if (placed) {
            SetMainWindowResizable(1);
            ShowMainWindow(g_gameOnlyWindowRect.x, g_gameOnlyWindowRect.y, g_gameOnlyWindowRect.width,
                           g_gameOnlyWindowRect.height);
        }
    } else {
        if (GetMainWindowRect(&x, &y, &w, &h) == 0) g_gameOnlyWindowRect = {x, y, w, h};
        if (placed) {
            SetMainWindowResizable(0);
            ShowMainWindow(g_savedWindowPos.x, g_savedWindowPos.y, g_mainWindowWidth, g_mainWindowHeight);
        }
    }
}
