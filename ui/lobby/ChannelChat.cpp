// The chat panes of the lobby and the room; see ChatPane.h.
#include <CEGUI/CEGUI.h>

#include <cstring>

#include "net/ChatStore.h"
#include "net/LobbyMessages.h"
#include "net/RoomMessages.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "shell/LiveLoop.h"
#include "ui/ChatPager.h"
#include "ui/GameOnlyToggle.h"
#include "ui/lobby/ChannelInternal.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/ChatPane.h"
#include "ui/lobby/UserInfoCache.h"

// Chat target of the lobby pane: 0 is the channel chat, 1 the instant messages and 2 the
// broadcast, as ShowChatTab and Channel::OnSendChat read it. Modes 0 and 2 both show the lobby
// store.
uint32_t g_lobbyChatMode = 0;
// The page of the lobby store that the lobby pane shows. It is handed to ChatPageBack and
// ChatPageOn, and each send and each tab switch resets it to -1 before the pane is rendered again.
int32_t g_lobbyChatPageShown = -1;
// Chat target of the room pane, always the room tab's number plus one: 1 is the room chat, 2 the
// channel chat (lobby store) and 3 the instant messages. RoomStore maps 0 and 3 to no store.
uint32_t g_roomChatMode = 1;
int32_t g_roomChatPageShown = -1;
// Both unread marks are cleared when their tab is entered in ShowRoomTab and when it is left in
// LeaveRoomTab.
uint8_t g_roomChatUnread = 0;
uint8_t g_lobbyChatUnread = 0;
// Caption buffers that SelectRoomTab writes back onto the room tabs. BlinkImTab shows or blanks
// the instant message caption.
char g_roomTabCaption[32] = {};
char g_channelTabCaption[32] = {};
char g_imTabCaption[32] = {};
// Toggled by the Tab key in the room's input, and only while a game runs.
uint8_t g_gameOnlyView = 0;

namespace {

using lobby::Find;

// Used only to build the cost text of the broadcast notices, for example the fixed text, then
// "10", then the rest.
constexpr uint32_t kBroadcastPrice = 10;
// The broadcast text waits in this buffer while the cost question is open.
char16_t g_broadcastText[kChatSendMaxChars + 1] = {};

// Which chat store a pane reads. None renders empty text with a page count of 1.
enum class Store { None, Lobby, Room };

// Widget paths of one chat pane, so the lobby and the room can share the paging and sending
// helpers.
struct Pane {
    const char* box;
    const char* pageNo;
    const char* prev;
    const char* next;
    const char* input;
    const char* error;
};
const Pane kLobbyPane{"Channel/ChatMsg", "Channel/MsgPageNo", "Channel/MsgPrePage", "Channel/MsgNxtPage",
                      "Channel/MsgToSend", "Channel/ErrorMsg"};
const Pane kRoomPane{"Room/ChatMsg", "Room/MsgPageNo", "Room/MsgPrePage", "Room/MsgNxtPage", "Room/MsgToSend",
                     "Room/ErrorMsg"};

// An 8-byte context holding two 32-bit values, 4 and then 1, written by PutU32. Each chat sync
// call receives it.
std::vector<uint8_t> ChatContext() {
    std::vector<uint8_t> blob(8);
    PutU32(blob.data(), 4);
    PutU32(blob.data() + 4, 1);
    return blob;
}

// Renders page `shown` of the store under the network lock and copies it out.
std::u16string RenderPage(Store store, int32_t shown, uint32_t* count) {
    // The count is set to 1 before the None early return, so callers always get at least one page.
    std::u16string text;
    *count = 1;
    if (store == Store::None) return text;
    // The count and the page text come from shared buffers, so both are read and copied inside one
    // lock. The copy into `text` happens before UnlockNet.
    LockNet();
    uint32_t n = 1;
    if (store == Store::Lobby) {
        GetLobbyChatPageCount(&n);
        ReadLobbyChatPage(shown);
        text = g_lobbyChatPage;
    } else {
        GetRoomChatPageCount(&n);
        ReadRoomChatPage(shown);
        text = g_roomChatPage;
    }
    UnlockNet();
    *count = n < 1 ? 1 : n;
    return text;
}

uint32_t PageCount(Store store) {
    uint32_t n = 1;
    // Same clamping as RenderPage: a reported 0 becomes 1, and None counts as one page.
    if (store == Store::None) return 1;
    LockNet();
    if (store == Store::Lobby)
        GetLobbyChatPageCount(&n);
    else
        GetRoomChatPageCount(&n);
    UnlockNet();
    return n < 1 ? 1 : n;
}

// Moves the scrollbar to document size minus page size, which puts the last screenful in view.
// Widgets that are not multi-line editboxes are left alone.
void ScrollToEnd(const char* path) {
    if (auto* edit = dynamic_cast<CEGUI::MultiLineEditbox*>(Find(path)))
        if (CEGUI::Scrollbar* bar = edit->getVertScrollbar())
            bar->setScrollPosition(bar->getDocumentSize() - bar->getPageSize());
}

void ShowPageNo(const Pane& pane, int32_t shown, uint32_t count) {
    lobby::SetText(pane.pageNo, ChatPageNumberText(shown, int32_t(count)));
}

void SetPagingVisible(const Pane& pane, bool visible) {
    lobby::SetVisible(pane.prev, visible);
    lobby::SetVisible(pane.next, visible);
    lobby::SetVisible(pane.pageNo, visible);
}

// Older (-1) or newer (+1) page of the pane's store.
void Page(const Pane& pane, Store store, int32_t& shown, int direction) {
    // The count is read before stepping because ChatPageBack and ChatPageOn bound the new page by
    // it. The page number shown uses this count, not the one RenderPage returns.
    const uint32_t count = PageCount(store);
    shown = direction < 0 ? ChatPageBack(shown, int32_t(count)) : ChatPageOn(shown, int32_t(count));
    uint32_t rendered = 1;
    const std::u16string text = RenderPage(store, shown, &rendered);
    SetTextIfChanged(Find(pane.box), CeguiText(text));
    ShowPageNo(pane, shown, count);
    ScrollToEnd(pane.box);
}

// The typed line, or empty with the error shown when its length is wrong.
bool TakeLine(const Pane& pane, std::u16string* line) {
    // A missing input widget fails quietly without any error text. A wrong length shows the error
    // and keeps the typed text in the box.
    CEGUI::Window* input = Find(pane.input);
    if (!input) return false;
    const CEGUI::String& typed = input->getText();
    if (!ChatSendLengthOk(typed.length())) {
        lobby::SetText(pane.error, u8"发送消息长度错误");
        return false;
    }
    *line = WideText(typed);
    return true;
}

// The instant message mode (1) has no store, so paging in that mode renders empty text.
Store LobbyStore() { return g_lobbyChatMode == 0 || g_lobbyChatMode == 2 ? Store::Lobby : Store::None; }
Store RoomStore() {
    // For example, mode 2 (channel tab in the room) reads the lobby store, mode 1 reads the room
    // store, and modes 0 and 3 read none.
    return g_roomChatMode == 2 ? Store::Lobby : g_roomChatMode == 1 ? Store::Room : Store::None;
}

bool IsReturn(const CEGUI::EventArgs& args) {
    // The cast is unchecked, so this may only be used by handlers subscribed to key events.
    return static_cast<const CEGUI::KeyEventArgs&>(args).scancode == CEGUI::Key::Return;
}

void SelectOnly(const char* const (&tabs)[3], int chosen) {
    for (int i = 0; i < 3; ++i) lobby::Select(tabs[i], i == chosen);
}

const char* const kLobbyTabs[3] = {"Channel/MsgSelect/Chl", "Channel/MsgSelect/IM", "Channel/MsgSelect/Bcast"};
const char* const kRoomTabs[3] = {"Room/MsgSelect/Room", "Room/MsgSelect/Chnl", "Room/MsgSelect/IM"};

// Paging is reset to -1 and the next-page click is fired, so the page is rendered through
// OnChatNextPage just as a real click would render it.
void ShowLobbyChatPane() {
    lobby::SetVisible("Channel/ChatMsg", true);
    lobby::SetVisible("Channel/IMChatMsg", false);
    SetImChatActive(false);
    Channel::SetChatPagingVisible(true);
    g_lobbyChatPageShown = -1;
    lobby::FireClick("Channel/MsgNxtPage");
}

// The room's tabs, each caption written back from its buffer.
void SelectRoomTab(int chosen) {
    // Captions are rewritten on every switch, so a caption blanked by BlinkImTab is restored here.
    SelectOnly(kRoomTabs, chosen);
    const char* captions[3] = {g_roomTabCaption, g_channelTabCaption, g_imTabCaption};
    for (int i = 0; i < 3; ++i) lobby::SetText(kRoomTabs[i], captions[i]);
}

// Leaving a tab remembers its page's tail and clears its unread mark.
void LeaveRoomTab() {
    // This reads the mode being left, so it must run before g_roomChatMode changes. The instant
    // message mode and mode 0 remember nothing.
    uint32_t count = 1;
    if (g_roomChatMode == 2) {
        const std::u16string page = RenderPage(Store::Lobby, -1, &count);
        // The second argument tells the stores apart: 1 for the lobby store, 0 for the room store.
        RememberChatTail(page.c_str(), 1);
        g_lobbyChatUnread = 0;
    } else if (g_roomChatMode == 1) {
        const std::u16string page = RenderPage(Store::Room, -1, &count);
        RememberChatTail(page.c_str(), 0);
        g_roomChatUnread = 0;
    }
}

bool GameRunning() { return g_liveMain.loopMode == 1; }

// During a game the keys go back to it unless the game is paused for chatting.
void ReturnKeysToGame() {
    // Pressing the pause button keeps the input focused so the player can keep typing.
    if (GameRunning() && !lobby::IsSelected("Room/PauseGame"))
        if (CEGUI::Window* input = Find("Room/MsgToSend")) input->deactivate();
}

}  // namespace

namespace Channel {

void ShowChatPageNo(int32_t shown, uint32_t pageCount) { ShowPageNo(kLobbyPane, shown, pageCount); }
void SetChatPagingVisible(bool visible) { SetPagingVisible(kLobbyPane, visible); }

bool OnSendChat(const CEGUI::EventArgs&) {
    std::u16string line;
    // A failed length check still returns true, so the click counts as handled.
    if (!TakeLine(kLobbyPane, &line)) return true;
    switch (g_lobbyChatMode) {
    case 0: {
        const std::vector<uint8_t> context = ChatContext();
        // The page is rendered right after sending. The input is cleared only after that render,
        // and the sync request goes out last with the context blob.
        NetSendLobbyChat(line.c_str(), 0, UpdateCB, nullptr, 0, kDefaultTimeout);
        uint32_t count = 1;
        g_lobbyChatPageShown = -1;
        const std::u16string page = RenderPage(Store::Lobby, -1, &count);
        ShowChatPageNo(-1, count);
        if (CEGUI::Window* input = Find("Channel/MsgToSend")) input->setText("");
        SetTextIfChanged(Find("Channel/ChatMsg"), CeguiText(page));
        ScrollToEnd("Channel/ChatMsg");
        NetSyncLobbyChat(0, UpdateCB, context.data(), 0, kDefaultTimeout);
        break;
    }
    case 1:
        // The input is cleared only when SendImMessage returns 0. Otherwise the text stays for
        // another try.
        if (SendImMessage(line.c_str()) == 0)
            if (CEGUI::Window* input = Find("Channel/MsgToSend")) input->setText("");
        break;
    case 2: {
        // The timers stay paused until OnBroadcastConfirm or OnBroadcastResultClosed resumes them.
        PauseTimers(0);
        // The buffer is zeroed and has one spare slot, so the copy (capped at kChatSendMaxChars)
        // always ends in a terminator.
        std::memset(g_broadcastText, 0, sizeof g_broadcastText);
        std::memcpy(g_broadcastText, line.data(), std::min(line.size(), kChatSendMaxChars) * sizeof(char16_t));
        const std::u16string cost = Utf8ToU16(u8"一次需要" + std::to_string(kBroadcastPrice) + u8"个铜板");
        // The static buffer's address travels as the box's context value, so it stays valid after
        // this handler returns.
        ShowMsgBox(Find(kChannelWindow), u"提示", cost.c_str(), nullptr, 0, kMsgBoxOk | kMsgBoxExit, -1, -1,
                   OnBroadcastConfirm, reinterpret_cast<uintptr_t>(g_broadcastText));
        break;
    }
    default:
        break;
    }
    return true;
}

bool OnMsgToSendKey(const CEGUI::EventArgs& args) {
    // Other keys return false so that the editbox still handles them.
    if (!IsReturn(args)) return false;
    lobby::FireClick("Channel/Send");
    return true;
}

bool OnChatKey(const CEGUI::EventArgs& args) {
    if (!IsReturn(args)) return false;
    // Return on the channel window or its chat box moves focus to the input line.
    if (CEGUI::Window* input = Find("Channel/MsgToSend")) input->activate();
    return true;
}

bool OnChatPrevPage(const CEGUI::EventArgs&) {
    Page(kLobbyPane, LobbyStore(), g_lobbyChatPageShown, -1);
    return true;
}

bool OnChatNextPage(const CEGUI::EventArgs&) {
    Page(kLobbyPane, LobbyStore(), g_lobbyChatPageShown, +1);
    return true;
}

// The one place that makes tab, pane and send target agree: exactly one chat pane shows,
// the one the selected tab names.
void ShowChatTab(uint32_t mode) {
    // Out-of-range modes fall back to the channel chat.
    if (mode > 2) mode = 0;
    g_lobbyChatMode = mode;
    SelectOnly(kLobbyTabs, int(mode));
    // Both the channel chat and the broadcast mode show the shared lobby pane. Only the instant
    // message mode swaps in its own pane and hides paging.
    if (mode != 1) {
        ShowLobbyChatPane();
        return;
    }
    lobby::SetVisible("Channel/ChatMsg", false);
    lobby::SetVisible("Channel/IMChatMsg", true);
    SetImChatActive(true);
    SetChatPagingVisible(false);
}

bool OnChannelChatTab(const CEGUI::EventArgs&) {
    ShowChatTab(0);
    return true;
}

bool OnImChatTab(const CEGUI::EventArgs&) {
    ShowChatTab(1);
    return true;
}

bool OnBroadcastTab(const CEGUI::EventArgs&) {
    ShowChatTab(2);
    // The notice has only an OK button, and ResumeLobbyTimers undoes this pause when it closes.
    PauseTimers(0);
    const std::u16string cost = Utf8ToU16(u8"一次需要" + std::to_string(kBroadcastPrice) + u8"个铜板");
    ShowMsgBox(Find(kChannelWindow), u"提示", cost.c_str(), nullptr, 0, kMsgBoxOk, -1, -1, ResumeLobbyTimers, 0);
    return true;
}

// The argument is ignored. Firing the click runs the same handler a user's click runs.
void ShowImTab(uint32_t) { lobby::FireClick("Channel/MsgSelect/IM"); }

void OnBroadcastConfirm(uint32_t button, uintptr_t text) {
    // The Exit button drops the waiting text and ends the pause begun in OnSendChat.
    if (button == kMsgBoxResultExit) {
        ResumeTimers(0);
        return;
    }
    BeginWait();
    // A nonzero return means the request failed at once. The result is set to 1 so that
    // OnBroadcastDone takes its error path. Note the 10000 time-out instead of kDefaultTimeout.
    if (NetBroadcast(reinterpret_cast<const char16_t*>(text), 0, OnWaitResult, nullptr, 0, 10000) != 0)
        g_lobbyWaitResult = 1;
    // The busy box polls IsWaitDone and calls OnBroadcastDone once the wait finishes.
    ShowMsgBox(Find(kChannelWindow), nullptr, u"正在发送广播 ", nullptr, 0, kMsgBoxBusy, -1, -1, OnBroadcastDone, 0,
               IsWaitDone, 0);
}

void OnBroadcastDone(uint32_t, uintptr_t) {
    // On failure the chat switches back to the channel tab through its click. The result box gets
    // context 1, so the input is not refocused.
    if (g_lobbyWaitResult != 0) {
        ShowMsgBox(Find(kChannelWindow), u"错误", WaitResultText(), nullptr, 0, kMsgBoxOk, -1, -1,
                   OnBroadcastResultClosed, 1);
        lobby::FireClick("Channel/MsgSelect/Chl");
        return;
    }
    const std::vector<uint8_t> context = ChatContext();
    // On success the lobby chat is synced and the user's own record is requested again before the
    // success box opens with context 0.
    NetSyncLobbyChat(0, UpdateCB, context.data(), 0, kDefaultTimeout);
    RequestUserInfo(uint32_t(g_ownUserId.load()), OnOwnUserInfo, nullptr);
    ShowMsgBox(Find(kChannelWindow), u"", u"广播成功", nullptr, 0, kMsgBoxOk, -1, -1, OnBroadcastResultClosed, 0);
}

void OnBroadcastResultClosed(uint32_t, uintptr_t context) {
    // Context 0 marks success, and only then does the input get focus back. The timers resume on
    // either path.
    if (context == 0)
        if (CEGUI::Window* input = Find("Channel/MsgToSend")) input->activate();
    ResumeTimers(0);
}

}  // namespace Channel

namespace Room {

void ShowChatPageNo(int32_t shown, uint32_t pageCount) { ShowPageNo(kRoomPane, shown, pageCount); }
void SetChatPagingVisible(bool visible) { SetPagingVisible(kRoomPane, visible); }

bool OnSendChat(const CEGUI::EventArgs&) {
    std::u16string line;
    if (!TakeLine(kRoomPane, &line)) return true;
    // Room and channel tabs share this path and differ only in which send call, store and sync
    // call they use. Mode 0 sends nothing.
    if (g_roomChatMode == 1 || g_roomChatMode == 2) {
        const bool room = g_roomChatMode == 1;
        if (room)
            NetSendRoomChat(line.c_str(), 0, UpdateCB, nullptr, 0, kDefaultTimeout);
        else
            NetSendLobbyChat(line.c_str(), 0, UpdateCB, nullptr, 0, kDefaultTimeout);
        uint32_t count = 1;
        g_roomChatPageShown = -1;
        const std::u16string page = RenderPage(room ? Store::Room : Store::Lobby, -1, &count);
        ShowChatPageNo(-1, count);
        if (CEGUI::Window* input = Find("Room/MsgToSend")) input->setText("");
        // Called after the input is cleared, so during a game the keys go back to the game with an
        // empty line.
        ReturnKeysToGame();
        SetTextIfChanged(Find("Room/ChatMsg"), CeguiText(page));
        ScrollToEnd("Room/ChatMsg");
        const std::vector<uint8_t> context = ChatContext();
        if (room)
            NetSyncRoomChat(0, UpdateCB, context.data(), 0, kDefaultTimeout);
        else
            NetSyncLobbyChat(0, UpdateCB, context.data(), 0, kDefaultTimeout);
    } else if (g_roomChatMode == 3) {
        if (SendImMessage(line.c_str()) == 0)
            if (CEGUI::Window* input = Find("Room/MsgToSend")) input->setText("");
        ReturnKeysToGame();
    }
    return true;
}

bool OnMsgToSendKey(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode == CEGUI::Key::Return) {
        lobby::FireClick("Room/Send");
        return true;
    }
    if (key.scancode == CEGUI::Key::Tab) {
        // Tab is consumed even when no game runs, so it never reaches the editbox.
        if (GameRunning()) ToggleGameOnlyView(&g_gameOnlyView);
        return true;
    }
    return false;
}

bool OnChatPrevPage(const CEGUI::EventArgs&) {
    Page(kRoomPane, RoomStore(), g_roomChatPageShown, -1);
    return true;
}

bool OnChatNextPage(const CEGUI::EventArgs&) {
    Page(kRoomPane, RoomStore(), g_roomChatPageShown, +1);
    return true;
}

// Shows tab `tab` of kRoomTabs: 0 the room's chat, 1 the channel's, 2 the friends' chat.
// The chat modes are the tab's number plus one.
namespace {

bool ShowRoomTab(int tab) {
    // For example, tab 1 gives mode 2, which RoomStore maps to the lobby store.
    const uint32_t mode = uint32_t(tab + 1);
    const bool im = tab == 2;
    // Only an actual switch remembers the old tab's tail. Clicking the current tab again skips it.
    if (g_roomChatMode != mode) LeaveRoomTab();
    if (tab == 0) g_roomChatUnread = 0;
    if (tab == 1) g_lobbyChatUnread = 0;
    SelectRoomTab(tab);
    lobby::SetVisible("Room/ChatMsg", !im);
    lobby::SetVisible("Room/IMChat", im);
    // The mode must be set before the next-page click below, because OnChatNextPage picks its
    // store from g_roomChatMode.
    g_roomChatMode = mode;
    SetImChatActive(im);
    ShowImList(im);
    SetChatPagingVisible(!im);
    if (im) return true;
    g_roomChatPageShown = -1;
    lobby::FireClick("Room/MsgNxtPage");
    // After the pane is rendered, the store of the tab just entered is synced with the context
    // blob.
    const std::vector<uint8_t> context = ChatContext();
    if (tab == 0)
        NetSyncRoomChat(0, UpdateCB, context.data(), 0, kDefaultTimeout);
    else
        NetSyncLobbyChat(0, UpdateCB, context.data(), 0, kDefaultTimeout);
    return true;
}

}  // namespace

bool OnRoomChatTab(const CEGUI::EventArgs&) { return ShowRoomTab(0); }
bool OnChannelChatTab(const CEGUI::EventArgs&) { return ShowRoomTab(1); }
bool OnImChatTab(const CEGUI::EventArgs&) { return ShowRoomTab(2); }

// Called with alternating values, this blinks the caption. SelectRoomTab restores it.
void BlinkImTab(bool blank) { lobby::SetText("Room/MsgSelect/IM", blank ? "" : g_imTabCaption); }

}  // namespace Room
