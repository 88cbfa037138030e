// The collector: round results, idle alerts, seat events and per-participant statistics. The
// tests set the seat fields directly and collect with no memory block (the reader then
// changes nothing), so each derivation is seen on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "matchstate/MatchReaders.h"
#include "tests/matchstate/MemoryImage.h"

namespace {

// Each helper fills a fresh record by value through its getter, so a test reads the values of one
// moment and can keep them next to a later copy.
GameStateRecord State() {
    GameStateRecord s;
    GetMatchState(&s);
    return s;
}
MatchSummary Summary() {
    MatchSummary s;
    GetMatchSummary(&s);
    return s;
}
MatchStats Stats() {
    MatchStats s;
    GetMatchStats(&s);
    return s;
}

// The event word is preset to 0xEEEE so a test can tell whether the collector wrote it at all; the
// case-mismatch test expects it back unchanged.
uint32_t Collect(const uint8_t* map = nullptr, int participants = 0, int local = -1) {
    uint32_t event = 0xEEEE;
    CollectMatchState(nullptr, map, participants, local, &event);
    return event;
}

// A change of the seat fields made as a reader would make it, inside the collector's frame.
std::function<void(GameStateRecord&)> g_change;
// Applies the pending change once, then clears it, so later collections in the same test leave the
// seat fields alone until CollectChange queues another change.
int32_t ChangingReader(uint8_t*) {
    if (g_change) g_change(g_matchState);
    g_change = nullptr;
    return 0;
}
uint32_t CollectChange(std::function<void(GameStateRecord&)> change, const uint8_t* map = nullptr,
                       int participants = 0, int local = -1) {
    g_change = std::move(change);
    // This replaces the reader that InstallMatchReader set, so it only has an effect when called
    // after the install.
    g_matchReader = ChangingReader;
    return Collect(map, participants, local);
}

// A round that ends with the given changes of seat 0's and seat 1's wins and losses.
void EndRound(uint32_t w0, uint32_t l0, uint32_t w1, uint32_t l1, const uint8_t* map = nullptr, int participants = 0,
              int local = -1, uint32_t* event = nullptr) {
    // A round end is a step of roundState from 1 to 0 between two collections, so one frame opens
    // the round and the next closes it together with the count changes.
    CollectChange([](GameStateRecord& s) { s.roundState = 1; }, map, participants, local);
    const uint32_t e = CollectChange(
        [=](GameStateRecord& s) {
            s.roundState = 0;
            s.versus[0].wins += w0;
            s.versus[0].losses += l0;
            s.versus[1].wins += w1;
            s.versus[1].losses += l1;
        },
        map, participants, local);
    // Only the closing frame's event word is reported; the opening frame's is dropped.
    if (event) *event = e;
}

class Collector : public ::testing::Test {
protected:
    // -1 turns allocation failures off again, and removing the reader here stops a test that fails
    // early from leaving its state for the next test.
    void TearDown() override {
        SetDetailAllocFailure(-1);
        RemoveMatchReader();
    }
};

TEST_F(Collector, RoundWinnerFromTheChangedCounts) {
    struct Case {
        uint32_t w0, l0, w1, l1;
        int winner;
    } cases[] = {{1, 0, 0, 1, 0}, {0, 1, 1, 0, 1}, {0, 0, 0, 0, 2}, {1, 0, 0, 0, -1}, {2, 0, 0, 2, -1}, {1, 1, 1, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.winner);
        ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
        // Before any round end the summary shows -1 rounds ended and winner 2.
        EXPECT_EQ(Summary().versus.roundsEnded, -1);
        EXPECT_EQ(Summary().versus.lastWinner, 2);
        EndRound(c.w0, c.l0, c.w1, c.l1);
        EXPECT_EQ(Summary().versus.roundsEnded, 0);  // the first round end
        EXPECT_EQ(Summary().versus.lastWinner, c.winner);
        RemoveMatchReader();
    }
}

// With no map and no participants, each collection adds one idle frame; the alert comes first at
// frame 1920 and then every 120 frames, so 1920, 2040 and 2160 fall within 2200.
TEST_F(Collector, IdleAlertsEvery120FramesFrom1920) {
    ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
    std::vector<int> alerts;
    for (int frame = 1; frame <= 2200; ++frame) {
        Collect();
        ASSERT_EQ(State().versus[0].idleFrames, uint32_t(frame));
        if (Summary().versus.idleAlert[0]) alerts.push_back(frame);
        // Both seats idle together, so their alerts always match.
        EXPECT_EQ(Summary().versus.idleAlert[0], Summary().versus.idleAlert[1]);
    }
    EXPECT_EQ(alerts, (std::vector<int>{1920, 2040, 2160}));
}

TEST_F(Collector, SeatEventsOnlyWhileSomebodyWaits) {
    // map[p] is participant p's seat; with two seats, participant 2's seat 2 means it waits.
    const uint8_t map[3] = {0, 1, 2};  // participant 2 waits
    struct Case {
        int participants, local, eventsOff;
        uint32_t w0, l0, w1, l1;
        uint32_t expected;
    } cases[] = {
        {3, 0, 0, 0, 1, 1, 0, 1},  // seat 0 lost
        {3, 1, 0, 0, 1, 1, 0, 0},  // seat 1 won
        {3, 1, 0, 0, 0, 0, 0, 1},  // nobody won: both seats "lost"
        {3, 2, 0, 0, 1, 1, 0, 0},  // the waiting one
        {3, 0, 1, 0, 1, 1, 0, 0},  // events off
        {2, 0, 0, 0, 1, 1, 0, 0},  // nobody waits
        {3, -1, 0, 0, 1, 1, 0, 0}, // no local participant
        {3, 3, 0, 0, 1, 1, 0, 0},  // local participant out of range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.participants << " " << c.local << " " << c.eventsOff);
        // The third argument is the events-off flag.
        ASSERT_EQ(InstallMatchReader(u"kof98", 2, c.eventsOff), 0);
        uint32_t event = 0;
        EndRound(c.w0, c.l0, c.w1, c.l1, map, c.participants, c.local, &event);
        // The event is 1 only when someone waits, events are on and the local participant is in
        // range and sits in a seat that lost; in the first case local 0 holds seat 0, and l0=1
        // makes it 1.
        EXPECT_EQ(event, c.expected);
        RemoveMatchReader();
    }
}

TEST_F(Collector, IdleAlertOfTheLocalSeatIsAnEvent) {
    ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
    // Participant 0 sits in seat 1, participant 1's seat 2 lies past the two seats so it waits,
    // and local participant 2 sits in seat 0; only that seat's alerts at 1920 and 2040 are events.
    const uint8_t map[3] = {1, 2, 0};
    std::vector<int> events;
    for (int frame = 1; frame <= 2050; ++frame)
        if (Collect(map, 3, 2)) events.push_back(frame);
    EXPECT_EQ(events, (std::vector<int>{1920, 2040}));
    EXPECT_EQ(Stats().versus[1].idleFrames, 0u);  // the waiting one
    EXPECT_EQ(Stats().versus[2].idleFrames, 2050u);
    EXPECT_EQ(State().versus[0].idleFrames, 2050u);
}

// Unlike the run with no map, this map seats every participant, and then idle counts stay 0 and no
// event is raised.
TEST_F(Collector, SeatedPlayersNeverIdleWithoutSomebodyWaiting) {
    ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
    const uint8_t map[2] = {0, 1};
    for (int frame = 0; frame < 2000; ++frame) ASSERT_EQ(Collect(map, 2, 0), 0u);
    EXPECT_EQ(State().versus[0].idleFrames, 0u);
    EXPECT_EQ(State().versus[1].idleFrames, 0u);
}

TEST_F(Collector, ResultsAndIdleFollowThePeopleThroughTheSeats) {
    ASSERT_EQ(InstallMatchReader(u"kof97", 2, 0), 0);
    // Participant 2's detail handle is taken before any seat change, so it can be compared with
    // what seat 0 holds later.
    const uint32_t detail2 = Stats().versus[2].detail;
    ASSERT_NE(MatchDetailBlock(detail2), nullptr);
    uint8_t map[3] = {0, 1, 2};
    EndRound(1, 0, 0, 1, map, 3, -1);  // participant 0 beats 1
    g_matchState.versus[0].inGame = g_matchState.versus[1].inGame = 0;
    for (int i = 0; i < 5; ++i) Collect(map, 3, -1);  // the seats idle (no round, not in game)
    EXPECT_EQ(Stats().versus[0].idleFrames, 5u);
    EXPECT_EQ(Stats().versus[2].idleFrames, 0u);
    map[0] = 2, map[2] = 0;  // 2 takes seat 0, 0 waits
    EndRound(0, 1, 1, 0, map, 3, -1);  // participant 1 beats 2
    // Stats are indexed by participant, and winsAgainst and lossesAgainst by the opponent's
    // participant index: 0 beat 1, then 1 beat 2.
    MatchStats stats = Stats();
    EXPECT_EQ(stats.versus[0].wins, 1u);
    EXPECT_EQ(stats.versus[0].winsAgainst[1], 1u);
    EXPECT_EQ(stats.versus[1].losses, 1u);
    EXPECT_EQ(stats.versus[1].lossesAgainst[0], 1u);
    EXPECT_EQ(stats.versus[1].wins, 1u);
    EXPECT_EQ(stats.versus[1].winsAgainst[2], 1u);
    EXPECT_EQ(stats.versus[2].losses, 1u);
    EXPECT_EQ(stats.versus[2].lossesAgainst[1], 1u);
    // Participant 0 now waits, and a waiting participant's idle count reads 0, as participant 1's
    // did in the local-alert test.
    EXPECT_EQ(stats.versus[0].idleFrames, 0u);
    // The seat shows the idle count and the detail block of the person now holding it.
    const GameStateRecord s = State();
    // After the swap, seat 0's heldDetail is participant 2's block, while its ownDetail is a
    // separate, nonzero block.
    EXPECT_EQ(s.versus[0].heldDetail, detail2);
    EXPECT_EQ(s.versus[0].idleFrames, stats.versus[2].idleFrames);
    EXPECT_NE(s.versus[0].ownDetail, 0u);
    EXPECT_NE(s.versus[0].ownDetail, detail2);
}

TEST_F(Collector, AQuitCountsTheRoundOnceForTheOtherSeat) {
    ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
    // Participant 0 sits in seat 1 and participant 1 in seat 0.
    const uint8_t map[2] = {1, 0};
    MemoryImage m;
    // Sig writes the same word to both addresses; collecting that image puts kof98 into a round.
    m.Sig(0x12186, 0x125C6);
    CollectMatchState(m.data(), map, 2, -1, nullptr);
    ASSERT_EQ(State().roundState, 1u);
    // Quitting inside the round gives seat 0 the win and seat 1 the loss at once.
    RecordPlayerQuit(1, map, 2);  // participant 0 holds seat 1 and leaves
    // Clearing the word ends the round, but the quit has already scored it, so this end adds
    // nothing.
    m.W(0x12186, 0);
    CollectMatchState(m.data(), map, 2, -1, nullptr);
    const GameStateRecord s = State();
    EXPECT_EQ(s.roundState, 0u);
    EXPECT_EQ(s.versus[0].wins, 1u);
    EXPECT_EQ(s.versus[1].losses, 1u);
    const MatchStats stats = Stats();
    EXPECT_EQ(stats.versus[1].wins, 1u);
    EXPECT_EQ(stats.versus[1].winsAgainst[0], 1u);
    EXPECT_EQ(stats.versus[0].losses, 1u);
    EXPECT_EQ(stats.versus[0].lossesAgainst[1], 1u);
    // The round scored by the quit does not count as a round end in the summary.
    EXPECT_EQ(Summary().versus.roundsEnded, -1);
    EXPECT_EQ(Summary().versus.lastWinner, 2);
    // Out of a round a quit counts nothing.
    RecordPlayerQuit(0, map, 2);
    EXPECT_EQ(State().versus[0].losses, 0u);
}

TEST_F(Collector, NameDifferingInCaseMatchesNoTitle) {
    // The upper-case name is taken as a coop title, so the install succeeds but no reader is set,
    // and collecting changes neither the record nor the event word.
    ASSERT_EQ(InstallMatchReader(u"KOF98", 2, 0), 0);
    EXPECT_TRUE(IsCoopTitle(u"KOF98"));
    EXPECT_FALSE(IsCoopTitle(u"kof98"));
    EXPECT_TRUE(IsCoopTitle(u"wof"));
    EXPECT_TRUE(IsCoopTitle(u"toy4p"));
    const GameStateRecord before = State();
    EXPECT_EQ(before.kind, kMatchCoop);
    EXPECT_EQ(before.readerInstalled, 0);
    const uint8_t map[3] = {0, 1, 2};
    EXPECT_EQ(Collect(map, 3, 0), 0xEEEEu);  // the event word is left alone
    const GameStateRecord after = State();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);
}

TEST_F(Collector, FailedDetailAllocationClearsTheRecords) {
    // With allocation failures switched on, the install reports 1 and every record reads as all
    // zeros.
    SetDetailAllocFailure(5);
    EXPECT_EQ(InstallMatchReader(u"kof97", 2, 0), 1);
    const GameStateRecord s = State();
    const MatchSummary m = Summary();
    const MatchStats st = Stats();
    const GameStateRecord zs{};
    const MatchSummary zm{};
    const MatchStats zst{};
    EXPECT_EQ(std::memcmp(&s, &zs, sizeof s), 0);
    EXPECT_EQ(std::memcmp(&m, &zm, sizeof m), 0);
    EXPECT_EQ(std::memcmp(&st, &zst, sizeof st), 0);
    // None of the handles 1 to 12 resolves to a block after the failed install.
    for (uint32_t h = 1; h <= 12; ++h) EXPECT_EQ(MatchDetailBlock(h), nullptr);
    SetDetailAllocFailure(-1);
    ASSERT_EQ(InstallMatchReader(u"kof97", 2, 0), 0);
    // With failures off again, the same install succeeds and participant 7 gets a detail block.
    EXPECT_EQ(State().detailSize, 5320u);
    EXPECT_NE(MatchDetailBlock(Stats().versus[7].detail), nullptr);
}

TEST_F(Collector, CoopPlayEndRecordsTheLastFramesGain) {
    ASSERT_EQ(InstallMatchReader(u"wof", 3, 0), 0);
    EXPECT_EQ(Summary().coop[0].playsEnded, -1);
    // Seats past the player count read 0 plays ended, while seat 0 starts at -1.
    EXPECT_EQ(Summary().coop[3].playsEnded, 0);  // beyond the player count
    MemoryImage m;
    // Participant 0's seat 3 lies past the three seats, so it waits; local participant 2 plays
    // seat 0.
    const uint8_t map[4] = {3, 1, 0, 2};  // participant 2 plays seat 0; 0 waits
    m.Bcd8(0x37F8C, 100);
    m.B(0x37CB1, 2);
    uint32_t event = 0;
    // This first frame sets the start score of 100, and the two frames after it add 100 and then
    // 500.
    CollectMatchState(m.data(), map, 4, 2, &event);
    for (uint32_t score : {200u, 700u}) {
        m.Bcd8(0x37F8C, score);
        CollectMatchState(m.data(), map, 4, 2, &event);
        EXPECT_EQ(event, 0u);
    }
    // 700 - 100 = 600 gained so far.
    EXPECT_EQ(Stats().coop[2].currentGain, 600);
    m.Bcd8(0x37F8C, 900);
    m.B(0x37CB1, 6);
    CollectMatchState(m.data(), map, 4, 2, &event);
    // The byte set to 6 ends the play, and the event is 1 because the ended seat is the local
    // participant's.
    EXPECT_EQ(event, 1u);
    const MatchSummary s = Summary();
    EXPECT_EQ(s.coop[0].playsEnded, 0);
    // The end frame's score of 900 is not counted, so the gain stays 600 rather than 800.
    EXPECT_EQ(s.coop[0].lastGain, 600u);  // the frame before the end
    EXPECT_EQ(s.coop[0].lastPlayFrames, 2u);
    EXPECT_EQ(s.coop[0].playFramesAtEnd, 2u);
    const MatchStats st = Stats();
    EXPECT_EQ(st.coop[2].bestGain, 600);
    // The total counts the start frame as well as the two play frames after it.
    EXPECT_EQ(st.coop[2].totalPlayFrames, 3u);  // from the start frame on
    EXPECT_EQ(st.coop[2].currentGain, 0);
    EXPECT_EQ(st.coop[2].currentPlayFrames, 0u);
}

// A core reporting more players than the model has seats, and more participants than it
// keeps, must not reach past the records.
TEST_F(Collector, SeatAndParticipantCountsBeyondTheModel) {
    // Twelve participants against eight seats: participants 8 to 11 map back onto seats 0 to 3,
    // and local participant 9 shares seat 1.
    const uint8_t map[12] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3};
    for (const char16_t* rom : {u"kof97", u"wof"}) {
        ASSERT_EQ(InstallMatchReader(rom, 8, 0), 0);
        MemoryImage m;
        for (int frame = 0; frame < 3; ++frame) CollectMatchState(m.data(), map, 12, 9, nullptr);
        RecordPlayerQuit(0, map, 12);
        const GameStateRecord s = State();
        // No byte of seatArea past the first 56 for versus, or 224 for coop, may have been
        // written.
        for (size_t i = (s.kind == kMatchVersus ? 56 : 224); i < sizeof s.seatArea; ++i) ASSERT_EQ(s.seatArea[i], 0);
        RemoveMatchReader();
    }
}

TEST_F(Collector, QuitRacingTheCollector) {
    ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
    const uint8_t map[2] = {0, 1};
    std::atomic<bool> stop{false};
    // The quitter keeps recording seat 1 quits while the main loop reopens and collects rounds.
    std::thread quitter([&] {
        while (!stop) RecordPlayerQuit(1, map, 2);
    });
    for (int i = 0; i < 20000; ++i) {
        // Holding the lock keeps the quitter out between setting roundState and collecting, so
        // each collection starts inside a round.
        std::lock_guard<std::recursive_mutex> lock(g_matchLock);
        g_matchState.roundState = 1;
        CollectMatchState(nullptr, map, 2, -1, nullptr);
    }
    stop = true;
    quitter.join();
    const GameStateRecord s = State();
    const MatchStats st = Stats();
    // How many quits land depends on timing, but each one must score a win for seat 0 and a loss
    // for seat 1 in both the seat record and the stats.
    EXPECT_EQ(s.versus[0].wins, s.versus[1].losses);
    EXPECT_EQ(st.versus[0].wins, s.versus[0].wins);
    EXPECT_EQ(st.versus[1].losses, s.versus[1].losses);
    EXPECT_EQ(st.versus[0].winsAgainst[1], st.versus[0].wins);
}

}  // namespace
