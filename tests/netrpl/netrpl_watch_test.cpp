// The network replay window around real watches: a kof97 match of the stand-in core is
// recorded offline and put at the stand-in's data server as a finished stream, as a live
// one that grows and then ends, and as one the server loses halfway. The window plays each
// through the play-mode dispatch and the session runner as the main loop would, with the
// GUI on the Null renderer. The main loop's steps run from the runner's callbacks, one per
// callback; their clock moves by the real time gone, never ahead of the loopback sockets'
// replies.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "../emuvs-session/SessionFixture.h"
#include "emuvs/netplay/NetSync.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/MessageTable.h"
#include "net/UdpTransport.h"
#include "base/Config.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/WatchStreams.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInNet.h"
#include "tests/support/StepClock.h"
#include "tests/support/SteppedWaits.h"
#include "ui/game/NetRplInternal.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

namespace sessiontest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRecordedFrames = 300;  // the scenario's match is over at frame 240
constexpr uint32_t kFirstId = 10001, kSecondId = 10002;

std::string Text(const char* path) {
    CEGUI::Window* w = NetRplWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("<no window>");
}

// What the watch showed while it ran, and the main loop's steps from the runner's callbacks.
struct Watch {
    static inline testsupport::NullGui* gui = nullptr;
    static inline WatchLoadCallback load = nullptr;
    static inline WatchPlaybackCallback playback = nullptr;
    static inline Clock::time_point stepped, deadline;
    static inline std::vector<std::string> statusRpl, statusOb;
    static inline bool escapeOnError = false, timedOut = false, escaped = false;
    // A test's own look at each playback position.
    static inline std::function<void(int32_t frame)> onPosition;

    static void Step() {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stepped);
        stepped += gone;
        gui->Step(uint32_t(gone.count()));
        if (Clock::now() > deadline && !timedOut) {
            timedOut = true;
            RequestSessionStop();
        }
    }
    static void Note(std::vector<std::string>& seen, const char* path) {
        const std::string text = Text(path);
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    }
    static void OnLoad(int32_t percent, uint32_t done, uint32_t error) {
        load(percent, done, error);
        Note(statusOb, "NetRplDlg/NetRpl/StatusOb");
        Step();
    }
    static void OnPosition(int32_t frame, int32_t total, uint8_t ended, uint32_t error, uint8_t buffering) {
        playback(frame, total, ended, error, buffering);
        Note(statusRpl, "NetRplDlg/NetRpl/StatusRpl");
        Note(statusOb, "NetRplDlg/NetRpl/StatusOb");
        if (onPosition) onPosition(frame);
        if (escapeOnError && !escaped && Text("NetRplDlg/NetRpl/ErrorMsg") == u8"网络操作错误") {
            escaped = true;
            NetRplWindow("NetRplDlg")->activate();
            gui->KeyPress(CEGUI::Key::Escape);
        }
        Step();
    }
    static bool Saw(const std::vector<std::string>& seen, const std::string& text) {
        return std::find(seen.begin(), seen.end(), text) != seen.end();
    }
};

class NetRplWatch : public SessionTest, protected testsupport::SteppedWaits {
protected:
    // Blocking: the request's worker waits while the clock alone moves.
    NetRplWatch() : SteppedWaits([this](uint32_t ms) { gui_.Clock().Advance(ms); }, &WakeNetThread) {}
    void SetUp() override {
        SessionTest::SetUp();
        gui_.Reset();
        Watch::gui = &gui_;
        Watch::statusRpl.clear();
        Watch::statusOb.clear();
        Watch::escapeOnError = Watch::timedOut = Watch::escaped = false;
        Watch::onPosition = nullptr;
        savedConfig_ = g_config;
        g_config.useaudio = 1;
        g_config.audiovol = 0.5f;
        g_config.disablewinscale = 1;
        g_config.fullscreen = 0;
        g_netRplSaveReplay = 0;
        g_liveMain.loopMode = kLoopGui;

        // The match as its players played it.
        ASSERT_NO_FATAL_FAILURE(RecordScenarioMatch("kof97", "netrplwatch", kRecordedFrames));
        const std::u16string rom = u"kof97";
        std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
        // The stand-in serves it from the replay file the game wrote (a versus title: a
        // short start file).
        std::string error;
        ASSERT_TRUE(stub::RecordingFromReplayFile(ReplayPath("kof97", "LastReplay.evp"), 2, 4, &recording_, &error))
            << error;
        ASSERT_EQ(recording_.words.size(), size_t(kRecordedFrames) * kReplayRingWords);
        ASSERT_EQ(0, std::memcmp(recording_.words.data(), g_replayRing, recording_.words.size() * 4));

        ASSERT_TRUE(server_.Start(&error)) << error;
        streams_ = stub::RegisterStreamHandlers(server_);
        stub::RegisterLobbyHandlers(server_);
        ASSERT_TRUE(testsupport::ConnectToStandIn(server_));
        // The watcher is in a channel, as in the lobby that chose the game.
        stub::RegisterAccountHandlers(server_);
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
        InitUserInfoCache();
        AvatarSystem::Init();
        RemoveTimer(AvatarRefreshTick, 0);

        channel_ = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
        gui_.Root()->addChild(channel_);
        std::memset(&g_netRplEntry, 0, sizeof g_netRplEntry);
        g_netRplEntry.playerCount = 2;
        const std::u16string names[2] = {u"甲方", u"[b]乙"};
        for (int i = 0; i < 2; ++i) std::copy(names[i].begin(), names[i].end(), g_netRplEntry.playerNames[i]);
        g_netRplEntry.playerValues[0] = kFirstId;
        g_netRplEntry.playerValues[1] = kSecondId;
        std::copy(key_.begin(), key_.end(), g_netRplEntry.streamId);
        g_netRplEntry.watchValue1 = htonl(INADDR_LOOPBACK);
        g_netRplEntry.watchValue2 = uint16_t(server_.SlotPort(SlotData));
        g_netRplEntry.watchId = 0x51;

    }
    void TearDown() override {
        if (NetRplWindow("NetRplDlg")) CloseNetRplWindow();
        SetReplayProgressCallbacks(nullptr, nullptr);
        SetGameStateCallback(nullptr);
        NetCleanup();
        server_.Stop();
        g_sessionId = -1;
        g_ownUserId = -1;
        FreeUserInfoCache();
        AvatarSystem::Exit();
        gui_.Reset();
        g_config = savedConfig_;
        g_currentRomName[0] = 0;
        g_liveMain.loopMode = kLoopGui;
        SessionTest::TearDown();
    }

    // The main loop's play pass through the play-mode dispatch, with the runner's progress
    // callbacks stepping the loop; the number of sessions run.
    int Play() {
        int sessions = 0;
        while (g_liveMain.loopMode == kLoopPlay && sessions < 3) {
            EXPECT_EQ(g_playMode, NetworkReplay);
            OnGameStarted();
            Watch::load = GetWatchLoadCallback();
            Watch::playback = GetWatchPlaybackCallback();
            EXPECT_TRUE(Watch::load && Watch::playback);
            if (!Watch::load || !Watch::playback) return sessions;
            SetReplayProgressCallbacks(&Watch::OnLoad, &Watch::OnPosition);
            Watch::stepped = Clock::now();
            Watch::deadline = Clock::now() + std::chrono::seconds(60);
            RunLoopSession();
            OnGameEnded();
            ++sessions;
        }
        return sessions;
    }

    std::vector<std::string> StatRows() {
        std::vector<std::string> rows;
        auto* list = dynamic_cast<CEGUI::Listbox*>(NetRplWindow("NetRplDlg/ShowGameExtStat"));
        for (size_t i = 0; list && i < list->getItemCount(); ++i)
            rows.push_back(list->getListboxItemFromIndex(i)->getText().c_str());
        return rows;
    }

    testsupport::NullGui& gui_ = testsupport::NullGui::Get();
    testsupport::StepClock guiSteps_{[this](uint32_t ms) { gui_.Step(ms); }, &WakeNetThread};
    ConfigData savedConfig_;
    CEGUI::Window* channel_ = nullptr;
    stub::Recording recording_;
    stub::PlatformServer server_;
    std::shared_ptr<stub::StreamService> streams_;
    stub::StreamKey key_{{0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
};

TEST_F(NetRplWatch, FinishedKof97RecordingToItsEndWithTheStatistics) {
    streams_->AddStream(key_, stub::FinishedStream(recording_));
    CreateNetRplWindow();
    EXPECT_EQ(Play(), 1);
    ASSERT_FALSE(Watch::timedOut);
    EXPECT_EQ(g_replayFrameCount, kRecordedFrames);
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_TRUE(Watch::Saw(Watch::statusOb, u8"载入中... 100 %"));
    EXPECT_EQ(Watch::statusRpl.back(), u8"已结束[1人观看]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/ErrorMsg"), u8"录像播放结束");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/TimeRpl"), u8"录像时间  0: 0: 5");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/RoomID"), u8"[房间号51]");
    EXPECT_FALSE(NetRplWindow("NetRplDlg/NetRpl/Forward")->isVisible());
    EXPECT_EQ(g_netRplEntry.playerCount, 0u) << "the entry is zeroed at the end";

    // The kof97 statistics of both players, their names as written.
    EXPECT_TRUE(NetRplWindow("NetRplDlg/ShowGameExtStat")->isVisible());
    const std::vector<std::string> rows = StatRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), u8"\\[PLAYER-1]甲方");
    EXPECT_NE(std::find(rows.begin(), rows.end(), u8"\\[PLAYER-2]\\[b]乙"), rows.end());
    EXPECT_EQ(rows.back(), " ");

    // The players' records came from the server while the watch ran.
    EXPECT_EQ(g_netRplPlayers[0].userId, kFirstId);
    EXPECT_EQ(g_netRplPlayers[1].userId, kSecondId);
    for (const char* panel : {"NetRplDlg/NetRpl/Avatar1", "NetRplDlg/NetRpl/Avatar2"})
        EXPECT_TRUE(NetRplWindow(panel)->isChild("Avatar/Background/Frame/Character")) << panel;
}

// Paused (F1, the first speed button), the watch shows what it showed: once the window's
// change is drawn, its steps draw no frame until it plays on (F2).
TEST_F(NetRplWatch, PausedWatchDrawsNoFrameUntilItPlaysOn) {
    streams_->AddStream(key_, stub::FinishedStream(recording_));
    CreateNetRplWindow();
    int steps = 0, pausedAt = -1;
    int32_t frameAtPause = -1, frameAtResume = -1;
    GameVideoState settled, beforeResume;
    const auto press = [&](CEGUI::Key::Scan key) {
        NetRplWindow("NetRplDlg")->activate();
        gui_.KeyPress(key);
    };
    Watch::onPosition = [&](int32_t frame) {
        ++steps;
        if (pausedAt < 0 && frame >= 60) {
            press(CEGUI::Key::F1);
            pausedAt = steps;
        } else if (pausedAt > 0 && steps == pausedAt + 10) {  // past a throttle's span
            settled = GetGameVideoState();
            frameAtPause = frame;
        } else if (pausedAt > 0 && steps == pausedAt + 130) {
            beforeResume = GetGameVideoState();
            frameAtResume = frame;
            press(CEGUI::Key::F2);
        }
    };
    EXPECT_EQ(Play(), 1);
    ASSERT_FALSE(Watch::timedOut);
    ASSERT_GE(frameAtResume, 0) << "the watch ended before it was paused long enough";
    EXPECT_EQ(frameAtResume, frameAtPause) << "nothing was played while paused";
    EXPECT_EQ(beforeResume.drawnFrames - settled.drawnFrames, 120) << "the display steps ran on";
    EXPECT_EQ(beforeResume.framesShown, settled.framesShown) << "no frame was drawn while paused";
    EXPECT_GT(GetGameVideoState().framesShown, beforeResume.framesShown);
    EXPECT_EQ(g_replayFrameCount, kRecordedFrames) << "played on to its end";
}

TEST_F(NetRplWatch, LiveRecordingGrowsThenEnds) {
    streams_->AddStream(key_, stub::LiveStream(recording_, 1, 1));
    CreateNetRplWindow();
    EXPECT_EQ(Play(), 1);
    ASSERT_FALSE(Watch::timedOut);
    EXPECT_EQ(g_replayFrameCount, kRecordedFrames) << "every segment, also those put out late";
    ASSERT_FALSE(Watch::statusRpl.empty());
    EXPECT_TRUE(Watch::Saw(Watch::statusRpl, u8"进行中[1人观看]"));
    EXPECT_EQ(Watch::statusRpl.back(), u8"已结束[1人观看]");
    EXPECT_TRUE(Watch::Saw(Watch::statusOb, u8"缓冲中")) << "the watcher waited at the live head";
    EXPECT_EQ(Text("NetRplDlg/NetRpl/ErrorMsg"), u8"录像播放结束");
    EXPECT_TRUE(NetRplWindow("NetRplDlg/ShowGameExtStat")->isVisible());
}

TEST_F(NetRplWatch, LostStreamShowsTheNetworkErrorAndEscapeEndsTheWatch) {
    streams_->AddStream(key_, stub::FailingStream(recording_, 2));
    CreateNetRplWindow();
    Watch::escapeOnError = true;
    EXPECT_EQ(Play(), 1);
    ASSERT_FALSE(Watch::timedOut);
    EXPECT_TRUE(Watch::escaped) << "the window showed 网络操作错误";
    EXPECT_LE(g_replayFrameCount, 120) << "nothing past the lost segment";
    EXPECT_EQ(NetRplWindow("NetRplDlg"), nullptr);
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_EQ(g_netRplEntry.playerCount, 0u);
    EXPECT_TRUE(guiSteps_.Until([&] { return streams_->Stream(key_).watchers.empty(); })) << "the stream was closed";
}

}  // namespace
}  // namespace sessiontest
