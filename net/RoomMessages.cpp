/*
 * Builds the room and match request bodies, sends them through SendRequest and applies the
 * server's replies to shared room state. That state covers the seat list and counts, the room chat
 * store, the game state, and the seat change and match statistics results. Requests that read or
 * write shared state hold the net lock only around that access and send outside it. Bad arguments
 * are stopped before sending by storing ResBadArgument and returning 1. Handlers read into locals
 * and overwrite shared state only once the whole reply is read; otherwise they set a failure
 * status the waiting window can see.
 */
#include "net/RoomMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/LobbyMessages.h"
#include "net/MessageHandlers.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"

namespace {

// Byte offsets of the level, game and coin records in a filled match statistics reply, after its
// u16 status; a reply under 104 bytes is treated as failed before any record is decoded.
constexpr size_t kLevelAt = 2, kGameAt = 58, kCoinAt = 88;
constexpr size_t kMatchStatsReplyBytes = 104;

// Prints only when the TOLVEX_DEBUG environment variable is set.
void DebugLine(const char* utf8) {
    if (std::getenv("TOLVEX_DEBUG")) std::fputs(utf8, stderr);
}

// Puts the arguments into SendRequest's order, with the handler context before the timeout, and
// narrows the length to 32 bits.
uint32_t SendBody(uint16_t id, const void* body, size_t length, uint8_t wait, RequestCallback callback,
                  const uint8_t* context, uint32_t reserved, int32_t timeoutMs,
                  const uint8_t* handlerContext = nullptr) {
    return SendRequest(id, uint32_t(length), body, wait, callback, context, reserved, handlerContext, timeoutMs);
}

// Returns 1 like a failed request, with nothing sent.
uint32_t Refuse() {
    StoreResultCode(ResBadArgument);
    return 1;
}

// Reads the handler context as a size word followed by the chat entry and line ids that
// NetSendRoomChat packed; a null context or fewer than 8 payload bytes marks nothing.
void MarkRoomLine(const uint8_t* context, int32_t status) {
    if (!context || GetU32(context) < 8) return;
    MarkChatLineResult(GetU32(context + 4), GetU32(context + 8), status, &g_roomChatStore);
}

}  // namespace

// ---- Seat list

uint32_t DecodeRoomSeats(const uint8_t* pos, size_t avail, size_t* length) {
    // Read whole into a copy first: a cut list changes nothing.
    RoomSeat seats[kRoomSeats] = {};
    size_t at = 0;
    // Reads a u32 and advances only when 4 bytes remain; at never passes avail, so avail - at
    // cannot wrap.
    auto u32 = [&](uint32_t& v) {
        if (avail - at < 4) return false;
        v = GetU32(pos + at);
        at += 4;
        return true;
    };
    // A null buffer counts as empty, so the first read fails and 1 is returned.
    if (!pos) avail = 0;
    uint32_t n = 0, m = 0, stamp = 0;
    if (!u32(n)) return 1;
    for (uint32_t i = 0; i < n; ++i) {
        if (avail - at < 1 + kRoomSeatWireSize) return 1;
        const uint8_t index = pos[at];
        RoomSeat seat;
        size_t seatLength = 0;
        if (DecodeRoomSeat(pos + at + 1, avail - at - 1, &seat, &seatLength) != 0) return 1;
        // Rows past the kRoomSeats-th and rows naming an out-of-range seat are still stepped over,
        // which keeps the later fields aligned.
        if (i < kRoomSeats && index < kRoomSeats) seats[index] = seat;
        at += 1 + seatLength;
    }
    if (!u32(m)) return 1;
    for (uint32_t i = 0; i < m; ++i) {
        if (avail - at < 2) return 1;
        const uint8_t index = pos[at], flags = pos[at + 1];
        if (i < kRoomSeats && index < kRoomSeats) {
            // An empty-seat row clears the seat and keeps only its flags.
            seats[index] = RoomSeat{};
            seats[index].seatFlags = flags;
        }
        at += 2;
    }
    if (!u32(stamp)) return 1;

    // Shared state changes only here, after the stamp has been read, so any earlier failure leaves
    // the previous list intact.
    std::memcpy(g_roomSeats, seats, sizeof seats);
    g_roomStamp = stamp;
    // The listed rows count as seats, but never more than the room has.
    const uint64_t listed = uint64_t(n) + m;
    const size_t count = size_t(std::min<uint64_t>(listed, kRoomSeats));
    g_roomSeatCount = int8_t(count);
    uint8_t open = 0, occupied = 0, ready = 0;
    for (size_t i = 0; i < count; ++i) {
        const RoomSeat& s = g_roomSeats[i];
        // Open needs SeatOpen; occupied also needs a user id and a name; ready also needs
        // SeatReady. g_ownSeat changes only when the own user is found, otherwise it keeps its
        // value.
        if (!(s.seatFlags & SeatOpen)) continue;
        ++open;
        if (s.userId == 0 || s.name[0] == 0) continue;
        ++occupied;
        if (s.seatFlags & SeatReady) ++ready;
        if (s.userId == uint32_t(g_ownUserId.load())) g_ownSeat = int32_t(i);
    }
    g_openSeats = open;
    g_occupiedSeats = occupied;
    g_readySeats = ready;
    if (length) *length = at;
    return 0;
}

// ---- Requests

uint32_t NetSyncRoomChat(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                         int32_t timeoutMs) {
    LockNet();
    // The newest line id in the room store is read under the net lock and sent as the 4-byte body.
    const uint32_t newest = uint32_t(g_roomChatStore.lastLineId);
    UnlockNet();
    uint8_t body[4];
    PutU32(body, int32_t(newest));
    return SendBody(MsgRoomChatSync, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetSendRoomChat(const char16_t* text, uint8_t wait, RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs) {
    // Null text is sent as empty; the cut counts UTF-16 code units.
    const std::u16string cut = std::u16string(text ? text : u"").substr(0, kChatSendMaxChars);
    uint8_t body[kChatBodyMaxBytes];
    uint32_t length = 0, entry = 0, line = 0;
    LockNet();
    // Under the lock the line is added to the room store, which yields the wire body, its length
    // and the entry and line ids.
    AddOutgoingChatLine(body, &length, &entry, &line, cut.c_str(), uint32_t(g_ownUserId.load()), &g_roomChatStore);
    UnlockNet();
    uint8_t pair[8];
    PutU32(pair, int32_t(entry));
    PutU32(pair + 4, int32_t(line));
    // The entry and line ids travel in the handler context, so OnRoomChatFailed and
    // OnRoomChatTimeout can mark that same line.
    const std::vector<uint8_t> handlerContext = MakeContextBlob(pair, 8);
    return SendBody(MsgRoomChat, body, length, wait, callback, context, reserved, timeoutMs, handlerContext.data());
}

uint32_t NetReportPings(int32_t count, const uint32_t* userIds, const uint32_t* roundTrips, uint8_t wait,
                        RequestCallback callback, const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    uint32_t n = 0;
    // A bad count or a null array is not refused: a 4-byte body with count 0 is sent. With count 3
    // the body is 4 + 24 = 28 bytes, with rows at offsets 4, 12 and 20.
    if (userIds && roundTrips && count >= 0 && uint32_t(count) <= kMaxPingReportRows) n = uint32_t(count);
    uint8_t body[4 + 8 * kMaxPingReportRows];
    PutU32(body, int32_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        PutU32(body + 4 + 8 * i, int32_t(userIds[i]));
        PutU32(body + 8 + 8 * i, int32_t(roundTrips[i]));
    }
    return SendBody(MsgPingReport, body, 4 + 8 * size_t(n), wait, callback, context, reserved, timeoutMs);
}

uint32_t NetLeaveRoom(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                      int32_t timeoutMs) {
    return SendBody(MsgLeaveRoom, nullptr, 0, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetSetReady(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                     int32_t timeoutMs) {
    return SendBody(MsgSetReady, nullptr, 0, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetCancelReady(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                        int32_t timeoutMs) {
    return SendBody(MsgCancelReady, nullptr, 0, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetGetRoomSeats(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                         int32_t timeoutMs) {
    return SendBody(MsgRoomSeats, nullptr, 0, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetUploadMatchStats(int16_t kind, int32_t playerCount, const uint32_t* matrix, const uint64_t* list64,
                             const uint32_t* list32, uint8_t wait, RequestCallback callback,
                             const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // Checked before anything else, so a refused call sends nothing.
    if (playerCount < 0 || uint32_t(playerCount) > kMaxMatchPlayers) return Refuse();
    const size_t n = size_t(playerCount);
    std::vector<uint8_t> body;
    if (kind == MatchStatsMatrix) {
        if (!matrix) return Refuse();
        // Matrix body: a 6-byte header plus 2 n² words, so n = 3 gives 6 + 72 = 78 bytes. With n =
        // 0 only the header is sent, but matrix must still be non-null.
        body.resize(6 + 8 * n * n);
        for (size_t i = 0; i < 2 * n * n; ++i) PutU32(&body[6 + 4 * i], int32_t(matrix[i]));
    } else if (kind == MatchStatsLists) {
        if (!list64 || !list32) return Refuse();
        // Lists body: n u64 values, each split into low and high words for PutU64, then n u32
        // values; n = 3 gives 6 + 24 + 12 = 42 bytes.
        body.resize(6 + 12 * n);
        for (size_t i = 0; i < n; ++i) PutU64(&body[6 + 8 * i], uint32_t(list64[i]), uint32_t(list64[i] >> 32));
        for (size_t i = 0; i < n; ++i) PutU32(&body[6 + 8 * n + 4 * i], int32_t(list32[i]));
    } else {
        return Refuse();
    }
    // The header is written after the resize, so body always has room for it.
    PutU16(&body[0], kind);
    PutU32(&body[2], int32_t(n));
    return SendBody(MsgMatchStats, body.data(), body.size(), wait, callback, context, reserved, timeoutMs);
}

uint32_t NetReportGameState(uint32_t state, uint8_t wait, RequestCallback callback, const uint8_t* context,
                            uint32_t reserved, int32_t timeoutMs) {
    LockNet();
    // Sends the round counter that OnGameStateReply advances, together with the reported state.
    const uint32_t rounds = g_roomGameState.roundCounter;
    UnlockNet();
    uint8_t body[8];
    PutU32(body, int32_t(rounds));
    PutU32(body + 4, int32_t(state));
    return SendBody(MsgGameState, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetChangeSeat(uint32_t seat, uint32_t action, uint32_t roomStamp, uint8_t wait, RequestCallback callback,
                       const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    LockNet();
    // Sets status 0 with value 0xFFFFFFFF before sending, so a window polling g_seatChange sees
    // the change as under way until a handler overwrites it.
    g_seatChange = {0, 0xFFFFFFFFu};
    UnlockNet();
    uint8_t body[12];
    PutU32(body, int32_t(seat));
    PutU32(body + 4, int32_t(action));
    PutU32(body + 8, int32_t(roomStamp));
    return SendBody(MsgSeatChange, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetUploadGameData(int16_t kind, int32_t playerCount, const uint8_t* data, int32_t length, uint8_t wait,
                           RequestCallback callback, const uint8_t* context, uint32_t reserved,
                           int32_t timeoutMs) {
    if (playerCount < 0 || uint32_t(playerCount) > kMaxMatchPlayers || length < 1 || !data || kind != 0)
        return Refuse();
    std::vector<uint8_t> body;
    try {
        // length is at least 1 here, so the sum cannot wrap; a failed allocation is reported as
        // ResBufferTooSmall instead of throwing.
        body.resize(size_t(length) + 6);
    } catch (const std::bad_alloc&) {
        StoreResultCode(ResBufferTooSmall);
        return 1;
    }
    PutU16(&body[0], kind);
    PutU32(&body[2], playerCount);
    std::memcpy(&body[6], data, size_t(length));
    return SendBody(MsgGameData, body.data(), body.size(), wait, callback, context, reserved, timeoutMs);
}

// ---- Handlers

void OnRoomChatSyncReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    MergeChatReply(body, bodyLength, nullptr, &g_roomChatStore);
    ReadChatPage(-1, &g_roomChatStore);
}
void OnRoomChatFailed(uint32_t, const uint8_t* handlerContext) { MarkRoomLine(handlerContext, ChatFailed); }
void OnRoomChatTimeout(const uint8_t* handlerContext) { MarkRoomLine(handlerContext, ChatTimedOut); }

// The result of DecodeRoomSeats is ignored, so a cut list leaves the previous seats in place.
void OnRoomSeatsReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    DecodeRoomSeats(body, bodyLength);
}
// A failed seat request zeroes only the ready count; the seat list and the other counts stay.
void OnRoomSeatsFailed(uint32_t, const uint8_t*) { g_readySeats = 0; }

// -1 marks that there is no room and no room password.
void OnLeaveRoomReply(const uint8_t*, uint32_t, const uint8_t*) {
    g_roomId = -1;
    g_roomPassword = -1;
}

void OnMatchStatsReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // A body under 2 bytes leaves the previous status untouched.
    if (!body || bodyLength < 2) return;
    const uint16_t status = GetU16(body);
    // Any status other than 2 is stored as it is, without records.
    if (status != 2) {
        g_matchStatsReply.status = status;
        return;
    }
    // A filled reply without its three records is a failed one.
    LevelRecord level;
    GameRecord game;
    CoinRecord coins;
    if (bodyLength < kMatchStatsReplyBytes || DecodeLevelRecord(body + kLevelAt, bodyLength - kLevelAt, &level) != 0 ||
        DecodeGameRecord(body + kGameAt, bodyLength - kGameAt, &game) != 0 ||
        DecodeCoinRecord(body + kCoinAt, bodyLength - kCoinAt, &coins) != 0) {
        // Status 3 is the failure value, also set by OnMatchStatsFailed; the records are written
        // only when all three decode.
        g_matchStatsReply.status = 3;
        return;
    }
    g_matchStatsReply.status = status;
    g_matchStatsReply.level = level;
    g_matchStatsReply.record = game;
    g_matchStatsReply.balances = coins;
}
void OnMatchStatsFailed(uint32_t, const uint8_t*) { g_matchStatsReply.status = 3; }

void OnGameStateReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // Fields are read into locals, and the shared state changes only if every read succeeded.
    BodyReader r(body, bodyLength);
    uint8_t state = 0, flag = 0;
    uint16_t valueCount = 0;
    r.U8(state);
    r.U8(flag);
    r.U16(valueCount);
    uint32_t values[kGameStateValues] = {};
    // Only the first kGameStateValues values are read; any extra values stay unread, and the
    // stored count is the kept one.
    const uint16_t kept = std::min<uint16_t>(valueCount, kGameStateValues);
    for (uint16_t i = 0; i < kept; ++i) r.U32(values[i]);
    if (!r.ok()) return;
    // A move from state 2 to state 0 advances the round counter that NetReportGameState sends.
    if (g_roomGameState.state == 2 && state == 0) ++g_roomGameState.roundCounter;
    g_roomGameState.state = state;
    g_roomGameState.flag = flag;
    g_roomGameState.valueCount = kept;
    std::memcpy(g_roomGameState.values, values, sizeof values);
}

void OnSeatChangeReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // A cut reply ends the change as failed, so that the window does not wait on.
    size_t at = 0;
    uint32_t status = 0, value = 0;
    // A good seat list is applied even when the status and value after it are cut short; the
    // change then still ends as status 8.
    if (DecodeRoomSeats(body, bodyLength, &at) == 0) {
        BodyReader r(body + at, uint32_t(bodyLength - at));
        r.U32(status);
        r.U32(value);
        if (r.ok()) {
            g_seatChange = {status, value};
            return;
        }
    }
    g_seatChange = {8, 0xFFFFFFFFu};
}
void OnSeatChangeFailed(uint32_t, const uint8_t*) { g_seatChange = {8, 0xFFFFFFFFu}; }
// Timeouts end with 255 and failures with 8, both with value 0xFFFFFFFF, so a window can tell the
// two apart.
void OnSeatChangeTimeout(const uint8_t*) { g_seatChange = {255, 0xFFFFFFFFu}; }

void OnGameDataReply(const uint8_t*, uint32_t, const uint8_t*) { DebugLine("发送游戏数据成功！\n"); }
void OnGameDataFailed(uint32_t, const uint8_t*) { DebugLine("发送游戏数据失败！\n"); }
void OnGameDataTimeout(const uint8_t*) { DebugLine("发送游戏数据超时！\n"); }
