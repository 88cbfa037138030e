/*
 * Builds and sends the lobby requests and applies their replies to the shared lobby state: the
 * current room, seat and password, the room and user list tables, the lobby and room chat stores,
 * the learnt user names and the automatic-match table. Some requests pass SendRequest a handler
 * context carrying what the reply lacks: the room id and password of a join, or the store entry
 * and line of a chat line sent. The reply, failure and time-out handlers then know what to update.
 * Request functions take the network lock only to read or update shared state and release it
 * before sending; the reset functions expect the caller to hold it. Automatic matching runs join,
 * then reports whose reply status 0 lists candidates and 1 places the player in a room, then
 * leave, which keeps a room placement.
 */
#include "net/LobbyMessages.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/MessageHandlers.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"

namespace {

// A text into a fixed field of `units` characters, cut so that the field keeps its
// terminator; the field was zero-filled by the caller.
void PutWideField(uint8_t* dst, const char16_t* text, size_t units) {
    // Stopping at i + 1 < units leaves the field's last character zero: a 20-character field takes
    // at most 19 characters. A null text writes nothing.
    for (size_t i = 0; text && i + 1 < units && text[i]; ++i) PutU16(dst + 2 * i, int16_t(text[i]));
}

// Context {8, u32, u32}: which room, or which own chat line.
std::vector<uint8_t> PairContext(uint32_t a, uint32_t b) {
    uint8_t data[8];
    PutU32(data, int32_t(a));
    PutU32(data + 4, int32_t(b));
    // The blob is a length word followed by the 8 bytes, which ReadPairContext reads back at
    // offsets 4 and 8.
    return MakeContextBlob(data, 8);
}

bool ReadPairContext(const uint8_t* context, uint32_t& a, uint32_t& b) {
    // A missing context, or one shorter than 8 bytes, yields false and leaves a and b untouched.
    if (!context || GetU32(context) < 8) return false;
    a = GetU32(context + 4);
    b = GetU32(context + 8);
    return true;
}

uint32_t SendBody(uint16_t id, const void* body, size_t length, uint8_t wait, RequestCallback callback,
                  const uint8_t* context, uint32_t reserved, int32_t timeoutMs,
                  const uint8_t* handlerContext = nullptr) {
    // SendRequest takes the handler context before the time-out, unlike this helper's argument
    // order.
    return SendRequest(id, uint32_t(length), body, wait, callback, context, reserved, handlerContext, timeoutMs);
}

uint32_t SendU32(uint16_t id, uint32_t value, uint8_t wait, RequestCallback callback, const uint8_t* context,
                 uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[4];
    PutU32(body, int32_t(value));
    return SendBody(id, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

// A lobby chat line or broadcast: the line joins the lobby store as pending under the
// lock, the request goes out after it.
uint32_t SendLobbyLine(uint16_t id, const char16_t* text, uint8_t wait, RequestCallback callback,
                       const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // A null text is sent as an empty line; a longer text is cut to kChatSendMaxChars characters.
    const std::u16string cut = std::u16string(text ? text : u"").substr(0, kChatSendMaxChars);
    uint8_t body[kChatBodyMaxBytes];
    uint32_t length = 0, entry = 0, line = 0;
    LockNet();
    // The store fills the body and reports which entry and line the new pending line took. Those
    // two travel as the handler context, so the failure and time-out handlers mark that very line.
    AddOutgoingChatLine(body, &length, &entry, &line, cut.c_str(), uint32_t(g_ownUserId.load()),
                        &g_lobbyChatStore);
    UnlockNet();
    const std::vector<uint8_t> handlerContext = PairContext(entry, line);
    return SendBody(id, body, length, wait, callback, context, reserved, timeoutMs, handlerContext.data());
}

void MarkLobbyLine(const uint8_t* context, int32_t status) {
    uint32_t entry = 0, line = 0;
    // Without a readable context no line is marked.
    if (ReadPairContext(context, entry, line)) MarkChatLineResult(entry, line, status, &g_lobbyChatStore);
}

void ClearCandidates() {
    g_autoMatch.candidateCount = 0;
    std::memset(g_autoMatch.candidates, 0, sizeof g_autoMatch.candidates);
}

}  // namespace

// ---- Bodies

size_t BuildCreateRoomBody(const char16_t* roomName, uint32_t roomFlags, uint8_t playerCount,
                           uint8_t out[kCreateRoomBodyBytes]) {
    // PutWideField relies on this zero fill for its terminators. The flags go at 0, the player
    // count at 4 and the name at 5 in 40 bytes, 45 bytes in all.
    std::memset(out, 0, kCreateRoomBodyBytes);
    PutU32(out, int32_t(roomFlags));
    out[4] = playerCount;
    PutWideField(out + 5, roomName, 20);
    return kCreateRoomBodyBytes;
}

size_t BuildChangePasswordBody(const char16_t* oldPassword, const char16_t* newPassword,
                               const char16_t* newPasswordAgain, uint8_t out[kChangePasswordBodyBytes]) {
    // Three 40-byte fields at 0, 40 and 80 fill 120 bytes; the last 20 of the 140 stay zero.
    std::memset(out, 0, kChangePasswordBodyBytes);
    PutWideField(out, oldPassword, 20);
    PutWideField(out + 40, newPassword, 20);
    PutWideField(out + 80, newPasswordAgain, 20);
    return kChangePasswordBodyBytes;
}

size_t BuildAutoMatchReportBody(int32_t count, const uint32_t* candidateIds, const uint16_t* roundTrips,
                                uint8_t out[4 + 6 * kMaxAutoMatchReportRows]) {
    uint32_t n = 0;
    // A null array or a count of 0 or below sends no rows and a body of 4 bytes; a larger count is
    // cut to kMaxAutoMatchReportRows.
    if (candidateIds && roundTrips && count > 0) n = std::min(uint32_t(count), kMaxAutoMatchReportRows);
    PutU32(out, int32_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        // Each row takes 6 bytes after the count word, with the id at 4 + 6i and the round trip at
        // 8 + 6i, so 3 rows give a length of 22.
        PutU32(out + 4 + 6 * i, int32_t(candidateIds[i]));
        PutU16(out + 8 + 6 * i, int16_t(roundTrips[i]));
    }
    return 4 + 6 * size_t(n);
}

// ---- Requests

uint32_t NetJoinRoom(uint32_t roomId, uint32_t roomPassword, uint8_t wait, RequestCallback callback,
                     const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[8];
    PutU32(body, int32_t(roomId));
    PutU32(body + 4, int32_t(roomPassword));
    // The reply does not carry the room id or password, so they ride along as the handler context
    // for OnJoinRoomReply.
    const std::vector<uint8_t> handlerContext = PairContext(roomId, roomPassword);
    return SendBody(MsgJoinRoom, body, sizeof body, wait, callback, context, reserved, timeoutMs,
                    handlerContext.data());
}

uint32_t NetGetRoomList(uint32_t pageIndex, uint32_t listFilter, uint8_t wait, RequestCallback callback,
                        const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[8];
    PutU32(body, int32_t(pageIndex));
    PutU32(body + 4, int32_t(listFilter));
    return SendBody(MsgRoomList, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetCreateRoom(const char16_t* roomName, uint32_t roomFlags, uint8_t playerCount, uint8_t wait,
                       RequestCallback callback, const uint8_t* context, uint32_t reserved,
                       int32_t timeoutMs) {
    LockNet();
    // roomSize is raised to at least 2 so the clamp's lower bound never exceeds its upper. With a
    // room size of 4, a player count of 9 becomes 4 and a count of 0 becomes 2.
    const uint8_t roomSize = std::max<uint8_t>(g_channelInfo.roomSize, 2);
    const bool competitive = g_channelInfo.kind == 1;
    UnlockNet();
    const uint8_t players = std::clamp<uint8_t>(playerCount, 2, roomSize);
    // The caller's competitive bit is dropped and set again only when the channel kind is 1.
    const uint32_t flags = (roomFlags & ~uint32_t(RoomFlagCompetitive)) | (competitive ? uint32_t(RoomFlagCompetitive) : 0u);
    uint8_t body[kCreateRoomBodyBytes];
    BuildCreateRoomBody(roomName, flags, players, body);
    return SendBody(MsgCreateRoom, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetGetUserList(uint32_t pageIndex, uint8_t wait, RequestCallback callback, const uint8_t* context,
                        uint32_t reserved, int32_t timeoutMs) {
    return SendU32(MsgUserList, pageIndex, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetSyncLobbyChat(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                          int32_t timeoutMs) {
    LockNet();
    // The request names the newest line id the lobby store holds, read under the lock.
    const uint32_t newest = uint32_t(g_lobbyChatStore.lastLineId);
    UnlockNet();
    return SendU32(MsgLobbyChatSync, newest, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetSendLobbyChat(const char16_t* text, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs) {
    return SendLobbyLine(MsgLobbyChat, text, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetChangePassword(const char16_t* oldPassword, const char16_t* newPassword,
                           const char16_t* newPasswordAgain, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[kChangePasswordBodyBytes];
    BuildChangePasswordBody(oldPassword, newPassword, newPasswordAgain, body);
    const uint32_t result = SendBody(MsgChangePassword, body, sizeof body, wait, callback, context, reserved,
                                     timeoutMs);
    // Wiped once SendBody returns, whatever its result, so the three passwords do not stay in this
    // frame.
    explicit_bzero(body, sizeof body);
    return result;
}

uint32_t NetGetUserInfo(uint32_t userId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                        uint32_t reserved, int32_t timeoutMs) {
    return SendU32(MsgUserInfo, userId, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetGetAvatarList(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                          int32_t timeoutMs) {
    return SendBody(MsgAvatarList, nullptr, 0, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetSetAvatar(uint32_t avatarId, uint16_t style1, uint16_t style2, uint16_t style3, uint8_t styleKind,
                      uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                      int32_t timeoutMs) {
    uint8_t body[kSetAvatarBodyBytes];
    PutU32(body, int32_t(avatarId));
    PutU16(body + 4, int16_t(style1));
    PutU16(body + 6, int16_t(style2));
    PutU16(body + 8, int16_t(style3));
    body[10] = styleKind;
    return SendBody(MsgSetAvatar, body, sizeof body, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetBroadcast(const char16_t* text, uint8_t wait, RequestCallback callback, const uint8_t* context,
                      uint32_t reserved, int32_t timeoutMs) {
    return SendLobbyLine(MsgBroadcast, text, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetAutoMatchJoin(uint32_t entryId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs) {
    LockNet();
    // Clears the previous status and candidates before a new join goes out.
    ResetAutoMatchState();
    UnlockNet();
    return SendU32(MsgAutoMatchJoin, entryId, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetAutoMatchReport(int32_t count, const uint32_t* candidateIds, const uint16_t* roundTrips,
                            uint8_t wait, RequestCallback callback, const uint8_t* context,
                            uint32_t reserved, int32_t timeoutMs) {
    uint8_t body[4 + 6 * kMaxAutoMatchReportRows];
    const size_t length = BuildAutoMatchReportBody(count, candidateIds, roundTrips, body);
    return SendBody(MsgAutoMatchReport, body, length, wait, callback, context, reserved, timeoutMs);
}

uint32_t NetAutoMatchLeave(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                           int32_t timeoutMs) {
    return SendBody(MsgAutoMatchLeave, nullptr, 0, wait, callback, context, reserved, timeoutMs);
}

// ---- State resets

void ResetRoomMembership() {
    // -1 marks no seat, room or password.
    g_ownSeat = -1;
    g_roomId = -1;
    g_roomPassword = -1;
    g_roomSeatCount = 0;
}

void ResetOwnSeat() {
    g_ownSeat = -1;
    g_roomSeatCount = 0;
}

void ResetAutoMatchState() {
    g_autoMatch.status = 255;
    ClearCandidates();
}

void ResetRoomChat() { ResetChatStore(g_roomChatPage, kChatPageBytes, kChatLinesPerPage, &g_roomChatStore); }

// ---- Handlers

void OnJoinRoomReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    BodyReader r(body, bodyLength);
    uint8_t seats = 0;
    uint32_t ownSeat = 0;
    r.U8(seats);
    r.U32(ownSeat);
    uint32_t roomId = 0, password = 0;
    // Nothing changes unless the seat count and own seat were both read and the join's context is
    // readable; the room id and password come from that context, not from the reply.
    if (!r.ok() || !ReadPairContext(handlerContext, roomId, password)) return;
    // The seat count is capped at kRoomSeats.
    g_roomSeatCount = int8_t(std::min<uint8_t>(seats, kRoomSeats));
    g_ownSeat = int32_t(ownSeat);
    g_roomId = int32_t(roomId);
    g_roomPassword = int32_t(password);
    // A new room starts with an emptied room chat store.
    ResetRoomChat();
}
// A failed or timed-out join clears the whole membership, while a failed create clears only the
// seat and seat count.
void OnJoinRoomFailed(uint32_t, const uint8_t*) { ResetRoomMembership(); }
void OnJoinRoomTimeout(const uint8_t*) { ResetRoomMembership(); }

void OnRoomListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // Cleared first, so rows past those decoded stay zero.
    std::memset(static_cast<void*>(g_roomList), 0, sizeof g_roomList);
    BodyReader r(body, bodyLength);
    uint32_t total = 0, n = 0;
    r.U32(total);
    r.U32(n);
    if (!r.ok()) return;
    g_roomListTotal = total;
    size_t at = 8;
    // Entries vary in length: each decode reports the bytes it took, which moves at to the next
    // entry. At most kRoomListRows are read, and a failing entry stops the loop.
    for (uint32_t i = 0; i < kRoomListRows && i < n; ++i) {
        size_t length = 0;
        if (DecodeRoomEntry(body + at, bodyLength - at, &g_roomList[i], &length) != 0) return;
        at += length;
    }
}

void OnCreateRoomReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    uint32_t roomId = 0, password = 0;
    uint8_t seats = 0;
    r.U32(roomId);
    r.U32(password);
    r.U8(seats);
    if (!r.ok()) return;
    g_roomId = int32_t(roomId);
    g_roomPassword = int32_t(password);
    g_roomSeatCount = int8_t(std::min<uint8_t>(seats, kRoomSeats));
    // The creator takes seat 0.
    g_ownSeat = 0;
    ResetRoomChat();
}
void OnCreateRoomFailed(uint32_t, const uint8_t*) { ResetOwnSeat(); }

void OnUserListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    std::memset(&g_userList, 0, sizeof g_userList);
    // When decoding fails, every id slot is set to all ones instead of keeping the partial page.
    if (DecodeUserListPage(body, bodyLength, &g_userList) != 0)
        for (auto& id : g_userList.userIds) id = 0xFFFFFFFFu;
}

void OnLobbyChatSyncReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    MergeChatReply(body, bodyLength, nullptr, &g_lobbyChatStore);
    ReadChatPage(-1, &g_lobbyChatStore);
}
void OnLobbyChatFailed(uint32_t, const uint8_t* handlerContext) { MarkLobbyLine(handlerContext, ChatFailed); }
void OnLobbyChatTimeout(const uint8_t* handlerContext) { MarkLobbyLine(handlerContext, ChatTimedOut); }

void OnUserInfoFetched(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    if (DecodeUserInfo(body, bodyLength, &g_lastUserInfo) != 0) return;
    const uint32_t id = g_lastUserInfo.userId;
    // The own id and ids already named are not stored. A known name keeps its first stamp, so
    // eviction goes by when a name was first learnt.
    if (id == uint32_t(g_ownUserId.load()) || g_userNames.count(id)) return;
    static uint64_t learnt = 0;  // under the network lock, as the map
    // Once kMaxUserNames names are held, the one with the smallest stamp is found by a linear scan
    // and erased before the new one goes in, so the map stays at 2000.
    while (!g_userNames.empty() && g_userNames.size() >= kMaxUserNames) {
        const auto earliest = std::min_element(g_userNames.begin(), g_userNames.end(), [](const auto& a, const auto& b) {
            return a.second.learnt < b.second.learnt;
        });
        g_userNames.erase(earliest);
    }
    KnownUserName& known = g_userNames[id];
    CopyWideString(known.name.data(), known.name.size(), g_lastUserInfo.name);
    // The stamp counter only grows, so a later name always has a larger stamp.
    known.learnt = ++learnt;
}

void OnAvatarListReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    DecodeAvatarList(body, bodyLength, &g_avatarList);
}

void OnAutoMatchJoinReply(const uint8_t*, uint32_t, const uint8_t*) {
    // A join reply leaves status 0 with no candidates.
    ResetAutoMatchState();
    g_autoMatch.status = 0;
}
// The failure and time-out handlers both clear matching.
void OnAutoMatchFailed(uint32_t, const uint8_t*) { ResetAutoMatchState(); }
void OnAutoMatchFailed(const uint8_t*) { ResetAutoMatchState(); }

void OnAutoMatchReportReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    BodyReader r(body, bodyLength);
    uint8_t status = 0;
    // A body without its status byte changes nothing.
    if (!r.U8(status)) return;
    g_autoMatch.status = status;
    if (status == 0) {
        ClearCandidates();
        uint32_t wireCount = 0;
        r.U32(wireCount);
        // The count is read as signed, so a value with the top bit set counts as 0, as does a
        // missing count.
        const int32_t count = std::max(int32_t(wireCount), 0);
        // A count above the table's size sets status 64, while the first 64 rows are still kept.
        if (uint32_t(count) > kMaxAutoMatchCandidates) g_autoMatch.status = 64;
        // The rows the body holds, up to the table's 64.
        uint32_t kept = 0;
        // Each row is 12 bytes: the id, four address bytes copied as received, then the port. A
        // row cut short ends the loop unkept, so a count of 5 over a body with 3 full rows keeps
        // 3.
        for (int32_t i = 0; i < count && kept < kMaxAutoMatchCandidates; ++i) {
            AutoMatchCandidate c{};
            r.U32(c.candidateId);
            r.Bytes(&c.address, 4);
            r.U32(c.port);
            if (!r.ok()) break;
            g_autoMatch.candidates[kept++] = c;
        }
        g_autoMatch.candidateCount = kept;
    } else if (status == 1) {
        ClearCandidates();
        uint32_t roomId = 0;
        if (!r.U32(roomId)) return;
        g_roomId = int32_t(roomId);
        g_roomPassword = -1;
        DecodeRoomSeats(r.Here(), r.Left());
        ResetRoomChat();
    } else {
        // Any other status clears matching, leaving status 255.
        ResetAutoMatchState();
    }
}

void OnAutoMatchLeaveDone(const uint8_t*, uint32_t, const uint8_t*) {
    // Status 1 means a room was already assigned, and leaving keeps that placement; otherwise
    // matching is cleared. The reply, failure and time-out overloads all do this.
    if (g_autoMatch.status != 1) ResetAutoMatchState();
}
void OnAutoMatchLeaveDone(uint32_t, const uint8_t*) {
    if (g_autoMatch.status != 1) ResetAutoMatchState();
}
void OnAutoMatchLeaveDone(const uint8_t*) {
    if (g_autoMatch.status != 1) ResetAutoMatchState();
}
