// The replay list window's chat pane: the lobby chat page by page, lobby chat lines sent
// from here, the friends tab, and the window's periodic update that polls the lobby chat
// and clears the error line.
#include <CEGUI/CEGUI.h>

#include <cstring>
#include <string>

#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "ui/ChatPager.h"
#include "ui/GameOnlyToggle.h"
#include "ui/game/RplListInternal.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ImSystem.h"

int32_t g_rplListTick = 0;
uint32_t g_rplListFresh = 0;
int32_t g_rplListChatPage = -1;
int32_t g_rplListChatTarget = 0;
char g_rplListImCaption[32] = {};

namespace {

constexpr uint32_t kChatKind = 1;
constexpr char kErrorLine[] = "RplListDlg/RplList/ErrorMsg1";

// The request context of a poll: u32 4 (length of what follows), u32 1 (kind: chat).
const uint8_t* PollContext() {
    static uint8_t context[8];
    PutU32(context, 4);
    PutU32(context + 4, int32_t(kChatKind));
    return context;
}

// A poll refused at once (one still on its way) is simply skipped: the next one follows.
void Poll() { NetSyncLobbyChat(0, RplListDlg::UpdateCB, PollContext(), 0, kDefaultTimeout); }

void SetSelected(const char* path, bool on) {
    if (auto* toggle = dynamic_cast<CEGUI::ToggleButton*>(RplListDlg::Find(path)))
        toggle->setSelected(on);
    else if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(RplListDlg::Find(path)))
        radio->setSelected(on);
}

void Show(const char* path, bool visible) {
    if (CEGUI::Window* w = RplListDlg::Find(path)) w->setVisible(visible);
}

void ShowErrorLine(const std::string& utf8) {
    if (CEGUI::Window* w = RplListDlg::Find(kErrorLine)) SetTextIfChanged(w, CeguiText(utf8.c_str()));
}

CEGUI::Scrollbar* ChatScrollbar() {
    auto* box = dynamic_cast<CEGUI::MultiLineEditbox*>(RplListDlg::Find("RplListDlg/ChatMsg"));
    return box ? box->getVertScrollbar() : nullptr;
}

// The page text and count read under the network lock.
struct PageCopy {
    std::u16string text;
    uint32_t count = 0;
};
PageCopy ReadPage(int32_t page) {
    PageCopy copy;
    LockNet();
    GetLobbyChatPageCount(&copy.count);
    ReadLobbyChatPage(page);
    copy.text.assign(g_lobbyChatPage, std::char_traits<char16_t>::length(g_lobbyChatPage));
    UnlockNet();
    if (copy.count < 1) copy.count = 1;
    return copy;
}

// Shows a page and scrolls to its end; a failing scroll bar leaves the text as it is.
void ShowPageAtEnd(const PageCopy& page) {
    RplListDlg::ShowChatPageNumber(g_rplListChatPage, int32_t(page.count));
    if (CEGUI::Window* box = RplListDlg::Find("RplListDlg/ChatMsg")) box->setText(CeguiText(page.text));
    try {
        if (CEGUI::Scrollbar* bar = ChatScrollbar())
            bar->setScrollPosition(bar->getDocumentSize() - bar->getPageSize());
    } catch (const CEGUI::Exception&) {
    }
}

// One page older (`back`) or newer of the lobby chat, shown to its end.
bool TurnChatPage(bool back) {
    uint32_t count = 0;
    LockNet();
    GetLobbyChatPageCount(&count);
    UnlockNet();
    const int32_t pages = int32_t(count < 1 ? 1 : count);
    g_rplListChatPage = back ? ChatPageBack(g_rplListChatPage, pages) : ChatPageOn(g_rplListChatPage, pages);
    ShowPageAtEnd(ReadPage(g_rplListChatPage));
    return true;
}

void FirePushClick(const char* path) {
    if (CEGUI::Window* w = RplListDlg::Find(path)) {
        CEGUI::WindowEventArgs args(w);
        w->fireEvent(CEGUI::PushButton::EventClicked, args);
    }
}
void FireMouseClick(const char* path) {
    if (CEGUI::Window* w = RplListDlg::Find(path)) {
        CEGUI::MouseEventArgs args(w);
        args.button = CEGUI::LeftButton;
        w->fireEvent(CEGUI::Window::EventMouseClick, args);
    }
}

template <typename Handler>
void Subscribe(const char* path, const CEGUI::String& event, Handler handler) {
    if (CEGUI::Window* w = RplListDlg::Find(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

void LogFailure(const char* where, const CEGUI::Exception* e) {
    CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr();
    if (!log) return;
    if (e)
        log->logEvent(e->getMessage() + " " + where + " in rpllist");
    else
        log->logEvent(CEGUI::String("unknown Error ") + where + " in rpllist");
}

}  // namespace

void UpdateRplListState(TimerArg) {
    try {
        if (g_rplListTick % kRplListPollEvery == 0) Poll();
        ++g_rplListTick;
        if (g_rplListTick % kRplListPollEvery == 0 || (g_rplListFresh != 0 && g_rplListTick >= kRplListPollEvery))
            ShowErrorLine("");
        const bool fresh = (g_rplListFresh & 1) != 0;
        if (!fresh) return;
        PageCopy page;
        LockNet();
        GetLobbyChatPageCount(&page.count);
        page.text.assign(g_lobbyChatPage, std::char_traits<char16_t>::length(g_lobbyChatPage));
        UnlockNet();
        g_rplListFresh &= ~1u;
        RplListDlg::ShowChatPageNumber(g_rplListChatPage, int32_t(page.count < 1 ? 1 : page.count));
        if (g_rplListChatPage != -1) return;
        CEGUI::Window* box = RplListDlg::Find("RplListDlg/ChatMsg");
        if (!box) return;
        CEGUI::Scrollbar* bar = ChatScrollbar();
        const float position = bar ? bar->getScrollPosition() : 0.0f;
        const float maximum = bar ? bar->getDocumentSize() - bar->getPageSize() : 0.0f;
        const CEGUI::String text = CeguiText(page.text);
        if (box->getText() == text) return;
        box->setText(text);
        if (!bar) return;
        const float newMaximum = bar->getDocumentSize() - bar->getPageSize();
        bar->setScrollPosition(ChatFollowScroll(position, maximum, newMaximum));
    } catch (const CEGUI::Exception& e) {
        LogFailure("UpdateRplListState()", &e);
    } catch (...) {
        LogFailure("UpdateRplListState()", nullptr);
    }
}

namespace RplListDlg {

void InitChatPane() {
    RemoveTimer(UpdateRplListState, 0);
    g_rplListTick = 0;
    g_rplListFresh = 0;
    AddTimer(UpdateRplListState, 0, int32_t(kRplListUpdateMs), 0, 0);

    Subscribe("RplListDlg/Send", CEGUI::PushButton::EventClicked, OnSendChat);
    Subscribe("RplListDlg/MsgToSend", CEGUI::Window::EventKeyDown, OnChatInputKey);
    Subscribe("RplListDlg/ChatMsg", CEGUI::Window::EventKeyDown, OnKeyDown);
    Subscribe("RplListDlg/MsgPrePage", CEGUI::PushButton::EventClicked, OnChatPrevPage);
    Subscribe("RplListDlg/MsgNxtPage", CEGUI::PushButton::EventClicked, OnChatNextPage);
    g_rplListChatPage = -1;
    ShowChatPageButtons(0);

    Subscribe("RplListDlg/MsgSelect/IM", CEGUI::Window::EventMouseClick, OnImChatTab);
    g_rplListImCaption[0] = 0;
    if (CEGUI::Window* im = Find("RplListDlg/MsgSelect/IM")) {
        const CEGUI::String caption = im->getText();
        const char* utf8 = caption.c_str();
        // The caption is kept whole or not at all: a cut could split a character.
        if (std::strlen(utf8) < sizeof g_rplListImCaption)
            std::memcpy(g_rplListImCaption, utf8, std::strlen(utf8) + 1);
    }
    Subscribe("RplListDlg/MsgSelect/Chl", CEGUI::Window::EventMouseClick, OnLobbyChatTab);
    FireMouseClick("RplListDlg/MsgSelect/Chl");

    // The friend panes move here from the lobby while this window is open.
    DestroyImWindows();
    CreateImWindows(Find("RplListDlg/IMChat/IMList"), Find("RplListDlg/IMChat/IMCtrl"),
                    Find("RplListDlg/IMChat/IMChatBox"), nullptr, SetImTabBlink, 1);
}

void CloseChatPane() {
    RemoveTimer(UpdateRplListState, 0);
    RemoveTimer(InjectChatResult, 0);
    RemoveTimer(InjectUpdateCBResult, 0);
    g_rplListTick = 0;
    g_rplListFresh = 0;
    g_rplListChatTarget = 0;
    DestroyImWindows();
    SetupChannelImPanel();
}

// The last result code is shared by every request: by the time the main thread shows a
// failure, another request may have stored its own. The task carries the failure's code
// (as code << 1 | 1), read here while the network thread still sees it; 0 is success.
void UpdateCB(uint32_t result, const uint8_t* context) {
    const int32_t kind = context && GetU32(context) >= 4 ? int32_t(GetU32(context + 4)) : -1;
    const TimerArg outcome = result == 0 ? 0 : (TimerArg(GetResultCode()) << 1) | 1;
    if (kind == int32_t(kChatKind))
        AddTimer(InjectChatResult, outcome, 1, 1, 0);
    else
        AddTimer(InjectUpdateCBResult, outcome, 1, 1, 0);
}

void InjectChatResult(TimerArg result) {
    if (result == 0) g_rplListFresh |= 1;
    InjectUpdateCBResult(result);
}

void InjectUpdateCBResult(TimerArg result) {
    try {
        if (result == 0) return;
        const char16_t* text = LookupResultText(uint32_t(result >> 1));
        ShowErrorLine(U16ToUtf8(text ? text : GetResultText()));
    } catch (const CEGUI::Exception& e) {
        LogFailure("InjectUpdateCBResult()", &e);
    } catch (...) {
        LogFailure("InjectUpdateCBResult()", nullptr);
    }
}

void ShowChatPageNumber(int32_t page, int32_t count) {
    SetTextIfChanged(Find("RplListDlg/MsgPageNo"), CeguiText(ChatPageNumberText(page, count).c_str()));
}

void ShowChatPageButtons(uint8_t shown) {
    for (const char* path : {"RplListDlg/MsgPrePage", "RplListDlg/MsgNxtPage", "RplListDlg/MsgPageNo"})
        Show(path, shown != 0);
}

void SetImTabBlink(uint8_t on) {
    // Called at every update: an unchanged caption must not redraw the window.
    SetTextIfChanged(Find("RplListDlg/MsgSelect/IM"), on ? CEGUI::String() : CeguiText(g_rplListImCaption));
}

bool OnSendChat(const CEGUI::EventArgs&) {
    CEGUI::Window* input = Find("RplListDlg/MsgToSend");
    if (!input) return true;
    const std::u16string text = WideText(input->getText());
    if (!ChatSendLengthOk(text.size())) {
        ShowErrorLine(u8"发送消息长度错误");
        return true;
    }
    if (g_rplListChatTarget != 1) {
        // A friend message: a refused one (no friend chosen, one still on its way) stays
        // in the input.
        g_rplListChatTarget = 2;
        if (SendImMessage(text.c_str()) == 0) input->setText("");
        return true;
    }
    // A line the layer refuses before sending never completes: its reason shows at once.
    if (NetSendLobbyChat(text.c_str(), 0, UpdateCB, nullptr, 0, kDefaultTimeout) != 0)
        InjectUpdateCBResult((TimerArg(GetResultCode()) << 1) | 1);
    g_rplListChatPage = -1;
    const PageCopy page = ReadPage(-1);
    input->setText("");
    ShowPageAtEnd(page);
    Poll();
    return true;
}

bool OnChatInputKey(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    switch (key.scancode) {
    case CEGUI::Key::Return:
    case CEGUI::Key::NumpadEnter:
        FirePushClick("RplListDlg/Send");
        return true;
    case CEGUI::Key::Escape:
        FirePushClick("RplListDlg/RplList/Exit");
        return true;
    case CEGUI::Key::Tab:
        ToggleGameOnlyView(&g_rplListGameOnly);
        return true;
    default:
        return false;
    }
}

bool OnChatPrevPage(const CEGUI::EventArgs&) { return TurnChatPage(true); }

bool OnChatNextPage(const CEGUI::EventArgs&) { return TurnChatPage(false); }

bool OnLobbyChatTab(const CEGUI::EventArgs&) {
    SetSelected("RplListDlg/MsgSelect/Chl", true);
    SetSelected("RplListDlg/MsgSelect/IM", false);
    g_rplListChatTarget = 1;
    Show("RplListDlg/ChatMsg", true);
    Show("RplListDlg/IMChat", false);
    SetImChatActive(0);
    ShowImList(0);
    SetImTabBlink(0);
    ShowChatPageButtons(1);
    g_rplListChatPage = -1;
    FirePushClick("RplListDlg/MsgNxtPage");
    return true;
}

bool OnImChatTab(const CEGUI::EventArgs&) {
    SetSelected("RplListDlg/MsgSelect/Chl", false);
    SetSelected("RplListDlg/MsgSelect/IM", true);
    g_rplListChatTarget = 2;
    Show("RplListDlg/ChatMsg", false);
    Show("RplListDlg/IMChat", true);
    SetImChatActive(1);
    ShowImList(1);
    SetImTabBlink(0);
    ShowChatPageButtons(0);
    return true;
}

}  // namespace RplListDlg
