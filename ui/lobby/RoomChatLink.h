// What the room window takes from the chat panes and the game-only view toggle that the
// lobby's chat module owns. Until that module is linked in, these are the room's own
// minimal versions: the pane shows the room chat's newest page; Tab uses the shared
// game-only toggle. Main thread only.
#pragma once
#include <cstdint>

namespace CEGUI {
class Window;
}

// Subscribes the chat pane's events of the room window (send, input key, paging, tabs,
// notice and user-information panes) and starts the pane. Nothing to subscribe yet.
void SubscribeRoomChatEvents(CEGUI::Window* room);
// 1 room chat, 2 channel chat, 3 friend chat.
uint32_t RoomChatMode();
// A chat poll was answered: the pane shows the newest lines of its chat.
void ShowFreshRoomChat();
// Fires the room tab's click so that the room chat is shown.
void ShowRoomChatTab();

// The game-only view of a running game: on/off and its window placement.
uint8_t RoomGameOnlyView();
void SetRoomGameOnlyView(uint8_t on);
void ToggleRoomGameOnlyView();

