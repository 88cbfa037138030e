// The room window drawn for real under Xvfb with two seated players: both player panels
// with their avatars, the seat list and the names. The frame is kept as room-window.png
// in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/RoomMessages.h"
#include "net/ServerSlots.h"
#include "shell/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/RoomScript.h"
#include "tests/support/XvfbGui.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomDlg.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace {

CEGUI::Rectf AreaOf(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w ? w->getUnclippedOuterRect().get() : CEGUI::Rectf();
}

int Different(const testsupport::Screenshot& a, const testsupport::Screenshot& b, const CEGUI::Rectf& r) {
    return a.CountDifferent(b, int(r.left()), int(r.top()), int(r.right()), int(r.bottom()));
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
        TickTimers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

bool SeatRecordArrived(int seat) {
    LockNet();
    const bool valid = g_seatUserInfo[seat].userId != 0xFFFFFFFFu;
    UnlockNet();
    return valid;
}

TEST(RoomWindowOnScreen, TwoSeatedPlayers) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(gui.Ok()) << "no OpenGL device under the virtual display";
    InitTimers();
    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    stub::RegisterAccountHandlers(server);
    stub::RegisterLobbyHandlers(server);
    SetListenPortRange(0, 0);
    ASSERT_EQ(NetInit(server.SlotPort(0), "127.0.0.1", 0), 0u);
    for (int16_t slot = 1; slot < kServerSlotCount; ++slot) {
        std::string host = "127.0.0.1";
        ASSERT_EQ(SetServerEndpoint(slot, server.SlotPort(slot), host), 0u);
    }
    ASSERT_EQ(NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(NetEnterChannel(201, 0, 0, nullptr, nullptr, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(NetJoinRoom(4001, 0xFFFFFFFFu, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    auto room = std::make_shared<stub::RoomScript>();
    stub::ScriptSeat me, rival;
    me.userId = uint32_t(g_ownUserId.load()), me.name = u"tester", me.flags = kSeatOpen | kSeatOwner;
    rival.userId = 10010, rival.name = u"rival", rival.flags = kSeatOpen | kSeatReady, rival.serverPing = 42;
    room->seats = {me, rival};
    stub::RegisterRoomScript(server, room);
    ASSERT_EQ(NetGetRoomSeats(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    InitUserInfoCache();
    ClearGameRoster();
    g_corePlayerCount = 2;

    CreateRoomWindow();
    ASSERT_TRUE(IsRoomWindowOpen());
    UpdateRoomState(0);  // first run: polls, the own panel
    ASSERT_TRUE(WaitFor([] { return (g_roomFreshBits & 2) != 0; }));
    UpdateRoomState(0);  // the seat list
    ASSERT_TRUE(WaitFor([] { return SeatRecordArrived(0) && SeatRecordArrived(1); }));
    AvatarSystem::Init();  // the built-in pictures; no timer pass runs its refresh here
    g_roomFreshBits |= 2;
    UpdateRoomState(0);  // the panels with both records

    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/room-window.png"));

    // Panels, avatars and the seat list draw: without them the same places look different.
    FindWindow("Room/PlayersWindow/Player1")->hide();
    FindWindow("Room/PlayersWindow/Player2")->hide();
    FindWindow("Room/UserList")->hide();
    const testsupport::Screenshot blank = gui.Frame();
    EXPECT_GT(Different(shot, blank, AreaOf("Room/PlayersWindow/Player1")), 200);
    EXPECT_GT(Different(shot, blank, AreaOf("Room/PlayersWindow/Player2")), 200);
    EXPECT_GT(Different(shot, blank, AreaOf("Room/UserList")), 200);

    g_roomActive = 0;
    AvatarSystem::Exit();
    FreeUserInfoCache();
    NetCleanup();
    server.Stop();
    FreeTimers();
}

}  // namespace
