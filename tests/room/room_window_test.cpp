// The room window on the Null renderer with the real network layer against the stand-in
// platform server, whose room is a scripted seat list: the seat lines and panels, the
// round-trip times, the match start, the failures that close the room or not, the arrival
// sound, seat management and the waiting player's controls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "emuvs/HostControls.h"
#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PingAnswers.h"
#include "stubs/platform-server/RoomScript.h"
#include "stubs/platform-server/StubBody.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/SiteSettings.h"
#include "tests/support/StandInWindowTest.h"
#include "tests/support/StepClock.h"
#include "tests/support/WaitLimit.h"
#include "net/ChatStore.h"
#include "tests/support/PendingWindow.h"
#include "ui/entry/NetConnDlg.h"
#include "ui/entry/GameLoading.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/ChannelInternal.h"
#include "ui/lobby/ChatPane.h"
#include "ui/lobby/ImSystem.h"
#include "ui/lobby/RoomChatLink.h"
#include "ui/lobby/RoomInternal.h"
#include "ui/lobby/RoomSound.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

using namespace nettest;
using testsupport::NullGui;

// User ids for the scripted players besides the own one; they show up in the seat rows as
// "rival(10010)" and "watcher(10020)", and the ping report check looks for kOtherId.
constexpr uint32_t kOtherId = 10010, kThirdId = 10020;
// g_sounds counts calls to the arrival sound observer and g_connects counts calls to
// g_openNetConnWindow. SetUp zeroes both and points the observer and the opener at them, so a test
// can check that a sound or a match start happened without doing either.
std::atomic<int> g_sounds{0};
std::atomic<int> g_connects{0};

// For a missing window this gives a marker naming the path instead of dereferencing null, so a
// failed EXPECT_EQ shows which window was absent.
std::string Text(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("(no window ") + path + ")";
}

// Turns UTF-16 text into the UTF-8 std::string form through CeguiText, so it can be compared with
// window texts and with the chat page.
std::string U8(const std::u16string& text) { return CeguiText(text).c_str(); }

// Fixture for every room test. SetUp enters the scripted room and sets the globals the room reads
// to one baseline. The helpers drive the GUI clock and the network thread together, change the
// scripted seat list and read rows, buttons and panels.
class RoomWindow : public testsupport::StandInWindowTest {
protected:
    void SetUp() override {
        StandInWindowTest::SetUp();
        // A fatal failure here returns from SetUp before the globals below are set, and gtest then
        // skips the test body.
        ASSERT_TRUE(EnterScriptedRoom());
        InitUserInfoCache();
        ClearGameRoster();
        // Two players in the core decide which seats get a player number. In the seat line test
        // the third occupied seat shows "[-]" for this reason.
        g_corePlayerCount = 2;
        g_currentChannelId = 201;
        g_liveMain.loopMode = kLoopGui;
        g_liveMain.quitFlag = 0;
        g_playMode = NetworkMatch;
        g_gameRunning = 0;
        g_launchMode = kLaunchOrdinary;
        g_launchPlayerIndex = 1;
        g_config.useaudio = 1;
        g_config.audiovol = 0.5f;
        std::u16string rom = u"kof97";
        // The copy takes end() + 1 so the terminating zero of the UTF-16 string lands in
        // g_currentRomName as well.
        std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
        g_sounds = 0;
        g_connects = 0;
        SetArrivalSoundObserver([] { ++g_sounds; });
        // Only the counter runs on a match start; TearDown puts &CreateNetConnWindow back.
        g_openNetConnWindow = [] { ++g_connects; };
    }
    // Undoes what SetUp and the tests changed. Timers are freed first, and the network layer's own
    // teardown runs near the end. The session and own user ids are set to -1 only after
    // LayerFixture::TearDown.
    void TearDown() override {
        FreeTimers();
        g_roomActive = 0;
        DestroyImWindows();  // the friend panes go back before the windows hosting them go
        SetArrivalSoundObserver(nullptr);
        CloseArrivalSound();
        g_openNetConnWindow = &CreateNetConnWindow;
        g_launchMode = kLaunchOrdinary;
        g_currentChannelId = -1;
        g_liveMain.loopMode = kLoopGui;
        g_liveMain.quitFlag = 0;
        // g_autoReadyPending goes back to 1, the value the service room test also sets before its
        // first entry.
        g_autoReadyPending = 1;
        gui->Reset();
        FreeUserInfoCache();
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
    }
    // Lets the network thread deliver what is under way and the main thread take it.
    void Pump() {
        // Each of the 30 rounds wakes the network thread, gives it 1 ms of real time and then
        // steps the GUI clock by 1 ms. Answers therefore reach the main thread through the timer
        // passes that the stepping runs.
        for (int i = 0; i < 30; ++i) {
            WakeNetThread();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gui->Step(1);
        }
    }
    // Pumps until `done` holds (at most the wait limit of real time).
    bool PumpUntil(const std::function<bool()>& done) { return guiSteps.Until(done, 5); }
    // The number of seat change requests the scripted room has recorded. It is read under the
    // room's lock because the server side fills the list.
    size_t Changes() {
        std::lock_guard<std::mutex> lock(room->lock);
        return room->changes.size();
    }
    // The server took the seat change and the panel is back after showing the answer.
    bool Answered(size_t changes) {
        // Both parts must hold. The panel is hidden while a request is under way and comes back
        // after the answer is shown. Answered(0) in the no-row test therefore waits only for the
        // panel to return.
        return PumpUntil([&] { return Changes() >= changes && FindWindow("Room/PosChange")->isVisible(); });
    }
    // Runs of the room's 500 ms update.
    void Updates(int n) {
        // Each run advances the GUI clock by one update period, kRoomUpdateMs, and then pumps so
        // the run's requests and their answers go through.
        for (int i = 0; i < n; ++i) {
            gui->Step(kRoomUpdateMs);
            Pump();
        }
    }
    // Bumping stamp lets the request check below compare the stamp each seat change carries with
    // the scripted room's current one.
    void Seats(std::vector<stub::ScriptSeat> seats) {
        std::lock_guard<std::mutex> lock(room->lock);
        room->seats = std::move(seats);
        ++room->stamp;
    }
    stub::ScriptSeat Me(uint8_t flags) {
        stub::ScriptSeat s;
        // A seat for the logged-in user; its row ends in "me(<own id>)".
        s.userId = own, s.name = u"me", s.flags = flags;
        return s;
    }
    // serverPing defaults to 0xFFFFFFFF when a test gives no server value.
    static stub::ScriptSeat Other(uint32_t id, const char16_t* name, uint8_t flags, uint32_t serverPing = 0xFFFFFFFFu) {
        stub::ScriptSeat s;
        s.userId = id, s.name = name, s.flags = flags, s.serverPing = serverPing;
        return s;
    }
    // A seat with no user, only flags. Empty(0) shows as the closed line "[X] -XXXX-" and
    // Empty(kSeatOpen) as the open line "[?]".
    static stub::ScriptSeat Empty(uint8_t flags) {
        stub::ScriptSeat s;
        s.flags = flags;
        return s;
    }
    // Opens the room over `seats` and runs it until the first seat list is shown.
    void Open(std::vector<stub::ScriptSeat> seats) {
        Seats(std::move(seats));
        // The seat list is fetched with a blocking call before the window exists, so the window's
        // first run already has seat records to show.
        ASSERT_EQ(Blocking([] { return NetGetRoomSeats(1, nullptr, nullptr, 0, kDefaultTimeout); }), 0u);
        CreateRoomWindow();
        ASSERT_TRUE(IsRoomWindowOpen());
        Updates(1);
        ShowSeatList();
    }
    // Waits for the seat list that the last report brought, then lets the update show it.
    // The answer comes in real time, however many passes that takes on a busy machine.
    void ShowSeatList() {
        // The wait also ends when the room has closed, so a test that closes the room does not sit
        // out the whole wait limit. Between polls it pumps without extra sleep.
        EXPECT_TRUE(testsupport::PollUntil([] { return (g_roomFreshBits & 2) || !g_roomActive; },
                                           testsupport::kWaitLimit, std::chrono::milliseconds(0), [&] { Pump(); }))
            << "the room's report brought no seat list";
        Updates(1);
    }
    // Runs the update until its next report has brought a seat list, and shows it. The
    // report goes every tenth run: a room that stops counting its runs fails here.
    void NextSeatList() {
        // The first update moves the run count off a value the condition might already meet, so
        // the report waited for is a new one. Example: with the count at 3, updates run until the
        // count reaches 11, and the seat list that report brought is then shown.
        Updates(1);
        ASSERT_TRUE(testsupport::StepsUntil([&] { Updates(1); },
                                            [] { return !g_roomActive || g_roomUpdateTick % 10 == 1; }, 10))
            << "no report within ten updates; the update count stands at " << g_roomUpdateTick;
        ShowSeatList();
    }
    std::string Row(size_t row) {
        auto* list = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"));
        // An absent list or a row past the end gives "(no row)", so the expectation fails with
        // text instead of crashing.
        if (!list || row >= list->getItemCount()) return "(no row)";
        return list->getListboxItemFromIndex(row)->getText().c_str();
    }
    void Click(const char* path) {
        // Fires the click event straight at the window rather than through mouse input. The ASSERT
        // only returns from this helper, not from the test.
        CEGUI::Window* w = FindWindow(path);
        ASSERT_NE(w, nullptr) << path;
        CEGUI::WindowEventArgs args(w);
        w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }
    void SelectRow(int row) {
        auto* list = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"));
        // Clearing first means a row of -1 leaves nothing selected, which the tests use for
        // requests without a selection.
        list->clearAllSelections();
        if (row >= 0) list->setItemSelectState(size_t(row), true);
    }
    bool Enabled(const char* path) {
        CEGUI::Window* w = FindWindow(path);
        // A missing window counts as disabled.
        return w && !w->isDisabled();
    }

    // PumpUntil steps the GUI through this clock and wakes the network thread between steps.
    testsupport::StepClock guiSteps{[this](uint32_t ms) { gui->Step(ms); }, &WakeNetThread};
};

// ---- Seats, panels and round-trip times.

TEST_F(RoomWindow, SeatLinesMarkOwnerReadyWatchersAndClosedSeats) {
    // One ping port that does not answer, shared by the rival and the watcher. The rival's
    // measurement therefore stays at -1, and the watcher's row falls back to the server's 35.
    stub::PingPorts silent;
    const uint16_t quiet = silent.Add(stub::PortScript{false});
    ASSERT_TRUE(silent.Start());
    auto rival = Other(kOtherId, u"rival", kSeatOpen | kSeatReady, 1200);
    rival.port = quiet;
    auto watcher = Other(kThirdId, u"watcher", kSeatOpen, 35);
    watcher.port = quiet;
    // Five seats: the own seat as owner, a ready rival with a server time of 1200, a watcher, a
    // closed seat and an open empty seat.
    Open({Me(kSeatOpen | kSeatOwner), rival, watcher, Empty(0), Empty(kSeatOpen)});

    // Row layout: owner mark "!", ready mark "*", player number, round trip right-aligned in three
    // places, "[v1]", then name and id. The own seat shows "-" for its time.
    EXPECT_EQ(Row(0), "! [1][  -ms][v1]me(" + std::to_string(own) + ")");
    EXPECT_EQ(Row(1), " *[2][  ?ms][v1]rival(10010)");  // measured -1, the server's 1200: unknown
    EXPECT_EQ(Row(2), "  [-][ 35ms][v1]watcher(10020)");   // beyond the core's two players
    EXPECT_EQ(Row(3), "  [X] -XXXX-");
    EXPECT_EQ(Row(4), "  [?]");
    // The panel name starts with a space where a ready player's shows "*", as UserName2 does for
    // the ready rival.
    EXPECT_EQ(Text("Room/PlayersWindow/UserName1"), " [1]me");
    EXPECT_EQ(Text("Room/PlayersWindow/Ready1"), "");
    EXPECT_EQ(Text("Room/PlayersWindow/Ready2"), u8"准备就绪");  // panel 2: seat 1
    EXPECT_EQ(Text("Room/PlayersWindow/UserName2"), "*[2]rival");
    // The roster copies the seat list: five seats, the own seat as owner, and 0 ms for the own
    // seat.
    EXPECT_EQ(g_gameRoster.seatCount, 5);
    EXPECT_EQ(g_gameRoster.isRoomOwner, 1);
    EXPECT_EQ(g_gameRoster.seatPing[0], 0);
    // No match start, because the open empty seat is not ready.
    EXPECT_EQ(g_connects, 0);
}

TEST_F(RoomWindow, MeasuredRoundTripIsShownAndReported) {
    stub::PingPorts answering;
    // This port answers, so the rival's round trip is measured by the client itself.
    const uint16_t port = answering.Add(stub::PortScript{});
    ASSERT_TRUE(answering.Start());
    auto rival = Other(kOtherId, u"rival", kSeatOpen, 700);
    rival.port = port;
    Open({Me(kSeatOpen | kSeatOwner), rival});
    // The seat list's update handed the ping to the network thread; the stand-in counts it on
    // a thread of its own, and its answer reaches the window through a timer pass.
    ASSERT_TRUE(WaitUntil([&] { return answering.Received(port) >= 1; })) << "the rival's host was never pinged";
    ASSERT_TRUE(PumpUntil([] { return g_gameRoster.seatPing[1] >= 0; })) << "the round trip was never measured";
    Pump();
    // With the log cleared, only requests sent after the measurement are looked at.
    server.ClearLog();
    NextSeatList();  // the next report and seat list
    bool reported = false;
    for (const auto& r : server.Received())
        if (r.header.id == 0x3002 && r.body.size() == 4 + 2 * 8) {
            const uint32_t user = GetU32(r.body.data() + 12), trip = GetU32(r.body.data() + 16);
            reported = user == kOtherId && trip <= 999;
        }
    EXPECT_TRUE(reported);
    EXPECT_NE(Row(1).find("ms][v1]rival"), std::string::npos);
    EXPECT_EQ(Row(1).find("700"), std::string::npos);  // the own measurement wins
}

TEST_F(RoomWindow, PingSlotsRunOutAtSixteen) {
    ClearSeatPingSlots();
    // Slots are handed out in order, 0 to 15, for users 100 to 115. A seventeenth request gets -1.
    // After slot 3 is cleared, the next request gets 3 back.
    for (uint32_t i = 0; i < kSeatPingSlots; ++i) EXPECT_EQ(AllocSeatPingSlot(100 + i), int32_t(i));
    EXPECT_EQ(AllocSeatPingSlot(999), -1);
    ClearSeatPingSlot(3);
    EXPECT_EQ(AllocSeatPingSlot(999), 3);
    uint32_t user = 0;
    int32_t ms = 0;
    // Index 16 lies past the last slot and reads as an empty slot: user 0xFFFFFFFF and -1 ms.
    GetSeatPingSlot(16, &user, &ms);
    EXPECT_EQ(user, 0xFFFFFFFFu);
    EXPECT_EQ(ms, -1);
    // Cleared again so later tests start with free slots.
    ClearSeatPingSlots();
}

// ---- Match start.

TEST_F(RoomWindow, MatchStartsOnlyWhenEveryOpenSeatIsReady) {
    // The third seat is open and empty, so not every open seat is ready and the room stays.
    Open({Me(kSeatOpen | kSeatOwner | kSeatReady), Other(kOtherId, u"rival", kSeatOpen | kSeatReady), Empty(kSeatOpen)});
    NextSeatList();
    EXPECT_TRUE(IsRoomWindowOpen());
    EXPECT_EQ(g_connects, 0);

    // Closing the empty seat leaves only ready players in open seats. The next seat list closes
    // the room, opens the connection window once and keeps all three seats in the roster, the
    // closed one with flags 0.
    Seats({Me(kSeatOpen | kSeatOwner | kSeatReady), Other(kOtherId, u"rival", kSeatOpen | kSeatReady), Empty(0)});
    NextSeatList();
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_EQ(g_connects, 1);
    EXPECT_EQ(g_gameRoster.seatCount, 3);
    EXPECT_EQ(g_gameRoster.seatFlags[2], 0);
    EXPECT_EQ(g_gameRoster.seatUserIds[1], kOtherId);
    EXPECT_EQ(g_roomActive, 0);
    // The room is no longer active, so another report neither finds a seat list nor opens the
    // connection window a second time.
    NextSeatList();
    EXPECT_EQ(g_connects, 1);
}

TEST_F(RoomWindow, MatchStartDuringTheWaitingGameLeavesTheConnectionToItsEnd) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen | kSeatReady)});
    // The waiting game runs: the game flag is set and the main loop is in play mode.
    g_gameRunning = 1;
    g_liveMain.loopMode = kLoopPlay;
    g_gameRoster.matchPending = 0;
    Seats({Me(kSeatOpen | kSeatOwner | kSeatReady), Other(kOtherId, u"rival", kSeatOpen | kSeatReady)});
    // Instead of opening the connection window, the match start sets matchPending and turns the
    // loop back to the GUI.
    NextSeatList();
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_EQ(g_connects, 0);
    EXPECT_EQ(g_gameRoster.matchPending, 1);
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    // Reset here because TearDown does not reset g_gameRunning.
    g_gameRunning = 0;
}

TEST_F(RoomWindow, NewRoomWindowClearsAMatchLeftPending) {
    // A flag left over from an earlier match must not carry into a new room.
    g_gameRoster.matchPending = 1;
    Open({Me(kSeatOpen | kSeatOwner), Empty(kSeatOpen)});
    EXPECT_EQ(g_gameRoster.matchPending, 0);
}

// ---- Failures.

TEST_F(RoomWindow, TimeOutsCloseTheRoomOnlyOutsideTheGame) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    stub::Rule silent;
    // dropFirst = -1 on these requests means the server never answers them, so each one ends by
    // timing out.
    silent.dropFirst = -1;
    // The room chat sync, the ping report and the channel chat sync; the chat tab test pairs
    // 0x3000 and 0x2004 with their tabs.
    for (uint16_t id : {0x3000, 0x3002, 0x2004}) server.SetRule(id, silent);

    // While the loop is in play mode, 60 runs must leave the countdown full.
    g_liveMain.loopMode = kLoopPlay;  // the waiting game runs: time-outs do not count
    Updates(60);
    EXPECT_TRUE(IsRoomWindowOpen());
    EXPECT_EQ(g_roomFailCountdown, kRoomFailCountdown);

    // Each run sends what times out 3 s of the clock later; fifteen time-outs close the room.
    g_liveMain.loopMode = kLoopGui;
    // Each poll runs one update inside Stepped until the room closes or the wait limit ends.
    EXPECT_TRUE(testsupport::PollUntil([] { return !IsRoomWindowOpen(); }, testsupport::kWaitLimit,
                                       std::chrono::milliseconds(1), [&] { Stepped([&] { Updates(1); }); }))
        << "the room stayed open; its countdown stands at " << g_roomFailCountdown;
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_TRUE(IsPendingWindowOpen("Channel"));
    // When the room closes, the countdown stands at 5.
    EXPECT_EQ(g_roomFailCountdown, 5);
}

TEST_F(RoomWindow, RefusedChatSyncClosesTheRoomButRefusedPingReportDoesNot) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    stub::Rule refuse;
    // Refusal instead of silence: the server answers the ping report at once with a refusal code.
    refuse.refuse = true;
    refuse.code = stub::RefusalOf(0x3002, 1);
    server.SetRule(0x3002, refuse);
    // Twenty runs with refused ping reports leave the room open.
    Updates(20);
    EXPECT_TRUE(IsRoomWindowOpen());
    const std::string shown = Text("Room/ErrorMsg");

    refuse.code = stub::RefusalOf(0x3000, 1);
    // Refusing the room chat sync too closes the room at the next report and goes back to the
    // channel window.
    server.SetRule(0x3000, refuse);
    Stepped([&] { NextSeatList(); });
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_TRUE(IsPendingWindowOpen("Channel"));
}

TEST_F(RoomWindow, RefusedSeatListClosesTheRoomAtOnce) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    ASSERT_EQ(g_roomFailCountdown, kRoomFailCountdown);
    // The seat list refusal is passed straight to the update's callback. The room closes without
    // counting down, and the message appears on the channel window.
    Stepped([] { Room::InjectUpdateCBResult(stub::RefusalOf(0x3008, 1)); });
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_EQ(Text("Channel/ErrorMsg"), u8"主机已退出房间");
}

TEST_F(RoomWindow, ErrorLineShowsTheCodeTheRequestEndedWith) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    // The error line must show the code passed to the callback, not this leftover thread code.
    SetResultCode(0x2100);  // another request's code, left on this thread
    Room::InjectUpdateCBResult(0x100);
    EXPECT_EQ(Text("Room/ErrorMsg"), U8(LookupResultText(0x100)));
    // A failed update takes one off the countdown, and a result of 0 fills it again.
    EXPECT_EQ(g_roomFailCountdown, kRoomFailCountdown - 1);
    Room::InjectUpdateCBResult(0);
    EXPECT_EQ(g_roomFailCountdown, kRoomFailCountdown);
}

// Each chat tab shows its pane, clears its unread mark and asks for its lines; the
// friends' tab hides the paging.
TEST_F(RoomWindow, ChatTabsSwitchThePaneAndAskForTheirLines) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    // handler is the tab's click handler, mode the chat mode it must set, and sync the message id
    // it must send, if any.
    struct Case {
        bool (*handler)(const CEGUI::EventArgs&);
        uint32_t mode;
        uint16_t sync;  // 0: none
    };
    // The channel tab comes twice, so switching back to it from the room tab is covered as well.
    const Case cases[] = {{&Room::OnChannelChatTab, 2, 0x2004},
                          {&Room::OnImChatTab, 3, 0},
                          {&Room::OnRoomChatTab, 1, 0x3000},
                          {&Room::OnChannelChatTab, 2, 0x2004}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both unread marks are set before each case to see which one the tab clears.
        g_roomChatUnread = 1;
        g_lobbyChatUnread = 1;
        const int before = c.sync ? server.CountReceived(c.sync) : 0;
        CEGUI::EventArgs args;
        EXPECT_TRUE(c.handler(args));
        EXPECT_EQ(g_roomChatMode, c.mode);
        const bool im = c.mode == 3;
        EXPECT_EQ(FindWindow("Room/ChatMsg")->isVisible(), !im);
        EXPECT_EQ(FindWindow("Room/IMChat")->isVisible(), im);
        EXPECT_EQ(FindWindow("Room/MsgNxtPage")->isVisible(), !im);
        if (c.mode == 1) {
            EXPECT_EQ(g_roomChatUnread, 0);
        }
        if (c.mode == 2) {
            EXPECT_EQ(g_lobbyChatUnread, 0);
        }
        if (c.sync) {
            EXPECT_TRUE(StepUntil([&] { return server.CountReceived(c.sync) > before; }));
        }
    }
}

// Adds `n` lines to a chat store as a poll answer would, and marks the answer fresh.
void AddChatLines(ChatStore* store, const char16_t* stem, int n) {
    // The stores are shared with the network thread, so lines go in under the net lock. Each line
    // is the stem, a space and a letter cycling from A to Z; the first of 40 lines ends in A, the
    // 27th in A again.
    LockNet();
    for (int i = 0; i < n; ++i) AddSystemChatLine((stem + std::u16string(u" ") + char16_t(u'A' + i % 26)).c_str(), store);
    ReadChatPage(-1, store);
    UnlockNet();
    // Bit 1 marks fresh chat, as bit 2 marks a fresh seat list.
    g_roomFreshBits |= 1;
}

TEST_F(RoomWindow, NewLinesInTheChatNotShownBlinkItsTabUntilItIsChosen) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    ASSERT_EQ(g_roomChatMode, 1u);
    const std::string channelCaption = Text("Room/MsgSelect/Chnl");
    const std::string roomCaption = Text("Room/MsgSelect/Room");
    // Lines of the room chat that is shown mark nothing.
    AddChatLines(&g_roomChatStore, u"room", 2);
    // Room lines arriving while the room chat is shown leave both unread marks clear and the
    // channel tab's caption still.
    Updates(1);
    EXPECT_EQ(g_roomChatUnread, 0);
    EXPECT_EQ(g_lobbyChatUnread, 0);
    EXPECT_EQ(Text("Room/MsgSelect/Chnl"), channelCaption);

    AddChatLines(&g_lobbyChatStore, u"lobby", 2);
    Updates(1);
    EXPECT_EQ(g_lobbyChatUnread, 1);
    // The channel tab blinks: over two runs its caption is seen both empty and in full.
    std::set<std::string> shown;
    for (int i = 0; i < 2; ++i) {
        Updates(1);
        shown.insert(Text("Room/MsgSelect/Chnl"));
    }
    EXPECT_EQ(shown, (std::set<std::string>{"", channelCaption})) << "empty on odd ticks, the caption on even ones";
    EXPECT_EQ(Text("Room/MsgSelect/Room"), roomCaption);

    // Choosing the channel tab reads its lines; now the room's new lines blink the room tab.
    gui->Click(FindWindow("Room/MsgSelect/Chnl"));
    EXPECT_EQ(g_lobbyChatUnread, 0);
    EXPECT_EQ(Text("Room/MsgSelect/Chnl"), channelCaption);
    Updates(2);
    EXPECT_EQ(Text("Room/MsgSelect/Chnl"), channelCaption) << "no blink without new lines";
    AddChatLines(&g_roomChatStore, u"more", 1);
    Updates(1);
    EXPECT_EQ(g_roomChatUnread, 1);
    EXPECT_EQ(g_lobbyChatUnread, 0);
    // The friend tab watches both chats.
    gui->Click(FindWindow("Room/MsgSelect/IM"));
    EXPECT_EQ(g_roomChatUnread, 1) << "still unread: the friend tab left the channel chat";
    AddChatLines(&g_lobbyChatStore, u"later", 1);
    Updates(1);
    EXPECT_EQ(g_lobbyChatUnread, 1);
    gui->Click(FindWindow("Room/MsgSelect/Room"));
    EXPECT_EQ(g_roomChatUnread, 0);
    EXPECT_EQ(Text("Room/MsgSelect/Room"), roomCaption);
}

TEST_F(RoomWindow, FreshChatShowsThePageNumberAndKeepsAnOlderPageInPlace) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    // Forty lines make three pages. The page number is written as two right-aligned three-place
    // numbers, "  3/  3".
    AddChatLines(&g_roomChatStore, u"line", 40);
    Updates(1);
    EXPECT_EQ(Text("Room/MsgPageNo"), "  3/  3");
    EXPECT_TRUE(FindWindow("Room/MsgPageNo")->isVisible());
    gui->Click(FindWindow("Room/MsgPrePage"));
    EXPECT_EQ(Text("Room/MsgPageNo"), "  2/  3");
    const std::string older = Text("Room/ChatMsg");
    // Fifteen more lines make a fourth page, but the older page being read stays in place.
    AddChatLines(&g_roomChatStore, u"new", 15);
    Updates(1);
    EXPECT_EQ(Text("Room/MsgPageNo"), "  2/  4") << "the count grows, the page read stays";
    EXPECT_EQ(Text("Room/ChatMsg"), older);
    gui->Click(FindWindow("Room/MsgNxtPage"));
    gui->Click(FindWindow("Room/MsgNxtPage"));
    // Reaching the last page sets the shown page to -1, the value that follows the newest page.
    EXPECT_EQ(g_roomChatPageShown, -1);
    EXPECT_EQ(Text("Room/MsgPageNo"), "  4/  4");
    EXPECT_NE(Text("Room/ChatMsg").find("new"), std::string::npos);
}

TEST_F(RoomWindow, AReaderAtTheEndFollowsNewLinesOneWhoScrolledUpStays) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    auto* box = dynamic_cast<CEGUI::MultiLineEditbox*>(FindWindow("Room/ChatMsg"));
    ASSERT_NE(box, nullptr);
    CEGUI::Scrollbar* bar = box->getVertScrollbar();
    // The furthest scroll position: document size minus page size.
    auto end = [bar] { return bar->getDocumentSize() - bar->getPageSize(); };
    // From an empty box the reader follows the first lines that overflow it.
    const std::u16string wrapping(110, u'w');  // a line that wraps in the box
    AddChatLines(&g_roomChatStore, wrapping.c_str(), 8);
    Updates(1);
    ASSERT_GT(end(), 0.0f) << "the page overflows the box";
    EXPECT_FLOAT_EQ(bar->getScrollPosition(), end());
    // A reader scrolled to the top stays there when a line arrives; back at the end, the reader
    // follows new lines.
    bar->setScrollPosition(0);
    AddChatLines(&g_roomChatStore, u"x", 1);
    Updates(1);
    EXPECT_FLOAT_EQ(bar->getScrollPosition(), 0.0f);
    bar->setScrollPosition(end());
    AddChatLines(&g_roomChatStore, wrapping.c_str(), 1);
    Updates(1);
    EXPECT_FLOAT_EQ(bar->getScrollPosition(), end());
}

TEST_F(RoomWindow, TheNoticeSwitchShowsTheNoticeOverTheUserInformation) {
    // With the notice fetched a moment ago, the switch shows the pane without fetching again.
    g_roomNoticeTick = clock->Now();  // fetched a moment ago: the switch only shows the pane
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    ASSERT_NE(FindWindow("Room/SwitchOfficialNotice"), nullptr);
    EXPECT_FALSE(FindWindow("Room/NoticeInfo")->isVisible());
    EXPECT_TRUE(FindWindow("Room/UserInfoRelated")->isVisible());
    // The notice pane and its controls replace the user information, and the user information
    // switch brings that back.
    gui->Click(FindWindow("Room/SwitchOfficialNotice"));
    EXPECT_TRUE(FindWindow("Room/NoticeInfo")->isVisible());
    EXPECT_TRUE(FindWindow("Room/NoticeRelated")->isVisible());
    EXPECT_FALSE(FindWindow("Room/UserInfoRelated")->isVisible());
    gui->Click(FindWindow("Room/SwitchUserInfo"));
    EXPECT_FALSE(FindWindow("Room/NoticeInfo")->isVisible());
    EXPECT_TRUE(FindWindow("Room/UserInfoRelated")->isVisible());
}

// The notice is fetched at most once in 5 s; a room left and entered again within them is a
// new window, whose notice pane shows what the fetch brought, not nothing.
TEST_F(RoomWindow, TheNoticeComesBackWithTheRoomEnteredAgainWithin5s) {
    // The global config is saved here and restored at the end of the test.
    const ConfigData saved = g_config;
    webstub::WebServer web;
    ASSERT_TRUE(web.Start());
    const webstub::ProductSite site;
    testsupport::ServeSiteToSettings(web, site);
    const std::string notice = u8"今晚八点比赛\n[请准时参加]";
    const std::string address = site.webBasePath + "/notice.txt";
    // Ten seconds back, so the first switch fetches the notice.
    g_roomNoticeTick = clock->Now() - 10000;
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    gui->Click(FindWindow("Room/SwitchOfficialNotice"));
    ASSERT_TRUE(PumpUntil([&] { return Text("Room/NoticeInfo") == notice; })) << Text("Room/NoticeInfo");
    ASSERT_EQ(web.RequestsTo(address).size(), 1u);
    // Two rounds of leave, wait 100 ms and enter again, all within 5 s of the fetch. The new
    // window shows the notice at once and still shows it after a pump, with no second request.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Stepped([] { CloseRoomWindow(); });
        gui->Step(100);
        Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
        ASSERT_LT(clock->Now() - g_roomNoticeTick, 5000u);
        gui->Click(FindWindow("Room/SwitchOfficialNotice"));
        EXPECT_EQ(Text("Room/NoticeInfo"), notice);
        Pump();
        EXPECT_EQ(Text("Room/NoticeInfo"), notice);
    }
    EXPECT_EQ(web.RequestsTo(address).size(), 1u) << "within 5 s of the fetch";
    Stepped([] { CloseRoomWindow(); });
    web.Stop();
    g_config = saved;
}

// ---- Arrival sound and owner lines.

TEST_F(RoomWindow, ArrivalSoundOncePerChallengerInATwoSeatRoom) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    // Opening with a challenger already seated plays the sound once, and a later seat list with
    // the same rival does not play it again.
    EXPECT_EQ(g_sounds, 1);
    NextSeatList();
    EXPECT_EQ(g_sounds, 1);
    Seats({Me(kSeatOpen | kSeatOwner), Empty(kSeatOpen)});
    NextSeatList();
    // The seat emptied and then filled by a new player plays it a second time.
    Seats({Me(kSeatOpen | kSeatOwner), Other(kThirdId, u"next", kSeatOpen)});
    NextSeatList();
    EXPECT_EQ(g_sounds, 2);
}

TEST_F(RoomWindow, ArrivalSoundWhenALargerRoomFills) {
    // Three seats with the own player not owner: no sound while one open seat is still empty, and
    // one sound once it fills.
    Open({Me(kSeatOpen), Other(kOtherId, u"rival", kSeatOpen | kSeatOwner), Empty(kSeatOpen)});
    EXPECT_EQ(g_sounds, 0);
    Seats({Me(kSeatOpen), Other(kOtherId, u"rival", kSeatOpen | kSeatOwner), Other(kThirdId, u"third", kSeatOpen)});
    NextSeatList();
    EXPECT_EQ(g_sounds, 1);
}

TEST_F(RoomWindow, OwnerChangesAreAnnouncedAndTheButtonsFollow) {
    Open({Me(kSeatOpen), Other(kOtherId, u"rival", kSeatOpen | kSeatOwner)});
    // Without owner rights, adding seats is disabled while moving up stays enabled.
    EXPECT_FALSE(Enabled("Room/PosChange/Add"));
    EXPECT_TRUE(Enabled("Room/PosChange/MoveUp"));

    // The owner left and the own player inherits the seat, already ready.
    Seats({Me(kSeatOpen | kSeatOwner | kSeatReady), Empty(kSeatOpen)});
    NextSeatList();
    LockNet();
    ReadRoomChatPage(-1);
    const std::string page = U8(g_roomChatPage);
    UnlockNet();
    // The heir sees the second-person line and not the third-person line with its own name.
    EXPECT_NE(page.find(u8"你已经成为房主 单人游戏开启"), std::string::npos) << page;
    EXPECT_EQ(page.find("me(" + std::to_string(own) + u8")已经成为房主"), std::string::npos) << page;
    EXPECT_TRUE(Enabled("Room/PosChange/Add"));
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);  // the ready heir starts the waiting game
    g_liveMain.loopMode = kLoopGui;

    // Another player becoming owner is announced by name and id, and Add is disabled again.
    Seats({Me(kSeatOpen), Other(kThirdId, u"third", kSeatOpen | kSeatOwner)});
    NextSeatList();
    LockNet();
    ReadRoomChatPage(-1);
    const std::string later = U8(g_roomChatPage);
    UnlockNet();
    EXPECT_NE(later.find(u8"third(10020)已经成为房主"), std::string::npos) << later;
    EXPECT_FALSE(Enabled("Room/PosChange/Add"));
}

// ---- Seat management.

TEST(RoomSeatText, StatusTexts) {
    const struct {
        uint32_t status;
        const char* text;
    } cases[] = {{0, u8"变更成功"},     {1, u8"无效对象"},         {2, u8"游戏即将开始"},
                 {3, u8"没有权限"},     {4, u8"不允许踢人"},       {5, u8"超过人数限制"},
                 {6, u8"人数过少"},     {7, u8"未找到空位"},       {8, u8"未知错误"},
                 {255, u8"操作超时"},   {4096, u8"请先选择一个位置"}, {9, u8"未知错误"}};
    // Codes past 8 that are neither 255 nor 4096 fall back to the unknown error text, as 9 shows.
    for (const auto& c : cases) EXPECT_STREQ(SeatChangeResultText(c.status), c.text) << c.status;
}

TEST_F(RoomWindow, OpenOrCloseWithoutARowNeverReachesTheServer) {
    Open({Me(kSeatOpen | kSeatOwner), Empty(kSeatOpen)});
    server.ClearLog();
    // No row is selected, so Close cannot name a seat.
    SelectRow(-1);
    Click("Room/PosChange/Close");
    // The panel hides and the list is disabled while the status line shows the request to choose a
    // seat.
    EXPECT_FALSE(FindWindow("Room/PosChange")->isVisible());
    EXPECT_FALSE(Enabled("Room/UserList"));
    EXPECT_TRUE(PumpUntil([&] { return Text("Room/PosChangeSta") == u8"请先选择一个位置"; }));
    EXPECT_TRUE(FindWindow("Room/PosChangeSta")->isVisible());
    // When the panel comes back, the list is enabled again and the status line is cleared, and no
    // seat change request was sent.
    EXPECT_TRUE(Answered(0));
    EXPECT_TRUE(Enabled("Room/UserList"));
    EXPECT_EQ(Text("Room/PosChangeSta"), "");
    Pump();
    EXPECT_EQ(server.CountReceived(0x300B), 0);
}

TEST_F(RoomWindow, SeatRequestsWithoutASelection) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen), Empty(0)});
    const struct {
        const char* button;
        uint32_t action;
        uint32_t seat;
    } cases[] = {{"Room/PosChange/Del", 6, 2}, {"Room/PosChange/Add", 5, 3}, {"Room/PosChange/MoveUp", 3, ~0u}};
    for (const auto& c : cases) {
        SelectRow(-1);
        const size_t before = Changes();
        Click(c.button);
        ASSERT_TRUE(Answered(before + 1)) << c.button;
        // About 1.2 s of GUI clock pass before the next button is clicked.
        for (int i = 0; i < 12; ++i) gui->Step(101);
        std::lock_guard<std::mutex> lock(room->lock);
        ASSERT_FALSE(room->changes.empty()) << c.button;
        EXPECT_EQ(room->changes.back()[0], c.seat) << c.button;
        EXPECT_EQ(room->changes.back()[1], c.action) << c.button;
        EXPECT_EQ(room->changes.back()[2], room->stamp) << c.button;
    }
}

TEST_F(RoomWindow, DeleteWithEveryOpenSeatTakenSendsNoSeat) {
    // Both seats are open and taken, so Del has no seat to name and sends ~0u.
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    SelectRow(-1);
    Click("Room/PosChange/Del");
    ASSERT_TRUE(Answered(1));
    std::lock_guard<std::mutex> lock(room->lock);
    ASSERT_EQ(room->changes.size(), 1u);
    EXPECT_EQ(room->changes[0][0], ~0u);
}

TEST_F(RoomWindow, DoubleClickTogglesASeatForTheOwnerOnly) {
    Open({Me(kSeatOpen | kSeatOwner), Empty(0)});
    SelectRow(1);
    CEGUI::WindowEventArgs args(FindWindow("Room/UserList"));
    // The owner's double click on the closed seat asks for seat 1 with action 1, to open it.
    Room::OnUserListDoubleClick(args);
    ASSERT_TRUE(Answered(1));
    {
        std::lock_guard<std::mutex> lock(room->lock);
        ASSERT_EQ(room->changes.size(), 1u);
        EXPECT_EQ(room->changes[0][0], 1u);
        EXPECT_EQ(room->changes[0][1], 1u);  // open
    }
    for (int i = 0; i < 12; ++i) gui->Step(101);

    // Once the rival owns the room, the same double click sends nothing: the change list stays at
    // one.
    Seats({Me(kSeatOpen), Other(kOtherId, u"rival", kSeatOpen | kSeatOwner)});
    NextSeatList();
    SelectRow(1);
    Room::OnUserListDoubleClick(args);
    Pump();
    std::lock_guard<std::mutex> lock(room->lock);
    EXPECT_EQ(room->changes.size(), 1u);
}

TEST_F(RoomWindow, TheReplysRowIsSelectedWhenThePanelReturns) {
    Open({Me(kSeatOpen | kSeatOwner), Empty(kSeatOpen), Empty(kSeatOpen)});
    {
        std::lock_guard<std::mutex> lock(room->lock);
        // The scripted answer reports success with seat 2, and that seat is selected when the
        // panel returns.
        room->changeStatus = 0;
        room->changeValue = 2;
    }
    SelectRow(0);
    Click("Room/PosChange/MoveDown");
    EXPECT_TRUE(PumpUntil([&] { return Text("Room/PosChangeSta") == u8"变更成功"; }));
    ASSERT_TRUE(Answered(1));
    EXPECT_EQ(GetSelectedSeat(), 2);
}

// ---- Controls and the waiting game.

TEST_F(RoomWindow, VolumeCurve) {
    const struct {
        float position;
        float volume;
    } cases[] = {{0.0f, 0.0f}, {0.5f, std::log10(5.5f)}, {1.0f, 1.0f}};
    Open({Me(kSeatOpen | kSeatOwner), Empty(kSeatOpen)});
    auto* slider = dynamic_cast<CEGUI::Scrollbar*>(FindWindow("Room/SetVol"));
    ASSERT_NE(slider, nullptr);
    // The slider runs from 0 to document size minus page size, so the fraction times that range
    // gives the position.
    const float range = slider->getDocumentSize() - slider->getPageSize();
    for (const auto& c : cases) {
        slider->setScrollPosition(c.position * range);
        EXPECT_NEAR(g_config.audiovol, c.position, 1e-4);
        EXPECT_NEAR(RoomVolumeCurve(g_config.audiovol), c.volume, 1e-4) << c.position;
    }
}

TEST_F(RoomWindow, MouseBurstsBringBackTheFullRedrawRate) {
    Open({Me(kSeatOpen | kSeatOwner), Empty(kSeatOpen)});
    // Outside a network match, the hook's answer depends on the mouse; in a network match it is 1,
    // as the last check shows.
    g_playMode = OfflineGame;
    auto& cursor = gui->Context().getMouseCursor();
    CEGUI::WindowEventArgs args(FindWindow("Room"));
    auto move = [&](uint32_t afterMs, float x, float y) {
        clock->Advance(afterMs);
        cursor.setPosition(CEGUI::Vector2f(x, y));
        Room::OnMouseMove(args);
    };
    const struct {
        float x3, y3;
        uint32_t gap;
        uint8_t inUse;
    } cases[] = {
        {106, 100, 100, 1},   // 6 px: 36 >= 33
        {105, 102, 100, 0},   // 25 + 4 = 29
        {106, 100, 3001, 0},  // a pause starts a new burst
    };
    for (const auto& c : cases) {
        // More than 10 s of clock pass first, so the last burst is over and the idle hook places
        // the anchor anew.
        clock->Advance(10001);
        cursor.setPosition(CEGUI::Vector2f(100, 100));
        EXPECT_EQ(RoomRedrawHook(), 0);  // idle: the anchor is here
        move(4000, 101, 101);
        move(c.gap, 102, 100);
        move(100, c.x3, c.y3);
        EXPECT_EQ(g_roomInUse, c.inUse) << c.x3 << "," << c.y3 << " gap " << c.gap;
        EXPECT_EQ(RoomRedrawHook(), c.inUse);
    }
    // After a third move too close, the rest of the burst is not looked at.
    clock->Advance(10001);
    cursor.setPosition(CEGUI::Vector2f(100, 100));
    EXPECT_EQ(RoomRedrawHook(), 0);
    // The third move, (103, 100), is 9 from the anchor. After it, the far fourth move no longer
    // counts.
    move(4000, 101, 101);
    move(100, 102, 100);
    move(100, 103, 100);
    move(100, 150, 150);
    EXPECT_EQ(g_roomInUse, 0);
    g_playMode = NetworkMatch;
    EXPECT_EQ(RoomRedrawHook(), 1);
}

TEST_F(RoomWindow, ReadyStartsTheWaitingGameForVersusAndForTheCoopOwner) {
    const struct {
        const char16_t* rom;
        uint8_t owner;
        uint8_t playing;
    } cases[] = {{u"kof97", 0, 1}, {u"coopgame", 0, 0}, {u"coopgame", 1, 1}};
    for (const auto& c : cases) {
        std::u16string rom = c.rom;
        std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
        // The rival owns the room whenever the own player does not.
        Open({Me(kSeatOpen | (c.owner ? kSeatOwner : 0)), Other(kOtherId, u"rival", kSeatOpen | (c.owner ? 0 : kSeatOwner))});
        g_liveMain.loopMode = kLoopGui;
        Stepped([&] { Click("Room/Ready"); });
        // Ready always shows the waiting line and disables the button; control selection shows
        // only when the game starts.
        EXPECT_EQ(Text("Room/ErrorMsg"), u8"等待其他玩家");
        EXPECT_FALSE(Enabled("Room/Ready"));
        EXPECT_EQ(g_liveMain.loopMode, c.playing) << U8(c.rom) << " owner " << int(c.owner);
        EXPECT_EQ(FindWindow("Room/1PCtrlSelect")->isVisible(), c.playing != 0);
        g_liveMain.loopMode = kLoopGui;
        Pump();
        Updates(1);
        {
            std::lock_guard<std::mutex> lock(room->lock);
            // The server's script now has the own seat marked ready.
            EXPECT_TRUE(room->seats[0].flags & kSeatReady);
        }
        // Closed so that the next case opens a new window.
        Stepped([] { CloseRoomWindow(); });
    }
}

TEST_F(RoomWindow, ReadyFailureKeepsTheButton) {
    Open({Me(kSeatOpen | kSeatOwner), Empty(kSeatOpen)});
    stub::Rule silent;
    silent.dropFirst = -1;
    // The ready request is never answered. The room shows a communication error, keeps Ready
    // enabled and stays in the GUI loop.
    server.SetRule(0x3006, silent);
    Stepped([&] { Click("Room/Ready"); });
    EXPECT_EQ(Text("Room/ErrorMsg"), u8"服务器通讯错误");
    EXPECT_TRUE(Enabled("Room/Ready"));
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
}

TEST_F(RoomWindow, ExitIsRefusedWhenEveryOpenSeatIsReady) {
    Open({Me(kSeatOpen | kSeatOwner | kSeatReady), Other(kOtherId, u"rival", kSeatOpen)});
    // The other player got ready after the last seat list: Exit asks for the newest.
    Seats({Me(kSeatOpen | kSeatOwner | kSeatReady), Other(kOtherId, u"rival", kSeatOpen | kSeatReady)});
    Stepped([&] { Click("Room/Exit"); });
    EXPECT_TRUE(IsRoomWindowOpen());
    EXPECT_EQ(Text("Room/ErrorMsg"), u8"游戏即将开始，不允许退出");
}

TEST_F(RoomWindow, Keys) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    auto key = [&](CEGUI::Key::Scan scan) {
        CEGUI::KeyEventArgs args(FindWindow("Room"));
        args.scancode = scan;
        bool handled = false;
        Stepped([&] { handled = Room::OnKeyDown(args); });
        return handled;
    };
    // A key the room does not use is not handled.
    EXPECT_FALSE(key(CEGUI::Key::A));

    // Tab without a game: consumed, nothing switched.
    EXPECT_TRUE(key(CEGUI::Key::Tab));
    EXPECT_EQ(RoomGameOnlyView(), 0);

    // F7 with a two-player core: the 3P button is disabled.
    g_liveMain.loopMode = kLoopGui;
    // The offline waiting game is started by hand for the control keys.
    StartRoomOfflineGame();
    // With a two-player core, F7 for the third player changes nothing and player 1's control stays
    // selected; F6 selects player 2's.
    EXPECT_TRUE(key(CEGUI::Key::F7));
    EXPECT_FALSE(dynamic_cast<CEGUI::RadioButton*>(g_controlRadios[2])->isSelected());
    EXPECT_TRUE(dynamic_cast<CEGUI::RadioButton*>(g_controlRadios[0])->isSelected());
    EXPECT_TRUE(key(CEGUI::Key::F6));
    EXPECT_TRUE(dynamic_cast<CEGUI::RadioButton*>(g_controlRadios[1])->isSelected());
    g_liveMain.loopMode = kLoopGui;

    // Escape in a match-service launch does nothing.
    g_launchMode = kLaunchMatchService;
    EXPECT_TRUE(key(CEGUI::Key::Escape));
    EXPECT_TRUE(IsRoomWindowOpen());
    g_launchMode = kLaunchOrdinary;

    // Escape while the game set-up is open only closes that (its own handler's work).
    Stepped([&] { Click("Room/SetupGame"); });
    ASSERT_TRUE(IsGameSetupWindowOpen());
    // Pressed again while it is open, the button keeps the one dialog.
    CEGUI::Window* setup = FindWindow("Room/GameSetup");
    gui->ClearLog();
    // A second press must not make a second dialog, and must not log a CEGUI exception.
    Stepped([&] { Click("Room/SetupGame"); });
    EXPECT_EQ(FindWindow("Room/GameSetup"), setup);
    EXPECT_FALSE(gui->LogContains("Exception"));
    EXPECT_TRUE(key(CEGUI::Key::Escape));
    EXPECT_TRUE(IsRoomWindowOpen());
    CloseGameSetupWindow();

    // Escape otherwise leaves for the lobby.
    EXPECT_TRUE(key(CEGUI::Key::Escape));
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_TRUE(IsPendingWindowOpen("Channel"));
}

// Match service launch. The first entry presses Ready by itself and locks Exit and moving down.
// The second entry, with the auto-ready used up, leaves the room and asks the program to quit.
TEST_F(RoomWindow, ServiceRoomPressesReadyOnceThenLeavesOnTheNextEntry) {
    g_launchMode = kLaunchMatchService;
    g_launchPlayerIndex = 1;
    g_autoReadyPending = 1;
    Seats({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    // No seat list is fetched beforehand; entering alone sends the one ready request.
    Stepped([] { CreateRoomWindow(); });
    EXPECT_EQ(server.CountReceived(0x3006), 1);
    EXPECT_EQ(g_autoReadyPending, 0);
    EXPECT_FALSE(Enabled("Room/Exit"));
    EXPECT_FALSE(Enabled("Room/PosChange/MoveDown"));
    EXPECT_TRUE(Enabled("Room/PosChange/MoveUp"));
    // Replays are saved for the service's matches.
    EXPECT_EQ(g_gameRoster.saveReplay, 1);

    Seats({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    // The room does not stay open, and no second ready request goes out.
    Stepped([] { CreateRoomWindow(); });
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_EQ(g_liveMain.quitFlag, 1);
    EXPECT_EQ(server.CountReceived(0x3006), 1);
}

TEST_F(RoomWindow, ReadyTimeOutAfter181SecondsButNotDuringAMatch) {
    Open({Me(kSeatOpen | kSeatOwner), Other(kOtherId, u"rival", kSeatOpen)});
    g_launchMode = kLaunchMatchService;
    g_readyTimeoutTicks = 0;
    g_liveMain.loopMode = kLoopPlay;
    g_playMode = NetworkMatch;
    // During a network match the ready count does not advance.
    Room::ServiceReadyTimeout(0);
    EXPECT_EQ(g_readyTimeoutTicks, 0);

    g_playMode = OfflineGame;  // counts on during the waiting game
    // kReadyTimeoutSeconds calls bring the count to that value with the room still open. One call
    // more closes the room, sets the quit flag and resets the count.
    for (int i = 0; i < kReadyTimeoutSeconds; ++i) Room::ServiceReadyTimeout(0);
    EXPECT_EQ(g_readyTimeoutTicks, kReadyTimeoutSeconds);
    EXPECT_TRUE(IsRoomWindowOpen());
    Stepped([] { Room::ServiceReadyTimeout(0); });
    EXPECT_EQ(g_readyTimeoutTicks, 0);
    EXPECT_FALSE(IsRoomWindowOpen());
    EXPECT_EQ(g_liveMain.quitFlag, 1);
}

}  // namespace
