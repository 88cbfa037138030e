// Coins and the instant-message service: exchanging gold for coins and asking for a
// balance on the channel server; signing on and off at the instant-message server (slot
// 2), presence, names, sending and fetching messages. Friend management travels as text
// commands in messages to and from the system contact, user id 0 ("SYS"). Request
// functions take the message's own arguments and then the common tail (wait flag,
// completion callback and its context blob, a reserved word, the time-out in ms or
// kDefaultTimeout) and return SendRequest's result. The contact maps and lists live in
// ReplyRecords.h and are read under the network lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/MessageLayer.h"

constexpr size_t kImSendChars = 99;     // longer texts are cut
constexpr size_t kImTextChars = 199;    // a received message's text
constexpr size_t kImNameChars = 19;     // a status reply's names
constexpr size_t kImFieldChars = 63;    // name and tag fields of a received command
constexpr size_t kImEventChars = 199;   // an event line
constexpr size_t kMaxImSeparators = 16;
// The stores that fetch replies grow keep at most these many, dropping the oldest (the
// least recently active contacts): no real session comes near them, while a server that
// sends new senders, friends and notices without end cannot grow them further.
// Messages: the fetched list, each contact's list, and all contacts' lists together.
constexpr size_t kImMaxMessages = 20000;
// Strangers who wrote: far more than one session hears from.
constexpr size_t kImMaxStrangers = 1000;
// Friends, the system contact included (never dropped): far more than a player keeps; the
// server has a limit of its own (result word 3).
constexpr size_t kImMaxFriends = 2000;
// Event lines: the system messages show the newest 60.
constexpr size_t kImMaxEvents = 1000;
// Platform notices: only the newest is acted on.
constexpr size_t kImMaxNotices = 100;

uint32_t NetExchangeCoins(uint64_t gold, uint8_t wait, RequestCallback callback, const uint8_t* context,
                          uint32_t reserved, int32_t timeoutMs);
uint32_t NetGetGoldBalance(uint32_t userId, uint8_t wait, RequestCallback callback, const uint8_t* context,
                           uint32_t reserved, int32_t timeoutMs);
// Switches slot 2 on first.
uint32_t NetImSignOn(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                     int32_t timeoutMs);
uint32_t NetImSignOff(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                      int32_t timeoutMs);
// Reports the own game and state and asks for the names of online friends not yet named.
uint32_t NetImReportStatus(uint32_t ownGame, uint8_t ownState, uint8_t wait, RequestCallback callback,
                           const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// A text of 100 characters or more is cut to 99, in `text` too. Sent to user 0 it is a
// command ("4|123": remove friend 123...), applied here when the server accepts it.
uint32_t NetImSend(uint32_t targetUserId, char16_t* text, uint8_t wait, RequestCallback callback,
                   const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
uint32_t NetImFetch(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                    int32_t timeoutMs);

// Signed off: the maps, lists, notices and names emptied, the ids and flags 0, slot 2 off.
void ResetImState();
// A failed sign-on: not signed on, slot 2 off.
void ResetImSignOn();

// The positions of the separators of a command text: '|' characters that are not part
// of a "||" pair, from the start, at most 16; the last character is never one. Returns
// their count.
size_t SplitImFields(const std::u16string& text, size_t positions[kMaxImSeparators]);
// Field k: after separator k up to separator k + 1 (the last: to the end), "||" read as
// "|". Empty for a k without its separator.
std::u16string GetImField(const std::u16string& text, const size_t* positions, size_t count, size_t k);

// Applies a command the user sent to user 0 (the send was accepted).
void ApplyImUserCommand(const std::u16string& text);
// Applies a command received from user 0 in message `messageId`.
void ApplyImServerCommand(uint32_t messageId, const std::u16string& text);
