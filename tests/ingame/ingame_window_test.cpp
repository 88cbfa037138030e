// The in-game window on the Null renderer, driven the way the runtime drives it: scripted
// game-state records and connection progress through its callbacks, against the stand-in
// platform server through the real network layer on the stepped clock.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "base/Config.h"
#include "matchstate/Kof97Stats.h"
#include "emuvs/SessionRunner.h"
#include "net/BlackList.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "base/LaunchCommandLine.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/IngameHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInWindowTest.h"
#include "tests/support/StepClock.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/IngameInternal.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/ResultDlg.h"
#include "ui/lobby/RoomDlg.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

// Id of the room chat message, counted on the server side to see whether a chat line left the
// client.
constexpr uint16_t kRoomChatId = 0x3001;

// Each test starts with the ingame window closed, in a channel, in a two-seat room where the local
// user owns seat 0, and with a versus frame record ready to feed.
class IngameWindow : public testsupport::StandInWindowTest {
protected:
    IngameWindow() : StandInWindowTest(Steps::MainLoop) {}
    void SetUp() override {
        StandInWindowTest::SetUp();
        // The ingame handlers' state is kept in `stand`, so tests can script server answers and
        // read back what the window reported.
        stub::RegisterLobbyHandlers(server);
        stand = stub::RegisterIngameHandlers(server);
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
        InitUserInfoCache();
        ClearGameRoster();
        Seats(2, {kSeatOpen | kSeatOwner, kSeatOpen});
        g_ownSeat = 0;
        // Seats gives seat i the user id 10001 + i, so this checks that the logged-in user is the
        // one on own seat 0.
        ASSERT_EQ(g_ownUserId.load(), 10001);
        g_corePlayerCount = 2;
        // The globals the window reads are set to an ordinary network match in GUI loop mode. No
        // session result, error text, ROM name or stop request is left over from an earlier test.
        g_launchMode = kLaunchOrdinary;
        g_playMode = NetworkMatch;
        g_lastSessionResult = 0;
        g_lastSessionError[0] = 0;
        g_currentRomName[0] = 0;
        g_sessionStop = 0;
        g_liveMain.loopMode = kLoopGui;
        ResetRecords();
    }
    void TearDown() override {
        // The window's periodic update and exit countdown are removed before its windows go, so
        // neither fires during teardown.
        RemoveTimer(UpdateIngameState, 0);
        RemoveTimer(IngameExitCountdown, 0);
        // A closed ingame window leaves the result window open. That window and the room it opens
        // are shut while the network layer still runs.
        CloseResultWindow();
        FreeUserInfoCache();
        LayerFixture::TearDown();
        FreeTimers();
        gui->Reset();
        // The block-list test adds 10002; it is removed here so later tests start without it.
        RemoveFromBlackList(10002);
        ClearGameRoster();
        g_ownSeat = -1;
        g_ownUserId = -1;
        g_sessionId = -1;
        g_launchMode = kLaunchOrdinary;
        g_sessionStop = 0;
    }

    // Sets the room to `n` seats. Each flag with kSeatOpen gets the user id 10001 + index and the
    // name 甲, 乙 or 丙 (丙 for any index above 1). Seats without the flag keep what the roster held,
    // so callers clear the roster first.
    void Seats(int n, std::initializer_list<uint8_t> flags) {
        g_gameRoster.seatCount = n;
        int i = 0;
        for (uint8_t f : flags) {
            g_gameRoster.seatFlags[i] = f;
            if (f & kSeatOpen) {
                g_gameRoster.seatUserIds[i] = 10001 + uint32_t(i);
                const std::u16string name = i == 0 ? u"甲" : i == 1 ? u"乙" : u"丙";
                // (size + 1) * 2 bytes copies the char16_t terminator as well.
                std::memcpy(g_gameRoster.seatNames[i], name.c_str(), (name.size() + 1) * 2);
            }
            ++i;
        }
    }

    // Records of the frame the runtime hands over: versus, local participant 0 on seat 0.
    void ResetRecords() {
        std::memset(&state, 0, sizeof state);
        std::memset(&summary, 0, sizeof summary);
        std::memset(&stats, 0, sizeof stats);
        std::memset(&slot, 0, sizeof slot);
        state.readerInstalled = 1;
        // All eight slots first get no round-trip (0xFFFF) and no participant (0xFF). Then only
        // slots 0 and 1 get participants 0 and 1, and slot 1 gets a 40 ms round-trip.
        for (int i = 0; i < 8; ++i) {
            slot.rttBySlot[i] = 0xFFFF;
            slot.playerSlotBySlot[i] = 0xFF;
        }
        slot.playerSlotBySlot[0] = 0;
        slot.playerSlotBySlot[1] = 1;
        slot.rttBySlot[1] = 40;
    }
    void Frames(int n, uint8_t stopping = 0) {
        // Each call hands one frame to the window. Tests that count samples or wait for a text to
        // settle pass several frames. `stopping` is passed through as the last argument.
        for (int i = 0; i < n; ++i) ::Ingame::OnGameState(&state, &summary, &stats, &slot, stopping);
    }

    // The close sequence waits for the server's answer to the ready cancel on the main thread,
    // and the network layer paces its sends by the stepped clock: keep the clock moving
    // while `fn` runs.
    void WhileClosing(const std::function<void()>& fn) {
        // WakeNetThread is passed in so each clock step also wakes the network thread.
        testsupport::StepClock::Beside(gui->Clock(), fn, &WakeNetThread);
    }
    void Close() {
        // A normal close opens the result window, so each test that closes also calls
        // CloseResultWindow.
        WhileClosing([] { CloseIngameWindow(); });
    }
    void Open() {
        CreateIngameWindow();
        ASSERT_TRUE(IsIngameWindowOpen());
    }
    static CEGUI::Window* W(const char* path) { return FindWindow(path); }
    static std::string Text(const char* path) { return W(path)->getText().c_str(); }
    static bool ResultWindowOpen() { return IsResultWindowOpen(); }
    // The result window's own close opens the room, which these tests leave shut again
    // (leaving the room waits for the server, so the clock moves meanwhile).
    void CloseResultWindow() {
        const GameRoster seats = g_gameRoster;  // the room starts its seats afresh when it opens
        WhileClosing([] {
            ::CloseResultWindow();
            CloseRoomWindow();
        });
        // The saved seats are put back so the test's later steps still see the room it set up.
        g_gameRoster = seats;
    }

    // Ingame handler state: the scripted server answers and the ping, stake and upload reports the
    // server received.
    std::shared_ptr<stub::IngameServer> stand;
    // These are the records Frames hands to OnGameState; tests change their fields between calls.
    GameStateRecord state;
    MatchSummary summary;
    MatchStats stats;
    NetSyncStatus slot;
};

TEST_F(IngameWindow, ChatLineOf99IsSentAndOf100Refused) {
    Open();
    CEGUI::Window* input = W("Ingame/MsgToSend");
    // A 100-character line shows the length error and still empties the input. ObCount is hidden
    // while the error is shown.
    input->setText(std::string(100, 'a'));
    gui->Click(W("Ingame/Send"));
    EXPECT_EQ(Text("Ingame/ErrorMsg"), "发送消息长度错误");
    EXPECT_FALSE(W("Ingame/ObCount")->isVisible());
    EXPECT_EQ(Text("Ingame/MsgToSend"), "");

    input->setText(std::string(99, 'b'));
    gui->Click(W("Ingame/Send"));
    EXPECT_EQ(Text("Ingame/MsgToSend"), "");
    // Waits on the stepped clock until the server counts the one line. The extra 600 ms then shows
    // that no second line arrived.
    ASSERT_TRUE(StepUntil([&] { return server.CountReceived(kRoomChatId) == 1; }));
    gui->Step(600);
    EXPECT_EQ(server.CountReceived(kRoomChatId), 1) << "the refused line never left";
}

TEST_F(IngameWindow, ThreeChatPagesOlderAndNewer) {
    uint32_t pages = 0;
    // The chat store is shared with the network thread, so lines are added under its lock. The
    // 10000 cap stops the loop if three pages never form.
    LockNet();
    for (int i = 0; pages < 3 && i < 10000; ++i) {
        AddRoomSystemLine(u"一行");
        GetRoomChatPageCount(&pages);
    }
    UnlockNet();
    ASSERT_EQ(pages, 3u);
    Open();
    // The page text is 1-based and padded to three places; the window opens on the newest page, 3
    // of 3.
    EXPECT_EQ(Text("Ingame/MsgPageNo"), "  3/  3");
    const struct {
        const char* button;
        const char* shown;
    } steps[] = {{"Ingame/MsgPrePage", "  2/  3"},
                 {"Ingame/MsgPrePage", "  1/  3"},
                 {"Ingame/MsgNxtPage", "  2/  3"},
                 {"Ingame/MsgNxtPage", "  3/  3"}};
    for (const auto& s : steps) {
        gui->Click(W(s.button));
        EXPECT_EQ(Text("Ingame/MsgPageNo"), s.shown) << s.button;
    }
    EXPECT_EQ(g_ingame.chatPage, -1) << "the newest page follows new lines again";
}

TEST_F(IngameWindow, EscapeAndTabRules) {
    Open();
    Frames(1);
    g_liveMain.loopMode = kLoopPlay;
    // Fires a key-down with the given scan code straight at the named window.
    auto key = [&](const char* path, CEGUI::Key::Scan scan) {
        CEGUI::KeyEventArgs args(W(path));
        args.scancode = scan;
        W(path)->fireEvent(CEGUI::Window::EventKeyDown, args);
    };

    // With a match-service launch, Escape does not stop the session.
    g_launchMode = kLaunchMatchService;
    key("Ingame", CEGUI::Key::Escape);
    EXPECT_EQ(g_sessionStop.load(), 0) << "tournament launch";
    g_launchMode = kLaunchOrdinary;

    // Any child named GameSetup under the window counts as an open set-up dialog. While it is
    // there, Escape does not stop the session and Tab does not switch views.
    CEGUI::Window* setup = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "GameSetup");
    W("Ingame")->addChild(setup);
    key("Ingame/ChatMsg", CEGUI::Key::Escape);
    EXPECT_EQ(g_sessionStop.load(), 0) << "set-up dialog open";
    key("Ingame/MsgToSend", CEGUI::Key::Tab);
    key("Ingame", CEGUI::Key::Tab);
    EXPECT_EQ(g_ingame.gameOnlyView, 0) << "set-up dialog open";
    W("Ingame")->removeChild(setup);
    CEGUI::WindowManager::getSingleton().destroyWindow(setup);

    // Tab on the window switches to the game-only view and Tab from the chat input switches back.
    // Escape then stops the session.
    key("Ingame", CEGUI::Key::Tab);
    EXPECT_EQ(g_ingame.gameOnlyView, 1);
    key("Ingame/MsgToSend", CEGUI::Key::Tab);
    EXPECT_EQ(g_ingame.gameOnlyView, 0);
    key("Ingame", CEGUI::Key::Escape);
    EXPECT_EQ(g_sessionStop.load(), 1);
}

// The set-up button pressed again while its dialog is open keeps the one dialog.
TEST_F(IngameWindow, SetupPressedTwiceKeepsOneDialog) {
    Open();
    Frames(1);
    gui->ClearLog();
    // The click event is fired directly twice in a row, the second while the dialog from the first
    // is open.
    for (int press = 0; press < 2; ++press) {
        CEGUI::WindowEventArgs args(W("Ingame/SetupGame"));
        W("Ingame/SetupGame")->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }
    ASSERT_TRUE(IsGameSetupWindowOpen());
    // Trees of that name: the open one, and no second one that no window holds.
    size_t trees = 0;
    // Counts windows named GameSetup that have no GameSetup ancestor. The dialog's own inner
    // windows never count, while a second, orphaned dialog would make two.
    for (auto it = CEGUI::WindowManager::getSingleton().getIterator(); !it.isAtEnd(); ++it) {
        const CEGUI::Window* w = it.getCurrentValue();
        bool inner = false;
        for (const CEGUI::Window* up = w->getParent(); up && !inner; up = up->getParent()) inner = up->getName() == "GameSetup";
        trees += w->getName() == "GameSetup" && !inner;
    }
    EXPECT_EQ(trees, 1u);
    EXPECT_FALSE(gui->LogContains("Exception"));
    CloseGameSetupWindow();
}

TEST_F(IngameWindow, ExitIsRefusedDuringARoundWithoutASeatAndAfterAStakeRound) {
    // Competitive room: exit also waits for the stake round to settle.
    g_gameRoster.competitiveRoom = 1;
    Open();
    CEGUI::Window* exit = W("Ingame/Exit");

    // While a round runs, the exit button is disabled. OnExit is then called directly, since a
    // disabled button takes no click, to see that the handler refuses by itself.
    state.roundState = 1;
    Frames(10);
    EXPECT_EQ(Text("Ingame/GameState"), "对战中");
    EXPECT_TRUE(exit->isDisabled());
    ::Ingame::OnExit(CEGUI::WindowEventArgs(exit));
    EXPECT_EQ(g_sessionStop.load(), 0) << "a round is running";

    // The round ends with seat 1 one loss further: unsettled for 7 s.
    state.roundState = 0;
    state.versus[0].wins = state.versus[1].losses = 1;
    Frames(10);
    // Own seat 0 gained the win, giving outcome 0; the stake test below gets 1 for a loss.
    EXPECT_EQ(g_ingame.roundOutcome, 0);
    EXPECT_EQ(Text("Ingame/GameState"), "准备中");
    EXPECT_TRUE(exit->isDisabled());
    ::Ingame::OnExit(CEGUI::WindowEventArgs(exit));
    EXPECT_EQ(g_sessionStop.load(), 0) << "the stake round is not settled";
    // After 7000 ms on the stepped clock, the round counts as settled and exit is enabled again.
    gui->Clock().Advance(7000);
    Frames(10);
    EXPECT_FALSE(exit->isDisabled());

    // A spectator: no seat for the local participant.
    slot.playerSlotBySlot[0] = 0xFF;
    Frames(10);
    EXPECT_EQ(Text("Ingame/GameState"), "观战中");
    EXPECT_TRUE(exit->isDisabled());
    // Settled is forced here, so the refusal comes from the missing seat alone.
    g_ingame.roundSettled = 1;
    ::Ingame::OnExit(CEGUI::WindowEventArgs(exit));
    EXPECT_EQ(g_sessionStop.load(), 0) << "no seat";

    // With the seat back and the round settled, the next frame allows exit and OnExit stops the
    // session.
    slot.playerSlotBySlot[0] = 0;
    Frames(1);
    ::Ingame::OnExit(CEGUI::WindowEventArgs(exit));
    EXPECT_EQ(g_sessionStop.load(), 1);
}

TEST_F(IngameWindow, BlockListBoxOnlyInAFullTwoSeatRoom) {
    const struct {
        const char* what;
        int seats;
        std::initializer_list<uint8_t> flags;
        bool shown;
    } rooms[] = {
        {"full two-seat room", 2, {kSeatOpen, kSeatOpen}, true},
        {"one seat empty", 2, {kSeatOpen, 0}, false},
        {"three seats", 3, {kSeatOpen, kSeatOpen, kSeatOpen}, false},
    };
    // Each room opens and closes the window afresh. Closing opens the result window, which is shut
    // again before the next room.
    for (const auto& r : rooms) {
        ClearGameRoster();
        Seats(r.seats, r.flags);
        Open();
        EXPECT_EQ(W("Ingame/AddToBlack")->isVisible(), r.shown) << r.what;
        Close();
        ASSERT_FALSE(IsIngameWindowOpen());
        CloseResultWindow();
    }
    ClearGameRoster();
    Seats(2, {kSeatOpen, kSeatOpen});
    Open();
    // Ticking the box adds the other seat's user 10002 and unticking removes it. Each change shows
    // its message in ErrorMsg, which hides ObCount.
    auto* box = static_cast<CEGUI::ToggleButton*>(W("Ingame/AddToBlack"));
    box->setSelected(true);
    EXPECT_EQ(Text("Ingame/ErrorMsg"), "黑名单添加成功");
    EXPECT_TRUE(IsBlackListed(10002));
    EXPECT_FALSE(W("Ingame/ObCount")->isVisible());
    box->setSelected(false);
    EXPECT_EQ(Text("Ingame/ErrorMsg"), "黑名单删除成功");
    EXPECT_FALSE(IsBlackListed(10002));
}

TEST_F(IngameWindow, PanelsFollowTheSeats) {
    ClearGameRoster();
    Seats(3, {kSeatOpen | kSeatOwner, kSeatOpen, kSeatOpen});
    // Co-operative: own seat 2 and local slot 2, which has no player slot of its own.
    g_ownSeat = 2;
    slot.localSlot = 2;
    slot.playerSlotBySlot[2] = 0xFF;
    state.kind = stats.kind = kMatchCoop;
    Open();
    Frames(1);
    EXPECT_EQ(g_ingame.panel1Participant, 2) << "co-operative: the own participant first";
    EXPECT_EQ(g_ingame.panel2Participant, 0);

    // Versus: participant 2 takes seat 1 from participant 1; the headers change within 10 frames.
    Close();
    CloseResultWindow();
    // Back to versus from fresh records, with own seat 0.
    g_ownSeat = 0;
    ResetRecords();
    state.kind = stats.kind = kMatchVersus;
    Open();
    Frames(10);
    // '!' marks the owner flag set on seat 0; seat 1 has no owner flag, so its header starts with
    // a space.
    EXPECT_EQ(Text("Ingame/Header1"), "![1P]") << "the room owner";
    EXPECT_EQ(Text("Ingame/Header2"), " [2P]");
    EXPECT_EQ(g_ingame.panel2Participant, 1);
    // Participant 2 moves onto player slot 1 and participant 1 loses it. Panel 2 then shows
    // participant 2's name and record.
    slot.playerSlotBySlot[1] = 0xFF;
    slot.playerSlotBySlot[2] = 1;
    stats.versus[2].wins = 4;
    stats.versus[2].losses = 1;
    Frames(10);
    EXPECT_EQ(g_ingame.panel2Participant, 2);
    EXPECT_EQ(Text("Ingame/Result2"), "丙\n胜：4 负：1");
    // Stepping panel 2 back to participant 1 shows '-' for the seat he no longer holds.
    gui->Click(W("Ingame/PrePlayer2"));
    EXPECT_EQ(Text("Ingame/Header2"), " [-P]") << "participant 1 lost his seat";
}

TEST_F(IngameWindow, OwnPanelCountsDownAnIdleSeat) {
    Open();
    // Own record against seat 1 is 3 wins and 2 losses. The header shows position 1 of 2 and
    // "-ms", since own slot 0 has no round-trip.
    stats.versus[0].winsAgainst[1] = 3;
    stats.versus[0].lossesAgainst[1] = 2;
    Frames(10);
    EXPECT_EQ(Text("Ingame/MyGameState"), "[1/2] (-ms)\n甲(10001)\n控制1P中 胜:3 负:2\n");
    const struct {
        uint32_t idle;
        const char* line;
    } cases[] = {{600, "等待1P开始 [还剩22秒]"}, {1920, "等待1P开始 [还剩0秒]"}, {4000, "等待1P开始 [还剩0秒]"}};
    for (const auto& c : cases) {
        stats.versus[0].idleFrames = c.idle;
        Frames(10);
        EXPECT_EQ(Text("Ingame/MyGameState"), std::string("[1/2] (-ms)\n甲(10001)\n") + c.line) << c.idle;
    }
    // NxtPlayer moves to position 2 of 2, whose slot 1 reports 40 ms.
    gui->Click(W("Ingame/NxtPlayer"));
    EXPECT_EQ(Text("Ingame/MyGameState").substr(0, 12), "[2/2] (40ms)");
}

TEST_F(IngameWindow, RoundTripAverageIsReportedAfter360Samples) {
    // Samples are taken one per 10 frames: 3600 frames give 360 samples and a report, 3590 give
    // 359 and none. The run without a report uses 50 ms, so any report from it would stand out.
    for (int frames : {3590, 3600}) {
        Open();
        ResetRecords();
        slot.rttBySlot[1] = frames == 3600 ? 40 : 50;
        Frames(frames);
        EXPECT_EQ(Text("Ingame/Ping"), frames == 3600 ? "  40 ms" : "  50 ms");
        Close();
        EXPECT_TRUE(ResultWindowOpen()) << "a normal end opens the result window at once";
        CloseResultWindow();
    }
    // Only the 3600-frame run reports: one entry, for user 10002 on slot 1, averaging 40 ms.
    ASSERT_TRUE(StepUntil([&] { return !stand->PingReports().empty(); }));
    // The extra 200 ms gives a second report time to arrive if one were sent.
    gui->Step(200);
    const auto reports = stand->PingReports();
    ASSERT_EQ(reports.size(), 1u) << "359 samples are not reported";
    ASSERT_EQ(reports[0].size(), 1u) << "only the other seat is measured";
    EXPECT_EQ(reports[0][0], std::make_pair(10002u, 40u));
}

TEST_F(IngameWindow, StakeRoundIsReportedUntilTheServerMovesOn) {
    g_gameRoster.competitiveRoom = 1;
    // The scripted answer is state 0 with no values, so the server has not moved on and the round
    // stays unsettled.
    stand->Script({{0, 0, {}}});
    Open();
    EXPECT_EQ(Text("Ingame/GamingResult1"), "上局：0 累计：0");
    state.roundState = 1;
    // The round runs for one frame and ends on the next with seat 0's loss.
    Frames(1);
    state.roundState = 0;
    state.versus[0].losses = state.versus[1].wins = 1;  // seat 0 lost
    Frames(1);
    ASSERT_EQ(g_ingame.roundSettled, 0);
    EXPECT_EQ(g_ingame.roundOutcome, 1);
    // Waits up to 50 steps for six reports, so the alternation is checked over several turns.
    ASSERT_TRUE(StepUntil([&] { return stand->Reports().size() >= 6; }, 50));
    std::vector<uint32_t> sent;
    for (const auto& r : stand->Reports()) sent.push_back(r.state);
    // The outcome and the query take turns; the periodic query may add a 255 of its own.
    EXPECT_GE(std::count(sent.begin(), sent.end(), 1u), 2);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(sent[i] == 255u || sent[i] == 1u) << sent[i];
        if (i > 0) {
            EXPECT_FALSE(sent[i] == 1u && sent[i - 1] == 1u) << "two outcome reports in a row at " << i;
        }
    }

    // The server settles: it ends the round (2), then starts the next (0), which moves the counter.
    stand->Script({{2, 0, {5, uint32_t(-5)}}, {0, 0, {5, uint32_t(-5)}}});
    // The step that sees the next round sets roundSettled, and each panel shows last and total of
    // 5 and -5.
    ASSERT_TRUE(StepUntil([] { return g_ingame.roundSettled == 1; }, 50));
    EXPECT_EQ(Text("Ingame/GamingResult1"), "上局：5 累计：5");
    EXPECT_EQ(Text("Ingame/GamingResult2"), "上局：-5 累计：-5");
}

TEST_F(IngameWindow, ServerEndOfAStakeMatchCountsDownWithItsReason) {
    const struct {
        uint8_t flag;
        const char* reason;
    } cases[] = {{1, "结果不一致"}, {2, "对方用户掉线"}, {3, "其中一方铜板不足"}, {4, "服务器提交错误"}, {9, "未知错误"}};
    g_gameRoster.competitiveRoom = 1;
    for (const auto& c : cases) {
        g_sessionStop = 0;
        // The server answers with end state 3 and the case's flag, which sets the stop request.
        stand->Script({{3, c.flag, {}}});
        Open();
        ASSERT_TRUE(StepUntil([] { return g_sessionStop.load() == 1; }, 50)) << c.reason;
        EXPECT_EQ(g_ingame.serverEndFlag, int8_t(c.flag));
        // After a server end, Close keeps the window open and starts a five-second countdown in
        // MsgBox.
        Close();
        ASSERT_TRUE(IsIngameWindowOpen());
        EXPECT_TRUE(W("Ingame/MsgBox")->isVisible());
        for (int left = 5; left >= 1; --left) {
            // Each step is 1001 ms, so it takes the clock past a full second; the text counts 5
            // down to 1.
            gui->Step(1001);
            EXPECT_EQ(Text("Ingame/MsgBox"), std::string(c.reason) + " 将在" + std::to_string(left) + "秒后退出...");
        }
        EXPECT_FALSE(ResultWindowOpen());
        // The sixth tick closes the window, which waits on the server, so it runs with the clock
        // moving.
        WhileClosing([&] { gui->Step(1001); });
        EXPECT_FALSE(IsIngameWindowOpen()) << "closed on the sixth tick";
        EXPECT_TRUE(ResultWindowOpen());
        CloseResultWindow();
    }
}

TEST_F(IngameWindow, BrokenConnectionAndFailedSessionCountDown) {
    const struct {
        const char* what;
        uint32_t roundState;
        int32_t sessionResult;
        std::u16string error;
        const char* first;
    } cases[] = {
        {"broken connection", 2, 0, u"", "网络连接中断 游戏将在5秒后退出..."},
        {"failed session", 0, 1, u"同步失败", "同步失败 将在5秒后退出..."},
    };
    // Round state 2 shows a broken connection; a session result of 1 shows the saved error text
    // instead. Neither opens the result window at close.
    for (const auto& c : cases) {
        Open();
        state.roundState = c.roundState;
        Frames(1);
        g_lastSessionResult = c.sessionResult;
        // (size + 1) * 2 copies the terminator, so the empty text copies only that.
        std::memcpy(g_lastSessionError, c.error.c_str(), (c.error.size() + 1) * 2);
        Close();
        EXPECT_FALSE(ResultWindowOpen()) << c.what;
        gui->Step(1001);
        EXPECT_EQ(Text("Ingame/MsgBox"), c.first) << c.what;
        // Four more ticks reach the last second without closing.
        for (int tick = 0; tick < 4; ++tick) gui->Step(1001);
        EXPECT_FALSE(ResultWindowOpen()) << c.what;
        WhileClosing([&] { gui->Step(1001); });
        EXPECT_TRUE(ResultWindowOpen()) << c.what;
        CloseResultWindow();
        // The case changed roundState, so the next case starts from fresh records.
        ResetRecords();
    }
}

TEST_F(IngameWindow, CountdownThatFailsStillCloses) {
    Open();
    state.roundState = 2;
    Frames(1);
    Close();
    // A window the countdown needs is gone: the countdown cannot show its text.
    CEGUI::Window* box = W("Ingame/MsgBox");
    // MsgBox is destroyed after the countdown started. The next tick must still close the window
    // and open the result window.
    box->getParent()->removeChild(box);
    CEGUI::WindowManager::getSingleton().destroyWindow(box);
    WhileClosing([&] { gui->Step(1001); });
    EXPECT_FALSE(IsIngameWindowOpen());
    EXPECT_TRUE(ResultWindowOpen());
}

TEST_F(IngameWindow, Kof97UploadsOncePerRoundChange) {
    // 12 bytes: the five characters of kof97 and the terminator as char16_t.
    std::memcpy(g_currentRomName, u"kof97", 12);
    Open();
    // Size of the packed stats for two players, used below to check each upload's length.
    const uint32_t packed = PackKof97Stats(u"kof97", g_ingame.seatMapSnapshot, 2, &stats, nullptr);
    ASSERT_GT(packed, 0u);
    Frames(5);  // no round counted yet: nothing
    // Each round raises seat 0's wins by one. Five frames per round still give one upload per
    // change, not one per frame.
    for (int round = 1; round <= 3; ++round) {
        state.versus[0].wins = uint32_t(round);
        Frames(5);
    }
    ASSERT_TRUE(StepUntil([&] { return stand->Uploads().size() >= 3; }));
    gui->Step(200);
    const auto uploads = stand->Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(uploads[i].kind, 0);
        EXPECT_EQ(uploads[i].players, 2u);
        // Each upload is the packed stats after a 4-byte prefix whose first two bytes,
        // little-endian, number it 0, 1, 2.
        ASSERT_EQ(uploads[i].data.size(), packed + 4);
        EXPECT_EQ(uploads[i].data[0] | uploads[i].data[1] << 8, int(i)) << "numbered from the opening";
    }
}

TEST_F(IngameWindow, ConnectProgressShowsInTheMessageBox) {
    Open();
    // Only the first two entries are set; the rest are zero.
    const uint32_t progress[8] = {100, 37};
    ::Ingame::OnConnectProgress(progress, 0, 0, 0);
    // With the last three arguments 0, the box shows 37 % padded to three places. With 1, 1, 0 it
    // hides and reads 100 %.
    EXPECT_TRUE(W("Ingame/MsgBox")->isVisible());
    EXPECT_EQ(Text("Ingame/MsgBox"), "网络同步中...  37 %");
    ::Ingame::OnConnectProgress(progress, 1, 1, 0);
    EXPECT_FALSE(W("Ingame/MsgBox")->isVisible());
    EXPECT_EQ(Text("Ingame/MsgBox"), "网络同步中... 100 %");
}

TEST_F(IngameWindow, VolumeSliderOpensAtTheSettingAndKeepsItsPosition) {
    // The config is saved and restored because the test changes it.
    const ConfigData saved = g_config;
    g_config.useaudio = 1;
    g_config.audiovol = 0.25f;
    Open();
    auto* vol = static_cast<CEGUI::Scrollbar*>(W("Ingame/Vol"));
    // The slider's usable range is document size less page size. Volume 0.25 maps to a quarter of
    // it, and moving to half sets audiovol to 0.5.
    const float range = vol->getDocumentSize() - vol->getPageSize();
    EXPECT_FLOAT_EQ(vol->getScrollPosition(), 0.25f * range) << "the slider opens at the setting";
    vol->setScrollPosition(0.5f * range);
    EXPECT_FLOAT_EQ(g_config.audiovol, 0.5f);
    g_config = saved;
}

TEST_F(IngameWindow, ErrorMessageGoesWithinTenUpdates) {
    Open();
    gui->Step(501);  // the first update
    W("Ingame/ErrorMsg")->setText("x");
    ::Ingame::InjectUpdateCBResult(1);  // a failed request shows the layer's text instead
    // A failed request replaces the text and hides ObCount.
    EXPECT_NE(Text("Ingame/ErrorMsg"), "x");
    EXPECT_FALSE(W("Ingame/ObCount")->isVisible());
    // Tries at most 20 steps of 501 ms. The message must be gone and ObCount shown within 10
    // updates.
    int runs = 0;
    while (!W("Ingame/ObCount")->isVisible() && runs < 20) {
        gui->Step(501);
        ++runs;
    }
    EXPECT_LE(runs, 10);
    EXPECT_EQ(Text("Ingame/ErrorMsg"), "");
}

}  // namespace
