// The friend-list windows on the Null renderer, signed on at the stand-in platform server's
// instant-message slot as user 1000 (friends 77 and 78, user 666 blocked).
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/ImMessages.h"
#include "net/MessageHandlers.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/ServerSlots.h"
#include "base/GameCatalogue.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "stubs/platform-server/ImHandlers.h"
#include "stubs/platform-server/LocalRunFriends.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/StubBody.h"
#include "tests/support/StandInNet.h"
#include "tests/support/NullGui.h"
#include "net/UdpTransport.h"
#include "tests/support/StepClock.h"
#include "ui/lobby/ImInternal.h"

namespace {

using testsupport::Utf8;

std::string Text(CEGUI::Window* root, const char* path) {
    return root && root->isChild(path) ? std::string(root->getChild(path)->getText().c_str()) : "<none>";
}

int g_ticks = 0;
void CountTick(uintptr_t) { ++g_ticks; }
int g_indicator = -1;
void Indicator(uint8_t lit) { g_indicator = lit; }

class Friends : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        ResetImState();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        service = stub::RegisterImHandlers(server);
        service->AddAccount(1000, u"Me");
        service->AddAccount(77, u"Ann");
        service->AddAccount(78, u"Bo");
        service->AddAccount(500, u"Stranger");
        service->AddAccount(666, u"Pest");
        service->MakeFriends(1000, 77);
        service->MakeFriends(1000, 78);
        {
            std::lock_guard<std::mutex> g(service->lock);
            service->accounts[1000].blocked.insert(666);
        }
        service->SetPresence(77, 2, 3);
        ASSERT_TRUE(testsupport::ConnectToStandIn(server));
        g_ownUserId = 1000;
        EnableServerSlot(SlotChannel, 1);
        lobby = MakeHost("Channel", "IMList", "IMCtrl", "IMChatMsg");
    }
    void TearDown() override {
        if (ImState().windowsCreated) DestroyImWindows();
        RemoveTimer(&IMSYS::PeriodicUpdate, 1);
        NetCleanup();
        server.Stop();
        ImState() = ImWindowState{};
        ResetImState();
        g_ownUserId = -1;
        NullGuiTest::TearDown();
    }

    struct Host {
        CEGUI::Window* list;
        CEGUI::Window* ctrl;
        CEGUI::Window* chat;
    };
    Host MakeHost(const char* name, const char* list, const char* ctrl, const char* chat) {
        auto& wm = CEGUI::WindowManager::getSingleton();
        CEGUI::Window* host = wm.createWindow("DefaultWindow", name);
        host->setArea(CEGUI::URect({0, 0}, {0, 0}, {1, 0}, {1, 0}));
        gui.Root()->addChild(host);
        auto part = [&](const char* n, float x0, float y0, float x1, float y1) {
            CEGUI::Window* w = wm.createWindow("DefaultWindow", n);
            w->setArea(CEGUI::URect({x0, 0}, {y0, 0}, {x1, 0}, {y1, 0}));
            host->addChild(w);
            return w;
        };
        return Host{part(list, 0, 0, 0.3f, 0.9f), part(ctrl, 0, 0.9f, 0.3f, 1), part(chat, 0.3f, 0, 1, 1)};
    }
    void Create(const Host& h, bool simple, void (*indicator)(uint8_t) = nullptr) {
        CreateImWindows(h.list, h.ctrl, h.chat, nullptr, indicator, simple ? 1 : 0);
    }

    // The status reports and the time-outs under test come tens of seconds apart on the
    // list's own timer: these waits run the clock ahead of real time, but never while a
    // request awaits its reply.
    bool StepUntil(const std::function<bool()>& done, uint32_t stepMs = 100) { return steps.Ahead(done, stepMs); }
    void SignOn() {
        ASSERT_EQ(ImSignOn(), 0u);
        ASSERT_TRUE(StepUntil([] { return ImState().active && !(ImState().freshBits & kImContacts); }));
    }
    CEGUI::Window* ListRoot() { return FindWindow("Channel/IMList/IMList"); }
    CEGUI::Tree* Tree(const char* name) { return dynamic_cast<CEGUI::Tree*>(ListRoot()->getChild(name)); }
    CEGUI::Window* Chat() { return FindWindow("Channel/IMChatMsg/IMChatBox"); }
    CEGUI::Listbox* ChatLines() { return dynamic_cast<CEGUI::Listbox*>(Chat()->getChild("ChatMsg")); }
    std::string EntryText(CEGUI::Tree* tree, uint32_t id) {
        CEGUI::TreeItem* item = tree->findFirstItemWithID(id);
        return item ? std::string(item->getText().c_str()) : "<none>";
    }
    void ClickEntry(CEGUI::Tree* tree, uint32_t id) {
        // Open the groups first, as the user does, so that their entries can be selected.
        for (int32_t group = -1; group >= -4; --group)
            if (CEGUI::TreeItem* g = tree->findFirstItemWithID(static_cast<uint32_t>(group)))
                if (!g->getIsOpen()) g->toggleIsOpen();
        tree->handleUpdatedItemData();
        CEGUI::TreeItem* item = tree->findFirstItemWithID(id);
        ASSERT_NE(item, nullptr);
        tree->clearAllSelections();
        tree->setItemSelectState(item, true);
        CEGUI::WindowEventArgs args(tree);
        tree->fireEvent(CEGUI::Window::EventMouseClick, args, "");
    }
    std::string BoxText() {
        CEGUI::Window* box = FindWindow("TLMsgBox/MsgBox/Text");
        if (!box) return "<no box>";
        std::string text = box->getText().c_str();
        if (!text.empty() && text.back() == '\n') text.pop_back();  // the edit box's own line end
        return text;
    }

    bool BoxOpen() { return FindWindow("TLMsgBox/MsgBox/Text") != nullptr; }
    // A box closed or a button pressed that may send a request and wait on this thread for its
    // answer, as the program does: the clock moves beside it in real time. A clock that
    // stood still while the request waited would hold it for good behind the transport's
    // spacing of a slot's sends (a send just before, a keep-alive) or a lost datagram.
    void Waiting(const std::function<void()>& fn) { testsupport::StepClock::Beside(gui.Clock(), fn, &WakeNetThread); }
    void CloseBox(uint32_t result) {
        Waiting([&] { CloseMsgBox(result); });
    }

    // Closes the boxes of one operation with `answers` in turn (OK once the answers run out)
    // until none is left, checking that every timer stays paused while any box is open and
    // runs again once the last has closed. Returns the text of the last box.
    std::string FinishOperation(std::vector<uint32_t> answers = {}) {
        g_ticks = 0;
        AddTimer(&CountTick, 0, 10, 0, 0);
        std::string last = "<no box>";
        for (size_t i = 0; BoxOpen() && i < 10; ++i) {
            last = BoxText();
            gui.Step(200);  // also lets the transport pace the waiting request that may follow
            EXPECT_EQ(g_ticks, 0) << "timers ran while \"" << last << "\" was open";
            CloseBox(i < answers.size() ? answers[i] : kMsgBoxResultOk);
            gui.Step(10);
        }
        EXPECT_FALSE(BoxOpen());
        gui.Step(20);
        gui.Step(20);
        EXPECT_GT(g_ticks, 0) << "timers still paused after \"" << last << "\"";
        RemoveTimer(&CountTick, 0);
        return last;
    }

    testsupport::StepClock steps{[this](uint32_t ms) { gui.Step(ms); }, nullptr,
                                 [] { return NetRequestsOutstanding() != 0; }};
    stub::PlatformServer server;
    std::shared_ptr<stub::ImService> service;
    Host lobby{};
};

TEST_F(Friends, LobbySignOnListsGroupsAndPresence) {
    Create(lobby, false);
    ASSERT_NE(ListRoot(), nullptr);
    ASSERT_EQ(ImSignOn(), 0u);
    EXPECT_EQ(Text(ListRoot(), "Sta"), Utf8(u8"正在获取联系人列表...").c_str());
    ASSERT_TRUE(StepUntil([] { return ImState().active; }));
    ShowImList(1);
    // The status report at tick 5 brings the names and the presence of online friends.
    ASSERT_TRUE(StepUntil([&] { return EntryText(Tree("Contacts"), 77).find("Ann") == 0; }));
    EXPECT_EQ(Text(ListRoot(), "Sta"), Utf8(u8"我在线").c_str());
    EXPECT_EQ(EntryText(Tree("Contacts"), 77), U16ToUtf8(u"Ann(77)[游戏中-" + std::u16string(g_gameDisplayNames[3]) + u"]"));
    EXPECT_NE(EntryText(Tree("Contacts"), 78).find(u8"离线-"), std::string::npos);
    EXPECT_EQ(EntryText(Tree("Contacts"), 666), "?(666)");  // a blocked user's name is not asked for
    // A second create changes nothing; ImSignOn while signed on sends nothing.
    Create(lobby, true);
    EXPECT_FALSE(ImState().simpleView);
    server.ClearLog();
    EXPECT_EQ(ImSignOn(), 0u);
    EXPECT_EQ(server.CountReceived(0x7000), 0);
}

TEST_F(Friends, AFriendsMessageBlinksUntilRead) {
    Create(lobby, false);
    SignOn();
    ShowImList(1);
    SetImChatActive(1);
    ASSERT_TRUE(StepUntil([] {  // the first status report names the friends
        LockNet();
        const bool named = g_imFriends[77].name[0] != 0;
        UnlockNet();
        return named;
    }));
    service->Deliver(1000, 77, u"hi <b>there</b> [x]");
    ASSERT_TRUE(StepUntil([] { return ImState().latestLineIds.count(77) != 0; }));
    // Unread: the entry's text vanishes on odd ticks and comes back on even ones.
    bool hidden = false, shown = false;
    for (int i = 0; i < 4; ++i) {
        gui.Step(500);
        const CEGUI::TreeItem* item = Tree("Contacts")->findFirstItemWithID(77);
        ASSERT_NE(item, nullptr);
        (item->getTextColours().d_top_left.getAlpha() == 0 ? hidden : shown) = true;
    }
    EXPECT_TRUE(hidden && shown);
    ClickEntry(Tree("Contacts"), 77);
    EXPECT_EQ(ImState().chatTarget, 77);
    ASSERT_EQ(ChatLines()->getItemCount(), 1u);
    EXPECT_EQ(std::string(ChatLines()->getListboxItemFromIndex(0)->getText().c_str()), "hi <b>there</b> [x]");
    EXPECT_EQ(Text(Chat(), "Sta"), Utf8(u8"正在与Ann(77)聊天中...").c_str());
    for (int i = 0; i < 3; ++i) {
        gui.Step(500);
        EXPECT_NE(Tree("Contacts")->findFirstItemWithID(77)->getTextColours().d_top_left.getAlpha(), 0.0f);
    }
}

// The blink runs at every update: the list is drawn again only when a colour changed.
TEST_F(Friends, BlinkingRedrawsTheListOnlyWhenAColourChanges) {
    Create(lobby, false);
    SignOn();
    ShowImList(1);
    CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
    auto dirtyAfterBlink = [&](int32_t tick) {
        CEGUI::System::getSingleton().renderAllGUIContexts();
        EXPECT_FALSE(context.isDirty());
        ImState().tick = tick;
        BlinkUnreadContacts();
        return context.isDirty();
    };
    EXPECT_FALSE(dirtyAfterBlink(1)) << "nothing unread";
    EXPECT_FALSE(dirtyAfterBlink(2)) << "nothing unread";
    service->Deliver(1000, 77, u"hi");
    ASSERT_TRUE(StepUntil([] { return ImState().latestLineIds.count(77) != 0; }));
    dirtyAfterBlink(2);  // whatever the steps left shown
    EXPECT_TRUE(dirtyAfterBlink(3)) << "the unread entry hides";
    EXPECT_FALSE(dirtyAfterBlink(5)) << "still hidden";
    EXPECT_TRUE(dirtyAfterBlink(6)) << "shown again";
}

TEST_F(Friends, SendRefusalsAndResultWords) {
    Create(lobby, false);
    EXPECT_EQ(SendImMessage(u"x"), 1u);
    EXPECT_EQ(Text(Chat(), "ErrorMsg"), Utf8(u8"好友系统未登录...").c_str());
    SignOn();
    EXPECT_EQ(SendImMessage(u"x"), 1u);
    EXPECT_EQ(Text(Chat(), "ErrorMsg"), Utf8(u8"请选定一个玩家").c_str());
    ImState().chatTarget = 77;
    EXPECT_EQ(SendImMessage(u"hello Ann"), 0u);
    EXPECT_EQ(SendImMessage(u"again"), 1u);
    EXPECT_EQ(Text(Chat(), "ErrorMsg"), Utf8(u8"发送消息太快...").c_str());
    ASSERT_TRUE(StepUntil([] { return !(ImState().pendingBits & kImSend); }));
    ASSERT_EQ(service->Account(77).inbox.size(), 1u);
    EXPECT_EQ(service->Account(77).inbox[0].text, u"hello Ann");
    EXPECT_NE(std::string(ChatLines()->getListboxItemFromIndex(0)->getText().c_str()).find("hello Ann"),
              std::string::npos);
    service->ForceSendResult(7);
    EXPECT_EQ(SendImMessage(u"blocked?"), 0u);
    ASSERT_TRUE(StepUntil([] { return !(ImState().pendingBits & kImSend); }));
    EXPECT_EQ(Text(Chat(), "ErrorMsg"), Utf8(u8"错误-对方屏蔽你的消息").c_str());
    // A send refused without an answer shows its own failure, not the word of the last one.
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = 1;
    server.SetRule(0x7003, refuse);
    EXPECT_EQ(SendImMessage(u"refused"), 0u);
    ASSERT_TRUE(StepUntil([] { return !(ImState().pendingBits & kImSend); }));
    EXPECT_EQ(Text(Chat(), "ErrorMsg"), Utf8(u8"发送消息失败").c_str());
}

TEST_F(Friends, TimeOutsSignOffOnceAndShowTheLoss) {
    Create(lobby, false);
    SignOn();
    stub::Rule silent;
    silent.dropFirst = -1;
    for (uint16_t id : {0x7002, 0x7004}) server.SetRule(id, silent);
    ImState().chatActive = true;  // fetch every 5 s
    server.ClearLog();
    // The server answers nothing but the sign-off from here on: the clock may run ahead of
    // real time while the other requests wait for their time-outs, but not while the sign-off
    // awaits its answer, or a slow answer would find it timed out and sent again.
    testsupport::StepClock silence{[this](uint32_t ms) { gui.Step(ms); }, nullptr,
                                   [] { return (ImState().pendingBits & kImSignOff) != 0; }};
    ASSERT_TRUE(silence.Ahead([] { return (ImState().pendingBits & kImSignOff) || !ImState().active; }, 500));
    ASSERT_TRUE(silence.Ahead([] { return !(ImState().pendingBits & kImSignOff); }, 500));
    EXPECT_EQ(server.CountReceived(0x7001), 1);
    EXPECT_EQ(Text(ListRoot(), "Sta"), Utf8(u8"服务器连接中断").c_str());
    LockNet();
    EXPECT_EQ(g_imSignedOn, 0);
    UnlockNet();
}

// A server that names a newer message than its fetches bring is not asked at every tick:
// after a fetch that brought nothing new, the next one waits for its schedule.
TEST_F(Friends, AFetchThatBringsNothingNewWaitsForTheSchedule) {
    Create(lobby, false);
    server.SetHandler(0x7004, [](const stub::ReceivedRequest&) {
        // Always message 5 of friend 77, and a newest id far ahead.
        stub::BodyOut out;
        out.u32(1).u32(5).u32(77).text(u"hi").u32(100000);
        return stub::Reply{0x7004, out.b};
    });
    SignOn();
    // The first fetch (tick 2) brings message 5, so the next tick asks again at once; that
    // answer brings nothing new.
    ASSERT_TRUE(StepUntil([&] { return server.CountReceived(0x7004) >= 2 && !(ImState().pendingBits & kImFetch); }));
    const int32_t tick = ImState().tick;
    ASSERT_TRUE(StepUntil([&] { return ImState().tick >= tick + 20; }));
    EXPECT_EQ(server.CountReceived(0x7004), 2);  // the next by the schedule comes at tick 62
    LockNet();
    EXPECT_EQ(g_imFriends[77].messages.size(), 1u);
    UnlockNet();
}

// The windows' own marks follow the stores: the unread marks and request answers of the
// contacts and event lines that the stores dropped past their caps go too.
TEST_F(Friends, MarksOfWhatTheStoresDroppedGo) {
    Create(lobby, false);
    ImState().active = true;
    ImState().chatTarget = 0;  // the system messages: the request lines are listed
    ShowImList(1);
    ImState().seenLineIds[424242] = 1;  // a user no map holds
    LockNet();
    const uint8_t noContacts[8] = {};
    OnImSignOnReply(noContacts, sizeof noContacts, nullptr);
    UnlockNet();
    uint32_t id = 0;
    for (int reply = 0; reply < 30; ++reply) {
        // Fifty new strangers and fifty friend requests of new users.
        stub::BodyOut w;
        w.u32(100);
        for (int i = 0; i < 50; ++i, ++id) w.u32(id + 1).u32(100000 + id).text(u"x");
        for (int i = 0; i < 50; ++i, ++id) w.u32(id + 1).u32(0).text(u"1|3|n|T|hi");
        w.u32(id + 1000000);
        LockNet();
        OnImFetchReply(w.b.data(), uint32_t(w.b.size()), nullptr);
        UnlockNet();
        TrackUnreadLines();
        RefreshChatBox();
    }
    EXPECT_LE(ImState().latestLineIds.size(), kImMaxStrangers + 1);  // and the system contact
    EXPECT_LE(ImState().requestStates.size(), kImMaxEvents);
    EXPECT_EQ(ImState().seenLineIds.count(424242), 0u);
    EXPECT_EQ(ChatLines()->getItemCount(), 60u);
}

TEST_F(Friends, RoomSimpleViewNavigation) {
    Create(lobby, false);
    SignOn();
    {
        LockNet();
        ImContact stranger;
        stranger.userId = 500;
        g_imStrangers[500] = stranger;
        UnlockNet();
    }
    DestroyImWindows();
    Host room = MakeHost("Room", "IMList", "IMCtrl", "IMChatBox");
    CreateImWindows(room.list, room.ctrl, room.chat, nullptr, &Indicator, 1);
    ShowImList(1);
    auto* list = dynamic_cast<CEGUI::Tree*>(FindWindow("Room/IMList/IMList/ContactsSimple"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getItemCount(), 3u);  // friends 77, 78, then the stranger
    auto selected = [&] {
        CEGUI::TreeItem* item = list->getFirstSelectedItem();
        return item ? static_cast<int64_t>(item->getID()) : -1;
    };
    SelectPrevImContact();
    EXPECT_EQ(selected(), 77);
    EXPECT_EQ(ImState().chatTarget, 77);
    SelectPrevImContact();  // at the top: nothing changes
    EXPECT_EQ(selected(), 77);
    SelectNextImContact();
    SelectNextImContact();  // from the last friend to the first stranger
    EXPECT_EQ(selected(), 500);
    SelectNextImContact();
    EXPECT_EQ(selected(), 500);
    SelectPrevImContact();
    EXPECT_EQ(selected(), 78);
    // The lobby's windows were moved: none is left under its parents.
    EXPECT_EQ(lobby.list->getChildCount(), 0u);
}

TEST_F(Friends, PanesDestroyedWithTheirHostAreForgotten) {
    Create(lobby, false);
    SignOn();
    // The host goes without giving the panes back; nothing may touch them afterwards.
    CEGUI::WindowManager::getSingleton().destroyWindow(FindWindow("Channel"));
    EXPECT_FALSE(ImState().windowsCreated);
    SendImMessage(u"hello");  // its refusal has no pane to write into
    gui.Step(10);  // CEGUI frees the dead windows; their addresses may be handed out again
    Host room = MakeHost("Room", "IMList", "IMCtrl", "IMChatBox");
    CEGUI::Window* bystander = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Bystander");
    gui.Root()->addChild(bystander);
    CreateImWindows(room.list, room.ctrl, room.chat, nullptr, &Indicator, 1);
    EXPECT_TRUE(ImState().windowsCreated);
    EXPECT_NE(FindWindow("Room/IMList/IMList"), nullptr);
    DestroyImWindows();
    EXPECT_EQ(room.list->getChildCount(), 0u);
    EXPECT_NE(FindWindow("Bystander"), nullptr);
}

TEST_F(Friends, RemoveAndBlockWithEachOutcome) {
    Create(lobby, false);
    SignOn();
    ShowImList(1);
    g_ticks = 0;
    AddTimer(&CountTick, 0, 10, 0, 0);
    RemoveFriendPrompt(u"Ann(77)", 77);
    EXPECT_EQ(BoxText(), Utf8(u8"将好友 Ann(77) 删除？").c_str());
    const int before = g_ticks;
    gui.Step(100);
    EXPECT_EQ(g_ticks, before);  // paused while the box is open
    CloseBox(kMsgBoxResultOk);
    gui.Step(10);
    EXPECT_EQ(BoxText(), Utf8(u8"删除好友成功").c_str());
    EXPECT_EQ(Tree("Contacts")->findFirstItemWithID(77), nullptr);
    CloseBox(kMsgBoxResultOk);
    gui.Step(10);
    gui.Step(20);
    EXPECT_GT(g_ticks, before);  // resumed

    // Blocking a friend asks to remove the friend first; a refused block shows the word's text.
    BlockUserPrompt(u"Bo(78)", 78);
    EXPECT_EQ(BoxText(), Utf8(u8"请先删除该好友").c_str());
    CloseBox(kMsgBoxResultOk);
    gui.Step(10);
    service->ForceSendResult(5);
    BlockUserPrompt(u"Stranger(500)", 500);
    CloseBox(kMsgBoxResultOk);
    gui.Step(10);
    EXPECT_EQ(BoxText(), Utf8(u8"错误-黑名单数达到上限").c_str());
    CloseBox(kMsgBoxResultOk);
    gui.Step(10);
    LockNet();
    EXPECT_EQ(g_imBlocked.count(500), 0u);
    UnlockNet();
    service->ForceSendResult(-1);

    // A typed UID: letters are refused, digits go straight to the sender.
    auto typeUid = [&](const char* text) {
        UnblockUserPrompt(nullptr, 0xFFFFFFFFu);
        CEGUI::Window* field = FindWindow("TLMsgBox/MsgBox/Text");
        ASSERT_NE(field, nullptr);
        field->setText(text);
        gui.Step(200);  // the transport paces a slot's requests on the test clock
        Waiting([&] { gui.Click(FindWindow("TLMsgBox/MsgBox/OK")); });  // OK hands the field's text over
        gui.Step(10);
    };
    typeUid("66x");
    EXPECT_EQ(BoxText(), Utf8(u8"用户UID输入错误").c_str());
    CloseBox(kMsgBoxResultOk);
    gui.Step(10);
    typeUid("666");
    EXPECT_EQ(BoxText(), Utf8(u8"删黑名单成功").c_str());
    CloseBox(kMsgBoxResultOk);
    gui.Step(10);
    EXPECT_EQ(Tree("Contacts")->findFirstItemWithID(666), nullptr);
    LockNet();
    EXPECT_EQ(g_imBlocked.count(666), 0u);
    UnlockNet();
    RemoveTimer(&CountTick, 0);
}

TEST_F(Friends, SystemLinesNewestSixtyAndRequestAnswers) {
    Create(lobby, false);
    ImState().active = true;
    ImState().chatTarget = 0;
    LockNet();
    for (uint32_t i = 0; i < 61; ++i) {
        ImEvent e{};
        e.messageId = 200 + i;
        e.userId = 500;
        const std::u16string line = (i == 59 ? u"2[T]Stranger(500)" : u"1[T]Stranger(500):hi");
        std::copy(line.begin(), line.end(), e.line);
        g_imEvents.push_back(e);
    }
    UnlockNet();
    RefreshChatBox();
    ASSERT_EQ(ChatLines()->getItemCount(), 60u);
    EXPECT_EQ(ChatLines()->getListboxItemFromIndex(0)->getID(), 201u);  // oldest first
    EXPECT_EQ(ChatLines()->getListboxItemFromIndex(59)->getID(), 260u);
    EXPECT_EQ(std::string(ChatLines()->getListboxItemFromIndex(58)->getText().c_str()),
              Utf8(u8"[好友添加验证通过][T]Stranger(500)").c_str());
    EXPECT_EQ(ImState().requestStates[259].answered, 1);
    // A request line offers the answers; an acceptance line does not; nothing to accept there.
    ShowChatLineActions(ChatLines()->getListboxItemFromIndex(0));
    EXPECT_TRUE(Chat()->getChild("AcceptOrReject")->isVisible());
    EXPECT_NE(AnswerableRequest(), nullptr);
    ChatLines()->clearAllSelections();
    ShowChatLineActions(ChatLines()->getListboxItemFromIndex(58));
    EXPECT_FALSE(Chat()->getChild("AcceptOrReject")->isVisible());
    EXPECT_EQ(AnswerableRequest(), nullptr);
    ImState().requestStates[201].answered = 1;
    ChatLines()->clearAllSelections();
    ShowChatLineActions(ChatLines()->getListboxItemFromIndex(0));
    EXPECT_EQ(Text(Chat(), "ErrorMsg"), Utf8(u8"该请求已处理").c_str());
    EXPECT_EQ(AnswerableRequest(), nullptr);
}

// A message only rebuilds the list for a sender it does not show yet: not for a blocked
// user, the system or a listed friend. Each case adds a friend the list does not show yet,
// which only a rebuild brings in.
TEST_F(Friends, OnlyAnUnlistedSenderRebuildsTheList) {
    Create(lobby, false);
    ImState().active = true;
    LockNet();
    g_imFriends[77].userId = 77;
    g_imBlocked[666].userId = 666;
    UnlockNet();
    BuildContactTree();
    ShowImList(1);
    ASSERT_NE(Tree("Contacts")->findFirstItemWithID(77), nullptr);
    ASSERT_NE(Tree("Contacts")->findFirstItemWithID(666), nullptr);
    struct Case {
        uint32_t sender;
        bool rebuilds;
    } const cases[] = {{666, false}, {0, false}, {77, false}, {501, true}};
    uint32_t messageId = 300, canary = 90;
    for (const Case& c : cases) {
        LockNet();
        g_imFriends[canary].userId = canary;
        if (c.sender == 501) g_imStrangers[501].userId = 501;
        ImMessage m{};
        m.messageId = messageId++;
        m.senderId = c.sender;
        g_imMessages.push_back(m);
        UnlockNet();
        TrackUnreadLines();
        EXPECT_EQ(Tree("Contacts")->findFirstItemWithID(canary) != nullptr, c.rebuilds) << "sender " << c.sender;
        ++canary;
    }
    EXPECT_NE(Tree("Contacts")->findFirstItemWithID(501), nullptr);
}

// Adding a friend with each answer of the server: the result word's text, a refused
// request's failure text, and a real request that reaches the other user's system messages.
TEST_F(Friends, AddFriendShowsEachResultWord) {
    Create(lobby, false);
    SignOn();
    ShowImList(1);
    struct Case {
        int64_t word;  // -1: the server runs the command
        bool refused;
        const char* text;
    } const cases[] = {
        {0, false, u8"好友添加请求发送成功"},   {1, false, u8"错误-消息队列满"},
        {2, false, u8"错误-离线消息发送失败"},  {3, false, u8"错误-好友数达到上限"},
        {4, false, u8"错误-存储好友列表失败"},  {5, false, u8"错误-黑名单数达到上限"},
        {6, false, u8"错误-存储黑名单列表失败"}, {7, false, u8"错误-对方屏蔽你的消息"},
        {8, false, u8"未知错误"},               {1, true, u8"好友添加请求发送失败"},
        {-1, false, u8"好友添加请求发送成功"},
    };
    for (const Case& c : cases) {
        service->ForceSendResult(c.word);
        if (c.refused) {
            stub::Rule refuse;
            refuse.refuse = true;
            refuse.code = 1;
            server.SetRule(0x7003, refuse);
        } else {
            server.ClearRules();
        }
        AddFriendPrompt(u"Stranger(500)", 500);
        EXPECT_EQ(BoxText(), Utf8(u8"添加 Stranger(500) 为好友？").c_str());
        EXPECT_EQ(FinishOperation(), Utf8(c.text).c_str()) << "word " << c.word;
    }
    // Only the last request reached the server's command: a request line with our greeting.
    const stub::ImAccount other = service->Account(500);
    ASSERT_EQ(other.inbox.size(), 1u);
    EXPECT_EQ(other.inbox[0].sender, 0u);
    EXPECT_EQ(other.inbox[0].text, u"1|1000|Me|T|你好");
    // A request changes no list: the friend is added when the other user accepts.
    LockNet();
    EXPECT_EQ(g_imFriends.count(500), 0u);
    UnlockNet();
}

// Removing, blocking and unblocking: a refused word shows its text and changes nothing, a
// refused request shows the member's failure text, a done one its success text.
TEST_F(Friends, RemoveBlockUnblockResultWords) {
    Create(lobby, false);
    SignOn();
    ShowImList(1);
    using Prompt = void (*)(const char16_t*, uint32_t);
    struct Case {
        Prompt prompt;
        const char16_t* label;
        uint32_t id;
        int64_t word;
        bool refused;
        const char* text;
    } const cases[] = {
        {&RemoveFriendPrompt, u"Bo(78)", 78, 4, false, u8"错误-存储好友列表失败"},
        {&RemoveFriendPrompt, u"Bo(78)", 78, 1, true, u8"删除好友请求发送失败"},
        {&BlockUserPrompt, u"Stranger(500)", 500, 6, false, u8"错误-存储黑名单列表失败"},
        {&BlockUserPrompt, u"Stranger(500)", 500, 1, true, u8"加黑名单请求发送失败"},
        {&BlockUserPrompt, u"Stranger(500)", 500, -1, false, u8"加黑名单成功"},
        {&UnblockUserPrompt, u"Pest(666)", 666, 1, false, u8"错误-消息队列满"},
        {&UnblockUserPrompt, u"Pest(666)", 666, 1, true, u8"删黑名单请求发送失败"},
    };
    for (const Case& c : cases) {
        service->ForceSendResult(c.word);
        server.ClearRules();
        if (c.refused) {
            stub::Rule refuse;
            refuse.refuse = true;
            refuse.code = 1;
            server.SetRule(0x7003, refuse);
        }
        c.prompt(c.label, c.id);
        EXPECT_EQ(FinishOperation(), Utf8(c.text).c_str()) << U16ToUtf8(c.label) << " word " << c.word;
    }
    LockNet();
    EXPECT_EQ(g_imFriends.count(78), 1u);
    EXPECT_EQ(g_imBlocked.count(666), 1u);
    EXPECT_EQ(g_imBlocked.count(500), 1u);
    UnlockNet();
    EXPECT_TRUE(service->Account(1000).blocked.count(500));
    auto* blocked = Tree("Contacts")->findFirstItemWithID(static_cast<uint32_t>(-2));
    ASSERT_NE(blocked, nullptr);
    bool listed = false;
    for (size_t i = 0; i < blocked->getItemCount(); ++i) listed |= blocked->getTreeItemFromIndex(i)->getID() == 500;
    EXPECT_TRUE(listed);
}

// Every way through an operation pauses the timers at its first box and resumes them only
// when its last box closes.
TEST_F(Friends, TimersResumeOnceAtTheEndOfEveryPath) {
    Create(lobby, false);
    SignOn();
    ShowImList(1);
    auto typeUid = [&](const char* text) {
        CEGUI::Window* field = FindWindow("TLMsgBox/MsgBox/Text");
        ASSERT_NE(field, nullptr);
        field->setText(text);
        gui.Step(200);
        Waiting([&] { gui.Click(FindWindow("TLMsgBox/MsgBox/OK")); });  // OK hands the field's text over
        gui.Step(10);
    };
    struct Case {
        const char* what;
        std::function<void()> start;
        std::vector<uint32_t> answers;
        const char* last;  // the text of the last box
    };
    const Case cases[] = {
        {"UID prompt left", [] { AddFriendPrompt(nullptr, 0xFFFFFFFFu); }, {kMsgBoxResultExit}, u8"点击这里输入"},
        {"confirmation left", [] { RemoveFriendPrompt(u"Ann(77)", 77); }, {kMsgBoxResultExit}, u8"将好友 Ann(77) 删除？"},
        {"failed check", [] { UnblockUserPrompt(u"Ann(77)", 77); }, {}, u8"该用户不在黑名单里"},
        {"wrong UID", [&] { BlockUserPrompt(nullptr, 0xFFFFFFFFu); typeUid("-5"); }, {}, u8"用户UID输入错误"},
        {"typed UID fails a check", [&] { AddFriendPrompt(nullptr, 0xFFFFFFFFu); typeUid("77"); }, {},
         u8"该用户已经是你的好友"},
        {"typed UID sent", [&] { AddFriendPrompt(nullptr, 0xFFFFFFFFu); typeUid("500"); }, {}, u8"好友添加请求发送成功"},
        {"confirmed and sent", [] { AddFriendPrompt(u"Stranger(500)", 500); }, {}, u8"好友添加请求发送成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        ASSERT_TRUE(BoxOpen());
        EXPECT_EQ(FinishOperation(c.answers), Utf8(c.last).c_str());
    }
}

// The local run's friend greets a user who signs on and answers what the user sends.
// Requests are in flight throughout, so the clock keeps to real time; the module's own
// schedule is moved on to its next status report instead of waiting half a minute for it.
TEST_F(Friends, LocalRunFriendGreetsAndAnswers) {
    service = stub::RegisterLocalRunIm(server);
    g_ownUserId = 10001;
    Create(lobby, false);
    SignOn();
    ShowImList(1);
    SetImChatActive(1);
    auto inRealTime = [&](const std::function<bool()>& done) { return steps.Until(done, 50); };
    const uint32_t friendId = stub::kLocalRunFriendId;
    ASSERT_TRUE(inRealTime([&] { return ImState().latestLineIds.count(friendId) != 0; }));
    ImState().tick = 4;  // the first report learns who is online
    ASSERT_TRUE(inRealTime([&] { return EntryText(Tree("Contacts"), friendId).find(u8"[空闲-]") != std::string::npos; }));
    ImState().tick = 64;  // the next one asks for the names of online friends
    ASSERT_TRUE(inRealTime([&] { return EntryText(Tree("Contacts"), friendId).find(u8"小林(10100)[空闲-]") == 0; }))
        << EntryText(Tree("Contacts"), friendId);
    ClickEntry(Tree("Contacts"), friendId);
    auto lines = [&] {
        std::string all;
        for (size_t i = 0; i < ChatLines()->getItemCount(); ++i)
            all += std::string(ChatLines()->getListboxItemFromIndex(i)->getText().c_str()) + "\n";
        return all;
    };
    EXPECT_EQ(lines(), Utf8(u8"你好！我是小林，有空一起玩吧。\n").c_str());
    ASSERT_EQ(SendImMessage(u"好的"), 0u);
    // The box shows what the contact sent: the greeting, then the answer.
    const std::string answered = Utf8(u8"你好！我是小林，有空一起玩吧。\n收到：好的\n").c_str();
    EXPECT_TRUE(inRealTime([&] { return lines() == answered; })) << lines();
}

}  // namespace
