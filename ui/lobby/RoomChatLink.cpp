// The room's side of the chat panes and game-only view; see RoomChatLink.h.
#include "ui/lobby/RoomChatLink.h"

#include <CEGUI/CEGUI.h>

#include <cstdio>
#include <string>

#include "emuvs/GameVideo.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "shell/WindowPath.h"
#include "ui/GameOnlyToggle.h"
#include "ui/lobby/ChatPane.h"
#include "ui/lobby/ImSystem.h"

namespace {

void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    if (CEGUI::Window* w = FindWindow(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

}  // namespace

void SubscribeRoomChatEvents(CEGUI::Window*) {
    using W = CEGUI::Window;
    Subscribe("Room/Send", W::EventMouseClick, &Room::OnSendChat);
    Subscribe("Room/MsgToSend", W::EventKeyDown, &Room::OnMsgToSendKey);
    Subscribe("Room/MsgPrePage", W::EventMouseClick, &Room::OnChatPrevPage);
    Subscribe("Room/MsgNxtPage", W::EventMouseClick, &Room::OnChatNextPage);
    Subscribe("Room/MsgSelect/Room", W::EventMouseClick, &Room::OnRoomChatTab);
    Subscribe("Room/MsgSelect/Chnl", W::EventMouseClick, &Room::OnChannelChatTab);
    Subscribe("Room/MsgSelect/IM", W::EventMouseClick, &Room::OnImChatTab);
    Subscribe("Room/SwitchOfficialNotice", W::EventMouseClick, &Room::OnNoticePane);
    Subscribe("Room/SwitchUserInfo", W::EventMouseClick, &Room::OnUserInfoPane);
    // The pane starts on the room chat: tabs and captions kept, then the room tab's click.
    g_roomChatPageShown = -1;
    Room::SetChatPagingVisible(false);
    const char* tabs[3] = {"Room/MsgSelect/Room", "Room/MsgSelect/Chnl", "Room/MsgSelect/IM"};
    char* captions[3] = {g_roomTabCaption, g_channelTabCaption, g_imTabCaption};
    for (int i = 0; i < 3; ++i) {
        CEGUI::Window* tab = FindWindow(tabs[i]);
        if (!tab) continue;
        if (auto* radio = dynamic_cast<CEGUI::ToggleButton*>(tab)) radio->setSelected(i == 0);
        std::snprintf(captions[i], sizeof g_roomTabCaption, "%s", tab->getText().c_str());
    }
    g_roomChatMode = 2;
    ShowRoomChatTab();
    if (auto* notice = dynamic_cast<CEGUI::ToggleButton*>(FindWindow("Room/SwitchOfficialNotice")))
        notice->setSelected(false);
    if (CEGUI::Window* info = FindWindow("Room/SwitchUserInfo")) {
        if (auto* radio = dynamic_cast<CEGUI::ToggleButton*>(info)) radio->setSelected(true);
        CEGUI::WindowEventArgs args(info);
        info->fireEvent(CEGUI::Window::EventMouseClick, args, CEGUI::Window::EventNamespace);
    }
    CreateImWindows(FindWindow("Room/IMChat/IMList"), FindWindow("Room/IMChat/IMCtrl"),
                    FindWindow("Room/IMChat/IMChatBox"), nullptr,
                    [](uint8_t blank) { Room::BlinkImTab(blank != 0); }, 1);
}

uint32_t RoomChatMode() { return g_roomChatMode; }

void ShowFreshRoomChat() {
    const uint32_t mode = g_roomChatMode;
    if (g_roomChatPageShown != -1 || (mode != 1 && mode != 2)) return;
    CEGUI::Window* box = FindWindow("Room/ChatMsg");
    if (!box) return;
    LockNet();
    const uint32_t pages = mode == 1 ? ReadRoomChatPage(-1) : ReadLobbyChatPage(-1);
    const std::u16string page(mode == 1 ? g_roomChatPage : g_lobbyChatPage);
    UnlockNet();
    Room::ShowChatPageNo(-1, pages);
    SetTextIfChanged(box, CeguiText(page));
}

void ShowRoomChatTab() {
    if (CEGUI::Window* tab = FindWindow("Room/MsgSelect/Room")) {
        CEGUI::WindowEventArgs args(tab);
        tab->fireEvent(CEGUI::Window::EventMouseClick, args, CEGUI::Window::EventNamespace);
    }
}

uint8_t RoomGameOnlyView() { return g_gameOnlyView; }

void SetRoomGameOnlyView(uint8_t on) {
    g_gameOnlyView = on;
    SetGameOnlyView(on);
}

void ToggleRoomGameOnlyView() { ToggleGameOnlyView(&g_gameOnlyView); }
