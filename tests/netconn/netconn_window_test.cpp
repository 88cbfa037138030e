// The match-connection window on the Null renderer with the real network layer against the
// stand-in platform server, whose room is a scripted seat list. The connection itself is a
// test hook that blocks until the test releases it or the window aborts it, and the clock is
// stepped by hand: the record from fixture rosters, the panels, the messages and Escape, the
// seat check, the failure countdown back to the room, and the start of the match.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "emuvs/CoreLoader.h"
#include "emuvs/HostControls.h"
#include "emuvs/OfflineGame.h"
#include "emuvs/SessionStart.h"
#include "matchstate/MatchState.h"
#include "matchstate/ScorewireCalls.h"
#include "matchstate/TournamentReport.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/RoomScript.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInWindowTest.h"
#include "tests/support/StepClock.h"
#include "ui/entry/NetConnInternal.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomInternal.h"
#include "ui/lobby/UserInfoCache.h"

namespace fs = std::filesystem;

namespace {

using namespace nettest;
using testsupport::NullGui;

// Users the stand-in knows: the own log-in is 10001.
constexpr uint32_t kOtherId = 10010, kThirdId = 10011;
// Message ids the tests count at the server: the first is sent when the window checks the seats,
// the second when the failure countdown cancels the own ready.
constexpr uint16_t kRoomSeatsId = 0x3008, kCancelReadyId = 0x3007;
// kRoom goes into g_roomId and comes back as the record's session key; kSession goes into
// g_sessionId and comes back as the record's session id text "777123".
constexpr int32_t kRoom = 0x4001, kSession = 777123;
// Set as g_stateSize in SetUp, so a record that saves state reports this many bytes as its buffer
// size.
constexpr uint32_t kStateBytes = 64;

// The connection: blocks until the test releases it or the window aborts it, at most for
// the suite's wait limit (it then fails, and says so in `overheld`): a window that joins its
// connection without an abort must not wait for good.
struct FakeSync {
    // The lock guards `released` and `result`. `changed` wakes FakeStart when Finish runs.
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    // What FakeStart returns once released: 0 is a connection that stands, anything else a
    // failure. Only the first Finish sets it.
    uint32_t result = 0;
    // Atomic because FakeStart and FakeAbort run while the test thread reads these counts, as the
    // WaitUntil on `starts` shows.
    std::atomic<int> starts{0}, aborts{0};
    // Set only by FakeStart when its wait ran out; TearDown and Finish fail the test on it.
    std::atomic<bool> overheld{false};

    // The first call wins: a later Finish leaves `result` as it was. So TearDown's Finish(1)
    // cannot turn an earlier Finish(0) into a failure, and an abort after release changes nothing.
    void Finish(uint32_t r) {
        std::lock_guard<std::mutex> hold(lock);
        if (!released) result = r;
        released = true;
        changed.notify_all();
    }
};
// Points at the fixture's current FakeSync. The hooks are plain function pointers with no
// captures, so they reach it through this global. SetUp, EndAttempt and the failure test re-point
// it, and TearDown clears it.
FakeSync* g_fake = nullptr;

// Installed as g_netConnStartSync. It counts the start and blocks under the lock until Finish
// releases it, then returns the stored result. If nothing releases it within kWaitLimit, it marks
// `overheld` and reports failure with 1.
uint32_t FakeStart() {
    ++g_fake->starts;
    std::unique_lock<std::mutex> hold(g_fake->lock);
    // The predicate form covers a release that came before the wait began (`released` already
    // true) and spurious wakeups.
    if (!g_fake->changed.wait_for(hold, testsupport::kWaitLimit, [] { return g_fake->released; })) {
        g_fake->overheld = true;
        return 1;
    }
    return g_fake->result;
}

// Installed as g_netConnAbort. An abort releases a waiting FakeStart with result 1, so an aborted
// connection ends as a failure unless a result was already given.
void FakeAbort() {
    ++g_fake->aborts;
    g_fake->Finish(1);
}

// A missing window yields a readable marker instead of a null dereference, so a failed EXPECT_EQ
// names the path.
std::string Text(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("(no window ") + path + ")";
}

// Widens each byte to one char16_t. That is only right for ASCII text such as the decimal user ids
// compared here.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

template <size_t N>
std::u16string Field(const char16_t (&field)[N]) {
    // Stops at the first zero or at the array's end. For example, {'m','e',0,…} gives u"me", and a
    // full array with no zero gives all N units.
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::u16string(field, n);
}

// Copies the name with its terminating zero: end() + 1 takes in the terminator that std::u16string
// keeps after its last unit. The names used here are four or five units long.
void SetRom(const char16_t* rom) {
    const std::u16string name(rom);
    std::copy(name.begin(), name.end() + 1, g_currentRomName);
}

// One seat of a fixture roster.
struct Seat {
    uint32_t userId;
    const char16_t* name;
    // Seat bits such as kSeatOpen and kSeatOwner. A seat {0, u"", 0} is one with no user that
    // takes no part.
    uint8_t flags;
};

// Each test starts inside the scripted room with a two-player core, own seat 0 and GUI loop mode.
// The connection hooks are replaced by FakeStart and FakeAbort, so a test decides when and how the
// connection ends. Time moves only through gui->Step.
class NetConnWindow : public testsupport::StandInWindowTest {
protected:
    // The configuration is saved before any field is changed, so TearDown can restore it whole.
    void SetUp() override {
        StandInWindowTest::SetUp();
        ASSERT_TRUE(EnterScriptedRoom());
        InitUserInfoCache();
        ClearGameRoster();
        // Each test starts without a save-state buffer. Tests that need one allocate it, and
        // FillNetConnRecord creates one when none exists.
        FreeSaveStateBuffer();
        g_stateSize = kStateBytes;
        g_corePlayerCount = 2;
        g_ownSeat = 0;
        g_roomId = kRoom;
        g_sessionId = kSession;
        g_liveMain.loopMode = kLoopGui;
        g_playMode = OfflineGame;
        g_launchMode = kLaunchOrdinary;
        g_drawRounds = 3;
        savedConfig = g_config;
        // -1 means no forced port base: the record's local port is then -1, as
        // InputDelayAndLocalPortFromTheSettings shows.
        g_config.forceportbase = -1;
        g_config.inputlag = 3;
        SetRom(u"kof97");
        fake = std::make_unique<FakeSync>();
        g_fake = fake.get();
        g_netConnStartSync = &FakeStart;
        g_netConnAbort = &FakeAbort;
    }
    void TearDown() override {
        // Release first, then join. A connect thread still blocked in FakeStart would otherwise
        // hold the join for the whole wait limit.
        fake->Finish(1);
        NetConn::JoinConnectThread();
        EXPECT_FALSE(fake->overheld) << "the connection was held for the whole wait limit: neither the test nor "
                                        "the window released it";
        FreeTimers();
        g_connectTick = -1;
        // Put the real hooks back so later suites connect for real.
        g_netConnStartSync = &StartSessionNetSync;
        g_netConnAbort = &AbortSessionConnect;
        g_roomActive = 0;
        g_launchMode = kLaunchOrdinary;
        g_liveMain.loopMode = kLoopGui;
        g_config = savedConfig;
        gui->Reset();
        FreeSaveStateBuffer();
        g_stateSize = 0;
        FreeUserInfoCache();
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
        g_ownSeat = -1;
        g_roomId = -1;
        g_fake = nullptr;
    }

    // The roster as the room copied it, and the stand-in's seat list to match, all ready.
    void Roster(const std::vector<Seat>& seats) {
        ClearGameRoster();
        // The roster arrays are indexed by seat, and seatCount limits them to the fixture's seats.
        g_gameRoster.seatCount = int8_t(seats.size());
        std::vector<stub::ScriptSeat> script;
        for (size_t i = 0; i < seats.size(); ++i) {
            const Seat& s = seats[i];
            g_gameRoster.seatUserIds[i] = s.userId;
            g_gameRoster.seatFlags[i] = s.flags;
            // copy writes at most 19 units and no terminator.
            std::u16string(s.name).copy(g_gameRoster.seatNames[i], 19);
            stub::ScriptSeat row;
            row.userId = s.userId;
            row.name = s.name;
            // The server's copy of an open seat with a user is marked ready. For example, {own,
            // kSeatOpen | kSeatOwner} gets kSeatReady added, while {0, u"", 0} and an open seat
            // with user 0 stay unready.
            row.flags = uint8_t(s.flags | ((s.flags & kSeatOpen) && s.userId ? kSeatReady : 0));
            script.push_back(row);
        }
        std::lock_guard<std::mutex> lock(room->lock);
        room->seats = std::move(script);
        // Bumped on each change to the scripted seats, as SetReady does too.
        ++room->stamp;
    }
    void TwoSeats() { Roster({{own, u"me", kSeatOpen | kSeatOwner}, {kOtherId, u"rival", kSeatOpen}}); }
    // The server's seat list into the network layer's room state.
    void FetchSeats() {
        // The seat request must succeed (result 0) before the test goes on.
        ASSERT_EQ(Blocking([] { return NetGetRoomSeats(1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
    }
    // Only the server's list changes. The client sees it after the next FetchSeats or the window's
    // own seat request.
    void SetReady(uint32_t userId, bool ready) {
        std::lock_guard<std::mutex> lock(room->lock);
        for (stub::ScriptSeat& s : room->seats)
            if (s.userId == userId) s.flags = uint8_t(ready ? s.flags | kSeatReady : s.flags & ~kSeatReady);
        ++room->stamp;
    }
    void Open() {
        CreateNetConnWindow();
        ASSERT_TRUE(IsNetConnWindowOpen());
    }
    // One run of the 100 ms animation (a timer runs once more than its interval has passed).
    void Tick() { gui->Step(101); }
    // A step to `elapsed` ms after the connection started.
    void StepTo(uint32_t elapsed) { gui->Step(elapsed - (platform::TickCount() - g_connectStart)); }
    // The connection ends with `result`; its result task runs.
    void Finish(uint32_t result) {
        // Releases the connection, joins its thread, then steps one millisecond so the result task
        // runs. A g_connectTick of -1 afterwards shows the animation has stopped.
        fake->Finish(result);
        NetConn::JoinConnectThread();
        EXPECT_FALSE(fake->overheld) << "the connection was held for the whole wait limit";
        gui->Step(1);
        ASSERT_EQ(g_connectTick, -1);
    }
    // The attempt fails and its result task runs; the next opening gets a fresh connection.
    void EndAttempt() {
        // The released FakeSync would let the next FakeStart return at once, so the next opening
        // gets a new one with g_fake re-pointed.
        Finish(1);
        fake = std::make_unique<FakeSync>();
        g_fake = fake.get();
    }
    void Escape() { gui->KeyPress(CEGUI::Key::Escape); }
    // Fires the click event straight at the button, with no pointer input and no check that it is
    // visible.
    void Click(const char* path) {
        CEGUI::Window* w = FindWindow(path);
        ASSERT_NE(w, nullptr) << path;
        CEGUI::WindowEventArgs args(w);
        w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }
    bool Visible(const char* path) {
        CEGUI::Window* w = FindWindow(path);
        return w && w->isVisible();
    }
    // False also when the own user has no seat in the script.
    bool OwnReadyAtServer() {
        std::lock_guard<std::mutex> lock(room->lock);
        for (const stub::ScriptSeat& s : room->seats)
            if (s.userId == own) return (s.flags & kSeatReady) != 0;
        return false;
    }

    // Replaced per attempt by EndAttempt, so g_fake must follow it.
    std::unique_ptr<FakeSync> fake;
    ConfigData savedConfig{};
};

// ---- The start record.

TEST_F(NetConnWindow, TwoSeatRecordFollowsTheRosterSessionAndSettings) {
    TwoSeats();
    g_gameRoster.saveReplay = 1;
    // Distinct values per index show any shift or truncation in the copy into the record.
    for (int i = 0; i < kSessionKeyBindings; ++i) g_config.joyconfig[i] = 200 + i;
    for (int i = 0; i < kSessionComboKeys; ++i) {
        g_config.hotkeys[i].button = 30 + i;
        // Masks double per combo: 0x10, 0x20, 0x40 and so on.
        g_config.hotkeys[i].val = 0x10u << i;
    }
    g_config.useaudio = 0;
    g_config.audiovol = 0.5f;
    g_config.usevidsmooth = 0;
    g_config.usedirectopt = 1;
    g_config.inputlag = 5;
    Open();
    const SessionStartRecord& r = g_sessionRecord;
    for (int i = 0; i < kSessionKeyBindings; ++i) EXPECT_EQ(r.keyBindings[i], uint32_t(200 + i)) << i;
    for (int i = 0; i < kSessionComboKeys; ++i) {
        EXPECT_EQ(r.comboKeys[i], uint32_t(30 + i)) << i;
        EXPECT_EQ(r.comboMasks[i], 0x10u << i) << i;
    }
    EXPECT_EQ(r.localSlot, 0);
    EXPECT_EQ(r.sessionKey, kRoom);
    EXPECT_EQ(r.participantCount, 2);
    EXPECT_EQ(r.hostSlot, 0);
    EXPECT_EQ(Field(r.participantNames[0]), u"me");
    EXPECT_EQ(Field(r.participantNames[1]), u"rival");
    // A participant's key is its user id as decimal text.
    EXPECT_EQ(Field(r.participantKeys[0]), Ascii(std::to_string(own)));
    EXPECT_EQ(Field(r.participantKeys[1]), u"10010");
    for (int s = 2; s < kSessionSlots; ++s) {
        EXPECT_EQ(Field(r.participantNames[s]), u"") << s;
        EXPECT_EQ(Field(r.participantKeys[s]), u"") << s;
        EXPECT_EQ(r.basePorts[s], 0u) << s;
    }
    // Each seat that takes part is given base port 513. Slots past the roster stay 0, as the loop
    // above checks.
    EXPECT_EQ(r.basePorts[0], 513u);
    EXPECT_EQ(r.basePorts[1], 513u);
    EXPECT_EQ(Field(r.sessionIdText), u"777123");
    EXPECT_STREQ(r.rendezvousHost, "127.0.0.1");
    // The rendezvous port the record carries is slot 1's port plus one.
    EXPECT_EQ(r.rendezvousPort, uint32_t(server.SlotPort(1)) + 1);
    EXPECT_EQ(r.participantIds[0], int32_t(own));
    EXPECT_EQ(r.participantIds[1], int32_t(kOtherId));
    EXPECT_EQ(r.playFlags, kPlaySaveReplay);
    EXPECT_EQ(Field(r.replayName), u"");
    EXPECT_EQ(r.soundFlags, kSoundOff);
    // The volume is mapped through log10(v * 9 + 1). For 0.5 that is log10(5.5), about 0.740; for
    // 1.0 it is log10(10) = 1, as the four-seat test expects.
    EXPECT_FLOAT_EQ(r.gameVolume, float(std::log10(0.5 * 9 + 1)));
    EXPECT_EQ(r.videoFlags, kVideoNoSmoothing);
    EXPECT_EQ(r.inputFlags, kInputDiagonalAssist);
    EXPECT_EQ(r.inputDelay, 5);
    EXPECT_EQ(r.localPort, -1);
    // The watched stream is not this window's.
    for (uint8_t b : r.streamId) EXPECT_EQ(b, 0);
    EXPECT_EQ(r.watchPlayerCount, 0u);
    EXPECT_EQ(r.streamServerIp, 0u);
    EXPECT_EQ(r.streamServerPort, 0);
    // The record is expected to mark the bindings as changed.
    EXPECT_EQ(r.bindingsChanged, 1);  // the host's copy
}

TEST_F(NetConnWindow, FourSeatRecordWithAnObserverAndTheOwnerInSeatTwo) {
    // Seat 1 takes no part; seat 3 watches (at or above the game's two players).
    Roster({{own, u"me", kSeatOpen}, {0, u"", 0}, {kOtherId, u"boss", kSeatOpen | kSeatOwner},
            {kThirdId, u"watcher", kSeatOpen}});
    g_config.useaudio = 1;
    g_config.audiovol = 1.0f;
    g_config.usevidsmooth = 1;
    g_config.usedirectopt = 0;
    Open();
    const SessionStartRecord& r = g_sessionRecord;
    EXPECT_EQ(r.participantCount, 4);
    // The host slot follows the owner flag, here on seat 2, while the own seat stays local slot 0.
    EXPECT_EQ(r.hostSlot, 2);
    EXPECT_EQ(r.localSlot, 0);
    // Seats 0, 2 and 3 are open and get 513, closed seat 1 gets 0, and slots 4 to 7 have no seat.
    const uint32_t ports[8] = {513, 0, 513, 513, 0, 0, 0, 0};
    // A seat with no user has id -1 in participantIds, yet its key text is "0", as the check on
    // participantKeys[1] shows.
    const int32_t ids[4] = {int32_t(own), -1, int32_t(kOtherId), int32_t(kThirdId)};
    for (int s = 0; s < 8; ++s) EXPECT_EQ(r.basePorts[s], ports[s]) << s;
    for (int s = 0; s < 4; ++s) EXPECT_EQ(r.participantIds[s], ids[s]) << s;
    EXPECT_EQ(Field(r.participantNames[3]), u"watcher");
    EXPECT_EQ(Field(r.participantKeys[1]), u"0");
    EXPECT_EQ(r.playFlags, 0);
    EXPECT_EQ(r.soundFlags, 0);
    EXPECT_FLOAT_EQ(r.gameVolume, 1.0f);
    EXPECT_EQ(r.videoFlags, 0);
    EXPECT_EQ(r.inputFlags, 0);
}

TEST_F(NetConnWindow, InputDelayAndLocalPortFromTheSettings) {
    TwoSeats();
    struct Case {
        int32_t inputlag;
        uint8_t delay;
        int32_t portSetting;
        int32_t port;
    } cases[] = {{7, 3, -1, -1}, {-1, 3, 9000, 9000}, {0, 0, 1023, 1023}, {6, 6, -1, -1}};
    for (const Case& c : cases) {
        g_config.inputlag = c.inputlag;
        g_config.forceportbase = c.portSetting;
        SessionStartRecord r;
        FillNetConnRecord(&r);
        EXPECT_EQ(r.inputDelay, c.delay) << c.inputlag;
        EXPECT_EQ(r.localPort, c.port) << c.portSetting;
    }
    // -2: a new port at 1024 or above each time the window opens.
    g_config.forceportbase = -2;
    // With -2 the port is drawn anew per opening, so four openings are expected to give at least
    // two different ports.
    std::set<int32_t> ports;
    for (int i = 0; i < 4; ++i) {
        Open();
        const int32_t port = g_sessionRecord.localPort;
        EXPECT_GE(port, 1024);
        EXPECT_LE(port, 65534);
        ports.insert(port);
        EndAttempt();
    }
    EXPECT_GT(ports.size(), 1u);
}

TEST_F(NetConnWindow, SaveStateFieldsFollowTitleKeptStateHostAndReset) {
    struct Case {
        const char* what;
        const char16_t* rom;
        bool buffer, keep, ownHosts, reset;
        uint8_t flags;
        bool loads, saves;  // the buffer given to load from (bit 0 says whether it is), to save into
    } cases[] = {
        {"co-operative, kept, own seat hosts", u"dino", true, true, true, false, kStateLoad | kStateSave, true, true},
        {"the same, afresh", u"dino", true, true, true, true, kStateSave, true, true},
        {"co-operative, kept, another seat hosts", u"dino", true, true, false, false, kStateSave, false, true},
        {"co-operative, not kept", u"dino", true, false, true, false, kStateSave, false, true},
        {"versus with a buffer", u"kof97", true, true, true, false, 0, false, false},
        {"versus without a buffer", u"kof97", false, false, true, false, kStateSave, false, true},
        {"co-operative without a buffer", u"dino", false, false, true, false, kStateSave, false, true},
    };
    // Traced from the cases: loading needs a co-operative title, a buffer that existed, the keep
    // flag and the own seat hosting, and a reset drops kStateLoad. The versus title with a buffer
    // neither loads nor saves, and every other case saves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Roster({{own, u"me", uint8_t(kSeatOpen | (c.ownHosts ? kSeatOwner : 0))},
                {kOtherId, u"rival", uint8_t(kSeatOpen | (c.ownHosts ? 0 : kSeatOwner))}});
        SetRom(c.rom);
        FreeSaveStateBuffer();
        if (c.buffer) {
            ASSERT_EQ(AllocSaveStateBuffer(), 0u);
        }
        g_gameRoster.keepSaveState = c.keep;
        g_gameRoster.resetRelay = c.reset;
        SessionStartRecord r;
        FillNetConnRecord(&r);
        uint8_t* buffer = GetSaveStateBuffer();
        // FillNetConnRecord creates the buffer when the case starts without one.
        ASSERT_NE(buffer, nullptr);  // created when there was none
        EXPECT_EQ(r.stateFlags, c.flags);
        EXPECT_EQ(r.loadStateBuffer, c.loads ? buffer : nullptr);
        EXPECT_EQ(r.saveStateBuffer, c.saves ? buffer : nullptr);
        EXPECT_EQ(r.stateBufferSize, c.saves ? kStateBytes : 0u);
    }
}

// ---- Player panels.

TEST_F(NetConnWindow, TwoSeatRoomShowsSeatZeroAndTheOtherPlayer) {
    TwoSeats();
    Open();
    EXPECT_EQ(g_leftSeat, 0);
    EXPECT_EQ(g_rightSeat, 1);
    EXPECT_EQ(Text("NetConn/Header1"), "![1P]");
    EXPECT_EQ(Text("NetConn/Header2"), " [2P]");
    EXPECT_TRUE(Visible("NetConn/Avatar1"));
    EXPECT_TRUE(Visible("NetConn/Avatar2"));
    // Only one other player: stepping stays on it.
    Click("NetConn/NxtPlayer");
    EXPECT_EQ(g_rightSeat, 1);
    Click("NetConn/PrePlayer");
    EXPECT_EQ(g_rightSeat, 1);
    // The other player's record arrives and shows at the next refresh.
    ASSERT_TRUE(StepUntil([] {
        const UserInfo u = NetConn::CachedUser();
        return u.userId == kOtherId;
    }));
    // Ten animation runs of 101 ms give the panels time to refresh from the cached record.
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(Text("NetConn/Avatar2/UserInfo/UserName"), u8"阿强");
    EXPECT_EQ(Text("NetConn/Avatar1/UserInfo/UserName"), u8"tester");
}

TEST_F(NetConnWindow, SteppingSkipsSeatsThatTakeNoPartAndMarksObservers) {
    // Own seat 3 (an observer); seat 1 closed; seat 2 open; seat 4 empty and closed.
    Roster({{kOtherId, u"first", kSeatOpen | kSeatOwner}, {0, u"", 0}, {kThirdId, u"third", kSeatOpen},
            {own, u"me", kSeatOpen}, {0, u"", 0}});
    // Own seat 3 with three core players: index 3 is at or above the player count, so its header
    // reads "[-P]".
    g_ownSeat = 3;
    g_corePlayerCount = 3;
    Open();
    EXPECT_EQ(g_leftSeat, 0);
    EXPECT_EQ(g_rightSeat, 3);
    EXPECT_EQ(Text("NetConn/Header1"), "![1P]");
    EXPECT_EQ(Text("NetConn/Header2"), " [-P]");
    struct Step {
        const char* button;
        int32_t seat;
        const char* header;
    } steps[] = {{"NetConn/NxtPlayer", 2, " [3P]"}, {"NetConn/NxtPlayer", 3, " [-P]"},
                 {"NetConn/PrePlayer", 2, " [3P]"}, {"NetConn/PrePlayer", 3, " [-P]"}};
    for (const Step& s : steps) {
        Click(s.button);
        EXPECT_EQ(g_rightSeat, s.seat) << s.button;
        EXPECT_EQ(Text("NetConn/Header2"), s.header) << s.button;
        EXPECT_EQ(Text("NetConn/Header1"), "![1P]");
    }
}

TEST_F(NetConnWindow, PanelsWithoutAPlayingSeatZero) {
    struct Case {
        const char* what;
        std::vector<Seat> seats;
        int32_t ownSeat;
        int32_t left, right;
        const char* header1;
        const char* header2;
        bool avatar2;
        int32_t hostSlot;
    } cases[] = {
        {"owner first", {{0, u"", 0}, {kOtherId, u"a", kSeatOpen}, {own, u"me", kSeatOpen | kSeatOwner}}, 2, 2, 1,
         "![3P]", " [2P]", true, 2},
        {"no owner", {{0, u"", 0}, {own, u"me", kSeatOpen}}, 1, 0, 1, " [X]", " [2P]", true, 0},
        {"own seat closed, nobody else", {{own, u"me", kSeatOpen}, {0, u"", 0}}, 1, 0, 1, " [1P]", " [X]", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Roster(c.seats);
        g_ownSeat = c.ownSeat;
        g_corePlayerCount = 4;
        Open();
        EXPECT_EQ(g_leftSeat, c.left);
        EXPECT_EQ(g_rightSeat, c.right);
        EXPECT_EQ(Text("NetConn/Header1"), c.header1);
        EXPECT_EQ(Text("NetConn/Header2"), c.header2);
        EXPECT_EQ(Visible("NetConn/Avatar2"), c.avatar2);
        EXPECT_EQ(g_sessionRecord.hostSlot, c.hostSlot);
        EndAttempt();
    }
}

TEST_F(NetConnWindow, OnlyTheLastRequestedUsersRecordIsKept) {
    TwoSeats();
    Open();
    // Opening asks for both panels' users, and the right panel asks last, so only kOtherId's
    // record is kept.
    ASSERT_EQ(NetConn::RequestedUserId(), kOtherId);  // the second panel asked last
    // Both lookups answered, so that no reply races the records given below.
    ASSERT_TRUE(StepUntil([&] { return UserInfoCacheSnapshot().size() == 2; }));
    UserInfo early{};
    early.userId = own;
    std::u16string(u"early").copy(early.name, 5);
    UserInfo wanted{};
    wanted.userId = kOtherId;
    std::u16string(u"rival").copy(wanted.name, 5);
    struct Step {
        uint32_t result;
        const UserInfo* info;
        uint32_t cachedId;
    } steps[] = {
        {0, &early, 0xFFFFFFFFu},  // a late record for seat 0 is dropped
        {0, &wanted, kOtherId},
        {0, &early, kOtherId},
        {1, &wanted, 0xFFFFFFFFu},  // a failed lookup of the requested user
    };
    // Start from an empty record, whatever the cache answered while opening.
    UserInfo none{};
    none.userId = kOtherId;
    // A failed reply for the requested user clears the cached record to id 0xFFFFFFFF, whatever
    // was cached before.
    NetConn::OnUserInfo(1, nullptr, none);
    for (const Step& s : steps) {
        NetConn::OnUserInfo(s.result, nullptr, *s.info);
        // A success is kept only for the requested user. A failure for that user clears the record
        // again.
        EXPECT_EQ(NetConn::CachedUser().userId, s.cachedId);
    }
}

// ---- Connecting.

TEST_F(NetConnWindow, MessageChangesAtFifteenSecondsAndEscapeAbortsOnlyThen) {
    TwoSeats();
    FetchSeats();
    Open();
    // FakeStart runs on the window's connect thread, so the test waits for it rather than assuming
    // it.
    ASSERT_TRUE(WaitUntil([&] { return fake->starts == 1; }));
    Tick();
    EXPECT_EQ(g_connectTick, 101);
    EXPECT_EQ(Text("NetConn/Msg"), u8"正在连接... \\");
    Tick();
    EXPECT_EQ(Text("NetConn/Msg"), u8"正在连接... |");
    Tick();
    EXPECT_EQ(Text("NetConn/Msg"), u8"正在连接... /");
    Tick();
    EXPECT_EQ(Text("NetConn/Msg"), u8"正在连接... -");
    StepTo(14899);
    // One large step runs the timer only once: after four ticks, the step to 14899 ms gives 105.
    // That is 1 more than 4 mod 4, so the spinner is back on "\".
    EXPECT_EQ(g_connectTick, 105);
    EXPECT_EQ(Text("NetConn/Msg"), u8"正在连接... \\");
    // Before 15 s Escape does nothing.
    Escape();
    EXPECT_EQ(fake->aborts, 0);
    StepTo(15000);
    EXPECT_EQ(Text("NetConn/Msg"), u8"正在连接（按ESC中断连接）... |");
    // The Escape press right after the message changes does not abort yet.
    Escape();
    EXPECT_EQ(fake->aborts, 0);
    gui->Step(1);
    // Other keys are not the window's.
    EXPECT_FALSE(gui->KeyDown(CEGUI::Key::Space));
    EXPECT_EQ(fake->aborts, 0);
    // KeyDown reports the window took the key. Only this key-down causes the abort.
    EXPECT_TRUE(gui->KeyDown(CEGUI::Key::Escape));
    EXPECT_EQ(fake->aborts, 1);
    Finish(1);
    // A failed connection starts the leave countdown at 5 seconds.
    EXPECT_EQ(g_leaveCountdown, 5);
}

TEST_F(NetConnWindow, EscapeNeverAbortsInATournamentLaunch) {
    TwoSeats();
    FetchSeats();
    g_launchMode = kLaunchMatchService;
    Open();
    // 200 runs of 101 ms is 20.2 s, well past the 15 s mark.
    for (int i = 0; i < 200; ++i) Tick();  // 20.2 s
    EXPECT_EQ(Text("NetConn/Msg").rfind(u8"正在连接（按ESC中断连接）", 0), 0u);
    // The message still offers Escape, and the key is taken, but a match-service launch never
    // aborts.
    EXPECT_TRUE(gui->KeyDown(CEGUI::Key::Escape));
    EXPECT_EQ(fake->aborts, 0);
    EXPECT_GE(g_connectTick, 300);
}

TEST_F(NetConnWindow, APlayerNoLongerReadyAbortsAtTheSeatCheck) {
    TwoSeats();
    FetchSeats();
    Open();
    SetReady(kOtherId, false);
    // The client's room state must hold the unready seat before the check reads it.
    FetchSeats();
    const int before = server.CountReceived(kRoomSeatsId);
    ASSERT_TRUE(testsupport::StepsUntil([&] { Tick(); }, [] { return g_connectTick >= 119; }, 130))
        << "the connection's animation stopped at tick " << g_connectTick;
    EXPECT_EQ(fake->aborts, 0);
    // No check has run yet: no abort and no new seat request.
    EXPECT_EQ(server.CountReceived(kRoomSeatsId), before);
    Tick();  // the 30th-tick check
    EXPECT_EQ(g_connectTick, 120);
    // The check at tick 120 sees a seat that is not ready and aborts the connection.
    EXPECT_EQ(fake->aborts, 1);
    // After the abort the window asks the server for the seat list once.
    EXPECT_TRUE(StepUntil([&] { return server.CountReceived(kRoomSeatsId) == before + 1; }));
}

TEST_F(NetConnWindow, EveryoneReadyKeepsTheConnectionWaiting) {
    TwoSeats();
    FetchSeats();
    Open();
    const int before = server.CountReceived(kRoomSeatsId);
    ASSERT_TRUE(testsupport::StepsUntil(
        [&] {
            Tick();
            // Lets the requested seat list arrive, so each check reads fresh seats.
            Pass();  // the seat list asked for arrives before the next check
        },
        [] { return g_connectTick >= 181; }, 200))
        << "the connection's animation stopped at tick " << g_connectTick;
    EXPECT_EQ(fake->aborts, 0);
    // A request at each check, at ticks 120, 150 and 180, and none of them aborts while all seats
    // are ready.
    EXPECT_TRUE(WaitUntil([&] { return server.CountReceived(kRoomSeatsId) == before + 3; }));  // 120, 150, 180
}

TEST_F(NetConnWindow, FailureCountsDownAndReturnsToTheRoom) {
    struct Case {
        uint8_t keep;
        bool bufferAfter;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.keep));
        TwoSeats();
        FetchSeats();
        // keep 0 is expected to free the save-state buffer on the way back to the room, and keep 1
        // to leave it.
        g_gameRoster.keepSaveState = c.keep;
        Open();
        ASSERT_TRUE(OwnReadyAtServer());
        const int cancels = server.CountReceived(kCancelReadyId);
        Tick();
        Finish(1);
        EXPECT_FALSE(IsRoomWindowOpen());
        std::vector<std::string> texts;
        for (int second = 1; second <= 5; ++second) {
            // Each 1001 ms step runs the one-second countdown once, and the message names the
            // seconds left, from 5 down to 1.
            gui->Step(1001);
            texts.push_back(Text("NetConn/Msg"));
        }
        EXPECT_EQ(texts, (std::vector<std::string>{u8"连接失败，将在5秒后退出...", u8"连接失败，将在4秒后退出...",
                                                    u8"连接失败，将在3秒后退出...", u8"连接失败，将在2秒后退出...",
                                                    u8"连接失败，将在1秒后退出..."}));
        EXPECT_TRUE(IsNetConnWindowOpen());
        // The sixth second closes the window, reopens the room, cancels the own ready once and
        // keeps the GUI loop.
        Stepped([&] { gui->Step(1001); });
        EXPECT_FALSE(IsNetConnWindowOpen());
        EXPECT_TRUE(IsRoomWindowOpen());
        EXPECT_EQ(server.CountReceived(kCancelReadyId), cancels + 1);
        EXPECT_FALSE(OwnReadyAtServer());
        EXPECT_EQ(GetSaveStateBuffer() != nullptr, c.bufferAfter);
        EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
        // The countdown is over.
        gui->Step(1001);
        EXPECT_TRUE(IsRoomWindowOpen());
        EXPECT_EQ(server.CountReceived(kCancelReadyId), cancels + 1);
        // Closes the room so the next case opens the window from the same start. It also gives
        // that case a new connection.
        Stepped([] { CloseRoomWindow(); });
        fake = std::make_unique<FakeSync>();
        g_fake = fake.get();
    }
}

TEST_F(NetConnWindow, ConnectionStartsTheMatch) {
    TwoSeats();
    FetchSeats();
    Open();
    Tick();
    // A result of 0 closes the window and switches the main loop to play the network match.
    Finish(0);
    EXPECT_FALSE(IsNetConnWindowOpen());
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
    EXPECT_EQ(g_playMode, NetworkMatch);
    // g_drawRounds keeps the 3 SetUp gave it.
    EXPECT_EQ(g_drawRounds.load(), 3u);  // not a tournament launch
    // The animation has stopped.
    const int32_t tick = g_connectTick;
    Tick();
    EXPECT_EQ(g_connectTick, tick);
}

// In a tournament launch the connection is reported as game state 40, through the real
// library to the stand-in API server.
TEST_F(NetConnWindow, TournamentConnectionIsReportedAsStateForty) {
    webstub::WebServer web;
    ASSERT_TRUE(web.Start());
    const fs::path folder = fs::path(TOLVEX_TEST_TMP) / ("netconn-api-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The library is copied next to a config.ini that points its API server at the local web
    // server.
    fs::copy_file(SCOREWIRE_LIBRARY, folder / "libscorewire.so", fs::copy_options::overwrite_existing);
    std::ofstream(folder / "config.ini") << "[APISERVER]\r\nURL=" << web.BaseUrl() << "\r\nTIMEOUT=5000\r\n";
    SetScorewireLibraryPath((folder / "libscorewire.so").string());
    web.Script("/api/updateGameState", webstub::Answer(200, R"({"code":0})"));
    g_launchMode = kLaunchMatchService;
    g_launchPlayerIndex = 0;
    std::strcpy(g_launchSessionId, "t 40");

    TwoSeats();
    FetchSeats();
    Open();
    Tick();
    Finish(0);
    // A match-service launch sets g_drawRounds to 0.
    EXPECT_EQ(g_drawRounds.load(), 0u);
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
    EXPECT_EQ(g_playMode, NetworkMatch);
    const auto states = web.RequestsTo("/api/updateGameState");
    // Exactly one state report, carrying the launch's session id and state 40.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].Query("sid"), "t 40");
    EXPECT_EQ(states[0].Query("state"), "40");

    // Cleared so later tests neither load this library nor report under this session id.
    SetScorewireLibraryPath("");
    g_launchSessionId[0] = 0;
    web.Stop();
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
