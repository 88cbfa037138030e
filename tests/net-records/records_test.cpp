/*
 * Tests the decoders that turn reply bodies into fixed records. Each Decode function takes the
 * bytes, their size, the record and an optional length out, and returns 0 with the number of bytes
 * consumed, or 1 with that length set to 0; where the tests check, a failed decode also leaves the
 * record all zero. Texts longer than a record's field are cut but still read over, and row counts
 * above a table are clamped, so the returned length always points at the next field. The last
 * tests cut every good body at each byte and feed random bytes, using exact-size heap buffers so
 * any read past the end is caught.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "net/ReplyRecords.h"
#include "tests/support/WireBytes.h"

namespace {

// Builds a string from a zero-terminated field, so a field the decoder left without a terminator
// would run past its end rather than compare cleanly.
std::u16string Str(const char16_t* s) { return s; }
std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

template <typename Rec>
std::unique_ptr<Rec> Fresh() {  // records are plain data; start from garbage to catch unset fields
    auto r = std::make_unique<Rec>();
    std::memset(static_cast<void*>(r.get()), 0xA5, sizeof(Rec));
    return r;
}

// Compares every byte of the object, padding included, so it passes only when a failed decode
// clears the whole record and not just the fields it reached.
template <typename Rec>
bool AllZero(const Rec& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        if (p[i]) return false;
    return true;
}

// ---- Verification challenge

TEST(VerifyChallenge, LengthFollowsTheKind) {
    // The challenge is a 4-byte kind plus extra bytes chosen by kind: 4 for kind 1, 256 for kind
    // 2, none otherwise. For example, kind 2 gives 4 + 256 = 260, and the unknown kind 0xFFFFFFFF
    // falls back to 4.
    struct Case { uint32_t kind; size_t extra; size_t length; } cases[] = {
        {0, 0, 4}, {1, 4, 8}, {2, 256, 260}, {3, 0, 4}, {0xFFFFFFFF, 0, 4}};
    for (const auto& c : cases) {
        WireBytes w;
        // The trailing value is written little-endian, so its first byte is 0xEF; finding 0xEF at
        // w.b[len] shows the returned length ends exactly where the challenge does.
        w.u32(c.kind).fill(c.extra, 0x01).u32(0xDEADBEEF);  // the next field of the reply
        auto rec = Fresh<VerifyChallenge>();
        size_t len = 99;
        ASSERT_EQ(DecodeVerifyChallenge(w.data(), w.size(), rec.get(), &len), 0u) << c.kind;
        EXPECT_EQ(len, c.length) << c.kind;
        EXPECT_EQ(rec->kind, c.kind);
        EXPECT_EQ(w.b[len], 0xEF) << "the field after the challenge starts at its length";
    }
}

TEST(VerifyChallenge, CodeAndPicture) {
    WireBytes code;
    code.u32(1).u32(4711);
    auto rec = Fresh<VerifyChallenge>();
    ASSERT_EQ(DecodeVerifyChallenge(code.data(), code.size(), rec.get()), 0u);
    EXPECT_EQ(rec->code, 4711u);
    EXPECT_EQ(rec->pixels[0], 0) << "no picture: the record is cleared";

    WireBytes pic;
    // Each bitmap bit is one pixel, taken low bit first: bit k of byte j becomes pixel j * 8 + k,
    // set to -1. Here 0x81 sets pixels 0 and 7, and 0x40 in byte 255 sets pixel 255 * 8 + 6 =
    // 2046.
    pic.u32(2).u8(0x81).fill(254, 0).u8(0x40);  // bits 0 and 7 of byte 0, bit 6 of byte 255
    ASSERT_EQ(DecodeVerifyChallenge(pic.data(), pic.size(), rec.get()), 0u);
    // The record is reused from the code case, so a code of 0 after the picture shows the decoder
    // clears the record before it fills it.
    EXPECT_EQ(rec->code, 0u);
    EXPECT_EQ(rec->bitmap[0], 0x81);
    int set = 0;
    for (int i = 0; i < kCaptchaPixels; ++i) set += rec->pixels[i] == -1;
    EXPECT_EQ(set, 3);
    EXPECT_EQ(rec->pixels[0], -1);
    EXPECT_EQ(rec->pixels[1], 0);
    EXPECT_EQ(rec->pixels[7], -1);
    EXPECT_EQ(rec->pixels[255 * 8 + 6], -1);
}

TEST(VerifyChallenge, CutShortIsRefusedAndCleared) {
    // Each body stops short of what its kind needs: a code 2 bytes short, a bitmap 1 byte short,
    // and a kind only 2 bytes long.
    WireBytes code;
    code.u32(1).u16(7);
    WireBytes pic;
    pic.u32(2).fill(255, 0xFF);
    WireBytes kindOnly;
    kindOnly.u16(0);
    for (const WireBytes* w : {&code, &pic, &kindOnly}) {
        auto rec = Fresh<VerifyChallenge>();
        size_t len = 99;
        EXPECT_EQ(DecodeVerifyChallenge(w->data(), w->size(), rec.get(), &len), 1u);
        EXPECT_EQ(len, 0u);
        EXPECT_TRUE(AllZero(*rec));
    }
}

// ---- Channels

WireBytes ChannelRow(uint32_t game, uint32_t id, uint16_t c1, uint16_t c2, const std::u16string& name) {
    // The row is game u32, address, port u16, id u32, two u16 counters and a terminated UTF-16
    // name. That makes 18 fixed bytes before the name.
    WireBytes w;
    w.u32(game).ip(10, 1, 2, 3).u16(8020).u32(id).u16(c1).u16(c2).text(name);
    return w;
}

TEST(ChannelEntry, DecodesEveryField) {
    WireBytes w = ChannelRow(77, 501, 12, 34, u"拳皇97#1");
    auto row = Fresh<ChannelEntry>();
    size_t len = 0;
    ASSERT_EQ(DecodeChannelEntry(w.data(), w.size(), row.get(), &len), 0u);
    // The name has six UTF-16 units plus a terminator, so the row length is 18 + 2 * 7 = 32.
    EXPECT_EQ(len, 18u + 2 * (6 + 1));
    EXPECT_EQ(row->gameId, 77u);
    const uint8_t addr[4] = {10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(&row->serverAddress, addr, 4), 0) << "address bytes stay in network order";
    EXPECT_EQ(row->serverPort, 8020);
    EXPECT_EQ(row->channelId, 501u);
    EXPECT_EQ(row->counter1, 12);
    EXPECT_EQ(row->counter2, 34);
    EXPECT_EQ(Str(row->name), u"拳皇97#1");
}

TEST(ChannelEntry, OverlongNameIsCutButFullyReadOver) {
    // An 80-unit name plus its terminator takes 2 * 81 bytes on the wire; the record keeps 49
    // units, and the length still covers the whole name, so the next value's low byte 0x0D sits at
    // w.b[len].
    WireBytes w = ChannelRow(1, 2, 3, 4, Repeat(u'x', 80));
    w.u32(0xCAFEF00D);
    auto row = Fresh<ChannelEntry>();
    size_t len = 0;
    ASSERT_EQ(DecodeChannelEntry(w.data(), w.size(), row.get(), &len), 0u);
    EXPECT_EQ(len, 18u + 2 * 81);
    EXPECT_EQ(Str(row->name), Repeat(u'x', 49));
    EXPECT_EQ(w.b[len], 0x0D);
}

TEST(ChannelEntry, NameWithoutTerminatorIsRefused) {
    WireBytes w;
    // The name ends on a lone odd byte with no terminator, so the row is refused.
    w.u32(1).ip(1, 2, 3, 4).u16(1).u32(2).u16(3).u16(4).u16('a').u16('b').u8('c');
    auto row = Fresh<ChannelEntry>();
    EXPECT_EQ(DecodeChannelEntry(w.data(), w.size(), row.get()), 1u);
    EXPECT_TRUE(AllZero(*row));
}

TEST(ChannelInfo, FieldsAtTheirOffsetsAndRoomSizeClamped) {
    // The room size is clamped into 2..8: 0 and 1 become 2, and 12 and 255 become 8. The value
    // fields are named after their offsets: stake at 1, tax at 13, value14 at 14, value18 at 18,
    // the room size at 26 and value27 at 27. In all, 1+4+4+4+1+4+8+1+8 = 35 bytes.
    struct Case { uint8_t wire; uint8_t stored; } cases[] = {{0, 2}, {1, 2}, {2, 2}, {5, 5}, {8, 8}, {12, 8}, {255, 8}};
    for (const auto& c : cases) {
        WireBytes w;
        w.u8(1).u32(500).u32(5).u32(9).u8(10).u32(14).u64(0x1122334455667788ull).u8(c.wire).u64(27);
        ASSERT_EQ(w.size(), kChannelInfoWireSize);
        ChannelInfo info;
        size_t len = 0;
        ASSERT_EQ(DecodeChannelInfo(w.data(), w.size(), &info, &len), 0u);
        EXPECT_EQ(len, 35u);
        EXPECT_EQ(info.roomSize, c.stored) << int(c.wire);
        EXPECT_EQ(info.kind, 1);
        EXPECT_EQ(info.stakePerRound, 500u);
        EXPECT_EQ(info.taxPercent, 10);
        EXPECT_EQ(info.value14, 14u);
        EXPECT_EQ(info.value18, 0x1122334455667788ull);
        EXPECT_EQ(info.value27, 27u);
        // One byte short of the fixed size is refused.
        EXPECT_EQ(DecodeChannelInfo(w.data(), 34, &info, &len), 1u);
    }
}

// ---- Room list rows

WireBytes RoomRow(uint32_t id, const std::u16string& name, const std::u16string& sub) {
    // The fixed parts are kind 1, id 4, flags 1, address 4, 16-bit value 2, u32 4, seat count 1,
    // player count 1, two-unit tag 4 and u32 4, for 26 bytes. The name and subtitle are added to
    // that.
    WireBytes w;
    w.u8(1).u32(id).text(name).u8(0x0A).ip(192, 168, 1, 9).u16(0xFFFE).text(sub)
        .u32(55).u8(4).u8(2).u16(u'高').u16(u'手').u32(66);
    return w;
}

TEST(RoomEntry, ThreeKindsInOneBody) {
    // The body holds, in order, an empty row (kind 0, 1 byte), a room, a kind-2 match row of 1 +
    // 12 bytes, an unknown kind that decodes as a 1-byte empty row, and a lone room kind byte with
    // nothing after it.
    WireBytes body;
    body.u8(0);
    body.append(RoomRow(900, u"房间一", u"欢迎"));
    body.u8(2).u32(31).u32(6).u32(2);
    body.u8(7);  // unknown kind: one empty byte
    body.u8(1);  // cut row at the end

    const uint8_t* p = body.data();
    size_t left = body.size();
    RoomEntry rows[5];
    size_t lens[5];
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(DecodeRoomEntry(p, left, &rows[i], &lens[i]), 0u) << i;
        p += lens[i];
        left -= lens[i];
    }
    EXPECT_EQ(DecodeRoomEntry(p, left, &rows[4], &lens[4]), 1u);

    EXPECT_EQ(rows[0].kind, RoomEntryEmpty);
    EXPECT_EQ(lens[0], 1u);

    // 26 fixed bytes, plus three name units with a terminator (2 * 4), plus two subtitle units
    // with a terminator (2 * 3).
    EXPECT_EQ(lens[1], 26u + 2 * 4 + 2 * 3);
    const RoomFields& r = rows[1].room;
    EXPECT_EQ(rows[1].kind, RoomEntryRoom);
    EXPECT_EQ(r.roomId, 900u);
    EXPECT_EQ(Str(r.name), u"房间一");
    EXPECT_EQ(r.roomFlags, 0x0A);
    const uint8_t addr[4] = {192, 168, 1, 9};
    EXPECT_EQ(std::memcmp(&r.hostAddress, addr, 4), 0);
    // 0xFFFE is read as a signed 16-bit value, giving -2.
    EXPECT_EQ(r.value16, -2);
    EXPECT_EQ(Str(r.subtitle), u"欢迎");
    EXPECT_EQ(r.value32a, 55u);
    EXPECT_EQ(r.seatCount, 4);
    EXPECT_EQ(r.playerCount, 2);
    EXPECT_EQ(r.tag[0], u'高');
    EXPECT_EQ(r.tag[1], u'手');
    EXPECT_EQ(r.value32b, 66u);

    EXPECT_EQ(rows[2].kind, RoomEntryMatch);
    EXPECT_EQ(lens[2], 13u);
    EXPECT_EQ(rows[2].entry.entryId, 31u);
    EXPECT_EQ(rows[2].entry.entryPlayers, 6u);
    EXPECT_EQ(rows[2].entry.entryFlags, 2u);

    EXPECT_EQ(rows[3].kind, RoomEntryEmpty);
    EXPECT_EQ(lens[3], 1u);
}

TEST(RoomEntry, OverlongTextsAreCut) {
    // Both texts are cut to 39 units, but the length still equals the whole row, and value32b is
    // read from its real place after the long texts.
    WireBytes w = RoomRow(1, Repeat(u'n', 100), Repeat(u's', 45));
    RoomEntry row;
    size_t len = 0;
    ASSERT_EQ(DecodeRoomEntry(w.data(), w.size(), &row, &len), 0u);
    EXPECT_EQ(len, w.size());
    EXPECT_EQ(Str(row.room.name), Repeat(u'n', 39));
    EXPECT_EQ(Str(row.room.subtitle), Repeat(u's', 39));
    EXPECT_EQ(row.room.value32b, 66u);
}

// ---- User list page

TEST(UserListPage, TwelveRowsAlwaysCarried) {
    // The page always carries 12 slots: 12 names of 20 units (480 bytes), 12 ids (48), 12 two-unit
    // tags (48) and a u32 total (4), for 580 bytes. The names are fixed-width fields, not
    // terminated texts.
    WireBytes w;
    w.field(u"alice", 20).field(u"bob", 20);
    for (int i = 2; i < 12; ++i) w.field(u"", 20);
    w.u32(7).u32(8);
    for (int i = 2; i < 12; ++i) w.u32(0);
    w.u16('V').u16('1').u16('V').u16('2');
    for (int i = 2; i < 12; ++i) w.u16(0).u16(0);
    w.u32(123);
    ASSERT_EQ(w.size(), kUserListWireSize);
    auto page = Fresh<UserListPage>();
    size_t len = 0;
    ASSERT_EQ(DecodeUserListPage(w.data(), w.size(), page.get(), &len), 0u);
    EXPECT_EQ(len, 580u);
    EXPECT_EQ(Str(page->names[0]), u"alice");
    EXPECT_EQ(Str(page->names[1]), u"bob");
    for (int i = 2; i < 12; ++i) EXPECT_EQ(page->names[i][0], 0) << i;
    EXPECT_EQ(page->userIds[1], 8u);
    EXPECT_EQ(page->tags[1][1], u'2');
    EXPECT_EQ(page->total, 123u);

    // One byte short is refused and the page zeroed, even though every name and id is present.
    EXPECT_EQ(DecodeUserListPage(w.data(), 579, page.get(), &len), 1u);
    EXPECT_TRUE(AllZero(*page));
}

TEST(UserListPage, FullWidthNameGetsATerminator) {
    WireBytes w;
    // A name filling all 20 units has no room for a terminator, so the decoder keeps 19 units and
    // ends the field there.
    w.field(Repeat(u'z', 20), 20).fill(580 - 40, 0);
    UserListPage page;
    ASSERT_EQ(DecodeUserListPage(w.data(), w.size(), &page), 0u);
    EXPECT_EQ(Str(page.names[0]), Repeat(u'z', 19));
}

// ---- Seat

TEST(RoomSeat, FieldsAtTheirOffsets) {
    // The layout is a 40-byte name field, id 4, flags 1, two-unit tag 4, address 4, port 2 and
    // ping 4, for 59 bytes.
    WireBytes w;
    w.field(u"玩家", 20).u32(4242).u8(SeatReady | SeatOwner).u16('A').u16('B')
        .ip(127, 0, 0, 1).u16(6001).u32(35);
    ASSERT_EQ(w.size(), kRoomSeatWireSize);
    RoomSeat seat;
    size_t len = 0;
    ASSERT_EQ(DecodeRoomSeat(w.data(), w.size(), &seat, &len), 0u);
    EXPECT_EQ(len, 59u);
    EXPECT_EQ(Str(seat.name), u"玩家");
    EXPECT_EQ(seat.userId, 4242u);
    EXPECT_EQ(seat.seatFlags, SeatReady | SeatOwner);
    EXPECT_EQ(seat.tag[0], u'A');
    EXPECT_EQ(seat.tag[1], u'B');
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&seat.address)[0], 127);
    EXPECT_EQ(seat.port, 6001);
    EXPECT_EQ(seat.serverPing, 35u);
}

// ---- User info and its parts

WireBytes UserInfoBody(const std::u16string& name, const std::u16string& team) {
    // An id and two texts are followed by the nested avatar, coin, level and game records and then
    // a trailing team text, each piece taken from where the previous one ended.
    WireBytes w;
    w.u32(9001).text(name).text(u"note");
    w.u8(3).u16(10).u16(20).u16(30);                                    // avatar style
    w.u64(5000).u64(6);                                                 // coins
    w.u64(123456789012ull).u32(42).field(u"大师", 20).u32(1);           // level
    w.u16(1).u16(0).u16(0).u32(10).u32(3).u64(987654321ull).u32(0).u32(0);  // game record
    w.text(team);
    return w;
}

TEST(UserInfo, DecodesNestedRecords) {
    WireBytes w = UserInfoBody(u"张三", u"战队");
    auto info = Fresh<UserInfo>();
    size_t len = 0;
    ASSERT_EQ(DecodeUserInfo(w.data(), w.size(), info.get(), &len), 0u);
    EXPECT_EQ(len, w.size());
    EXPECT_EQ(info->userId, 9001u);
    EXPECT_EQ(Str(info->name), u"张三");
    EXPECT_EQ(Str(info->note), u"note");
    EXPECT_EQ(info->avatar.styleKind, 3);
    EXPECT_EQ(info->avatar.style3, 30);
    EXPECT_EQ(info->balances.gold, 5000u);
    EXPECT_EQ(info->level.experience, 123456789012ull);
    EXPECT_EQ(info->level.level, 42u);
    EXPECT_EQ(Str(info->level.title), u"大师");
    EXPECT_EQ(info->record.recordKind, 1);
    EXPECT_EQ(info->record.wins, 10u);
    EXPECT_EQ(info->record.losses, 3u);
    EXPECT_EQ(info->record.highScore, 987654321ull);
    EXPECT_EQ(Str(info->teamName), u"战队");
}

TEST(UserInfo, OverlongTextsCutAndShortBodiesRefused) {
    // The name is cut to 19 units and the team to 59. The level record after the cut name still
    // reads 42, so the offset follows the wire text and not the stored one.
    WireBytes w = UserInfoBody(Repeat(u'a', 40), Repeat(u't', 100));
    UserInfo info;
    size_t len = 0;
    ASSERT_EQ(DecodeUserInfo(w.data(), w.size(), &info, &len), 0u);
    EXPECT_EQ(len, w.size());
    EXPECT_EQ(Str(info.name), Repeat(u'a', 19));
    EXPECT_EQ(Str(info.teamName), Repeat(u't', 59));
    EXPECT_EQ(info.level.level, 42u) << "the records after a cut name are read from the right place";

    // Dropping the final byte of the team text's terminator is enough to refuse the whole record.
    EXPECT_EQ(DecodeUserInfo(w.data(), w.size() - 1, &info, &len), 1u);
    EXPECT_TRUE(AllZero(info));
}

TEST(FixedRecords, WireSizes) {
    // A zeroed 64-byte buffer is long enough for each fixed record. The sizes follow their fields:
    // avatar 1+2+2+2 = 7, level 8+4+40+4 = 56, game 2+2+2+4+4+8+4+4 = 30, stream status 4+4+1+4 =
    // 13.
    uint8_t buf[64] = {};
    size_t len = 0;
    AvatarStyle a;
    CoinRecord c;
    LevelRecord l;
    GameRecord g;
    StreamStatus s;
    PeerEntry p;
    EXPECT_EQ(DecodeAvatarStyle(buf, 64, &a, &len), 0u);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(DecodeCoinRecord(buf, 64, &c, &len), 0u);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(DecodeLevelRecord(buf, 64, &l, &len), 0u);
    EXPECT_EQ(len, 56u);
    EXPECT_EQ(DecodeGameRecord(buf, 64, &g, &len), 0u);
    EXPECT_EQ(len, 30u);
    EXPECT_EQ(DecodeStreamStatus(buf, 64, &s, &len), 0u);
    EXPECT_EQ(len, 13u);
    EXPECT_EQ(DecodePeerEntry(buf, 64, &p, &len), 0u);
    EXPECT_EQ(len, 12u);
}

TEST(FixedRecords, StreamStatusAndPeerEntryFields) {
    WireBytes st;
    // newestSegment keeps 0xFFFFFFFF as unsigned, while the peer's topIndex below reads the same
    // bytes as signed -1.
    st.u32(600).u32(0xFFFFFFFF).u8(255).u32(17);
    StreamStatus s;
    ASSERT_EQ(DecodeStreamStatus(st.data(), st.size(), &s), 0u);
    EXPECT_EQ(s.broadcastPosition, 600u);
    EXPECT_EQ(s.newestSegment, 0xFFFFFFFFu);
    EXPECT_EQ(s.streamState, 255);
    EXPECT_EQ(s.watcherCount, 17u);

    WireBytes pe;
    pe.ip(8, 8, 4, 4).u32(8020).u32(0xFFFFFFFF);
    PeerEntry p;
    ASSERT_EQ(DecodePeerEntry(pe.data(), pe.size(), &p), 0u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&p.address)[3], 4);
    EXPECT_EQ(p.port, 8020u);
    EXPECT_EQ(p.topIndex, -1);
}

// ---- Avatar list

TEST(AvatarList, CountAboveTheTableIsCut) {
    WireBytes w;
    // Each row is 11 bytes (id 4, one byte, three u16). The table keeps 256 rows but the length
    // covers all 300, 8 + 300 * 11, so the trailing value's low byte 0x23 sits at w.b[len].
    w.u32(300).u32(1);
    for (uint32_t i = 0; i < 300; ++i) w.u32(1000 + i).u8(i).u16(i).u16(0).u16(0);
    w.u32(0xABCD0123);
    auto list = Fresh<AvatarList>();
    size_t len = 0;
    ASSERT_EQ(DecodeAvatarList(w.data(), w.size(), list.get(), &len), 0u);
    EXPECT_EQ(list->count, 256u);
    EXPECT_EQ(list->avatarIds[255], 1255u);
    EXPECT_EQ(list->styles[255].style1, 255);
    EXPECT_EQ(len, 8u + 300 * 11);
    EXPECT_EQ(w.b[len], 0x23);
}

TEST(AvatarList, CountBeyondTheBodyIsRefused) {
    WireBytes w;
    // A count of 0xFFFFFFFF cannot fit in the body, so the list is refused and its count left at
    // 0.
    w.u32(0xFFFFFFFF).u32(0).u32(1).u8(1).u16(1).u16(1).u16(1);
    AvatarList list;
    EXPECT_EQ(DecodeAvatarList(w.data(), w.size(), &list), 1u);
    EXPECT_EQ(list.count, 0u);
}

// ---- Watch entry

WireBytes WatchBody(uint32_t players, const std::u16string& title) {
    // The layout is a 16-byte stream id, the watch id, a title, a player count, that many names
    // and then that many values, a label, and trailing values in the order u32, u8, u32, u32, u16,
    // u32.
    WireBytes w;
    for (int i = 0; i < 16; ++i) w.u8(0xF0 + i);
    w.u32(321).text(title).u32(players);
    for (uint32_t i = 0; i < players; ++i) w.text(u"p" + std::u16string(1, char16_t(u'0' + i % 10)));
    for (uint32_t i = 0; i < players; ++i) w.u32(100 + i);
    w.text(u"决赛").u32(3600).u8(9).u32(44).u32(11).u16(22).u32(55);
    return w;
}

TEST(WatchEntry, WireOrderOfTheTrailingValues) {
    WireBytes w = WatchBody(2, u"KOF");
    auto e = Fresh<WatchEntry>();
    size_t len = 0;
    // The trailing values do not map in name order: wire order fills startValue, watchValue3,
    // watchValue4, watchValue1, watchValue2, then watchValue5.
    ASSERT_EQ(DecodeWatchEntry(w.data(), w.size(), e.get(), &len), 0u);
    EXPECT_EQ(len, w.size());
    EXPECT_EQ(e->streamId[0], 0xF0);
    EXPECT_EQ(e->streamId[15], 0xFF);
    EXPECT_EQ(e->watchId, 321u);
    EXPECT_EQ(Str(e->title), u"KOF");
    EXPECT_EQ(e->playerCount, 2u);
    EXPECT_EQ(Str(e->playerNames[1]), u"p1");
    EXPECT_EQ(e->playerNames[2][0], 0) << "the record is cleared first";
    EXPECT_EQ(e->playerValues[1], 101u);
    EXPECT_EQ(e->playerValues[2], 0u);
    EXPECT_EQ(Str(e->label), u"决赛");
    EXPECT_EQ(e->startValue, 3600u);
    EXPECT_EQ(e->watchValue3, 9);
    EXPECT_EQ(e->watchValue4, 44u);
    EXPECT_EQ(e->watchValue1, 11u);
    EXPECT_EQ(e->watchValue2, 22);
    EXPECT_EQ(e->watchValue5, 55u);
}

TEST(WatchEntry, MorePlayersThanEightAreReadOver) {
    // Eleven players are read over but only 8 names and values are kept; the 30-unit title keeps
    // 19 units.
    WireBytes w = WatchBody(11, Repeat(u'T', 30));
    WatchEntry e;
    size_t len = 0;
    ASSERT_EQ(DecodeWatchEntry(w.data(), w.size(), &e, &len), 0u);
    EXPECT_EQ(len, w.size());
    EXPECT_EQ(e.playerCount, 8u);
    EXPECT_EQ(Str(e.playerNames[7]), u"p7");
    EXPECT_EQ(e.playerValues[7], 107u);
    EXPECT_EQ(Str(e.title), Repeat(u'T', 19));
    EXPECT_EQ(e.watchValue5, 55u);
}

TEST(WatchEntry, HugePlayerCountIsRefused) {
    WireBytes w;
    // A count of 0x7FFFFFFF with only two names present is refused, leaving playerCount 0.
    w.fill(16, 0).u32(1).text(u"t").u32(0x7FFFFFFF).text(u"a").text(u"b");
    WatchEntry e;
    EXPECT_EQ(DecodeWatchEntry(w.data(), w.size(), &e), 1u);
    EXPECT_EQ(e.playerCount, 0u);
}

// ---- Stream block

TEST(StreamBlock, OversizeLengthKeeps2048AndReadsOverTheRest) {
    WireBytes w;
    // A length of 3000 keeps 2048 data bytes but consumes all of them: 4 + 4 + 3000 = 3008.
    w.u32(17).u32(3000);
    for (int i = 0; i < 3000; ++i) w.u8(i & 0xFF);
    w.u32(0x11223344);
    auto blk = Fresh<StreamBlock>();
    size_t len = 0;
    ASSERT_EQ(DecodeStreamBlock(w.data(), w.size(), blk.get(), &len), 0u);
    EXPECT_EQ(blk->index, 17u);
    EXPECT_EQ(blk->length, 2048u);
    EXPECT_EQ(blk->data[2047], 2047 & 0xFF);
    EXPECT_EQ(len, 3008u);
    EXPECT_EQ(w.b[len], 0x44);
}

TEST(StreamBlock, LengthPastTheBodyIsRefused) {
    WireBytes w;
    // The length says 100 but only 99 bytes follow, so the block is refused with length 0.
    w.u32(1).u32(100).fill(99, 7);
    StreamBlock blk;
    EXPECT_EQ(DecodeStreamBlock(w.data(), w.size(), &blk), 1u);
    EXPECT_EQ(blk.length, 0u);
}

// ---- Every decoder over every cut of a good body: refused, never read past the end.

struct DecoderCase {
    const char* name;
    WireBytes body;
    std::function<uint32_t(const uint8_t*, size_t, size_t*)> decode;
};

// Wraps a typed decoder into one signature, giving each call a new heap record so the cases can
// share one loop.
template <typename Rec>
std::function<uint32_t(const uint8_t*, size_t, size_t*)> With(
    uint32_t (*fn)(const uint8_t*, size_t, Rec*, size_t*)) {
    return [fn](const uint8_t* p, size_t n, size_t* len) {
        auto rec = std::make_unique<Rec>();
        return fn(p, n, rec.get(), len);
    };
}

TEST(Decoders, EveryCutBodyIsRefusedWithoutOverread) {
    WireBytes pic;
    pic.u32(2).fill(256, 0x55);
    WireBytes block;
    block.u32(1).u32(5).fill(5, 1);
    WireBytes avatars;
    avatars.u32(2).u32(0).u32(1).fill(7, 1).u32(2).fill(7, 2);
    WireBytes seat;
    seat.field(u"x", 20).fill(19, 1);
    WireBytes user;
    user.fill(580, 0);
    std::vector<DecoderCase> cases = {
        {"challenge", pic, With(DecodeVerifyChallenge)},
        {"channel", ChannelRow(1, 2, 3, 4, u"abc"), With(DecodeChannelEntry)},
        {"room", RoomRow(1, u"n", u"s"), With(DecodeRoomEntry)},
        {"seat", seat, With(DecodeRoomSeat)},
        {"userlist", user, With(DecodeUserListPage)},
        {"userinfo", UserInfoBody(u"a", u"b"), With(DecodeUserInfo)},
        {"avatars", avatars, With(DecodeAvatarList)},
        {"watch", WatchBody(3, u"t"), With(DecodeWatchEntry)},
        {"block", block, With(DecodeStreamBlock)},
    };
    for (const auto& c : cases) {
        size_t full = 0;
        // Each body must first decode to exactly its size, so every cut below truncates a valid
        // row rather than trailing bytes.
        ASSERT_EQ(c.decode(c.body.data(), c.body.size(), &full), 0u) << c.name;
        ASSERT_EQ(full, c.body.size()) << c.name;
        for (size_t cut = 0; cut < full; ++cut) {
            // A heap copy of exactly `cut` bytes, so a read past it is caught by the sanitizer.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[cut ? cut : 1]);
            std::memcpy(copy.get(), c.body.data(), cut);
            size_t len = 99;
            EXPECT_EQ(c.decode(copy.get(), cut, &len), 1u) << c.name << " cut at " << cut;
            EXPECT_EQ(len, 0u);
        }
    }
}

TEST(Decoders, RandomBytesNeverReadPastTheBody) {
    // A fixed seed makes failures repeatable. Three bytes in four are 0..5, so small counts, short
    // lengths and early terminators come up often.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 3000; ++round) {
        size_t n = rng() % 700;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
        for (size_t i = 0; i < n; ++i) buf[i] = uint8_t(rng() % 4 ? rng() % 6 : rng());
        size_t len = 0;
        // Only successful decodes are checked, since a refused decode reports length 0. The clamps
        // on count, playerCount and length are checked on every round.
        auto check = [&](uint32_t result) {
            if (result == 0) {
                EXPECT_LE(len, n);
            }
        };
        auto vc = std::make_unique<VerifyChallenge>();
        check(DecodeVerifyChallenge(buf.get(), n, vc.get(), &len));
        ChannelEntry ce;
        check(DecodeChannelEntry(buf.get(), n, &ce, &len));
        RoomEntry re;
        check(DecodeRoomEntry(buf.get(), n, &re, &len));
        auto ui = std::make_unique<UserInfo>();
        check(DecodeUserInfo(buf.get(), n, ui.get(), &len));
        auto al = std::make_unique<AvatarList>();
        check(DecodeAvatarList(buf.get(), n, al.get(), &len));
        EXPECT_LE(al->count, kMaxAvatars);
        WatchEntry we;
        check(DecodeWatchEntry(buf.get(), n, &we, &len));
        EXPECT_LE(we.playerCount, kWatchPlayers);
        auto sb = std::make_unique<StreamBlock>();
        check(DecodeStreamBlock(buf.get(), n, sb.get(), &len));
        EXPECT_LE(sb->length, kStreamBlockBytes);
    }
}

// ClearReplyRecords zeroes the tables, counts and texts, but fills the user list's ids with
// 0xFFFFFFFF rather than 0.
TEST(ReplyRecords, ClearLeavesUserIdsUnset) {
    g_channelCount = 5;
    g_channelTable[3].channelId = 9;
    std::strcpy(g_versionText, "abc");
    g_roomSeats[2].userId = 4;
    ClearReplyRecords();
    EXPECT_EQ(g_channelCount, 0u);
    EXPECT_EQ(g_channelTable[3].channelId, 0u);
    EXPECT_EQ(g_versionText[0], 0);
    EXPECT_EQ(g_roomSeats[2].userId, 0u);
    EXPECT_EQ(g_userList.userIds[11], 0xFFFFFFFFu);
}

}  // namespace
