// The room's side of the chat panes and game-only view; see RoomChatLink.h.
#include "ui/lobby/RoomChatLink.h"

#include <CEGUI/CEGUI.h>

#include <cstdio>
#include <string>

#include "emuvs/GameVideo.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "shell/WindowPath.h"
#include "ui/ChatPager.h"
#include "ui/GameOnlyToggle.h"
#include "ui/lobby/ChannelModel.h"
#include "ui/lobby/ChatPane.h"
#include "ui/lobby/ImSystem.h"

namespace {

void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    // A window missing from the layout is skipped without error.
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
        // Each tab's caption is kept so BlinkUnreadRoomTabs can restore it; passing it through
        // "%s" keeps the caption from being read as a format.
        std::snprintf(captions[i], sizeof g_roomTabCaption, "%s", tab->getText().c_str());
    }
    g_roomChatMode = 2;
    ShowRoomChatTab();
    if (auto* notice = dynamic_cast<CEGUI::ToggleButton*>(FindWindow("Room/SwitchOfficialNotice")))
        notice->setSelected(false);
    // The user-info toggle is selected and its click fired, so the side pane opens on user info.
    if (CEGUI::Window* info = FindWindow("Room/SwitchUserInfo")) {
        if (auto* radio = dynamic_cast<CEGUI::ToggleButton*>(info)) radio->setSelected(true);
        CEGUI::WindowEventArgs args(info);
        info->fireEvent(CEGUI::Window::EventMouseClick, args, CEGUI::Window::EventNamespace);
    }
    // The IM panes load in simple view with no selection callback; the indicator blinks the room's
    // IM tab.
    CreateImWindows(FindWindow("Room/IMChat/IMList"), FindWindow("Room/IMChat/IMCtrl"),
                    FindWindow("Room/IMChat/IMChatBox"), nullptr,
                    [](uint8_t blank) { Room::BlinkImTab(blank != 0); }, 1);
}

uint32_t RoomChatMode() { return g_roomChatMode; }

// Everything is read under one LockNet. Only modes 1 (room) and 2 (lobby) fill a page, and the
// newest page is re-read only while following it. A page count of 0 is shown as 1.
FreshRoomChat TakeFreshRoomChat() {
    FreshRoomChat fresh;
    const uint32_t mode = g_roomChatMode;
    LockNet();
    if (mode == 1 || mode == 2) {
        // Rendered again: another window may have left an older page in the buffer.
        const bool newest = g_roomChatPageShown == -1;
        uint32_t count = 1;
        if (mode == 1) {
            GetRoomChatPageCount(&count);
            if (newest) ReadRoomChatPage(-1);
            fresh.page = g_roomChatPage;
        } else {
            GetLobbyChatPageCount(&count);
            if (newest) ReadLobbyChatPage(-1);
            fresh.page = g_lobbyChatPage;
        }
        fresh.pageCount = count < 1 ? 1 : count;
    }
    // The chat not shown: a tail other than the one remembered when its tab was left.
    if (mode != 1 && ChatTailChanged(g_roomChatPage, 0)) g_roomChatUnread = 1;
    if (mode != 2 && ChatTailChanged(g_lobbyChatPage, 1)) g_lobbyChatUnread = 1;
    UnlockNet();
    return fresh;
}

void ShowFreshRoomChat(const FreshRoomChat& fresh) {
    const uint32_t mode = g_roomChatMode;
    if (mode != 1 && mode != 2) return;
    Room::ShowChatPageNo(g_roomChatPageShown, fresh.pageCount);
    // Text and scroll are replaced only while the newest page is followed; an older page stays as
    // the user left it.
    if (g_roomChatPageShown != -1) return;
    CEGUI::Window* box = FindWindow("Room/ChatMsg");
    auto* edit = dynamic_cast<CEGUI::MultiLineEditbox*>(box);
    CEGUI::Scrollbar* bar = edit ? edit->getVertScrollbar() : nullptr;
    // Measured before the text changes, so ChatFollowScroll can compare the old and new scroll
    // room.
    const float room = bar ? bar->getDocumentSize() - bar->getPageSize() : 0;
    const float position = bar ? bar->getScrollPosition() : 0;
    SetTextIfChanged(box, CeguiText(fresh.page));
    if (bar) bar->setScrollPosition(ChatFollowScroll(position, room, bar->getDocumentSize() - bar->getPageSize()));
}

void BlinkUnreadRoomTabs(uint32_t tick) {
    // Odd ticks blank the caption of each unread tab and even ticks restore it, making the tab
    // blink.
    const bool blank = tick % 2 == 1;
    if (g_roomChatUnread)
        SetTextIfChanged(FindWindow("Room/MsgSelect/Room"), CeguiText(blank ? "" : g_roomTabCaption));
    if (g_lobbyChatUnread)
        SetTextIfChanged(FindWindow("Room/MsgSelect/Chnl"), CeguiText(blank ? "" : g_channelTabCaption));
}

void ShowRoomChatTab() {
    if (CEGUI::Window* tab = FindWindow("Room/MsgSelect/Room")) {
        CEGUI::WindowEventArgs args(tab);
        // Fires the room tab's click, so its handler switches the pane as a user click would.
        tab->fireEvent(CEGUI::Window::EventMouseClick, args, CEGUI::Window::EventNamespace);
    }
}

uint8_t RoomGameOnlyView() { return g_gameOnlyView; }

void SetRoomGameOnlyView(uint8_t on) {
    // Stored first, then applied to the view.
    g_gameOnlyView = on;
    SetGameOnlyView(on);
}

void ToggleRoomGameOnlyView() { ToggleGameOnlyView(&g_gameOnlyView); }
