// The lobby and room reply handlers fed with reply bodies built here, byte by byte:
// room lists, joins, records, automatic matching, seat lists, game states, statistics,
// seat changes, and bodies cut at each field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/ChatStore.h"
#include "net/LobbyMessages.h"
#include "net/MessageHandlers.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"
#include "tests/support/WireBytes.h"

namespace {

// The user id the tests treat as their own: ResetState stores it in g_ownUserId, so a record
// naming it skips the name cache and a seat row naming it sets g_ownSeat.
constexpr uint32_t kOwn = 10001;

// Puts every global the handlers write back into a known start, so each test sees the same state
// whatever ran before it; both SetUp and TearDown call it.
void ResetState() {
    ResetRoomMembership();
    ResetAutoMatchState();
    ClearReplyRecords();
    g_ownUserId = int32_t(kOwn);
    g_roomGameState = RoomGameState{};
    g_matchStatsReply = MatchStatsResult{};
    // Status 0 with every value bit set, so a test can see whether a handler wrote the value field
    // at all.
    g_seatChange = {0, 0xFFFFFFFFu};
    g_userNames.clear();
    g_openSeats = g_occupiedSeats = g_readySeats = 0;
    g_roomStamp = 0;
    ResetChatStores();
}

struct Handlers : ::testing::Test {
    void SetUp() override { ResetState(); }
    void TearDown() override {
        ResetState();
        // Runs after ResetState, so that code running after the suite sees no own user and empty
        // chat stores.
        g_ownUserId = -1;
        ClearChatStores();
    }
    // Packs two u32 values into an eight-byte context blob. The join handler takes them as room id
    // and password (4002, 1234 gives g_roomId 4002 and g_roomPassword 1234); the chat failure
    // handlers take them as entry and line.
    static std::vector<uint8_t> Context(uint32_t a, uint32_t b) {
        WireBytes w;
        w.u32(a).u32(b);
        return MakeContextBlob(w.data(), 8);
    }
};

// One room row whose first byte, 1, makes the handler store it as RoomEntryRoom, followed by the
// room id (RoomRow(102) is read back as roomId 102).
WireBytes RoomRow(uint32_t id) {
    WireBytes w;
    w.u8(1).u32(id).text(u"room").u8(0).ip(10, 0, 0, 1).u16(0).text(u"").u32(0).u8(4).u8(1).u16('v').u16('1').u32(0);
    return w;
}

TEST_F(Handlers, RoomListReadsAtMostItsRowsAndTen) {
    struct Case {
        uint32_t n, rowsSent;
        size_t filled;
    } cases[] = {{3, 5, 3}, {25, 25, 10}, {0, 2, 0}, {4, 2, 2}};
    for (const Case& c : cases) {
        WireBytes w;
        w.u32(99).u32(c.n);
        for (uint32_t i = 0; i < c.rowsSent; ++i) {
            // Kind byte 2 makes a matchmaking entry with id 9001, which the test reads back
            // through entry.entryId.
            if (i == 1) w.u8(2).u32(9001).u32(2).u32(2);  // a matchmaking entry
            else w.append(RoomRow(100 + i));
        }
        // Setting kind 7 before each call shows that rows past the filled count are reset to 0
        // rather than left over from the previous case.
        for (auto& row : g_roomList) row.kind = 7;  // stale rows are cleared
        OnRoomListReply(w.data(), uint32_t(w.size()), nullptr);
        EXPECT_EQ(g_roomListTotal, 99u);
        for (size_t i = 0; i < kRoomListRows; ++i) {
            // Rows past the filled count must read 0, row 1 holds the matchmaking entry, and every
            // other filled row is a room.
            const uint8_t want = i >= c.filled ? 0 : i == 1 ? uint8_t(RoomEntryMatch) : uint8_t(RoomEntryRoom);
            EXPECT_EQ(g_roomList[i].kind, want) << "n " << c.n << " row " << i;
        }
        if (c.filled > 2) {
            EXPECT_EQ(g_roomList[2].room.roomId, 102u);
        }
        if (c.filled > 1) {
            EXPECT_EQ(g_roomList[1].entry.entryId, 9001u);
        }
    }
}

TEST_F(Handlers, JoinAndCreateSetTheMembershipAndResetTheRoomChat) {
    WireBytes join;
    // Seat count 4 and own seat 2, followed by 20 zero bytes.
    join.u8(4).u32(2).fill(20, 0);
    AddRoomSystemLine(u"old room");
    const auto context = Context(4002, 1234);
    // Cut bodies change nothing.
    for (size_t cut = 0; cut < 5; ++cut) {
        // Bodies of zero to four bytes are shorter than the seat-count byte plus the seat u32, so
        // g_roomId stays -1.
        OnJoinRoomReply(join.data(), uint32_t(cut), context.data());
        EXPECT_EQ(g_roomId, -1) << cut;
    }
    // The room id and password come only from the context, so a whole body without one is ignored
    // as well.
    OnJoinRoomReply(join.data(), uint32_t(join.size()), nullptr);  // no context
    EXPECT_EQ(g_roomId, -1);
    OnJoinRoomReply(join.data(), uint32_t(join.size()), context.data());
    EXPECT_EQ(g_roomSeatCount, 4);
    EXPECT_EQ(g_ownSeat, 2);
    EXPECT_EQ(g_roomId, 4002);
    EXPECT_EQ(g_roomPassword, 1234);
    // AddRoomSystemLine put a line in the room store beforehand; after the join it holds one entry
    // with no lines.
    EXPECT_EQ(g_roomChatStore.entries.size(), 1u) << "the room store starts anew";
    EXPECT_EQ(g_roomChatStore.entries[0].lines.size(), 0u);

    // The timeout clears all four membership fields that the join set.
    OnJoinRoomTimeout(context.data());
    EXPECT_EQ(g_roomId, -1);
    EXPECT_EQ(g_roomPassword, -1);
    EXPECT_EQ(g_ownSeat, -1);
    EXPECT_EQ(g_roomSeatCount, 0);

    WireBytes create;
    // Room id 5001, a password of all bits set that reads back as -1, and seat count 40; the
    // creator takes seat 0.
    create.u32(5001).u32(0xFFFFFFFF).u8(40);  // a seat count past the 8 seats stays 8
    OnCreateRoomReply(create.data(), uint32_t(create.size()), nullptr);
    EXPECT_EQ(g_roomId, 5001);
    EXPECT_EQ(g_roomPassword, -1);
    EXPECT_EQ(g_ownSeat, 0);
    EXPECT_EQ(g_roomSeatCount, 8);
    // The failure clears the seat and the seat count but leaves g_roomId alone; the null-body
    // leave reply that follows clears it.
    OnCreateRoomFailed(0x2102, nullptr);
    EXPECT_EQ(g_ownSeat, -1);
    EXPECT_EQ(g_roomSeatCount, 0);
    EXPECT_EQ(g_roomId, 5001) << "a failed creation leaves the room id";
    OnLeaveRoomReply(nullptr, 0, nullptr);
    EXPECT_EQ(g_roomId, -1);
}

// A whole user record with the given id and name; every other field is fixed filler.
WireBytes UserInfoBody(uint32_t id, const std::u16string& name) {
    WireBytes w;
    w.u32(id).text(name).text(u"note").u8(1).u16(2).u16(3).u16(4).u64(5).u64(6);
    w.u64(7).u32(8).field(u"title", 20).u32(9);
    w.u16(0).u16(0).u16(0).u32(10).u32(11).u64(12).u32(0).u32(0).text(u"team");
    return w;
}

TEST_F(Handlers, UserRecordsFillTheCacheOnceAndNeverForTheOwnUser) {
    const WireBytes own = UserInfoBody(kOwn, u"me");
    OnUserInfoFetched(own.data(), uint32_t(own.size()), nullptr);
    EXPECT_EQ(g_lastUserInfo.userId, kOwn);
    EXPECT_EQ(std::u16string(g_lastUserInfo.name), u"me");
    // A record for the own user updates g_lastUserInfo but never enters g_userNames.
    EXPECT_TRUE(g_userNames.empty());

    const WireBytes other = UserInfoBody(7, std::u16string(25, u'x'));
    OnUserInfoFetched(other.data(), uint32_t(other.size()), nullptr);
    ASSERT_EQ(g_userNames.count(7), 1u);
    // A 25-character name is kept as its first 19 code units.
    EXPECT_EQ(std::u16string(g_userNames[7].name.data()), std::u16string(19, u'x'));
    const WireBytes renamed = UserInfoBody(7, u"new");
    // A second record for a cached id updates g_lastUserInfo, but the cached name stays as first
    // stored.
    OnUserInfoFetched(renamed.data(), uint32_t(renamed.size()), nullptr);
    EXPECT_EQ(std::u16string(g_lastUserInfo.name), u"new");
    EXPECT_EQ(std::u16string(g_userNames[7].name.data()), std::u16string(19, u'x'));

    const WireBytes cut = UserInfoBody(8, u"cut");
    // One byte short, the record is not cached.
    OnUserInfoFetched(cut.data(), uint32_t(cut.size() - 1), nullptr);
    EXPECT_EQ(g_userNames.count(8), 0u);
}

// One user seat row: seat index, name in a 20-unit field, user id, flag byte, then fixed trailing
// fields.
WireBytes SeatRow(uint8_t index, const std::u16string& name, uint32_t user, uint8_t flags) {
    WireBytes w;
    w.u8(index).field(name, 20).u32(user).u8(flags).u16('v').u16('1').ip(127, 0, 0, 1).u16(7000).u32(15);
    return w;
}

// The four-seat room: seats 0 and 1 open with users, seat 1 ready; seats 2 and 3 open and empty.
WireBytes FourSeats(uint32_t secondUser = 20) {
    // Two user rows, then a count of 2 empty rows given as index and flag pairs, then the stamp
    // 0x55.
    WireBytes w;
    w.u32(2).append(SeatRow(0, u"a", 10, SeatOpen | SeatOwner)).append(SeatRow(1, u"b", secondUser, SeatOpen | SeatReady));
    w.u32(2).u8(2).u8(SeatOpen).u8(3).u8(SeatOpen);
    w.u32(0x55);
    return w;
}

TEST_F(Handlers, SeatListsCountSeatsAndFindTheOwnUser) {
    const WireBytes four = FourSeats();
    // Preset to 5, so the test shows that a list without the own user leaves g_ownSeat untouched.
    g_ownSeat = 5;
    OnRoomSeatsReply(four.data(), uint32_t(four.size()), nullptr);
    EXPECT_EQ(g_roomSeatCount, 4);
    // All four seats carry SeatOpen, rows 0 and 1 have users, and only seat 1 is ready.
    EXPECT_EQ(g_openSeats, 4);
    EXPECT_EQ(g_occupiedSeats, 2);
    EXPECT_EQ(g_readySeats, 1);
    EXPECT_EQ(g_roomStamp, 0x55u);
    EXPECT_EQ(g_ownSeat, 5) << "the own user is in no seat";
    EXPECT_EQ(std::u16string(g_roomSeats[1].name), u"b");

    const WireBytes mine = FourSeats(kOwn);
    size_t used = 0;
    // DecodeRoomSeats returns 0 on success and reports through used the bytes it consumed, here
    // the whole body; the own user in row 1 sets g_ownSeat to 1.
    ASSERT_EQ(DecodeRoomSeats(mine.data(), mine.size(), &used), 0u);
    EXPECT_EQ(used, mine.size());
    EXPECT_EQ(g_ownSeat, 1);

    // A first row naming seat 9 is read over.
    WireBytes nine;
    // One user row for seat 9, no empty rows, stamp 7; seat 9 is past the eight seats, so no seat
    // gets a user, and the earlier users are gone too.
    nine.u32(1).append(SeatRow(9, u"z", 30, SeatOpen)).u32(0).u32(7);
    OnRoomSeatsReply(nine.data(), uint32_t(nine.size()), nullptr);
    for (const RoomSeat& s : g_roomSeats) EXPECT_EQ(s.userId, 0u);
    EXPECT_EQ(g_occupiedSeats, 0);
    EXPECT_EQ(g_roomStamp, 7u);

    // The failure handler resets the ready count.
    OnRoomSeatsFailed(0x3108, nullptr);
    EXPECT_EQ(g_readySeats, 0);
}

TEST_F(Handlers, LongSeatListsKeepEightSeatsAndReadOnInPlace) {
    // n = m = 8: sixteen rows would count past the 8 seats.
    WireBytes full;
    // Eight user rows followed by eight empty rows for the same seats: the empty rows clear each
    // user, so occupied falls to 0 while open stays 8.
    full.u32(8);
    for (uint8_t i = 0; i < 8; ++i) full.append(SeatRow(i, u"p", 100 + i, SeatOpen | SeatReady));
    full.u32(8);
    for (uint8_t i = 0; i < 8; ++i) full.u8(i).u8(SeatOpen);
    full.u32(0x99);
    OnRoomSeatsReply(full.data(), uint32_t(full.size()), nullptr);
    EXPECT_EQ(g_roomSeatCount, 8);
    EXPECT_EQ(g_openSeats, 8);
    EXPECT_EQ(g_occupiedSeats, 0) << "the empty rows cleared every seat";
    EXPECT_EQ(g_roomStamp, 0x99u);

    // Nine user rows: the ninth is read over, the empty rows and the stamp are read in place.
    WireBytes nine;
    nine.u32(9);
    // With i % 8 the ninth row targets seat 0 again, with user 208; seat 0 keeps 200.
    for (uint8_t i = 0; i < 9; ++i) nine.append(SeatRow(uint8_t(i % 8), u"q", 200 + i, SeatOpen));
    // One empty row clears seat 7, leaving seats 0 to 6 occupied, seven in all; the stamp is
    // 0x1234.
    nine.u32(1).u8(7).u8(0).u32(0x1234);
    nine.u32(3).u32(4);  // what a seat-change reply adds
    OnSeatChangeReply(nine.data(), uint32_t(nine.size()), nullptr);
    EXPECT_EQ(g_roomSeats[0].userId, 200u) << "the ninth row (seat 0 again) was not stored";
    EXPECT_EQ(g_roomSeats[7].userId, 0u);
    EXPECT_EQ(g_roomSeatCount, 8);
    EXPECT_EQ(g_occupiedSeats, 7);
    EXPECT_EQ(g_roomStamp, 0x1234u);
    EXPECT_EQ(g_seatChange.status, 3u);
    EXPECT_EQ(g_seatChange.value, 4u);

    // Bodies cut at each field change nothing.
    const WireBytes four = FourSeats();
    for (size_t cut = 0; cut < four.size(); ++cut) {
        // DecodeRoomSeats returns 1 for every prefix shorter than the whole list, and the stamp
        // and seat 0 still hold the previous reply's values.
        EXPECT_EQ(DecodeRoomSeats(four.data(), cut), 1u) << cut;
        EXPECT_EQ(g_roomStamp, 0x1234u);
        EXPECT_EQ(g_roomSeats[0].userId, 200u);
    }
    g_seatChange = {0, 0xFFFFFFFFu};
    // The seat list is whole, but the change value is one byte short.
    OnSeatChangeReply(nine.data(), uint32_t(nine.size() - 1), nullptr);
    EXPECT_EQ(g_seatChange.status, 8u) << "a cut reply ends the change as failed";
    // After the failure the status stays 8 and the value keeps all bits set.
    OnSeatChangeFailed(0x310B, nullptr);
    EXPECT_EQ(g_seatChange.status, 8u);
    EXPECT_EQ(g_seatChange.value, 0xFFFFFFFFu);
    // A timeout sets the status to 255.
    OnSeatChangeTimeout(nullptr);
    EXPECT_EQ(g_seatChange.status, 255u);
}

TEST_F(Handlers, AutomaticMatching) {
    auto report = [](const WireBytes& w) { OnAutoMatchReportReply(w.data(), uint32_t(w.size()), nullptr); };
    // A join reply with no body sets the status to 0.
    OnAutoMatchJoinReply(nullptr, 0, nullptr);
    EXPECT_EQ(g_autoMatch.status, 0);

    WireBytes two;
    // Report kind 0 lists candidates: a count of 2, then each candidate as id, address and a u32
    // port.
    two.u8(0).u32(2).u32(10).ip(10, 0, 0, 1).u32(7000).u32(11).ip(10, 0, 0, 2).u32(7001);
    report(two);
    EXPECT_EQ(g_autoMatch.status, 0);
    ASSERT_EQ(g_autoMatch.candidateCount, 2u);
    EXPECT_EQ(g_autoMatch.candidates[1].candidateId, 11u);
    EXPECT_EQ(g_autoMatch.candidates[1].port, 7001u);

    WireBytes seventy;
    // Seventy candidates are cut to 64, and the status then reads 64.
    seventy.u8(0).u32(70);
    for (uint32_t i = 0; i < 70; ++i) seventy.u32(i).ip(10, 0, 0, 3).u32(7000);
    report(seventy);
    EXPECT_EQ(g_autoMatch.status, 64);
    EXPECT_EQ(g_autoMatch.candidateCount, 64u);

    WireBytes negative;
    // A count of 0xFFFFFFFF leaves status 0 with no candidates.
    negative.u8(0).u32(0xFFFFFFFF);
    report(negative);
    EXPECT_EQ(g_autoMatch.status, 0);
    EXPECT_EQ(g_autoMatch.candidateCount, 0u);

    WireBytes matched;
    // Report kind 1 is a match: room id 5002 followed by a seat list with the own user in seat 1.
    // The preset password 77 is reset to -1.
    matched.u8(1).u32(5002).append(FourSeats(kOwn));
    g_roomPassword = 77;
    report(matched);
    EXPECT_EQ(g_autoMatch.status, 1);
    EXPECT_EQ(g_roomId, 5002);
    EXPECT_EQ(g_roomPassword, -1);
    EXPECT_EQ(g_ownSeat, 1);
    EXPECT_EQ(g_roomSeatCount, 4);
    // Neither the leave-done reply nor its context-only form changes a matched status.
    OnAutoMatchLeaveDone(nullptr, 0, nullptr);
    EXPECT_EQ(g_autoMatch.status, 1) << "leaving after a match keeps it";
    OnAutoMatchLeaveDone(nullptr);
    EXPECT_EQ(g_autoMatch.status, 1);

    WireBytes other;
    // An unknown report kind sets the status to 255.
    other.u8(5);
    report(other);
    EXPECT_EQ(g_autoMatch.status, 255);
    OnAutoMatchJoinReply(nullptr, 0, nullptr);
    // After a join reply, the leave failure with a code gives 255, and so does OnAutoMatchFailed
    // below.
    OnAutoMatchLeaveDone(0x200D, nullptr);
    EXPECT_EQ(g_autoMatch.status, 255);
    OnAutoMatchJoinReply(nullptr, 0, nullptr);
    OnAutoMatchFailed(nullptr);
    EXPECT_EQ(g_autoMatch.status, 255);
}

TEST_F(Handlers, GameStatesCountRoundsAndKeepEightValues) {
    // Each reply is state byte, a second byte, a u16 value count and that many values. The states
    // 2, 0, 0, 2, 0 leave the round counter at 2 and the state at 0.
    for (uint8_t state : {2, 0, 0, 2, 0}) {
        WireBytes w;
        w.u8(state).u8(1).u16(0);
        OnGameStateReply(w.data(), uint32_t(w.size()), nullptr);
    }
    EXPECT_EQ(g_roomGameState.roundCounter, 2u);
    EXPECT_EQ(g_roomGameState.state, 0);

    WireBytes many;
    // Twelve values are sent but only the first eight are kept, so values[7] is 107.
    many.u8(2).u8(0).u16(12);
    for (uint32_t i = 0; i < 12; ++i) many.u32(100 + i);
    OnGameStateReply(many.data(), uint32_t(many.size()), nullptr);
    EXPECT_EQ(g_roomGameState.valueCount, 8);
    EXPECT_EQ(g_roomGameState.values[7], 107u);
    WireBytes cut;
    // The reply claims two values but carries one, so the earlier state 2 and round counter stay.
    cut.u8(0).u8(0).u16(2).u32(1);  // one value short
    OnGameStateReply(cut.data(), uint32_t(cut.size()), nullptr);
    EXPECT_EQ(g_roomGameState.state, 2) << "a cut reply is not taken";
    EXPECT_EQ(g_roomGameState.roundCounter, 2u);
}

TEST_F(Handlers, MatchStatisticsRecordsAtTheirOffsets) {
    WireBytes w;
    // Status 2, then the level record: experience, a u32, a 20-unit title and a u32, which is 56
    // bytes.
    w.u16(2).u64(500).u32(3).field(u"高手", 20).u32(0);
    // The 30-byte result record, holding wins 8 and high score 99; with the 16 balance bytes after
    // it the body is 2 + 56 + 30 + 16 = 104.
    w.u16(1).u16(0).u16(0).u32(8).u32(2).u64(99).u32(0).u32(0);
    w.u64(1100).u64(5);
    ASSERT_EQ(w.size(), 104u);
    OnMatchStatsReply(w.data(), uint32_t(w.size()), nullptr);
    EXPECT_EQ(g_matchStatsReply.status, 2);
    EXPECT_EQ(g_matchStatsReply.level.experience, 500u);
    EXPECT_EQ(std::u16string(g_matchStatsReply.level.title), u"高手");
    EXPECT_EQ(g_matchStatsReply.record.wins, 8u);
    EXPECT_EQ(g_matchStatsReply.record.highScore, 99u);
    EXPECT_EQ(g_matchStatsReply.balances.gold, 1100u);

    WireBytes waiting;
    // Status 1 with 102 filler bytes: the status is taken, but the records from the previous reply
    // stay.
    waiting.u16(1).fill(102, 0xEE);
    OnMatchStatsReply(waiting.data(), uint32_t(waiting.size()), nullptr);
    EXPECT_EQ(g_matchStatsReply.status, 1);
    EXPECT_EQ(g_matchStatsReply.balances.gold, 1100u) << "other statuses leave the records";

    OnMatchStatsReply(w.data(), 103, nullptr);
    EXPECT_EQ(g_matchStatsReply.status, 3) << "a filled reply without its records failed";
    // A lone byte is too short even for the status, which stays 3; the failure below leaves it at
    // 3 as well.
    OnMatchStatsReply(w.data(), 1, nullptr);
    EXPECT_EQ(g_matchStatsReply.status, 3);
    OnMatchStatsFailed(0x3109, nullptr);
    EXPECT_EQ(g_matchStatsReply.status, 3);
}

TEST_F(Handlers, ChatFailuresMarkTheLineOfTheirContext) {
    uint8_t body[kChatBodyMaxBytes];
    uint32_t length = 0, entry = 0, line = 0;
    // Builds an outgoing line in the lobby store and returns its body, length, entry and line
    // through the pointers.
    AddOutgoingChatLine(body, &length, &entry, &line, u"hi", kOwn, &g_lobbyChatStore);
    // A context naming the next line matches no line, so nothing is marked.
    OnLobbyChatFailed(0x2105, Context(entry, line + 1).data());  // another line: nothing
    EXPECT_EQ(g_lobbyChatStore.entries[0].lines[0].status, ChatPending);
    OnLobbyChatFailed(0x2105, MakeContextBlob("x", 1).data());  // a short context: nothing
    OnLobbyChatTimeout(nullptr);
    EXPECT_EQ(g_lobbyChatStore.entries[0].lines[0].status, ChatPending);
    // Only the matching context acts: the sent line becomes ChatMoved and a second line at index 1
    // carries ChatTimedOut.
    OnLobbyChatTimeout(Context(entry, line).data());
    EXPECT_EQ(g_lobbyChatStore.entries[0].lines[0].status, ChatMoved);
    EXPECT_EQ(g_lobbyChatStore.entries[0].lines[1].status, ChatTimedOut);

    AddOutgoingChatLine(body, &length, &entry, &line, u"yo", kOwn, &g_roomChatStore);
    // The failure shows at lines[1] of the room store, as the timeout did in the lobby store.
    OnRoomChatFailed(0x3101, Context(entry, line).data());
    EXPECT_EQ(g_roomChatStore.entries[0].lines[1].status, ChatFailed);

    WireBytes sync;
    // One line with id 3: lastLineId becomes 3, and its text is placed on the room page followed
    // by a newline.
    sync.u32(1).u32(3).u32(7).text(u"room line").u32(0);
    OnRoomChatSyncReply(sync.data(), uint32_t(sync.size()), nullptr);
    EXPECT_EQ(g_roomChatStore.lastLineId, 3);
    EXPECT_NE(std::u16string(g_roomChatPage).find(u"room line\n"), std::u16string::npos);
}

}  // namespace

namespace {

// Every reply handler of both groups meets each prefix of a whole reply, in a buffer of
// exactly that size, so that a read past the end shows under AddressSanitizer; a cut
// seat list leaves the seats as they were.
TEST_F(Handlers, RepliesCutAtEveryByte) {
    using Handler = void (*)(const uint8_t*, uint32_t, const uint8_t*);
    WireBytes chat;
    chat.u32(2).u32(1).u32(7).text(u"ab").u32(2).u32(8).text(u"cd").u32(1).u32(0x10000).u32(0x10000);
    WireBytes roomList;
    roomList.u32(3).u32(2).append(RoomRow(1)).u8(2).u32(9).u32(2).u32(2);
    WireBytes userList;
    // A user list exactly kUserListWireSize bytes long.
    userList.fill(kUserListWireSize, 0x41);
    WireBytes avatars;
    avatars.u32(2).u32(0).u32(1).u8(1).u16(1).u16(2).u16(3).u32(2).u8(1).u16(1).u16(2).u16(3);
    WireBytes candidates;
    candidates.u8(0).u32(2).u32(1).ip(1, 2, 3, 4).u32(5).u32(2).ip(1, 2, 3, 4).u32(6);
    WireBytes matched;
    matched.u8(1).u32(77).append(FourSeats(kOwn));
    WireBytes stats;
    // Status 2 with 102 filler bytes: the full 104-byte statistics body.
    stats.u16(2).fill(102, 0x31);
    WireBytes state;
    state.u8(2).u8(1).u16(3).u32(1).u32(2).u32(3);
    WireBytes seatChange = FourSeats();
    seatChange.u32(1).u32(2);
    WireBytes join;
    join.u8(4).u32(1).fill(20, 0);
    WireBytes create;
    create.u32(5).u32(6).u8(4);
    // Room 4001 with password 1 for the join case; the other handlers get the same blob.
    const auto context = Context(4001, 1);
    const struct {
        const char* what;
        Handler handler;
        WireBytes body;
    } cases[] = {
        {"join", &OnJoinRoomReply, join},
        {"room list", &OnRoomListReply, roomList},
        {"create", &OnCreateRoomReply, create},
        {"user list", &OnUserListReply, userList},
        {"lobby sync", &OnLobbyChatSyncReply, chat},
        {"user record", &OnUserInfoFetched, UserInfoBody(5, u"five")},
        {"avatars", &OnAvatarListReply, avatars},
        {"candidates", &OnAutoMatchReportReply, candidates},
        {"matched", &OnAutoMatchReportReply, matched},
        {"room sync", &OnRoomChatSyncReply, chat},
        {"seats", &OnRoomSeatsReply, FourSeats()},
        {"stats", &OnMatchStatsReply, stats},
        {"game state", &OnGameStateReply, state},
        {"seat change", &OnSeatChangeReply, seatChange},
    };
    for (const auto& c : cases) {
        for (size_t n = 0; n <= c.body.size(); ++n) {
            // A buffer of exactly n bytes, or null for n of 0, so a read past n falls outside the
            // allocation.
            std::unique_ptr<uint8_t[]> exact(n ? new uint8_t[n] : nullptr);
            if (n) std::memcpy(exact.get(), c.body.data(), n);
            c.handler(exact.get(), uint32_t(n), context.data());
        }
        // No prefix of any body may push the seat count past the eight seats.
        EXPECT_LE(g_roomSeatCount, 8) << c.what;
    }
    // The whole seat list was read last; every shorter one before it changed nothing.
    EXPECT_EQ(g_roomSeatCount, 4);
    // Seats 0 and 1 of that last list hold users.
    EXPECT_EQ(g_occupiedSeats, 2);
}

}  // namespace
