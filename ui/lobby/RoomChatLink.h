// What the room window takes from the chat panes (ChatPane.h) and the game-only view
// toggle: its event subscriptions, the pane's refresh after a poll, and the view's state.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

namespace CEGUI {
class Window;
}

// Subscribes the chat pane's events of the room window (send, input key, paging, tabs,
// notice and user-information panes) and starts the pane on the room chat.
void SubscribeRoomChatEvents(CEGUI::Window* room);
// 1 room chat, 2 channel chat, 3 friend chat.
uint32_t RoomChatMode();
// A chat poll was answered. Under the network lock: the shown chat's newest page and page
// count are taken, and the other chat's newest page is tested for unread lines.
struct FreshRoomChat {
    std::u16string page;
    uint32_t pageCount = 1;
};
FreshRoomChat TakeFreshRoomChat();
// Then the pane shows the page number, and the newest page when the reader is at the
// newest page: a reader at or near its end follows new lines, one who scrolled up stays.
void ShowFreshRoomChat(const FreshRoomChat& fresh);
// Every update tick: a tab with unread lines blinks (empty caption on odd ticks).
void BlinkUnreadRoomTabs(uint32_t tick);
// Fires the room tab's click so that the room chat is shown.
void ShowRoomChatTab();

// The game-only view of a running game: on/off and its window placement.
uint8_t RoomGameOnlyView();
void SetRoomGameOnlyView(uint8_t on);
void ToggleRoomGameOnlyView();
