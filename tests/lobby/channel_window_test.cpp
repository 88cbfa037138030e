// The channel window on the Null renderer, against the stand-in platform and web servers:
// creation with and without a channel and in each launch mode, closing, the room, user and
// replay lists with room pings, the failure countdown, the notice, the chat pane and the
// broadcast and exchange boxes.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/AccountMessages.h"
#include "net/ChatStore.h"
#include "net/MessageTable.h"
#include "net/ResultCode.h"
#include "net/UdpTransport.h"
#include "platform/Paths.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "stubs/platform-server/ChannelListScript.h"
#include "stubs/platform-server/PingAnswers.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "stubs/platform-server/StubBody.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/EntryWindowTest.h"
#include "tests/support/LayoutChecks.h"
#include "tests/support/SiteSettings.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/GameLoading.h"
#include "shell/WindowUtils.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/NetRplInternal.h"
#include "ui/game/PsnSetupDlg.h"
#include "ui/game/RplListDlg.h"
#include "ui/lobby/ChannelInternal.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/ChatPane.h"
#include "ui/lobby/ImInternal.h"
#include "web/OnlineConfigManager.h"
#include "web/CompanionPrograms.h"
#include "web/ActivityDlg.h"

namespace {

// The lobby asked the friends server for a sign-on (signed on, or its contacts request out).
bool IsImSignedOn() { return ImState().active || (ImState().pendingBits & kImContacts) != 0; }

using entrytest::Text;
using testsupport::Utf8;
namespace fs = std::filesystem;

// Shown as the game half of the lobby header; the room page test expects it before the server
// name, joined by a full-width colon.
constexpr char16_t kGameTitle[] = u"拳皇97";

class Lobby : public entrytest::EntryWindowTest {
protected:
    // The order matters: the web server must run before its settings are served, and the platform
    // server must run before the room-list script is registered on it and the log-in is sent.
    void SetUp() override {
        EntryWindowTest::SetUp();
        folder_ = entrytest::EnterTestFolder("lobby");
        ASSERT_TRUE(web.Start());
        testsupport::ServeSiteToSettings(web, site);
        StartPlatform(stub::DefaultAccountScript());
        rooms = stub::RegisterRoomListScript(server);
        // Blocking runs the log-in to its end. Any result other than 0 stops the test here, before
        // the lobby state below is set.
        ASSERT_EQ(Blocking([] { return NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
        // The slots a channel entry opens.
        for (int16_t slot = 1; slot < kServerSlotCount; ++slot) EnableServerSlot(slot, 1);
        // Any channel id other than -1 counts as entered. Tests that want no channel set -1, and
        // TearDown puts it back to -1.
        g_currentChannelId = 401;
        // Both records are reset whole, so that no field an earlier test wrote reaches this one.
        g_currentGame = CatalogueRow{};
        g_currentGame.displayName = kGameTitle;
        g_currentServer = ChannelEntry{};
        // 12 bytes are the six char16_t of the name, without a terminator. The terminator comes
        // from the zeroed record above. The header shows only the part before '#': the room page
        // test expects 甲服 alone.
        std::memcpy(g_currentServer.name, u"甲服#fix", 12);
        // Ten seconds in the past, so the first notice fetch is not held back by the five-second
        // spacing that the notice test checks.
        g_channelNoticeTick = gui.Clock().Now() - 10000;
        // The room page test checks that the first room-list request carries this mode.
        g_roomListMode = 2;
    }
    // The box is closed first so that closing the lobby finds no box over it. Timers a test left
    // paused are resumed before the window goes. The web server is stopped only after the base
    // TearDown has ended the platform side.
    void TearDown() override {
        if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultExit);
        ResumeTimers(0);
        CloseChannelWindow();
        g_currentChannelId = -1;
        EntryWindowTest::TearDown();
        web.Stop();
        entrytest::LeaveTestFolder(folder_);
    }

    // An unchecked cast. The caller must know the window exists and is a multi-column list, or the
    // result is unusable.
    CEGUI::MultiColumnList* List(const char* path) { return static_cast<CEGUI::MultiColumnList*>(FindWindow(path)); }
    std::string Cell(const char* list, unsigned row, unsigned column) {
        CEGUI::ListboxItem* item = List(list)->getItemAtGridReference(CEGUI::MCLGridRef(row, column));
        return item ? std::string(item->getText().c_str()) : std::string("<none>");
    }
    // Steps the lobby until its room list holds `rows` rows (after at least one redraw).
    bool RoomsShown(unsigned rows) {
        // The g_lobbyTick > 1 check keeps RoomsShown(0) from passing on the empty list that exists
        // before the first update has drawn anything. The 50 is the number of steps before giving
        // up.
        return StepUntil([&] { return FindWindow("Channel/RoomList") && List("Channel/RoomList")->getRowCount() == rows &&
                                      g_lobbyTick > 1; }, 50);
    }

    // Serves the site files and records each request, for the notice fetch counts.
    webstub::WebServer web;
    webstub::ProductSite site;
    // The fixture's handle to the scripted room list. Tests set its rows and read the requests it
    // has been asked.
    std::shared_ptr<stub::RoomListScript> rooms;
    fs::path folder_;
};

// A room row with a host port for pings and two players, 10010 and 10011. The room click test
// expects exactly these two ids to be picked.
stub::ScriptedRoomRow RoomRow(uint32_t id, const char16_t* name, uint8_t flags, uint16_t pingPort) {
    stub::ScriptedRoomRow r;
    r.roomId = id;
    r.name = name;
    r.flags = flags;
    r.hostPort = pingPort;
    r.text = u"新手";
    r.firstUser = 10010;
    r.secondUser = 10011;
    return r;
}

// With no channel, the lobby opens the game chooser, sets the failure countdown to 5 and asks for
// the friends sign-on. Its timed update does not run: over 1.5 s the tick stands and no room list
// is requested.
TEST_F(Lobby, WithoutAChannelTheChooserOpensAndTheUpdateStands) {
    g_currentChannelId = -1;
    CreateChannelWindow();
    EXPECT_TRUE(IsChsGameWindowOpen());
    EXPECT_EQ(g_lobbyFailCountdown, 5);
    EXPECT_TRUE(IsImSignedOn());
    const int32_t tick = g_lobbyTick;
    gui.Step(1500);
    EXPECT_EQ(g_lobbyTick, tick) << "no update runs";
    EXPECT_EQ(server.CountReceived(MsgRoomList), 0);
}

// ImState is cleared first, so the check below sees only what this creation asks of the friends
// server, not what the fixture's log-in left.
TEST_F(Lobby, LaunchModeOneOpensNoChooserAndSignsOnToNothing) {
    g_currentChannelId = -1;
    g_launchMode = kLaunchReplay;
    ImState() = ImWindowState{};
    CreateChannelWindow();
    EXPECT_FALSE(IsChsGameWindowOpen());
    EXPECT_FALSE(IsImSignedOn());
    EXPECT_TRUE(FindWindow("Channel/ChangeGame")->isDisabled());
    EXPECT_TRUE(FindWindow("Channel")->isVisible());
}

// Each case gives the expected number of leave-channel and logout messages. A leave is sent only
// with a channel entered, and a logout is sent except in the replay launch mode.
TEST_F(Lobby, ClosingLeavesTheChannelOnlyWhenEnteredAndLogsOutUnlessLaunchModeOne) {
    struct Case {
        int32_t channel;
        int32_t launchMode;
        int leaves, logouts;
    } cases[] = {{401, kLaunchOrdinary, 1, 1}, {-1, kLaunchOrdinary, 0, 1}, {401, kLaunchReplay, 1, 0}};
    for (const Case& c : cases) {
        for (int16_t slot = 0; slot < kServerSlotCount; ++slot) EnableServerSlot(slot, 1);  // as a new log-in does
        g_launchMode = c.launchMode;
        g_currentChannelId = c.channel;
        // With channel -1 the chooser opens too. It is dropped so that the close below meets only
        // the lobby.
        CreateChannelWindow();
        DiscardChsGameWindow();
        // The counts below then cover only what the close sends.
        server.ClearLog();
        CloseChannelWindow();
        EXPECT_FALSE(IsChannelWindowOpen());
        gui.Step(200);
        // Until the replies are handled too: a logout's reply that came after the next
        // case's log-in state would close its login slot and drop that case's logout.
        StepUntil([&] {
            return server.CountReceived(MsgLogout) >= c.logouts && server.CountReceived(MsgLeaveChannel) >= c.leaves &&
                   NetRequestsOutstanding() == 0;
        });
        // The extra steps let any further message arrive, so an extra leave or logout shows up as
        // a wrong count.
        gui.Step(200);
        EXPECT_EQ(server.CountReceived(MsgLeaveChannel), c.leaves) << c.channel << " " << c.launchMode;
        EXPECT_EQ(server.CountReceived(MsgLogout), c.logouts) << c.channel << " " << c.launchMode;
        // Closing resets the channel id in every case, including when none was entered.
        EXPECT_EQ(g_currentChannelId, -1);
    }
}

// Rows: a waiting room, a row with room id 0xFFFFFFFF, a quick-match row, a playing room and an
// empty kind-0 row. Only the waiting room may be pinged, and only once.
TEST_F(Lobby, RoomPageShowsRoomsAndQuickMatchPingsWaitingRoomsAndKeepsTheSelection) {
    stub::PingPorts hosts;
    // The waiting room's host answers after 30 ms, and the playing room's host is set up too. Its
    // received count shows that it is never pinged.
    const uint16_t waitingPort = hosts.Add({true, 30});
    const uint16_t playingPort = hosts.Add({true, 0});
    ASSERT_TRUE(hosts.Start());
    {
        stub::ScriptedRoomRow gone = RoomRow(0xFFFFFFFFu, u"不见", 0, waitingPort);
        stub::ScriptedRoomRow quick;
        // A kind-2 row is shown as a quick-match entry. With entryPlayers 3 it reads "[3人]速配" and
        // its cell is disabled.
        quick.kind = 2;
        quick.entryPlayers = 3;
        quick.entryFlags = 1;
        stub::ScriptedRoomRow empty;
        empty.kind = 0;
        rooms->SetRows({RoomRow(4001, u"快来玩", 0, waitingPort), gone, quick, RoomRow(4003, u"开打", 2, playingPort),
                        empty},
                       4);
    }
    CreateChannelWindow();
    // Five scripted rows give three shown ones: the 0xFFFFFFFF row and the kind-0 row are dropped.
    // The shown order keeps the script's order.
    ASSERT_TRUE(RoomsShown(3)) << "the row of room id -1 and the empty row are not shown";
    EXPECT_EQ(Cell("Channel/RoomList", 0, 0), u8"快来玩");
    EXPECT_EQ(Cell("Channel/RoomList", 1, 0), u8"[3人]速配");
    EXPECT_TRUE(List("Channel/RoomList")->getItemAtGridReference(CEGUI::MCLGridRef(1, 0))->isDisabled());
    // Row 2 is room 4003, the flags-2 room. Its second column reads "开始[1/2]".
    EXPECT_EQ(Cell("Channel/RoomList", 2, 1), u8"开始[1/2]");
    EXPECT_EQ(Text("Channel/RoomPageInfo"), "  1/  1");
    EXPECT_FALSE(FindWindow("Channel/FastJoin")->isDisabled()) << "a quick-match row in launch mode 9";
    EXPECT_EQ(Text("Channel/CurrServerAndGame"), u8"拳皇97：甲服");
    ASSERT_FALSE(rooms->Asked().empty());
    // Each request the script records is a pair whose second member is the list mode. The first
    // one carries the mode 2 set in SetUp.
    EXPECT_EQ(rooms->Asked().front().second, 2u) << "the lobby opens on list mode 2";

    // The waiting room's host answers after 30 ms; the time shows after the next redraw.
    ASSERT_TRUE(StepUntil([&] { return GetRoomPing(4001) >= 0; }, 20));
    // The row is selected before the redraw that shows the ping, so the checks below can see
    // whether the selection survives it.
    List("Channel/RoomList")->setItemSelectState(CEGUI::MCLGridRef(0, 0), true);
    // The fifth column shows "    ? ms" until a measured time has been drawn.
    ASSERT_TRUE(StepUntil([&] { return Cell("Channel/RoomList", 0, 4) != "    ? ms"; }, 100));
    EXPECT_EQ(hosts.Received(playingPort), 0) << "a playing room is never pinged";
    EXPECT_EQ(hosts.Received(waitingPort), 1) << "a measured room is not pinged again";
    ASSERT_NE(List("Channel/RoomList")->getFirstSelectedItem(), nullptr) << "the selection outlives the redraw";
    EXPECT_EQ(List("Channel/RoomList")->getFirstSelectedItem()->getText(), Utf8(u8"快来玩"));

    // Refreshes that bring the same rows leave the list as it is: an idle lobby draws nothing.
    const CEGUI::ListboxItem* shownItem = List("Channel/RoomList")->getItemAtGridReference(CEGUI::MCLGridRef(0, 0));
    const auto askedCount = [&] { return rooms->Asked().size(); };
    const size_t asked = askedCount();
    ASSERT_TRUE(StepUntil([&] { return askedCount() >= asked + 2; }, 50));
    EXPECT_EQ(List("Channel/RoomList")->getItemAtGridReference(CEGUI::MCLGridRef(0, 0)), shownItem);
    EXPECT_EQ(List("Channel/RoomList")->getFirstSelectedItem(), shownItem);

    // A click on the room asks for its two players and shows the user-information pane.
    CEGUI::MouseEventArgs click(FindWindow("Channel/RoomList"));
    // A click reads the selected row's two user ids and swaps the notice for the user-information
    // pane.
    FindWindow("Channel/RoomList")->fireEvent(CEGUI::Window::EventMouseClick, click, "");
    EXPECT_EQ(g_pickedUserId1, 10010u);
    EXPECT_EQ(g_pickedUserId2, 10011u);
    EXPECT_TRUE(FindWindow("Channel/Avatar1")->isVisible());
    EXPECT_FALSE(FindWindow("Channel/NoticeInfo")->isVisible());
    // The answers are written to the picked-user records under g_channelInfoLock, so the test
    // reads them under it too.
    ASSERT_TRUE(StepUntil([&] {
        std::lock_guard<CLock> lock(g_channelInfoLock);
        return g_pickedUserInfo1.userId == 10010u && g_pickedUserInfo2.userId == 10011u;
    }));
    hosts.Stop();
}

// Three kind-0 rows leave the page empty. The page counter still reads one of one, not one of
// zero, and quick join is disabled.
TEST_F(Lobby, AnEmptyPageReadsOneOfOneAndDisablesQuickJoin) {
    std::vector<stub::ScriptedRoomRow> empty(3);
    for (auto& r : empty) r.kind = 0;
    rooms->SetRows(empty, 0);
    CreateChannelWindow();
    // Two requests and a tick above 2 make sure that an update after the empty reply has run. The
    // short step after it lets the redraw finish.
    ASSERT_TRUE(StepUntil([&] { return rooms->Asked().size() >= 2 && g_lobbyTick > 2; }, 50));
    gui.Step(20);
    EXPECT_EQ(List("Channel/RoomList")->getRowCount(), 0u);
    EXPECT_EQ(Text("Channel/RoomPageInfo"), "  1/  1");
    EXPECT_TRUE(FindWindow("Channel/FastJoin")->isDisabled());
}

// Counted failures close the lobby on the fifteenth. Here 14 are counted, one chat-barred result
// is shown without counting, and the next counted one closes the lobby. The login window then
// shows the dropped-line text and is closed by the test.
TEST_F(Lobby, FifteenCountedFailuresCloseTheLobbyWithItsReason) {
    CreateChannelWindow();
    for (int i = 0; i < 14; ++i) Channel::InjectUpdateCBResult(Channel::TaskArg(1, ResRoomUnavailable));
    Channel::InjectUpdateCBResult(Channel::TaskArg(1, ResLobbyChatBarred));  // shown, not counted
    EXPECT_TRUE(IsChannelWindowOpen());
    EXPECT_EQ(Text("Channel/ErrorMsg"), std::string(U16ToUtf8(LookupResultText(ResLobbyChatBarred))));
    Channel::InjectUpdateCBResult(Channel::TaskArg(1, ResRoomUnavailable));
    EXPECT_FALSE(IsChannelWindowOpen());
    EXPECT_EQ(Text(kLoginErrorPath), u8"已掉线");
    CloseLoginWindow();
}

// A timed-out update keeps page 3. Any other failure goes back to page 0. No lobby window is
// created for this test.
TEST_F(Lobby, ATimeOutKeepsTheRoomPageAnyOtherFailureGoesBackToTheFirst) {
    const uint8_t context[8] = {4, 0, 0, 0, 2, 0, 0, 0};
    struct Case {
        uint32_t code;
        int32_t page;
    } cases[] = {{ResNetTimeout, 3}, {ResRoomUnavailable, 0}};
    for (const Case& c : cases) {
        g_roomPage = 3;
        SetResultCode(c.code);
        Channel::UpdateCB(1, context);
        EXPECT_EQ(g_roomPage.load(), c.page) << c.code;
    }
    // With no lobby open, the tasks that UpdateCB scheduled find nothing to change when they run.
    gui.Step(5);  // the scheduled tasks find no lobby and change nothing else
}

// One replay with three players, the second one empty. The players cell shows "->...<-", and its
// tooltip lists each player, with "[X]-XXXX-" in place of the empty one.
TEST_F(Lobby, ReplayRowsShowTheirPlayersAndAStandInForMore) {
    auto streams = stub::RegisterStreamHandlers(server);
    stub::StubWatchEntry three;
    three.watchId = 7;
    three.title = u"拳皇";
    three.players = {u"甲", u"", u"丙"};
    three.label = u"KOF";
    streams->AddWatchEntry(three);
    CreateChannelWindow();
    gui.Click(FindWindow("Channel/SwitchReplay"));
    EXPECT_TRUE(FindWindow("Channel/ReplayList")->isVisible());
    EXPECT_FALSE(FindWindow("Channel/RoomList")->isVisible());
    ASSERT_TRUE(StepUntil([&] { return List("Channel/ReplayList")->getRowCount() == 1; }, 50));
    EXPECT_EQ(Cell("Channel/ReplayList", 0, 1), "->...<-");
    CEGUI::ListboxItem* players = List("Channel/ReplayList")->getItemAtGridReference(CEGUI::MCLGridRef(0, 1));
    EXPECT_EQ(std::string(players->getTooltipText().c_str()), u8"[1]甲(100)\n[X]-XXXX-\n[3]丙(102)\n");
    EXPECT_EQ(Text("Channel/ReplayPageInfo"), "  1/  1");
}

// The lobby shows one pane at a time: every shown control lies inside the window, on top
// where the user points at it, over no other control.
void ExpectOnePane(const char* state) {
    // Three checks on one pane state. Every control lies inside the lobby, no two controls
    // overlap, and each visible control that takes input is the one hit at its own centre.
    CEGUI::Window* channel = FindWindow("Channel");
    ASSERT_NE(channel, nullptr);
    testsupport::ExpectInside(channel, state);
    for (const std::string& pair : testsupport::Overlaps(channel)) ADD_FAILURE() << state << ": " << pair << " overlap";
    std::vector<CEGUI::Window*> windows;
    testsupport::Collect(channel, windows);
    for (CEGUI::Window* w : windows) {
        if (!w->isEffectiveVisible() || !testsupport::TakesInput(w)) continue;
        const CEGUI::Rectf r = testsupport::ClosedArea(w);
        const CEGUI::Vector2f centre(r.left() + r.getWidth() / 2, r.top() + r.getHeight() / 2);
        // The second argument lets disabled windows be hit too, so a disabled control that covers
        // another still counts as covering it.
        CEGUI::Window* top = channel->getGUIContext().getRootWindow()->getTargetChildAtPosition(centre, true);
        // top->isAncestor(w) holds when w is an ancestor of top, so a hit on a child of w still
        // counts as reaching w.
        EXPECT_TRUE(top == w || (top && top->isAncestor(w)))
            << state << ": " << testsupport::PathOf(w) << " is covered by " << (top ? testsupport::PathOf(top) : "nothing");
    }
}

// Null-safe. Effective visibility also needs every parent to be shown, so a control inside a
// hidden pane reads as not shown.
bool Shown(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w && w->isEffectiveVisible();
}

// The four list switches and four right-hand pane switches. Each right-hand pane is checked with
// the rooms shown and with the replays shown, and each must stand alone.
TEST_F(Lobby, TheListSwitchesLeadBackAndForthAndEachPaneStandsAlone) {
    CreateChannelWindow();
    ASSERT_TRUE(RoomsShown(0));
    const char* const kSwitches[] = {"Channel/SwitchRoomRec", "Channel/SwitchRoomWaiting", "Channel/SwitchRoom",
                                     "Channel/SwitchReplay"};
    const char* const kRightPanes[] = {"Channel/SwitchOfficialNotice", "Channel/SwitchUserList",
                                       "Channel/SwitchIMList", "Channel/SwitchUserInfo"};
    for (const char* pane : kRightPanes) {
        gui.Click(FindWindow(pane));
        gui.Step(20);
        ExpectOnePane((std::string("rooms, ") + pane).c_str());
    }
    // Round r leaves the replays by kSwitches[r], so the two rounds exercise the recommended-room
    // and waiting-room switches as ways back.
    for (int round = 0; round < 2; ++round) {
        gui.Click(FindWindow("Channel/SwitchReplay"));
        gui.Step(20);
        for (const char* path : kSwitches) EXPECT_TRUE(Shown(path)) << "replay pane: " << path;
        for (const char* path : {"Channel/ReplayList", "Channel/ReplayName", "Channel/WatchMatch"})
            EXPECT_TRUE(Shown(path)) << path;
        for (const char* path : {"Channel/RoomList", "Channel/RoomName", "Channel/RoomUsrCnt", "Channel/EnptRoom",
                                 "Channel/CreateRoom", "Channel/JoinRoom", "Channel/FastJoin"})
            EXPECT_FALSE(Shown(path)) << "replay pane: " << path;
        for (const char* pane : kRightPanes) {
            gui.Click(FindWindow(pane));
            gui.Step(20);
            ExpectOnePane((std::string("replays, ") + pane).c_str());
        }
        // Each room mode leads back to the rooms.
        gui.Click(FindWindow(kSwitches[round]));
        gui.Step(20);
        for (const char* path : {"Channel/RoomList", "Channel/RoomName", "Channel/CreateRoom"})
            EXPECT_TRUE(Shown(path)) << "room pane: " << path;
        EXPECT_FALSE(Shown("Channel/ReplayList"));
        EXPECT_FALSE(Shown("Channel/ReplayName"));
        for (const char* path : kSwitches) EXPECT_TRUE(Shown(path)) << "room pane: " << path;
    }
}

// One replay row, one double click: the network replay window opens inside the lobby and hides the
// lobby's own controls. When it closes they return with the replay pane still chosen.
TEST_F(Lobby, AReplayRowOpensOnTheFirstDoubleClickAndItsWindowTakesTheLobbysPlace) {
    auto streams = stub::RegisterStreamHandlers(server);
    stub::StubWatchEntry entry;
    entry.watchId = 7;
    entry.title = u"拳皇";
    entry.players = {u"甲", u"乙"};
    entry.label = u"KOF";
    streams->AddWatchEntry(entry);
    CreateChannelWindow();
    // The first update sets the lists up. Switching to the replays before it could be undone by
    // it.
    ASSERT_TRUE(RoomsShown(0));  // after the first update's set-up
    gui.Click(FindWindow("Channel/SwitchReplay"));
    ASSERT_TRUE(StepUntil([&] { return List("Channel/ReplayList")->getRowCount() == 1; }, 50));

    // The user points at the row (the list shows its players), then double-clicks it.
    CEGUI::MultiColumnList* list = List("Channel/ReplayList");
    const CEGUI::Rectf inner = list->getUnclippedInnerRect().get();
    // A point inside the first data row: 30 px in from the left, 6 px below the header.
    const float x = inner.left() + 30, y = inner.top() + list->getListHeader()->getPixelSize().d_height + 6;
    // The pointer moves in from 2 px beside the point, with steps in between, so the list sees a
    // real move onto the row before the tooltip is read.
    gui.Step(100);
    gui.MoveMouse(x - 2, y);
    gui.Step(100);
    gui.MoveMouse(x, y);
    EXPECT_EQ(std::string(list->getTooltipText().c_str()), u8"[1]甲(100)\n[2]乙(101)\n");
    CEGUI::GUIContext& context = gui.Context();
    // CEGUI times the presses by the wall clock: with no time-out, a stall of this thread
    // between them cannot split the double click.
    const float timeout = context.getMouseButtonMultiClickTimeout();
    context.setMouseButtonMultiClickTimeout(0);
    for (int press = 0; press < 2; ++press) {
        context.injectMouseButtonDown(CEGUI::LeftButton);
        context.injectMouseButtonUp(CEGUI::LeftButton);
    }
    // The usual time-out is put back so that later clicks behave as normal.
    context.setMouseButtonMultiClickTimeout(timeout);
    ASSERT_NE(NetRplWindow("NetRplDlg"), nullptr) << "the double click opened the game";

    // The lobby's own windows give way to it, and come back as they were when it closes.
    for (const char* path : {"Channel/ChatMsg", "Channel/Send", "Channel/Exit", "Channel/ReplayList",
                             "Channel/SwitchReplay", "Channel/NoticeInfo", "Channel/MsgToSend"})
        EXPECT_FALSE(Shown(path)) << path;
    // The replay window sits under the lobby window, at Channel/NetRplDlg.
    EXPECT_TRUE(Shown("Channel/NetRplDlg/NetRpl/Exit"));
    CloseNetRplWindow();
    EXPECT_EQ(NetRplWindow("NetRplDlg"), nullptr);
    for (const char* path : {"Channel/ChatMsg", "Channel/Send", "Channel/Exit", "Channel/ReplayList",
                             "Channel/SwitchReplay", "Channel/MsgToSend"})
        EXPECT_TRUE(Shown(path)) << path;
    // The replay pane stays chosen after the close, so the room list stays hidden.
    EXPECT_FALSE(Shown("Channel/RoomList"));
}

// Each window that takes the lobby's place hides every lobby control while it is open, and
// at its close gives back the chat tab the user had chosen with that tab's pane alone: a
// typed line goes to the friend, never to the channel.
TEST_F(Lobby, AWindowOverTheLobbyGivesBackTheFriendTabWithItsPaneAlone) {
    // Each case opens a window over the lobby, names the control that must show while it is open,
    // and closes it again.
    struct Case {
        const char* name;
        void (*open)(testsupport::NullGui&);
        void (*close)();
        const char* kept;
    } cases[] = {
        {"replay list", [](testsupport::NullGui& gui) { gui.Click(FindWindow("Channel/WatchRpl")); }, CloseRplListWindow,
         "Channel/RplListDlg/RplList/Exit"},
        {"network replay", [](testsupport::NullGui&) { CreateNetRplWindow(); }, CloseNetRplWindow,
         "Channel/NetRplDlg/NetRpl/Exit"},
    };
    CreateChannelWindow();
    ASSERT_TRUE(RoomsShown(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The friend chat tab is chosen before the window opens. The close must give back this
        // tab.
        gui.Click(FindWindow("Channel/MsgSelect/IM"));
        ASSERT_TRUE(Shown("Channel/IMChatMsg"));
        c.open(gui);
        ASSERT_TRUE(Shown(c.kept));
        for (const char* path : {"Channel/ChatMsg", "Channel/IMChatMsg", "Channel/Send", "Channel/MsgToSend",
                                 "Channel/MsgSelect", "Channel/RoomList", "Channel/Exit", "Channel/WatchRpl"})
            EXPECT_FALSE(Shown(path)) << "covered: " << path;
        c.close();
        EXPECT_FALSE(Shown(c.kept));
        EXPECT_TRUE(Shown("Channel/IMChatMsg"));
        EXPECT_FALSE(Shown("Channel/ChatMsg")) << "one chat pane";
        EXPECT_FALSE(Shown("Channel/MsgPrePage"));
        EXPECT_TRUE(lobby::IsSelected("Channel/MsgSelect/IM"));
        EXPECT_FALSE(lobby::IsSelected("Channel/MsgSelect/Chl"));
        // The friends chat, not the channel chat, is the one active after the close.
        EXPECT_TRUE(ImState().chatActive);
        ExpectOnePane(c.name);

        // The line is the friend pane's: refused there while signed off, and kept.
        server.ClearLog();
        FindWindow("Channel/MsgToSend")->setText("for a friend");
        gui.Click(FindWindow("Channel/Send"));
        // The refused line stays in the box, and no lobby chat message reaches the server within
        // 600 ms.
        EXPECT_EQ(Text("Channel/MsgToSend"), "for a friend");
        EXPECT_EQ(Text("Channel/IMChatMsg/IMChatBox/ErrorMsg"), u8"好友系统未登录...");
        gui.Step(600);
        EXPECT_EQ(server.CountReceived(MsgLobbyChat), 0);
        // Emptied so that the next case starts with no typed line.
        FindWindow("Channel/MsgToSend")->setText("");
    }
}

// Trees whose root bears this name anywhere, also one that no parent holds (a layout's
// parts may bear its root's name too).
int TreesNamed(const char* name) {
    // Every window the WindowManager holds is walked, attached or not. A window counts only when
    // no ancestor bears the same name. For example, GameSetup holding its own GameSetup part
    // counts once.
    int n = 0;
    for (auto it = CEGUI::WindowManager::getSingleton().getIterator(); !it.isAtEnd(); ++it) {
        const CEGUI::Window* w = it.getCurrentValue();
        if (w->getName() != name) continue;
        bool inner = false;
        for (const CEGUI::Window* up = w->getParent(); up && !inner; up = up->getParent()) inner = up->getName() == name;
        n += inner ? 0 : 1;
    }
    return n;
}

// A button is pressed when the pointer over its middle reaches it (nothing covers it).
bool Reachable(testsupport::NullGui& gui, CEGUI::Window* button) {
    // A hidden or disabled button is never reachable.
    if (!button || !button->isEffectiveVisible() || button->isEffectiveDisabled()) return false;
    const CEGUI::Rectf r = button->getUnclippedOuterRect().get();
    const CEGUI::Vector2f centre(r.left() + r.getWidth() / 2, r.top() + r.getHeight() / 2);
    // Disabled windows are not hit here, and only the button itself counts: a hit on one of its
    // children gives false.
    return gui.Root()->getTargetChildAtPosition(centre) == button;
}

// The activity and download windows look for their files in the program folder: the shipped
// layouts and image sets, and an activity image set of the test's own. Whatever stays open
// closes with it.
class WindowFiles {
public:
    // Built in the test's own folder. The layouts are linked as one folder, the image sets file by
    // file. The activity set is written here, with a copy of the replay image as its picture.
    WindowFiles() {
        fs::create_directories("guidata/imagesets");
        fs::create_directory_symlink(fs::path(TOLVEX_BIN_DIR) / "guidata/layouts", "guidata/layouts");
        for (const fs::directory_entry& file : fs::directory_iterator(fs::path(TOLVEX_BIN_DIR) / "guidata/imagesets"))
            if (file.path().stem() != "TvxAct")  // a local run may have fetched one; this test writes its own
                fs::create_symlink(file.path(), fs::path("guidata/imagesets") / file.path().filename());
        fs::copy_file(fs::path(TOLVEX_BIN_DIR) / "guidata/imagesets/NetRpl.png", "guidata/imagesets/TvxAct.png");
        // A one-image set: "bk", 32 by 32, at the picture's corner.
        std::ofstream("guidata/imagesets/TvxAct.imageset")
            << "<?xml version=\"1.0\" ?>\n<Imageset name=\"TvxAct\" imagefile=\"TvxAct.png\" version=\"2\">\n"
               "  <Image name=\"bk\" xPos=\"0\" yPos=\"0\" width=\"32\" height=\"32\" />\n</Imageset>\n";
        // The cast assumes the default resource provider, the only kind whose group directories
        // can be set.
        resources_ = static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
        // The shipped folder is kept so the destructor can put it back.
        shipped_ = resources_->getResourceGroupDirectory("imagesets");
        // The trailing slash matters: the provider puts the group folder and the file name
        // together as they stand.
        resources_->setResourceGroupDirectory("imagesets", (fs::current_path() / "guidata/imagesets/").string().c_str());
        ConfigureActivity(true);
    }
    // Open windows close while their image folder is still in place. The online configuration is
    // emptied under its lock, as the writers elsewhere take it.
    ~WindowFiles() {
        CloseActivityWindow();
        CloseBrixDlWindow();
        ClosePlatformDlWindow();
        resources_->setResourceGroupDirectory("imagesets", shipped_);
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        g_onlineConfig = OnlineConfig();
    }
    // Without its image set in the online configuration the activity window does not open.
    static void ConfigureActivity(bool on) {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        g_onlineConfig = OnlineConfig();
        if (on) g_onlineConfig.activityImagesetFile = u"TvxAct.imageset";
        g_onlineConfig.activityCount = 0;
    }

private:
    CEGUI::DefaultResourceProvider* resources_ = nullptr;
    CEGUI::String shipped_;
};

// Each lobby button that opens a window, pressed again while its window is open, keeps that
// one window, open and whole, and nothing throws. The dialogs beside the lobby's buttons
// leave their button in reach; the windows that cover the lobby leave it out of reach.
TEST_F(Lobby, EachWindowButtonPressedTwiceKeepsOneWindow) {
    // Restore is declared after files, so its destructor runs first: the avatar sets go before the
    // window files are removed.
    WindowFiles files;
    struct Restore {
        ~Restore() {
            for (const char* set : {"Avatar", "AvatarAdd", "AvaBgMel", "AvaBgMelAdd"})
                CEGUI::ImageManager::getSingleton().destroyImageCollection(set);
        }
    } restore;

    const struct {
        const char* button;
        const char* window;  // the window's root, under the lobby
        void (*close)();
        // The dialogs beside the buttons leave their button reachable, while the windows that
        // cover the lobby leave it out of reach.
        bool pressedAgain;  // the button stays in reach while its window is open
    } cases[] = {
        {"Channel/Activity", "ActivityDlg", CloseActivityWindow, true},
        {"Channel/SetupGame", "GameSetup", CloseGameSetupWindow, false},
        {"Channel/SetupPerson", "PsnSetupDlg", ClosePsnSetupWindow, false},
        {"Channel/WatchRpl", "RplListDlg", CloseRplListWindow, false},
        {"Channel/QZDownLoad", "PlatformDl", ClosePlatformDlWindow, true},
        {"Channel/BrixDownLoad", "BrixDl", CloseBrixDlWindow, true},
    };
    // The avatar pictures of the personal settings.
    for (const char* set : {"Avatar", "AvatarAdd", "AvaBgMel", "AvaBgMelAdd"}) {
        // Each set is destroyed first, so the load never meets an image collection that already
        // bears its name.
        CEGUI::ImageManager::getSingleton().destroyImageCollection(set);
        CEGUI::ImageManager::getSingleton().loadImageset(CEGUI::String(set) + ".imageset");
    }
    CreateChannelWindow();
    ASSERT_TRUE(RoomsShown(0));
    // Log lines are read after the last case, and only from here on.
    gui.ClearLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const std::string path = std::string("Channel/") + c.window;
        gui.Click(FindWindow(c.button));
        gui.Step(600);
        ASSERT_NE(FindWindow(path.c_str()), nullptr);
        CEGUI::Window* opened = FindWindow(path.c_str());
        // Checked as a precondition: a case whose window covered its button, or failed to, would
        // make the second press below test something else.
        ASSERT_EQ(Reachable(gui, FindWindow(c.button)), c.pressedAgain);
        if (c.pressedAgain) {
            gui.Click(FindWindow(c.button));
            gui.Step(600);
        }
        // A second window of the same name would either replace the first at this path or add a
        // second tree, which TreesNamed counts.
        EXPECT_EQ(FindWindow(path.c_str()), opened) << "the first window stays open";
        EXPECT_EQ(TreesNamed(c.window), 1);
        c.close();
        EXPECT_EQ(TreesNamed(c.window), 0);
        gui.Step(600);
    }
    // Late answers to the windows' requests still arrive and are handled before the log is read.
    gui.Step(1000);  // late answers to what the windows asked
    for (const std::string& line : gui.LogLines()) EXPECT_EQ(line.find("Exception"), std::string::npos) << line;
}

// A button whose window cannot open (no activity configured, the download window's files
// missing from the program folder) leaves the lobby updating: its room list still follows
// the server, and it answers again after each press.
TEST_F(Lobby, AButtonWhoseWindowDoesNotOpenLeavesTheLobbyUpdating) {
    {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        // With no activity image set, the activity window cannot open.
        g_onlineConfig = OnlineConfig();  // no activity image set
    }
    // The download windows read their files from the test folder, which must hold no guidata, so
    // those windows cannot open.
    ASSERT_FALSE(fs::exists("guidata")) << "the download windows find their files in the program folder";
    CreateChannelWindow();
    ASSERT_TRUE(RoomsShown(0));
    for (const char* button : {"Channel/Activity", "Channel/QZDownLoad", "Channel/BrixDownLoad"}) {
        SCOPED_TRACE(button);
        gui.Click(FindWindow(button));
        gui.Step(20);
        // After each press, the lobby must ask for its room list at least once more within 50
        // steps.
        const size_t asked = rooms->Asked().size();
        ASSERT_TRUE(StepUntil([&] { return rooms->Asked().size() >= asked + 1; }, 50))
            << "the lobby stopped asking for its room list after the press";
    }
    // And what it asks for reaches the window.
    rooms->SetRows({RoomRow(4100, u"又一间", 0, 0)}, 1);
    EXPECT_TRUE(StepUntil([&] {
        return List("Channel/RoomList")->getRowCount() == 1 && Cell("Channel/RoomList", 0, 0) == std::string(u8"又一间");
    }, 50));
}

// 活动 pressed while a download window holds the lobby's update: the update stays held until
// the download window closes too, whether the activity window opened and closed first or
// never opened, and the press leaves the failure countdown as it stood.
TEST_F(Lobby, ActivityOverADownloadWindowHoldsTheUpdateUntilTheLastWindowCloses) {
    WindowFiles files;
    CreateChannelWindow();
    ASSERT_TRUE(RoomsShown(0));
    // The lobby asks nothing for a while and its update does not run.
    auto held = [&](const char* what) {
        const int32_t tick = g_lobbyTick;
        const size_t asked = rooms->Asked().size();
        gui.Step(1500);
        EXPECT_EQ(g_lobbyTick, tick) << what;
        EXPECT_EQ(rooms->Asked().size(), asked) << what;
    };
    // Within 50 steps at least one new room-list request.
    auto runsAgain = [&](const char* what) {
        const size_t asked = rooms->Asked().size();
        EXPECT_TRUE(StepUntil([&] { return rooms->Asked().size() >= asked + 1; }, 50)) << what;
    };

    {
        SCOPED_TRACE("over the running lobby");
        // Set to a distinct value so any change made by the activity press would show.
        g_lobbyFailCountdown = 12;  // three failed answers
        gui.Click(FindWindow("Channel/Activity"));
        ASSERT_TRUE(IsActivityWindowOpen());
        EXPECT_EQ(g_lobbyFailCountdown, 12) << "活动 leaves the countdown";
        held("the activity window holds the update");
        CloseActivityWindow();
        runsAgain("the update runs once the activity window closed");
    }
    // The activity press over a download window is run twice: once with the activity window able
    // to open, and once without its image set.
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "the activity window opens" : "the activity window does not open");
        WindowFiles::ConfigureActivity(opens);
        gui.Click(FindWindow("Channel/QZDownLoad"));
        ASSERT_TRUE(IsPlatformDlWindowOpen());
        const int32_t countdown = g_lobbyFailCountdown;
        // The activity button lies beside the download window, so the press reaches it.
        ASSERT_TRUE(Reachable(gui, FindWindow("Channel/Activity"))) << "beside the download window";
        gui.Click(FindWindow("Channel/Activity"));
        EXPECT_EQ(IsActivityWindowOpen(), opens);
        EXPECT_EQ(g_lobbyFailCountdown, countdown) << "活动 leaves the countdown";
        held("after 活动 over the download window");
        if (opens) {
            CloseActivityWindow();
            // The activity window closing first must not release the update the download window
            // holds.
            held("the download window still stands over the lobby");
        }
        ClosePlatformDlWindow();
        runsAgain("the update runs once the download window closed");
    }
}

// A box that came up over the lobby while a window or dialog stood over it (a friend's
// request) stays on top when that window closes and through the lobby's first update
// after it: the lobby and the closing window take the input where they stand.
TEST_F(Lobby, ABoxOverTheLobbyStaysOnTopWhenTheWindowUnderItCloses) {
    struct Case {
        const char* name;
        const char* open;
        void (*close)();
    } cases[] = {
        {"replay list", "Channel/WatchRpl", CloseRplListWindow},
        {"network replay", nullptr, CloseNetRplWindow},
        {"game set-up", "Channel/SetupGame", CloseGameSetupWindow},
        {"personal settings", "Channel/SetupPerson", ClosePsnSetupWindow},
    };
    CreateChannelWindow();
    ASSERT_TRUE(RoomsShown(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.open)
            gui.Click(FindWindow(c.open));
        else
            CreateNetRplWindow();
        gui.Step(600);
        bool closed = false;
        // The close callback gets the context value back and sets the test's flag through it. The
        // flag shows that the OK click reached the box.
        ShowMsgBox(FindWindow("Channel"), u"好友", u"小林请求加为好友", nullptr, 0, kMsgBoxOk, -1, -1,
                   [](uint32_t, uintptr_t context) { *reinterpret_cast<bool*>(context) = true; },
                   reinterpret_cast<uintptr_t>(&closed));
        c.close();
        const int32_t tick = g_lobbyTick;
        // A tick more than one past the captured value means the first update after the close has
        // run.
        ASSERT_TRUE(StepUntil([&] { return g_lobbyTick > tick + 1; }, 50));
        CEGUI::Window* ok = FindWindow("TLMsgBox/MsgBox/OK");
        ASSERT_NE(ok, nullptr);
        const CEGUI::Rectf r = ok->getUnclippedOuterRect().get();
        const CEGUI::Vector2f centre(r.left() + r.getWidth() / 2, r.top() + r.getHeight() / 2);
        // Disabled windows may be hit too, so a disabled window lying over the box would still
        // fail the check.
        CEGUI::Window* top = gui.Context().getRootWindow()->getTargetChildAtPosition(centre, true);
        EXPECT_TRUE(top == ok || (top && top->isAncestor(ok)))
            << "covered by " << (top ? testsupport::PathOf(top) : "nothing");
        gui.Click(ok);
        EXPECT_TRUE(closed);
        // The box is closed in any case, so that the next case starts with none open.
        if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultOk);
    }
}

// A lobby button whose cool-down ends while the game set-up dialog stands over the lobby
// is enabled where it lies, under the dialog, which keeps the clicks.
TEST_F(Lobby, AButtonCoolDownEndsUnderTheDialogOverTheLobby) {
    CreateChannelWindow();
    ASSERT_TRUE(RoomsShown(0));
    StartButtonCooldowns();
    CEGUI::Window* button = FindWindow("Channel/JoinRoom");
    // Disabled by hand first, so the cool-down's re-enabling is what the step loop waits for.
    button->setEnabled(false);
    AddButtonCooldown(button, 2);
    gui.Click(FindWindow("Channel/SetupGame"));
    CEGUI::Window* dialog = FindWindow("Channel/GameSetup/GameSetup");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(StepUntil([&] { return !button->isDisabled(); }, 50));
    const CEGUI::Rectf r = button->getUnclippedOuterRect().get();
    const CEGUI::Vector2f centre(r.left() + r.getWidth() / 2, r.top() + r.getHeight() / 2);
    // A precondition: if the dialog did not cover the button's centre, the hit test below would
    // prove nothing.
    ASSERT_TRUE(dialog->getUnclippedOuterRect().get().isPointInRect(centre)) << "the dialog covers the button";
    CEGUI::Window* top = gui.Context().getRootWindow()->getTargetChildAtPosition(centre, true);
    EXPECT_TRUE(top && (top == dialog || top->isAncestor(dialog)))
        << "the button rose over the dialog: " << (top ? testsupport::PathOf(top) : "nothing");
    gui.Click(FindWindow("Channel/GameSetup/GameSetup/Cancel"));
    // The cool-down timer is removed so it does not outlive the test.
    RemoveTimer(TickButtonCooldowns, 0);
}

// "公告获取中" stands until the notice arrives. Text parsing is off, so the bracketed line is shown as
// written instead of being read as markup.
TEST_F(Lobby, TheNoticeIsFetchedOnceIn5sAndShownAsPlainText) {
    CreateChannelWindow();
    ASSERT_TRUE(StepUntil([&] { return Text("Channel/NoticeInfo") != u8"公告获取中"; }, 20));
    EXPECT_EQ(Text("Channel/NoticeInfo"), u8"今晚八点比赛\n[请准时参加]");
    EXPECT_FALSE(FindWindow("Channel/NoticeInfo")->isTextParsingEnabled());
    // Requests for the notice so far. Switching panes within five seconds must add none.
    const size_t fetched = web.RequestsTo(site.webBasePath + "/notice.txt").size();
    gui.Click(FindWindow("Channel/SwitchUserList"));
    EXPECT_FALSE(FindWindow("Channel/NoticeInfo")->isVisible());
    EXPECT_TRUE(FindWindow("Channel/UserList")->isVisible());
    gui.Click(FindWindow("Channel/SwitchOfficialNotice"));
    EXPECT_TRUE(FindWindow("Channel/NoticeInfo")->isVisible());
    gui.Step(100);
    EXPECT_EQ(web.RequestsTo(site.webBasePath + "/notice.txt").size(), fetched) << "within 5 s of the last fetch";
    // Past the five seconds, the next switch back to the notice fetches it once more.
    gui.Step(5000);
    gui.Click(FindWindow("Channel/SwitchUserList"));
    gui.Click(FindWindow("Channel/SwitchOfficialNotice"));
    ASSERT_TRUE(StepUntil([&] { return web.RequestsTo(site.webBasePath + "/notice.txt").size() == fetched + 1; }));
}

// The context carries the user id that was asked for. An answer is kept only when that id matches
// the current pick in g_pickedUserId1.
TEST_F(Lobby, ALatePickedUserAnswerIsIgnored) {
    CreateChannelWindow();
    g_pickedUserId1 = 10011;
    // 0xFFFFFFFF marks the record as absent. It must stay so after the late answer below.
    g_pickedUserInfo1.userId = 0xFFFFFFFFu;
    UserInfo late{};
    late.userId = 10010;
    const uint32_t asked = 10010;
    const std::vector<uint8_t> context = MakeContextBlob(&asked, 4);
    // The answer asked for 10010, while the pick is now 10011, so it is dropped.
    Channel::OnPickedUserInfo1(0, context.data(), late);
    EXPECT_EQ(g_pickedUserInfo1.userId, 0xFFFFFFFFu);
    // A failed answer for the current pick marks the slot absent even when the record it
    // carries is another user's.
    const uint32_t current = 10011;
    const std::vector<uint8_t> now = MakeContextBlob(&current, 4);
    UserInfo answer{};
    answer.userId = 10011;
    // Result 0 for the current pick stores the record.
    Channel::OnPickedUserInfo1(0, now.data(), answer);
    EXPECT_EQ(g_pickedUserInfo1.userId, 10011u);
    // A nonzero result for the current pick marks the slot absent, even though the record it
    // carries is 10010's.
    Channel::OnPickedUserInfo1(1, now.data(), late);
    EXPECT_EQ(g_pickedUserInfo1.userId, 0xFFFFFFFFu);
}

// The broadcast tab first shows a notice box and sets chat mode 2. Timers stand while the box is
// open and run again within 600 ms of OK.
TEST_F(Lobby, TheBroadcastTabPausesTheLobbyUntilItsNoticeCloses) {
    CreateChannelWindow();
    gui.Step(600);
    gui.Click(FindWindow("Channel/MsgSelect/Bcast"));
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_EQ(g_lobbyChatMode, 2u);
    const int32_t tick = g_lobbyTick;
    gui.Step(1500);
    EXPECT_EQ(g_lobbyTick, tick) << "channel 0 stands while the box is open";
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    EXPECT_FALSE(IsMsgBoxOpen());
    gui.Step(600);
    EXPECT_GT(g_lobbyTick, tick);
}

// Length checks on ASCII text, where bytes and characters agree. An empty line and one of 100
// characters are refused with the line kept, while 99 are sent, and the sent line shows in the
// chat at once.
TEST_F(Lobby, SendingChecksTheLengthAndShowsTheOwnLineAtOnce) {
    CreateChannelWindow();
    gui.Step(600);
    struct Case {
        std::string text;
        bool sent;
    } cases[] = {{"", false}, {std::string(100, 'x'), false}, {std::string(99, 'y'), true}};
    // ErrorMsg is emptied each time, so a refusal text can only come from this case.
    for (const Case& c : cases) {
        FindWindow("Channel/ErrorMsg")->setText("");
        FindWindow("Channel/MsgToSend")->setText(Utf8(c.text));
        gui.Click(FindWindow("Channel/Send"));
        if (c.sent) {
            EXPECT_EQ(Text("Channel/MsgToSend"), "");
            EXPECT_NE(Text("Channel/ChatMsg").find(c.text), std::string::npos);
        } else {
            EXPECT_EQ(Text("Channel/ErrorMsg"), u8"发送消息长度错误") << c.text.size();
            EXPECT_EQ(Text("Channel/MsgToSend"), c.text) << "the input is kept";
        }
    }
}

TEST_F(Lobby, ExchangeAsksTheAmountAndReportsTheCoins) {
    CreateChannelWindow();
    gui.Step(600);
    auto amountQuestion = [&] {
        gui.Click(FindWindow("Channel/Exchange"));
        // The question is recognised by the start of its caption, so the exchange press must have
        // led to the amount box.
        return StepUntil([&] { return Text("TLMsgBox/MsgBox/Caption").find(u8"请输入要兑换的金币数1-1000") == 0; });
    };
    auto answer = [&](const char* text) {
        FindWindow("TLMsgBox/MsgBox/Text")->setText(Utf8(text));
        gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    };
    for (const char* refused : {"1001", "0", "-1", "a", ""}) {
        ASSERT_TRUE(amountQuestion()) << refused;
        answer(refused);
        EXPECT_EQ(Text("TLMsgBox/MsgBox/Text"), u8"金币输入错误\n") << refused;
        gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
        EXPECT_FALSE(IsMsgBoxOpen());
    }
    // None of the refused amounts reached the server.
    const int sent = server.CountReceived(MsgExchangeCoins);
    EXPECT_EQ(sent, 0);
    ASSERT_TRUE(amountQuestion());
    answer("1000");
    ASSERT_TRUE(StepUntil([&] { return Text("TLMsgBox/MsgBox/Caption") == u8"兑换结果"; }));
    EXPECT_EQ(Text("TLMsgBox/MsgBox/Text"), u8"获得了1000000铜板\n");
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    const int32_t tick = g_lobbyTick;
    gui.Step(600);
    EXPECT_GT(g_lobbyTick, tick) << "the timers run again";
    // The balance is spent now: the next exchange is refused before any amount.
    gui.Click(FindWindow("Channel/Exchange"));
    // This time the refusal comes before any amount is asked.
    ASSERT_TRUE(StepUntil([&] { return Text("TLMsgBox/MsgBox/Text") == u8"金币不足，请充值\n"; }));
}

// The lobby is built from a copy of the shipped layout without ten optional windows. Creation,
// disabling the buttons, the update and a list click must all run without them.
TEST_F(Lobby, ALayoutWithoutTheOptionalWindowsStillRuns) {
    // The shipped layout less every window the lobby treats as optional.
    const fs::path layouts = fs::current_path() / "layouts";
    fs::create_directories(layouts);
    std::ifstream in(fs::path(TOLVEX_BIN_DIR) / "guidata/layouts/Channel.layout");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"FastJoin", "FindRpl", "SwitchUserInfo", "QZDownLoad", "LiveStreaming", "BBS",
                             "Activity", "WWQZ", "Lottery", "BrixDownLoad"}) {
        // Each name must be in the shipped layout, or the assertion stops the test.
        const size_t at = text.find(std::string("name=\"") + name + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t begin = text.rfind("<Window", at);
        // Plus 9, the length of "</Window>". The cut ends at the first closing tag after the name,
        // so each removed window must hold no child windows.
        const size_t end = text.find("</Window>", at) + 9;
        text.erase(begin, end - begin);
    }
    std::ofstream(layouts / "Channel.layout") << text;
    auto* resources = static_cast<CEGUI::DefaultResourceProvider*>(
        CEGUI::System::getSingleton().getResourceProvider());
    const CEGUI::String shipped = resources->getResourceGroupDirectory("layouts");
    // The layout is read from this folder only for the creation below, and the shipped folder is
    // put back right after it.
    resources->setResourceGroupDirectory("layouts", layouts.string() + "/");
    CreateChannelWindow();
    resources->setResourceGroupDirectory("layouts", shipped);
    ASSERT_TRUE(IsChannelWindowOpen());
    EXPECT_EQ(FindWindow("Channel/FastJoin"), nullptr);
    // Disabling the buttons must step over the ones the layout lacks.
    Channel::DisableButtons();
    EXPECT_TRUE(FindWindow("Channel/CreateRoom")->isDisabled());
    rooms->SetRows({RoomRow(4001, u"快来玩", 2, 0)});
    ASSERT_TRUE(RoomsShown(1)) << "the update runs without them";
    gui.Click(FindWindow("Channel/RoomList"));
}

TEST_F(Lobby, AFailedBroadcastShowsItsOwnResultAndReturnsToChannelChat) {
    server.SetHandler(MsgBroadcast, [](const stub::ReceivedRequest&) {
        return stub::Reply{stub::RefusalOf(MsgBroadcast, 2), {}};
    });
    CreateChannelWindow();
    gui.Step(600);
    gui.Click(FindWindow("Channel/MsgSelect/Bcast"));
    // The first OK closes the price notice shown when the tab is chosen. The second OK closes the
    // cost box that comes after Send.
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));  // the price notice
    FindWindow("Channel/MsgToSend")->setText(Utf8(u8"大家好"));
    gui.Click(FindWindow("Channel/Send"));
    ASSERT_EQ(Text("TLMsgBox/MsgBox/Text"), std::string(u8"一次需要10个铜板\n"));
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    // Another failure on this thread meanwhile: the box still names the broadcast's own.
    SetResultCode(ResLobbyChatBarred);
    ASSERT_TRUE(StepUntil([&] { return Text("TLMsgBox/MsgBox/Caption") == u8"错误"; }));
    EXPECT_EQ(Text("TLMsgBox/MsgBox/Text"), U16ToUtf8(LookupResultText(ResBroadcastNoCoins)) + "\n");
    EXPECT_EQ(g_lobbyChatMode, 0u) << "back on channel chat";
    EXPECT_EQ(Text("Channel/MsgToSend"), u8"大家好") << "the typed text stays";
    // The timers stand until the error box closes, then run again.
    const int32_t tick = g_lobbyTick;
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    gui.Step(600);
    EXPECT_GT(g_lobbyTick, tick) << "the timers run again";
}

// In the match-service launch the lobby is hidden and set for a private room. Its buttons are
// disabled, except Exit.
TEST_F(Lobby, TheMatchServiceLaunchHidesTheLobbyWithItsButtonsOff) {
    g_launchMode = kLaunchMatchService;
    CreateChannelWindow();
    EXPECT_FALSE(FindWindow("Channel")->isVisible());
    EXPECT_TRUE(static_cast<CEGUI::ToggleButton*>(FindWindow("Channel/EnptRoom"))->isSelected());
    EXPECT_EQ(g_createPrivateRoom, 1);
    for (const char* path : {"Channel/ChangeGame", "Channel/CreateRoom", "Channel/SwitchUserList", "Channel/Send"})
        EXPECT_TRUE(FindWindow(path)->isDisabled()) << path;
    EXPECT_FALSE(FindWindow("Channel/Exit")->isDisabled());
}

// The room player count is an integer spinner. The chat line and the room name each take mixed
// letters, digits, spaces, CJK text and punctuation, exactly as typed.
TEST_F(Lobby, EveryTextBoxTakesAnyTextBesideTheIntegerSpinner) {
    CreateChannelWindow();
    auto* spinner = dynamic_cast<CEGUI::Spinner*>(FindWindow("Channel/RoomUsrCnt"));
    ASSERT_NE(spinner, nullptr);
    ASSERT_EQ(spinner->getTextInputMode(), CEGUI::Spinner::Integer);
    const char* typed = u8"ab 12 中文!";
    for (const char* path : {"Channel/MsgToSend", "Channel/RoomName"}) {
        CEGUI::Window* box = FindWindow(path);
        ASSERT_NE(box, nullptr) << path;
        box->setText("");
        gui.Click(box);
        // The click must make the box active, or the typed keys would reach another window.
        ASSERT_TRUE(box->isActive()) << path;
        gui.TypeText(typed);
        EXPECT_EQ(Text(path), typed) << path;
    }
}

// A panel state as a loaded configuration leaves it: one button under the lobby, its path, and the
// built flag set. Destroying the lobby must clear all three, so that the next lobby builds its
// panel afresh.
TEST_F(Lobby, RoomEntryReleasesTheLinkPanelSoTheLobbyOpensAgainAfterTheRoom) {
    CreateChannelWindow();
    // The panel as a loaded configuration leaves it: one button on the lobby.
    CEGUI::Window* channel = FindWindow("Channel");
    channel->createChild("TaharezLook/ImageButton", "TvxLinks0");
    g_channelLinkPanel.parent = channel;
    g_channelLinkPanel.names = {"Channel/TvxLinks0", ""};
    g_channelLinkPanelBuilt = 1;
    DestroyChannelWindow();  // entering a room
    // The destroyed windows are freed here, so any kept pointer to them would now point at freed
    // memory.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    EXPECT_EQ(g_channelLinkPanel.parent, nullptr) << "no pointer to the destroyed lobby is kept";
    EXPECT_TRUE(g_channelLinkPanel.names.empty());
    EXPECT_EQ(g_channelLinkPanelBuilt, 0u);
    CreateChannelWindow();  // leaving it
    EXPECT_TRUE(IsChannelWindowOpen());
}

// Each address the browser launcher was given, in order.
std::vector<std::string> g_opened;

// A configured address is used only when it is http or https, with surrounding spaces trimmed and
// no space or leading dash left in it. Anything else falls back to the web host followed by
// platform/live.html.
TEST(LiveStreaming, OnlyAnHttpAddressGoesToTheBrowserAsOneArgument) {
    const ConfigData saved = g_config;
    // The host ends in '/', and the fallback appends platform/live.html to it as it stands.
    std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", "http://127.0.0.1:9/");
    struct Case {
        const char* configured;
        const char* opened;
    } cases[] = {{"https://live.example/room?id=1", "https://live.example/room?id=1"},
                 {" http://live.example/a ", "http://live.example/a"},
                 {"", "http://127.0.0.1:9/platform/live.html"},
                 {"file:///etc/passwd", "http://127.0.0.1:9/platform/live.html"},
                 {"http://live.example/a b --new-window", "http://127.0.0.1:9/platform/live.html"},
                 {"-x http://live.example/", "http://127.0.0.1:9/platform/live.html"}};
    for (const Case& c : cases) EXPECT_EQ(Channel::LiveStreamingAddress(c.configured), c.opened) << c.configured;
    g_opened.clear();
    SetChannelBrowserLauncher([](const std::string& url) { g_opened.push_back(url); });
    // With the configuration as set here, the press hands the launcher the fallback address, once.
    Channel::OnLiveStreaming(CEGUI::EventArgs());
    // Reset, so that no later test calls this lambda.
    SetChannelBrowserLauncher(nullptr);
    EXPECT_EQ(g_opened, std::vector<std::string>{"http://127.0.0.1:9/platform/live.html"});
    // The whole saved configuration is restored, web host included.
    g_config = saved;
}

TEST_F(Lobby, ChatPagesGoOlderAndBackToFollowingTheNewest) {
    CreateChannelWindow();
    gui.Step(600);
    // The chat store is shared with the net side, so lines are added and pages counted under the
    // net lock.
    LockNet();
    for (int i = 0; i < 40; ++i) AddSystemChatLine((u"line " + std::u16string(1, char16_t(u'A' + i))).c_str(), &g_lobbyChatStore);
    uint32_t pages = 0;
    GetLobbyChatPageCount(&pages);
    UnlockNet();
    // Forty system lines make three pages.
    ASSERT_EQ(pages, 3u);
    gui.Click(FindWindow("Channel/MsgPrePage"));
    // From following the newest, one page back shows index 1, read as "2/3". A page index of -1
    // means the chat follows the newest.
    EXPECT_EQ(g_lobbyChatPageShown, 1);
    EXPECT_EQ(Text("Channel/MsgPageNo"), "  2/  3");
    // Two more presses go 1 to 0, then stay at 0: the first page is the oldest.
    gui.Click(FindWindow("Channel/MsgPrePage"));
    gui.Click(FindWindow("Channel/MsgPrePage"));
    EXPECT_EQ(Text("Channel/MsgPageNo"), "  1/  3");
    EXPECT_NE(Text("Channel/ChatMsg").find("line A"), std::string::npos);
    // Forward goes 0 to 1. From 1, the page before the newest, the next press returns to following
    // (-1), read as "3/3" with the fortieth line shown.
    gui.Click(FindWindow("Channel/MsgNxtPage"));
    gui.Click(FindWindow("Channel/MsgNxtPage"));
    EXPECT_EQ(g_lobbyChatPageShown, -1) << "the page before the newest returns to following";
    EXPECT_EQ(Text("Channel/MsgPageNo"), "  3/  3");
    EXPECT_NE(Text("Channel/ChatMsg").find(u8"line " + std::string(1, char('A' + 39))), std::string::npos);
}

}  // namespace

