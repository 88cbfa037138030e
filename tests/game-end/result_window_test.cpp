// The result window on the Null renderer with the real network layer against the stand-in
// platform server: what the server decodes of the statistics upload (the versus matrix,
// the co-operative lists), the matches that go straight back to the room, the status
// line through 20 ticks without an answer, the after-match panel on a good answer and on
// a failed one, and a failure inside the tick that must not leave the user stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "matchstate/MatchState.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageTable.h"
#include "net/ReplyRecords.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/MatchStatsBody.h"
#include "tests/support/NetTestSupport.h"
#include "base/TimerManager.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInWindowTest.h"
#include "tests/support/StepClock.h"
#include "tests/support/PendingWindow.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/ResultInternal.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

using namespace nettest;
using testsupport::NullGui;

constexpr uint32_t kOwnId = 10001, kOtherId = 10010;

std::string Text(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("(no window ") + path + ")";
}

std::string Spun(const char* format, int countdown) {
    static const char* const kSpinner[4] = {"-", "\\", "|", "/"};
    char text[128];
    std::snprintf(text, sizeof text, format, kSpinner[countdown % 4]);
    return text;
}

MatchStats VersusStats() {
    MatchStats s;
    std::memset(&s, 0, sizeof s);
    s.kind = kMatchVersus;
    s.versus[0].winsAgainst[0] = 7, s.versus[0].lossesAgainst[0] = 8;  // the diagonal goes too
    s.versus[0].winsAgainst[1] = 3, s.versus[0].lossesAgainst[1] = 1;
    s.versus[1].winsAgainst[0] = 1, s.versus[1].lossesAgainst[0] = 3;
    s.versus[2].winsAgainst[0] = 99;  // beyond the room's seats
    return s;
}

class ResultWindow : public testsupport::StandInWindowTest {
protected:
    void SetUp() override {
        StandInWindowTest::SetUp();
        stub::RegisterLobbyHandlers(server);
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InRoom, BlockingSteps()));
        InitUserInfoCache();
        ClearGameRoster();
        g_gameRoster.seatCount = 2;
        g_gameRoster.seatFlags[0] = g_gameRoster.seatFlags[1] = kSeatOpen;
        g_gameRoster.seatUserIds[0] = kOtherId;
        g_gameRoster.seatUserIds[1] = kOwnId;
        g_currentCustomGameValue = 0;
        FillMatchStatistics(1, 0, 2, VersusStats());
        LockNet();
        g_matchStatsReply = MatchStatsResult{};
        UnlockNet();
    }
    void TearDown() override {
        FreeTimers();
        g_uploadCountdown = -1;
        gui->Reset();
        FreeUserInfoCache();
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
    }
    // Steps the process's test clock (which paces the network layer) until `done` holds.
    // CreateResultWindow on this (the main) thread waits for its cancel-ready request: the
    // clock moves meanwhile.
    void Open() { testsupport::StepClock::Beside(*clock, [] { CreateResultWindow(); }, &WakeNetThread); }
    // One run of the window's 500 ms timer.
    void Tick() { gui->Step(kResultTickMs + 1); }
    uint16_t ReplyStatus() {
        LockNet();
        const uint16_t status = g_matchStatsReply.status;
        UnlockNet();
        return status;
    }
};

TEST_F(ResultWindow, VersusMatrixAndCooperativeListsAsTheServerReadsThem) {
    Open();
    ASSERT_TRUE(IsResultWindowOpen());
    Tick();
    ASSERT_TRUE(StepUntil([&] { return !stub::ReceivedMatchStats(server).empty(); }));
    stub::MatchStatsUpload u = stub::ReceivedMatchStats(server)[0];
    EXPECT_EQ(u.kind, 0);
    EXPECT_EQ(u.players, 2u);
    const std::vector<std::pair<uint32_t, uint32_t>> pairs = {{7, 8}, {3, 1}, {1, 3}, {0, 0}};
    EXPECT_EQ(u.pairs, pairs);
    CloseResultWindow();

    // Co-operative: the best gain and the minutes played, frames / 3,600 rounded down.
    server.ClearLog();
    MatchStats coop;
    std::memset(&coop, 0, sizeof coop);
    coop.kind = kMatchCoop;
    coop.coop[0].bestGain = 1000, coop.coop[0].totalPlayFrames = 7199;
    coop.coop[1].bestGain = 0x123456789LL, coop.coop[1].totalPlayFrames = 7200;
    coop.coop[2].bestGain = 5;  // beyond the room's seats
    FillMatchStatistics(1, 1, 2, coop);
    gui->Reset();
    // The room window that the first result window led to starts its seats afresh.
    g_gameRoster.seatCount = 2;
    g_gameRoster.seatFlags[0] = g_gameRoster.seatFlags[1] = kSeatOpen;
    g_gameRoster.seatUserIds[0] = kOtherId;
    g_gameRoster.seatUserIds[1] = kOwnId;
    Open();
    Tick();
    ASSERT_TRUE(StepUntil([&] { return !stub::ReceivedMatchStats(server).empty(); }));
    u = stub::ReceivedMatchStats(server)[0];
    EXPECT_EQ(u.kind, 1);
    EXPECT_EQ(u.players, 2u);
    EXPECT_EQ(u.bestGains, (std::vector<uint64_t>{1000, 0x123456789ull}));
    EXPECT_EQ(u.minutes, (std::vector<uint32_t>{1, 2}));
}

TEST_F(ResultWindow, MatchesNotWorthReportingGoStraightBackToTheRoom) {
    struct Case {
        const char* what;
        uint8_t valid;
        uint32_t customGame;
        uint8_t seat0Flags;
        uint32_t seat0User;
    } cases[] = {
        {"statistics not collected", 0, 0, kSeatOpen, kOtherId},
        {"custom game", 1, 5, kSeatOpen, kOtherId},
        {"the other seat closed", 1, 0, 0, kOtherId},
        {"the other seat empty", 1, 0, kSeatOpen, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui->Reset();
        server.ClearLog();
        FillMatchStatistics(c.valid, 0, 2, VersusStats());
        g_currentCustomGameValue = c.customGame;
        g_gameRoster.seatFlags[0] = c.seat0Flags;
        g_gameRoster.seatUserIds[0] = c.seat0User;
        Open();
        EXPECT_FALSE(IsResultWindowOpen());
        EXPECT_TRUE(IsPendingWindowOpen("Room"));
        EXPECT_GE(server.CountReceived(MsgCancelReady), 1) << "the ready state is given up first";
        Tick();
        Tick();
        EXPECT_EQ(server.CountReceived(MsgMatchStats), 0);
    }
    g_currentCustomGameValue = 0;
    // Not valid: the statistics are all zero.
    FillMatchStatistics(0, 0, 2, VersusStats());
    EXPECT_EQ(g_matchStatistics.winsMatrix[0][1], 0u);
}

TEST_F(ResultWindow, WithoutAnAnswerTheSpinnerTurnsUntilTheRoomOpens) {
    server.SetRule(MsgMatchStats, stub::MatchStatsSilentRule());
    Open();
    for (int tick = 1; tick < kResultTicks; ++tick) {
        SCOPED_TRACE(tick);
        Tick();
        ASSERT_TRUE(IsResultWindowOpen());
        EXPECT_EQ(Text("Result/Msg"), Spun(u8"战绩统计中... %s", kResultTicks - tick));
    }
    EXPECT_EQ(ReplyStatus(), 1);
    EXPECT_FALSE(IsPendingWindowOpen("Room"));
    Tick();
    EXPECT_FALSE(IsResultWindowOpen());
    EXPECT_TRUE(IsPendingWindowOpen("Room"));
    // The upload went out on the network thread; it reaches the server in its own time.
    EXPECT_TRUE(StepUntil([&] { return !stub::ReceivedMatchStats(server).empty(); }));
    EXPECT_LT(g_uploadCountdown, 0);
}

TEST_F(ResultWindow, AnswerFillsTheAfterPanelWithTheNewRecords) {
    Open();
    // The own record before the match arrives from the server (a cache miss).
    ASSERT_TRUE(StepUntil([] { return ResultOwnInfoBefore().userId == kOwnId; }));
    Tick();
    EXPECT_EQ(Text("Result/AvatarBefore/UserInfo/Title"), u8"新手");
    ASSERT_TRUE(StepUntil([&] { return ReplyStatus() == 2; }));
    const int asked = server.CountReceived(MsgUserInfo);
    Tick();
    EXPECT_EQ(Text("Result/Msg"), Spun(u8"战绩统计更新成功 正在退出... %s", kResultTicks - 2));
    // Level, game and coin blocks from the answer, everything else from before the match.
    EXPECT_EQ(Text("Result/AvatarAfter/UserInfo/UserName"), "tester");
    EXPECT_EQ(Text("Result/AvatarAfter/UserInfo/Title"), u8"高手");
    EXPECT_EQ(Text("Result/AvatarAfter/UserInfo/GameInfo"), u8"等级 4\n经验 600\n胜 8 负 2\n");
    EXPECT_EQ(ResultOwnInfoAfter().balances.gold, 1100u);
    EXPECT_EQ(Text("Result/AvatarBefore/UserInfo/GameInfo"), u8"等级 3\n经验 500\n胜 7 负 2\n");
    // Every seated user's record is asked for again.
    EXPECT_TRUE(StepUntil([&] { return server.CountReceived(MsgUserInfo) >= asked + 2; }));
}

TEST_F(ResultWindow, FailedAnswerShowsTheRecordFromBeforeTheMatch) {
    server.SetRule(MsgMatchStats, stub::MatchStatsFailedRule());
    Open();
    ASSERT_TRUE(StepUntil([] { return ResultOwnInfoBefore().userId == kOwnId; }));
    Tick();
    ASSERT_TRUE(StepUntil([&] { return ReplyStatus() == 3; }));
    Tick();
    EXPECT_EQ(Text("Result/Msg"), Spun(u8"战绩统计无效 正在退出... %s", kResultTicks - 2));
    EXPECT_EQ(Text("Result/AvatarAfter/UserInfo/Title"), u8"新手");
    EXPECT_EQ(Text("Result/AvatarAfter/UserInfo/GameInfo"), u8"等级 3\n经验 500\n胜 7 负 2\n");
}

TEST_F(ResultWindow, FailureInsideATickClosesIntoTheRoom) {
    Open();
    Tick();
    ASSERT_TRUE(IsResultWindowOpen());
    CEGUI::Window* msg = FindWindow("Result/Msg");
    ASSERT_NE(msg, nullptr);
    msg->getParent()->destroyChild(msg);
    gui->ClearLog();
    Tick();
    EXPECT_TRUE(gui->LogContains("UploadMatchStatistics() in result"));
    EXPECT_FALSE(IsResultWindowOpen()) << "no control closes the window: the user must not be left in it";
    EXPECT_TRUE(IsPendingWindowOpen("Room"));
}

}  // namespace
