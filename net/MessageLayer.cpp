/*
 * Starts and stops the UDP transport, sends requests through it with the current user and session
 * ids, and routes each completed request to its message-table row's handler under the network
 * lock. NetInit clears reply records, chat stores, stream data and probe-answer limits. It then
 * switches the lock on before the transport starts and switches it off again if the start fails.
 * NetCleanup stops the transport first and switches the lock off last. Host names go through a
 * replaceable lookup function, and the slot and relay setters resolve names in place before
 * storing an address.
 */
#include "net/MessageLayer.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/ProbeAnswer.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"
#include "net/ServerSlots.h"
#include "net/StreamDataStore.h"

char16_t g_loginUserName[kLoginNameUnits];

namespace {

// Holds the backEnd given to NetInit. A nonzero value makes NetInit return 1 without starting a
// transport.
uint8_t g_altBackend = 0;

// Asks getaddrinfo for IPv4 datagram addresses and keeps only the first result. An error or an
// empty result gives false, and dotted is left unchanged.
bool SystemLookup(const char* name, std::string& dotted) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
    dotted = FormatAddress(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
    freeaddrinfo(found);
    return true;
}
// Atomic so that SetHostLookup can swap the function while another thread resolves. Each
// resolution loads it once.
std::atomic<HostLookup> g_lookup{&SystemLookup};

}  // namespace

void ResetNetState() {
    // The session values stay.
    ClearReplyRecords();
    ResetChatStores();
}

uint32_t NetInit(uint32_t loginServerPort, const char* loginServerAddress, uint8_t backEnd) {
    ResetNetState();
    ClearStreamData();
    ResetProbeAnswerLimits();
    g_altBackend = backEnd;
    // Even this early exit has already reset all state. The lock stays off.
    if (backEnd != 0) return 1;
    // The lock is on before the transport can dispatch anything. If the transport fails, it is
    // switched off again, so LockNet stays a no-op.
    SetNetLockActive(true);
    const TransportDispatch dispatch{DispatchReply, DispatchFailure, DispatchTimeout};
    if (InitUdpTransport(uint16_t(loginServerPort), loginServerAddress, dispatch) != 0) {
        SetNetLockActive(false);
        return 1;
    }
    return 0;
}

uint32_t NetCleanup() {
    ShutdownUdpTransport();
    ClearStreamData();
    // The chat stores are cleared under the lock because readers on other threads take it too.
    LockNet();
    ClearChatStores();
    UnlockNet();
    SetNetLockActive(false);
    return 0;
}

// Non-negative values give ms divided by 4096, capped at 3. For example, 3000 gives 0, 5000 gives
// 1 and 20000 gives 3. Other negative values keep the low two bits of the shifted value, so -1
// gives 3.
uint8_t TimeoutClassFor(int32_t timeoutMs) {
    if (timeoutMs == kDefaultTimeout) return 0;
    const int32_t c = timeoutMs >> 12;
    if (timeoutMs < 0) return uint8_t(c & 3);
    return uint8_t(c > 3 ? 3 : c);
}

uint32_t SendRequest(uint16_t messageId, uint32_t bodyLength, const void* body, uint8_t wait,
                     RequestCallback callback, const uint8_t* requestContext, uint32_t reserved,
                     const uint8_t* handlerContext, int32_t timeoutMs) {
    // An id without a table row is refused before anything is built or sent.
    if (!FindMessageEntry(messageId)) {
        StoreResultCode(ResBadArgument);
        return 1;
    }
    // Only the millisecond value is replaced here. The class is still computed from the raw
    // argument, so the default yields class 0.
    const uint32_t ms = timeoutMs == kDefaultTimeout ? kDefaultTimeoutMs : uint32_t(timeoutMs);
    return UdpSockSend(static_cast<const uint8_t*>(body), uint32_t(g_ownUserId.load()), messageId,
                       TimeoutClassFor(timeoutMs), bodyLength, uint32_t(g_sessionId.load()), ms, wait, callback,
                       requestContext, reserved, handlerContext);
}

namespace {
// Per thread, so a dispatch sees only the refusal set by its own handler.
thread_local uint32_t t_replyRefusal = 0;
}

uint32_t DispatchReply(uint16_t messageId, const uint8_t* body, uint32_t bodyLength,
                       const uint8_t* handlerContext) {
    // Cleared before the handler runs, so a refusal left by an earlier handler on this thread
    // cannot leak into this reply. It is cleared again after being read.
    t_replyRefusal = 0;
    LockNet();
    const MessageEntry* row = FindMessageEntry(messageId);
    // A row without a reply handler accepts the reply, and DispatchReply gives 0.
    if (row && row->onReply) row->onReply(body, bodyLength, handlerContext);
    UnlockNet();
    const uint32_t refusal = t_replyRefusal;
    t_replyRefusal = 0;
    return refusal;
}

// If a handler calls this more than once, the last code wins.
void RefuseReply(uint32_t code) { t_replyRefusal = code; }

void DispatchFailure(uint16_t messageId, uint16_t resultCode, const uint8_t* handlerContext) {
    LockNet();
    const MessageEntry* row = FindMessageEntry(messageId);
    // The 16-bit result code is widened to the handler's 32-bit parameter.
    if (row && row->onFailure) row->onFailure(resultCode, handlerContext);
    UnlockNet();
}

void DispatchTimeout(uint16_t messageId, const uint8_t* handlerContext) {
    LockNet();
    const MessageEntry* row = FindMessageEntry(messageId);
    if (row && row->onTimeout) row->onTimeout(handlerContext);
    UnlockNet();
}

// nullptr restores SystemLookup.
void SetHostLookup(HostLookup lookup) { g_lookup = lookup ? lookup : &SystemLookup; }

uint32_t ResolveHostName(std::string& host) {
    const char first = host.empty() ? 0 : host[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return 0;
    std::string dotted;
    if (!g_lookup.load()(host.c_str(), dotted)) {
        StoreResultCode(ResDnsFailed);
        return 1;
    }
    // host is replaced only on success. On failure it keeps the name.
    host = dotted;
    return 0;
}

uint32_t ResolveHostNameOnce(std::string& host) { return ResolveHostName(host); }
uint32_t NetResolveHost(std::string& host) { return ResolveHostName(host); }

uint32_t SetServerEndpoint(int16_t slot, uint32_t port, std::string& host) {
    // The slot is checked before resolving, so a bad slot never triggers a lookup.
    if (slot < 0 || slot >= kServerSlotCount) return 1;
    if (ResolveHostName(host) != 0) return 1;
    return SetSlotAddress(slot, uint16_t(port), host.c_str());
}

bool GetServerEndpoint(uint16_t slot, std::string& dotted, uint32_t* port) {
    // Any slot at or above kServerSlotCount, such as 7 or 65535, is passed as -1 so that
    // GetSlotAddress rejects it.
    return GetSlotAddress(int16_t(slot < kServerSlotCount ? slot : -1), dotted, port) == 0;
}

void EnableServerSlot(int16_t slot, uint8_t on) {
    // The network thread is woken only when the slot change succeeds.
    if (SetSlotActive(slot, on) == 0) WakeNetThread();
}

uint32_t SetProxyEndpoint(std::string* host, uint32_t port) {
    // A null host goes straight to SetRelayAddress without any lookup.
    if (!host) return SetRelayAddress(nullptr, port);
    if (ResolveHostName(*host) != 0) return 1;
    return SetRelayAddress(host->c_str(), port);
}

uint32_t GetProxyEndpoint(std::string& dotted, uint32_t* port) { return GetRelayAddress(dotted, port); }

// Does nothing and reports success.
uint32_t NetAltStart() { return 0; }
void NetAltStop() {}
