// The room and match messages: room chat, the seat list with ready and seat changes,
// leaving the room, round-trip times, the in-game state, match statistics and game data.
// All go to the channel server. Request functions take the message's own arguments and
// then the common tail, as the lobby messages do.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/MessageLayer.h"  // RequestCallback, kDefaultTimeout

constexpr uint32_t kMaxPingReportRows = 8;
constexpr uint32_t kMaxMatchPlayers = 8;

enum MatchStatsKind : int16_t {
    MatchStatsMatrix = 0,  // n x n rows {u32, u32}
    MatchStatsLists = 1,   // n u64, then n u32
};

uint32_t NetSyncRoomChat(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                         int32_t timeoutMs);
// The text (cut to 99 characters) becomes the user's pending line in the room store.
uint32_t NetSendRoomChat(const char16_t* text, uint8_t wait, RequestCallback callback, const uint8_t* context,
                         uint32_t reserved, int32_t timeoutMs);
// n rows {user id, round-trip ms}; n is 0 when the count is outside 0 to 8 or an array is null.
uint32_t NetReportPings(int32_t count, const uint32_t* userIds, const uint32_t* roundTrips, uint8_t wait,
                        RequestCallback callback, const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetLeaveRoom(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                      int32_t timeoutMs);
uint32_t NetSetReady(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                     int32_t timeoutMs);
uint32_t NetCancelReady(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                        int32_t timeoutMs);
uint32_t NetGetRoomSeats(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                         int32_t timeoutMs);
// Kind 0: `matrix` holds n x n pairs (2 n n words, row by row). Kind 1: `list64` and
// `list32` hold n values each. A count outside 0 to 8, a missing array or another kind
// is refused with ResBadArgument and nothing is sent.
uint32_t NetUploadMatchStats(int16_t kind, int32_t playerCount, const uint32_t* matrix, const uint64_t* list64,
                             const uint32_t* list32, uint8_t wait, RequestCallback callback,
                             const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetReportGameState(uint32_t state, uint8_t wait, RequestCallback callback, const uint8_t* context,
                            uint32_t reserved, int32_t timeoutMs);
// Action 1 to 6 on a seat; `roomStamp` is the seat list's (g_roomStamp). Sets the seat
// change result to "under way" first.
uint32_t NetChangeSeat(uint32_t seat, uint32_t action, uint32_t roomStamp, uint8_t wait, RequestCallback callback,
                       const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// Kind 0 only; a count outside 0 to 8, a length below 1 or null data is refused with
// ResBadArgument.
uint32_t NetUploadGameData(int16_t kind, int32_t playerCount, const uint8_t* data, int32_t length, uint8_t wait,
                           RequestCallback callback, const uint8_t* context, uint32_t reserved,
                           int32_t timeoutMs);

// Reads a seat list {u32 n, n x {u8 seat, 59-byte seat}, u32 m, m x {u8 seat, u8 flags},
// u32 room stamp} into g_roomSeats and the counts, and g_ownSeat when a seat holds the
// own user. Rows past the eighth of each kind are read over. 0 with *length the bytes
// read; 1 when the list is cut short, with nothing changed. Caller holds the lock.
uint32_t DecodeRoomSeats(const uint8_t* pos, size_t avail, size_t* length = nullptr);
