/*
 * Holds the fixed table of server endpoints and the relay flag, all guarded by the one mutex
 * SlotLock returns. Setters and getters check the slot index before taking the lock. The relay
 * functions built on them take and release the lock separately, because the mutex is not
 * recursive. Addresses are IPv4, stored with the port in network byte order and formatted back to
 * dotted text.
 */
#include "net/ServerSlots.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/Clock.h"

ServerSlot g_serverSlots[kServerSlotCount];
bool g_relayActive = false;

// A function-local static, so the mutex is built on first use, whatever the static initialization
// order.
std::mutex& SlotLock() {
    static std::mutex lock;
    return lock;
}

namespace {
bool IsServerSlot(int16_t slot) { return slot >= 0 && slot < kServerSlotCount; }
}  // namespace

// Takes no lock itself. Sequence and acked sequence both restart at 1, and both send ticks take
// the current tick.
void ResetServerSlot(ServerSlot& slot) {
    std::memset(&slot.address, 0, sizeof slot.address);
    slot.address.sin_family = AF_INET;
    slot.active = 0;
    slot.sequence = 1;
    slot.ackedSequence = 1;
    slot.lastSendTick = slot.nextSendTick = platform::TickCount();
    slot.keepAliveRequestId = 0;
    slot.failureCount = 0;
}

uint32_t SetSlotAddress(int16_t slot, uint16_t port, const char* dottedAddress) {
    in_addr addr{};
    // Returns 1 without touching the slot for a bad index, a null string or text that inet_pton
    // cannot parse as IPv4.
    if (!IsServerSlot(slot) || !dottedAddress || inet_pton(AF_INET, dottedAddress, &addr) != 1) return 1;
    std::lock_guard<std::mutex> lock(SlotLock());
    g_serverSlots[slot].address.sin_family = AF_INET;
    g_serverSlots[slot].address.sin_addr = addr;
    g_serverSlots[slot].address.sin_port = htons(port);
    return 0;
}

uint32_t GetSlotAddress(int16_t slot, std::string& dottedAddress, uint32_t* port) {
    if (!IsServerSlot(slot)) return 1;
    std::lock_guard<std::mutex> lock(SlotLock());
    dottedAddress = FormatAddress(g_serverSlots[slot].address);
    if (port) *port = ntohs(g_serverSlots[slot].address.sin_port);
    return 0;
}

uint32_t SetSlotActive(int16_t slot, uint8_t on) {
    if (!IsServerSlot(slot)) return 1;
    std::lock_guard<std::mutex> lock(SlotLock());
    g_serverSlots[slot].active = on;
    return 0;
}

uint32_t SetRelayAddress(const char* dottedAddress, uint32_t port) {
    // A null address only turns the relay off; the relay slot keeps its address.
    if (!dottedAddress) {
        std::lock_guard<std::mutex> lock(SlotLock());
        g_relayActive = false;
        return 0;
    }
    // SetSlotAddress takes the lock itself, so the flag is set under a second lock afterwards.
    if (SetSlotAddress(SlotRelay, uint16_t(port), dottedAddress) != 0) return 1;
    std::lock_guard<std::mutex> lock(SlotLock());
    g_relayActive = true;
    return 0;
}

uint32_t GetRelayAddress(std::string& dottedAddress, uint32_t* port) {
    {
        std::lock_guard<std::mutex> lock(SlotLock());
        // Fails when the relay is off or port is null; the lock is released before GetSlotAddress
        // takes it again.
        if (!g_relayActive || !port) return 1;
    }
    return GetSlotAddress(SlotRelay, dottedAddress, port);
}

int32_t GetSlotSequence(int16_t slot) {
    if (!IsServerSlot(slot)) return 0;
    std::lock_guard<std::mutex> lock(SlotLock());
    return g_serverSlots[slot].sequence;
}

std::string FormatAddress(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    // The buffer starts zero-filled, so the result is terminated even if inet_ntop writes nothing.
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    // Compares only the address and the port; family and padding bytes are ignored.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
