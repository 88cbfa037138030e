#include "net/ReplyRecords.h"

#include <algorithm>
#include <cstring>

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
std::map<uint32_t, std::array<char16_t, 20>> g_userNames;
AvatarList g_avatarList;

WatchList g_watchList;
WatchEntry g_watchEntry;
StreamBlock g_streamBlock;
StreamBlock g_streamSegment;
StreamBlock g_peerReplyBlock;
uint8_t g_peerReplyStreamId[16];
PeerBlockSlot g_peerBlockRing[kPeerBlockRingSlots];
uint32_t g_peerBlockRingPos;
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

uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | uint64_t(GetU32(p + 4)) << 32; }

// Reads fixed-size fields in order and remembers whether the body held them all. Once a
// read runs past the end every later read gives zero, so a decoder checks ok() once.
class Fields {
public:
    Fields(const uint8_t* pos, size_t avail) : pos_(pos), avail_(avail) {}

    bool ok() const { return ok_; }
    size_t used() const { return used_; }
    const uint8_t* at() const { return pos_ + used_; }
    size_t left() const { return ok_ ? avail_ - used_ : 0; }

    uint8_t u8() { return Take(1) ? pos_[used_ - 1] : 0; }
    uint16_t u16() { return Take(2) ? GetU16(pos_ + used_ - 2) : 0; }
    uint32_t u32() { return Take(4) ? GetU32(pos_ + used_ - 4) : 0; }
    uint64_t u64() { return Take(8) ? GetU64(pos_ + used_ - 8) : 0; }
    // An IPv4 address keeps its bytes in network order, as a socket address holds it.
    uint32_t address() {
        uint32_t a = 0;
        if (Take(4)) std::memcpy(&a, pos_ + used_ - 4, 4);
        return a;
    }
    void bytes(uint8_t* out, size_t n) {
        if (Take(n)) std::memcpy(out, pos_ + used_ - n, n);
    }
    void text(char16_t* field, size_t units) {
        size_t n = 0;
        if (ok_ && DecodeWideText(at(), left(), field, units, &n) == 0)
            used_ += n;
        else
            ok_ = false;
    }
    void field(char16_t* out, size_t units) {
        if (ok_ && DecodeWideField(at(), left(), out, units) == 0)
            used_ += units * 2;
        else
            ok_ = false;
    }
    // Moves on by a decoder's own wire length.
    void skip(size_t n) { Take(n); }
    template <typename Rec>
    void record(uint32_t (*decode)(const uint8_t*, size_t, Rec*, size_t*), Rec* rec) {
        size_t n = 0;
        if (ok_ && decode(at(), left(), rec, &n) == 0)
            used_ += n;
        else
            ok_ = false;
    }

private:
    bool Take(size_t n) {
        if (!ok_ || n > avail_ - used_) {
            ok_ = false;
            return false;
        }
        used_ += n;
        return true;
    }

    const uint8_t* pos_;
    size_t avail_;
    size_t used_ = 0;
    bool ok_ = true;
};

template <typename Rec>
uint32_t Finish(const Fields& f, Rec* rec, size_t* length) {
    if (!f.ok()) {
        std::memset(static_cast<void*>(rec), 0, sizeof(Rec));
        if (length) *length = 0;
        return 1;
    }
    if (length) *length = f.used();
    return 0;
}

}  // namespace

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
        size_t keep = std::min(chars, units - 1);
        for (size_t i = 0; i < keep; ++i) field[i] = char16_t(GetU16(pos + i * 2));
        std::fill(field + keep, field + units, u'\0');
    }
    if (length) *length = (chars + 1) * 2;
    return 0;
}

uint32_t DecodeWideField(const uint8_t* pos, size_t avail, char16_t* field, size_t units) {
    if (units == 0) return 0;
    if (avail < units * 2) {
        std::fill(field, field + units, u'\0');
        return 1;
    }
    for (size_t i = 0; i < units; ++i) field[i] = char16_t(GetU16(pos + i * 2));
    field[units - 1] = 0;
    return 0;
}

uint32_t DecodeCaptchaBitmap(const uint8_t* pos, size_t avail, VerifyChallenge* rec,
                             size_t* length) {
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
    std::memset(rec, 0, sizeof *rec);
    Fields f(pos, avail);
    rec->kind = f.u32();
    if (rec->kind == VerifyCode) {
        rec->code = f.u32();
    } else if (rec->kind == VerifyPicture) {
        f.record(DecodeCaptchaBitmap, rec);
    }
    return Finish(f, rec, length);
}

uint32_t DecodeChannelInfo(const uint8_t* pos, size_t avail, ChannelInfo* rec, size_t* length) {
    Fields f(pos, avail);
    rec->kind = f.u8();
    rec->stakePerRound = f.u32();
    rec->value5 = f.u32();
    rec->value9 = f.u32();
    rec->taxPercent = f.u8();
    rec->value14 = f.u32();
    rec->value18 = f.u64();
    rec->roomSize = std::clamp<uint8_t>(f.u8(), 2, 8);
    rec->value27 = f.u64();
    return Finish(f, rec, length);
}

uint32_t DecodeChannelEntry(const uint8_t* pos, size_t avail, ChannelEntry* row, size_t* length) {
    std::memset(row, 0, sizeof *row);
    Fields f(pos, avail);
    row->gameId = f.u32();
    row->serverAddress = f.address();
    row->serverPort = f.u16();
    row->channelId = f.u32();
    row->counter1 = f.u16();
    row->counter2 = f.u16();
    f.text(row->name, std::size(row->name));
    return Finish(f, row, length);
}

uint32_t DecodeRoomEntry(const uint8_t* pos, size_t avail, RoomEntry* row, size_t* length) {
    std::memset(row, 0, sizeof *row);
    Fields f(pos, avail);
    uint8_t kind = f.u8();
    if (kind == RoomEntryRoom) {
        row->kind = kind;
        RoomFields& r = row->room;
        r.roomId = f.u32();
        f.text(r.name, std::size(r.name));
        r.roomFlags = f.u8();
        r.hostAddress = f.address();
        r.value16 = int16_t(f.u16());
        f.text(r.subtitle, std::size(r.subtitle));
        r.value32a = f.u32();
        r.seatCount = f.u8();
        r.playerCount = f.u8();
        r.tag[0] = char16_t(f.u16());
        r.tag[1] = char16_t(f.u16());
        r.value32b = f.u32();
    } else if (kind == RoomEntryMatch) {
        row->kind = kind;
        row->entry.entryId = f.u32();
        row->entry.entryPlayers = f.u32();
        row->entry.entryFlags = f.u32();
    }
    return Finish(f, row, length);
}

uint32_t DecodeUserListPage(const uint8_t* pos, size_t avail, UserListPage* page, size_t* length) {
    Fields f(pos, avail);
    for (auto& name : page->names) f.field(name, std::size(name));
    for (auto& id : page->userIds) id = f.u32();
    for (auto& tag : page->tags) {
        tag[0] = char16_t(f.u16());
        tag[1] = char16_t(f.u16());
    }
    page->total = f.u32();
    return Finish(f, page, length);
}

uint32_t DecodeRoomSeat(const uint8_t* pos, size_t avail, RoomSeat* seat, size_t* length) {
    std::memset(seat, 0, sizeof *seat);
    Fields f(pos, avail);
    f.field(seat->name, std::size(seat->name));
    seat->userId = f.u32();
    seat->seatFlags = f.u8();
    seat->tag[0] = char16_t(f.u16());
    seat->tag[1] = char16_t(f.u16());
    seat->address = f.address();
    seat->port = f.u16();
    seat->serverPing = f.u32();
    return Finish(f, seat, length);
}

uint32_t DecodeAvatarStyle(const uint8_t* pos, size_t avail, AvatarStyle* rec, size_t* length) {
    Fields f(pos, avail);
    rec->styleKind = f.u8();
    rec->style1 = f.u16();
    rec->style2 = f.u16();
    rec->style3 = f.u16();
    return Finish(f, rec, length);
}

uint32_t DecodeCoinRecord(const uint8_t* pos, size_t avail, CoinRecord* rec, size_t* length) {
    Fields f(pos, avail);
    rec->gold = f.u64();
    rec->balance2 = f.u64();
    return Finish(f, rec, length);
}

uint32_t DecodeLevelRecord(const uint8_t* pos, size_t avail, LevelRecord* rec, size_t* length) {
    Fields f(pos, avail);
    rec->experience = f.u64();
    rec->level = f.u32();
    f.field(rec->title, std::size(rec->title));
    rec->levelExtra = f.u32();
    return Finish(f, rec, length);
}

uint32_t DecodeGameRecord(const uint8_t* pos, size_t avail, GameRecord* rec, size_t* length) {
    Fields f(pos, avail);
    rec->recordKind = f.u16();
    rec->value2 = f.u16();
    rec->value4 = f.u16();
    rec->wins = f.u32();
    rec->losses = f.u32();
    rec->highScore = f.u64();
    rec->value22 = f.u32();
    rec->value26 = f.u32();
    return Finish(f, rec, length);
}

uint32_t DecodeUserInfo(const uint8_t* pos, size_t avail, UserInfo* rec, size_t* length) {
    std::memset(rec, 0, sizeof *rec);
    Fields f(pos, avail);
    rec->userId = f.u32();
    f.text(rec->name, std::size(rec->name));
    f.text(rec->note, std::size(rec->note));
    f.record(DecodeAvatarStyle, &rec->avatar);
    f.record(DecodeCoinRecord, &rec->balances);
    f.record(DecodeLevelRecord, &rec->level);
    f.record(DecodeGameRecord, &rec->record);
    f.text(rec->teamName, std::size(rec->teamName));
    return Finish(f, rec, length);
}

uint32_t DecodeAvatarList(const uint8_t* pos, size_t avail, AvatarList* rec, size_t* length) {
    std::memset(rec, 0, sizeof *rec);
    Fields f(pos, avail);
    uint32_t count = f.u32();
    rec->avatarListExtra = f.u32();
    // Every row the server listed must be in the body; rows past the table are read over.
    if (f.ok() && count > f.left() / (4 + kAvatarStyleWireSize)) f.skip(f.left() + 1);
    for (uint32_t i = 0; f.ok() && i < count; ++i) {
        AvatarStyle style;
        uint32_t id = f.u32();
        f.record(DecodeAvatarStyle, &style);
        if (i < kMaxAvatars) {
            rec->avatarIds[i] = id;
            rec->styles[i] = style;
        }
    }
    rec->count = std::min<uint32_t>(count, kMaxAvatars);
    return Finish(f, rec, length);
}

uint32_t DecodeWatchEntry(const uint8_t* pos, size_t avail, WatchEntry* rec, size_t* length) {
    std::memset(rec, 0, sizeof *rec);
    Fields f(pos, avail);
    f.bytes(rec->streamId, sizeof rec->streamId);
    rec->watchId = f.u32();
    f.text(rec->title, std::size(rec->title));
    uint32_t players = f.u32();
    rec->playerCount = std::min<uint32_t>(players, kWatchPlayers);
    char16_t spare[20];
    // Names past the eighth are read over; each takes at least its terminator.
    for (uint32_t i = 0; f.ok() && i < players; ++i)
        f.text(i < kWatchPlayers ? rec->playerNames[i] : spare, 20);
    if (f.ok() && players > f.left() / 4) f.skip(f.left() + 1);
    for (uint32_t i = 0; f.ok() && i < players; ++i) {
        uint32_t v = f.u32();
        if (i < kWatchPlayers) rec->playerValues[i] = v;
    }
    f.text(rec->label, std::size(rec->label));
    rec->startValue = f.u32();
    rec->watchValue3 = f.u8();
    rec->watchValue4 = f.u32();
    rec->watchValue1 = f.u32();
    rec->watchValue2 = f.u16();
    rec->watchValue5 = f.u32();
    return Finish(f, rec, length);
}

uint32_t DecodeStreamStatus(const uint8_t* pos, size_t avail, StreamStatus* rec, size_t* length) {
    Fields f(pos, avail);
    rec->broadcastPosition = f.u32();
    rec->newestSegment = f.u32();
    rec->streamState = f.u8();
    rec->watcherCount = f.u32();
    return Finish(f, rec, length);
}

uint32_t DecodePeerEntry(const uint8_t* pos, size_t avail, PeerEntry* entry, size_t* length) {
    Fields f(pos, avail);
    entry->address = f.address();
    entry->port = f.u32();
    entry->topIndex = int32_t(f.u32());
    return Finish(f, entry, length);
}

uint32_t DecodeStreamBlock(const uint8_t* pos, size_t avail, StreamBlock* rec, size_t* length) {
    Fields f(pos, avail);
    rec->index = f.u32();
    uint32_t wireLength = f.u32();
    rec->length = std::min(wireLength, kStreamBlockBytes);
    if (f.ok() && wireLength <= f.left()) std::memcpy(rec->data, f.at(), rec->length);
    f.skip(wireLength);
    return Finish(f, rec, length);
}

void ClearReplyRecords() {
    std::memset(g_versionText, 0, sizeof g_versionText);
    g_channelCount = 0;
    std::memset(g_channelTable, 0, sizeof g_channelTable);
    g_roomListTotal = 0;
    std::memset(static_cast<void*>(g_roomList), 0, sizeof g_roomList);
    std::memset(&g_userList, 0, sizeof g_userList);
    for (auto& id : g_userList.userIds) id = 0xFFFFFFFFu;
    std::memset(g_roomSeats, 0, sizeof g_roomSeats);
}
