// The room window drawn for real under Xvfb with two seated players while the waiting game
// runs: both player panels with their avatars, the seat list, the names and the stand-in
// game's picture in the room's picture area. The frame is kept as room-window.png in the
// build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <GL/gl.h>
#include <irrlicht.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/SessionRunner.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/RoomMessages.h"
#include "net/ServerSlots.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/RoomScript.h"
#include "tests/emuvs-core/CoreTestFolder.h"
#include "tests/support/OnScreen.h"
#include "tests/support/StandInNet.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomInternal.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace {

using testsupport::DifferentInside;

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        TickTimers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// The frame as the last drawn game frame left it: game frames are drawn without clearing,
// so the back buffer still holds the interface and the picture after the buffer swap.
testsupport::Screenshot BackBuffer(int width, int height) {
    testsupport::Screenshot shot;
    shot.width = width;
    shot.height = height;
    std::vector<uint8_t> bottomUp(size_t(width) * height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    shot.rgba.resize(bottomUp.size());
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y) std::copy_n(&bottomUp[(height - 1 - y) * row], row, &shot.rgba[y * row]);
    return shot;
}

// The waiting game's frame 30, read from inside the session.
testsupport::Screenshot g_gameFrame;
int g_frames = 0;
void OnGameFrame(const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*, uint8_t) {
    if (++g_frames != 30) return;
    g_gameFrame = BackBuffer(800, 600);
    RequestSessionStop();
}

// The stand-in game's field: dark blue.
bool GameField(uint32_t rgba) {
    const uint32_t r = rgba >> 24, g = (rgba >> 16) & 0xFF, b = (rgba >> 8) & 0xFF;
    return r < 40 && g < 40 && b > r + 16;
}

bool SeatRecordArrived(int seat) {
    LockNet();
    const bool valid = g_seatUserInfo[seat].userId != 0xFFFFFFFFu;
    UnlockNet();
    return valid;
}

TEST(RoomWindowOnScreen, TwoSeatedPlayersAndTheWaitingGame) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    // The stand-in game, from a program folder of its own (the session leaves its replay there).
    coretest::ProgramFolder folder("room-screenshot");
    folder.LinkStandardCores();
    std::filesystem::copy_file(coretest::kBinDir / "Init" / "kof98.int", folder.Dir() / "Init" / "kof98.int");
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 0u);
    SetGameVideoContext(gui.Device(), gui.Device()->getVideoDriver(), gui.Device()->getSceneManager());
    const std::u16string rom = u"kof98";
    std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
    stub::PlatformServer server;
    ASSERT_TRUE(testsupport::StartStandIn(server));
    ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InRoom));
    auto room = std::make_shared<stub::RoomScript>();
    stub::ScriptSeat me, rival;
    me.userId = uint32_t(g_ownUserId.load()), me.name = u"tester", me.flags = kSeatOpen | kSeatOwner;
    rival.userId = 10010, rival.name = u"rival", rival.flags = kSeatOpen, rival.serverPing = 42;
    room->seats = {me, rival};
    stub::RegisterRoomScript(server, room);
    ASSERT_EQ(NetGetRoomSeats(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    InitUserInfoCache();
    ClearGameRoster();

    CreateRoomWindow();
    ASSERT_TRUE(IsRoomWindowOpen());
    UpdateRoomState(0);  // first run: polls, the own panel
    ASSERT_TRUE(WaitFor([] { return (g_roomFreshBits & 2) != 0; }));
    UpdateRoomState(0);  // the seat list
    ASSERT_TRUE(WaitFor([] { return SeatRecordArrived(0) && SeatRecordArrived(1); }));
    AvatarSystem::Init();  // the built-in pictures; no timer pass runs its refresh here
    g_roomFreshBits |= 2;
    UpdateRoomState(0);  // the panels with both records

    gui.Frame();

    // Ready: the waiting game, run as the main loop runs a play pass.
    CEGUI::Window* ready = FindWindow("Room/Ready");
    CEGUI::WindowEventArgs click(ready);
    ready->fireEvent(CEGUI::PushButton::EventClicked, click, CEGUI::PushButton::EventNamespace);
    ASSERT_EQ(g_liveMain.loopMode, kLoopPlay);
    g_frames = 0;
    OnGameStarted();
    SetGameStateCallback(&OnGameFrame);
    g_lastSessionResult = RunGameSession();
    OnGameEnded();
    ASSERT_EQ(g_lastSessionResult, 0);
    ASSERT_EQ(g_gameFrame.width, 800);
    const testsupport::Screenshot& shot = g_gameFrame;
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/room-window.png"));

    // The picture fills the room's picture area, and only that.
    const CEGUI::Rectf area = AreaOf("Room/GameRect");
    const std::pair<float, float> corners[] = {
        {area.left() + 6, area.top() + 6}, {area.right() - 6, area.top() + 6}, {area.left() + 6, area.bottom() - 30}};
    for (const auto& [x, y] : corners)
        EXPECT_TRUE(GameField(shot.Pixel(int(x), int(y)))) << x << "," << y << " " << std::hex << shot.Pixel(int(x), int(y));
    EXPECT_FALSE(GameField(shot.Pixel(int(area.right()) + 8, int(area.top()) + 6)));

    // Panels, avatars and the seat list draw: without them the same places look different.
    FindWindow("Room/PlayersWindow/Player1")->hide();
    FindWindow("Room/PlayersWindow/Player2")->hide();
    FindWindow("Room/UserList")->hide();
    const testsupport::Screenshot blank = gui.Frame();
    EXPECT_GT(DifferentInside(shot, blank, AreaOf("Room/PlayersWindow/Player1")), 200);
    EXPECT_GT(DifferentInside(shot, blank, AreaOf("Room/PlayersWindow/Player2")), 200);
    EXPECT_GT(DifferentInside(shot, blank, AreaOf("Room/UserList")), 200);
    EXPECT_GT(DifferentInside(shot, blank, area), int(area.getWidth() * area.getHeight()) / 2);

    g_roomActive = 0;
    SetGameVideoContext(nullptr, nullptr, nullptr);
    UnloadEmulatorCores();
    AvatarSystem::Exit();
    FreeUserInfoCache();
    NetCleanup();
    server.Stop();
    FreeTimers();
}

}  // namespace
