// The game socket: the second UDP socket over which a match of more than two players
// exchanges its packets. The network layer owns it so that the game-address registration
// leaves from it and the server sees its public address and port.
//
// Closing the socket and every send from it (the engine's and the network thread's
// batches) are serialised by GameSocketLock(): a closed descriptor number is reused by
// the system at once, so a send racing a close could otherwise leave from an unrelated
// socket.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "net/UdpTransport.h"  // g_gameSocket

// 0 or 1. Closes any open game socket first, records the own endpoint and binds to any
// local address at `port`; at a port the system chooses when `port` is 0, taken or not
// permitted to this user (see GetGameSocketPort; the own endpoint holds the bound port).
uint32_t OpenGameSocket(uint16_t port);
uint32_t NetOpenGameSocket(uint16_t port);
// Closes the socket and clears the own endpoint and the peers' endpoints. 0.
uint32_t CloseGameSocket();
uint32_t NetCloseGameSocket();
// Waits up to `timeoutMs` for one datagram of at most *length bytes. 0 with *length,
// the sender's IPv4 address (network order) and port (host order); 1 on a missing
// pointer, a zero length, a closed socket, a time-out or a failure.
uint32_t GameSocketReceive(uint32_t timeoutMs, uint8_t* buffer, uint32_t* length, uint32_t* address,
                           uint32_t* port);
uint32_t NetReceiveGameDatagram(uint32_t timeoutMs, uint8_t* buffer, uint32_t* length, uint32_t* address,
                                uint32_t* port);
// One datagram to address (network order) and port (host order). 0 or 1.
uint32_t GameSocketSend(const uint8_t* buffer, int32_t length, uint32_t address, uint16_t port);
uint32_t NetSendGameDatagram(const uint8_t* buffer, int32_t length, uint32_t address, uint16_t port);
bool IsGameSocketOpen();
// The bound port while open, else 0.
uint16_t GetGameSocketPort();

// Held around closing the game socket and around every send from it.
std::mutex& GameSocketLock();

// Lists the IPv4 addresses (network order) that the own endpoint announces, of which the
// first four are recorded; false when the list cannot be had. The system's is
// platform::SystemAnnouncedAddresses (no loopback beside another interface, nothing that is
// down). Tests replace it to stay on loopback; nullptr restores the system's.
using InterfaceLister = bool (*)(std::vector<uint32_t>& addresses);
void SetInterfaceLister(InterfaceLister lister);
