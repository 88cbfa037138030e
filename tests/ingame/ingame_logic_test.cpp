// The in-game window's rules that need no window: chat paging as the window uses it, its
// redraw throttle, the stake-round outcome, the round-trip text and the connection progress.
#include <gtest/gtest.h>

#include <cstring>

#include "ui/ChatPager.h"
#include "ui/RedrawThrottle.h"
#include "ui/game/IngameInternal.h"
#include "ui/lobby/GameRoster.h"

namespace {

// Page -1 means the newest page, which follows new lines. Other values are zero-based, so page 0
// of 3 shows "  1/  3". Paging on from the second-to-last page returns to -1, not to index 2.
TEST(ChatPager, ThreePagesBackAndForth) {
    int32_t page = -1;
    EXPECT_EQ(ChatPageNumberText(page, 3), "  3/  3");
    page = ChatPageBack(page, 3);
    EXPECT_EQ(ChatPageNumberText(page, 3), "  2/  3");
    page = ChatPageBack(page, 3);
    EXPECT_EQ(ChatPageNumberText(page, 3), "  1/  3");
    EXPECT_EQ(ChatPageBack(page, 3), 0) << "the oldest page stays";
    page = ChatPageOn(page, 3);
    EXPECT_EQ(ChatPageNumberText(page, 3), "  2/  3");
    page = ChatPageOn(page, 3);
    EXPECT_EQ(page, -1) << "the last page follows new lines";
    EXPECT_EQ(ChatPageOn(page, 3), -1);
    // One page or none: there is nothing older to show.
    EXPECT_EQ(ChatPageBack(-1, 1), -1);
    EXPECT_EQ(ChatPageBack(-1, 0), -1);
}

TEST(ChatPager, LineLengthAndFollowRule) {
    const struct {
        size_t chars;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {99, true}, {100, false}};
    for (const auto& c : cases) EXPECT_EQ(ChatSendLengthOk(c.chars), c.ok) << c.chars;
    // A position of 95 against 100 counts as being at the end and moves to 140. A position of 90
    // is kept.
    EXPECT_EQ(ChatFollowScroll(95, 100, 140), 140) << "a reader at the end follows";
    EXPECT_EQ(ChatFollowScroll(90, 100, 140), 90) << "one who scrolled back keeps his place";
}

TEST(InGameRedrawThrottle, BriskMovesFarFromTheAnchorMarkTheGuiInUse) {
    RedrawThrottle t{kInGameThrottleRule};
    // Started at 1000 ms, the throttle stays on through 6000 ms and is off at 6001 ms: a 5000 ms
    // span that includes its last millisecond.
    StartRedrawThrottle(t, 100, 100, 1000);
    EXPECT_TRUE(RedrawThrottleActive(t, 100, 100, 6000));
    EXPECT_FALSE(RedrawThrottleActive(t, 100, 100, 6001)) << "5 s after the start";

    // 17 moves 50 ms apart: the 16th quick one counts, but it ends within 20 px.
    uint32_t now = 10000;
    // 17 moves (i from 0 to 16), each 50 ms after the one before.
    for (int i = 0; i <= 16; ++i) EXPECT_FALSE(RedrawThrottleMove(t, 110, 110, now += 50)) << i;
    EXPECT_FALSE(RedrawThrottleActive(t, 110, 110, now));

    // A slow move restarts the count; then 16 quick ones far away.
    RedrawThrottleMove(t, 300, 300, now += 500);
    bool turnedOn = false;
    // Gaps of 99 ms still count as quick. The throttle turns on during this run and then stays on
    // for 5000 ms, wherever the pointer is checked.
    for (int i = 1; i <= 16; ++i) turnedOn = RedrawThrottleMove(t, 300, 300 + float(i), now += 99);
    EXPECT_TRUE(turnedOn);
    EXPECT_TRUE(RedrawThrottleActive(t, 0, 0, now + 5000));
    EXPECT_FALSE(RedrawThrottleActive(t, 0, 0, now + 5001));
}

// Builds a zeroed versus record with the given round state and each seat's win and loss counts.
GameStateRecord Versus(uint32_t roundState, uint32_t w0, uint32_t l0, uint32_t w1, uint32_t l1) {
    GameStateRecord r;
    std::memset(&r, 0, sizeof r);
    r.kind = kMatchVersus;
    r.roundState = roundState;
    r.versus[0].wins = w0;
    r.versus[0].losses = l0;
    r.versus[1].wins = w1;
    r.versus[1].losses = l1;
    return r;
}

// The round must be running before (roundState 1) and no longer running after. The outcome is the
// winning seat: in "seat 1 lost", seat 0's wins go from 2 to 3 and seat 1's losses from 2 to 3,
// giving 0. When nobody's counts change, the outcome is 2. Changes that do not pair one win with
// one opposing loss give 254. A round that is not a finished one gives -1.
TEST(StakeRound, OutcomeOfTheRoundThatEnded) {
    const struct {
        const char* what;
        GameStateRecord before, after;
        int32_t outcome;
    } cases[] = {
        {"seat 1 lost", Versus(1, 2, 1, 1, 2), Versus(0, 3, 1, 1, 3), 0},
        {"seat 0 lost", Versus(1, 2, 1, 1, 2), Versus(0, 2, 2, 2, 2), 1},
        {"nobody lost", Versus(1, 2, 1, 1, 2), Versus(2, 2, 1, 1, 2), 2},
        {"both lost", Versus(1, 0, 0, 0, 0), Versus(0, 1, 1, 1, 1), 254},
        {"two rounds at once", Versus(1, 0, 0, 0, 0), Versus(0, 2, 0, 0, 2), 254},
        {"seats disagree", Versus(1, 2, 1, 1, 2), Versus(0, 3, 1, 1, 2), 254},
        {"still running", Versus(1, 0, 0, 0, 0), Versus(1, 1, 0, 0, 1), -1},
        {"no round was running", Versus(0, 0, 0, 0, 0), Versus(2, 1, 0, 0, 1), -1},
        {"same records", Versus(1, 0, 0, 0, 0), Versus(1, 0, 0, 0, 0), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Ingame::StakeRoundOutcome(c.before, c.after), c.outcome) << c.what;
    GameStateRecord coop = Versus(0, 1, 0, 0, 1);
    coop.kind = kMatchCoop;
    EXPECT_EQ(Ingame::StakeRoundOutcome(Versus(1, 0, 0, 0, 0), coop), -1) << "only versus rounds are settled";
}

// All 8 slots start with an unknown round trip (0xFFFF) and no player (0xFF). The lists then fill
// slots from 0 upward.
NetSyncStatus Slot(uint8_t local, std::initializer_list<uint16_t> rtt, std::initializer_list<uint8_t> seats) {
    NetSyncStatus s{};
    s.localSlot = local;
    for (int i = 0; i < 8; ++i) {
        s.rttBySlot[i] = 0xFFFF;
        s.playerSlotBySlot[i] = 0xFF;
    }
    int i = 0;
    for (uint16_t v : rtt) s.rttBySlot[i++] = v;
    i = 0;
    for (uint8_t v : seats) s.playerSlotBySlot[i++] = v;
    return s;
}

// Versus shows the round trip of the slot holding the other seat. A value of 0xFFFF, or no slot
// holding that seat, gives "?". If the local slot holds no seat, the text is "-". Co-op shows the
// largest known value among the other slots, with "+" when one of them is unknown. Values are
// right-aligned in four characters.
TEST(RoundTrip, TextByKindAndSeats) {
    const struct {
        const char* what;
        uint32_t kind;
        NetSyncStatus slot;
        int32_t players;
        const char* text;
    } cases[] = {
        {"versus known", kMatchVersus, Slot(0, {0, 42}, {0, 1}), 2, "  42 ms"},
        {"versus other seat 0", kMatchVersus, Slot(1, {17, 0}, {0, 1}), 2, "  17 ms"},
        {"versus unknown", kMatchVersus, Slot(0, {0, 0xFFFF}, {0, 1}), 2, "   ? ms"},
        {"versus nobody holds it", kMatchVersus, Slot(0, {0, 30}, {0, 0xFF}), 2, "   ? ms"},
        {"versus without a seat", kMatchVersus, Slot(2, {10, 20, 0}, {0, 1, 0xFF}), 2, "   - ms"},
        {"co-op largest", kMatchCoop, Slot(0, {0, 30, 80, 50}, {0, 1, 2, 0xFF}), 4, "  80 ms"},
        {"co-op one unknown", kMatchCoop, Slot(0, {0, 30, 0xFFFF}, {0, 1, 2}), 4, "  30+ms"},
        {"co-op none known", kMatchCoop, Slot(1, {0xFFFF, 0}, {0, 1}), 4, "   ? ms"},
        {"co-op without a seat", kMatchCoop, Slot(1, {5, 0}, {0, 7}), 4, "   - ms"},
        {"other kind", 7, Slot(0, {0, 42}, {0, 1}), 2, "   ? ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ingame::RoundTripText(c.kind, c.slot, c.players, 4), c.text) << c.what;
}

TEST(ConnectProgress, HostAveragesTheOpenSeatsOthersShowTheHost) {
    ClearGameRoster();
    g_gameRoster.seatCount = 4;
    const uint8_t flags[4] = {kSeatOpen, kSeatOpen, 0, kSeatOpen};
    std::memcpy(g_gameRoster.seatFlags, flags, sizeof flags);
    const uint32_t progress[8] = {100, 40, 99, 61};
    // Seats 1 and 3 give (40 + 61) / 2, which is 50 after integer division. With seat arguments 1
    // and 3, the value is seat 3's own entry, 61, not an average.
    EXPECT_EQ(Ingame::ConnectProgressValue(progress, 0, 0, 4), 50) << "seats 1 and 3; the closed seat 2 is left out";
    EXPECT_EQ(Ingame::ConnectProgressValue(progress, 1, 3, 4), 61);
    g_gameRoster.seatCount = 1;
    EXPECT_EQ(Ingame::ConnectProgressValue(progress, 0, 0, 1), 0) << "nobody else";
    // Clears the shared roster so these seats do not carry into other tests.
    ClearGameRoster();
}

}  // namespace
