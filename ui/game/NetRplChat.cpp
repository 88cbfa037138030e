// The chat pane of the network replay window: the lobby chat page by page, sending lines,
// and the window's periodic update that polls the lobby chat. See NetRplDlg.h.
#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "net/ChatStore.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/ChatPager.h"
#include "ui/game/NetRplInternal.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ImSystem.h"

// Counts 500 ms update ticks since the pane was opened; the lobby poll and the error reset run on
// multiples of 10, that is every 5 s.
int32_t g_netRplTick = 0;
// Bit 1 means a lobby chat poll succeeded and the page buffer holds newer text; the update clears
// it as it reads.
std::atomic<uint32_t> g_netRplFresh{0};
// -1 is the newest page; the update redraws the text only while it is -1, so a page opened with
// the paging buttons stays put.
int32_t g_netRplChatPage = -1;
// 0 before a tab is chosen, 1 lobby chat, 2 instant messages; OnSendChat sends nothing while it is
// 0.
int32_t g_netRplChatTarget = 0;
// The IM tab's caption taken at init, truncated to 31 bytes, put back by SetImTabBlink when the
// blink is off.
char g_netRplImCaption[32] = "";

namespace {

// UpdateCB reads bytes 4 to 7 as a little-endian kind; 1 routes the completion to
// InjectChatResult.
constexpr uint8_t kChatPollContext[8] = {4, 0, 0, 0, 1, 0, 0, 0};
// Caps on the UTF-16 units copied out of the shared page buffer; CopyPage also stops at
// kChatPageUnits and at the first zero.
constexpr size_t kPagingCopyUnits = 2256;
constexpr size_t kSendCopyUnits = 4352;

void LogLine(const CEGUI::String& line) {
    if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr()) log->logEvent(line, CEGUI::Standard);
}

// Runs one routine's work; an exception of any kind is logged under the routine's name and
// the window stays.
template <class Body>
void Guarded(const char* routine, Body body) {
    try {
        body();
    } catch (const CEGUI::Exception& e) {
        LogLine(e.getMessage() + " " + routine + "() in netrpl");
    } catch (...) {
        LogLine(CEGUI::String("unknown Error ") + routine + "() in netrpl");
    }
}

// The tab handlers select the radio buttons themselves; the state changes that causes are
// not the user's choice.
bool g_switchingTab = false;

void SelectTabs(bool lobby) {
    // Set around the setSelected calls so that OnTabStateChanged ignores the state changes they
    // fire and does not re-enter the tab handlers.
    g_switchingTab = true;
    for (const auto& [path, selected] : {std::pair<const char*, bool>{"NetRplDlg/MsgSelect/Chl", lobby},
                                         std::pair<const char*, bool>{"NetRplDlg/MsgSelect/IM", !lobby}})
        if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(NetRplWindow(path))) radio->setSelected(selected);
    g_switchingTab = false;
}

void SetError(const CEGUI::String& text) { SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/ErrorMsg"), text); }

std::u16string CopyPage(size_t units) {
    size_t n = 0;
    while (n < units && n < kChatPageUnits && g_lobbyChatPage[n]) ++n;
    return std::u16string(g_lobbyChatPage, n);
}

// The chat text of the newest page; the view follows the end when it was at or near it.
void SetChatText(const std::u16string& page, bool alwaysToEnd) {
    auto* box = dynamic_cast<CEGUI::MultiLineEditbox*>(NetRplWindow("NetRplDlg/ChatMsg"));
    if (!box) return;
    CEGUI::Scrollbar* bar = box->getVertScrollbar();
    // Position and old maximum are taken before setText, because the new text changes the document
    // size that ChatFollowScroll compares them with.
    const float p = bar->getScrollPosition();
    const float m = bar->getDocumentSize() - bar->getPageSize();
    box->setText(CeguiText(page));
    const float end = bar->getDocumentSize() - bar->getPageSize();
    bar->setScrollPosition(alwaysToEnd ? end : ChatFollowScroll(p, m, end));
}

void ShowPage(int32_t page) {
    uint32_t count = 0;
    std::u16string text;
    // The page is copied under the net lock and the widgets are updated after unlocking, so no GUI
    // work runs while the lock is held.
    LockNet();
    GetLobbyChatPageCount(&count);
    ReadLobbyChatPage(page);
    text = CopyPage(kPagingCopyUnits);
    UnlockNet();
    NetRplDlg::ShowChatPageNumber(page, int32_t(count));
    SetChatText(text, true);
}

uint32_t PageCount() {
    uint32_t count = 0;
    LockNet();
    GetLobbyChatPageCount(&count);
    UnlockNet();
    // At least 1, so the paging steps always get a nonzero count, even before any page exists.
    return std::max<uint32_t>(count, 1);
}

// A tab chosen by the user arrives as a change of the radio button's state.
bool OnTabStateChanged(const CEGUI::EventArgs& args) {
    auto* radio = dynamic_cast<CEGUI::RadioButton*>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    // Deselection also fires this event, on the button losing its selection, so only the newly
    // selected button acts.
    if (g_switchingTab || !radio || !radio->isSelected()) return true;
    // Only the button named "IM" opens the instant-message tab; any other opens the lobby tab.
    return radio->getName() == "IM" ? NetRplDlg::OnImChatTab(args) : NetRplDlg::OnLobbyChatTab(args);
}

template <class T>
void Subscribe(const char* path, const CEGUI::String& event, T handler) {
    if (CEGUI::Window* w = NetRplWindow(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

}  // namespace

namespace NetRplDlg {

void InitChatPane() {
    // Removing first keeps a reopened pane from running two 500 ms timers.
    RemoveTimer(&UpdateNetRplState, 0);
    g_netRplTick = 0;
    g_netRplFresh = 0;
    AddTimer(&UpdateNetRplState, 0, 500, 0, 0);
    Subscribe("NetRplDlg/Send", CEGUI::PushButton::EventClicked, &OnSendChat);
    Subscribe("NetRplDlg/MsgToSend", CEGUI::Window::EventKeyDown, &OnChatInputKey);
    Subscribe("NetRplDlg/ChatMsg", CEGUI::Window::EventKeyDown, &OnKeyDown);
    Subscribe("NetRplDlg/MsgPrePage", CEGUI::PushButton::EventClicked, &OnChatPrevPage);
    Subscribe("NetRplDlg/MsgNxtPage", CEGUI::PushButton::EventClicked, &OnChatNextPage);
    g_netRplChatPage = -1;
    if (CEGUI::Window* im = NetRplWindow("NetRplDlg/MsgSelect/IM")) {
        im->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&OnImChatTab));
        im->subscribeEvent(CEGUI::ToggleButton::EventSelectStateChanged, CEGUI::Event::Subscriber(&OnTabStateChanged));
        std::snprintf(g_netRplImCaption, sizeof g_netRplImCaption, "%s", im->getText().c_str());
    }
    if (CEGUI::Window* lobby = NetRplWindow("NetRplDlg/MsgSelect/Chl")) {
        lobby->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&OnLobbyChatTab));
        lobby->subscribeEvent(CEGUI::ToggleButton::EventSelectStateChanged,
                              CEGUI::Event::Subscriber(&OnTabStateChanged));
        CEGUI::WindowEventArgs e(lobby);
        // The fired click goes to OnLobbyChatTab, so the pane opens on lobby chat with target 1
        // and the newest page.
        lobby->fireEvent(CEGUI::PushButton::EventClicked, e);
    }
    // The friend panes move here from the lobby while this window is open.
    DestroyImWindows();
    CreateImWindows(NetRplWindow("NetRplDlg/IMChat/IMList"), NetRplWindow("NetRplDlg/IMChat/IMCtrl"),
                    NetRplWindow("NetRplDlg/IMChat/IMChatBox"), nullptr, &SetImTabBlink, 1);
}

void CloseChatPane() {
    RemoveTimer(&UpdateNetRplState, 0);
    g_netRplTick = 0;
    g_netRplFresh = 0;
    g_netRplChatTarget = 0;
    DestroyImWindows();
    // Gives the friend panes back to the channel window's panel.
    SetupChannelImPanel();
}

void UpdateNetRplState(uintptr_t) {
    Guarded("UpdateNetRplState", [] {
        // The poll comes before the increment, so tick 0 polls right after opening, then ticks 10,
        // 20 and so on.
        if (g_netRplTick % 10 == 0) NetSyncLobbyChat(0, &UpdateCB, kChatPollContext, 0, kDefaultTimeout);
        ++g_netRplTick;
        // Tested after the increment: the error line clears at ticks 10, 20 and so on, and on any
        // later tick that has a fresh result, but never on ticks 1 to 9.
        if (g_netRplTick % 10 == 0 || (g_netRplFresh != 0 && g_netRplTick >= 10)) SetError("");
        uint32_t count = 0;
        std::u16string page;
        LockNet();
        // fetch_and clears bit 1 and returns the old value in one step, so a result that arrives
        // after this line is kept for the next tick.
        const bool fresh = (g_netRplFresh.fetch_and(~1u) & 1u) != 0;
        if (fresh) {
            GetLobbyChatPageCount(&count);
            page = CopyPage(kPagingCopyUnits);
        }
        UnlockNet();
        if (!fresh) return;
        // The page number is refreshed on every fresh result, even while an older page is shown.
        ShowChatPageNumber(g_netRplChatPage, int32_t(count));
        if (g_netRplChatPage == -1) SetChatText(page, false);
    });
}

void UpdateCB(uint32_t result, const uint8_t* context) {
    int32_t kind = -1;
    // With no context, kind is -1 and the result only goes through error display.
    if (context) kind = int32_t(uint32_t(context[4]) | uint32_t(context[5]) << 8 | uint32_t(context[6]) << 16 |
                                uint32_t(context[7]) << 24);
    // The completion does not touch widgets itself; it queues a timer task with the result as its
    // argument.
    AddTimer(kind == 1 ? &InjectChatResult : &InjectUpdateCBResult, result, 1, 1, 0);
}

void InjectChatResult(uintptr_t result) {
    // Only success (0) marks the page fresh; the call below then returns at once for 0.
    if (result == 0) g_netRplFresh |= 1u;
    InjectUpdateCBResult(result);
}

void InjectUpdateCBResult(uintptr_t result) {
    if (result == 0) return;
    Guarded("InjectUpdateCBResult", [] { SetError(CeguiText(std::u16string(GetResultText()))); });
}

void ShowChatPageNumber(int32_t page, int32_t count) {
    SetTextIfChanged(NetRplWindow("NetRplDlg/MsgPageNo"), ChatPageNumberText(page, count).c_str());
}

bool OnSendChat(const CEGUI::EventArgs&) {
    CEGUI::Window* input = NetRplWindow("NetRplDlg/MsgToSend");
    if (!input) return true;
    const std::u16string text = WideText(input->getText());
    // The refusal is shown on the error line and the input keeps the text.
    if (!ChatSendLengthOk(text.size())) {
        SetError(CeguiText(u8"发送消息长度错误"));
        return true;
    }
    if (g_netRplChatTarget == 1) {
        NetSendLobbyChat(text.c_str(), 0, &UpdateCB, nullptr, 0, kDefaultTimeout);
        uint32_t count = 0;
        LockNet();
        // Jumps to the newest page and shows it at once, following the end.
        g_netRplChatPage = -1;
        ReadLobbyChatPage(-1);
        GetLobbyChatPageCount(&count);
        const std::u16string page = CopyPage(kSendCopyUnits);
        UnlockNet();
        ShowChatPageNumber(-1, int32_t(count));
        input->setText("");
        SetChatText(page, true);
        // Polls now instead of waiting for the next tenth tick, so the sent line arrives with the
        // next fresh result.
        NetSyncLobbyChat(0, &UpdateCB, kChatPollContext, 0, kDefaultTimeout);
    } else if (g_netRplChatTarget == 2) {
        // A refused friend message (no friend chosen, one still on its way) stays in the input.
        if (SendImMessage(text.c_str()) == 0) input->setText("");
    }
    return true;
}

bool OnChatInputKey(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    const char* target = nullptr;
    // Return and Escape fire the Send and Exit buttons' click events, so keys take the same path
    // as the mouse; Tab only toggles the view outside the GUI loop.
    switch (key.scancode) {
    case CEGUI::Key::Return:
        target = "NetRplDlg/Send";
        break;
    case CEGUI::Key::Escape:
        target = "NetRplDlg/NetRpl/Exit";
        break;
    case CEGUI::Key::Tab:
        if (g_liveMain.loopMode != kLoopGui) ToggleGameOnlyView();
        return true;
    default:
        // Returning false leaves other keys to the edit box.
        return false;
    }
    if (CEGUI::Window* w = NetRplWindow(target)) {
        CEGUI::WindowEventArgs e(w);
        w->fireEvent(CEGUI::PushButton::EventClicked, e);
    }
    return true;
}

bool OnChatPrevPage(const CEGUI::EventArgs&) {
    // The step works from the current page and the stored page count.
    g_netRplChatPage = ChatPageBack(g_netRplChatPage, int32_t(PageCount()));
    ShowPage(g_netRplChatPage);
    return true;
}

bool OnChatNextPage(const CEGUI::EventArgs&) {
    g_netRplChatPage = ChatPageOn(g_netRplChatPage, int32_t(PageCount()));
    ShowPage(g_netRplChatPage);
    return true;
}

// Paging stays visible on both tabs.
bool OnLobbyChatTab(const CEGUI::EventArgs&) {
    // Called first so the radio buttons match the tab even when this runs from a fired click
    // rather than a user choice.
    SelectTabs(true);
    g_netRplChatTarget = 1;
    if (CEGUI::Window* chat = NetRplWindow("NetRplDlg/ChatMsg")) chat->show();
    if (CEGUI::Window* im = NetRplWindow("NetRplDlg/IMChat")) im->hide();
    SetImChatActive(0);
    ShowImList(0);
    SetImTabBlink(0);
    // Back to the newest page, shown by the next-page step.
    g_netRplChatPage = -1;
    if (CEGUI::Window* next = NetRplWindow("NetRplDlg/MsgNxtPage")) {
        CEGUI::WindowEventArgs e(next);
        next->fireEvent(CEGUI::PushButton::EventClicked, e);
    }
    return true;
}

bool OnImChatTab(const CEGUI::EventArgs&) {
    SelectTabs(false);
    g_netRplChatTarget = 2;
    SetImTabBlink(0);
    if (CEGUI::Window* chat = NetRplWindow("NetRplDlg/ChatMsg")) chat->hide();
    if (CEGUI::Window* im = NetRplWindow("NetRplDlg/IMChat")) im->show();
    SetImChatActive(1);
    ShowImList(1);
    return true;
}

// Alternate calls give the caption and an empty text, which makes the tab blink; 0 always puts
// back the saved caption.
void SetImTabBlink(uint8_t on) {
    if (CEGUI::Window* im = NetRplWindow("NetRplDlg/MsgSelect/IM"))
        SetTextIfChanged(im, CeguiText(on ? "" : g_netRplImCaption));
}

}  // namespace NetRplDlg
