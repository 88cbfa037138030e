// Handlers of messages that the client does not carry yet: each does nothing, so a reply
// to such a message completes its request and changes no state. A group moves to its
// message module when that module is written.
#include "net/MessageHandlers.h"

// Watch and upload stream messages.
void OnWatchListReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnWatchListFailed(uint32_t, const uint8_t*) {}
void OnOpenStreamReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnOpenStreamFailed(uint32_t, const uint8_t*) {}
void OnOpenStreamTimeout(const uint8_t*) {}
void OnCloseStreamReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnCloseStreamFailed(uint32_t, const uint8_t*) {}
void OnCloseStreamTimeout(const uint8_t*) {}
void OnStreamPeersReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnStreamPeersFailed(uint32_t, const uint8_t*) {}
void OnStreamBlockReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnStreamStatusReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnStreamSegmentReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnUploadBlockReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnUploadSegmentReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnWatchEntryReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnWatchEntryFailed(uint32_t, const uint8_t*) {}
void OnWatchEntryFailed(const uint8_t*) {}
void OnUploadServerReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnUploadServerFailed(uint32_t, const uint8_t*) {}
void OnUploadServerFailed(const uint8_t*) {}
void OnOpenUploadReply(const uint8_t*, uint32_t, const uint8_t*) {}
void OnUploadClosed(uint32_t, const uint8_t*) {}
void OnUploadClosed(const uint8_t*) {}
void OnUploadClosed(const uint8_t*, uint32_t, const uint8_t*) {}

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
