// A two-seat room that becomes ready connects its players and runs the match, drawn for
// real under Xvfb. This process is the client, its main loop emulated pass by pass as the
// program runs it (GUI passes, and play passes that run a game session between the play-mode
// dispatch's start and end): the room window (opened as room entry opens it), the Ready
// button, the waiting game, the match-connection window with the real two-player engine,
// and a few seconds of the match. The other seat is the development program, which logs in
// at the stand-in platform server and meets this client through the stand-in's rendezvous
// service. The connection window's frame is kept as netconn-window.png in test-tmp.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/netplay/Rendezvous.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/RoomMessages.h"
#include "net/ServerSlots.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/IngameHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/RoomScript.h"
#include "tests/support/OnScreen.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/FreePort.h"
#include "tests/support/SessionWatch.h"
#include "tests/support/XvfbGui.h"
#include "ui/entry/NetConnInternal.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomInternal.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

#include <irrlicht.h>

namespace fs = std::filesystem;

namespace {

const fs::path kProgram = testsupport::kDevelopmentProgram;
constexpr uint32_t kRivalId = 10002;  // the stand-in's account "coder"

// The peers meet on loopback only: the rendezvous service hears of no other address.
bool LoopbackOnly(uint32_t* addresses, uint32_t capacity, uint32_t* count) {
    if (capacity < 1) return false;
    addresses[0] = htonl(INADDR_LOOPBACK);
    *count = 1;
    return true;
}

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

class MainLoop {
public:
    explicit MainLoop(testsupport::XvfbGui& gui) : gui_(gui) {}
    // One pass of the program's loop: a GUI frame and a timer pass, or a game session, which
    // is asked to stop at `until` at the latest. A match is asked to stop once it has
    // played `matchFrames` frames (counted, however slowly a busy machine plays them): this
    // side quits, which ends it for both.
    void Pass(std::chrono::steady_clock::time_point until) {
        if (g_liveMain.loopMode == kLoopPlay) {
            testsupport::SessionWatch watch;
            watch.onStuck = [this] {
                if (child > 0) testsupport::WaitExit(child, std::chrono::seconds(0));
            };
            if (g_playMode == NetworkMatch) {
                // The waiting game's frames are no frames of this match.
                g_replayFrameCount = -1;
                watch.stopWhen = [this] { return g_replayFrameCount.load() >= matchFrames; };
                watch.what = "the network match";
            } else {
                watch.what = "the game session of play mode " + std::to_string(g_playMode);
            }
            OnGameStarted();
            if (!testsupport::RunWatchedSession([] { g_lastSessionResult = RunGameSession(); }, until, watch))
                overran = watch.what + " ran until the wait's limit";
            if (g_lastSessionResult == 0) g_lastSessionError[0] = 0;
            ++sessions;
            OnGameEnded();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        gui_.Frame();
        TickTimers();
    }
    testing::AssertionResult RunUntil(const std::function<bool()>& done, const char* what,
                                      int seconds = testsupport::kWaitLimitSeconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return testing::AssertionFailure() << "no " << what << " within " << seconds << " s";
            Pass(until);
            if (!overran.empty()) return testing::AssertionFailure() << "waiting for " << what << ", " << overran;
        }
        return testing::AssertionSuccess();
    }
    int sessions = 0;
    int matchFrames = 120;
    pid_t child = -1;  // the other seat, once started: ended when a session will not end
    std::string overran;

private:
    testsupport::XvfbGui& gui_;
};

TEST(NetConnMatch, AReadyRoomConnectsThroughTheRendezvousAndPlays) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(gui.Ok()) << "no OpenGL device under the virtual display";
    irr::IrrlichtDevice* device = gui.Device();
    SetGameVideoContext(device, device->getVideoDriver(), device->getSceneManager());
    InitTimers();

    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    stub::RegisterDefaultHandlers(server);
    stub::RegisterAccountHandlers(server);
    stub::RegisterLobbyHandlers(server);
    auto ingame = stub::RegisterIngameHandlers(server);
    auto room = std::make_shared<stub::RoomScript>();
    stub::RegisterRoomScript(server, room);

    // The client's program folder: the stand-in cores and kof98's files, as build/bin has them.
    const fs::path folder = testsupport::MakeProgramFolder("netconn-client", false);
    const fs::path rivalFolder = testsupport::MakeProgramFolder("netconn-rival", false);
    const fs::path start = fs::current_path();
    fs::current_path(folder);
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 0u);
    std::u16string(u"kof98").copy(g_currentRomName, 5);
    g_currentRomName[5] = 0;

    SetListenPortRange(0, 0);
    ASSERT_EQ(NetInit(server.SlotPort(0), "127.0.0.1", 0), 0u);
    std::string slots = std::to_string(server.SlotPort(0));
    for (int16_t slot = 1; slot < kServerSlotCount; ++slot) {
        std::string host = "127.0.0.1";
        ASSERT_EQ(SetServerEndpoint(slot, server.SlotPort(slot), host), 0u);
        slots += "," + std::to_string(server.SlotPort(slot));
    }
    ASSERT_EQ(NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(NetEnterChannel(101, 0, GetRomCheckValue(), g_currentRomName, nullptr, 1, nullptr, nullptr, 0,
                              kDefaultTimeout),
              0u);
    ASSERT_EQ(NetJoinRoom(4001, 0xFFFFFFFFu, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    const uint32_t own = uint32_t(g_ownUserId.load());
    {
        // This client owns the room; the rival sits, not ready yet.
        std::lock_guard<std::mutex> lock(room->lock);
        stub::ScriptSeat me, rival;
        me.userId = own, me.name = u"tester", me.flags = kSeatOpen | kSeatOwner;
        rival.userId = kRivalId, rival.name = u"coder", rival.flags = kSeatOpen;
        room->seats = {me, rival};
    }
    ASSERT_EQ(NetGetRoomSeats(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    InitUserInfoCache();
    ClearGameRoster();
    AvatarSystem::Init();
    netplay::ProgramRendezvous().SetInterfaceLister(&LoopbackOnly);
    // The game ports each side is told to bind, held here for the whole match: each side
    // binds one the system hands out instead and tells the other through the rendezvous.
    const testsupport::HeldUdpPort ownPort, rivalPort;
    g_config.forceportbase = ownPort.port() - 1;  // bound at the base + the rival's index 1
    g_liveMain.loopMode = kLoopGui;
    g_launchMode = kLaunchOrdinary;
    g_playMode = OfflineGame;

    MainLoop loop(gui);
    CreateRoomWindow(1);
    ASSERT_TRUE(loop.RunUntil([] { return FindWindow("Room/Ready") && !FindWindow("Room/Ready")->isDisabled(); },
                              "enabled Room/Ready"));
    // The owner readies first and plays the waiting game; the rival readies while it runs,
    // having let it play longer than the match will.
    struct Readier {
        std::thread thread;
        ~Readier() { thread.join(); }
    } readier{std::thread([&] {
        const int waitingFrames = loop.matchFrames + 30;
        testsupport::WaitFor([&] { return g_gameRunning && g_replayFrameCount.load() >= waitingFrames; });
        std::lock_guard<std::mutex> lock(room->lock);
        room->seats[1].flags |= kSeatReady;
    })};
    {
        CEGUI::Window* ready = FindWindow("Room/Ready");
        CEGUI::WindowEventArgs args(ready);
        ready->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }
    // Every open seat ready: the waiting game's end opens the connection window.
    ASSERT_TRUE(loop.RunUntil([] { return IsNetConnWindowOpen(); }, "connection window after both seats readied"));
    EXPECT_FALSE(IsRoomWindowOpen());
    // The rival is not there yet: the window waits with its message and both panels.
    ASSERT_TRUE(loop.RunUntil([] { return g_connectTick >= 110; }, "tenth animation tick of the connection window"));
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/netconn-window.png"));
    EXPECT_EQ(std::string(FindWindow("NetConn/Header1")->getText().c_str()), "![1P]");
    EXPECT_EQ(std::string(FindWindow("NetConn/Header2")->getText().c_str()), " [2P]");
    for (const char* part : {"NetConn/Avatar1", "NetConn/Avatar2", "NetConn/Msg"}) {
        const CEGUI::Rectf area = AreaOf(part);
        FindWindow(part)->hide();
        const testsupport::Screenshot without = gui.Frame();
        FindWindow(part)->show();
        EXPECT_GT(shot.CountDifferent(without, int(area.left()), int(area.top()), int(area.right()), int(area.bottom())),
                  100)
            << part << " draws";
    }

    // The other seat: the development program with the two-player engine, as the client
    // fills its record (user ids as keys, base ports 513, the room as the session key).
    const fs::path rivalErr = rivalFolder / "run.err", rivalResult = rivalFolder / "result.txt";
    const pid_t rival = testsupport::StartProgram(
        kProgram,
        {"--folder", rivalFolder.string(), "--rom", "kof98", "--frames", "100000", "--match", "1", "--slots", slots,
         "--login", "coder:coder:1357", "--ids", std::to_string(own) + "," + std::to_string(kRivalId),
         "--local-port", std::to_string(rivalPort.port()), "--key", std::to_string(g_roomId.load()), "--match-result",
         rivalResult.string()},
        {"TOLVEX_NO_MSGBOX=1"}, rivalErr);
    ASSERT_GT(rival, 0);
    loop.child = rival;

    // The connection stands: the window goes and the main loop plays the match, two seconds
    // of it, until this side quits.
    const int sessionsBefore = loop.sessions;
    EXPECT_TRUE(loop.RunUntil([&] { return loop.sessions > sessionsBefore && g_playMode == NetworkMatch; },
                              "network match played to its end", 90))
        << testsupport::ReadText(rivalErr);
    EXPECT_FALSE(IsNetConnWindowOpen());
    EXPECT_EQ(g_lastSessionResult, 0);
    EXPECT_EQ(testsupport::WaitExit(rival, std::chrono::seconds(60)), 0) << testsupport::ReadText(rivalErr);
    int frames = 0;
    unsigned hash = 0;
    EXPECT_EQ(std::sscanf(testsupport::ReadText(rivalResult).c_str(), "%d %x", &frames, &hash), 2)
        << testsupport::ReadText(rivalErr);
    EXPECT_GT(frames, 60) << "the match ran";
    EXPECT_EQ(server.Rendezvous().BadCheckWords(), 0);

    g_roomActive = 0;
    AvatarSystem::Exit();
    FreeUserInfoCache();
    NetCleanup();
    server.Stop();
    FreeTimers();
    UnloadEmulatorCores();
    SetGameVideoContext(nullptr, nullptr, nullptr);
    fs::current_path(start);
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::remove_all(rivalFolder, ec);
}

}  // namespace
