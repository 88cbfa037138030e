// What the rest of the client sees of the platform protocol: start and stop, the generic
// sender under the per-message request functions, the dispatch of completed requests to
// the message table's handlers under the network lock, the protocol's session values,
// host-name resolution and the servers' endpoints.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ContextBlob.h"
#include "net/MessageTable.h"
#include "net/NetLock.h"
#include "net/SessionValues.h"
#include "net/UdpTransport.h"


// The logged-in user's name (UTF-16, zero-ended), written by the login window when a login
// succeeds; main thread.
constexpr size_t kLoginNameUnits = 64;
extern char16_t g_loginUserName[kLoginNameUnits];

constexpr int32_t kDefaultTimeout = -2;  // 3,000 ms, time-out class 0
constexpr uint32_t kDefaultTimeoutMs = 3000;

// 0 on success, 1 on failure. `backEnd` must be 0 (this UDP transport).
uint32_t NetInit(uint32_t loginServerPort, const char* loginServerAddress, uint8_t backEnd);
uint32_t NetCleanup();
// Clears the protocol state kept for windows (not the session values).
void ResetNetState();

// The time-out class carried in the header for a time-out in ms (kDefaultTimeout: 0).
uint8_t TimeoutClassFor(int32_t timeoutMs);

// The generic sender: as UdpSockSend, with the current user and session ids.
// `timeoutMs` kDefaultTimeout means 3,000 ms. Ids without a table row are refused
// (ResBadArgument).
uint32_t SendRequest(uint16_t messageId, uint32_t bodyLength, const void* body, uint8_t wait,
                     RequestCallback callback, const uint8_t* requestContext, uint32_t reserved,
                     const uint8_t* handlerContext, int32_t timeoutMs = kDefaultTimeout);

// Called by the network thread only: one of them per completed request. DispatchReply
// gives 0, or the result code with which its handler refused the reply (RefuseReply).
uint32_t DispatchReply(uint16_t messageId, const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
void DispatchFailure(uint16_t messageId, uint16_t resultCode, const uint8_t* handlerContext);
void DispatchTimeout(uint16_t messageId, const uint8_t* handlerContext);
// Called by a reply handler: the reply does not hold what it must, so the request fails with
// `code` (the caller sees result 1 and that code) instead of succeeding.
void RefuseReply(uint32_t code);



// A text that begins with an ASCII letter is looked up and replaced by the dotted form
// of its first IPv4 address; any other text is taken as dotted and left. 0, or 1 with
// ResDnsFailed stored.
uint32_t ResolveHostName(std::string& host);
uint32_t ResolveHostNameOnce(std::string& host);
uint32_t NetResolveHost(std::string& host);
// Replaces the name lookup (tests, which must not query a name server); nullptr restores
// it. The function returns false for an unknown name.
using HostLookup = bool (*)(const char* name, std::string& dotted);
void SetHostLookup(HostLookup lookup);

// Resolves `host` in place, then sets the slot's address. 1 when the name does not
// resolve or the slot is not 0 to 4.
uint32_t SetServerEndpoint(int16_t slot, uint32_t port, std::string& host);
// The slot's dotted address and port; false (nothing written) for a bad slot.
bool GetServerEndpoint(uint16_t slot, std::string& dotted, uint32_t* port);
void EnableServerSlot(int16_t slot, uint8_t on);
// With a host the relay is set to it (resolved in place); with nullptr it is switched off.
uint32_t SetProxyEndpoint(std::string* host, uint32_t port);
// 0 with the relay's address, 1 while no relay is set.
uint32_t GetProxyEndpoint(std::string& dotted, uint32_t* port);

// Hooks of an alternate back-end that this client does not have.
uint32_t NetAltStart();
void NetAltStop();
