// Logout, the game socket's addresses and the exchange of stream blocks and peers
// between viewers of one live stream. Request functions take the message's own
// arguments and then the common tail (wait flag, completion callback and its context
// blob, a reserved word, the time-out in ms or kDefaultTimeout) and return SendRequest's
// result. Addresses are IPv4 in network order (as a socket address holds them), ports in
// host order.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/MessageLayer.h"

constexpr uint32_t kMaxExchangeRows = 10;
constexpr uint32_t kExchangeContextSize = 28;  // address, port, stream id

uint32_t NetLogout(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                   int32_t timeoutMs);
// Sent from the game socket; 1 with ResBadUdpSocket while it is closed.
uint32_t NetRegisterGameAddress(uint8_t wait, RequestCallback callback, const uint8_t* context,
                                uint32_t reserved, int32_t timeoutMs);
// Always 0.
uint32_t NetUnregisterGameAddress(uint8_t wait, RequestCallback callback, const uint8_t* context,
                                  uint32_t reserved, int32_t timeoutMs);
// The reply's rows fill g_peerEndpoints, for the users asked only: a server that names
// others cannot grow the map past the query.
uint32_t NetQueryPeerAddresses(uint32_t count, const uint32_t* userIds, uint8_t wait, RequestCallback callback,
                               const uint8_t* context, uint32_t reserved, int32_t timeoutMs);
// Asks the viewer at address:port for block `blockIndex` of the stream and offers it the
// peers of g_peerTable that hold more than it does (only when it is in the table and
// the stream is the one watched).
uint32_t NetExchangePeers(uint32_t address, uint32_t port, const uint8_t* streamId, uint32_t blockIndex,
                          uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                          int32_t timeoutMs);

// Slot 0 off; the session id stays.
void DisableLoginSlot();
// The peer of an exchange context {28, address, port, stream id} leaves g_peerTable and
// goes into the g_deadPeers ring, when the stream is the one watched.
void DropPeer(const uint8_t* handlerContext);

// Merges rows into g_peerTable (caller holds the network lock): dead peers are skipped,
// a known peer's topIndex is raised, a new one appended while the table has room.
struct PeerEntry;
void MergePeerRows(const PeerEntry* rows, uint32_t count);
bool IsDeadPeer(uint32_t address, uint32_t port);
