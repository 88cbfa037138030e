// The room's waiting game with the real session runner on the stand-in cores: Ready plays
// the single-player game in the room's picture area while the room keeps polling, and a
// match start ends it and opens the connection once the game is over. The room runs on
// CEGUI's Null renderer against the stand-in platform server; the game's picture goes to
// Irrlicht's software driver (which needs the virtual display, not OpenGL).
#include <gtest/gtest.h>
#include <irrlicht.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "emuvs/FramePacer.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/InputBackend.h"
#include "emuvs/OfflineGame.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SoundOutputDevice.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/RoomMessages.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/RoomScript.h"
#include "tests/emuvs-core/CoreTestFolder.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInWindowTest.h"
#include "tests/support/StepClock.h"
#include "ui/entry/GameLoading.h"
#include "ui/entry/NetConnDlg.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomInternal.h"
#include "ui/lobby/RoomSound.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

using testsupport::NullGui;

constexpr int kWidth = 800, kHeight = 600;  // the main window as the settings ship it
constexpr uint32_t kFrameMs = 17;
constexpr uint32_t kOtherId = 10010;

// One device for the program: a second one under the virtual display may not come up.
irr::IrrlichtDevice* g_device = nullptr;

class DeviceEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        irr::SIrrlichtCreationParameters p;
        p.DriverType = irr::video::EDT_SOFTWARE;
        p.WindowSize = irr::core::dimension2du(kWidth, kHeight);
        p.Doublebuffer = false;  // what is drawn stays readable
        p.LoggingLevel = irr::ELL_NONE;
        g_device = irr::createDeviceEx(p);
    }
    void TearDown() override {
        SetGameVideoContext(nullptr, nullptr, nullptr);
        if (g_device) g_device->drop();
        g_device = nullptr;
    }
};
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

// Nothing pressed, no controllers.
class IdleKeyboard final : public InputBackend {
public:
    bool Open() override { return true; }
    void Close() override {}
    bool ReadKeyboard(uint8_t state[256]) override {
        std::fill_n(state, 256, uint8_t(0));
        return true;
    }
    int JoystickCount() override { return 0; }
    std::unique_ptr<JoystickDevice> OpenJoystick(int) override { return nullptr; }
};

class SilentSound final : public SoundDevice {
public:
    bool Open(int, LoopingSoundBuffer*) override { return true; }
    bool Start() override { return true; }
    bool IsAlive() override { return true; }
    void Close() override {}
};

// The frame pacer never waits: the stepped clock below keeps the pace.
uint64_t g_pacerNow = 1000000;
uint64_t PacerNow() { return g_pacerNow; }
void PacerSleep(int64_t micros) {
    if (micros > 0) g_pacerNow += uint64_t(micros);
}

std::atomic<int> g_connects{0};

class RoomGame : public testsupport::StandInWindowTest {
protected:
    void SetUp() override {
        ASSERT_NE(g_device, nullptr) << "no display";
        StandInWindowTest::SetUp();
        stub::RegisterLobbyHandlers(server);

        folder = std::make_unique<coretest::ProgramFolder>("room-game");
        folder->LinkStandardCores();
        std::filesystem::copy_file(coretest::kBinDir / "Init" / "kof98.int", folder->Dir() / "Init" / "kof98.int");
        ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 0u);
        SetGameVideoContext(g_device, g_device->getVideoDriver(), g_device->getSceneManager());
        SetInputBackend(&keyboard);
        SetSoundDevice(&sound);
        SetPacerClock(PacerNow, PacerSleep);

        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
        own = uint32_t(g_ownUserId.load());
        InitUserInfoCache();
        ClearGameRoster();
        g_currentChannelId = 201;
        g_liveMain.loopMode = kLoopGui;
        g_liveMain.quitFlag = 0;
        g_playMode = NetworkMatch;
        g_gameRunning = 0;
        g_launchMode = kLaunchOrdinary;
        g_config.useaudio = 1;
        g_config.audiovol = 0.5f;
        const std::u16string rom = u"kof98";
        std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
        g_connects = 0;
        SetArrivalSoundObserver([] {});
        g_openNetConnWindow = [] { ++g_connects; };
    }
    void TearDown() override {
        // Closed as the program closes it, so the friend panes it hosts are given back.
        if (IsRoomWindowOpen()) Stepped([] { CloseRoomWindow(); });
        g_roomActive = 0;
        FreeTimers();
        SetArrivalSoundObserver(nullptr);
        CloseArrivalSound();
        g_openNetConnWindow = &CreateNetConnWindow;
        g_currentChannelId = -1;
        g_liveMain.loopMode = kLoopGui;
        g_playMode = NetworkMatch;
        gui->Reset();
        FreeUserInfoCache();
        FreeSaveStateBuffer();
        SetPacerClock(nullptr, nullptr);
        SetSoundDevice(nullptr);
        SetInputBackend(nullptr);
        SetGameVideoContext(nullptr, nullptr, nullptr);
        UnloadEmulatorCores();
        folder.reset();
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
    }

    // One game frame on the stepped clock, never ahead of real time (the stand-in answers
    // over real sockets); the frame pacer itself never waits.
    void FrameStep() {
        clock->Advance(kFrameMs);
        playedTime += std::chrono::milliseconds(kFrameMs);
        std::this_thread::sleep_until(playStart + playedTime);
        WakeNetThread();
    }

    void Click(const char* path) {
        CEGUI::Window* w = FindWindow(path);
        ASSERT_NE(w, nullptr) << path;
        CEGUI::WindowEventArgs args(w);
        Stepped([&] { w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace); });
    }

    // What the main loop does in play mode: the mode's start, the session, the mode's end.
    // `onFrame` runs after every drawn frame with its number; the session stops at
    // `maxFrames` if nothing else ended it.
    void PlayPass(int maxFrames, std::function<void(int)> onFrame) {
        self = this;
        frameHook = std::move(onFrame);
        frames = 0;
        framesCapped = false;
        playStart = std::chrono::steady_clock::now();
        playedTime = std::chrono::milliseconds(0);
        this->maxFrames = maxFrames;
        OnGameStarted();
        SetGameStateCallback(&OnFrame);
        g_lastSessionResult = RunGameSession();
        OnGameEnded();
        self = nullptr;
    }
    static void OnFrame(const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                        uint8_t) {
        RoomGame& t = *self;
        t.FrameStep();
        ++t.frames;
        if (t.frameHook) t.frameHook(t.frames);
        if (t.frames >= t.maxFrames) {
            t.framesCapped = true;
            RequestSessionStop();
        }
    }

    // The picture as the software driver holds it.
    static irr::video::SColor PixelOnScreen(int x, int y) {
        irr::video::IImage* shot = g_device->getVideoDriver()->createScreenShot();
        if (!shot) return irr::video::SColor(0);
        const irr::video::SColor c = shot->getPixel(uint32_t(x), uint32_t(y));
        shot->drop();
        return c;
    }
    // The stand-in game's field: dark blue.
    static bool GameField(const irr::video::SColor& c) {
        return c.getRed() < 40 && c.getGreen() < 40 && c.getBlue() > c.getRed() + 16;
    }

    static inline RoomGame* self = nullptr;
    testsupport::StepClock guiSteps{[this](uint32_t ms) { gui->Step(ms); }, &WakeNetThread};
    std::chrono::steady_clock::time_point playStart;
    std::chrono::milliseconds playedTime{0};
    std::unique_ptr<coretest::ProgramFolder> folder;
    IdleKeyboard keyboard;
    SilentSound sound;
    std::function<void(int)> frameHook;
    int frames = 0, maxFrames = 0;
    bool framesCapped = false;
};

// The local run's stand-in: a room of two that the player made, nobody else in it. Ready
// plays the game in the room's picture area; the room goes on polling meanwhile, and after
// the game it is still open with the game's state kept for the next start.
TEST_F(RoomGame, ReadyPlaysAloneInTheRoomsPictureArea) {
    ASSERT_EQ(Blocking([] { return NetCreateRoom(u"等人", 0, 2, 1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
    CreateRoomWindow(1);
    ASSERT_TRUE(IsRoomWindowOpen());
    ASSERT_TRUE(guiSteps.Until([] { return g_roomUpdateTick >= 2; }));

    Click("Room/Ready");
    ASSERT_EQ(g_liveMain.loopMode, kLoopPlay);
    ASSERT_EQ(g_playMode, OfflineGame);

    const CEGUI::Rectf area = FindWindow("Room/GameRect")->getUnclippedOuterRect().get();
    const int x1 = int(area.left()), y1 = int(area.top()), x2 = int(area.right()), y2 = int(area.bottom());
    const uint32_t ticksBefore = g_roomUpdateTick;
    GameVideoRect during;
    irr::video::SColor inside, above, left;
    PlayPass(80, [&](int frame) {
        if (frame != 40) return;
        during = GameDestinationRect(kWidth, kHeight);
        inside = PixelOnScreen(x1 + 2, y1 + 2);
        above = PixelOnScreen(x1 + 2, y1 - 4);
        left = PixelOnScreen(x1 - 4, y1 + 2);
    });

    EXPECT_TRUE(framesCapped) << "the game ended by itself";
    EXPECT_EQ(g_lastSessionResult, 0) << U16ToUtf8(g_lastSessionError);
    EXPECT_EQ(during, (GameVideoRect{x1, y1, x2, y2}));
    EXPECT_TRUE(GameField(inside)) << std::hex << inside.color;
    EXPECT_FALSE(GameField(above)) << std::hex << above.color;
    EXPECT_FALSE(GameField(left)) << std::hex << left.color;
    // 80 frames, over a second of play: the room's 500 ms update ran inside the game's frames
    // and shows the stand-in's seat list, the own seat owned and ready, the other one empty.
    EXPECT_GE(g_roomUpdateTick, ticksBefore + 2);
    auto* seats = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"));
    ASSERT_NE(seats, nullptr);
    ASSERT_EQ(seats->getItemCount(), 2u);
    EXPECT_EQ(std::string(seats->getListboxItemFromIndex(0)->getText().c_str()).substr(0, 5), "!*[1]");
    EXPECT_EQ(std::string(seats->getListboxItemFromIndex(1)->getText().c_str()), "  [?]");
    EXPECT_TRUE(IsRoomWindowOpen());
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_EQ(g_gameRoster.keepSaveState, 1);
    EXPECT_NE(GetSaveStateBuffer(), nullptr);
    EXPECT_EQ(g_connects, 0);
}

// Another player gets ready while this one plays alone: the room's next seat list starts
// the match, which ends the game; the connection opens once, after the game, with the
// game's state kept.
TEST_F(RoomGame, MatchStartEndsTheWaitingGame) {
    ASSERT_EQ(Blocking([] { return NetJoinRoom(4001, 0xFFFFFFFFu, 1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
    auto room = std::make_shared<stub::RoomScript>();
    stub::ScriptSeat me, rival;
    // The other player owns the room: no arrival sound, whose audio start the test does not need.
    me.userId = own, me.name = u"me", me.flags = kSeatOpen;
    rival.userId = kOtherId, rival.name = u"rival", rival.flags = kSeatOpen | kSeatOwner;
    room->seats = {me, rival};
    stub::RegisterRoomScript(server, room);
    CreateRoomWindow();
    ASSERT_TRUE(IsRoomWindowOpen());
    ASSERT_TRUE(guiSteps.Until([] { return g_roomUpdateTick >= 2; }));

    Click("Room/Ready");
    ASSERT_EQ(g_liveMain.loopMode, kLoopPlay);
    bool openDuringGame = false;
    int connectsDuringGame = -1;
    PlayPass(1200, [&](int frame) {
        if (frame == 30) {
            openDuringGame = IsRoomWindowOpen();
            std::lock_guard<std::mutex> lock(room->lock);
            room->seats[1].flags |= kSeatReady;
            ++room->stamp;
        }
        connectsDuringGame = g_connects;
    });

    EXPECT_FALSE(framesCapped) << "the match start did not end the game";
    EXPECT_TRUE(openDuringGame);
    EXPECT_EQ(connectsDuringGame, 0);
    EXPECT_EQ(g_lastSessionResult, 0) << U16ToUtf8(g_lastSessionError);
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_EQ(g_connects, 1);
    EXPECT_EQ(g_gameRoster.matchPending, 1);
    EXPECT_EQ(g_gameRoster.seatUserIds[1], kOtherId);
    // The match goes on from where the game was, not from the game's start.
    EXPECT_EQ(g_gameRoster.keepSaveState, 1);
    ASSERT_NE(GetSaveStateBuffer(), nullptr);
    EXPECT_NE(std::memcmp(GetSaveStateBuffer(), g_initialState, g_stateSize), 0);
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
}

}  // namespace
