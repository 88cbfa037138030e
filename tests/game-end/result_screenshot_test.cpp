// The result window drawn for real under Xvfb after the lobby server's answer: both user
// panels and the status line. The frame is kept as result-window.png in the build's
// test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "matchstate/MatchState.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/ServerSlots.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/OnScreen.h"
#include "tests/support/StandInNet.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/ResultInternal.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

using testsupport::DifferentInside;

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

// Polls `done` every millisecond until it holds or kWaitLimit runs out, then checks once more, so
// a condition that turns true right at the deadline still passes.
bool WaitFor(bool (*done)()) {
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(ResultWindowOnScreen, PanelsAndStatusAfterTheAnswer) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    stub::PlatformServer server;
    ASSERT_TRUE(testsupport::StartStandIn(server));
    ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InRoom));
    InitUserInfoCache();
    ClearGameRoster();
    // Two open seats, the other user in seat 0 and the own id in seat 1; a closed or empty other
    // seat would send the window straight back to the room with no upload.
    g_gameRoster.seatCount = 2;
    g_gameRoster.seatFlags[0] = g_gameRoster.seatFlags[1] = kSeatOpen;
    g_gameRoster.seatUserIds[0] = 10010;
    g_gameRoster.seatUserIds[1] = 10001;
    MatchStats stats;
    std::memset(&stats, 0, sizeof stats);
    stats.versus[0].winsAgainst[1] = 2;
    stats.versus[1].lossesAgainst[0] = 2;
    // Valid flag 1, kind 0 and two players; seat 0's two wins over seat 1 match seat 1's two
    // losses to seat 0.
    FillMatchStatistics(1, 0, 2, stats);

    CreateResultWindow();
    ASSERT_TRUE(IsResultWindowOpen());
    ASSERT_TRUE(WaitFor([] { return ResultOwnInfoBefore().userId == 10001u; }));
    // One run of the window's tick by hand, which sends the statistics upload.
    UploadMatchStatistics(0);
    ASSERT_TRUE(WaitFor([] {
        LockNet();
        // Status 2 is the server's good answer; it is read under the net lock because the network
        // thread writes it.
        const bool answered = g_matchStatsReply.status == 2;
        UnlockNet();
        return answered;
    }));
    // A second tick, now with the answer in, fills the after panel and the status line before the
    // frame is taken.
    UploadMatchStatistics(0);
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/result-window.png"));

    // The panels and the status line draw: without them the same places look different.
    FindWindow("Result/Msg")->setText("");
    FindWindow("Result/AvatarBefore/UserInfo")->hide();
    FindWindow("Result/AvatarAfter/UserInfo")->hide();
    const testsupport::Screenshot blank = gui.Frame();
    EXPECT_GT(DifferentInside(shot, blank, AreaOf("Result/Msg")), 40);
    EXPECT_GT(DifferentInside(shot, blank, AreaOf("Result/AvatarBefore")), 200);
    EXPECT_GT(DifferentInside(shot, blank, AreaOf("Result/AvatarAfter")), 200);

    // The window closes before the cache it reads is freed, and the network layer is cleaned up
    // before the server it talks to stops.
    CloseResultWindow();
    FreeUserInfoCache();
    NetCleanup();
    server.Stop();
    FreeTimers();
}

}  // namespace
