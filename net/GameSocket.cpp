/*
 * Opens, closes and uses the game UDP socket, whose descriptor is published in the atomic
 * g_gameSocket and whose bound port is held in g_gamePort. Opening closes any earlier socket,
 * records the own endpoint from the interface lister under the network lock, binds, and only then
 * publishes the descriptor. A receive waits in poll without GameSocketLock and takes the lock only
 * around its non-blocking recvfrom. Sending and closing hold the lock throughout.
 */
#include "net/GameSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/LocalAddresses.h"
#include "platform/UdpBind.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"

namespace {

bool SystemInterfaces(std::vector<uint32_t>& addresses) {
    return platform::SystemAnnouncedAddresses(addresses, kMaxLocalAddresses);
}

// Atomic so that SetInterfaceLister may swap the lister while an open is loading it.
std::atomic<InterfaceLister> g_lister{&SystemInterfaces};
std::atomic<uint16_t> g_gamePort{0};

void ClearEndpoints() {
    LockNet();
    g_gamePort = 0;
    g_ownGameEndpoint = GameEndpoint{};
    g_peerEndpoints.clear();
    UnlockNet();
}

}  // namespace

std::mutex& GameSocketLock() {
    static std::mutex m;
    return m;
}

void SetInterfaceLister(InterfaceLister lister) { g_lister = lister ? lister : &SystemInterfaces; }

uint32_t CloseGameSocket() {
    {
        std::lock_guard<std::mutex> lock(GameSocketLock());
        // The exchange hands the descriptor to one closer only, and under the lock no send can be
        // using it while it closes.
        const int fd = g_gameSocket.exchange(-1);
        if (fd >= 0) close(fd);
    }
    ClearEndpoints();
    return 0;
}

uint32_t OpenGameSocket(uint16_t port) {
    CloseGameSocket();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    std::vector<uint32_t> interfaces;
    // A failing lister ends the open with nothing recorded, and the fresh descriptor is closed.
    if (!g_lister.load()(interfaces)) {
        close(fd);
        return 1;
    }
    LockNet();
    g_ownGameEndpoint = GameEndpoint{};
    g_ownGameEndpoint.userId = uint32_t(g_ownUserId.load());
    g_ownGameEndpoint.gamePort = port;
    // A longer list keeps only its first kMaxLocalAddresses addresses.
    g_ownGameEndpoint.addressCount = uint32_t(std::min(interfaces.size(), kMaxLocalAddresses));
    for (uint32_t i = 0; i < g_ownGameEndpoint.addressCount; ++i) g_ownGameEndpoint.localAddresses[i] = interfaces[i];
    UnlockNet();
    // Linux reports no connection resets on UDP receives: nothing to switch off.
    const platform::UdpBinding bound = platform::BindUdpOrSystemPort(fd, htonl(INADDR_ANY), port);
    // Port 0 marks a failed bind: the descriptor is closed and the endpoint just recorded is
    // cleared again.
    if (bound.port == 0) {
        close(fd);
        ClearEndpoints();
        return 1;
    }
    // The registration announces the port bound, which the others then send to.
    g_gamePort = bound.port;
    LockNet();
    // The requested port, which may have been 0 or unusable, gives way to the port actually bound.
    g_ownGameEndpoint.gamePort = bound.port;
    UnlockNet();
    std::lock_guard<std::mutex> lock(GameSocketLock());
    // Published last, so no receive or send sees a descriptor before it is bound.
    g_gameSocket = fd;
    return 0;
}

uint32_t GameSocketReceive(uint32_t timeoutMs, uint8_t* buffer, uint32_t* length, uint32_t* address,
                           uint32_t* port) {
    // A zero *length is refused, because *length is the capacity going in and the received size
    // coming out.
    if (!buffer || !length || !address || !port || *length == 0) return 1;
    const int fd = g_gameSocket.load();
    if (fd < 0) return 1;
    pollfd p{fd, POLLIN, 0};
    // poll takes an int, so the wait is capped at 0x7FFFFFFF ms; a time-out, a poll error or a
    // non-readable event all give 1.
    if (poll(&p, 1, int(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))) <= 0 || !(p.revents & POLLIN)) return 1;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n;
    {
        // The socket may have been closed (and its number reused) during the wait.
        std::lock_guard<std::mutex> lock(GameSocketLock());
        if (g_gameSocket.load() != fd) return 1;
        // MSG_DONTWAIT keeps the receive from blocking while the lock is held, should the datagram
        // that poll saw be gone.
        n = recvfrom(fd, buffer, *length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    }
    if (n < 0) return 1;
    *length = uint32_t(n);
    *address = from.sin_addr.s_addr;
    *port = ntohs(from.sin_port);
    return 0;
}

uint32_t GameSocketSend(const uint8_t* buffer, int32_t length, uint32_t address, uint16_t port) {
    if (!buffer || length <= 0) return 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    std::lock_guard<std::mutex> lock(GameSocketLock());
    const int fd = g_gameSocket.load();
    if (fd < 0) return 1;
    // The lock spans both the load and the sendto, so a close cannot free the descriptor number in
    // between.
    return sendto(fd, buffer, size_t(length), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0
               ? 1
               : 0;
}

bool IsGameSocketOpen() { return g_gameSocket.load() != -1; }
// A closed socket reports 0 even before ClearEndpoints resets g_gamePort.
uint16_t GetGameSocketPort() { return g_gameSocket.load() >= 0 ? g_gamePort.load() : 0; }

uint32_t NetOpenGameSocket(uint16_t port) { return OpenGameSocket(port); }
uint32_t NetCloseGameSocket() { return CloseGameSocket(); }
uint32_t NetReceiveGameDatagram(uint32_t timeoutMs, uint8_t* buffer, uint32_t* length, uint32_t* address,
                                uint32_t* port) {
    return GameSocketReceive(timeoutMs, buffer, length, address, port);
}
uint32_t NetSendGameDatagram(const uint8_t* buffer, int32_t length, uint32_t address, uint16_t port) {
    return GameSocketSend(buffer, length, address, port);
}
