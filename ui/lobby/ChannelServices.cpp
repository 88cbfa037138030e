// The lobby's services: coin exchange, the right-hand pane with the notice, the dialog
// buttons, the maker's client and platform, and the web pages.
#include <CEGUI/CEGUI.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net/ImMessages.h"
#include "net/ResultCode.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "shell/WindowUtils.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/PsnSetupDlg.h"
#include "ui/game/RplListDlg.h"
#include "ui/lobby/ChannelInternal.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/ChatPane.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/CompanionPrograms.h"
#include "web/ActivityDlg.h"
#include "web/DlDlg.h"
#include "web/OnlineConfigManager.h"
#include "web/WebEndpoints.h"
#include "web/WebTicket.h"

// Runs the lobby's coin exchange, switches the right-hand panes, fetches the lobby's and the
// room's notice, hides and restores the lobby around windows opened over it, and opens the web
// pages and companion programs. The exchange is a chain of message boxes: OnExchange,
// OnGoldBalance, OnExchangeAmount, OnExchangeDone and OnExchangeResultClosed. Each network step
// waits in a busy box that polls IsWaitDone. Timers paused in OnExchange are resumed either by
// OnExchangeResultClosed, which every error box also reaches, or by the Exit button. A notice
// download stores its text under g_noticeLock, and a timer task later shows it through PutNotice.
// HideFor and ShowAgain share g_covered, and ShowAgain does nothing unless a HideFor came first.
// g_exchangeAnswer is the 16-unit buffer the answer box writes the typed amount into.
char16_t g_exchangeAnswer[16] = {};
// 1 while the user-list pane is chosen, 0 after the friend-list pane. The periodic update polls
// the user list every 10 ticks when this is 1, and every 60 otherwise.
uint32_t g_lobbyUserPaneShown = 0;
// Guards both notice texts between the download completion, which writes them, and PutNotice,
// which reads them.
std::mutex g_noticeLock;
std::string g_channelNoticeText;
// Tick of the last notice fetch. FetchNotice starts a new fetch only when more than 5000 ms have
// passed since this tick.
uint32_t g_channelNoticeTick = 0;
std::string g_roomNoticeText;
uint32_t g_roomNoticeTick = 0;
LinkButtonPanel g_channelLinkPanel;

namespace {

using lobby::Find;

// One downloader for the lobby's notice and another for the room's, each created on first use, so
// the two fetches run on separate objects.
CDlDlg& NoticeFetcher() {
    static CDlDlg fetcher;
    return fetcher;
}
CDlDlg& RoomNoticeFetcher() {
    static CDlDlg fetcher;
    return fetcher;
}

// The four right-hand panes: each container with the windows it stands for in our layout.
struct PaneGroup {
    const char* container;
    const char* radio;
    std::vector<const char*> members;
};
// The order is the index ChoosePane takes: 0 notice, 1 user list, 2 friend list, 3 user info.
const PaneGroup kPanes[] = {
    {"Channel/NoticeRelated", "Channel/SwitchOfficialNotice", {"Channel/NoticeInfo"}},
    {"Channel/UserListRelated", "Channel/SwitchUserList",
     {"Channel/UserList", "Channel/UserPageUp", "Channel/UserPageDown", "Channel/UserPageInfo"}},
    {"Channel/IMRelated", "Channel/SwitchIMList", {"Channel/IMList", "Channel/IMCtrl"}},
    {"Channel/UserInfoRelated", "Channel/SwitchUserInfo", {"Channel/Avatar", "Channel/Avatar1", "Channel/Avatar2"}},
};
// The list-mode switches stay out of both groups: they are the way between the two panes.
const std::vector<const char*> kRoomGroup = {"Channel/RoomList",   "Channel/RoomPageUp", "Channel/RoomPageDown",
                                             "Channel/RoomPageInfo", "Channel/RoomName",  "Channel/RoomUsrCnt",
                                             "Channel/EnptRoom",    "Channel/CreateRoom", "Channel/JoinRoom",
                                             "Channel/FastJoin"};
const std::vector<const char*> kReplayGroup = {"Channel/ReplayList", "Channel/ReplayPageUp",
                                               "Channel/ReplayPageDown", "Channel/ReplayPageInfo",
                                               "Channel/ReplayName", "Channel/WatchMatch", "Channel/FindRpl"};

// Hides every container except the chosen one and leaves only the chosen radio selected. The
// chosen container is not shown here; each caller shows it with ShowPane before calling.
void ChoosePane(int chosen) {
    for (int i = 0; i < 4; ++i) {
        if (i != chosen) Channel::ShowPane(kPanes[i].container, false);
        lobby::Select(kPanes[i].radio, i == chosen);
    }
}

// A notice download on its way (set when it starts, cleared by its completion).
std::atomic<bool> g_channelNoticeFetching{false};
// Atomic because FetchNotice reads it while StoreNotice clears it from the download's completion.
std::atomic<bool> g_roomNoticeFetching{false};

// The notice comes from the web: shown as plain text, markup off.
void PutNotice(const char* infoPath, const std::string& text) {
    CEGUI::Window* info = Find(infoPath);
    if (!info) return;
    std::string shown;
    {
        // The text is copied under the lock so a completion storing new text cannot change it
        // while it is being read. The window is then set from the copy, outside the lock.
        std::lock_guard<std::mutex> lock(g_noticeLock);
        shown = text;
    }
    // Markup parsing is turned off so brackets in the downloaded text show as typed.
    info->setTextParsingEnabled(false);
    SetTextIfChanged(info, CeguiText(shown.c_str()));
}

// The lobby's and the room's notice: fetched at most every 5 s, only into a window that
// can show it. Within the 5 s the pane may be a new one (the room left and entered again,
// the lobby built again after a room): it shows what the last fetch brought, or that the
// fetch is still on its way, never nothing.
void FetchNotice(uint32_t& lastTick, const std::string& text, std::atomic<bool>& fetching, const char* infoPath,
                 CDlDlg& fetcher, DownloadCallback done) {
    const uint32_t now = platform::TickCount();
    // Unsigned subtraction keeps this correct across a tick wrap. For example, with lastTick 10000
    // and now 12000 the difference is 2000, so no fetch starts, and the pane gets either the busy
    // text or the stored text.
    if (!(now - lastTick > 5000)) {
        if (fetching.load())
            lobby::SetText(infoPath, u8"公告获取中");
        else
            PutNotice(infoPath, text);
        return;
    }
    // The tick is taken before the window check, so a call made while the window is missing still
    // uses up the 5 s.
    lastTick = now;
    if (!Find(infoPath)) return;
    lobby::SetText(infoPath, u8"公告获取中");
    const std::string address = NoticeAddress();
    fetching = true;
    // If the request could not start, the flag is cleared, so calls within the next 5 s show the
    // stored text instead of the busy text.
    if (!fetcher.HttpGet(address.c_str(), nullptr, 0, done, kDlAsync | kDlCancelFirst)) fetching = false;
}

// Called from the download's completion. On failure the stored text becomes the failure message. A
// successful body without "notice=" leaves the earlier text in place.
void StoreNotice(std::string& text, std::atomic<bool>& fetching, const DownloadResult* result) {
    std::lock_guard<std::mutex> lock(g_noticeLock);
    fetching = false;
    if (!result || !result->succeeded) {
        text = u8"公告获取失败";
        return;
    }
    std::string parsed;
    if (ParseNoticeBody(result->text, &parsed)) text = parsed;
}

// The context defaults to 1, so closing an error box only resumes the timers. Only context 0,
// which OnExchangeDone passes after a success, also asks for the user's own info again.
void ErrorBox(const char16_t* text, uintptr_t context = 1) {
    ShowMsgBox(Find(kChannelWindow), u"错误", text, nullptr, 0, kMsgBoxOk, -1, -1, Channel::OnExchangeResultClosed,
               context);
}

void OpenWithDesktop(const std::string& url) { LaunchProcess("/usr/bin/xdg-open", {url}); }

void (*g_browserLauncher)(const std::string&) = OpenWithDesktop;

}  // namespace

void SetChannelBrowserLauncher(void (*launcher)(const std::string&)) {
    // A null launcher restores the default, which opens the address with xdg-open.
    g_browserLauncher = launcher ? launcher : OpenWithDesktop;
}

namespace Channel {

// Sets the container's visibility, then the same visibility on its group's members: the room
// group, the replay group or one of kPanes. Any other name changes only the container itself.
void ShowPane(const char* container, bool visible) {
    lobby::SetVisible(container, visible);
    const std::vector<const char*>* members = nullptr;
    if (std::strcmp(container, "Channel/RoomRelated") == 0) members = &kRoomGroup;
    if (std::strcmp(container, "Channel/ReplayRelated") == 0) members = &kReplayGroup;
    for (const PaneGroup& pane : kPanes)
        if (std::strcmp(container, pane.container) == 0) members = &pane.members;
    if (members)
        for (const char* path : *members) lobby::SetVisible(path, visible);
}

// What a window that took the lobby's place covered: the lobby's windows it hid, by name,
// and the chat tab and friend-list state to give back with them.
struct Covered {
    bool covering = false;
    std::vector<std::string> hidden;
    uint32_t chatMode = 0;
    bool imListShown = false;
};
Covered g_covered;

void HideFor(const char* keptChild) {
    // Clearing first means a second HideFor forgets the windows the first one hid.
    g_covered = Covered{};  // one window at a time takes the lobby's place
    CEGUI::Window* channel = Find(kChannelWindow);
    if (!channel) return;
    g_covered.covering = true;
    g_covered.chatMode = g_lobbyChatMode;
    g_covered.imListShown = ImListShown();
    for (size_t i = 0; i < channel->getChildCount(); ++i) {
        CEGUI::Window* child = channel->getChildAtIdx(i);
        // Auto windows, windows already hidden and the kept child are skipped, so ShowAgain shows
        // exactly the windows this call hid.
        if (child->isAutoWindow() || !child->isVisible() || child->getName() == keptChild) continue;
        g_covered.hidden.emplace_back(child->getName().c_str());
        child->hide();
    }
}

// The panes are shown first, then the tab is applied over them: whatever the covering
// window did to the lobby's chat state meanwhile, one pane shows, the one its tab names.
void ShowAgain() {
    if (!g_covered.covering) return;
    // The state is copied and cleared first, so a repeated ShowAgain finds covering false and
    // returns.
    const Covered covered = g_covered;
    g_covered = Covered{};
    CEGUI::Window* channel = Find(kChannelWindow);
    if (!channel) return;
    for (const std::string& name : covered.hidden)
        if (channel->isChild(name)) channel->getChild(name)->show();
    if (g_launchMode == kLaunchReplay) return;  // no chat in a replay launch
    ShowChatTab(covered.chatMode);
    ShowImList(covered.imListShown);
}

// ---- Coin exchange.

bool OnExchange(const CEGUI::EventArgs&) {
    // Timers stay paused for the whole exchange. They resume in OnExchangeAmount on Exit, or in
    // OnExchangeResultClosed.
    PauseTimers(0);
    BeginWait();
    // A nonzero return means the request never started. Setting the result to 1 makes IsWaitDone
    // true at once, so the busy box closes and OnGoldBalance shows the error.
    if (NetGetGoldBalance(uint32_t(g_ownUserId.load()), 0, OnWaitResult, nullptr, 0, 10000) != 0)
        g_lobbyWaitResult = 1;
    ShowMsgBox(Find(kChannelWindow), nullptr, u"正在获取金币数 ", nullptr, 0, kMsgBoxBusy, -1, -1, OnGoldBalance, 0,
               IsWaitDone, 0);
    return true;
}

void OnGoldBalance(uint32_t, uintptr_t) {
    if (g_lobbyWaitResult != 0) {
        ErrorBox(u"获取金币数失败");
        return;
    }
    LockNet();
    const uint64_t gold = g_goldBalance.gold;
    UnlockNet();
    // A balance of 0 goes straight to the error box, so the amount question always has a range of
    // at least 1 to 1.
    if (gold < 1) {
        ErrorBox(u"金币不足，请充值");
        return;
    }
    // The buffer is cleared so the answer box does not start with the previous exchange's amount.
    std::memset(g_exchangeAnswer, 0, sizeof g_exchangeAnswer);
    char caption[96];
    // The question names the range, for example "1-250" for a balance of 250.
    std::snprintf(caption, sizeof caption, u8"请输入要兑换的金币数1-%" PRIu64, gold);
    const std::u16string question = Utf8ToU16(caption);
    ShowMsgBox(Find(kChannelWindow), question.c_str(), u"点击这里输入", g_exchangeAnswer, 16,
               kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer, -1, -1, OnExchangeAmount, 0);
}

void OnExchangeAmount(uint32_t button, uintptr_t) {
    if (button == kMsgBoxResultExit) {
        ResumeTimers(0);
        return;
    }
    // Non-digit, empty or over-long input gives -1, which ExchangeAmountOk rejects like any other
    // amount outside the range. For example, "300" against a balance of 250 is rejected, while
    // "250" is accepted.
    const int64_t amount = ParseExchangeAmount(g_exchangeAnswer);
    LockNet();
    const uint64_t gold = g_goldBalance.gold;
    UnlockNet();
    if (!ExchangeAmountOk(amount, gold)) {
        ErrorBox(u"金币输入错误");
        return;
    }
    BeginWait();
    if (NetExchangeCoins(uint64_t(amount), 0, OnWaitResult, nullptr, 0, 10000) != 0) g_lobbyWaitResult = 1;
    ShowMsgBox(Find(kChannelWindow), nullptr, u"正在兑换铜板 ", nullptr, 0, kMsgBoxBusy, -1, -1, OnExchangeDone, 0,
               IsWaitDone, 0);
}

void OnExchangeDone(uint32_t, uintptr_t) {
    if (g_lobbyWaitResult != 0) {
        ErrorBox(WaitResultText());
        return;
    }
    LockNet();
    const uint64_t coins = g_coinsObtained;
    UnlockNet();
    char text[64];
    std::snprintf(text, sizeof text, u8"获得了%" PRIu64 u8"铜板", coins);
    const std::u16string shown = Utf8ToU16(text);
    ShowMsgBox(Find(kChannelWindow), u"兑换结果", shown.c_str(), nullptr, 0, kMsgBoxOk, -1, -1, OnExchangeResultClosed,
               0);
}

void OnExchangeResultClosed(uint32_t, uintptr_t context) {
    // Context 0 comes only from a successful exchange. It asks for the user's own info again, so
    // the panels show the changed balance.
    if (context == 0) RequestUserInfo(uint32_t(g_ownUserId.load()), OnOwnUserInfo, nullptr);
    ResumeTimers(0);
}

// ---- Right-hand pane.

bool OnNoticePane(const CEGUI::EventArgs&) {
    ShowPane("Channel/NoticeRelated", true);
    FetchNotice(g_channelNoticeTick, g_channelNoticeText, g_channelNoticeFetching, "Channel/NoticeInfo",
                NoticeFetcher(), OnNoticeFetched);
    // The pane is shown before the fetch because FetchNotice writes only into a window it can
    // find.
    ChoosePane(0);
    return true;
}

bool OnUserListPane(const CEGUI::EventArgs&) {
    // Switches the periodic user-list request to every 10 ticks.
    g_lobbyUserPaneShown = 1;
    ShowPane("Channel/UserListRelated", true);
    ChoosePane(1);
    ShowImList(false);
    return true;
}

bool OnImListPane(const CEGUI::EventArgs&) {
    ImSignOn();  // nothing to do when already signed on
    g_lobbyUserPaneShown = 0;
    ShowPane("Channel/IMRelated", true);
    ChoosePane(2);
    ShowImList(true);
    return true;
}

bool OnUserInfoPane(const CEGUI::EventArgs&) {
    ShowPane("Channel/UserInfoRelated", true);
    ChoosePane(3);
    return true;
}

void OnNoticeFetched(DownloadResult* result) {
    StoreNotice(g_channelNoticeText, g_channelNoticeFetching, result);
    // The text is put into the window by a timer task, not here in the download's completion.
    AddTimer(ShowNotice, 0, 1, 1, 0);
}

void ShowNotice(TimerArg) { PutNotice("Channel/NoticeInfo", g_channelNoticeText); }

// ---- Dialogs.

bool OnSetupGame(const CEGUI::EventArgs&) {
    OpenOverLobby([] { CreateGameSetupWindow(kChannelWindow); }, IsGameSetupWindowOpen);
    return true;
}

bool OnSetupPerson(const CEGUI::EventArgs&) {
    OpenOverLobby(CreatePsnSetupWindow, IsPsnSetupWindowOpen);
    return true;
}

bool OnWatchRpl(const CEGUI::EventArgs&) {
    OpenOverLobby(CreateRplListWindow, IsRplListWindowOpen);
    return true;
}

bool OnActivity(const CEGUI::EventArgs&) {
    OpenOverLobby(CreateActivityWindow, IsActivityWindowOpen, StopCountdown::Kept);
    return true;
}

// ---- The maker's client and platform.

bool OnQzDownload(const CEGUI::EventArgs&) {
    char path[1024];
    // When the client file exists, its button is disabled and a ticket is requested. Otherwise a
    // download window opens over the lobby.
    if (QzClientFileExists("/Kestlobby.exe", path, sizeof path)) {
        if (CEGUI::Window* button = Find("Channel/QZDownLoad")) button->disable();
        RequestQzClientTicket();
        return true;
    }
    OpenOverLobby(CreatePlatformDlWindow, IsPlatformDlWindowOpen);
    return true;
}

bool OnBrixDownload(const CEGUI::EventArgs&) {
    char path[1024];
    if (IsQzPlatformInstalled(path, sizeof path)) {
        // The setting may name a file in the program's folder: that file, never one in PATH.
        std::error_code ec;
        LaunchProcess(std::filesystem::absolute(path, ec).string(), {});
        return true;
    }
    OpenOverLobby(CreateBrixDlWindow, IsBrixDlWindowOpen);
    return true;
}

// ---- Web pages.

bool OnBbs(const CEGUI::EventArgs&) {
    // The button is disabled while the ticket request runs. Its window name goes with the request.
    if (CEGUI::Window* b = Find("Channel/BBS")) b->disable();
    RequestWebTicket(kTicketSso, OnSsoTicketIe, SsoPageAddress().c_str(), 0, ProductHomePage().c_str(), "Channel/BBS",
                     nullptr, 0);
    return true;
}

bool OnPortal(const CEGUI::EventArgs&) {
    if (CEGUI::Window* b = Find("Channel/WWQZ")) b->disable();
    RequestWebTicket(kTicketPortal, OnPortalTicketIe, UrlListAddress(kUrlKeyPortal).c_str(), 1,
                     PortalHomePage().c_str(), "Channel/WWQZ", nullptr, 0);
    return true;
}

bool OnLottery(const CEGUI::EventArgs&) {
    if (CEGUI::Window* b = Find("Channel/Lottery")) b->disable();
    std::u16string configured;
    {
        std::lock_guard<std::recursive_mutex> lock(g_onlineConfigLock);
        configured = g_lotteryUrl;
    }
    // A configured address is converted to GBK. An empty setting, or one that converts to nothing,
    // falls back to the web host's "sign/index.html".
    std::string target = configured.empty() ? std::string() : WideToMulti(configured.c_str(), platform::kCodePageGbk);
    if (target.empty()) target = WebHostAddress() + "sign/index.html";
    RequestWebTicket(kTicketSso, OnSsoTicketBrowser, SsoPageAddress().c_str(), 0, target.c_str(), "Channel/Lottery",
                     nullptr, 2);
    return true;
}

std::string LiveStreamingAddress(const std::string& configured) {
    // An address the check refuses comes back empty and is replaced by the web host's
    // "platform/live.html".
    const std::string checked = CheckedAnnouncementAddress(configured);
    return checked.empty() ? WebHostAddress() + "platform/live.html" : checked;
}

bool OnLiveStreaming(const CEGUI::EventArgs&) {
    std::u16string configured;
    {
        std::lock_guard<std::recursive_mutex> lock(g_onlineConfigLock);
        configured = g_liveStreamUrl;
    }
    g_browserLauncher(LiveStreamingAddress(U16ToUtf8(configured)));
    return true;
}

}  // namespace Channel

namespace Room {

bool OnNoticePane(const CEGUI::EventArgs&) {
    // Shows the room's notice pane and hides its user-info pane. OnUserInfoPane below does the
    // opposite.
    lobby::SetVisible("Room/NoticeRelated", true);
    lobby::SetVisible("Room/NoticeInfo", true);
    FetchNotice(g_roomNoticeTick, g_roomNoticeText, g_roomNoticeFetching, "Room/NoticeInfo", RoomNoticeFetcher(),
                OnNoticeFetched);
    lobby::SetVisible("Room/UserInfoRelated", false);
    return true;
}

bool OnUserInfoPane(const CEGUI::EventArgs&) {
    lobby::SetVisible("Room/UserInfoRelated", true);
    lobby::SetVisible("Room/NoticeRelated", false);
    lobby::SetVisible("Room/NoticeInfo", false);
    return true;
}

void OnNoticeFetched(DownloadResult* result) {
    StoreNotice(g_roomNoticeText, g_roomNoticeFetching, result);
    AddTimer(ShowNotice, 0, 1, 1, 0);
}

void ShowNotice(TimerArg) { PutNotice("Room/NoticeInfo", g_roomNoticeText); }

}  // namespace Room
