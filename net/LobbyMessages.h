// The lobby messages of the entered channel: rooms (join, list, create), the user list,
// lobby chat and broadcasts, the password, user records and avatars, and automatic
// matching. All go to the channel server. Request functions take the message's own
// arguments and then the common tail (wait flag, completion callback and its context
// blob, a reserved word, the time-out in ms or kDefaultTimeout); they return 0 when
// handed over (with wait: answered with success), 1 otherwise, the result code telling why.
//
// Texts longer than their field are cut: chat and broadcast texts to 99 characters,
// room names and passwords to 19.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/MessageLayer.h"  // RequestCallback, kDefaultTimeout

constexpr size_t kCreateRoomBodyBytes = 45;
constexpr size_t kChangePasswordBodyBytes = 140;
constexpr size_t kSetAvatarBodyBytes = 11;
constexpr size_t kChatSendMaxChars = 99;
constexpr size_t kChatSendMaxBytes = 10 + 2 * kChatSendMaxChars;  // 208
constexpr uint32_t kMaxAutoMatchReportRows = 64;
constexpr uint32_t kNoRoomPassword = 0xFFFFFFFFu;

enum RoomFlagBits : uint32_t {
    RoomFlagOption = 1,       // the lobby's room option
    RoomFlagCompetitive = 2,  // set by the client for a competitive channel
};

uint32_t NetJoinRoom(uint32_t roomId, uint32_t roomPassword, uint8_t wait, RequestCallback callback,
                     const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// listFilter: the lobby's three room-list tabs, 0 to 2.
uint32_t NetGetRoomList(uint32_t pageIndex, uint32_t listFilter, uint8_t wait, RequestCallback callback,
                        const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// The player count is kept within 2 and the channel's room size; bit 1 of the flags
// follows the channel's kind.
uint32_t NetCreateRoom(const char16_t* roomName, uint32_t roomFlags, uint8_t playerCount, uint8_t wait,
                       RequestCallback callback, const uint8_t* context, uint32_t reserved,
                       int32_t timeoutMs);
uint32_t NetGetUserList(uint32_t pageIndex, uint8_t wait, RequestCallback callback,
                        const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetSyncLobbyChat(uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs);
// The text becomes the user's pending line in the lobby store before it is sent.
uint32_t NetSendLobbyChat(const char16_t* text, uint8_t wait, RequestCallback callback,
                          const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// Both passwords go in clear, as the protocol requires; the body is wiped once handed over.
uint32_t NetChangePassword(const char16_t* oldPassword, const char16_t* newPassword,
                           const char16_t* newPasswordAgain, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// The names that user records bring (g_userNames, the friend list's recently viewed users)
// keep the latest this many: more users than a player looks at in a session, while a
// server that names new users without end cannot grow the map further.
constexpr size_t kMaxUserNames = 2000;
uint32_t NetGetUserInfo(uint32_t userId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                        uint32_t reserved, int32_t timeoutMs);
uint32_t NetGetAvatarList(uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs);
uint32_t NetSetAvatar(uint32_t avatarId, uint16_t style1, uint16_t style2, uint16_t style3, uint8_t styleKind,
                      uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                      int32_t timeoutMs);
uint32_t NetBroadcast(const char16_t* text, uint8_t wait, RequestCallback callback, const uint8_t* context,
                      uint32_t reserved, int32_t timeoutMs);
uint32_t NetAutoMatchJoin(uint32_t entryId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs);
// Rows {candidate id, round-trip ms}; at most 64 are sent; none when either array is null.
uint32_t NetAutoMatchReport(int32_t count, const uint32_t* candidateIds, const uint16_t* roundTrips,
                            uint8_t wait, RequestCallback callback, const uint8_t* context,
                            uint32_t reserved, int32_t timeoutMs);
uint32_t NetAutoMatchLeave(uint8_t wait, RequestCallback callback, const uint8_t* context,
                           uint32_t reserved, int32_t timeoutMs);

// The bodies as the request functions send them; each returns the body length.
size_t BuildCreateRoomBody(const char16_t* roomName, uint32_t roomFlags, uint8_t playerCount,
                           uint8_t out[kCreateRoomBodyBytes]);
size_t BuildChangePasswordBody(const char16_t* oldPassword, const char16_t* newPassword,
                               const char16_t* newPasswordAgain, uint8_t out[kChangePasswordBodyBytes]);
size_t BuildAutoMatchReportBody(int32_t count, const uint32_t* candidateIds, const uint16_t* roundTrips,
                                uint8_t out[4 + 6 * kMaxAutoMatchReportRows]);

// Effects of the failure handlers. Caller holds the lock.
void ResetRoomMembership();  // own seat, room id and password -1, seat count 0
void ResetOwnSeat();         // own seat -1, seat count 0
void ResetAutoMatchState();  // status 255, no candidates
// The room store, reset for a new room.
void ResetRoomChat();
