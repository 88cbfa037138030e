// The lobby window's own state and steps, shared by its files (ChannelDlg.cpp,
// ChannelChat.cpp, ChannelServices.cpp, ChannelUpdate.cpp, RoomEntry.cpp, ReplayWatch.cpp)
// and its tests; other modules use ChannelDlg.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/ReplyRecords.h"
#include "base/TaskQueue.h"
#include "base/TimerManager.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ChannelModel.h"
#include "ui/lobby/EnteringGame.h"
#include "ui/lobby/ImSystem.h"
#include "web/LinkButtonPanel.h"

namespace CEGUI {
class EventArgs;
}
struct DownloadResult;

constexpr char kChannelWindow[] = "Channel";

void UpdateChannelState(TimerArg);
void BlinkChannelButtons();
// A message-box close callback that resumes timer channel 0.
void ResumeLobbyTimers(uint32_t result, uintptr_t context);

// ---- Module state.
extern int32_t g_lobbyFailCountdown;
extern int32_t g_lobbyTick;
extern uint32_t g_lobbyFirstUpdate;
extern uint32_t g_lobbyAnsweredBits;  // 1 chat, 2 rooms, 4 users, 8 replays
extern uint32_t g_lobbyPendingBits;
// The room and replay pages: a failed list request's reply (network thread) sends its list
// back to the first page while the window pages it.
extern std::atomic<int32_t> g_roomPage, g_replayPage;
extern int32_t g_roomLastPage, g_roomTotal;
extern uint32_t g_roomListMode;
extern int32_t g_userPage, g_userLastPage, g_userTotal;
extern int32_t g_replayLastPage, g_replayTotal;
extern int32_t g_quickMatchRow;
extern RoomEntry g_shownRooms[kRoomListRows];
extern WatchEntry g_shownWatchEntries[kWatchListRows];
extern int32_t g_shownWatchCount;
extern int32_t g_setupGameBlink;
extern uint8_t g_createPlayerCount;
extern uint8_t g_createPrivateRoom;
extern int32_t g_lobbyWaitResult;
extern int32_t g_lobbyWaitCode;
extern LinkButtonPanel g_channelLinkPanel;
extern uint32_t g_channelLinkPanelBuilt;

// The lobby's user-information slots; a slot whose user id is 0xFFFFFFFF is absent.
extern CLock g_channelInfoLock;
extern UserInfo g_ownUserRecord;
extern UserInfo g_pickedUserInfo1;
extern UserInfo g_pickedUserInfo2;
extern uint32_t g_pickedUserId1;
extern uint32_t g_pickedUserId2;
// Asks for both players' records and shows them in the user-information pane.
void ShowPickedUsers(uint32_t first, uint32_t second, const CEGUI::EventArgs& args);

// ---- Chat pane and right pane (see ChatPane.h for the room's twin).
extern uint32_t g_lobbyChatMode;  // 0 channel chat, 1 friend chat, 2 paid broadcast
extern int32_t g_lobbyChatPageShown;
extern uint32_t g_lobbyUserPaneShown;

// ---- Coin exchange.
extern char16_t g_exchangeAnswer[16];

// ---- Notice (UTF-8 text, tick of the last fetch).
extern std::mutex g_noticeLock;
extern std::string g_channelNoticeText;
extern uint32_t g_channelNoticeTick;
extern std::string g_roomNoticeText;
extern uint32_t g_roomNoticeTick;

namespace Channel {

// Lifecycle handlers.
bool OnChangeGame(const CEGUI::EventArgs& args);
bool OnExit(const CEGUI::EventArgs& args);
bool OnRoomNameKey(const CEGUI::EventArgs& args);
void PressExit(uint32_t button, uintptr_t context);
void DisableButtons();

// User-information callbacks.
void OnOwnUserInfo(uint32_t result, const uint8_t* context, UserInfo info);
void OnPickedUserInfo1(uint32_t result, const uint8_t* context, UserInfo info);
void OnPickedUserInfo2(uint32_t result, const uint8_t* context, UserInfo info);

// Update answers: the callback packs the result and the request's own code into the
// task's argument (TaskArg); the tasks run on the main thread.
void UpdateCB(uint32_t result, const uint8_t* context);
TimerArg TaskArg(uint32_t result, uint32_t code);
void InjectChatResult(TimerArg arg);
void InjectRoomListResult(TimerArg arg);
void InjectUserListResult(TimerArg arg);
void InjectReplayListResult(TimerArg arg);
void InjectUpdateCBResult(TimerArg arg);

// Lists.
bool OnRoomPageUp(const CEGUI::EventArgs& args);
bool OnRoomPageDown(const CEGUI::EventArgs& args);
bool OnUserPageUp(const CEGUI::EventArgs& args);
bool OnUserPageDown(const CEGUI::EventArgs& args);
bool OnReplayPageUp(const CEGUI::EventArgs& args);
bool OnReplayPageDown(const CEGUI::EventArgs& args);
bool OnSwitchRoom(const CEGUI::EventArgs& args);
bool OnSwitchRoomWaiting(const CEGUI::EventArgs& args);
bool OnSwitchRoomRec(const CEGUI::EventArgs& args);
bool OnSwitchReplay(const CEGUI::EventArgs& args);
bool OnRoomListClick(const CEGUI::EventArgs& args);
bool OnRoomUsrCntChanged(const CEGUI::EventArgs& args);

// Wait-result holder of the busy boxes.
void BeginWait();
void OnWaitResult(uint32_t result, const uint8_t* context);
uint32_t IsWaitDone(uintptr_t unused);
// The waited request's own text (the last code stored may be another request's).
const char16_t* WaitResultText();

// Chat pane.
bool OnSendChat(const CEGUI::EventArgs& args);
bool OnMsgToSendKey(const CEGUI::EventArgs& args);
bool OnChatPrevPage(const CEGUI::EventArgs& args);
bool OnChatNextPage(const CEGUI::EventArgs& args);
bool OnChannelChatTab(const CEGUI::EventArgs& args);
bool OnImChatTab(const CEGUI::EventArgs& args);
bool OnBroadcastTab(const CEGUI::EventArgs& args);
// Shows chat tab `mode` (g_lobbyChatMode's values) with its pane, without the broadcast
// tab's price notice.
void ShowChatTab(uint32_t mode);
bool OnChatKey(const CEGUI::EventArgs& args);
void ShowChatPageNo(int32_t shown, uint32_t pageCount);
void SetChatPagingVisible(bool visible);
void ShowImTab(uint32_t unused);
void OnBroadcastConfirm(uint32_t button, uintptr_t text);
void OnBroadcastDone(uint32_t button, uintptr_t context);
void OnBroadcastResultClosed(uint32_t button, uintptr_t context);

// Services.
bool OnExchange(const CEGUI::EventArgs& args);
void OnGoldBalance(uint32_t button, uintptr_t context);
void OnExchangeAmount(uint32_t button, uintptr_t context);
void OnExchangeDone(uint32_t button, uintptr_t context);
void OnExchangeResultClosed(uint32_t button, uintptr_t context);
bool OnNoticePane(const CEGUI::EventArgs& args);
bool OnUserListPane(const CEGUI::EventArgs& args);
bool OnImListPane(const CEGUI::EventArgs& args);
bool OnUserInfoPane(const CEGUI::EventArgs& args);
void OnNoticeFetched(DownloadResult* result);
void ShowNotice(TimerArg);
bool OnSetupGame(const CEGUI::EventArgs& args);
bool OnSetupPerson(const CEGUI::EventArgs& args);
bool OnWatchRpl(const CEGUI::EventArgs& args);
bool OnActivity(const CEGUI::EventArgs& args);
bool OnQzDownload(const CEGUI::EventArgs& args);
bool OnBrixDownload(const CEGUI::EventArgs& args);
bool OnBbs(const CEGUI::EventArgs& args);
bool OnPortal(const CEGUI::EventArgs& args);
bool OnLottery(const CEGUI::EventArgs& args);
bool OnLiveStreaming(const CEGUI::EventArgs& args);
// The live-streaming page: the configured address when it is an http(s) URL, else the
// product's page.
std::string LiveStreamingAddress(const std::string& configured);

// Stops the update for a dialog opened over the lobby (countdown 5, timer removed).
void StopUpdate();
// Starts it again (countdown 5) for a dialog that closed or never opened.
void RestartUpdate();
// True while a window that holds the lobby's update stands over it: the chooser, the
// automatic match, the set-up and personal settings dialogs, the replay list, the network
// replay, the activity and the two download windows. Several can be open at once (the
// activity and download buttons stay in reach), and each restarts the update as it closes:
// the update itself asks this before each run, so it runs only once the last one closed.
bool WindowOverLobbyOpen();
// What opening a window does to the failure countdown: the dialogs set it to 5, the
// activity button leaves it as it is.
enum class StopCountdown { Restarted, Kept };
// Stops the update and opens a window over the lobby; when `create` opened nothing (no
// configuration for it, its files missing, a layout that does not load) the update goes
// on, since no closing window would ever restart it (unless another window over the lobby
// still holds it).
void OpenOverLobby(void (*create)(), bool (*isOpen)(), StopCountdown countdown = StopCountdown::Restarted);
// The right-pane groups: each container and the windows it stands for.
void ShowPane(const char* container, bool visible);

}  // namespace Channel

// Opens an http(s) address in the default browser, as one argument; tests put their own.
void SetChannelBrowserLauncher(void (*launcher)(const std::string&));

// ---- Room entry (RoomEntry.cpp).

// Room entry from the lobby: joining a listed room (double click), a room by number with its
// password box, creating a room, the fast-join button's quick-match row, and the automatic
// entry of a match-service launch (player 0 creates the team room and reports it to the API
// server, player 1 joins the room the API server named). A successful entry tears the lobby
// down (the channel stays entered) and opens the room window.
//
// Main thread only. The join and create requests wait for their answer (at most the network
// layer's time-out); the team-room report blocks for the API call's time.

constexpr size_t kRoomEntryTextUnits = 16;

// 1 while a join started by a double click on the room list takes its selected row.
extern uint8_t g_joinFromList;
// 1 while the room-number box drives the join: a wrong password then asks for one.
extern uint8_t g_joinByNumber;
// Answers of the room-number box (hexadecimal) and the password box (decimal, -1 none);
// the watch lookup by number shares the first.
extern char16_t g_roomNumberText[kRoomEntryTextUnits];
extern char16_t g_roomPasswordText[kRoomEntryTextUnits];
// 1 once the match-service launch pressed its create or join button, while that entry has
// not failed.
extern uint8_t g_autoEntryDone;

namespace Channel {
bool OnJoinRoomClick(const CEGUI::EventArgs& args);
bool OnRoomListDoubleClick(const CEGUI::EventArgs& args);
bool OnCreateRoomClick(const CEGUI::EventArgs& args);
// Reports the event as not handled.
bool OnFastJoinClick(const CEGUI::EventArgs& args);
bool OnEnptRoomClick(const CEGUI::EventArgs& args);
// Close callback of the room-number box (context -1) and the password box (context: the room
// id); result 1 OK, 2 Exit. Also called with (1, room id) for a room without a password.
void OnJoinRoomBoxClosed(uint32_t result, uintptr_t context);
}  // namespace Channel

// Whether the chooser's automatic selection has happened (is_auto_selected; tests put their own).
extern uint8_t (*g_autoSelectedQuery)();

// The match-service join of the team room.
void JoinTeamRoom(uint32_t roomId, uint32_t roomPassword);
// 1000 ms task: presses "Channel/CreateRoom" (player 0) or "Channel/JoinRoom" (player 1) once.
void AutoCreateOrJoinRoom(TimerArg);
// 500 ms task after the team room was created: reports it until accepted, then opens the room.
void ReportTeamRoomTick(TimerArg);
// State 20, then the team room's JSON through CreateTeamInfoSync; true when accepted.
bool ReportTeamRoom();
// The team room's JSON as JsonCpp's compact writer writes it ({"channel_svr_id":..,
// "room_id":..,"room_pwd":..}); it carries the room password: never log it.
std::string TeamRoomJson(int32_t roomId, int32_t roomPassword, int32_t channelServerId);

// Texts of the boxes read as numbers: hexadecimal for a room number, decimal for a password.
// An unreadable text (no digits) leaves `fallback`.
uint32_t ReadHexNumber(const char16_t* text, uint32_t fallback);
uint32_t ReadDecimalNumber(const char16_t* text, uint32_t fallback);

// ---- The replay pane (ReplayWatch.cpp).

// The lobby's replay pane: a click shows the row's title and its first two players' records,
// hovering shows the row's players as the list's tooltip without changing the selection, a
// double click or "Channel/WatchMatch" opens the game in the network replay window, and a
// game can be looked up by room number (also when a room to be joined is full or missing).
//
// Main thread only; the lookup by number waits for its answer.

// 1 while the mouse-move handler's own click runs.
extern uint8_t g_replayHoverClick;
// Tick (ms) of the last handled mouse move over the list.
extern uint32_t g_replayHoverTick;

// Mouse moves over the list closer together than this are ignored.
constexpr uint32_t kReplayHoverIntervalMs = 50;

namespace Channel {
bool OnReplayListClick(const CEGUI::EventArgs& args);
bool OnReplayListDoubleClick(const CEGUI::EventArgs& args);
bool OnReplayListMouseMove(const CEGUI::EventArgs& args);
bool OnWatchMatchClick(const CEGUI::EventArgs& args);
bool OnFindRplClick(const CEGUI::EventArgs& args);
// Close callback of the room-number box "选定录像"; the context is the id used when the text
// cannot be read. Also called with (1, -1) once the room number is in g_roomNumberText.
void OnWatchNumberBoxClosed(uint32_t result, uintptr_t context);
// Restarts the lobby update (countdown 5); a message-box close callback.
void RestartLobbyUpdate(uint32_t result, uintptr_t context);
}  // namespace Channel
