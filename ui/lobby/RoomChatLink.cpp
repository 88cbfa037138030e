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
#include "ui/GameOnlyToggle.h"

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

void ToggleRoomGameOnlyView() { ToggleGameOnlyView(&g_viewOn); }
