// The session runner's network replay on the stand-in cores: a recorded match placed at
// the stand-in's data server is watched to its end, with segments held back for a while,
// and the watcher ends in the match's state.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "emuvs/netplay/NetSync.h"
#include "emuvs/SoundOutput.h"
#include "emuvs/netplay/WatchStream.h"
#include "net/MessageLayer.h"
#include "net/MessageTable.h"
#include "net/UdpTransport.h"
#include "platform/Clock.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "tests/emuvs-session/SessionFixture.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/StandInNet.h"
#include "tests/support/WaitLimit.h"

// Last: Xlib's macros clash with the headers above.
#include "tests/emuvs-session/HookedMainWindow.h"

namespace sessiontest {
namespace {

constexpr int32_t kMatchFrames = 300;

struct Seen {
    static inline platform::FakeClock* clock = nullptr;
    // The stream's release thread reads how far the watch got.
    static inline std::atomic<int32_t> loads{0}, buffering{0}, lastFrame{-1};
    static inline uint8_t ended = 0;
    static inline float volumeWhileBuffering = -1, volumeAfter = -1;
};

// One step of the session's callbacks: `ms` while no request awaits its reply, otherwise
// the real time since the last step (at most `ms`), so the stand-in's thread answers
// before the request times out on this clock.
void Step(uint32_t ms) {
    using Steady = std::chrono::steady_clock;
    static Steady::time_point last = Steady::now();
    const auto now = Steady::now();
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    last = now;
    Seen::clock->Advance(NetRequestsOutstanding() != 0 ? uint32_t(std::clamp<int64_t>(real, 1, ms)) : ms);
    platform::SleepMs(1);
}

class WatchSession : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        service = stub::RegisterStreamHandlers(server);
        ASSERT_TRUE(testsupport::ConnectToStandIn(server));
        Seen::loads = Seen::buffering = 0;
        Seen::lastFrame = -1;
        Seen::ended = 0;
    }
    void TearDown() override {
        Seen::clock = nullptr;
        watch::SetUploadPlayerSpan(-1);
        NetCleanup();
        server.Stop();
        SessionTest::TearDown();
    }

    // The withheld segments come once the watcher has waited for them a while (or has played
    // to the end without them), at the latest after the wait limit, so the session ends.
    std::thread ReleaseWithheldOnceBuffering() {
        return std::thread([this] {
            testsupport::PollUntil([] { return Seen::buffering >= 5 || Seen::lastFrame >= kMatchFrames; },
                                   testsupport::kWaitLimit, std::chrono::milliseconds(2));
            std::lock_guard<std::mutex> g(service->lock);
            service->streams[key].withheld.clear();
        });
    }

    // The match as the uploader would have sent it: a 4-byte start file and the words of
    // the recorded frames in segments.
    void PlaceMatch(const std::vector<uint8_t>& words, std::set<uint32_t> withheld) {
        stub::StubStream s;
        std::vector<uint8_t> file(8 + compressBound(4));
        uLongf packed = file.size() - 8;
        ASSERT_EQ(compress2(file.data() + 8, &packed, g_initialState, 4, 9), Z_OK);
        file.resize(8 + packed);
        PutU32(file.data(), 4);
        PutU32(file.data() + 4, int32_t(packed));
        s.blocks[0] = file;
        watch::SetUploadPlayerSpan(2);
        watch::UploadStreamStart(nullptr, 0);
        for (int32_t f = 0; f < kMatchFrames; ++f)
            watch::UploadRecordFrame(reinterpret_cast<const uint32_t*>(words.data() + size_t(f) * 32), f);
        for (uint32_t seg = 0; seg < kMatchFrames / 60; ++seg) {
            uint8_t data[watch::kSegmentPackedMax];
            uint32_t length = 0;
            ASSERT_TRUE(watch::UploadedSegment(seg, &length, data));
            s.segments[seg] = stub::Bytes(data, data + length);
        }
        s.withheld = std::move(withheld);
        s.broadcastPosition = kMatchFrames;
        s.state = 1;
        service->AddStream(key, s);
    }

    SessionStartRecord WatchRecord() {
        SessionStartRecord record = OfflineRecord();
        record.participantCount = 0;
        record.playFlags = kPlayNetworkReplay;
        std::copy(key.begin(), key.end(), record.streamId);
        record.streamServerIp = peertest::Loopback();
        record.streamServerPort = uint16_t(server.SlotPort(SlotData));
        record.watchPlayerCount = 2;
        record.participantIds[0] = 1001;
        record.participantIds[1] = 1002;
        return record;
    }

    stub::PlatformServer server;
    std::shared_ptr<stub::StreamService> service;
    stub::StreamKey key{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 42}};
};

TEST_F(WatchSession, WatcherEndsInTheMatchesState) {
    LoadGame("kof98", "watch");
    ASSERT_EQ(RunOffline(kMatchFrames), 0) << ErrorText();
    const uint32_t match = FinalStateHash();
    std::vector<uint8_t> words(size_t(kMatchFrames) * 32);
    std::memcpy(words.data(), g_replayRing, words.size());
    PlaceMatch(words, {2});

    platform::FakeClock clock(100000);
    Seen::clock = &clock;
    SetReplayProgressCallbacks(
        [](int32_t, uint32_t, uint32_t) {
            ++Seen::loads;
            Step(30);
        },
        [](int32_t frame, int32_t, uint8_t ended, uint32_t, uint8_t buffering) {
            Seen::lastFrame = frame;
            Seen::ended = ended;
            if (buffering) ++Seen::buffering;
            if (buffering) Seen::volumeWhileBuffering = GetSoundVolume();
            else if (Seen::buffering > 0) Seen::volumeAfter = GetSoundVolume();
            Step(buffering ? 200 : 20);
        });
    // Segment 2 comes once the watcher has waited for it a while.
    SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                            uint8_t) {});
    SessionStartRecord record = WatchRecord();
    SetSessionStartRecord(&record);
    std::thread release = ReleaseWithheldOnceBuffering();
    const int32_t result = RunGameSession();
    release.join();
    ASSERT_EQ(result, 0) << ErrorText();
    EXPECT_GT(Seen::loads.load(), 0);
    EXPECT_GE(Seen::buffering.load(), 5) << "the missing segment held the picture";
    EXPECT_EQ(Seen::ended, 1);
    EXPECT_EQ(g_replayFrameCount, kMatchFrames);
    EXPECT_EQ(FinalStateHash(), match);
    EXPECT_EQ(Seen::volumeWhileBuffering, 0.0f) << "buffering is silent";
    EXPECT_EQ(Seen::volumeAfter, 1.0f) << "the volume is back after buffering";
    // The watch recorded its own replay of the same frames.
    ASSERT_EQ(0, std::memcmp(g_replayRing, words.data(), words.size()));
    EXPECT_EQ(watch::StreamStateByte(), watch::kStateUnknown) << "the stream is closed";
}

// What the watch played, phase by phase: hidden while it buffers, then shown.
struct Phase {
    static inline HookedMainWindow* window = nullptr;
    static inline int32_t afterBuffering = 0, shownFrames = 0;
    static inline bool hidden = false, shown = false;
    static inline float loudestHidden = -1, shownVolume = -1;
};

// The watch closed to the tray while it buffers: hidden it stays silent when the buffering
// ends and when the watch's own volume changes meanwhile, and shown it plays the volume it
// was given last, whatever the buffering did in between.
TEST_F(WatchSession, HiddenWhileBufferingStaysSilentAndShownPlaysItsVolume) {
    LoadGame("kof98", "watchhidden");
    ASSERT_EQ(RunOffline(kMatchFrames), 0) << ErrorText();
    std::vector<uint8_t> words(size_t(kMatchFrames) * 32);
    std::memcpy(words.data(), g_replayRing, words.size());
    PlaceMatch(words, {2});

    struct Restore {
        uint8_t loopMode = g_liveMain.loopMode;
        ~Restore() {
            g_liveMain.loopMode = loopMode;
            SetGameVolumeHooks(nullptr);  // lifts the mute should the window stay hidden
        }
    } restore;
    g_liveMain.loopMode = kLoopPlay;  // the network replay window plays the watch
    HookedMainWindow main;
    ASSERT_TRUE(main.Ok());
    SetGameVolumeHooks(MuteGameWhileHidden);  // as the main object does at start

    Phase::window = &main;
    platform::FakeClock clock(100000);
    Seen::clock = &clock;
    SetReplayProgressCallbacks([](int32_t, uint32_t, uint32_t) { Step(30); },
                               [](int32_t frame, int32_t, uint8_t, uint32_t, uint8_t buffering) {
                                   Seen::lastFrame = frame;
                                   if (buffering && !Phase::hidden) {
                                       HideMainWindow();  // the close button while the picture holds
                                       Phase::hidden = true;
                                   }
                                   if (buffering) ++Seen::buffering;
                                   if (Phase::hidden && !Phase::shown) {
                                       Phase::loudestHidden = std::max(Phase::loudestHidden, GetGameVolume());
                                       // The buffering is over: the watch plays on behind the hidden
                                       // window, and its slider moves (a pause and its end, say).
                                       if (!buffering && ++Phase::afterBuffering == 10) SetGameVolume(0.0f);
                                       if (Phase::afterBuffering == 20) SetGameVolume(0.6f);
                                       if (Phase::afterBuffering == 30) {
                                           Phase::window->Show();
                                           Phase::shown = MainWindowHidden() == 0;
                                       }
                                   } else if (Phase::shown && ++Phase::shownFrames == 5) {
                                       Phase::shownVolume = GetGameVolume();
                                   }
                                   Step(buffering ? 200 : 20);
                               });
    SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                            uint8_t) {});
    SessionStartRecord record = WatchRecord();
    record.gameVolume = 0.8f;
    SetSessionStartRecord(&record);
    std::thread release = ReleaseWithheldOnceBuffering();
    const int32_t result = RunGameSession();
    release.join();
    SetReplayProgressCallbacks(nullptr, nullptr);
    SetGameStateCallback(nullptr);
    ASSERT_EQ(result, 0) << ErrorText();
    ASSERT_TRUE(Phase::hidden) << "the watch never buffered";
    EXPECT_GE(Phase::afterBuffering, 30) << "the watch went on after the buffering";
    EXPECT_EQ(Phase::loudestHidden, 0.0f) << "hidden, the watch played aloud";
    ASSERT_TRUE(Phase::shown) << "the window came back";
    EXPECT_NEAR(Phase::shownVolume, 0.6f, 1e-6f) << "shown, the watch plays the volume it was given last";
}

TEST_F(WatchSession, StreamThatNeverComesFailsTheStart) {
    LoadGame("kof98", "watchfail");
    platform::FakeClock clock(100000);
    Seen::clock = &clock;
    SetReplayProgressCallbacks(
        [](int32_t, uint32_t, uint32_t) {
            ++Seen::loads;
            Step(100);
        },
        nullptr);
    SessionStartRecord record = WatchRecord();  // no such stream at the stand-in
    SetSessionStartRecord(&record);
    EXPECT_EQ(RunGameSession(), 1);
    EXPECT_EQ(ErrorText(), "网络同步启动失败");
    EXPECT_GE(Seen::loads.load(), 100) << "it waited its 15 seconds on the stepped clock";
}

}  // namespace
}  // namespace sessiontest
