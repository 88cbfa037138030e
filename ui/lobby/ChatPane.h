// The chat panes of the lobby and the room: one page of a chat store with older/newer
// paging, tabs choosing what the pane shows, sending, and the room's unread markers. The
// lobby's functions are in ChannelDlg.h; the room's are here, subscribed by the room window.
//
// Main thread only; every read of a chat store happens under the network lock.
#pragma once
#include <cstdint>
#include <string>

#include "base/TimerManager.h"

namespace CEGUI {
class EventArgs;
}
struct DownloadResult;

extern uint32_t g_roomChatMode;  // 1 room chat, 2 channel chat, 3 friend chat
extern int32_t g_roomChatPageShown;
extern uint8_t g_roomChatUnread;
extern uint8_t g_lobbyChatUnread;
extern char g_roomTabCaption[32];
extern char g_channelTabCaption[32];
extern char g_imTabCaption[32];
extern uint8_t g_gameOnlyView;

namespace Room {
bool OnSendChat(const CEGUI::EventArgs& args);
bool OnMsgToSendKey(const CEGUI::EventArgs& args);
bool OnChatPrevPage(const CEGUI::EventArgs& args);
bool OnChatNextPage(const CEGUI::EventArgs& args);
bool OnRoomChatTab(const CEGUI::EventArgs& args);
bool OnChannelChatTab(const CEGUI::EventArgs& args);
bool OnImChatTab(const CEGUI::EventArgs& args);
void ShowChatPageNo(int32_t shown, uint32_t pageCount);
void SetChatPagingVisible(bool visible);
void BlinkImTab(bool blank);
// The room's notice and user-information panes, and its notice fetch.
bool OnNoticePane(const CEGUI::EventArgs& args);
bool OnUserInfoPane(const CEGUI::EventArgs& args);
void OnNoticeFetched(DownloadResult* result);
void ShowNotice(TimerArg);
// The room window's completion callback of its requests (RoomDlg.cpp).
void UpdateCB(uint32_t result, const uint8_t* context);
}  // namespace Room
