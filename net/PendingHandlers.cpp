// Handlers of messages that the client does not carry yet: each does nothing, so a reply
// to such a message completes its request and changes no state. A group moves to its
// message module when that module is written.
#include "net/MessageHandlers.h"

// Coin and instant messages.
void OnExchangeCoinsReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnGoldBalanceReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnImSignOnReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnImSignOnFailed(uint32_t, const uint8_t*) {}
void OnImSignOnTimeout(const uint8_t*) {}
void OnImSignOffReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnImSignOffFailed(uint32_t, const uint8_t*) {}
void OnImSignOffTimeout(const uint8_t*) {}
void OnImStatusReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnImSendReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnImFetchReply(const uint8_t*, uint32_t, const uint8_t*) {}
