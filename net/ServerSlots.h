// The five server slots the client talks to (login, channel, instant-message, relay,
// data) and the relay switch. Any thread sets addresses and the active flags; the
// network thread alone moves the counters and ticks. All of it is guarded by SlotLock().
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "net/MessageTable.h"

struct ServerSlot {
    sockaddr_in address;     // the server's IPv4 address and port
    uint8_t active;          // takes part in send windows, keep-alives and the wait limit
    int32_t sequence;        // last sequence number given to a request or keep-alive
    int32_t ackedSequence;   // highest sequence number the server acknowledged
    uint32_t lastSendTick;   // last datagram sent
    uint32_t nextSendTick;   // earliest next send window
    uint32_t keepAliveRequestId;
    int32_t failureCount;    // requests timed out since the slot's last reply
};

extern ServerSlot g_serverSlots[kServerSlotCount];
// While set, every datagram to a server goes to slot 3's address with the real
// destination in the relay tail.
extern bool g_relayActive;
std::mutex& SlotLock();

// Zero address, inactive, sequences 1, both ticks now. Caller holds SlotLock().
void ResetServerSlot(ServerSlot& slot);

// 0, or 1 for a slot outside 0 to 4 or a text that is no dotted IPv4 address.
uint32_t SetSlotAddress(int16_t slot, uint16_t port, const char* dottedAddress);
// The dotted address and the port in host order; 1 for a bad slot.
uint32_t GetSlotAddress(int16_t slot, std::string& dottedAddress, uint32_t* port);
uint32_t SetSlotActive(int16_t slot, uint8_t on);
// With an address the relay is switched on and slot 3 takes it; with nullptr it is off.
uint32_t SetRelayAddress(const char* dottedAddress, uint32_t port);
// 1 while no relay is set.
uint32_t GetRelayAddress(std::string& dottedAddress, uint32_t* port);
// The slot's current sequence counter; 0 for a slot that is not a server slot.
int32_t GetSlotSequence(int16_t slot);

std::string FormatAddress(const sockaddr_in& address);
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);
