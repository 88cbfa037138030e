// The network match on the stand-in cores: its two threads and the main thread's wait loop
// against a scripted peer behind the net-sync front, the start waits on a stepped clock,
// the coin gate and the input delay offsets; and a match of the local engine alone.
#include <climits>

#include "FakePairEngine.h"
#include "SessionFixture.h"
#include "emuvs/NetMatch.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/Replay.h"
#include "emuvs/SoundOutputDevice.h"
#include "emuvs/netplay/WatchStream.h"
#include "matchstate/MatchState.h"
#include "platform/Clock.h"
#include "base/LaunchCommandLine.h"

namespace sessiontest {
namespace {

TEST(CoinGate, OnePressPassesFewFramesAndTheNextCountsOnlyAfterSixtyOne) {
    struct Step {
        int32_t frame;
        bool held;
        bool passes;
    };
    // The gate starts with its last press at frame 0.
    const Step steps[] = {
        {3, true, true},     // inside the first pass window (frames 1 to 5)
        {5, true, true},   {6, true, false},  {60, true, false},
        {61, true, true},    // accepted: 61 frames after frame 0
        {62, true, true},  {66, true, true},  {67, true, false},  // frames 62 to 66 pass
        {100, false, false}, {121, true, false},                  // not yet 61 after 61
        {122, true, true},   {127, true, true}, {128, true, false},
    };
    CoinGate gate;
    for (const Step& s : steps) {
        const uint32_t word = (s.held ? kWordCoin : 0u) | 0x5u;
        const uint32_t out = gate.Apply(word, s.frame);
        EXPECT_EQ((out & kWordCoin) != 0, s.passes) << "frame " << s.frame;
        EXPECT_EQ(out & 0x5u, 0x5u) << "other bits stay";
    }
}

TEST(StartWait, GivesUpAfterItsLimitsSinceTheLastChange) {
    struct Case {
        const char* name;
        bool anyProgress;
        bool stop;
        uint32_t limit;
    };
    const Case cases[] = {
        {"no progress", false, false, 15000},
        {"progress that stopped", true, false, 5000},
        {"stop requested, no progress", false, true, 3000},
        {"stop requested with progress", true, true, 3000},
    };
    for (const Case& c : cases) {
        StartWaitLimits limits(500);
        EXPECT_FALSE(limits.GiveUp(1000, true, c.anyProgress, c.stop)) << c.name;
        EXPECT_FALSE(limits.GiveUp(1000 + c.limit, false, c.anyProgress, c.stop)) << c.name;
        EXPECT_TRUE(limits.GiveUp(1001 + c.limit, false, c.anyProgress, c.stop)) << c.name;
        // A change starts the time over, also across the clock's wrap.
        StartWaitLimits wrapped(UINT32_MAX - 100);
        EXPECT_FALSE(wrapped.GiveUp(UINT32_MAX - 50, true, c.anyProgress, c.stop)) << c.name;
        EXPECT_FALSE(wrapped.GiveUp(c.limit - 51, false, c.anyProgress, c.stop)) << c.name;
        EXPECT_TRUE(wrapped.GiveUp(c.limit - 50, false, c.anyProgress, c.stop)) << c.name;
    }
}

class NetMatch : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        keyboard_.script = BusyPlayer;
        s_endings = 0;
        s_lastEnding = 0;
        s_progressCalls = 0;
    }

    static SessionStartRecord MatchRecord() {
        SessionStartRecord record = BaseRecord();
        record.participantCount = 2;
        record.localSlot = 0;
        record.hostSlot = 0;
        record.sessionKey = 42;
        record.participantIds[0] = 1001;
        record.participantIds[1] = 1002;
        CopySessionText(record.participantKeys[0], kSessionNameUnits, u"1001");
        CopySessionText(record.participantKeys[1], kSessionNameUnits, u"1002");
        record.inputDelay = 3;
        return record;
    }

    // The game-state callback asks for the stop after `drawn` drawn frames (0 never).
    static void Watch(int32_t drawn) {
        s_stopAt = drawn;
        s_drawn = 0;
        SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*,
                                const NetSyncStatus* status, uint8_t ending) {
            ++s_drawn;
            s_lastEnding = ending;
            s_lastRtt = status->rttBySlot[1];
            if (ending) ++s_endings;
            if (s_drawn == s_stopAt) RequestSessionStop();
        });
        SetConnectProgressCallback([](const uint32_t*, uint32_t, int32_t, int32_t) { ++s_progressCalls; });
    }

    static inline int32_t s_stopAt = 0, s_drawn = 0, s_endings = 0, s_progressCalls = 0;
    static inline uint8_t s_lastEnding = 0;
    static inline uint16_t s_lastRtt = 0;
};

// A match that one side quits ends 60 frames later; the replay holds the confirmed frames up
// to the first quit marker, korfoll ends in the state that the replay, played alone, ends in,
// and the window callbacks are forgotten.
TEST_F(NetMatch, AQuitEndsTheMatchAndTheReplayEndsInTheConfirmedState) {
    fakepair::Installed fake;
    LoadGame("kof98", "netmatch");
    SessionStartRecord record = MatchRecord();
    SetSessionStartRecord(&record);
    Watch(200);
    // The live-watch upload packs the confirmed frames into segments as they come.
    static std::vector<uint8_t> s_segment;
    s_segment.assign(watch::kSegmentPackedMax, 0);
    static uint32_t s_segmentLength;
    s_segmentLength = 0;
    SetConnectProgressCallback([](const uint32_t*, uint32_t, int32_t, int32_t) { ++s_progressCalls; });
    SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*,
                            const NetSyncStatus* status, uint8_t ending) {
        ++s_drawn;
        s_lastEnding = ending;
        s_lastRtt = status->rttBySlot[1];
        if (ending) ++s_endings;
        if (s_drawn == 150 && !watch::UploadedSegment(0, &s_segmentLength, s_segment.data())) s_segmentLength = 0;
        if (s_drawn == 200) RequestSessionStop();
    });
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(s_endings, 1);
    EXPECT_EQ(s_lastEnding, 1) << "the last callback carries the end flag";
    EXPECT_EQ(s_lastRtt, 10u);
    EXPECT_GE(s_progressCalls, 1);
    EXPECT_EQ(GetGameStateCallback(), nullptr);
    EXPECT_EQ(GetConnectProgressCallback(), nullptr);
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle);
    EXPECT_EQ(fakepair::g_engine.preparedState.size(), 4u) << "a versus title exchanges 4 bytes";

    // The local quit marker is the first one: frames up to it went into the replay.
    int32_t quitFrame = -1;
    for (const auto& call : fakepair::g_engine.setCalls)
        if ((call.first & kWordQuit) && quitFrame < 0) quitFrame = call.second + 3;
    ASSERT_GT(quitFrame, 150);
    EXPECT_EQ(g_replayFrameCount, quitFrame + 1);
    int32_t frames = 0;
    const std::vector<uint8_t> confirmed = LastMatchConfirmedState(&frames);
    EXPECT_EQ(frames, quitFrame + 1);
    ASSERT_EQ(confirmed.size(), size_t(g_stateSize));
    // The lead instance ran 60 frames past the marker it saw.
    const int32_t lead = fakepair::g_engine.setCalls.back().second;
    EXPECT_GE(lead, quitFrame + 50);

    // The first segment holds the replay's first 60 frames of both players.
    ASSERT_GT(s_segmentLength, 0u);
    uint32_t segment[watch::kSegmentPlayers][watch::kSegmentFrames];
    EXPECT_EQ(watch::UnpackSegment(s_segment.data(), s_segmentLength, segment), 2u);
    std::vector<uint8_t> ring(sizeof g_replayRing), start(g_stateSize);
    uint32_t version = 0, replayFrames = 0, stateSize = g_stateSize, flags = 0;
    ASSERT_EQ(LoadReplayFile(&version, u"kof98", u"LastReplay.evp", ring.data(), uint32_t(ring.size()),
                             kReplayFrameBytes, kReplayRingFrames, &replayFrames, start.data(), &stateSize, &flags),
              0u);
    for (uint32_t f = 0; f < watch::kSegmentFrames; ++f) {
        ASSERT_EQ(ReadReplayFrame(int32_t(f)), 0u);
        for (int p = 0; p < 2; ++p) {
            uint32_t word = 0;
            std::memcpy(&word, &ring[f * kReplayFrameBytes + uint32_t(p) * 4], 4);
            ASSERT_EQ(segment[p][f], word) << "frame " << f << " player " << p;
        }
    }
    CloseReplayFile();

    fs::copy_file(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "Match.evp"));
    SessionStartRecord replay = ReplayRecord(u"Match.evp");
    SetSessionStartRecord(&replay);
    StopAfter(0);
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(FinalStateHash(), Fnv(confirmed.data(), confirmed.size()));
}

// A peer that stops sending: after 1,200 frames without a confirmed frame the match is
// stopped and runs 600 more frames, ending normally with the end flag.
TEST_F(NetMatch, AVanishedPeerEndsTheSessionAbout1800FramesLater) {
#if defined(__SANITIZE_ADDRESS__)
    // Every tick re-runs up to 1,200 frames: millions of core frames, too slow under the
    // sanitizer; the shorter matches here run the same threads there.
    GTEST_SKIP();
#endif
    fakepair::Installed fake;
    fakepair::g_engine.peerLimit = 150;
    LoadGame("kof98", "netstall");
    SessionStartRecord record = MatchRecord();
    SetSessionStartRecord(&record);
    Watch(0);
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(s_lastEnding, 1);
    EXPECT_EQ(s_endings, 1);
    EXPECT_EQ(g_replayFrameCount, 151);
    const auto& calls = fakepair::g_engine.setCalls;
    const int32_t lastLead = calls.back().second;  // the delay offset is 0
    EXPECT_GE(lastLead - 151, 1795);
    EXPECT_LE(lastLead - 151, 1805);
    // The stall set the stop, so the local word carries the quit marker from then on.
    int32_t firstQuit = -1;
    for (const auto& call : calls)
        if ((call.first & kWordQuit) && firstQuit < 0) firstQuit = call.second;
    EXPECT_GE(firstQuit - 151, 1195);
    EXPECT_LE(firstQuit - 151, 1205);
}

// In a co-operative title the whole state goes from the host to the others, and a
// participant's match and replay start from the host's state, not from its own.
TEST_F(NetMatch, ACoopTitleStartsFromTheHostsState) {
    fakepair::Installed fake;
    LoadGame("wof", "netcoop");
    ASSERT_TRUE(IsCoopTitle(u"wof"));
    std::vector<uint8_t> host(g_initialState, g_initialState + g_stateSize);
    host[g_stateSize / 2] ^= 0x5A;
    fakepair::g_engine.hostState = host;
    SessionStartRecord record = MatchRecord();
    record.localSlot = 1;
    SetSessionStartRecord(&record);
    Watch(60);
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(fakepair::g_engine.preparedState.size(), size_t(g_stateSize));

    std::vector<uint8_t> ring(sizeof g_replayRing), state(g_stateSize);
    uint32_t version = 0, frames = 0, stateSize = g_stateSize, flags = 0;
    ASSERT_EQ(LoadReplayFile(&version, u"wof", u"LastReplay.evp", ring.data(), uint32_t(ring.size()),
                             kReplayFrameBytes, kReplayRingFrames, &frames, state.data(), &stateSize, &flags),
              0u);
    CloseReplayFile();
    EXPECT_EQ(state, host);
}

// The engine's delay against the setting: negative offsets queue empty words first,
// positive ones run the lead instance ahead before the threads start.
TEST_F(NetMatch, InputDelayOffsets) {
    fakepair::Installed fake;
    LoadGame("kof98", "netdelay");
    struct Case {
        int32_t setting;
        int32_t offset;
    };
    const Case cases[] = {{5, -2}, {1, 2}, {3, 0}, {9, 0}, {6, -3}};
    for (const Case& c : cases) {
        fakepair::g_engine.Reset();
        SessionStartRecord record = MatchRecord();
        record.inputDelay = uint8_t(c.setting);
        SetSessionStartRecord(&record);
        Watch(30);
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
        const auto& calls = fakepair::g_engine.setCalls;
        ASSERT_GT(calls.size(), size_t(10)) << c.setting;
        const int32_t primed = c.offset < 0 ? -c.offset : 0;
        for (int32_t f = 0; f < primed; ++f) {
            EXPECT_EQ(calls[size_t(f)].first, 0u) << c.setting;
            EXPECT_EQ(calls[size_t(f)].second, f) << c.setting;
        }
        // The first word the frame thread queues: read at the lead instance's frame F,
        // queued for F - offset.
        const int32_t leadFirst = c.offset > 0 ? c.offset : 0;
        EXPECT_EQ(calls[size_t(primed)].second, leadFirst - c.offset) << c.setting;
        if (primed == 0) {
            EXPECT_EQ(fakepair::g_engine.leadAtFirstSet, leadFirst) << c.setting;
        }
        for (size_t i = size_t(primed) + 1; i < calls.size(); ++i)
            ASSERT_EQ(calls[i].second, calls[i - 1].second + 1) << c.setting;
    }
}

// What the frame thread writes into the local word besides the player's controls: in a
// tournament launch one start press for a player who left and one button-1 press for a
// player who joined, and a match event code once, in bits 28 to 30.
TEST_F(NetMatch, TheLocalWordCarriesTournamentPressesAndTheEventCodeOnce) {
    fakepair::Installed fake;
    LoadGame("kof98", "netmarks");
    keyboard_.script = [](uint32_t) { return 0u; };
    SessionStartRecord record = MatchRecord();
    SetSessionStartRecord(&record);
    g_launchMode = kLaunchMatchService;
    g_playerLeft = 1;
    g_playerJoined = 1;
    static int s_frames;
    s_frames = 0;
    SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                            uint8_t) {
        ++s_frames;
        if (s_frames == 20) g_matchEventCode = 8 + 5;  // only the low 3 bits travel
        if (s_frames == 60) RequestSessionStop();
    });
    const int32_t result = RunGameSession();
    g_launchMode = kLaunchOrdinary;
    ASSERT_EQ(result, 0) << ErrorText();
    const auto& calls = fakepair::g_engine.setCalls;
    ASSERT_GT(calls.size(), size_t(60));
    int starts = 0, buttons = 0, codes = 0;
    for (const auto& call : calls) {
        starts += (call.first & kWordStart) != 0;
        buttons += (call.first & kWordButton1) != 0;
        codes += ((call.first & kWordEventBits) >> kWordEventShift) == 5;
    }
    EXPECT_EQ(calls[0].first & (kWordStart | kWordButton1), kWordStart | kWordButton1);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(codes, 1);
    EXPECT_EQ(g_playerLeft, 0);
    EXPECT_EQ(g_playerJoined, 0);
}

// The start exchange's limits on a clock that each exchange step moves by 100 ms.
TEST_F(NetMatch, StartExchangeThatStallsFailsTheStart) {
    fakepair::Installed fake;
    LoadGame("kof98", "netwait");
    platform::FakeClock clock(5000);
    struct Case {
        const char* name;
        int progressSteps;  // steps that show new progress; then it stays
        bool stop;
        int expectedSteps;  // exchange steps before the wait gives up
    };
    const Case cases[] = {
        {"never any progress", 0, false, 152},   // 15 s
        {"progress stops", 10, false, 61},       // 5 s after the tenth step
        {"stop request", 10, true, 41},          // 3 s after the tenth step
    };
    for (const Case& c : cases) {
        fakepair::g_engine.Reset();
        static int s_progressSteps;
        s_progressSteps = c.progressSteps;
        fakepair::g_engine.exchange = [&clock](uint32_t* progress, uint32_t* done, int step) {
            clock.Advance(100);
            // The progress climbs for a number of steps, then stays where it got.
            progress[1] = uint32_t(step < s_progressSteps ? step + 1 : s_progressSteps);
            *done = 0;
        };
        SessionStartRecord record = MatchRecord();
        SetSessionStartRecord(&record);
        Watch(0);
        if (c.stop) {
            // The stop comes from a window while the exchange runs.
            SetConnectProgressCallback([](const uint32_t*, uint32_t, int32_t, int32_t) { RequestSessionStop(); });
        }
        EXPECT_EQ(RunGameSession(), 1) << c.name;
        EXPECT_EQ(ErrorText(), "网络同步启动失败") << c.name;
        EXPECT_EQ(fakepair::g_engine.exchangeSteps, c.expectedSteps) << c.name;
        EXPECT_EQ(fakepair::g_engine.stops, 1) << c.name;
        EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle) << c.name;
    }
}

// A sound device that keeps the output's looping buffer, to look into it.
class KeptBufferDevice final : public SoundDevice {
public:
    static inline LoopingSoundBuffer* buffer = nullptr;
    bool Open(int, LoopingSoundBuffer* source) override {
        buffer = source;
        return true;
    }
    bool Start() override { return true; }
    bool IsAlive() override { return true; }
    void Close() override { buffer = nullptr; }
};

// Whether the stand-in's square wave (samples of +-2,500) is somewhere in the buffer.
bool BufferHoldsTheTone(LoopingSoundBuffer* buffer) {
    SoundRegions r;
    if (!buffer || !buffer->Lock(0, buffer->Size(), &r)) return false;
    bool found = false;
    for (uint32_t i = 0; i + 1 < r.firstBytes && !found; i += 2) {
        const int16_t v = int16_t(r.first[i] | r.first[i + 1] << 8);
        found = v == 2500 || v == -2500;
    }
    buffer->Unlock();
    return found;
}

// A match whose only participant is the local one runs on the local engine: both threads,
// the sound ring and the picture, until a stop.
TEST_F(NetMatch, TheLocalEngineAloneRunsAShortMatch) {
    KeptBufferDevice device;
    SetSoundDevice(&device);
    static bool s_toneHeard;
    s_toneHeard = false;
    LoadGame("kof98", "netlocal");
    SessionStartRecord record = MatchRecord();
    record.participantIds[1] = -1;
    SetSessionStartRecord(&record);
    Watch(120);
    // Sound reaches the output from the match's sound ring.
    SetConnectProgressCallback([](const uint32_t*, uint32_t, int32_t, int32_t) {});
    SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                            uint8_t ending) {
        ++s_drawn;
        s_lastEnding = ending;
        if (s_drawn == 100) s_toneHeard = BufferHoldsTheTone(KeptBufferDevice::buffer);
        if (s_drawn == 120) RequestSessionStop();
    });
    const int32_t drawnBefore = GetGameVideoState().drawnFrames;
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    SetSoundDevice(&sound_);
    EXPECT_TRUE(s_toneHeard);
    EXPECT_EQ(s_lastEnding, 1);
    EXPECT_GT(GetGameVideoState().drawnFrames - drawnBefore, 0) << "the main thread drew the picture";
    EXPECT_GT(g_replayFrameCount, 100);
    int32_t frames = 0;
    LastMatchConfirmedState(&frames);
    EXPECT_EQ(frames, g_replayFrameCount.load());
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle);
    EXPECT_EQ(g_soundRing, nullptr);
}

}  // namespace
}  // namespace sessiontest
