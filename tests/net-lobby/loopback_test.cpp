// The lobby and room messages against the stand-in platform server on loopback, through
// the real message layer: request bodies as the server captured them, refusals made
// before sending, and a session that enters a channel, makes a room, sits, chats and
// leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "net/AccountMessages.h"
#include "net/ChatStore.h"
#include "net/LobbyMessages.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "tests/support/WireBytes.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;

// The user id the stub server gives the tester account at login. SetUp asserts g_ownUserId equals
// it, and the session tests expect it first in the user list and as the id in g_lastUserInfo.
constexpr uint32_t kTester = 10001;

// Protocol state as a window reads it: under the network lock.
template <typename F>
auto Locked(F read) {
    LockNet();
    // The value is returned by copy. Lambdas that return a std::u16string build that copy while
    // the lock is still held, so the caller compares it after UnlockNet without touching shared
    // buffers.
    auto value = read();
    UnlockNet();
    return value;
}

// Every test starts logged in as tester with room membership, automatic matching, the room game
// state and the last stats reply all reset. No test starts inside a channel; each one calls Enter
// first when it needs one.
class Lobby : public LayerFixture {
protected:
    void SetUp() override {
        LayerFixture::SetUp();
        // The account and lobby handlers are registered on the fixture's server after the base
        // SetUp, so the stub can answer the login on the next lines.
        stub::RegisterAccountHandlers(server);
        stub::RegisterLobbyHandlers(server);
        // The resets happen under the network lock, the same lock every read of this state in
        // these tests takes through Locked.
        LockNet();
        ResetRoomMembership();
        ResetAutoMatchState();
        g_roomGameState = RoomGameState{};
        g_matchStatsReply = MatchStatsResult{};
        UnlockNet();
        // A return of 0 means success, as for every Net call here. The account and password are
        // both tester, which the password test restores at its end.
        ASSERT_EQ(NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
        ASSERT_EQ(Locked([] { return int32_t(g_ownUserId); }), int32_t(kTester));
    }
    void TearDown() override {
        // The globals are set back after the base TearDown. The session and user ids go to -1,
        // membership is reset and the channel record is zeroed, so the next SetUp's login starts
        // from no session.
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
        ResetRoomMembership();
        std::memset(&g_channelInfo, 0, sizeof g_channelInfo);
    }
    // Enters the given channel and waits for the reply. From the tests' own notes, 201 has four
    // seats a room and is not competitive, and 102 is competitive with two seats a room.
    uint32_t Enter(uint32_t channelId) {
        return NetEnterChannel(channelId, 0, 0, nullptr, nullptr, 1, nullptr, nullptr, 0, kDefaultTimeout);
    }
    // Scans every request the server captured and keeps overwriting, so it returns the body of the
    // last request with this message id, or an empty body if none came.
    stub::Bytes LastBody(uint16_t id) {
        stub::Bytes body;
        for (const auto& r : server.Received())
            if (r.header.id == id) body = r.body;
        return body;
    }
    // ReadLobbyChatPage(-1) renders the newest page into g_lobbyChatPage. The page is copied
    // inside the lock.
    static std::u16string LobbyPage() {
        return Locked([] {
            ReadLobbyChatPage(-1);
            return std::u16string(g_lobbyChatPage);
        });
    }
    static std::u16string RoomPage() {
        return Locked([] {
            ReadRoomChatPage(-1);
            return std::u16string(g_roomChatPage);
        });
    }
};

// TAIL waits for the reply (kWait), passes no callback and no context, and uses the default
// timeout. The tests can therefore read a reply's effects as soon as the call returns 0 or 1.
constexpr uint8_t kWait = 1;
#define TAIL kWait, nullptr, nullptr, 0, kDefaultTimeout

// Sends each request once and compares its body, byte for byte, with the body the server captured.
// Clamping, cutting and argument order are all checked here, whatever the server answers.
TEST_F(Lobby, RequestBodiesAsTheServerSawThem) {
    ASSERT_EQ(Enter(201), 0u);  // four seats a room, not competitive
    const uint32_t ids[] = {10010, 10011, 10012};
    const uint16_t rtt16[] = {30, 40, 50};
    const uint32_t rtt32[] = {30, 40, 50};
    // Seventy rows of id 5 and time 9. The expected body below shows the report cut to 64 rows.
    std::vector<uint32_t> many(70, 5);
    std::vector<uint16_t> manyRtt(70, 9);
    const uint32_t matrix[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint64_t list64[] = {0x1122334455667788ull, 9};
    const uint8_t data[] = {'a', 'b', 'c'};
    // The lobby store's base number after entering. The store is still empty, so the first own
    // line is numbered base/base. The broadcast, which goes into that same entry as its second
    // line, is numbered base/base+1.
    const uint32_t base = Locked([] { return g_lobbyChatStore.baseNumber; });

    // Each case has a label, the message id to count, the call that sends it, and the body the
    // server should capture.
    struct Case {
        const char* what;
        uint16_t id;
        std::function<uint32_t()> send;
        WireBytes want;
    };
    std::vector<Case> cases;
    // The case list is filled in this order, so bodies that depend on earlier calls, such as the
    // chat numbers, keep their expected values.
    auto add = [&](const char* what, uint16_t id, std::function<uint32_t()> send, WireBytes want) {
        cases.push_back({what, id, std::move(send), std::move(want)});
    };
    WireBytes w;
    add("room list", MsgRoomList, [] { return NetGetRoomList(1, 2, TAIL); }, WireBytes().u32(1).u32(2));
    add("user list", MsgUserList, [] { return NetGetUserList(3, TAIL); }, WireBytes().u32(3));
    add("user record", MsgUserInfo, [] { return NetGetUserInfo(10010, TAIL); }, WireBytes().u32(10010));
    add("avatars", MsgAvatarList, [] { return NetGetAvatarList(TAIL); }, WireBytes());
    // Set avatar sends a u32, three u16 and a u8, in argument order.
    add("set avatar", MsgSetAvatar, [] { return NetSetAvatar(2, 5, 6, 7, 1, TAIL); },
        WireBytes().u32(2).u16(5).u16(6).u16(7).u8(1));
    add("join", MsgJoinRoom, [] { return NetJoinRoom(4002, 1234, TAIL); }, WireBytes().u32(4002).u32(1234));
    // The player count is clamped between 2 and the channel's seat count: 9 becomes 4 here, 1
    // becomes 2, and 3 stays 3. The flags word is 0 for a first argument of 0 and 1 for both 1 and
    // 3 in this channel.
    add("create, 9 players in a 4-seat channel", MsgCreateRoom, [] { return NetCreateRoom(u"房间", 1, 9, TAIL); },
        WireBytes().u32(1).u8(4).field(u"房间", 20));
    add("create, 1 player", MsgCreateRoom, [] { return NetCreateRoom(u"x", 0, 1, TAIL); },
        WireBytes().u32(0).u8(2).field(u"x", 20));
    // The name field holds 20 units, so 30 characters are sent as 19 plus the terminator.
    add("create, long name", MsgCreateRoom, [] { return NetCreateRoom(std::u16string(30, u'n').c_str(), 3, 3, TAIL); },
        WireBytes().u32(1).u8(3).field(std::u16string(19, u'n'), 20));
    // A count of 70 is sent as 64. Each row is a u32 id followed by a u16 time.
    add("report of 70", MsgAutoMatchReport, [&] { return NetAutoMatchReport(70, many.data(), manyRtt.data(), TAIL); },
        [&] {
            WireBytes b;
            b.u32(64);
            for (int i = 0; i < 64; ++i) b.u32(5).u16(9);
            return b;
        }());
    // Without a time array the report goes out with a count of 0 and no rows.
    add("report without times", MsgAutoMatchReport, [&] { return NetAutoMatchReport(3, ids, nullptr, TAIL); },
        WireBytes().u32(0));
    add("report of 3", MsgAutoMatchReport, [&] { return NetAutoMatchReport(3, ids, rtt16, TAIL); },
        WireBytes().u32(3).u32(10010).u16(30).u32(10011).u16(40).u32(10012).u16(50));
    add("join matching", MsgAutoMatchJoin, [] { return NetAutoMatchJoin(9001, TAIL); }, WireBytes().u32(9001));
    add("leave matching", MsgAutoMatchLeave, [] { return NetAutoMatchLeave(TAIL); }, WireBytes());
    // The ping report uses u32 times. A count of 12 goes out as an empty report, while 2 sends
    // both rows in id/time order.
    add("pings of 12", MsgPingReport, [&] { return NetReportPings(12, ids, rtt32, TAIL); }, WireBytes().u32(0));
    add("pings of 2", MsgPingReport, [&] { return NetReportPings(2, ids, rtt32, TAIL); },
        WireBytes().u32(2).u32(10010).u32(30).u32(10011).u32(40));
    // The first word is the game-state counter, still 0 because no state reply has come yet. The
    // state follows it.
    add("game state", MsgGameState, [] { return NetReportGameState(255, TAIL); }, WireBytes().u32(0).u32(255));
    add("seat change", MsgSeatChange, [] { return NetChangeSeat(3, 2, 0x77, TAIL); }, WireBytes().u32(3).u32(2).u32(0x77));
    // Kind 0 carries the matrix. Here two players are followed by the eight values of matrix.
    add("stats matrix", MsgMatchStats, [&] { return NetUploadMatchStats(0, 2, matrix, nullptr, nullptr, TAIL); },
        WireBytes().u16(0).u32(2).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).u32(7).u32(8));
    // Kind 1 carries the u64 list and then the u32 list, two values each for two players.
    add("stats lists", MsgMatchStats, [&] { return NetUploadMatchStats(1, 2, nullptr, list64, rtt32, TAIL); },
        WireBytes().u16(1).u32(2).u64(0x1122334455667788ull).u64(9).u32(30).u32(40));
    // Game data is a u16 kind, a u32 player count, and then the raw bytes.
    add("game data", MsgGameData, [&] { return NetUploadGameData(0, 2, data, 3, TAIL); },
        WireBytes().u16(0).u32(2).u8('a').u8('b').u8('c'));
    add("seats", MsgRoomSeats, [] { return NetGetRoomSeats(TAIL); }, WireBytes());
    add("ready", MsgSetReady, [] { return NetSetReady(TAIL); }, WireBytes());
    add("not ready", MsgCancelReady, [] { return NetCancelReady(TAIL); }, WireBytes());
    add("leave", MsgLeaveRoom, [] { return NetLeaveRoom(TAIL); }, WireBytes());
    // The sync sends the last line id the store holds. It is 0 while the store is empty, as the
    // room sync in the session test shows going from 0 to 1.
    add("lobby sync", MsgLobbyChatSync, [] { return NetSyncLobbyChat(TAIL); }, WireBytes().u32(0));
    // Lobby chat text is cut to 99 characters before it is encoded.
    add("lobby chat, cut to 99", MsgLobbyChat, [] { return NetSendLobbyChat(std::u16string(120, u'c').c_str(), TAIL); },
        WireBytes().u32(base).u32(base).text(std::u16string(99, u'c')));
    add("broadcast", MsgBroadcast, [] { return NetBroadcast(u"卖", TAIL); },
        WireBytes().u32(base).u32(base + 1).text(u"卖"));
    // The password body is three 20-unit fields followed by 20 zero bytes.
    add("password", MsgChangePassword, [] { return NetChangePassword(u"tester", u"new1", u"new1", TAIL); },
        WireBytes().field(u"tester", 20).field(u"new1", 20).field(u"new1", 20).fill(20, 0));

    for (Case& c : cases) {
        // Counting before and after each call checks that each call sends exactly one request with
        // that id.
        const int before = server.CountReceived(c.id);
        c.send();  // refused or not: the body is what counts here
        ASSERT_EQ(server.CountReceived(c.id), before + 1) << c.what;
        EXPECT_EQ(LastBody(c.id), c.want.b) << c.what;
    }
}

// In the competitive channel the flags word gains 2 (0 is sent as 2, 3 as 3), and both player
// counts are clamped to the channel's two seats.
TEST_F(Lobby, CompetitiveChannelsMarkTheRoomFlags) {
    ASSERT_EQ(Enter(102), 0u);  // competitive, two seats a room
    ASSERT_EQ(NetCreateRoom(u"赛", 0, 9, TAIL), 0u);
    EXPECT_EQ(LastBody(MsgCreateRoom), WireBytes().u32(2).u8(2).field(u"赛", 20).b);
    ASSERT_EQ(NetCreateRoom(u"赛", 3, 1, TAIL), 0u);
    EXPECT_EQ(LastBody(MsgCreateRoom), WireBytes().u32(3).u8(2).field(u"赛", 20).b);
}

// Each call is refused locally. It returns 1 with ResBadArgument, and the final counts show that
// nothing reached the server.
TEST_F(Lobby, BadArgumentsAreRefusedWithoutSending) {
    const uint32_t matrix[2 * 81] = {};
    const uint64_t list64[9] = {};
    const uint32_t list32[9] = {};
    const uint8_t data[4] = {};
    struct Case {
        const char* what;
        std::function<uint32_t()> send;
    } cases[] = {
        {"stats of 9", [&] { return NetUploadMatchStats(0, 9, matrix, list64, list32, TAIL); }},
        {"stats of -1", [&] { return NetUploadMatchStats(1, -1, matrix, list64, list32, TAIL); }},
        {"matrix missing", [&] { return NetUploadMatchStats(0, 2, nullptr, list64, list32, TAIL); }},
        {"list missing", [&] { return NetUploadMatchStats(1, 2, matrix, list64, nullptr, TAIL); }},
        {"other kind", [&] { return NetUploadMatchStats(2, 2, matrix, list64, list32, TAIL); }},
        {"game data of 9", [&] { return NetUploadGameData(0, 9, data, 4, TAIL); }},
        {"game data empty", [&] { return NetUploadGameData(0, 2, data, 0, TAIL); }},
        {"game data null", [&] { return NetUploadGameData(0, 2, nullptr, 4, TAIL); }},
        {"game data kind 1", [&] { return NetUploadGameData(1, 2, data, 4, TAIL); }},
    };
    for (const Case& c : cases) {
        // The result code is cleared before each call, so the code read next can only come from
        // that call.
        StoreResultCode(0);
        EXPECT_EQ(c.send(), 1u) << c.what;
        EXPECT_EQ(GetResultCode(), uint32_t(ResBadArgument)) << c.what;
    }
    Pass();
    EXPECT_EQ(server.CountReceived(MsgMatchStats), 0);
    EXPECT_EQ(server.CountReceived(MsgGameData), 0);
}

// While one user-list request is pending, a second one is refused at once through its callback
// with ResDuplicateRequest. Only the first request reaches the server.
TEST_F(Lobby, ASecondPendingUserListIsRefused) {
    ASSERT_EQ(Enter(201), 0u);
    stub::Rule slow;
    // The 300 ms delay keeps the first request pending while the second one is made.
    slow.delayMs = 300;
    server.SetRule(MsgUserList, slow);
    const uint32_t one = 1, two = 2;
    // Each context blob carries 1 or 2, so CompletionsOf can tell the two callbacks apart.
    const auto c1 = MakeContextBlob(&one, 4), c2 = MakeContextBlob(&two, 4);
    // A wait flag of 0 with the Record callback returns 0 at once; the outcome arrives later as a
    // completion.
    ASSERT_EQ(NetGetUserList(0, 0, &Record, c1.data(), 0, kDefaultTimeout), 0u);
    ASSERT_EQ(NetGetUserList(0, 0, &Record, c2.data(), 0, kDefaultTimeout), 0u);
    ASSERT_TRUE(WaitUntil([] { return !CompletionsOf(2).empty(); }));
    EXPECT_EQ(CompletionsOf(2)[0].result, 1u);
    EXPECT_EQ(CompletionsOf(2)[0].code, uint32_t(ResDuplicateRequest));
    EXPECT_TRUE(CompletionsOf(1).empty()) << "refused at once, before the first is answered";
    ASSERT_TRUE(WaitUntil([] { return !CompletionsOf(1).empty(); }));
    EXPECT_EQ(CompletionsOf(1)[0].result, 0u);
    EXPECT_EQ(server.CountReceived(MsgUserList), 1);
    // The stub's list has five users. The slot after the fifth holds 0xFFFFFFFF.
    EXPECT_EQ(Locked([] { return g_userList.total; }), 5u);
    EXPECT_EQ(Locked([] { return std::u16string(g_userList.names[3]); }), u"阿强");
    EXPECT_EQ(Locked([] { return g_userList.userIds[5]; }), 0xFFFFFFFFu);
}

TEST_F(Lobby, PasswordChangeAndRecords) {
    ASSERT_EQ(Enter(201), 0u);
    // A wrong old password is refused with ResOldPasswordWrong. The two changes after it set the
    // password to new and then back to tester.
    EXPECT_EQ(NetChangePassword(u"wrong", u"a", u"a", TAIL), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResOldPasswordWrong));
    EXPECT_EQ(NetChangePassword(u"tester", u"new", u"new", TAIL), 0u);
    EXPECT_EQ(NetChangePassword(u"new", u"tester", u"tester", TAIL), 0u);

    // Another user's record is stored by id in g_userNames. The tester's own record fills
    // g_lastUserInfo and adds nothing to g_userNames.
    ASSERT_EQ(NetGetUserInfo(10010, TAIL), 0u);
    EXPECT_EQ(Locked([] { return std::u16string(g_userNames[10010].name.data()); }), u"阿强");
    ASSERT_EQ(NetGetUserInfo(kTester, TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_lastUserInfo.userId; }), kTester);
    EXPECT_EQ(Locked([] { return g_userNames.count(kTester); }), 0u);
    // The stub has no record for 4242, so the call fails with ResUserRecordFailed.
    EXPECT_EQ(NetGetUserInfo(4242, TAIL), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResUserRecordFailed));

    ASSERT_EQ(NetGetAvatarList(TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_avatarList.count; }), 3u);
    EXPECT_EQ(NetSetAvatar(2, 0, 0, 0, 0, TAIL), 0u);
    // g_userNames is cleared here because the fixture's TearDown does not clear it.
    Locked([] {
        g_userNames.clear();
        return 0;
    });
}

TEST_F(Lobby, EnterListCreateSitChatAndLeave) {
    ASSERT_EQ(Enter(201), 0u);
    EXPECT_EQ(LobbyPage(), u"");

    // The default list holds two rooms. Row 1 is room 4002, and the kind of row 2 is 0.
    ASSERT_EQ(NetGetRoomList(0, 0, TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_roomListTotal; }), 2u);
    EXPECT_EQ(Locked([] { return g_roomList[1].room.roomId; }), 4002u);
    EXPECT_EQ(Locked([] { return std::u16string(g_roomList[1].room.name); }), u"高手房");
    EXPECT_EQ(Locked([] { return g_roomList[2].kind; }), 0);
    // A second argument of 2 fills the rows as entries instead. The first entry is 9001, the id
    // the matching test joins.
    ASSERT_EQ(NetGetRoomList(0, 2, TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_roomList[0].entry.entryId; }), 9001u);
    ASSERT_EQ(NetGetUserList(0, TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_userList.userIds[0]; }), kTester);

    // The stub gives the new room id 5001 and puts its creator in seat 0.
    ASSERT_EQ(NetCreateRoom(u"我的房间", 0, 4, TAIL), 0u);
    EXPECT_EQ(Locked([] { return int32_t(g_roomId); }), 5001);
    EXPECT_EQ(Locked([] { return int32_t(g_ownSeat); }), 0);
    // A fresh four-seat room has four open seats, one occupied seat and none ready, until the
    // ready call below.
    ASSERT_EQ(NetGetRoomSeats(TAIL), 0u);
    EXPECT_EQ(Locked([] { return int(g_roomSeatCount); }), 4);
    EXPECT_EQ(Locked([] { return int(g_openSeats); }), 4);
    EXPECT_EQ(Locked([] { return int(g_occupiedSeats); }), 1);
    EXPECT_EQ(Locked([] { return int(g_readySeats); }), 0);
    ASSERT_EQ(NetSetReady(TAIL), 0u);
    EXPECT_EQ(Locked([] { return int(g_readySeats); }), 1);
    // The room stamp from the last seat reply is passed back as NetChangeSeat's third argument.
    const uint32_t stamp = Locked([] { return g_roomStamp; });
    ASSERT_EQ(NetChangeSeat(3, 1, stamp, TAIL), 0u);  // close the last seat
    EXPECT_EQ(Locked([] { return g_seatChange.status; }), 1u);
    EXPECT_EQ(Locked([] { return int(g_openSeats); }), 3);

    // Room chat: the own line shows at once, the next sync brings the server's copy and
    // acknowledges the own line, which goes.
    ASSERT_EQ(NetSendRoomChat(u"大家好", TAIL), 0u);
    // Before the sync, the own line shows without a sender name.
    EXPECT_EQ(RoomPage(), u"大家好\n");
    ASSERT_EQ(NetSyncRoomChat(TAIL), 0u);
    EXPECT_EQ(RoomPage(), u"tester: 大家好\n");
    EXPECT_EQ(LastBody(MsgRoomChatSync), WireBytes().u32(0).b);
    ASSERT_EQ(NetSyncRoomChat(TAIL), 0u);
    EXPECT_EQ(LastBody(MsgRoomChatSync), WireBytes().u32(1).b);
    EXPECT_EQ(RoomPage(), u"tester: 大家好\n");

    // Lobby chat whose reply comes too late: a note replaces the line, and the
    // acknowledgement in the next sync removes the note.
    stub::Rule late;
    // The 60 s delay is far beyond the 300 ms timeout given to the call, so it returns 1 with
    // ResNetTimeout.
    late.delayMs = 60000;
    server.SetRule(MsgLobbyChat, late);
    EXPECT_EQ(NetSendLobbyChat(u"hello", kWait, nullptr, nullptr, 0, 300), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResNetTimeout));
    EXPECT_EQ(LobbyPage(), u"[网络操作超时] \" hello\n");
    ASSERT_EQ(NetSyncLobbyChat(TAIL), 0u);
    EXPECT_EQ(LobbyPage(), u"tester: hello\n");

    // The five reports leave roundCounter at 2. The last body carries the counter as it stood
    // before that fifth reply.
    for (uint32_t state : {2u, 0u, 0u, 2u, 0u}) ASSERT_EQ(NetReportGameState(state, TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_roomGameState.roundCounter; }), 2u);
    EXPECT_EQ(LastBody(MsgGameState), WireBytes().u32(1).u32(0).b) << "the count before the last reply";

    const uint64_t list64[] = {1, 2, 3, 4};
    const uint32_t list32[] = {1, 2, 3, 4};
    // Kind 1 for four players needs both lists and no matrix. The stub answers with status 2 and a
    // gold balance of 1100.
    ASSERT_EQ(NetUploadMatchStats(1, 4, nullptr, list64, list32, TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_matchStatsReply.status; }), 2);
    EXPECT_EQ(Locked([] { return g_matchStatsReply.balances.gold; }), 1100u);
    const uint8_t data[] = {1, 2};
    EXPECT_EQ(NetUploadGameData(0, 4, data, 2, TAIL), 0u);

    // Leaving sets the room id and password back to -1. The stub drops the now empty room 5001, so
    // the list is back to two rooms.
    ASSERT_EQ(NetLeaveRoom(TAIL), 0u);
    EXPECT_EQ(Locked([] { return int32_t(g_roomId); }), -1);
    EXPECT_EQ(Locked([] { return int32_t(g_roomPassword); }), -1);
    ASSERT_EQ(NetGetRoomList(0, 0, TAIL), 0u);
    EXPECT_EQ(Locked([] { return g_roomListTotal; }), 2u) << "the empty room is gone";
    EXPECT_EQ(NetCancelReady(TAIL), 1u) << "no longer in a room";
}

TEST_F(Lobby, JoinWithPasswordsAndAutomaticMatching) {
    ASSERT_EQ(Enter(201), 0u);
    // A wrong password is refused with ResBadRoomPassword and leaves the player outside any room.
    EXPECT_EQ(NetJoinRoom(4002, 1, TAIL), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResBadRoomPassword));
    EXPECT_EQ(Locked([] { return int32_t(g_roomId); }), -1);
    // Room 4999 does not exist in the stub, so the join fails with ResRoomFullOrMissing.
    EXPECT_EQ(NetJoinRoom(4999, kNoRoomPassword, TAIL), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResRoomFullOrMissing));
    // The right password is kept in g_roomPassword. The player takes seat 1 because the room's
    // first seat is already occupied.
    ASSERT_EQ(NetJoinRoom(4002, 1234, TAIL), 0u);
    EXPECT_EQ(Locked([] { return int32_t(g_roomId); }), 4002);
    EXPECT_EQ(Locked([] { return int32_t(g_roomPassword); }), 1234);
    EXPECT_EQ(Locked([] { return int32_t(g_ownSeat); }), 1);
    EXPECT_EQ(Locked([] { return int(g_roomSeatCount); }), 4);
    ASSERT_EQ(NetGetRoomSeats(TAIL), 0u);
    EXPECT_EQ(Locked([] { return int(g_occupiedSeats); }), 2);

    // Joining matching leaves status 0. The first report adds candidate 10010 and keeps status 0.
    ASSERT_EQ(NetAutoMatchJoin(9001, TAIL), 0u);
    EXPECT_EQ(Locked([] { return int(g_autoMatch.status); }), 0);
    const uint32_t ids[] = {10010};
    const uint16_t rtts[] = {25};
    ASSERT_EQ(NetAutoMatchReport(1, ids, rtts, TAIL), 0u);
    EXPECT_EQ(Locked([] { return int(g_autoMatch.status); }), 0);
    EXPECT_EQ(Locked([] { return g_autoMatch.candidateCount; }), 1u);
    EXPECT_EQ(Locked([] { return g_autoMatch.candidates[0].candidateId; }), 10010u);
    // The second identical report completes the match: status 1 and a place in room 5001, seat 0,
    // with no password.
    ASSERT_EQ(NetAutoMatchReport(1, ids, rtts, TAIL), 0u);
    EXPECT_EQ(Locked([] { return int(g_autoMatch.status); }), 1);
    EXPECT_EQ(Locked([] { return int32_t(g_roomId); }), 5001);
    EXPECT_EQ(Locked([] { return int32_t(g_roomPassword); }), -1);
    EXPECT_EQ(Locked([] { return int32_t(g_ownSeat); }), 0);
    EXPECT_EQ(Locked([] { return int(g_occupiedSeats); }), 2);
    // Leaving matching keeps status 1. The server no longer knows the matching, so the next report
    // is refused and sets status 255.
    ASSERT_EQ(NetAutoMatchLeave(TAIL), 0u);
    EXPECT_EQ(Locked([] { return int(g_autoMatch.status); }), 1);
    EXPECT_EQ(NetAutoMatchReport(1, ids, rtts, TAIL), 1u) << "the server forgot the matching";
    EXPECT_EQ(Locked([] { return int(g_autoMatch.status); }), 255);
}

}  // namespace
