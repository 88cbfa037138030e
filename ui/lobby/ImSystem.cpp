/*
 * Runs the friend list and instant messages: one ImWindowState, three pane pointers and the
 * sign-on, fetch, status, send and sign-off requests made through the network layer. Each request
 * marks its kind in pendingBits and carries a context blob naming that kind. The network thread's
 * UpdateCB reads the kind back and queues the matching Inject task on timer channel 1. That task
 * clears the pending bit, sets a fresh bit on success and feeds the outcome to a countdown that
 * signs off after repeated timeouts. PeriodicUpdate runs once contacts have arrived; it sends
 * fetches and status reports on its tick count and turns fresh bits into pane refreshes. The panes
 * load from three layouts under host parents and forget themselves when CEGUI destroys them.
 */
#include "ui/lobby/ImSystem.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/GameCatalogue.h"
#include "net/ImMessages.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"
#include "base/Config.h"
#include "shell/WindowLoad.h"
#include "shell/ListItems.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "web/WebApiClient.h"
#include "web/WebEndpoints.h"
#include "web/WebTicket.h"
#include "ui/lobby/ImInternal.h"

namespace {

// Every IM timer is added on this channel, and RemoveTimer on it is how the periodic update is
// stopped.
constexpr int kImChannel = 1;
constexpr int32_t kTickMs = 500;
// Number of timed-out outcomes in a row that CountImOutcome takes as a lost connection.
constexpr int32_t kLostAfter = 10;

// Shared by every function here on the main thread; UpdateCB touches only lastSendResult, under
// LockNet.
ImWindowState g_im;
// Null while a pane is not loaded, and set back to null by OnImPaneDestroyed when CEGUI destroys
// one.
CEGUI::Window* g_listRoot = nullptr;
CEGUI::Window* g_ctrlRoot = nullptr;
CEGUI::Window* g_chatRoot = nullptr;

using imwin::Cegui;
using imwin::Child;
using imwin::SetText;

// Blobs are never erased, and std::map does not move its elements on later insertions, so the
// returned pointer stays valid for every request that carries it.
const uint8_t* KindContext(uint32_t kind) {
    // Context blobs {u32 length 4, u32 kind}, kept for the whole run.
    static std::map<uint32_t, std::vector<uint8_t>> made;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    auto it = made.find(kind);
    if (it == made.end()) it = made.emplace(kind, MakeContextBlob(&kind, 4)).first;
    return it->second.data();
}

// Reads the kind back from a blob made by KindContext; a null context or a stored length under 4
// gives 0.
uint32_t ContextKind(const uint8_t* context) {
    if (!context) return 0;
    uint32_t length = 0, kind = 0;
    std::memcpy(&length, context, 4);
    if (length < 4) return 0;
    std::memcpy(&kind, context + 4, 4);
    return kind;
}

// An outcome is split as upper 32 bits = result, lower 32 bits = code; for example arg
// 0x0000000100000005 gives result 1 and code 5.
uint32_t OutcomeResult(uintptr_t arg) { return static_cast<uint32_t>(static_cast<uint64_t>(arg) >> 32); }
uint32_t OutcomeCode(uintptr_t arg) { return static_cast<uint32_t>(arg & 0xFFFFFFFFu); }

// The pending bit keeps PeriodicUpdate and SendImMessage from sending a second fetch. The last
// message id is kept before sending so that InjectFetchResult can tell whether this fetch brought
// anything.
void SendFetch() {
    g_im.pendingBits |= kImFetch;
    LockNet();
    g_im.fetchSentLastId = g_imLastMessageId;
    UnlockNet();
    NetImFetch(0, &IMSYS::UpdateCB, KindContext(kImFetch), 0, kDefaultTimeout);
}

void SendStatus() {
    g_im.pendingBits |= kImStatus;
    NetImReportStatus(static_cast<uint32_t>(g_im.ownGame), g_im.ownState, 0, &IMSYS::UpdateCB,
                      KindContext(kImStatus), 0, kDefaultTimeout);
}

// Only InjectFetchResult calls this, after the platform's new-notice flag was set; it acts on the
// newest notice only.
void RunNotice() {
    std::u16string text;
    LockNet();
    if (!g_platformNotices.empty()) text = g_platformNotices.back();
    // A session id of -1 means nobody is logged in, which keeps ParseImNotice from choosing a
    // ticket action.
    const bool loggedIn = g_sessionId.load() != -1;
    UnlockNet();
    const ImNotice notice = ParseImNotice(text, loggedIn, g_config.fullscreen != 0);
    switch (notice.action) {
    case ImNotice::kPortalTicket:
        // The ticket goes to the configured portal; the word is only where it leads.
        RequestWebTicket(kTicketPortal, &OnPortalTicketBrowser, UrlListAddress(kUrlKeyPortal).c_str(), 1,
                         notice.word.c_str(), nullptr, nullptr, 1);
        break;
    case ImNotice::kSsoTicket:
        RequestWebTicket(kTicketSso, &OnSsoTicketBrowser, SsoPageAddress().c_str(), 0, notice.word.c_str(), nullptr,
                         nullptr, 1);
        break;
    case ImNotice::kBrowser:
        // The word reaches the browser only as an http(s) address, never as a command.
        OpenInBrowser(notice.word);
        break;
    case ImNotice::kNothing:
        break;
    }
}

}  // namespace

ImWindowState& ImState() { return g_im; }

// Truncates to bufferChars - 1 and always terminates: with bufferChars 4 and a 6-character text, 3
// characters are copied and buffer[3] is 0. A null or zero-length buffer is left untouched.
void ImResultText(uint32_t code, char16_t* buffer, size_t bufferChars) {
    if (!buffer || bufferChars == 0) return;
    const std::u16string text = ImResultText(code);
    const size_t n = std::min(text.size(), bufferChars - 1);
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = 0;
}

std::u16string ImResultText(uint32_t code) {
    static const char16_t* const kTexts[] = {
        u"发送成功",           u"错误-消息队列满",       u"错误-离线消息发送失败", u"错误-好友数达到上限",
        u"错误-存储好友列表失败", u"错误-黑名单数达到上限", u"错误-存储黑名单列表失败", u"错误-对方屏蔽你的消息",
    };
    // Codes 0 to 7 index the table; any larger code gets the fallback text.
    return code < 8 ? kTexts[code] : u"未知错误";
}

// A due fetch falls where (tick + every - 2) is a multiple of every. With chat active (every 10)
// that is ticks 2, 12, 22…; otherwise (every 60) ticks 2, 62…. A newer id on the server makes
// every tick due.
bool ImFetchDue(int32_t tick, bool chatActive, bool serverHasNewer) {
    const int32_t every = chatActive ? 10 : 60;
    return serverHasNewer || (tick + every - 2) % every == 0;
}

// The offset of 5 keeps status reports off the fetch ticks: every 60 gives ticks 5, 65…, and every
// 120 gives ticks 5, 125….
bool ImStatusDue(int32_t tick, bool listShown, bool simpleView) {
    const int32_t every = (listShown && !simpleView) ? 60 : 120;
    return (tick + every - 5) % every == 0;
}

// Only a failed result whose code is ResNetTimeout counts down; success or any other error rearms
// the count. Starting from 10, the tenth timeout in a row brings it to 0, rearms it and returns
// true.
bool CountImOutcome(ImWindowState& state, uint32_t result, uint32_t code) {
    if (result != 0 && code == ResNetTimeout)
        --state.failCountdown;
    else
        state.failCountdown = kLostAfter;
    if (state.failCountdown >= 1) return false;
    state.failCountdown = kLostAfter;
    return true;
}

// Reads a first word of up to 255 bytes and an optional integer; a missing integer counts as 0.
// Numbers 1 and 2 pick the portal or SSO ticket, but only when logged in; otherwise they leave the
// default action. Any other number opens the browser unless fullscreen. Example: "abc 2" while
// logged in gives kSsoTicket with word "abc".
ImNotice ParseImNotice(const std::u16string& text, bool loggedIn, bool fullscreen) {
    ImNotice notice;
    const std::string utf8 = U16ToUtf8(text);
    char word[256] = {};
    int number = 0;
    const int read = std::sscanf(utf8.c_str(), "%255s %d", word, &number);
    if (read < 1) return notice;  // white space only
    notice.word = word;
    notice.number = read >= 2 ? number : 0;
    if (notice.number == 1 || notice.number == 2) {
        if (loggedIn) notice.action = notice.number == 1 ? ImNotice::kPortalTicket : ImNotice::kSsoTicket;
    } else if (!fullscreen) {
        notice.action = ImNotice::kBrowser;
    }
    return notice;
}

namespace {
// Forgets a pane as soon as CEGUI destroys it, with its host or by us: a stored pointer
// cannot be checked later, as a new window may be given the same address.
bool OnImPaneDestroyed(const CEGUI::EventArgs& args) {
    // Any destroyed pane clears windowsCreated, so no code here touches the surviving panes until
    // CreateImWindows drops them. Returning false leaves the event unhandled for other
    // subscribers.
    const CEGUI::Window* pane = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    for (CEGUI::Window** root : {&g_listRoot, &g_ctrlRoot, &g_chatRoot})
        if (*root == pane) *root = nullptr;
    g_im.windowsCreated = false;
    return false;
}

// A null from LoadLayoutUnder becomes an exception, so CreateImWindows handles any pane failing in
// a single catch.
CEGUI::Window* LoadPane(const char* layout, CEGUI::Window* parent) {
    CEGUI::Window* pane = LoadLayoutUnder(parent, layout);
    if (!pane) CEGUI_THROW(CEGUI::AlreadyExistsException(CEGUI::String("a pane of ") + layout + " is in its place"));
    pane->subscribeEvent(CEGUI::Window::EventDestructionStarted, CEGUI::Event::Subscriber(&OnImPaneDestroyed));
    return pane;
}
}  // namespace

uint32_t CreateImWindows(CEGUI::Window* listParent, CEGUI::Window* ctrlParent, CEGUI::Window* chatBoxParent,
                         void (*selectionCallback)(uint32_t), void (*indicatorCallback)(uint8_t),
                         uint8_t simpleView) {
    // Panes destroyed with a host that never gave them back are gone; drop what is left.
    if (!g_im.windowsCreated && (g_listRoot || g_ctrlRoot || g_chatRoot)) DestroyImWindows();
    // A second call while created, or any null parent, is refused but still returns 0; only a
    // layout failure returns 1.
    if (g_im.windowsCreated || !listParent || !ctrlParent || !chatBoxParent) return 0;
    g_im.listParent = listParent;
    g_im.ctrlParent = ctrlParent;
    g_im.chatBoxParent = chatBoxParent;
    g_im.selectionCallback = selectionCallback;
    g_im.indicatorCallback = indicatorCallback;
    g_im.simpleView = simpleView != 0;
    // Panes already loaded before the failing one are destroyed in the catch, so nothing stays
    // half built.
    try {
        g_listRoot = LoadPane("IMList.layout", listParent);
        g_ctrlRoot = LoadPane("IMCtrl.layout", ctrlParent);
        g_chatRoot = LoadPane("IMChatBox.layout", chatBoxParent);
    } catch (const CEGUI::Exception& e) {
        // A host without the friend layouts runs without the panes.
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreateImWindows()");
        DestroyImWindows();
        return 1;
    }
    // The simple and full variants of the list are shown as opposites of each other, chosen by
    // simpleView.
    for (const char* path : {"Simple", "ContactsSimple"})
        if (CEGUI::Window* w = Child(g_listRoot, path)) w->setVisible(g_im.simpleView);
    for (const char* path : {"Full", "Contacts"})
        if (CEGUI::Window* w = Child(g_listRoot, path)) w->setVisible(!g_im.simpleView);
    ImSubscribeEvents(g_listRoot, g_ctrlRoot, g_chatRoot);
    // Set only after events are wired, and the contact tree is built only when already signed on;
    // otherwise the contacts result builds it.
    g_im.windowsCreated = true;
    if (g_im.active) BuildContactTree();
    return 0;
}

// The loop walks a copy of the three pointer values, so OnImPaneDestroyed nulling the globals
// during destroyWindow does not disturb it.
uint32_t DestroyImWindows() {
    g_im.windowsCreated = false;
    auto& wm = CEGUI::WindowManager::getSingleton();
    // A pane destroyed with its host has cleared its own pointer already.
    for (CEGUI::Window* root : {g_listRoot, g_ctrlRoot, g_chatRoot}) {
        if (!root) continue;
        if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
        wm.destroyWindow(root);
    }
    g_listRoot = g_ctrlRoot = g_chatRoot = nullptr;
    g_im.listParent = g_im.ctrlParent = g_im.chatBoxParent = nullptr;
    g_im.selectionCallback = nullptr;
    g_im.indicatorCallback = nullptr;
    return 0;
}

CEGUI::Window* ImListRoot() { return g_listRoot; }
CEGUI::Window* ImCtrlRoot() { return g_ctrlRoot; }
CEGUI::Window* ImChatRoot() { return g_chatRoot; }

// Returns early when already signed on or when a contacts request is out, so repeated calls send
// one sign-on. Otherwise it resets all per-session state and sends the sign-on tagged kImContacts;
// the periodic timer comes back only from a successful contacts result.
uint32_t ImSignOn() {
    LockNet();
    g_im.active = g_imSignedOn != 0;
    UnlockNet();
    if (g_im.active || (g_im.pendingBits & kImContacts)) return 0;
    if (g_im.pendingBits & kImSignOff) return 1;
    g_im.freshBits = 0;
    g_im.pendingBits = 0;
    g_im.chatActive = false;
    g_im.listShown = false;
    g_im.ownState = 1;
    g_im.chatTarget = -1;
    g_im.latestLineIds.clear();
    g_im.seenLineIds.clear();
    g_im.requestStates.clear();
    // Stopped so that no tick runs on the reset state before the contacts arrive.
    RemoveTimer(&IMSYS::PeriodicUpdate, kImChannel);
    g_im.tick = 0;
    g_im.failCountdown = kLostAfter;
    g_im.lastProcessedMessageId = -1;
    g_im.seenMessageId = -1;
    g_im.newestMessageId = -1;
    g_im.fetchBroughtNothing = false;
    g_im.pendingBits |= kImContacts;
    NetImSignOn(0, &IMSYS::UpdateCB, KindContext(kImContacts), 0, kDefaultTimeout);
    if (g_im.windowsCreated) SetText(g_listRoot, "Sta", u"正在获取联系人列表...");
    return 0;
}

// Sent without a callback, so no Inject task, pending bit or failure count follows it.
uint32_t ImSignOff() {
    if (g_im.active) {
        // Queued like the lobby's leave and logout: waiting here would hold the main thread.
        NetImSignOff(0, nullptr, nullptr, 0, kDefaultTimeout);
        RemoveTimer(&IMSYS::PeriodicUpdate, kImChannel);
        g_im.active = false;
    }
    return 0;
}

// Refusals are checked in order (not signed on, a send still pending, no chat target above 0), and
// each writes its reason to ErrorMsg. A null text is sent as an empty one.
uint32_t SendImMessage(const char16_t* text) {
    if (!g_im.active) {
        if (g_im.windowsCreated) SetText(g_chatRoot, "ErrorMsg", u"好友系统未登录...");
        return 1;
    }
    if (g_im.pendingBits & kImSend) {
        if (g_im.windowsCreated) SetText(g_chatRoot, "ErrorMsg", u"发送消息太快...");
        return 1;
    }
    if (g_im.chatTarget < 1) {
        if (g_im.windowsCreated) SetText(g_chatRoot, "ErrorMsg", u"请选定一个玩家");
        return 1;
    }
    std::u16string copy = text ? std::u16string(text) : std::u16string();
    g_im.pendingBits |= kImSend;
    // Cleared so that InjectSendResult sees only the value UpdateCB stores for this send.
    g_im.lastSendResult = 0;
    NetImSend(static_cast<uint32_t>(g_im.chatTarget), copy.data(), 0, &IMSYS::UpdateCB, KindContext(kImSend), 0,
              kDefaultTimeout);
    if (g_im.windowsCreated) {
        if (auto* list = dynamic_cast<CEGUI::Listbox*>(Child(g_chatRoot, "ChatMsg"))) {
            list->addItem(new MyListItem(Cegui(u"正在发送：" + std::u16string(copy.c_str())), 0xFFFFFFFFu, nullptr));
            // A position of document size minus page size brings the newly added line into view.
            if (auto* bar = list->getVertScrollbar())
                bar->setScrollPosition(bar->getDocumentSize() - bar->getPageSize());
        }
    }
    // A fetch follows the send unless one is already out, so the sent line comes back from the
    // server.
    if (!(g_im.pendingBits & kImFetch)) SendFetch();
    return 0;
}

void UpdateImPresence(int32_t gameId, int32_t state) {
    if (gameId != -2) g_im.ownGame = gameId;
    if (state != 254) g_im.ownState = static_cast<uint8_t>(state);
    if (!g_im.active) return;
    SendStatus();
}

// Showing the list rebuilds it and marks the newest message as seen, which turns the indicator
// off.
uint32_t ShowImList(uint8_t shown) {
    g_im.listShown = shown != 0;
    if (g_im.listShown && g_im.windowsCreated && g_im.active) {
        RebuildContactList();
        UpdateContactStatus();
        TrackUnreadLines();
        BlinkUnreadContacts();
        FillRecentContacts();
        g_im.seenMessageId = g_im.newestMessageId;
    }
    return 0;
}

bool ImListShown() { return g_im.listShown; }

uint32_t SetImChatActive(uint8_t active) {
    g_im.chatActive = active != 0;
    if (g_im.chatActive && g_im.windowsCreated && g_im.active) {
        RefreshChatBox();
        BlinkUnreadContacts();
    }
    return 0;
}

// Only while newest equals seen (indicator off) is the new tail examined. In simple view it walks
// back over system messages (sender 0) newer than seen. Example: seen 5, ids 5 (sender 7), 6
// (sender 0), 7 (sender 0): the walk stops at 5 ≤ 5, so seen becomes 7 and nothing lights. If 7
// came from sender 3, the walk stops at 7 and seen stays 5.
void TrackNewestMessage() {
    if (!g_im.indicatorCallback) return;
    LockNet();
    if (g_imMessages.empty()) {
        UnlockNet();
        return;
    }
    const int32_t newest = static_cast<int32_t>(g_imMessages.back().messageId);
    if (g_im.newestMessageId == g_im.seenMessageId) {
        g_im.newestMessageId = newest;
        if (g_im.simpleView) {
            auto it = g_imMessages.end();
            --it;
            while (it != g_imMessages.begin() && it->senderId == 0 &&
                   static_cast<int32_t>(it->messageId) > g_im.seenMessageId)
                --it;
            // News made only of system messages does not light the indicator.
            if (static_cast<int32_t>(it->messageId) <= g_im.seenMessageId ||
                (it == g_imMessages.begin() && it->senderId == 0))
                g_im.seenMessageId = g_im.newestMessageId;
        }
    } else {
        g_im.newestMessageId = newest;
    }
    UnlockNet();
    // An open chat counts every message as read.
    if (g_im.chatActive) g_im.seenMessageId = g_im.newestMessageId;
}

void UpdateNewMessageIndicator() {
    if (!g_im.indicatorCallback) return;
    const bool lit = g_im.simpleView && g_im.seenMessageId < g_im.newestMessageId;
    // PeriodicUpdate bumps tick before this call, so the lit indicator alternates on and off each
    // tick.
    g_im.indicatorCallback(lit && (g_im.tick & 1) ? 1 : 0);
}

// The result word is only this request's when its answer came: a refused or timed-out
// command keeps the word of an earlier one, which would be shown as this one's reason.
void StoreImOpResult(uint32_t result, const uint8_t*) {
    // opResult is 0 whenever the command itself failed.
    LockNet();
    g_im.opResult = result == 0 ? g_imSendResult : 0;
    UnlockNet();
}

namespace IMSYS {

// Each tick: refresh signed-on state (a pending sign-off forces it off), send due requests,
// advance tick, then apply fresh bits to the panes.
void PeriodicUpdate(uintptr_t) {
    LockNet();
    g_im.active = g_imSignedOn != 0;
    const uint32_t last = g_imLastMessageId;
    const uint32_t server = g_imServerLastId;
    UnlockNet();
    if (g_im.pendingBits & kImSignOff) g_im.active = false;
    if (g_im.active) {
        // After a fetch that left the local id unchanged, a server id that stays higher no longer
        // forces a fetch on every tick.
        const bool serverHasNewer = server > last && !g_im.fetchBroughtNothing;
        if (ImFetchDue(g_im.tick, g_im.chatActive, serverHasNewer) && !(g_im.pendingBits & kImFetch)) SendFetch();
        if (ImStatusDue(g_im.tick, g_im.listShown, g_im.simpleView) && !(g_im.pendingBits & kImStatus))
            SendStatus();
    }
    ++g_im.tick;
    if (g_im.freshBits & kImContacts) {
        g_im.freshBits &= ~kImContacts;
        if (g_im.windowsCreated) {
            BuildContactTree();
            UpdateContactStatus();
            RefreshChatBox();
        }
    }
    if (g_im.freshBits & kImStatus) {
        g_im.freshBits &= ~kImStatus;
        if (g_im.windowsCreated && g_im.listShown && g_im.active) UpdateContactStatus();
    }
    if (g_im.freshBits & kImFetch) {
        g_im.freshBits &= ~kImFetch;
        if (g_im.windowsCreated && g_im.active) {
            if (g_im.listShown) TrackUnreadLines();
            if (g_im.chatActive) RefreshChatBox();
            TrackNewestMessage();
        }
    }
    // A fresh send result needs no pane work here; its text was already handled in
    // InjectSendResult.
    g_im.freshBits &= ~kImSend;
    if (g_im.windowsCreated && g_im.listShown) BlinkUnreadContacts();
    if (g_im.windowsCreated) UpdateNewMessageIndicator();
}

// Runs on the network thread. It only reads results under LockNet and queues a main-thread task
// carrying the packed outcome. Kinds without a case go straight to InjectUpdateCBResult.
void UpdateCB(uint32_t result, const uint8_t* context) {
    // The code is this request's own: the main thread's view could be another request's.
    const uint32_t code = result ? GetResultCode() : 0;
    const uint32_t kind = ContextKind(context);
    if (kind == kImSend) {
        LockNet();
        g_im.lastSendResult = result == 0 ? g_imSendResult : 0;  // as in StoreImOpResult
        UnlockNet();
    }
    TimerCallback task = &InjectUpdateCBResult;
    switch (kind) {
    case kImFetch: task = &InjectFetchResult; break;
    case kImSend: task = &InjectSendResult; break;
    case kImContacts: task = &InjectContactsResult; break;
    case kImSignOff: task = &InjectSignOffResult; break;
    case kImStatus: task = &InjectStatusResult; break;
    default: break;
    }
    AddTimer(task, PackOutcome(result, code), 1, 1, kImChannel);
}

// The notice flag is consumed under the lock, but RunNotice runs after unlocking, and anything it
// throws is swallowed. The pending bit is cleared whatever the outcome.
void InjectFetchResult(uintptr_t arg) {
    if (OutcomeResult(arg) == 0) {
        g_im.freshBits |= kImFetch;
        LockNet();
        const bool notice = g_platformNoticeNew != 0;
        g_platformNoticeNew = 0;
        g_im.fetchBroughtNothing = g_imLastMessageId == g_im.fetchSentLastId;
        UnlockNet();
        if (notice) {
            try {
                RunNotice();
            } catch (...) {
            }
        }
    }
    g_im.pendingBits &= ~kImFetch;
    InjectUpdateCBResult(arg);
}

// An error shows unless both the transport and the server result were 0. Example: transport ok but
// server result 7 shows ImResultText(7); a transport failure with result 0 shows the generic
// failure text.
void InjectSendResult(uintptr_t arg) {
    const bool ok = OutcomeResult(arg) == 0;
    if (ok) g_im.freshBits |= kImSend;
    g_im.pendingBits &= ~kImSend;
    if (g_im.windowsCreated && !(ok && g_im.lastSendResult == 0)) {
        try {
            SetText(g_chatRoot, "ErrorMsg", g_im.lastSendResult ? ImResultText(g_im.lastSendResult) : u"发送消息失败");
        } catch (...) {
        }
    }
    InjectUpdateCBResult(arg);
}

// The failure count is updated before the periodic timer is added on success; on failure the list
// status shows the load failure.
void InjectContactsResult(uintptr_t arg) {
    const bool ok = OutcomeResult(arg) == 0;
    if (ok) g_im.freshBits |= kImContacts;
    g_im.pendingBits &= ~kImContacts;
    InjectUpdateCBResult(arg);
    if (ok) {
        AddTimer(&PeriodicUpdate, 0, kTickMs, 0, kImChannel);
    } else if (g_im.windowsCreated) {
        try {
            SetText(g_listRoot, "Sta", u"载入失败");
        } catch (...) {
        }
    }
}

void InjectSignOffResult(uintptr_t arg) {
    if (OutcomeResult(arg) == 0) g_im.freshBits |= kImSignOff;
    g_im.pendingBits &= ~kImSignOff;
    InjectUpdateCBResult(arg);
}

void InjectStatusResult(uintptr_t arg) {
    if (OutcomeResult(arg) == 0) g_im.freshBits |= kImStatus;
    g_im.pendingBits &= ~kImStatus;
    InjectUpdateCBResult(arg);
}

// Every outcome passes through the countdown. On the tenth timeout in a row it sends one sign-off,
// guarded by its pending bit, whose result returns through InjectSignOffResult; meanwhile
// PeriodicUpdate treats the pending sign-off as signed off.
void InjectUpdateCBResult(uintptr_t arg) {
    try {
        if (!CountImOutcome(g_im, OutcomeResult(arg), OutcomeCode(arg))) return;
        if (!(g_im.pendingBits & kImSignOff)) {
            g_im.pendingBits |= kImSignOff;
            NetImSignOff(0, &UpdateCB, KindContext(kImSignOff), 0, kDefaultTimeout);
        }
        if (g_im.windowsCreated) SetText(g_listRoot, "Sta", u"服务器连接中断");
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(CEGUI::String(e.getMessage()) + " InjectUpdateCBResult() in IMSYS");
    } catch (...) {
        CEGUI::Logger::getSingleton().logEvent("unknown Error InjectUpdateCBResult() in IMSYS");
    }
}

}  // namespace IMSYS
