// The lobby's window-free logic: the room ping table, the failure countdown, pages, the
// chat pager and unread tails, the list cells, the notice text and the exchange amount.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/Fields.h"
#include "ui/ChatPager.h"
#include "ui/lobby/ChannelModel.h"

namespace {

TEST(PingTable, SlotsAreTakenFreedAndReusedByRoom) {
    ClearPingTable();
    // Slots are handed out in order, slot n to room 100 + n. Once all kPingSlots are taken, a
    // further room gets -1.
    for (uint32_t room = 0; room < kPingSlots; ++room) EXPECT_EQ(AllocPingSlot(100 + room), int(room));
    EXPECT_EQ(AllocPingSlot(999), -1) << "a full table skips the ping";
    EXPECT_EQ(GetRoomPing(100), -1) << "a pending slot has no time yet";
    EXPECT_EQ(FindOrAllocPingSlot(100), -1) << "pending slots are not found as measured";

    {
        // Answers are written under PingTableLock, because the table is shared with the network
        // layer.
        std::lock_guard<std::mutex> lock(PingTableLock());
        g_roomPingState[0] = 42;  // the answer, as the network layer stores it
        g_roomPingState[1] = 7;
    }
    EXPECT_EQ(GetRoomPing(100), 42);
    EXPECT_EQ(FindOrAllocPingSlot(100), 0);

    // Room 101 left the page: its measured slot is freed; pending slots stay.
    const uint32_t shown[] = {100, 0xFFFFFFFFu, 102};
    // Rooms 100 and 102 are shown and room 101 is not. Its measured slot 1 is freed, while slot 2,
    // still pending for room 102, stays. The next allocation reuses slot 1.
    PrunePingTable(shown, 3);
    EXPECT_EQ(GetRoomPing(101), -1);
    EXPECT_EQ(GetRoomPing(100), 42);
    EXPECT_EQ(g_roomPingState[2], kPingPending);
    EXPECT_EQ(AllocPingSlot(555), 1);
}

TEST(PingTable, AFailedPingFreesOnlyAnUnansweredSlot) {
    ClearPingTable();
    const int slot = AllocPingSlot(7);
    // The context is a 4-byte length, a 4-byte result handle, then the address of the slot's
    // state.
    std::vector<uint8_t> context = PingContext(slot);
    ASSERT_EQ(context.size(), 4 + 4 + sizeof(uintptr_t));
    EXPECT_NE(GetU32(context.data() + 4), 0u) << "a result handle for the network layer";
    uintptr_t address = 0;
    std::memcpy(&address, context.data() + 8, sizeof address);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(&g_roomPingState[slot]));

    // A success leaves the slot pending; a failure frees only a slot still pending.
    OnRoomPingDone(0, context.data());
    EXPECT_EQ(g_roomPingState[slot], kPingPending) << "success leaves the answer to the network layer";
    OnRoomPingDone(1, context.data());
    EXPECT_EQ(g_roomPingState[slot], kPingFree);

    // A slot that already holds a time keeps it when a late failure arrives.
    const int measured = AllocPingSlot(8);
    g_roomPingState[measured] = 12;
    OnRoomPingDone(1, PingContext(measured).data());
    EXPECT_EQ(g_roomPingState[measured], 12);

    // A context naming no slot of the table writes nothing.
    int32_t other = -2;
    // This context is built by hand with handle 0 and the address of a local outside the table;
    // the failure must not write through it.
    uint8_t forged[4 + 4 + sizeof(uintptr_t)];
    PutU32(forged, 4 + sizeof(uintptr_t));
    PutU32(forged + 4, 0);
    const uintptr_t otherAddress = reinterpret_cast<uintptr_t>(&other);
    std::memcpy(forged + 8, &otherAddress, sizeof otherAddress);
    OnRoomPingDone(1, forged);
    EXPECT_EQ(other, -2);
}

TEST(FailureCountdown, FifteenFailuresEndItChatSendFailuresDoNotCountSuccessRestarts) {
    int32_t c = kLobbyFailCountdown;
    // 14 failures take the count to 1, so it starts at 15. Codes 0x2105 and 0x2305 leave it
    // unchanged, a success restores the start, and 0x2101 ends it at 0.
    for (int i = 0; i < 14; ++i) c = CountdownAfter(c, 1, 0x0100);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(CountdownAfter(c, 1, 0x2105), 1) << "a refused lobby chat send (0x2005 family)";
    EXPECT_EQ(CountdownAfter(c, 1, 0x2305), 1);
    EXPECT_EQ(CountdownAfter(c, 0, 0), kLobbyFailCountdown);
    EXPECT_EQ(CountdownAfter(c, 1, 0x2101), 0);
    // The restarted value allows five failures: one failure takes it to 4.
    EXPECT_EQ(CountdownAfter(kLobbyFailCountdownRestarted, 1, 0x0100), 4);
}

TEST(Pages, LastPageAndTexts) {
    struct Case {
        int32_t total, perPage, last;
    } cases[] = {{0, 10, 0}, {1, 10, 0}, {10, 10, 0}, {11, 10, 1}, {25, 12, 2}, {-5, 10, 0}};
    for (const Case& c : cases) EXPECT_EQ(LastPageOf(c.total, c.perPage), c.last) << c.total;
    // PageText shows 1-based numbers padded to three places, or unpadded with false.
    EXPECT_EQ(PageText(0, LastPageOf(0, 10)), "  1/  1");
    EXPECT_EQ(PageText(1, 2, false), "2/3");
}

TEST(LobbyChatPager, PagesFromNewestAndBack) {
    // One page: both ways stay on the newest.
    EXPECT_EQ(ChatPageBack(-1, 1), -1);
    EXPECT_EQ(ChatPageOn(-1, 1), -1);
    EXPECT_EQ(ChatPageBack(-1, 0), -1);
    EXPECT_EQ(ChatPageNumberText(-1, 1), "  1/  1");
    // Three pages.
    int32_t shown = ChatPageBack(-1, 3);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ChatPageNumberText(shown, 3), "  2/  3");
    shown = ChatPageBack(shown, 3);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(ChatPageBack(shown, 3), 0) << "the oldest page stays";
    shown = ChatPageOn(shown, 3);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(ChatPageOn(shown, 3), -1) << "the page before the newest returns to following";
    EXPECT_EQ(ChatPageNumberText(-1, 3), "  3/  3");

    EXPECT_FALSE(ChatSendLengthOk(0));
    EXPECT_TRUE(ChatSendLengthOk(1));
    EXPECT_TRUE(ChatSendLengthOk(99));
    EXPECT_FALSE(ChatSendLengthOk(100));

    // 95 yields the third argument, 150, while 90 comes back unchanged.
    EXPECT_EQ(ChatFollowScroll(95, 100, 150), 150);
    EXPECT_EQ(ChatFollowScroll(90, 100, 150), 90);
}

TEST(ChatTails, ShortTextsCompareWholeLongOnesByTheirLast31Characters) {
    // Texts up to 31 characters are compared whole, so one added character counts as a change.
    RememberChatTail(u"short", 0);
    EXPECT_FALSE(ChatTailChanged(u"short", 0));
    EXPECT_TRUE(ChatTailChanged(u"short!", 0));
    // With 41 characters, putting text in front keeps the last 31 unchanged, while appending one
    // changes them.
    const std::u16string page = u"0123456789" u"abcdefghijklmnopqrstu" u"VWXYZ12345";  // 41 characters
    RememberChatTail(page.c_str(), 1);
    EXPECT_FALSE(ChatTailChanged((u"older lines " + page).c_str(), 1)) << "only the tail counts";
    EXPECT_TRUE(ChatTailChanged((page + u"x").c_str(), 1));
    EXPECT_FALSE(ChatTailChanged(u"short", 0)) << "the slots are separate";
}

// Builds a room with a fixed name, subtitle and tag. 8 and 6 bytes copy three and two characters
// with the char16_t terminator, and the zeroed record ends the tag.
RoomFields Room(uint8_t flags, uint8_t players, uint8_t seats) {
    RoomFields r{};
    std::memcpy(r.name, u"快来玩", 8);
    std::memcpy(r.subtitle, u"新手", 6);
    r.roomFlags = flags;
    r.playerCount = players;
    r.seatCount = seats;
    r.tag[0] = u'v';
    r.tag[1] = u'1';
    return r;
}

TEST(ListCells, RoomAndQuickMatchRows) {
    auto cells = RoomRowCells(Room(0, 1, 2), -1, u"本机");
    EXPECT_EQ(cells[0], u8"快来玩");
    EXPECT_EQ(cells[1], u8"等待[1/2]");
    EXPECT_EQ(cells[2], u8"[v1]本机");
    EXPECT_EQ(cells[3], u8"新手");
    // No ping (-1) shows '?'; a ping of 35 is right-aligned in five places.
    EXPECT_EQ(cells[4], "    ? ms");
    EXPECT_EQ(RoomRowCells(Room(2 | 8 | 1 | 4, 2, 4), 35, u"")[1], u8"开始[2/4]*c");
    EXPECT_EQ(RoomRowCells(Room(8, 2, 4), 35, u"")[1], u8"准备[2/4]");
    EXPECT_EQ(RoomRowCells(Room(0, 2, 4), 35, u"")[4], "   35 ms");
    // 100 three-byte characters are cut so the cell holds the 4-byte "[v1]" and 59 of them: 63
    // characters.
    EXPECT_EQ(RoomRowCells(Room(0, 1, 2), 0, std::u16string(100, u'地'))[2].size(), 4 + 59 * 3u)
        << "the host cell holds at most 63 characters";

    // Entry {9001, 4, 1} shows its 4 players and reads open; flag 2 switches to the ranked name
    // and closed.
    MatchEntryFields quick{9001, 4, 1};
    auto q = QuickMatchCells(quick);
    EXPECT_EQ(q[0], u8"[4人]速配");
    EXPECT_EQ(q[1], u8"开放中");
    EXPECT_EQ(q[3], "SYS");
    quick.entryFlags = 2;
    EXPECT_EQ(QuickMatchCells(quick)[0], u8"段位赛");
    EXPECT_EQ(QuickMatchCells(quick)[1], u8"已关闭");

    EXPECT_EQ(UserLineText(u"v1", u"阿强", 10010), u8"[v1]阿强(10010)");
}

TEST(ListCells, ReplayRowsTooltipsAndLengths) {
    WatchEntry e{};
    std::memcpy(e.title, u"拳皇", 6);
    std::memcpy(e.label, u"KOF", 8);
    std::memcpy(e.playerNames[0], u"甲", 4);
    e.playerValues[0] = 11;
    e.playerValues[1] = 12;
    e.playerCount = 2;
    e.watchId = 77;
    // 216000 reads as 1:0:0 and 3599 below as 0:0:59, i.e. 60 units a second: 216000 / 60 = 3600
    // s.
    e.startValue = 216000;
    auto cells = ReplayRowCells(e);
    EXPECT_EQ(cells[0], u8"甲");
    EXPECT_EQ(cells[1], "-XXXX-");
    // The label is right-aligned in five places.
    EXPECT_EQ(cells[2], "[  KOF]:[ 1: 0: 0]");
    EXPECT_EQ(cells[3], u8"进行中");
    EXPECT_EQ(cells[4], "77");
    EXPECT_EQ(cells[5], u8"拳皇");
    EXPECT_EQ(ReplayTooltip(e), u8"[1]甲(11)\n[X]-XXXX-\n");
    EXPECT_EQ(ReplayLengthText(u"", 3599), "[     ]:[ 0: 0:59]");

    // Three players show "->...<-", and watchValue3 of 1 shows ended.
    e.playerCount = 3;
    e.watchValue3 = 1;
    std::memcpy(e.playerNames[1], u"乙", 4);
    cells = ReplayRowCells(e);
    EXPECT_EQ(cells[1], "->...<-");
    EXPECT_EQ(cells[3], u8"已结束");
    e.playerCount = 1000;  // more than the record holds
    EXPECT_NO_FATAL_FAILURE(ReplayTooltip(e));
}

TEST(Notice, TextAfterTheMarkerWithLineBreaks) {
    std::string text = "kept";
    EXPECT_FALSE(ParseNoticeBody("no marker here", &text));
    EXPECT_EQ(text, "kept");
    // Literal backslash-n pairs become line breaks; an empty body after the marker is accepted.
    ASSERT_TRUE(ParseNoticeBody("before notice=one\\ntwo\\n\\nthree", &text));
    EXPECT_EQ(text, "one\ntwo\n\nthree");
    ASSERT_TRUE(ParseNoticeBody("notice=", &text));
    EXPECT_EQ(text, "");
    // "a\\nb" keeps its first backslash and breaks on the following pair; a later marker stays as
    // text.
    ASSERT_TRUE(ParseNoticeBody("notice=a\\\\nb notice=c", &text));
    EXPECT_EQ(text, "a\\\nb notice=c") << "only the first marker counts";
}

TEST(Exchange, AnswersAgainstTheBalance) {
    const uint64_t balance = 500;
    struct Case {
        const char16_t* answer;
        bool ok;
    } cases[] = {{u"500", true}, {u"1", true},   {u"501", false}, {u"0", false},
                 {u"-1", false}, {u"a", false},  {u"", false},    {u"12a", false},
                 {u"999999999999999", false}};
    // Accepted answers lie between 1 and the balance. Zero, negatives, letters, empty text and
    // amounts above the balance are refused.
    for (const Case& c : cases)
        EXPECT_EQ(ExchangeAmountOk(ParseExchangeAmount(c.answer), balance), c.ok)
            << std::string(c.answer, c.answer + std::char_traits<char16_t>::length(c.answer));
    // 15 digits are read whole as a 64-bit number, not wrapped into 32 bits.
    EXPECT_EQ(ParseExchangeAmount(u"999999999999999"), 999999999999999LL);
    EXPECT_TRUE(ExchangeAmountOk(ParseExchangeAmount(u"999999999999999"), 999999999999999ULL));
    // 4294967297 is 2^32 + 1; cut to 32 bits it would be 1, but here it is compared whole against
    // 5000000000.
    EXPECT_TRUE(ExchangeAmountOk(ParseExchangeAmount(u"4294967297"), 5000000000ULL));
    EXPECT_EQ(ParseExchangeAmount(u"1234567890123456"), -1) << "more than the field's 15 digits";
    EXPECT_EQ(ParseExchangeAmount(nullptr), -1);
}

}  // namespace
