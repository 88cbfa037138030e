// The game session runner on the stand-in cores: offline games and local replays with
// scripted input, speed, rewind, state hand-over, replay files and every failure text
// the stand-ins can force.
#include <fstream>

#include "FakePairEngine.h"
#include "SessionFixture.h"
#include "emuvs/InputHistory.h"
#include "emuvs/MatchRecorder.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/Replay.h"
#include "emuvs/SoundOutput.h"
#include "base/LaunchCommandLine.h"
#include "app/TvxLiveMain.h"
#include "shell/WindowUtils.h"
#include "stubs/scorewire-fake/FakeScorewireClient.h"

// Last: Xlib's macros clash with the headers above.
#include "HookedMainWindow.h"

namespace sessiontest {
namespace {

constexpr int32_t kFrames = 700;  // more than two history records

// A replay saved as LastReplay.evp, kept under its own name for playback.
void KeepReplay(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct Positions {
    static inline std::vector<std::pair<int32_t, int32_t>> seen;
    static void Record(int32_t total, int32_t current) { seen.emplace_back(total, current); }
};

class Runner : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Positions::seen.clear();
        endings_ = 0;
        keyboard_.script = BusyPlayer;
    }

    // An offline game of A against B whose named replay is kept, ending after ten frames.
    void StartNamedReplaySession() {
        SessionStartRecord record = OfflineRecord();
        CopySessionText(record.participantNames[0], kSessionNameUnits, u"A");
        CopySessionText(record.participantNames[1], kSessionNameUnits, u"B");
        SetSessionStartRecord(&record);
        SetSaveReplayFlag(1);
        StopAfter(10);
    }
};

TEST_F(Runner, OfflineGameIsDeterministicAndWritesItsReplay) {
    LoadGame("kof98", "offline");
    const uint32_t drawnBefore = uint32_t(GetGameVideoState().drawnFrames);
    ASSERT_EQ(RunOffline(kFrames), 0) << ErrorText();
    EXPECT_EQ(ErrorText(), "");
    EXPECT_EQ(drawn_, kFrames);
    EXPECT_EQ(endings_, 0) << "the stop came from the callback itself, after its frame";
    EXPECT_EQ(g_replayFrameCount, kFrames);
    EXPECT_EQ(g_sessionRecord.stateBufferSize, g_stateSize);
    EXPECT_EQ(g_sessionRecord.localSlot, 0) << "an offline game plays in slot 0";
    EXPECT_GE(uint32_t(GetGameVideoState().drawnFrames) - drawnBefore, uint32_t(kFrames));
    const uint32_t first = FinalStateHash();
    // The state moved: the players walked and scored.
    EXPECT_NE(first, Fnv(g_initialState, g_stateSize));

    const fs::path replay = ReplayPath("kof98", "LastReplay.evp");
    ASSERT_TRUE(fs::exists(replay));
    uint32_t version = 0, flags = 0;
    ASSERT_EQ(ReadReplayHeader(&version, &flags, u"kof98", u"LastReplay.evp"), 0u);
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(flags & kReplayFlagSession, kReplayFlagSession);

    // The same inputs again: the same final state.
    ASSERT_EQ(RunOffline(kFrames), 0) << ErrorText();
    EXPECT_EQ(FinalStateHash(), first);
    // Everything the session held is released.
    EXPECT_FALSE(GetSoundOutputState().ready);
    EXPECT_EQ(sound_.opens, 2);
    EXPECT_GE(sound_.starts, 2) << "each session plays its sound";
    EXPECT_FALSE(GetGameVideoState().hasTexture);
    EXPECT_EQ(g_soundRing, nullptr);
    EXPECT_EQ(g_coreSlots[0].audioBuffer, nullptr);
    EXPECT_EQ(g_emulationSpeed.load(), 1);
    EXPECT_EQ(GetGameStateCallback(), nullptr) << "the window callbacks are forgotten";
}

TEST_F(Runner, LocalReplayEndsInTheGamesStateAtEverySpeed) {
    LoadGame("kof98", "replay");
    // The player still holds a button on the very last frame.
    keyboard_.script = [](uint32_t read) { return read + 3 >= uint32_t(kFrames) ? 0x30u : BusyPlayer(read); };
    ASSERT_EQ(RunOffline(kFrames), 0) << ErrorText();
    const uint32_t game = FinalStateHash();
    KeepReplay(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "mine.evp"));

    for (int32_t speed : {1, 8}) {
        SCOPED_TRACE(speed);
        SessionStartRecord record = ReplayRecord(u"mine.evp");
        SetSessionStartRecord(&record);
        keyboard_.script = [](uint32_t) { return 0x3FFu; };  // the keyboard does not reach a replay
        static int32_t s_speed;
        s_speed = speed;
        SetReplayPositionCallback([](int32_t total, int32_t current) {
            if (current == 0) SetEmulationSpeed(s_speed);
            Positions::Record(total, current);
        });
        Positions::seen.clear();
        StopAfter(-1);
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
        EXPECT_EQ(FinalStateHash(), game);
        EXPECT_EQ(g_replayFrameCount, kFrames);
        ASSERT_EQ(Positions::seen.size(), size_t(kFrames));
        EXPECT_EQ(Positions::seen.front(), std::make_pair(kFrames, 0));
        EXPECT_EQ(Positions::seen.back(), std::make_pair(kFrames, kFrames - 1));
        // Drawn frames: the first at speed 1, then `speed` frames each.
        EXPECT_EQ(drawn_, 1 + (kFrames - 1 + speed - 1) / speed);
        EXPECT_EQ(endings_, 1);
        EXPECT_EQ(g_sessionRecord.localSlot, -1) << "a local replay watches from no slot";
    }
    // A local replay writes no replay of its own.
    EXPECT_TRUE(fs::exists(ReplayPath("kof98", "mine.evp")));
}

TEST_F(Runner, RewindPlaysTheHistoryAndCatchesUp) {
    LoadGame("kof98", "rewind");
    ASSERT_EQ(RunOffline(kFrames), 0) << ErrorText();
    const uint32_t game = FinalStateHash();
    KeepReplay(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "mine.evp"));

    SessionStartRecord record = ReplayRecord(u"mine.evp");
    SetSessionStartRecord(&record);
    static int32_t s_answers[4];
    for (int32_t& a : s_answers) a = -1;
    // Commands given at a position are taken by the next emulated frame.
    SetReplayPositionCallback([](int32_t total, int32_t current) {
        Positions::Record(total, current);
        switch (Positions::seen.size() - 1) {
        case 650:  // korlead at 650, in the third record (600..): back to the second, 300
            ReplayControl(ReplayStepBack, nullptr);
            break;
        case 801:  // korfoll at 450, in the second record: back to the oldest, 0
            ReplayControl(ReplayAskAtHead, &s_answers[0]);
            ReplayControl(ReplayAskAtTail, &s_answers[1]);
            ReplayControl(ReplayStepBack, nullptr);
            break;
        case 902:  // korfoll at 100, in the oldest record: forward to the second, 300
            ReplayControl(ReplayAskAtHead, &s_answers[2]);
            ReplayControl(ReplayAskAtTail, &s_answers[3]);
            ReplayControl(ReplayStepForward, nullptr);
            break;
        }
    });
    StopAfter(-1);
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(FinalStateHash(), game) << "the replay goes on where it stopped";

    std::vector<int32_t> expected;
    auto run = [&](int32_t from, int32_t to) {
        for (int32_t f = from; f <= to; ++f) expected.push_back(f);
    };
    run(0, 650);    // korlead
    run(300, 450);  // korfoll from the second record
    run(0, 100);    // korfoll from the oldest record
    run(300, 650);  // korfoll from the second record again, through the head record
    run(651, kFrames - 1);  // korlead where it stopped
    std::vector<int32_t> seen;
    for (auto& p : Positions::seen) seen.push_back(p.second);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(std::vector<int32_t>(s_answers, s_answers + 4), (std::vector<int32_t>{0, 0, 0, 1}));
}

TEST_F(Runner, PausedSessionRedrawsWithoutEmulating) {
    LoadGame("kof98", "pause");
    SessionStartRecord record = OfflineRecord();
    SetSessionStartRecord(&record);
    static int32_t s_frames, s_counterAtPause, s_soundAtPause, s_soundAtEnd;
    static GameVideoState s_videoAtPause, s_videoAtEnd;
    s_frames = 0;
    SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                            uint8_t) {
        ++s_frames;
        if (s_frames == 5) {
            SetEmulationSpeed(-1);  // clamps to 0
            s_counterAtPause = g_coreSlots[CoreSlotKorlead].frameCounter;
            s_soundAtPause = GetSoundOutputState().frameCounter;
            s_videoAtPause = GetGameVideoState();
        }
        if (s_frames == 25) {
            RequestSessionStop();
            s_soundAtEnd = GetSoundOutputState().frameCounter;
            s_videoAtEnd = GetGameVideoState();
        }
    });
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(s_frames, 25) << "the game-state callback runs on every drawn frame";
    EXPECT_EQ(s_counterAtPause, 5);
    EXPECT_EQ(g_replayFrameCount, 5) << "nothing is emulated while paused";
    EXPECT_EQ(s_soundAtPause, 5);
    EXPECT_EQ(s_soundAtEnd, 5) << "no sound is queued while paused";
    EXPECT_EQ(s_videoAtEnd.drawnFrames - s_videoAtPause.drawnFrames, 20) << "the picture is still redrawn";
    EXPECT_EQ(sound_.opens, 1);
}

TEST_F(Runner, ControlledPlayerAndNewBindingsTakeEffectNextFrame) {
    LoadGame("kof98", "controls");
    keyboard_.script = [](uint32_t) { return 1u << 4; };  // button 1, binding 4
    SessionStartRecord record = OfflineRecord();
    SetSessionStartRecord(&record);
    static int32_t s_frames;
    s_frames = 0;
    SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                            uint8_t) {
        ++s_frames;
        if (s_frames == 2) {
            SetControlledPlayer(1);
            SetControlledPlayer(2);  // kof98 has two positions: ignored
        }
        if (s_frames == 4) {
            uint32_t keys[kSessionKeyBindings];
            for (uint32_t& k : keys) k = kKeyCleared;
            keys[5] = kFirstScanCode + 4;  // the held key now drives button 2
            uint32_t combo[kSessionComboKeys] = {kKeyCleared, kKeyCleared, kKeyCleared, kKeyCleared};
            uint32_t masks[kSessionComboKeys] = {};
            UpdateSessionKeyBindings(keys, combo, masks);
        }
        if (s_frames == 6) RequestSessionStop();
    });
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    const uint32_t expected[6][2] = {{0x10, 0}, {0x10, 0}, {0, 0x10}, {0, 0x10}, {0, 0x20}, {0, 0x20}};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(g_replayRing[f][0], expected[f][0]) << f;
        EXPECT_EQ(g_replayRing[f][1], expected[f][1]) << f;
    }
    EXPECT_EQ(g_controlledPlayer.load(), 0) << "reset at the end";
}

TEST_F(Runner, SavedStateCarriesIntoTheNextSession) {
    LoadGame("kof98", "carry");
    ASSERT_EQ(RunOffline(300), 0) << ErrorText();
    std::vector<uint8_t> kept = finalState_;
    // 300 + 400 frames in two sessions end where 700 frames in one do... only with the
    // same inputs, so compare the frame counter the state holds instead.
    SessionStartRecord record = OfflineRecord();
    record.stateFlags = kStateLoad | kStateSave;
    record.loadStateBuffer = kept.data();
    SetSessionStartRecord(&record);
    StopAfter(100);
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    auto frameOf = [](const std::vector<uint8_t>& state) {
        return uint32_t(state[toycore::kHdrFrame]) | uint32_t(state[toycore::kHdrFrame + 1]) << 8;
    };
    EXPECT_EQ(frameOf(kept), 300u);
    EXPECT_EQ(frameOf(finalState_), 400u);

    // The replay of the second session starts from the loaded state: it plays back to
    // the same end.
    const uint32_t second = FinalStateHash();
    KeepReplay(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "second.evp"));
    record = ReplayRecord(u"second.evp");
    SetSessionStartRecord(&record);
    StopAfter(-1);
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(FinalStateHash(), second);
}

TEST_F(Runner, TooSmallSaveBufferIsLeftUntouched) {
    LoadGame("kof98", "smallsave");
    SessionStartRecord record = OfflineRecord();
    std::vector<uint8_t> small(g_stateSize - 1, 0xEE);
    record.saveStateBuffer = small.data();
    record.stateBufferSize = uint32_t(small.size());
    SetSessionStartRecord(&record);
    StopAfter(3);
    ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    EXPECT_EQ(g_sessionRecord.stateBufferSize, 0u);
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xEE), long(small.size()));
}

TEST_F(Runner, NamedReplayJoinsTheParticipants) {
    LoadGame("kof98", "named");
    StartNamedReplaySession();
    // In a match-service launch the named replay goes to the API server.
    FakeScorewireClient api(FAKE_SCOREWIRE_LIBRARY);
    ASSERT_TRUE(api.Ok());
    g_launchMode = kLaunchMatchService;
    g_matchRecordSent = 0;
    const int32_t result = RunGameSession();
    g_launchMode = kLaunchOrdinary;
    ASSERT_EQ(result, 0) << ErrorText();
    EXPECT_EQ(g_matchRecordSent, 1);
    g_matchRecordSent = 0;
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder_->Dir() / "Replay" / "kof98"))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    const auto calls = api.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("upload ", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find(names[0]), std::string::npos) << calls[0];
    EXPECT_EQ(names[0].rfind("A_VS_B_", 0), 0u) << names[0];
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".evp");
    EXPECT_FALSE(fs::exists(ReplayPath("kof98", "LastReplay.evp")));
}

// A match-service launch steps out of sight once it has handed its named replay to the API
// server, whatever the server answered, and the game's end, which puts the main window
// back at the lobby placement, leaves it hidden.
TEST_F(Runner, MatchServiceHidesTheMainWindowAfterTheUpload) {
    LoadGame("kof98", "hide");
    FakeScorewireClient api(FAKE_SCOREWIRE_LIBRARY);
    ASSERT_TRUE(api.Ok());
    const struct {
        const char* what;
        int32_t launchMode;
        int uploadResult;
        bool hidden;
    } cases[] = {
        {"the server took the replay", kLaunchMatchService, 0, true},
        {"the server refused it", kLaunchMatchService, -1, true},
        {"an ordinary start uploads nothing", kLaunchOrdinary, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HookedMainWindow main;
        ASSERT_TRUE(main.Ok());
        ASSERT_TRUE(main.Viewable());
        api.Reset(c.uploadResult);
        StartNamedReplaySession();
        g_launchMode = c.launchMode;
        const int32_t result = RunGameSession();
        g_launchMode = kLaunchOrdinary;
        g_matchRecordSent = 0;
        ASSERT_EQ(result, 0) << ErrorText();
        EXPECT_EQ(api.Calls().size(), c.launchMode == kLaunchMatchService ? 1u : 0u);
        EXPECT_EQ(MainWindowHidden(), c.hidden ? 1 : 0);
        EXPECT_EQ(main.Viewable(), !c.hidden);
        EXPECT_EQ(ShowMainWindow(10, 20, 300, 200), 0u);
        EXPECT_EQ(main.Viewable(), !c.hidden) << "the placement after the game";
    }
}

// A game that starts while the main window is hidden (closed to the tray in a room) plays
// muted from its first frame, also the next game after one that ended hidden.
TEST_F(Runner, AGameStartedBehindAHiddenWindowPlaysMuted) {
    LoadGame("kof98", "muted");
    HookedMainWindow main;
    ASSERT_TRUE(main.Ok());
    SetGameVolumeHooks(MuteGameWhileHidden);  // as the main object does at start
    struct Restore {
        uint8_t loopMode = g_liveMain.loopMode;
        ~Restore() { g_liveMain.loopMode = loopMode; }
    } restore;
    g_liveMain.loopMode = kLoopGui;  // in the room
    HideMainWindow();
    ASSERT_EQ(MainWindowHidden(), 1);
    static float loudest;
    for (int game = 0; game < 2; ++game) {
        SCOPED_TRACE(game == 0 ? "the first game" : "the next game");
        SessionStartRecord record = OfflineRecord();
        record.gameVolume = 0.8f;
        SetSessionStartRecord(&record);
        loudest = -1.0f;
        drawn_ = 0;
        SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                                uint8_t) {
            loudest = std::max(loudest, GetGameVolume());
            if (++drawn_ == 10) RequestSessionStop();
        });
        g_liveMain.loopMode = kLoopPlay;
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
        g_liveMain.loopMode = kLoopGui;
        EXPECT_EQ(drawn_, 10);
        EXPECT_EQ(loudest, 0.0f) << "the volume the game played at";
    }
    SetGameStateCallback(nullptr);
}

TEST_F(Runner, NamedReplayOfLongNamesIsSavedOrItsFailureSaid) {
    // Eight names of 19 Chinese characters: far beyond the 255 bytes of a file name.
    LoadGame("kof98", "longnames");
    const fs::path folder = folder_->Dir() / "Replay" / "kof98";
    struct Case {
        const char* what;
        bool blocked;  // a plain file stands where the game's replay folder goes
        const char* error;
        int uploadResult;  // what the API-server library answers
        uint8_t sent;
    } cases[] = {
        {"saved", false, "", 0, 1},
        {"the save fails", true, "保存录像文件失败", 0, 0},
        {"the server refuses the upload", false, "", -1, 0},
    };
    FakeScorewireClient api(FAKE_SCOREWIRE_LIBRARY);
    ASSERT_TRUE(api.Ok());
    for (const Case& c : cases) {
        api.Reset(c.uploadResult);
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (c.blocked) {
            fs::create_directories(folder.parent_path());
            std::ofstream(folder) << "x";
        }
        SessionStartRecord record = OfflineRecord();
        for (int slot = 0; slot < 8; ++slot) {
            std::u16string name(19, u'赛');
            name[0] = char16_t(u'甲' + slot);
            CopySessionText(record.participantNames[slot], kSessionNameUnits, name.c_str());
        }
        SetSessionStartRecord(&record);
        SetSaveReplayFlag(1);
        StopAfter(10);
        g_launchMode = kLaunchMatchService;
        g_matchRecordSent = 0;
        const int32_t result = RunGameSession();
        g_launchMode = kLaunchOrdinary;
        EXPECT_EQ(result, 0) << "the session itself ran";
        EXPECT_EQ(ErrorText(), c.error);
        // The failure is also the session's note, which the windows show where it ends.
        const char16_t* note = SessionEndNote();
        EXPECT_EQ(note ? U16ToUtf8(note) : std::string(), c.error);
        EXPECT_EQ(g_matchRecordSent, c.sent);
        g_matchRecordSent = 0;
        if (!c.blocked) {
            std::vector<std::string> names;
            for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].rfind("甲赛", 0), 0u) << names[0];
            EXPECT_LE(names[0].size(), 255u - 12u);
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

TEST_F(Runner, OldOrForeignReplaysPlayInCompatibilityMode) {
    // The stand-in game records what the host gave it; its own rate is not 60 frames a second.
    LoadGame(toycore::kRomRecordGiven, "compat");
    const int64_t corePeriod = int64_t(1000000.0 / 59.1856);
    const int64_t compatPeriod = 1000000 / 60;
    const struct {
        const char* what;
        uint32_t version, flags;
        uint32_t compatibility;
        int32_t activePlayers;
        int64_t period;
    } cases[] = {
        {"version 4, written by this client", 4, kReplayFlagSession, 0, 2, corePeriod},
        {"version 4, flag clear", 4, 0, 1, 2, compatPeriod},
        {"version 3, flag set", 3, kReplayFlagSession, 0, -1, corePeriod},
        {"version 3, flag clear", 3, 0, 1, -1, compatPeriod},
        {"version 1", 1, kReplayFlagSession, 1, -1, compatPeriod},  // versions 1 and 2 keep no flags
    };
    constexpr uint32_t kFrames = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The runner's own frame layout for version 4, the two-word frames of the older ones.
        const uint32_t frameBytes = c.version == 4 ? kReplayRingWords * 4 : kReplayFlatFrameBytes;
        std::vector<uint8_t> ring(size_t(frameBytes) * kReplayBlockFrames, 0);
        ASSERT_EQ(BeginReplayRecord(c.version, ring.data(), uint32_t(ring.size()), frameBytes, kReplayBlockFrames),
                  0u);
        for (uint32_t f = 0; f < kFrames; ++f) {
            ring[size_t(f) * frameBytes] = uint8_t(f & 8);  // player 1 walks right now and then
            ASSERT_EQ(RecordReplayFrame(int32_t(f)), 0u);
        }
        ASSERT_EQ(SaveReplayFile(u"givenrec", u"old.evp", kFrames, g_initialState, g_stateSize, c.flags), 0u);

        SessionStartRecord record = ReplayRecord(u"old.evp");
        SetSessionStartRecord(&record);
        static std::vector<int64_t> s_periods;
        s_periods.clear();
        SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*, const NetSyncStatus*,
                                uint8_t) { s_periods.push_back(GetFramePacerState().period); });
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
        ASSERT_FALSE(s_periods.empty());
        EXPECT_EQ(s_periods.front(), c.period);
        EXPECT_EQ(s_periods.back(), c.period);
        const uint8_t* ram = finalState_.data() + toycore::kHeaderBytes;
        auto word = [&](uint32_t at) { return uint32_t(ram[at]) | uint32_t(ram[at + 1]) << 8 |
                                              uint32_t(ram[at + 2]) << 16 | uint32_t(ram[at + 3]) << 24; };
        EXPECT_EQ(word(toycore::kGivenCompatibility), c.compatibility);
        EXPECT_EQ(int32_t(word(toycore::kGivenActivePlayers)), c.activePlayers);
    }
}

// Every failure the stand-ins can force: the text, and nothing left behind.
class RunnerFailure : public Runner {
protected:
    void ExpectFailure(const char16_t* text) {
        static int32_t s_calls;
        s_calls = 0;
        SetGameStateCallback([](const GameStateRecord*, const MatchSummary*, const MatchStats*,
                                const NetSyncStatus*, uint8_t) { ++s_calls; });
        g_emulationSpeed = 5;
        EXPECT_EQ(RunGameSession(), 1);
        EXPECT_EQ(std::u16string(GetCoreErrorText()), std::u16string(text));
        EXPECT_EQ(s_calls, 0) << "no frame ran";
        EXPECT_FALSE(GetSoundOutputState().ready);
        EXPECT_FALSE(GetGameVideoState().hasTexture);
        EXPECT_EQ(g_soundRing, nullptr);
        EXPECT_EQ(g_emulationSpeed.load(), 1);
        EXPECT_EQ(g_sessionStop.load(), 0);
        EXPECT_EQ(GetGameStateCallback(), nullptr);
        if (folder_) {
            EXPECT_FALSE(fs::exists(ReplayPath("kof98", "LastReplay.evp"))) << "no replay is written";
        }
    }
};

TEST_F(RunnerFailure, NoGameLoaded) {
    SessionStartRecord record = BaseRecord();
    SetSessionStartRecord(&record);
    ExpectFailure(u"模拟初始化失败");
}

TEST_F(RunnerFailure, InputCannotOpen) {
    LoadGame("kof98", "noinput");
    SessionStartRecord record = OfflineRecord();
    SetSessionStartRecord(&record);
    keyboard_.openFails = true;
    ExpectFailure(u"初始化输入系统失败");
}

TEST_F(RunnerFailure, NoVideoDevice) {
    LoadGame("kof98", "novideo");
    SessionStartRecord record = OfflineRecord();
    SetSessionStartRecord(&record);
    SetGameVideoContext(nullptr, nullptr, nullptr);
    ExpectFailure(u"显示系统初始化失败");
}

TEST_F(RunnerFailure, RunTimeInstancesFailToStart) {
    for (auto [rom, text] : {std::pair{"failrtinit", u"模拟初始化失败"}, std::pair{"failrtload", u"游戏载入失败"}}) {
        SCOPED_TRACE(rom);
        LoadGame(rom, rom);
        SessionStartRecord record = OfflineRecord();
        SetSessionStartRecord(&record);
        ExpectFailure(text);
        UnloadEmulatorCores();
    }
}

TEST_F(RunnerFailure, StartStateThatDoesNotFit) {
    LoadGame("kof98", "badstate");
    std::vector<uint8_t> other(g_stateSize + 1, 0);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        SessionStartRecord record = OfflineRecord();
        record.stateFlags = kStateLoad | kStateSave;
        record.loadStateBuffer = variant == 0 ? nullptr : other.data();
        record.stateBufferSize = variant == 1 ? g_stateSize + 1 : g_stateSize;
        if (variant == 2) std::memset(other.data(), 0x5A, other.size());  // right size, no state at all
        SetSessionStartRecord(&record);
        ExpectFailure(u"载入初始状态失败");
        EXPECT_EQ(g_sessionRecord.stateBufferSize, record.stateBufferSize) << "no state saved";
    }
}

TEST_F(RunnerFailure, InitialStateFileTheCoreRefuses) {
    folder_ = std::make_unique<coretest::ProgramFolder>("garbageinit");
    folder_->LinkStandardCores();
    folder_->WriteFile("Init/kof98.int", std::vector<uint8_t>(toycore::kStateBytes, 0x5A));
    ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 0u) << ErrorText();
    SessionStartRecord record = OfflineRecord();
    SetSessionStartRecord(&record);
    ExpectFailure(u"载入初始状态失败");
}

TEST_F(RunnerFailure, MissingReplayFile) {
    LoadGame("kof98", "noreplay");
    SessionStartRecord record = ReplayRecord(u"nothere.evp");
    SetSessionStartRecord(&record);
    ExpectFailure(u"载入录像文件失败");
}

TEST_F(RunnerFailure, ExportWithoutAnEncoder) {
    LoadGame("kof98", "export");
    ASSERT_EQ(RunOffline(10), 0);
    KeepReplay(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "clip.evp"));
    fs::remove(ReplayPath("kof98", "LastReplay.evp"));
    SessionStartRecord record = ReplayRecord(u"clip.evp");
    record.playFlags |= kPlayExportWebm;
    SetSessionStartRecord(&record);
    const char* const unloadable[] = {"libnothere.so.0", "libnothere.so.0", "libnothere.so.0", "libnothere.so.0",
                                      "libnothere.so.0"};
    SetRecorderLibraryNames(unloadable);
    ExpectFailure(u"编码器初始化失败");
    SetRecorderLibraryNames(nullptr);
}

// A net-sync start that fails, and a start exchange that fails after the start: the match
// never runs and the started engine is stopped again.
TEST_F(RunnerFailure, NetworkMatchWhoseStartFails) {
    fakepair::Installed fake;
    LoadGame("kof98", "network");
    SessionStartRecord record = BaseRecord();
    record.participantCount = 2;
    record.localSlot = 0;
    record.hostSlot = 0;
    record.sessionKey = 42;
    record.participantIds[0] = 1001;
    record.participantIds[1] = 1002;
    SetSessionStartRecord(&record);
    fakepair::g_engine.startResult = 1;
    ExpectFailure(u"网络连接失败");
    // The refused start keeps the mode it chose; the next start chooses again.
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::PeerPair);
    NetSyncStop();

    fakepair::g_engine.Reset();
    // The engine started, but its state exchange cannot begin.
    struct Refusing {
        static uint32_t Prepare(const uint8_t*, uint32_t) { return 1; }
    };
    static NetSyncEngine refusing;
    refusing = fakepair::kEngine;
    refusing.prepareState = Refusing::Prepare;
    ReplaceNetSyncEngine(NetSyncMode::PeerPair, &refusing);
    ExpectFailure(u"网络同步启动失败");
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle) << "the started engine is stopped";
    EXPECT_EQ(fakepair::g_engine.stops, 1);
}

TEST_F(RunnerFailure, NetworkSessionsWhoseStartCannotFollow) {
    LoadGame("kof98", "netreplay");
    // A network replay.
    SessionStartRecord record = BaseRecord();
    record.playFlags = kPlayNetworkReplay;
    SetSessionStartRecord(&record);
    ExpectFailure(u"网络同步启动失败");
}

}  // namespace
}  // namespace sessiontest
