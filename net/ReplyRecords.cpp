/*
 * Defines the global records that server replies fill, and the decoders that fill them from reply
 * bodies. Each decoder wraps the body in a BodyReader and reads its fields in wire order through
 * small helpers. A short read yields zero and leaves the reader failed, so the decoder checks only
 * once, in Finish. Finish reports the bytes used, or clears the whole record and returns 1. Texts
 * and nested records go to their own decoders at the reader's position and are then skipped by
 * their full wire length, so a cut text or capped table never shifts the fields after it.
 */
#include "net/ReplyRecords.h"

#include <algorithm>
#include <cstring>

#include "net/Fields.h"

VerifyChallenge g_verifyChallenge;

ChannelEntry g_channelTable[kMaxChannels];
uint32_t g_channelCount;
ChannelInfo g_channelInfo;
uint32_t g_setupGameHint;

RoomEntry g_roomList[kRoomListRows];
uint32_t g_roomListTotal;
UserListPage g_userList;

RoomSeat g_roomSeats[kRoomSeats];
int8_t g_roomSeatCount;
uint8_t g_occupiedSeats;
uint8_t g_readySeats;
uint8_t g_openSeats;
uint32_t g_roomStamp;

UserInfo g_lastUserInfo;
std::map<uint32_t, KnownUserName> g_userNames;
AvatarList g_avatarList;

WatchList g_watchList;
WatchEntry g_watchEntry;
StreamBlock g_streamBlock;
StreamBlock g_streamSegment;
StreamBlock g_peerReplyBlock;
uint8_t g_peerReplyStreamId[16];
PeerBlockSlot g_peerBlockRing[kPeerBlockRingSlots];
uint32_t g_peerBlockRingPos;
// Starts as "no segment, state not yet known" rather than all zero, which would read as segment 0
// in state 0 before any status reply arrives.
StreamStatus g_streamStatus = {0, 0xFFFFFFFFu, 255, 0};
PeerEntry g_peerTable[kMaxPeers];
uint32_t g_peerCount;
PeerEntry g_deadPeers[kMaxPeers];
uint32_t g_deadPeerCount;
uint32_t g_deadPeerPos;
PeerEntry g_peerReplyList[kMaxPeers];
uint32_t g_peerReplyCount;
uint8_t g_watching;
uint8_t g_currentStreamId[16];
UploadState g_uploadState;

GameEndpoint g_ownGameEndpoint;
std::map<uint32_t, GameEndpoint> g_peerEndpoints;

MatchStatsResult g_matchStatsReply;
RoomGameState g_roomGameState;
SeatChangeResult g_seatChange = {0, 0xFFFFFFFFu};
// Starts idle (255) with no candidates.
AutoMatchState g_autoMatch = {255, 0, {}};

char g_versionText[kVersionTextBytes];
uint64_t g_coinsObtained;
CoinRecord g_goldBalance;
uint32_t g_goldBalanceUserId;

std::map<uint32_t, ImContact> g_imFriends;
std::map<uint32_t, ImContact> g_imBlocked;
std::map<uint32_t, ImContact> g_imStrangers;
uint32_t g_imSendResult;
uint32_t g_imLastMessageId;
uint32_t g_imServerLastId;
uint8_t g_imSignedOn;
std::list<ImMessage> g_imMessages;
std::list<ImEvent> g_imEvents;
std::list<std::u16string> g_platformNotices;
uint8_t g_platformNoticeNew;

namespace {

// Readers over BodyReader for the forms the records use. A failed read gives zero and
// leaves the reader failed, so a decoder reads all its fields and checks once.
uint8_t U8(BodyReader& r) { uint8_t v = 0; r.U8(v); return v; }
uint16_t U16(BodyReader& r) { uint16_t v = 0; r.U16(v); return v; }
uint32_t U32(BodyReader& r) { uint32_t v = 0; r.U32(v); return v; }
uint64_t U64(BodyReader& r) { uint64_t v = 0; r.U64(v); return v; }
// An IPv4 address keeps its bytes in network order, as a socket address holds it.
uint32_t Address(BodyReader& r) {
    uint32_t a = 0;
    r.Bytes(&a, 4);
    return a;
}
// After skipping to the end, Left() is 0, so the one-byte read cannot succeed and the reader is
// left failed with nothing more to give; later reads in the decoder then yield zero.
void Fail(BodyReader& r) {
    uint8_t past;
    r.Skip(r.Left());
    r.U8(past);
}
// Advances by the text's full wire length, not by what fits: a 30-character name going into a
// 20-unit field still moves the reader 62 bytes.
void Text(BodyReader& r, char16_t* field, size_t units) {
    size_t n = 0;
    if (r.ok() && DecodeWideText(r.Here(), r.Left(), field, units, &n) == 0)
        r.Skip(uint32_t(n));
    else
        Fail(r);
}
// A fixed field always takes units * 2 bytes on the wire, for example 40 bytes for a 20-unit name,
// whatever its content.
void Field(BodyReader& r, char16_t* field, size_t units) {
    if (r.ok() && DecodeWideField(r.Here(), r.Left(), field, units) == 0)
        r.Skip(uint32_t(units * 2));
    else
        Fail(r);
}
// Runs a record decoder over the rest of the body and advances by the length it reports; a failing
// inner record fails the outer one.
template <typename Rec>
void Nested(BodyReader& r, uint32_t (*decode)(const uint8_t*, size_t, Rec*, size_t*), Rec* rec) {
    size_t n = 0;
    if (r.ok() && decode(r.Here(), r.Left(), rec, &n) == 0)
        r.Skip(uint32_t(n));
    else
        Fail(r);
}

// Bodies are datagrams, far below the 4 GiB a reader can count.
BodyReader Reader(const uint8_t* pos, size_t avail) {
    return BodyReader(pos, uint32_t(std::min<size_t>(avail, UINT32_MAX)));
}

template <typename Rec>
uint32_t Finish(const BodyReader& r, const uint8_t* start, Rec* rec, size_t* length) {
    if (!r.ok()) {
        std::memset(static_cast<void*>(rec), 0, sizeof(Rec));
        if (length) *length = 0;
        return 1;
    }
    if (length) *length = size_t(r.Here() - start);
    return 0;
}

}  // namespace

// Counts 2-byte units up to the first zero unit. The test chars * 2 + 1 < avail keeps both bytes
// of each unit in range: with avail 5, units at bytes 0-1 and 2-3 are checked, and a trailing odd
// byte is never read.
uint32_t DecodeWideText(const uint8_t* pos, size_t avail, char16_t* field, size_t units,
                        size_t* length) {
    size_t chars = 0;
    while (chars * 2 + 1 < avail && GetU16(pos + chars * 2) != 0) ++chars;
    if (chars * 2 + 1 >= avail) {  // no terminator within the body
        if (units) field[0] = 0;
        if (length) *length = 0;
        return 1;
    }
    if (units) {
        // Keeps room for the terminator: a 25-character text into 20 units keeps 19 characters
        // with field[19] zero, yet *length is still 52.
        size_t keep = std::min(chars, units - 1);
        for (size_t i = 0; i < keep; ++i) field[i] = char16_t(GetU16(pos + i * 2));
        std::fill(field + keep, field + units, u'\0');
    }
    if (length) *length = (chars + 1) * 2;
    return 0;
}

uint32_t DecodeWideField(const uint8_t* pos, size_t avail, char16_t* field, size_t units) {
    // Zero units reads nothing and succeeds.
    if (units == 0) return 0;
    if (avail < units * 2) {
        std::fill(field, field + units, u'\0');
        return 1;
    }
    for (size_t i = 0; i < units; ++i) field[i] = char16_t(GetU16(pos + i * 2));
    // Forces a terminator even when the wire filled every unit, so the last character sent is
    // dropped.
    field[units - 1] = 0;
    return 0;
}

uint32_t DecodeCaptchaBitmap(const uint8_t* pos, size_t avail, VerifyChallenge* rec,
                             size_t* length) {
    // Needs all 256 bytes; a short body clears both the bitmap and the pixels.
    if (avail < size_t(kCaptchaBitmapBytes)) {
        std::memset(rec->bitmap, 0, sizeof rec->bitmap);
        std::memset(rec->pixels, 0, sizeof rec->pixels);
        if (length) *length = 0;
        return 1;
    }
    std::memcpy(rec->bitmap, pos, kCaptchaBitmapBytes);
    for (int i = 0; i < kCaptchaPixels; ++i)
        rec->pixels[i] = (rec->bitmap[i / 8] >> (i % 8)) & 1 ? -1 : 0;
    if (length) *length = kCaptchaBitmapBytes;
    return 0;
}

uint32_t DecodeVerifyChallenge(const uint8_t* pos, size_t avail, VerifyChallenge* rec,
                               size_t* length) {
    // Clears first, so the fields of the kind not sent stay zero. Any other kind reads only its
    // 4-byte kind.
    std::memset(rec, 0, sizeof *rec);
    BodyReader f = Reader(pos, avail);
    rec->kind = U32(f);
    if (rec->kind == VerifyCode) {
        rec->code = U32(f);
    } else if (rec->kind == VerifyPicture) {
        Nested(f, DecodeCaptchaBitmap, rec);
    }
    return Finish(f, pos, rec, length);
}

// Wire layout 1+4+4+4+1+4+8+1+8 = 35 bytes.
uint32_t DecodeChannelInfo(const uint8_t* pos, size_t avail, ChannelInfo* rec, size_t* length) {
    BodyReader f = Reader(pos, avail);
    rec->kind = U8(f);
    rec->stakePerRound = U32(f);
    rec->value5 = U32(f);
    rec->value9 = U32(f);
    rec->taxPercent = U8(f);
    rec->value14 = U32(f);
    rec->value18 = U64(f);
    // An out-of-range size is pulled into 2 to 8: 0 becomes 2 and 12 becomes 8.
    rec->roomSize = std::clamp<uint8_t>(U8(f), 2, 8);
    rec->value27 = U64(f);
    return Finish(f, pos, rec, length);
}

// 18 bytes of fixed fields, then the zero-terminated name.
uint32_t DecodeChannelEntry(const uint8_t* pos, size_t avail, ChannelEntry* row, size_t* length) {
    std::memset(row, 0, sizeof *row);
    BodyReader f = Reader(pos, avail);
    row->gameId = U32(f);
    row->serverAddress = Address(f);
    row->serverPort = U16(f);
    row->channelId = U32(f);
    row->counter1 = U16(f);
    row->counter2 = U16(f);
    Text(f, row->name, std::size(row->name));
    return Finish(f, pos, row, length);
}

uint32_t DecodeRoomEntry(const uint8_t* pos, size_t avail, RoomEntry* row, size_t* length) {
    std::memset(row, 0, sizeof *row);
    BodyReader f = Reader(pos, avail);
    // For an unknown kind, nothing more is read. The cleared row keeps kind 0 (empty), and its
    // length is 1.
    uint8_t kind = U8(f);
    if (kind == RoomEntryRoom) {
        row->kind = kind;
        RoomFields& r = row->room;
        r.roomId = U32(f);
        Text(f, r.name, std::size(r.name));
        r.roomFlags = U8(f);
        r.hostAddress = Address(f);
        r.value16 = int16_t(U16(f));
        Text(f, r.subtitle, std::size(r.subtitle));
        r.value32a = U32(f);
        r.seatCount = U8(f);
        r.playerCount = U8(f);
        // Two raw units, no terminator.
        r.tag[0] = char16_t(U16(f));
        r.tag[1] = char16_t(U16(f));
        r.value32b = U32(f);
    } else if (kind == RoomEntryMatch) {
        row->kind = kind;
        row->entry.entryId = U32(f);
        row->entry.entryPlayers = U32(f);
        row->entry.entryFlags = U32(f);
    }
    return Finish(f, pos, row, length);
}

// The wire groups by column: 12 names of 40 bytes, then 12 ids, then 12 tags, then the total,
// which is 480+48+48+4 = 580 bytes.
uint32_t DecodeUserListPage(const uint8_t* pos, size_t avail, UserListPage* page, size_t* length) {
    BodyReader f = Reader(pos, avail);
    for (auto& name : page->names) Field(f, name, std::size(name));
    for (auto& id : page->userIds) id = U32(f);
    for (auto& tag : page->tags) {
        tag[0] = char16_t(U16(f));
        tag[1] = char16_t(U16(f));
    }
    page->total = U32(f);
    return Finish(f, pos, page, length);
}

// 40+4+1+4+4+2+4 = 59 bytes on the wire.
uint32_t DecodeRoomSeat(const uint8_t* pos, size_t avail, RoomSeat* seat, size_t* length) {
    std::memset(seat, 0, sizeof *seat);
    BodyReader f = Reader(pos, avail);
    Field(f, seat->name, std::size(seat->name));
    seat->userId = U32(f);
    seat->seatFlags = U8(f);
    seat->tag[0] = char16_t(U16(f));
    seat->tag[1] = char16_t(U16(f));
    seat->address = Address(f);
    seat->port = U16(f);
    seat->serverPing = U32(f);
    return Finish(f, pos, seat, length);
}

uint32_t DecodeAvatarStyle(const uint8_t* pos, size_t avail, AvatarStyle* rec, size_t* length) {
    BodyReader f = Reader(pos, avail);
    rec->styleKind = U8(f);
    rec->style1 = U16(f);
    rec->style2 = U16(f);
    rec->style3 = U16(f);
    return Finish(f, pos, rec, length);
}

uint32_t DecodeCoinRecord(const uint8_t* pos, size_t avail, CoinRecord* rec, size_t* length) {
    BodyReader f = Reader(pos, avail);
    rec->gold = U64(f);
    rec->balance2 = U64(f);
    return Finish(f, pos, rec, length);
}

uint32_t DecodeLevelRecord(const uint8_t* pos, size_t avail, LevelRecord* rec, size_t* length) {
    BodyReader f = Reader(pos, avail);
    rec->experience = U64(f);
    rec->level = U32(f);
    Field(f, rec->title, std::size(rec->title));
    rec->levelExtra = U32(f);
    return Finish(f, pos, rec, length);
}

uint32_t DecodeGameRecord(const uint8_t* pos, size_t avail, GameRecord* rec, size_t* length) {
    BodyReader f = Reader(pos, avail);
    rec->recordKind = U16(f);
    rec->value2 = U16(f);
    rec->value4 = U16(f);
    rec->wins = U32(f);
    rec->losses = U32(f);
    rec->highScore = U64(f);
    rec->value22 = U32(f);
    rec->value26 = U32(f);
    return Finish(f, pos, rec, length);
}

// Any failing part, text or nested record, fails the whole reply, and Finish then zeroes all 336
// bytes.
uint32_t DecodeUserInfo(const uint8_t* pos, size_t avail, UserInfo* rec, size_t* length) {
    std::memset(rec, 0, sizeof *rec);
    BodyReader f = Reader(pos, avail);
    rec->userId = U32(f);
    Text(f, rec->name, std::size(rec->name));
    Text(f, rec->note, std::size(rec->note));
    Nested(f, DecodeAvatarStyle, &rec->avatar);
    Nested(f, DecodeCoinRecord, &rec->balances);
    Nested(f, DecodeLevelRecord, &rec->level);
    Nested(f, DecodeGameRecord, &rec->record);
    Text(f, rec->teamName, std::size(rec->teamName));
    return Finish(f, pos, rec, length);
}

uint32_t DecodeAvatarList(const uint8_t* pos, size_t avail, AvatarList* rec, size_t* length) {
    std::memset(rec, 0, sizeof *rec);
    BodyReader f = Reader(pos, avail);
    uint32_t count = U32(f);
    rec->avatarListExtra = U32(f);
    // Every row the server listed must be in the body; rows past the table are read over.
    if (f.ok() && count > f.Left() / (4 + kAvatarStyleWireSize)) Fail(f);
    for (uint32_t i = 0; f.ok() && i < count; ++i) {
        AvatarStyle style;
        uint32_t id = U32(f);
        Nested(f, DecodeAvatarStyle, &style);
        if (i < kMaxAvatars) {
            rec->avatarIds[i] = id;
            rec->styles[i] = style;
        }
    }
    // Rows past 256 were read but not stored, so the count is capped to match.
    rec->count = std::min<uint32_t>(count, kMaxAvatars);
    return Finish(f, pos, rec, length);
}

uint32_t DecodeWatchEntry(const uint8_t* pos, size_t avail, WatchEntry* rec, size_t* length) {
    std::memset(rec, 0, sizeof *rec);
    BodyReader f = Reader(pos, avail);
    // The stream id is 16 raw bytes.
    f.Bytes(rec->streamId, sizeof rec->streamId);
    rec->watchId = U32(f);
    Text(f, rec->title, std::size(rec->title));
    uint32_t players = U32(f);
    rec->playerCount = std::min<uint32_t>(players, kWatchPlayers);
    // Receives the names past the eighth, which are decoded only to be skipped.
    char16_t spare[20];
    // Names past the eighth are read over; each takes at least its terminator.
    for (uint32_t i = 0; f.ok() && i < players; ++i)
        Text(f, i < kWatchPlayers ? rec->playerNames[i] : spare, 20);
    // Each player value is 4 bytes, so the count must fit in what is left; otherwise the reply
    // fails before the loop.
    if (f.ok() && players > f.Left() / 4) Fail(f);
    for (uint32_t i = 0; f.ok() && i < players; ++i) {
        uint32_t v = U32(f);
        if (i < kWatchPlayers) rec->playerValues[i] = v;
    }
    Text(f, rec->label, std::size(rec->label));
    // The wire order here differs from the field order in the struct.
    rec->startValue = U32(f);
    rec->watchValue3 = U8(f);
    rec->watchValue4 = U32(f);
    rec->watchValue1 = U32(f);
    rec->watchValue2 = U16(f);
    rec->watchValue5 = U32(f);
    return Finish(f, pos, rec, length);
}

uint32_t DecodeStreamStatus(const uint8_t* pos, size_t avail, StreamStatus* rec, size_t* length) {
    BodyReader f = Reader(pos, avail);
    // 4+4+1+4 = 13 bytes on the wire.
    rec->broadcastPosition = U32(f);
    rec->newestSegment = U32(f);
    rec->streamState = U8(f);
    rec->watcherCount = U32(f);
    return Finish(f, pos, rec, length);
}

uint32_t DecodePeerEntry(const uint8_t* pos, size_t avail, PeerEntry* entry, size_t* length) {
    BodyReader f = Reader(pos, avail);
    entry->address = Address(f);
    // The port is 32 bits on the wire and the index is signed, 12 bytes in all.
    entry->port = U32(f);
    entry->topIndex = int32_t(U32(f));
    return Finish(f, pos, entry, length);
}

uint32_t DecodeStreamBlock(const uint8_t* pos, size_t avail, StreamBlock* rec, size_t* length) {
    BodyReader f = Reader(pos, avail);
    rec->index = U32(f);
    uint32_t wireLength = U32(f);
    rec->length = std::min(wireLength, kStreamBlockBytes);
    // Copies only when the whole wire length is present. If it is not, the skip below fails the
    // reader. For example, a wire length of 3000 with 3000 bytes left keeps 2048 bytes, skips 3000
    // and reports a length of 3008.
    if (f.ok() && wireLength <= f.Left()) std::memcpy(rec->data, f.Here(), rec->length);
    f.Skip(wireLength);
    return Finish(f, pos, rec, length);
}

void ClearReplyRecords() {
    std::memset(g_versionText, 0, sizeof g_versionText);
    g_channelCount = 0;
    std::memset(g_channelTable, 0, sizeof g_channelTable);
    g_roomListTotal = 0;
    std::memset(static_cast<void*>(g_roomList), 0, sizeof g_roomList);
    std::memset(&g_userList, 0, sizeof g_userList);
    // After the clear, each row's user id is 0xFFFFFFFF rather than 0.
    for (auto& id : g_userList.userIds) id = 0xFFFFFFFFu;
    std::memset(g_roomSeats, 0, sizeof g_roomSeats);
}
