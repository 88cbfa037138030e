// The lobby's periodic update, its answers, list redraws, paging, list switches, room pings,
// button blinking, the friend panes and the room-size spinner, and the wait-result holder.
#include <CEGUI/CEGUI.h>

#include <cstring>

#include "net/ChatStore.h"
#include "net/LobbyMessages.h"
#include "net/IpLocation.h"
#include "net/PingMessage.h"
#include "net/ResultCode.h"
#include "net/StreamMessages.h"
#include "platform/CodePage.h"
#include "base/LaunchCommandLine.h"
#include "shell/ListItems.h"
#include "shell/MsgBox.h"
#include "shell/WindowOrder.h"
#include "base/TextConv.h"
#include "ui/entry/GameLoading.h"
#include "ui/entry/LoginDlg.h"
#include "ui/ChatPager.h"
#include "ui/lobby/ChannelInternal.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/CompanionPrograms.h"

// Drives the lobby from a repeating timer. On every tenth tick, UpdateChannelState requests the
// lobby chat and the room list, and also the user list every 10 or 60 ticks. Answers arrive in
// UpdateCB on the network thread, which queues one timer task per kind. On success that task sets
// the kind's bit in g_lobbyAnsweredBits, and every answer goes through the failure countdown in
// InjectUpdateCBResult. The next UpdateChannelState copies the answered data under LockNet, then
// redraws the chat, the room, user and replay lists, and the avatar panels outside the lock.
// g_lobbyPendingBits marks list requests in flight so paging and the switches do not send a second
// one; redraws and the result tasks clear it. The wait holder (BeginWait, OnWaitResult,
// IsWaitDone) serves the busy boxes of the exchange and of other dialogs.
int32_t g_lobbyTick = 0;
// 1 until the first update after the lobby opens has run FirstUpdate.
uint32_t g_lobbyFirstUpdate = 1;
uint32_t g_lobbyAnsweredBits = 0;
uint32_t g_lobbyPendingBits = 0;
// Atomic because UpdateCB resets these to 0 on the network thread after a failed list request.
std::atomic<int32_t> g_roomPage{0}, g_replayPage{0};
int32_t g_roomLastPage = 0, g_roomTotal = 0;
// The mode sent with every room-list request. The switches set 0, 1 or 2, and 2 belongs to
// Channel/SwitchRoomRec, the switch FirstUpdate selects.
uint32_t g_roomListMode = 2;
int32_t g_userPage = 0, g_userLastPage = 0, g_userTotal = 0;
int32_t g_replayLastPage = 0, g_replayTotal = 0;
// The index in g_shownRooms of the quick-match row, or -1 when the room list has none. FastJoin is
// enabled only when this is set.
int32_t g_quickMatchRow = -1;
// The rows last drawn. The data of each list item is an index into this array, which is how a
// click finds its room.
RoomEntry g_shownRooms[kRoomListRows] = {};
WatchEntry g_shownWatchEntries[kWatchListRows] = {};
int32_t g_shownWatchCount = 0;
int32_t g_setupGameBlink = 0;
int32_t& g_setupButtonBlink = g_setupGameBlink;
uint8_t g_createPlayerCount = 2;
// -1 means no answer yet. OnWaitResult stores the answer, and the caller stores 1 itself when a
// request fails to start.
int32_t g_lobbyWaitResult = -1;
int32_t g_lobbyWaitCode = -1;

namespace {

using lobby::Find;

// One bit per kind of request, used both in the answered and pending masks and as the kind word in
// the request context.
constexpr uint32_t kChatBit = 1, kRoomBit = 2, kUserBit = 4, kReplayBit = 8;

// UpdateCB reads the kind at offset 4 only when the first word is at least 4, so every context
// built here routes to its kind's task.
std::vector<uint8_t> KindContext(uint32_t kind) {
    const uint32_t words[2] = {4, kind};
    // {u32 4, u32 kind} as a blob whose first word is its own length: 8 bytes in all.
    std::vector<uint8_t> blob(8);
    PutU32(blob.data(), int32_t(words[0]));
    PutU32(blob.data() + 4, int32_t(words[1]));
    return blob;
}

// Logs a CEGUI exception together with the routine's name. Any other exception is logged only if a
// logger exists. No exception leaves the timer task.
template <typename Body>
void Guarded(const char* routine, Body body) {
    try {
        body();
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(CEGUI::String(routine) + "() in channel " + e.getMessage());
    } catch (...) {
        if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr())
            log->logEvent(CEGUI::String("unknown Error ") + routine + "() in channel");
    }
}

CEGUI::MultiColumnList* Columns(const char* path) { return dynamic_cast<CEGUI::MultiColumnList*>(Find(path)); }

// Scroll position kept within 0 ... document size - page size.
void RestoreScroll(CEGUI::Scrollbar* bar, float position) {
    if (!bar) return;
    const float room = bar->getDocumentSize() - bar->getPageSize();
    bar->setScrollPosition(position < 0 ? 0 : (room < 0 ? 0 : (position > room ? room : position)));
}

MyListItem* Item(const std::string& text, uint32_t id, uintptr_t data, bool enabled = true) {
    auto* item = new MyListItem(CeguiText(text.c_str()), id, reinterpret_cast<void*>(data));
    item->setDisabled(!enabled);
    return item;
}

// ---- Redraws.

void RedrawChat(const std::u16string& page, uint32_t pageCount) {
    Channel::ShowChatPageNo(g_lobbyChatPageShown, pageCount);
    if (g_lobbyChatPageShown != -1) return;
    CEGUI::Window* box = Find("Channel/ChatMsg");
    auto* edit = dynamic_cast<CEGUI::MultiLineEditbox*>(box);
    CEGUI::Scrollbar* bar = edit ? edit->getVertScrollbar() : nullptr;
    const float room = bar ? bar->getDocumentSize() - bar->getPageSize() : 0;
    const float position = bar ? bar->getScrollPosition() : 0;
    SetTextIfChanged(box, CeguiText(page));
    if (!bar) return;
    bar->setScrollPosition(ChatFollowScroll(position, room, bar->getDocumentSize() - bar->getPageSize()));
}

// One row as a list shows it: its cells, whether it can be picked, the index it stands for
// (the items' data) and the tooltip of its second cell (empty: none).
struct GridRow {
    std::vector<std::string> cells;
    bool enabled = true;
    uint32_t id = 0;
    uintptr_t data = 0;
    std::string tooltip;
    // Selects the row's first cell after a rebuild, to keep the user's pick on the same room.
    bool select = false;
};

// Whether `list` shows these rows already, in whatever order its sorting put them. A refresh
// that would show the same changes nothing: rebuilding the list would redraw the whole
// window at every refresh of an idle lobby.
bool GridShows(CEGUI::MultiColumnList* list, const std::vector<GridRow>& rows) {
    const CEGUI::uint columns = list->getColumnCount();
    // A list with no columns or a different row count is never treated as matching.
    if (!columns || list->getRowCount() != rows.size()) return false;
    for (CEGUI::uint r = 0; r < list->getRowCount(); ++r) {
        const CEGUI::ListboxItem* first = list->getItemAtGridReference(CEGUI::MCLGridRef(r, 0));
        if (!first) return false;
        const uintptr_t data = reinterpret_cast<uintptr_t>(first->getUserData());
        const GridRow* want = nullptr;
        // Rows are matched by their data rather than their position, so a list the user has sorted
        // still matches. With duplicate data, the last row found is the one compared.
        for (const GridRow& row : rows)
            if (row.data == data) want = &row;
        if (!want) return false;
        for (CEGUI::uint c = 0; c < columns && c < want->cells.size(); ++c) {
            const CEGUI::ListboxItem* item = list->getItemAtGridReference(CEGUI::MCLGridRef(r, c));
            // isDisabled equal to enabled means the two disagree. The tooltip is compared only on
            // the second cell, the only cell FillGrid gives a tooltip.
            if (!item || item->getText() != CeguiText(want->cells[c].c_str()) || item->isDisabled() == want->enabled ||
                reinterpret_cast<uintptr_t>(item->getUserData()) != data)
                return false;
            if (c == 1 && item->getTooltipText() != CeguiText(want->tooltip.c_str())) return false;
        }
    }
    return true;
}

// Rebuilds `list` with `rows` unless it shows them already; keeps its sorting and scroll.
void FillGrid(CEGUI::MultiColumnList* list, const std::vector<GridRow>& rows) {
    if (GridShows(list, rows)) return;
    CEGUI::Scrollbar* bar = list->getVertScrollbar();
    const float position = bar ? bar->getScrollPosition() : 0;
    const CEGUI::uint sortColumn = list->getColumnCount() ? list->getSortColumn() : 0;
    const auto direction = list->getSortDirection();
    // Sorting is turned off while rows are added, so row r stays at index r for setItem. The saved
    // column and direction are restored afterwards.
    list->resetList();
    list->setSortDirection(CEGUI::ListHeaderSegment::None);
    const CEGUI::uint columns = list->getColumnCount();
    CEGUI::uint r = 0;
    for (const GridRow& row : rows) {
        list->addRow();
        for (CEGUI::uint c = 0; c < row.cells.size() && c < columns; ++c) {
            MyListItem* item = Item(row.cells[c], row.id, row.data, row.enabled);
            if (c == 1 && !row.tooltip.empty()) item->setTooltipText(CeguiText(row.tooltip.c_str()));
            list->setItem(item, c, r);
        }
        if (row.select && columns) list->setItemSelectState(CEGUI::MCLGridRef(r, 0), true);
        ++r;
    }
    if (columns) {
        // A saved sort column beyond the current column count falls back to column 0.
        list->setSortColumn(sortColumn < columns ? sortColumn : 0);
        list->setSortDirection(direction);
    }
    RestoreScroll(bar, position);
}

void RedrawRooms(const RoomEntry (&rows)[kRoomListRows]) {
    // Both bits are cleared before the window check, so a missing list still ends the request and
    // frees paging.
    g_lobbyAnsweredBits &= ~kRoomBit;
    g_lobbyPendingBits &= ~kRoomBit;
    CEGUI::MultiColumnList* list = Columns("Channel/RoomList");
    if (!list) return;
    // The selection is remembered by room id, or by player count for the quick-match row, because
    // the row indexes change between answers.
    RoomEntry remembered{};
    if (CEGUI::ListboxItem* selected = list->getFirstSelectedItem()) {
        const uintptr_t i = reinterpret_cast<uintptr_t>(selected->getUserData());
        if (i < kRoomListRows) remembered = g_shownRooms[i];
    }

    g_quickMatchRow = -1;
    std::vector<GridRow> shown;
    for (uint32_t i = 0; i < kRoomListRows; ++i) {
        const RoomEntry& row = rows[i];
        std::array<std::string, 5> cells;
        GridRow line;
        line.data = i;
        // A room id of 0xFFFFFFFF marks an empty row, which is skipped like any row of another
        // kind.
        if (row.kind == RoomEntryRoom && row.room.roomId != 0xFFFFFFFFu) {
            char16_t region[64] = {}, detail[64] = {};
            GetIpLocationText(ByteSwap32(row.room.hostAddress), region, 64, detail, 64);
            const int32_t ping = GetRoomPing(row.room.roomId);
            cells = RoomRowCells(row.room, ping, region);
            line.select = remembered.kind == RoomEntryRoom && remembered.room.roomId == row.room.roomId;
            // A ping starts only for rooms without flag 2 and without a measured time.
            // FindOrAllocPingSlot returns -1 when all 20 slots are in use, and then no ping is
            // sent.
            if (!(row.room.roomFlags & 2) && ping == -1) {
                const int slot = FindOrAllocPingSlot(row.room.roomId);
                if (slot >= 0) {
                    const std::vector<uint8_t> context = PingContext(slot);
                    // The context carries the slot's address, which is how the answer lands in the
                    // table that GetRoomPing reads on a later redraw.
                    NetPing(row.room.hostAddress, uint32_t(uint16_t(row.room.value16)), 0, OnRoomPingDone,
                            context.data(), 0, kDefaultTimeout);
                }
            }
        } else if (row.kind == RoomEntryMatch) {
            cells = QuickMatchCells(row.entry);
            line.enabled = false;
            g_quickMatchRow = int32_t(i);
            line.select = remembered.kind == RoomEntryMatch && remembered.entry.entryPlayers == row.entry.entryPlayers;
        } else {
            continue;
        }
        line.cells.assign(cells.begin(), cells.end());
        // id counts the rows actually shown, while data keeps the index into g_shownRooms, so
        // skipped rows leave gaps in data but not in id.
        line.id = uint32_t(shown.size());
        shown.push_back(std::move(line));
    }
    FillGrid(list, shown);
    if (CEGUI::Window* fast = Find("Channel/FastJoin")) {
        const bool quick = g_quickMatchRow != -1 && g_launchMode == kLaunchOrdinary;
        // setEnabled is called only when the state has to change.
        if (fast->isDisabled() == quick) fast->setEnabled(quick);
    }
    // Ten rooms per page. For example, 25 rooms give last page index 2, so a page index of 4 left
    // over from a longer list drops to 2.
    g_roomLastPage = LastPageOf(g_roomTotal, 10);
    if (g_roomPage > g_roomLastPage) g_roomPage = g_roomLastPage;
    lobby::SetText("Channel/RoomPageInfo", PageText(g_roomPage, g_roomLastPage));
    // The rows are copied after drawing, so the selection lookup above still read the previous
    // answer's rows.
    std::memcpy(g_shownRooms, rows, sizeof g_shownRooms);
}

// Unlike the grids, the user list is rebuilt on every answer. Rows with an empty name are left
// out, each item's data is the user id, and there are 12 users per page.
void RedrawUsers(const UserListPage& page) {
    g_lobbyAnsweredBits &= ~kUserBit;
    g_lobbyPendingBits &= ~kUserBit;
    auto* list = dynamic_cast<CEGUI::Listbox*>(Find("Channel/UserList"));
    if (!list) return;
    CEGUI::Scrollbar* bar = list->getVertScrollbar();
    const float position = bar ? bar->getScrollPosition() : 0;
    list->resetList();
    uint32_t added = 0;
    for (size_t k = 0; k < kUserListRows; ++k) {
        if (!page.names[k][0]) continue;
        list->addItem(Item(UserLineText(page.tags[k], page.names[k], page.userIds[k]), added, page.userIds[k]));
        ++added;
    }
    g_userLastPage = LastPageOf(g_userTotal, 12);
    if (g_userPage > g_userLastPage) g_userPage = g_userLastPage;
    RestoreScroll(bar, position);
    lobby::SetText("Channel/UserPageInfo", PageText(g_userPage, g_userLastPage, false));
}

void RedrawReplays(const WatchEntry* rows, int32_t count) {
    g_lobbyAnsweredBits &= ~kReplayBit;
    g_lobbyPendingBits &= ~kReplayBit;
    CEGUI::MultiColumnList* list = Columns("Channel/ReplayList");
    if (!list) return;
    std::vector<GridRow> shown;
    // Rows are added last to first. The data is the row's index in g_shownWatchEntries, and count
    // never exceeds kWatchListRows because UpdateChannelState caps it.
    for (int32_t i = count - 1; i >= 0; --i) {
        const std::array<std::string, 6> cells = ReplayRowCells(rows[i]);
        GridRow line;
        line.cells.assign(cells.begin(), cells.end());
        line.id = uint32_t(i);
        line.data = uintptr_t(i);
        line.tooltip = ReplayTooltip(rows[i]);
        shown.push_back(std::move(line));
    }
    FillGrid(list, shown);
    std::memcpy(g_shownWatchEntries, rows, sizeof(WatchEntry) * size_t(count));
    g_shownWatchCount = count;
    g_replayLastPage = LastPageOf(g_replayTotal, 10);
    if (g_replayPage > g_replayLastPage) g_replayPage = g_replayLastPage;
    lobby::SetText("Channel/ReplayPageInfo", PageText(g_replayPage, g_replayLastPage));
}

// What each of the three panels shows now, so that a run redraws only a changed one.
UserInfo g_panelShown[3];
bool g_panelKnown[3] = {false, false, false};

void ShowPanels() {
    UserInfo own, first, second;
    {
        // The three records are copied under the lock, and the panels are drawn from the copies
        // after it is released.
        std::lock_guard<CLock> lock(g_channelInfoLock);
        std::memcpy(&own, &g_ownUserRecord, sizeof own);
        std::memcpy(&first, &g_pickedUserInfo1, sizeof first);
        std::memcpy(&second, &g_pickedUserInfo2, sizeof second);
    }
    const std::pair<const char*, const UserInfo*> panels[] = {
        {"Channel/Avatar", &own}, {"Channel/Avatar1", &first}, {"Channel/Avatar2", &second}};
    for (int i = 0; i < 3; ++i) {
        const UserInfo& info = *panels[i].second;
        if (g_panelKnown[i] && std::memcmp(&g_panelShown[i], &info, sizeof info) == 0) continue;
        CEGUI::Window* parent = Find(panels[i].first);
        if (!parent) continue;
        // A user id of 0xFFFFFFFF means no record yet, and the panel is drawn empty.
        ShowUserInfoPanel(parent, info.userId == 0xFFFFFFFFu ? nullptr : &info);
        std::memcpy(&g_panelShown[i], &info, sizeof info);
        g_panelKnown[i] = true;
    }
}

// The lobby takes the input where it stands: the windows over it (a box, a friend's chat
// window, a dialog) stay over it.
void TakeInput() {
    if (CEGUI::Window* channel = Find(kChannelWindow)) ActivateInPlace(channel);
}

void FirstUpdate() {
    TakeInput();
    // Cleared first, so a throw further down does not make every later tick run this again.
    g_lobbyFirstUpdate = 0;
    lobby::SetText("Channel/ErrorMsg", u8"正在更新频道状态...");
    ClearUserInfoCache();
    for (const char* path : {"Channel/Avatar", "Channel/Avatar1", "Channel/Avatar2"})
        if (CEGUI::Window* parent = Find(path)) ShowUserInfoPanel(parent, nullptr);
    for (int i = 0; i < 3; ++i) {
        // The panels are drawn empty and marked unknown, so the next ShowPanels draws all three.
        std::memset(&g_panelShown[i], 0, sizeof g_panelShown[i]);
        g_panelShown[i].userId = 0xFFFFFFFFu;
        g_panelKnown[i] = false;
    }
    if (auto* users = dynamic_cast<CEGUI::Listbox*>(Find("Channel/UserList"))) users->resetList();
    if (CEGUI::MultiColumnList* rooms = Columns("Channel/RoomList")) rooms->resetList();
    if (CEGUI::MultiColumnList* replays = Columns("Channel/ReplayList")) replays->resetList();
    std::memset(g_shownRooms, 0, sizeof g_shownRooms);
    g_shownWatchCount = 0;
    std::memset(g_shownWatchEntries, 0, sizeof g_shownWatchEntries);
    Channel::ShowPane("Channel/RoomRelated", true);
    Channel::ShowPane("Channel/ReplayRelated", false);
    lobby::Select("Channel/SwitchRoomRec", true);
    // The click runs OnSwitchRoomRec, which selects mode 2 and, when in a channel, requests the
    // first room page.
    lobby::FireClick("Channel/SwitchRoomRec");
    lobby::Select("Channel/SwitchOfficialNotice", true);
    lobby::FireClick("Channel/SwitchOfficialNotice");
    lobby::SetText("Channel/ChatMsg", "");
    const std::u16string game = g_currentGame.displayName ? g_currentGame.displayName : u"";
    // The server name is cut to at most 50 units before ServerAndGameText cuts it at its first
    // "#".
    const std::u16string server(g_currentServer.name, platform::U16Length(g_currentServer.name) < 50
                                                          ? platform::U16Length(g_currentServer.name)
                                                          : 50);
    lobby::SetText("Channel/CurrServerAndGame", U16ToUtf8(ServerAndGameText(game, server)));
    ClearPingTable();
}

// The room, user and replay page requests of the paging handlers and the switches.
bool PageRequest(uint32_t bit, const char* busyText) {
    if (g_lobbyPendingBits & bit) return false;
    lobby::SetText("Channel/ErrorMsg", busyText);
    return true;
}

bool MoveRoomPage(int delta) {
    if (!PageRequest(kRoomBit, u8"正在刷新房间列表...")) return true;
    // The new page is clamped to the known range and shown at once, before the answer arrives. For
    // example, page 0 with delta -1 stays at 0 but still sends a request.
    g_roomPage += delta;
    if (g_roomPage < 0) g_roomPage = 0;
    if (g_roomPage > g_roomLastPage) g_roomPage = g_roomLastPage;
    g_lobbyPendingBits |= kRoomBit;
    const std::vector<uint8_t> context = KindContext(kRoomBit);
    NetGetRoomList(uint32_t(g_roomPage), g_roomListMode, 0, Channel::UpdateCB, context.data(), 0, kDefaultTimeout);
    lobby::SetText("Channel/RoomPageInfo", PageText(g_roomPage, g_roomLastPage));
    return true;
}

bool MoveUserPage(int delta) {
    if (!PageRequest(kUserBit, u8"正在刷新用户列表...")) return true;
    g_userPage += delta;
    if (g_userPage < 0) g_userPage = 0;
    if (g_userPage > g_userLastPage) g_userPage = g_userLastPage;
    g_lobbyPendingBits |= kUserBit;
    const std::vector<uint8_t> context = KindContext(kUserBit);
    NetGetUserList(uint32_t(g_userPage), 0, Channel::UpdateCB, context.data(), 0, kDefaultTimeout);
    lobby::SetText("Channel/UserPageInfo", PageText(g_userPage, g_userLastPage, false));
    return true;
}

bool MoveReplayPage(int delta) {
    if (!PageRequest(kReplayBit, u8"正在刷新录像列表...")) return true;
    g_replayPage += delta;
    if (g_replayPage < 0) g_replayPage = 0;
    if (g_replayPage > g_replayLastPage) g_replayPage = g_replayLastPage;
    g_lobbyPendingBits |= kReplayBit;
    const std::vector<uint8_t> context = KindContext(kReplayBit);
    NetGetWatchList(uint32_t(g_replayPage), 0, Channel::UpdateCB, context.data(), 0, kDefaultTimeout);
    lobby::SetText("Channel/ReplayPageInfo", PageText(g_replayPage, g_replayLastPage));
    return true;
}

// Shows the room group, selects only this switch, and sets the mode and page 0. OnRoomPageUp then
// moves to -1, which clamps back to 0, and requests page 0 in the new mode.
bool SwitchRoomMode(uint32_t mode, const char* own, const CEGUI::EventArgs& args) {
    Channel::ShowPane("Channel/RoomRelated", true);
    Channel::ShowPane("Channel/ReplayRelated", false);
    for (const char* path : {"Channel/SwitchRoomRec", "Channel/SwitchRoomWaiting", "Channel/SwitchRoom",
                             "Channel/SwitchReplay"})
        lobby::Select(path, std::strcmp(path, own) == 0);
    g_roomListMode = mode;
    g_roomPage = 0;
    if (g_currentChannelId != -1) Channel::OnRoomPageUp(args);
    return true;
}

// Bit 0 of the argument marks a failure, so only a success sets the answered bit. Chat never sets
// a pending bit, so it has none to clear. Every answer then reaches the countdown.
void KindTask(TimerArg arg, uint32_t bit, bool clearsPending) {
    if ((arg & 1) == 0) g_lobbyAnsweredBits |= bit;
    if (clearsPending) g_lobbyPendingBits &= ~bit;
    Channel::InjectUpdateCBResult(arg);
}

}  // namespace

void UpdateChannelState(TimerArg) {
    Guarded("UpdateChannelState", [] {
        // A window over the lobby holds the update until the last one closes, whichever of
        // them restarted it as it closed.
        if (Channel::WindowOverLobbyOpen()) return;
        if (g_launchMode != kLaunchMatchService) BlinkChannelButtons();
        if (g_currentChannelId == -1) return;
        // Every tenth tick: tick 0 sends the first requests, and the answers are drawn on later
        // ticks.
        if (g_lobbyTick % 10 == 0) {
            const std::vector<uint8_t> chat = KindContext(kChatBit), rooms = KindContext(kRoomBit),
                                       users = KindContext(kUserBit);
            NetSyncLobbyChat(0, Channel::UpdateCB, chat.data(), 0, kDefaultTimeout);
            g_lobbyPendingBits |= kRoomBit;
            NetGetRoomList(uint32_t(g_roomPage), g_roomListMode, 0, Channel::UpdateCB, rooms.data(), 0,
                           kDefaultTimeout);
            // The check sits inside the tenth-tick branch. With the user pane shown, ticks 10, 20,
            // 30 and so on send the request; otherwise only 0, 60, 120 and so on, so tick 30 sends
            // nothing.
            const int32_t period = g_lobbyUserPaneShown == 1 ? 10 : 60;
            if (g_lobbyTick % period == 0) {
                g_lobbyPendingBits |= kUserBit;
                NetGetUserList(uint32_t(g_userPage), 0, Channel::UpdateCB, users.data(), 0, kDefaultTimeout);
            }
        }
        ++g_lobbyTick;
        uint32_t ownAbsent;
        {
            std::lock_guard<CLock> lock(g_channelInfoLock);
            ownAbsent = g_ownUserRecord.userId == 0xFFFFFFFFu;
        }
        // While the user's own record is missing, it is requested again on every tick.
        if (ownAbsent) RequestUserInfo(uint32_t(g_ownUserId.load()), Channel::OnOwnUserInfo, nullptr);
        // The first update resets the lists and returns. Answers of requests sent on this tick are
        // drawn by later ticks.
        if (g_lobbyFirstUpdate) {
            FirstUpdate();
            return;
        }
        // The status line is cleared on each tenth tick, and also from tick 10 on whenever an
        // answer is waiting to be drawn.
        if ((g_lobbyAnsweredBits != 0 && g_lobbyTick >= 10) || g_lobbyTick % 10 == 0)
            lobby::SetText("Channel/ErrorMsg", "");

        const uint32_t bits = g_lobbyAnsweredBits;
        std::u16string chatPage;
        uint32_t chatPages = 1;
        // Kept between calls and filled only when their bit is set; each one is used only in a
        // call that filled it.
        static RoomEntry rooms[kRoomListRows];
        static UserListPage users;
        static WatchList replays;
        LockNet();
        if (bits & kChatBit) {
            chatPage = g_lobbyChatPage;
            GetLobbyChatPageCount(&chatPages);
        }
        if (bits & kRoomBit) {
            std::memcpy(rooms, g_roomList, sizeof rooms);
            g_roomTotal = int32_t(g_roomListTotal);
        }
        if (bits & kUserBit) {
            users = g_userList;
            g_userTotal = int32_t(g_userList.total);
        }
        if (bits & kReplayBit) {
            replays.count = g_watchList.count > kWatchListRows ? kWatchListRows : g_watchList.count;
            std::memcpy(replays.rows, g_watchList.rows, sizeof(WatchEntry) * replays.count);
            g_replayTotal = int32_t(g_watchList.total);
        }
        // Ping slots of rooms no longer on the page are freed. Non-room rows pass 0xFFFFFFFF,
        // which the prune ignores.
        if (bits & kRoomBit) {
            uint32_t keys[kRoomListRows];
            for (size_t i = 0; i < kRoomListRows; ++i)
                keys[i] = rooms[i].kind == RoomEntryRoom ? rooms[i].room.roomId : 0xFFFFFFFFu;
            PrunePingTable(keys, int(kRoomListRows));
        }
        // All copying happens under LockNet, and drawing happens after it is released, so the
        // network thread is not held while the lists redraw.
        UnlockNet();

        if (bits & kChatBit) {
            // The chat bit is cleared here. The list bits are cleared inside their redraw
            // functions.
            g_lobbyAnsweredBits &= ~kChatBit;
            RedrawChat(chatPage, chatPages);
        }
        if (bits & kRoomBit) RedrawRooms(rooms);
        if (bits & kUserBit) RedrawUsers(users);
        ShowPanels();
        if (bits & kReplayBit) RedrawReplays(replays.rows, int32_t(replays.count));
    });
}

void BlinkChannelButtons() {
    LockNet();
    // The network side raises this hint. It becomes 30 ticks of blinking, in which odd counts dim
    // the button to 0.3 and even counts show it at full alpha.
    if (g_setupGameHint) {
        g_setupGameHint = 0;
        g_setupGameBlink = 30;
    }
    UnlockNet();
    const auto blink = [](const char* path, int32_t counter) {
        CEGUI::Window* w = Find(path);
        if (!w) return;
        const float alpha = (counter & 1) ? 0.3f : 1.0f;
        const float now = w->getAlpha();
        // Alpha is set only when it differs from the current value by more than 0.2, so an
        // unchanged button is not touched on each tick.
        if (alpha - now > 0.2f || now - alpha > 0.2f) w->setAlpha(alpha);
    };
    blink("Channel/SetupGame", g_setupGameBlink);
    if (Find("Channel/QZDownLoad")) {
        blink("Channel/QZDownLoad", g_qzDownloadBlink);
        if (g_qzDownloadBlink > 0) --g_qzDownloadBlink;
    }
    if (Find("Channel/BrixDownLoad")) {
        blink("Channel/BrixDownLoad", g_brixDownloadBlink);
        if (g_brixDownloadBlink > 0) --g_brixDownloadBlink;
    }
    if (g_setupGameBlink != 0) --g_setupGameBlink;
}

// Also how a window over the lobby gives the friend panes back: the tab the user chose
// stays (the lobby's creation has chosen the channel tab before), and the panes follow it.
// The channel tab's click is subscribed once, by the creation.
void SetupChannelImPanel() {
    CreateImWindows(Find("Channel/IMList"), Find("Channel/IMCtrl"), Find("Channel/IMChatMsg"), Channel::ShowImTab,
                    nullptr, 0);
    Channel::ShowChatTab(g_lobbyChatMode);
}

void SetupRoomUserCountSpinner() {
    auto* spinner = dynamic_cast<CEGUI::Spinner*>(Find("Channel/RoomUsrCnt"));
    if (!spinner) return;
    LockNet();
    const uint8_t roomSize = g_channelInfo.roomSize;
    UnlockNet();
    spinner->setStepSize(1);
    // The maximum is the channel's room size but never below 2, and both the minimum and the start
    // value are 2, so a room size of 0 or 1 gives a spinner fixed at 2.
    spinner->setMaximumValue(roomSize < 2 ? 2 : roomSize);
    spinner->setMinimumValue(2);
    spinner->setCurrentValue(2);
    spinner->setTextInputMode(CEGUI::Spinner::Integer);
    g_createPlayerCount = uint8_t(spinner->getCurrentValue());
}

void ResumeLobbyTimers(uint32_t, uintptr_t) { ResumeTimers(0); }

namespace Channel {

// Packs the result code above a failure bit. For example, a failure with code 0x2005 gives (0x2005
// << 1) | 1 = 0x400B, and a success gives 0.
TimerArg TaskArg(uint32_t result, uint32_t code) { return (TimerArg(code) << 1) | (result ? 1 : 0); }

void UpdateCB(uint32_t result, const uint8_t* context) {
    // A missing context, or one whose first word is below 4, yields kind 0xFFFFFFFF, which goes to
    // the default task with no bit to set.
    const uint32_t kind = context && GetU32(context) >= 4 ? GetU32(context + 4) : 0xFFFFFFFFu;
    // The request's own code, read here on the network thread before another request's
    // can take its place.
    const uint32_t code = result ? GetResultCode() : 0;
    const TimerArg arg = TaskArg(result, code);
    switch (kind) {
    case kChatBit:
        AddTimer(InjectChatResult, arg, 1, 1, 0);
        break;
    case kRoomBit:
        // A failure other than a timeout resets the page, so the next request asks for the first
        // page.
        if (result && code != ResNetTimeout) g_roomPage = 0;
        AddTimer(InjectRoomListResult, arg, 1, 1, 0);
        break;
    case kUserBit:
        AddTimer(InjectUserListResult, arg, 1, 1, 0);
        break;
    case kReplayBit:
        if (result && code != ResNetTimeout) g_replayPage = 0;
        AddTimer(InjectReplayListResult, arg, 1, 1, 0);
        break;
    default:
        AddTimer(InjectUpdateCBResult, arg, 1, 1, 0);
        break;
    }
}

void InjectChatResult(TimerArg arg) { KindTask(arg, kChatBit, false); }
void InjectRoomListResult(TimerArg arg) { KindTask(arg, kRoomBit, true); }
void InjectUserListResult(TimerArg arg) { KindTask(arg, kUserBit, true); }
void InjectReplayListResult(TimerArg arg) { KindTask(arg, kReplayBit, true); }

void InjectUpdateCBResult(TimerArg arg) {
    Guarded("InjectUpdateCBResult", [arg] {
        const uint32_t result = uint32_t(arg & 1), code = uint32_t(arg >> 1);
        CEGUI::Window* error = FindWindow("Channel/ErrorMsg");
        // A missing status window throws, and Guarded logs it. The countdown is then not updated
        // for this answer.
        if (!error) CEGUI_THROW(CEGUI::UnknownObjectException("Channel/ErrorMsg is missing"));
        g_lobbyFailCountdown = CountdownAfter(g_lobbyFailCountdown, result, code);
        if (result) {
            const char16_t* text = LookupResultText(code);
            SetTextIfChanged(error, CeguiText(std::u16string(text ? text : GetResultText())));
        }
        // When the countdown reaches 0 the lobby closes and the login window opens, showing the
        // disconnect message.
        if (g_lobbyFailCountdown <= 0) {
            CloseChannelWindow();
            CreateLoginWindow();
            lobby::SetText(kLoginErrorPath, u8"已掉线");
        }
    });
}

bool OnRoomPageUp(const CEGUI::EventArgs&) { return MoveRoomPage(-1); }
bool OnRoomPageDown(const CEGUI::EventArgs&) { return MoveRoomPage(+1); }
bool OnUserPageUp(const CEGUI::EventArgs&) { return MoveUserPage(-1); }
bool OnUserPageDown(const CEGUI::EventArgs&) { return MoveUserPage(+1); }
bool OnReplayPageUp(const CEGUI::EventArgs&) { return MoveReplayPage(-1); }
bool OnReplayPageDown(const CEGUI::EventArgs&) { return MoveReplayPage(+1); }

bool OnSwitchRoom(const CEGUI::EventArgs& args) { return SwitchRoomMode(0, "Channel/SwitchRoom", args); }
bool OnSwitchRoomWaiting(const CEGUI::EventArgs& args) { return SwitchRoomMode(1, "Channel/SwitchRoomWaiting", args); }
bool OnSwitchRoomRec(const CEGUI::EventArgs& args) { return SwitchRoomMode(2, "Channel/SwitchRoomRec", args); }

bool OnSwitchReplay(const CEGUI::EventArgs& args) {
    ShowPane("Channel/RoomRelated", false);
    ShowPane("Channel/ReplayRelated", true);
    for (const char* path : {"Channel/SwitchRoomRec", "Channel/SwitchRoomWaiting", "Channel/SwitchRoom"})
        lobby::Select(path, false);
    lobby::Select("Channel/SwitchReplay", true);
    // The pending check comes after the pane switch, so the replay pane shows even while a request
    // is still in flight.
    lobby::FireClick("Channel/ReplayList", args);
    if (g_lobbyPendingBits & kReplayBit) return true;
    lobby::SetText("Channel/ErrorMsg", u8"正在刷新录像列表...");
    g_lobbyPendingBits |= kReplayBit;
    const std::vector<uint8_t> context = KindContext(kReplayBit);
    NetGetWatchList(0, 0, UpdateCB, context.data(), 0, kDefaultTimeout);
    // The request asks for page 0, and the page fields read zero with " ? / ? " until the answer's
    // redraw sets them.
    g_replayPage = g_replayLastPage = g_replayTotal = 0;
    lobby::SetText("Channel/ReplayPageInfo", " ? / ? ");
    return true;
}

}  // namespace Channel

void ShowPickedUsers(uint32_t first, uint32_t second, const CEGUI::EventArgs& args) {
    {
        std::lock_guard<CLock> lock(g_channelInfoLock);
        g_pickedUserId1 = first;
        g_pickedUserId2 = second;
        // The picked users' records are marked absent under the lock, so their panels show empty
        // until GetUserInfo answers.
        g_pickedUserInfo1.userId = 0xFFFFFFFFu;
        g_pickedUserInfo2.userId = 0xFFFFFFFFu;
    }
    const std::vector<uint8_t> c1 = lobby::UserContext(first), c2 = lobby::UserContext(second);
    GetUserInfo(first, Channel::OnPickedUserInfo1, c1.data());
    GetUserInfo(second, Channel::OnPickedUserInfo2, c2.data());
    CEGUI::Window* info = Find("Channel/UserInfoRelated");
    // The user-info pane is chosen only when it is hidden and its switch exists, by selecting the
    // switch and running its click.
    if (info && !info->isVisible() && Find("Channel/SwitchUserInfo")) {
        lobby::Select("Channel/SwitchUserInfo", true);
        lobby::FireClick("Channel/SwitchUserInfo", args);
    }
}

namespace Channel {

bool OnRoomListClick(const CEGUI::EventArgs& args) {
    CEGUI::MultiColumnList* list = Columns("Channel/RoomList");
    CEGUI::ListboxItem* selected = list ? list->getFirstSelectedItem() : nullptr;
    if (!selected) return true;
    const uintptr_t i = reinterpret_cast<uintptr_t>(selected->getUserData());
    uint32_t first = 0xFFFFFFFFu, second = 0xFFFFFFFFu;
    if (i < kRoomListRows && g_shownRooms[i].kind == RoomEntryRoom) {
        // The room's two 32-bit values are used as the user ids to show. A first id of 0xFFFFFFFF,
        // or a row that is not a room, shows nothing.
        first = g_shownRooms[i].room.value32a;
        second = g_shownRooms[i].room.value32b;
    }
    if (first == 0xFFFFFFFFu) return true;
    ShowPickedUsers(first, second, args);
    return true;
}

bool OnRoomUsrCntChanged(const CEGUI::EventArgs&) {
    // Keeps the player count for a new room in step with the spinner.
    if (auto* spinner = dynamic_cast<CEGUI::Spinner*>(Find("Channel/RoomUsrCnt")))
        g_createPlayerCount = uint8_t(spinner->getCurrentValue());
    return true;
}

void BeginWait() {
    // Both words are reset before each request, so IsWaitDone turns true only after this request's
    // answer, or after the caller sets the result itself.
    g_lobbyWaitResult = -1;
    g_lobbyWaitCode = -1;
}

void OnWaitResult(uint32_t result, const uint8_t*) {
    // Both words are written with sequentially consistent atomics, so the waiting UI thread sees
    // them without holding a lock.
    __atomic_store_n(&g_lobbyWaitCode, int32_t(GetResultCode()), __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_lobbyWaitResult, int32_t(result), __ATOMIC_SEQ_CST);
}

uint32_t IsWaitDone(uintptr_t) {
    // Done when either word has left -1. A request that failed to start has only the result set by
    // the caller.
    return __atomic_load_n(&g_lobbyWaitResult, __ATOMIC_SEQ_CST) != -1 ||
           __atomic_load_n(&g_lobbyWaitCode, __ATOMIC_SEQ_CST) != -1;
}

const char16_t* WaitResultText() {
    const int32_t code = __atomic_load_n(&g_lobbyWaitCode, __ATOMIC_SEQ_CST);
    // A code of -1, as when the request never started, falls back to the last general result text.
    if (code == -1) return GetResultText();
    const char16_t* text = LookupResultText(uint32_t(code));
    return text ? text : GetResultText();
}

}  // namespace Channel
