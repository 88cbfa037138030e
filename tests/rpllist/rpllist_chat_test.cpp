// The replay list window's chat pane against the stand-in platform server: the lobby
// chat paged, sent and polled through the real network layer, the friends tab, and
// failed polls shown on the error line for at most one poll period.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "net/AccountMessages.h"
#include "net/ChatStore.h"
#include "net/LobbyMessages.h"
#include "net/MessageTable.h"
#include "net/ResultCode.h"
#include "net/ServerSlots.h"
#include "base/TextConv.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/rpllist/RplListTest.h"
#include "tests/support/StandInNet.h"
#include "tests/support/StepClock.h"
#include "tests/support/SteppedWaits.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ImInternal.h"

namespace {

using namespace rpltest;
using testsupport::Utf8;

class RplListChat : public RplListTest, protected testsupport::SteppedWaits {
protected:
    // Main-loop steps (at most 50 ms) on the test clock, which also drives the network
    // layer's timing.
    RplListChat() : SteppedWaits([this](uint32_t ms) { gui.Step(ms); }, nullptr, 50) {}
    void SetUp() override {
        RplListTest::SetUp();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        stub::RegisterDefaultHandlers(server);
        stub::RegisterAccountHandlers(server);
        stub::RegisterLobbyHandlers(server);
        ASSERT_TRUE(testsupport::ConnectToStandIn(server));
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
    }
    void TearDown() override {
        CloseRplListWindow();
        NetCleanup();
        server.Stop();
        LockNet();
        g_sessionId = -1;
        g_ownUserId = -1;
        UnlockNet();
        RplListTest::TearDown();
    }

    // Lines from the user straight through the network layer, as another window would.
    void SayLines(int count, const char* prefix) {
        uint32_t failed = 0;
        Blocking([&] {
            for (int i = 0; i < count; ++i) {
                const std::u16string line = Utf8ToU16(std::string(prefix) + std::to_string(i));
                failed += NetSendLobbyChat(line.c_str(), 1, nullptr, nullptr, 0, kDefaultTimeout);
            }
        });
        ASSERT_EQ(failed, 0u);
    }
    // Lines of the lobby store itself (system lines), so that pages fill predictably: the
    // polls leave them where they are.
    static void AddStoreLines(int count, const char* prefix) {
        LockNet();
        for (int i = 0; i < count; ++i) {
            const std::u16string line = Utf8ToU16(std::string(prefix) + std::to_string(i));
            AddSystemChatLine(line.c_str(), &g_lobbyChatStore);
        }
        UnlockNet();
    }
    static uint32_t PageCount() {
        uint32_t count = 0;
        LockNet();
        GetLobbyChatPageCount(&count);
        UnlockNet();
        return count;
    }
    void Send(const std::string& text) {
        RplListDlg::Find("RplListDlg/MsgToSend")->setText(Utf8(text));
        gui.Click(RplListDlg::Find("RplListDlg/Send"));
    }
    std::string PageNo() const { return Text("RplListDlg/MsgPageNo"); }
    std::string Chat() const { return Text("RplListDlg/ChatMsg"); }

    stub::PlatformServer server;
};

TEST_F(RplListChat, OnePageStaysOnBackAndSentLinesShowAtOnce) {
    CreateRplListWindow();
    EXPECT_EQ(PageNo(), "  1/  1");
    gui.Click(RplListDlg::Find("RplListDlg/MsgPrePage"));
    EXPECT_EQ(PageNo(), "  1/  1");
    EXPECT_EQ(g_rplListChatPage, -1);

    // The first update polled; the next regular poll is 4.5 s away.
    ASSERT_TRUE(StepUntil([&] { return g_rplListTick == 1 && g_rplListFresh == 0; }, 1));
    gui.Step(100);
    Send("hello replay");
    EXPECT_EQ(Text("RplListDlg/MsgToSend"), "");
    EXPECT_NE(Chat().find("hello replay"), std::string::npos);
    // A poll went out with the line: its answer comes before the next update.
    const uint32_t sentAt = platform::TickCount();
    EXPECT_TRUE(StepUntil([&] { return (g_rplListFresh & 1) != 0; }, 1));
    EXPECT_LT(platform::TickCount() - sentAt, kRplListUpdateMs);
    EXPECT_EQ(g_rplListTick, 1);
    EXPECT_TRUE(StepUntil([&] { return g_rplListFresh == 0; }, 10));
    EXPECT_NE(Chat().find("hello replay"), std::string::npos);
}

TEST_F(RplListChat, LinesOf99CharactersGoOut100AreRefused) {
    CreateRplListWindow();
    const std::string line100(100, 'x');
    Send(line100);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg1"), u8"发送消息长度错误");
    EXPECT_EQ(Text("RplListDlg/MsgToSend"), line100);
    Send("");
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg1"), u8"发送消息长度错误");
    const std::string line99 = std::string(98, 'y') + "z";
    Send(line99);
    EXPECT_EQ(Text("RplListDlg/MsgToSend"), "");
    EXPECT_NE(Chat().find(line99), std::string::npos);
}

TEST_F(RplListChat, PagingBackAndOnAndAnOlderPageKeepsItsText) {
    AddStoreLines(40, "line ");
    ASSERT_EQ(PageCount(), 3u);
    CreateRplListWindow();
    EXPECT_EQ(PageNo(), "  3/  3");
    std::string shown;
    for (const char* button : {"RplListDlg/MsgPrePage", "RplListDlg/MsgPrePage", "RplListDlg/MsgPrePage",
                               "RplListDlg/MsgNxtPage", "RplListDlg/MsgNxtPage"}) {
        gui.Click(RplListDlg::Find(button));
        shown += PageNo() + ",";
    }
    EXPECT_EQ(shown, "  2/  3,  1/  3,  1/  3,  2/  3,  3/  3,");

    gui.Click(RplListDlg::Find("RplListDlg/MsgPrePage"));
    const std::string older = Chat();
    AddStoreLines(15, "more ");
    ASSERT_EQ(PageCount(), 4u);
    EXPECT_TRUE(StepUntil([&] { return PageNo() == "  2/  4"; }));
    EXPECT_EQ(Chat(), older);
    gui.Click(RplListDlg::Find("RplListDlg/MsgNxtPage"));
    gui.Click(RplListDlg::Find("RplListDlg/MsgNxtPage"));
    EXPECT_EQ(PageNo(), "  4/  4");
    EXPECT_NE(Chat().find("more 14"), std::string::npos);
}

TEST_F(RplListChat, FriendsTabHidesPagingLobbyTabBringsTheNewestBack) {
    AddStoreLines(20, "line ");
    CreateRplListWindow();
    gui.Click(RplListDlg::Find("RplListDlg/MsgPrePage"));
    gui.Click(RplListDlg::Find("RplListDlg/MsgSelect/IM"));
    EXPECT_EQ(g_rplListChatTarget, 2);
    for (const char* p : {"RplListDlg/MsgPrePage", "RplListDlg/MsgNxtPage", "RplListDlg/MsgPageNo", "RplListDlg/ChatMsg"})
        EXPECT_FALSE(RplListDlg::Find(p)->isVisible()) << p;
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/IMChat")->isVisible());
    // Friend lines are not lobby lines: the text stays in the input.
    Send("to a friend");
    EXPECT_EQ(Text("RplListDlg/MsgToSend"), "to a friend");

    gui.Click(RplListDlg::Find("RplListDlg/MsgSelect/Chl"));
    EXPECT_EQ(g_rplListChatTarget, 1);
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/MsgPrePage")->isVisible());
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/IMChat")->isVisible());
    EXPECT_EQ(PageNo(), "  2/  2");
    EXPECT_NE(Chat().find("line 19"), std::string::npos);
}

// The friend list sets the tab's caption at every update: only a change draws the window.
TEST_F(RplListChat, AnUnchangedFriendsCaptionDrawsNothing) {
    CreateRplListWindow();
    CEGUI::GUIContext& context = CEGUI::System::getSingleton().getDefaultGUIContext();
    auto dirtyAfter = [&](uint8_t on) {
        CEGUI::System::getSingleton().renderAllGUIContexts();
        EXPECT_FALSE(context.isDirty());
        RplListDlg::SetImTabBlink(on);
        return context.isDirty();
    };
    dirtyAfter(0);
    EXPECT_FALSE(dirtyAfter(0));
    EXPECT_TRUE(dirtyAfter(1)) << "the caption blanks";
    EXPECT_FALSE(dirtyAfter(1));
    EXPECT_TRUE(dirtyAfter(0)) << "the caption comes back";
}

// While the window is open the friend panes live in its friends tab, in the simple view;
// closing it gives them back to the lobby.
TEST_F(RplListChat, HostsTheFriendPanesWhileOpen) {
    CEGUI::Window* lobby = FindWindow("Channel");
    for (const char* name : {"IMList", "IMCtrl", "IMChatMsg"})
        lobby->addChild(CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", name));
    SetupChannelImPanel();
    ASSERT_NE(FindWindow("Channel/IMList/IMList"), nullptr);

    CreateRplListWindow();
    EXPECT_EQ(FindWindow("Channel/IMList/IMList"), nullptr);
    for (const char* pane : {"RplListDlg/IMChat/IMList/IMList", "RplListDlg/IMChat/IMCtrl/IMCtrl",
                             "RplListDlg/IMChat/IMChatBox/IMChatBox"})
        EXPECT_NE(RplListDlg::Find(pane), nullptr) << pane;
    EXPECT_TRUE(ImState().simpleView);
    EXPECT_FALSE(ImState().listShown || ImState().chatActive);

    gui.Click(RplListDlg::Find("RplListDlg/MsgSelect/IM"));
    EXPECT_TRUE(ImState().listShown && ImState().chatActive);
    // The line goes to the friend panes, which refuse it while signed off: it stays.
    Send("to a friend");
    EXPECT_EQ(Text("RplListDlg/MsgToSend"), "to a friend");
    EXPECT_EQ(Text("RplListDlg/IMChat/IMChatBox/IMChatBox/ErrorMsg"), u8"好友系统未登录...");
    gui.Click(RplListDlg::Find("RplListDlg/MsgSelect/Chl"));
    EXPECT_FALSE(ImState().listShown || ImState().chatActive);

    CloseRplListWindow();
    EXPECT_NE(FindWindow("Channel/IMList/IMList"), nullptr);
    EXPECT_NE(FindWindow("Channel/IMChatMsg/IMChatBox"), nullptr);
    EXPECT_FALSE(ImState().simpleView);
    DestroyImWindows();
}

TEST_F(RplListChat, AFailedPollShowsItsTextUntilTheNextPoll) {
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = uint16_t(ResBadPassword);
    server.SetRule(MsgLobbyChatSync, refuse);
    CreateRplListWindow();
    ASSERT_TRUE(StepUntil([&] { return !Text("RplListDlg/RplList/ErrorMsg1").empty(); }, 10));
    server.ClearRules();
    const uint32_t shownAt = platform::TickCount();
    ASSERT_TRUE(StepUntil([&] { return Text("RplListDlg/RplList/ErrorMsg1").empty(); }, 10));
    EXPECT_LE(platform::TickCount() - shownAt, 5000u);
}

TEST_F(RplListChat, AFailedSendShowsItsText) {
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = uint16_t(ResRoomChatBarred);
    server.SetRule(MsgLobbyChat, refuse);
    CreateRplListWindow();
    Send("not allowed");
    EXPECT_EQ(Text("RplListDlg/MsgToSend"), "");
    EXPECT_TRUE(StepUntil([&] { return Text("RplListDlg/RplList/ErrorMsg1") == u8"已被禁止发言"; }, 10));
}

// The failure shown is the one the request ended with, even when another request stored
// its own result before the main thread got to show it.
TEST_F(RplListChat, TheErrorLineShowsTheFailureOfItsOwnRequest) {
    CreateRplListWindow();
    gui.Step(600);  // the first update and its poll
    SetResultCode(ResRoomChatBarred);
    RplListDlg::UpdateCB(1, nullptr);  // as the network thread completes a failed send
    SetResultCode(ResDuplicateRequest);  // another request fails meanwhile
    EXPECT_TRUE(StepUntil([&] { return !Text("RplListDlg/RplList/ErrorMsg1").empty(); }, 1));
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg1"), u8"已被禁止发言");
}

TEST_F(RplListChat, ScrolledUpReaderKeepsHisPlaceAtTheEndFollows) {
    SayLines(14, "line ");
    CreateRplListWindow();
    auto* box = dynamic_cast<CEGUI::MultiLineEditbox*>(RplListDlg::Find("RplListDlg/ChatMsg"));
    ASSERT_NE(box, nullptr);
    CEGUI::Scrollbar* bar = box->getVertScrollbar();
    ASSERT_GT(bar->getDocumentSize(), bar->getPageSize()) << "the page must scroll";
    bar->setScrollPosition(0.0f);
    SayLines(1, "new ");
    g_rplListTick = kRplListPollEvery - 1;  // the next update polls... after this one
    ASSERT_TRUE(StepUntil([&] { return Chat().find("new 0") != std::string::npos; }));
    EXPECT_EQ(bar->getScrollPosition(), 0.0f);

    bar->setScrollPosition(bar->getDocumentSize() - bar->getPageSize());
    SayLines(1, "newer ");
    ASSERT_TRUE(StepUntil([&] { return Chat().find("newer 0") != std::string::npos; }));
    EXPECT_FLOAT_EQ(bar->getScrollPosition(), bar->getDocumentSize() - bar->getPageSize());
}

}  // namespace
