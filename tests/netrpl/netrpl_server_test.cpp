// The network replay window with the real network layer against the stand-in platform
// server: the players' records, asked again every 500 ms while the server refuses them,
// and a chat line sent to the lobby.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageTable.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/StepClock.h"
#include "tests/support/SteppedWaits.h"
#include "ui/game/NetRplInternal.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

using namespace nettest;
using testsupport::NullGui;

// User ids of the two players whose records the window asks the server for.
constexpr uint32_t kFirstId = 10001, kSecondId = 10010;

class NetRplServerTest : public LayerFixture, protected testsupport::SteppedWaits {
protected:
    // StepUntil: main-loop steps of 10 ms (clock, CEGUI, timers); Blocking: the request's
    // worker waits while the clock alone moves (no timer passes meanwhile).
    NetRplServerTest()
        : SteppedWaits(testsupport::StepClock([this](uint32_t ms) { gui->Step(ms); }, &WakeNetThread),
                       testsupport::StepClock([this](uint32_t ms) { gui->Clock().Advance(ms); }, &WakeNetThread)) {}
    void SetUp() override {
        gui = &NullGui::Get();
        gui->Reset();
        InitTimers();
        LayerFixture::SetUp();
        stub::RegisterAccountHandlers(server);
        stub::RegisterLobbyHandlers(server);
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
        InitUserInfoCache();
        channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
        gui->Root()->addChild(channel);
        std::memset(&g_netRplEntry, 0, sizeof g_netRplEntry);
        g_netRplEntry.playerCount = 2;
        const char16_t* names[2] = {u"tester", u"other"};
        for (int i = 0; i < 2; ++i)
            for (int k = 0; names[i][k]; ++k) g_netRplEntry.playerNames[i][k] = names[i][k];
        g_netRplEntry.playerValues[0] = kFirstId;
        g_netRplEntry.playerValues[1] = kSecondId;
    }
    // The session and own user ids go back to -1 so the next test starts logged out.
    void TearDown() override {
        if (NetRplWindow("NetRplDlg")) CloseNetRplWindow();
        FreeTimers();
        g_liveMain.loopMode = kLoopGui;
        gui->Reset();
        FreeUserInfoCache();
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
    }
    // Counts the user-info requests in the server's log whose 4-byte body, read in host byte
    // order, is this user id.
    int AskedFor(uint32_t userId) {
        int n = 0;
        for (const auto& r : server.Received())
            if (r.header.id == MsgUserInfo && r.body.size() == 4) {
                uint32_t id = 0;
                std::memcpy(&id, r.body.data(), 4);
                n += id == userId;
            }
        return n;
    }
    NullGui* gui = nullptr;
    CEGUI::Window* channel = nullptr;
};

TEST_F(NetRplServerTest, RefusedPlayerRecordsAreAskedForAgainUntilTheyArrive) {
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = 0x2107;
    // While this rule holds, the server refuses every user-info request.
    server.SetRule(MsgUserInfo, refuse);
    CreateNetRplWindow();
    NetRplDlg::OnPlaybackStarted();
    // A second request for the same id shows the refused record was asked for again.
    ASSERT_TRUE(StepUntil([&] { return AskedFor(kSecondId) >= 2; }));
    // While refused, the second record's id stays at all ones.
    EXPECT_EQ(g_netRplPlayers[1].userId, 0xFFFFFFFFu);

    server.ClearRules();
    // With the rule cleared, the next retries succeed and both records arrive.
    ASSERT_TRUE(StepUntil([&] { return g_netRplPlayers[0].userId == kFirstId && g_netRplPlayers[1].userId == kSecondId; }));
    // Every record known: no more requests.
    server.ClearLog();
    // 120 steps of 10 ms are 1.2 s, more than two 500 ms retry periods, yet no request may appear.
    for (int i = 0; i < 120; ++i) gui->Step(10);
    EXPECT_EQ(AskedFor(kSecondId), 0);
}

TEST_F(NetRplServerTest, ALineOfNinetyNineCharactersGoesToTheLobby) {
    CreateNetRplWindow();
    CEGUI::Window* input = NetRplWindow("NetRplDlg/MsgToSend");
    ASSERT_NE(input, nullptr);
    // A line of 99 characters.
    input->setText(std::string(99, 'y'));
    input->activate();
    gui->KeyPress(CEGUI::Key::Return);
    // Return empties the input at once, before the message reaches the server.
    EXPECT_EQ(input->getText(), "");
    EXPECT_TRUE(StepUntil([&] { return server.CountReceived(MsgLobbyChat) >= 1; }));
}

}  // namespace
