// The lobby's logic that needs no window: the room ping table, the failure countdown, page
// arithmetic and page texts, the room's unread chat tails, the cell texts of the room, user and replay lists, the notice text and the exchange amount.
//
// The ping table is shared with the network thread: every state word is read and written
// under PingTableLock(), which the network layer also takes when it stores a ping's answer.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/ReplyRecords.h"

// ---- Room ping table: 20 slots of {state, room id}. State -1 free, -2 ping under way,
// 0 or more the measured round trip in ms.

constexpr int kPingSlots = 20;
constexpr int32_t kPingFree = -1;
constexpr int32_t kPingPending = -2;

extern int32_t g_roomPingState[kPingSlots];
extern uint32_t g_roomPingKey[kPingSlots];

std::mutex& PingTableLock();
void ClearPingTable();
// The first free slot gets the key and -2; -1 when all are taken.
int AllocPingSlot(uint32_t roomId);
// The slot measuring this room, else a new one.
int FindOrAllocPingSlot(uint32_t roomId);
// The room's measured time, or -1.
int32_t GetRoomPing(uint32_t roomId);
// Measured slots whose room is not among `keys` become free (keys of -1 are ignored).
void PrunePingTable(const uint32_t* keys, int count);
// The context of a slot's ping: {u32 12, u32 result handle, pointer-sized slot address}.
// The network layer writes the answer into the slot through the handle.
std::vector<uint8_t> PingContext(int slot);
// Completion of a room ping (network thread): a failure frees a slot still unanswered.
void OnRoomPingDone(uint32_t result, const uint8_t* context);

// ---- Failure countdown of a polling window.

constexpr int32_t kLobbyFailCountdown = 15;
constexpr int32_t kLobbyFailCountdownRestarted = 5;
// The countdown after an answer: a success restarts it, a failure counts down, except a
// failed lobby chat send (code AND 0xF0FF = 0x2005), which is shown but not counted.
int32_t CountdownAfter(int32_t countdown, uint32_t result, uint32_t code);

// ---- Pages.

// Index of the last page of `total` items in pages of `perPage`; 0 for none.
int32_t LastPageOf(int32_t total, int32_t perPage);
// "%3d/%3d" (room, replay and chat pages) or "%d/%d" (user pages), 1-based.
std::string PageText(int32_t page, int32_t lastPage, bool padded = true);

// The last 31 characters of a page (the whole text when shorter): what the room's unread
// markers compare.
constexpr size_t kChatTailUnits = 32;
bool ChatTailChanged(const char16_t* pageText, int slot);
void RememberChatTail(const char16_t* pageText, int slot);
extern char16_t g_chatTails[2][kChatTailUnits];

// ---- Cell texts (UTF-8).

// Room row: name, state with players, host tag and place, the room's text, ping.
std::array<std::string, 5> RoomRowCells(const RoomFields& room, int32_t ping, const std::u16string& place);
std::array<std::string, 5> QuickMatchCells(const MatchEntryFields& entry);
// "[%s]%s(%d)": tag, name, user id.
std::string UserLineText(const char16_t* tag2, const char16_t* name, uint32_t userId);
std::array<std::string, 6> ReplayRowCells(const WatchEntry& entry);
// The replay row's player list shown as a tooltip (at most 511 characters).
std::string ReplayTooltip(const WatchEntry& entry);
// "[%5s]:[%2d:%2d:%2d]" of a length in frames (60 a second).
std::string ReplayLengthText(const char16_t* shortText, uint32_t frames);
// The game title, "：" and the server name up to its first "#".
std::u16string ServerAndGameText(const std::u16string& game, const std::u16string& server);

// ---- Notice.

// The text after the first "notice=" of a body, each "\n" (backslash, letter n) turned
// into a line break; false when the body has no "notice=".
bool ParseNoticeBody(const std::string& body, std::string* text);

// ---- Coin exchange.

// The typed amount of gold: -1 unless the answer is 1 to 15 decimal digits; compared with
// the balance by the caller as a 64-bit number.
int64_t ParseExchangeAmount(const char16_t* answer);
// The amount may be exchanged: 1 up to the balance.
bool ExchangeAmountOk(int64_t amount, uint64_t balance);
