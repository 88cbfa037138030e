/*
 * Talks to the rendezvous server over one UDP socket. A command goes out as one datagram: a
 * 46-byte header (command, session, 40-byte key block), an optional payload, a relay tail when the
 * platform names a relay, a flags byte and a check word. Request sends it up to five times and
 * waits up to 200 ms for an answer after each send. Open creates the socket, records the local
 * interface addresses and the server address, then repeats register, clear and address query until
 * all three succeed. WaitForPeer announces the match's session key and polls the peer's key; Close
 * marks closing, waits for a running WaitForPeer to leave, then clears and unregisters. The free
 * functions forward to one function-local static client.
 */
#include "emuvs/netplay/Rendezvous.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "emuvs/netplay/NetPlayWait.h"
#include "net/Fields.h"
#include "net/MessageLayer.h"
#include "net/Packet.h"
#include "platform/Clock.h"
#include "platform/LocalAddresses.h"

namespace netplay {
namespace {

// 2 bytes of command, 4 of session and kKeyBlockWords words of 4 bytes (40) of key block, which is
// where the payload starts.
constexpr uint32_t kHeaderBytes = 46;  // command, session, key block
// Largest payload Request accepts; Register's 80 bytes (40 of session block plus ten 4-byte
// interface addresses) fill it exactly.
constexpr uint32_t kMaxPayload = 80;
// With kTryBudgetMs below, one exchange gives up after about 5 × 200 ms = 1 s without an answer.
constexpr int kTries = 5;
constexpr uint32_t kTryBudgetMs = 200;
// Trailing bytes of a reply that are not data; Request takes them, with the 2-byte command, off
// the datagram length to get the data length.
constexpr uint32_t kDirectCut = 5;     // flags, check word
constexpr uint32_t kRelayedCut = 11;   // relay tail, flags, check word
// Open keeps repeating the registration round for up to 30 s, unless an abort or close ends it
// sooner.
constexpr uint32_t kRegisterLimitMs = 30000;
constexpr uint32_t kRetryPauseMs = 500;

// Writes kKeyBlockWords words through PutU32, 4 bytes apart, so the block takes 40 bytes of out.
void PutKeyBlock(uint8_t* out, const uint32_t block[kKeyBlockWords]) {
    for (int i = 0; i < kKeyBlockWords; ++i) PutU32(out + 4 * i, int32_t(block[i]));
}

// True only for non-null text that inet_pton reads as a dotted IPv4 address; out then holds it in
// network order.
bool ParseIpv4(const char* text, in_addr* out) { return text && inet_pton(AF_INET, text, out) == 1; }

}  // namespace

// Data bytes after the 2-byte command in a successful answer: the handle, own address or polled
// session key take 4, public and local port 8, the interface list 4 per slot. Commands answered
// with no data return 0, so Request copies nothing for them.
uint32_t RendezvousReplySize(uint16_t command) {
    switch (command) {
    case CmdRegister:
    case CmdQueryAddress:
    case CmdPoll:
        return 4;
    case CmdQueryPorts:
        return 8;
    case CmdQueryInterfaces:
        return 4 * kInterfaceSlots;
    default:
        return 0;
    }
}

// Passes capacity on to the platform call and reports how many addresses it gave; Open rejects any
// count above its kInterfaceSlots.
bool ListSystemInterfaces(uint32_t* addresses, uint32_t capacity, uint32_t* count) {
    std::vector<uint32_t> announced;
    if (!platform::SystemAnnouncedAddresses(announced, capacity)) return false;
    std::copy(announced.begin(), announced.end(), addresses);
    *count = uint32_t(announced.size());
    return true;
}

// Packs two UTF-16 units per word, the even unit in the low half: "AB" gives block[0] = 0x41 |
// 0x42 << 16 and zero in every other word. Copying stops at the first null unit or after 20 units,
// and a null text yields an all-zero block.
void MakeKeyBlock(const char16_t* text, uint32_t block[kKeyBlockWords]) {
    char16_t units[2 * kKeyBlockWords] = {};
    for (int i = 0; text && i < 2 * kKeyBlockWords && text[i]; ++i) units[i] = text[i];
    for (int i = 0; i < kKeyBlockWords; ++i) block[i] = uint32_t(units[2 * i]) | uint32_t(units[2 * i + 1]) << 16;
}

// The system lister is the default; SetInterfaceLister can swap in another, and a null lister
// restores this one.
RendezvousClient::RendezvousClient() : lister_(&ListSystemInterfaces) {}

RendezvousClient::~RendezvousClient() { CloseSocket(); }

// exchange sets the descriptor to -1 and hands back the old value in one step, so of two
// concurrent callers only one sees it and closes it.
void RendezvousClient::CloseSocket() {
    const int s = socket_.exchange(-1);
    if (s >= 0) ::close(s);
}

uint32_t RendezvousClient::Open(const char* host, uint32_t port, const char16_t* ownKey,
                                const char16_t* sessionIdText) {
    // Flags left by an earlier Abort or Close are cleared first, or the registration loop below
    // would end on its first failed round.
    localPortOverride = -1;
    closingFlag = 0;
    abortFlag = 0;
    CloseSocket();
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        NetPlayTrace("rendezvous: no socket (%s)", std::strerror(errno));
        return 1;
    }
    socket_ = s;

    uint32_t listed[kInterfaceSlots] = {};
    uint32_t count = 0;
    // A count above the slots is treated as a failure, since interfaces has no room for it.
    if (!lister_(listed, kInterfaceSlots, &count) || count > kInterfaceSlots) {
        NetPlayTrace("rendezvous: the interface addresses could not be listed");
        CloseSocket();
        return 1;
    }
    // Slots past count are zeroed; Register sends all kInterfaceSlots words as they stand.
    std::memset(interfaces, 0, sizeof interfaces);
    std::memcpy(interfaces, listed, count * sizeof(uint32_t));
    interfaceCount = count;
    // Linux reports no ICMP port-unreachable on an unconnected UDP socket unless asked
    // (IP_RECVERR), so there is nothing to switch off here.

    server_ = {};
    server_.sin_family = AF_INET;
    server_.sin_port = htons(uint16_t(port));
    // The port is stored before it is checked, but a port of 0 or above 65535 fails here before
    // any request reads server_.
    if (!ParseIpv4(host, &server_.sin_addr) || port == 0 || port > 65535) {
        NetPlayTrace("rendezvous: no server address (port %u)", port);
        CloseSocket();
        return 1;
    }
    // Kept in the object: later requests and the peer links read these blocks.
    MakeKeyBlock(ownKey, ownKeyBlock);
    MakeKeyBlock(sessionIdText, sessionIdBlock);
    // 0xFFFFFFFF stands for no handle; Register replaces it only when the server answers.
    registrationHandle = 0xFFFFFFFFu;
    waitBusyFlag = 0;

    // Each round runs all three steps and ORs their results, so it counts only when every one
    // succeeded. Each failing Request has already waited about a second, which paces the loop.
    const uint32_t start = platform::TickCount();
    for (;;) {
        uint32_t r = Register(ownKeyBlock, sessionIdBlock);
        r |= Clear(ownKeyBlock, registrationHandle);
        r |= QueryAddress(ownKeyBlock, &ownPublicAddress);
        if (r == 0) break;
        if (platform::TicksSince(platform::TickCount(), start) > kRegisterLimitMs || abortFlag) {
            NetPlayTrace("rendezvous: registration %s after %u ms", abortFlag ? "aborted" : "not answered",
                         platform::TicksSince(platform::TickCount(), start));
            // Close clears and unregisters with whatever handle the last Register left, then
            // closes the socket.
            Close();
            return 1;
        }
        // A Close on another thread has set this flag and does its own teardown, so this path
        // leaves the socket alone.
        if (closingFlag) {
            NetPlayTrace("rendezvous: registration ended by a close");
            return 1;
        }
    }
    // Marked not behind NAT only when the address the server sees is one of the listed interface
    // addresses; both are in network order.
    behindNat = 1;
    for (uint32_t i = 0; i < interfaceCount; ++i)
        if (interfaces[i] == ownPublicAddress) behindNat = 0;
    return 0;
}

uint32_t RendezvousClient::Close() {
    // closingFlag stays set until the next Open, so a WaitForPeer that starts after this returns 1
    // at once.
    closingFlag = 1;
    while (waitBusyFlag) PauseMs(1);
    // Unregister runs even if Clear fails; the two results are ORed into the return.
    uint32_t r = Clear(ownKeyBlock, registrationHandle);
    r |= Unregister(ownKeyBlock, registrationHandle);
    CloseSocket();
    abortFlag = 0;
    return r;
}

// Returns 0 once the peer's key has announced sessionKey, 1 on abort, close or timeout. A
// timeoutMs of -1 means no time limit.
uint32_t RendezvousClient::WaitForPeer(const char16_t* peerKey, uint32_t sessionKey, int32_t timeoutMs) {
    // Sets waitBusyFlag for the whole call, and the destructor clears it on every return path,
    // which Close waits for.
    struct Busy {
        std::atomic<uint32_t>& flag;
        explicit Busy(std::atomic<uint32_t>& f) : flag(f) { flag = 1; }
        ~Busy() { flag = 0; }
    } busy(waitBusyFlag);
    // A close that began before this wait was marked busy is not raced on the socket.
    if (closingFlag) return 1;
    const uint32_t start = platform::TickCount();
    // Called after each failed step: it checks abort, close and the deadline measured from start,
    // and it traces the reason when it gives up.
    auto givingUp = [&](const char* step) {
        const uint32_t passed = platform::TicksSince(platform::TickCount(), start);
        const bool late = timeoutMs != -1 && passed > uint32_t(timeoutMs);
        if (!abortFlag && !closingFlag && !late) return false;
        NetPlayTrace("rendezvous: wait for the peer gave up at the %s after %u ms (%s)", step, passed,
                     abortFlag ? "aborted" : closingFlag ? "closed" : "time-out");
        return true;
    };
    // The announcement is repeated every 500 ms until the server accepts it, before any polling
    // starts.
    while (Announce(ownKeyBlock, registrationHandle, sessionKey) != 0) {
        if (givingUp("announcement")) return 1;
        PauseMs(kRetryPauseMs);
    }
    uint32_t peerBlock[kKeyBlockWords];
    MakeKeyBlock(peerKey, peerBlock);
    for (;;) {
        uint32_t announced = 0;
        // Succeeds only on an answered poll whose key equals ours; any other announced key keeps
        // the loop polling.
        if (Poll(peerBlock, &announced) == 0 && announced == sessionKey) return 0;
        if (givingUp("poll")) return 1;
        PauseMs(kRetryPauseMs);
    }
}

// Accepts 1..65535 and returns 0; any other value sets the override back to -1 and returns 1.
uint32_t RendezvousClient::SetLocalPortOverride(int32_t port) {
    if (port >= 1 && port <= 65535) {
        localPortOverride = port;
        return 0;
    }
    localPortOverride = -1;
    return 1;
}

// Returns 0 once an answer from the address the request went to carries the command with at least
// RendezvousReplySize bytes of data. A refusal, a short answer, a failed send or five unanswered
// tries return 1.
uint32_t RendezvousClient::Request(uint16_t command, uint32_t session, const uint32_t keyBlock[kKeyBlockWords],
                                   const uint8_t* payload, int32_t payloadLength, uint8_t* replyData,
                                   int fromSocket) {
    // A peer link can pass its own socket (ReportPorts does) so the server sees that socket's
    // address and port.
    const int s = fromSocket >= 0 ? fromSocket : socket_.load();
    // Bad arguments fail before anything is sent or drained.
    if (s < 0 || payloadLength < 0 || uint32_t(payloadLength) > kMaxPayload || (payloadLength > 0 && !payload))
        return 1;
    uint8_t buffer[kRendezvousMaxDatagram];

    // Whatever waits on the socket belongs to an earlier exchange.
    while (WaitReadable(s, 0)) {
        // A zero-timeout wait drains stale datagrams. ECONNREFUSED left by an earlier send does
        // not stop the drain; any other receive error does.
        if (recv(s, buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno != ECONNREFUSED) break;
    }

    // Room for the header, the largest payload, the relay tail, the flags byte and the check word.
    uint8_t request[kHeaderBytes + kMaxPayload + kRelayTailSize + 1 + kCheckWordSize];
    PutU16(request, int16_t(command));
    PutU32(request + 2, int32_t(session));
    PutKeyBlock(request + 6, keyBlock);
    if (payloadLength > 0) std::memcpy(request + kHeaderBytes, payload, size_t(payloadLength));
    const uint32_t body = kHeaderBytes + uint32_t(payloadLength);

    sockaddr_in to = server_;
    bool relayed = false;
    std::string relayHost;
    uint32_t relayPort = 0;
    // When the platform names a relay with a valid address and port, the datagram goes there; the
    // real server is then named in the relay tail.
    if (GetProxyEndpoint(relayHost, &relayPort) == 0) {
        in_addr a{};
        if (ParseIpv4(relayHost.c_str(), &a) && relayPort > 0 && relayPort <= 65535) {
            to.sin_addr = a;
            to.sin_port = htons(uint16_t(relayPort));
            relayed = true;
        }
    }
    // A relayed reply carries the relay tail too, so more trailing bytes are cut from it.
    const uint32_t cut = relayed ? kRelayedCut : kDirectCut;
    const uint32_t wanted = RendezvousReplySize(command);

    for (int attempt = 0; attempt < kTries; ++attempt) {
        // The message is rebuilt from the body on each try; the tail, flag and check word come
        // after the payload, and the bytes are the same on every try.
        uint32_t n = body;
        if (relayed) {
            // The server address is copied as stored (network order), while PutU16 writes the port
            // converted to host order.
            std::memcpy(request + n, &server_.sin_addr.s_addr, 4);
            PutU16(request + n + 4, int16_t(ntohs(server_.sin_port)));
            n += kRelayTailSize;
        }
        request[n++] = relayed ? FlagRelayed : 0;
        // The check word is computed over the n bytes before it, with the total length n +
        // kCheckWordSize passed as well.
        PutU32(request + n, int32_t(MakeCheckWord(uint16_t(n + kCheckWordSize), n, request)));
        n += kCheckWordSize;
        // ECONNREFUSED reported from an earlier datagram does not stop this try; any other send
        // error ends the request.
        if (sendto(s, request, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 &&
            errno != ECONNREFUSED)
            return 1;

        // Each try has 200 ms; a stray datagram from another address or for another command wakes
        // the wait but does not end the try.
        int32_t budget = int32_t(kTryBudgetMs);
        while (budget > 0) {
            const uint32_t before = platform::TickCount();
            if (WaitReadable(s, uint32_t(budget))) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t got = recvfrom(s, buffer, sizeof buffer, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                // Only the address the request went to answers it; the reply's own check
                // word is not looked at.
                if (got >= 2 && from.sin_addr.s_addr == to.sin_addr.s_addr && from.sin_port == to.sin_port) {
                    const uint16_t answer = GetU16(buffer);
                    const uint32_t length = uint32_t(got);
                    // The answer must name this command, plain or with kRefusalBit, and be long
                    // enough for the command plus the trailing bytes; anything else is skipped as
                    // stray.
                    if ((answer == command || answer == (command | kRefusalBit)) && length >= 2 + cut) {
                        if (answer != command) return 1;
                        // Example: a direct answer of 11 bytes leaves 11 - 5 - 2 = 4 bytes of
                        // data, enough for a Poll.
                        const uint32_t data = length - cut - 2;
                        if (data < wanted) return 1;
                        if (replyData && wanted > 0) std::memcpy(replyData, buffer + 2, wanted);
                        return 0;
                    }
                }
            }
            const uint32_t passed = platform::TicksSince(platform::TickCount(), before);
            // Time used by the wait, capped at 200 ms, comes off the budget; a pass measured as 0
            // ms still takes 10 ms off. A burst of stray datagrams can therefore cost at most 20
            // passes per try.
            budget -= passed > 0 ? int32_t(passed < kTryBudgetMs ? passed : kTryBudgetMs) : 10;
        }
    }
    return 1;
}

uint32_t RendezvousClient::Register(const uint32_t keyBlock[kKeyBlockWords],
                                    const uint32_t sessionBlock[kKeyBlockWords]) {
    // 40 bytes of session block, then the ten interface words in the network order they are held
    // in.
    uint8_t payload[80];
    PutKeyBlock(payload, sessionBlock);
    std::memcpy(payload + 40, interfaces, sizeof interfaces);  // network order as held
    uint8_t reply[4];
    if (Request(CmdRegister, 0xFFFFFFFFu, keyBlock, payload, sizeof payload, reply) != 0) {
        // A failed registration leaves no handle, so later clears and unregisters carry
        // 0xFFFFFFFF.
        registrationHandle = 0xFFFFFFFFu;
        return 1;
    }
    registrationHandle = GetU32(reply);
    return 0;
}

uint32_t RendezvousClient::Unregister(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle) {
    return Request(CmdUnregister, handle, keyBlock, nullptr, 0, nullptr);
}

uint32_t RendezvousClient::Clear(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle) {
    return Request(CmdClear, handle, keyBlock, nullptr, 0, nullptr);
}

uint32_t RendezvousClient::ReportPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle,
                                       uint32_t computedPort, uint32_t boundPort, int linkSocket) {
    uint8_t payload[8];
    PutU32(payload, int32_t(computedPort));
    PutU32(payload + 4, int32_t(boundPort));
    return Request(CmdReportPorts, handle, keyBlock, payload, sizeof payload, nullptr, linkSocket);
}

uint32_t RendezvousClient::QueryPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t portNumber,
                                      uint32_t* publicPort, uint32_t* localPort) {
    uint8_t payload[4];
    PutU32(payload, int32_t(portNumber));
    uint8_t reply[8];
    const uint32_t r = Request(CmdQueryPorts, 0xFFFFFFFFu, keyBlock, payload, sizeof payload, reply);
    // On failure each output is 0xFFFFFFFF; on success the reply holds the public port, then the
    // local port, as two 32-bit words.
    if (publicPort) *publicPort = r ? 0xFFFFFFFFu : GetU32(reply);
    if (localPort) *localPort = r ? 0xFFFFFFFFu : GetU32(reply + 4);
    return r;
}

uint32_t RendezvousClient::QueryAddress(const uint32_t keyBlock[kKeyBlockWords], uint32_t* address) {
    uint8_t reply[4];
    const uint32_t r = Request(CmdQueryAddress, 0xFFFFFFFFu, keyBlock, nullptr, 0, reply);
    if (address) {
        if (r)
            *address = 0xFFFFFFFFu;
        else
            std::memcpy(address, reply, 4);  // the address bytes in network order
    }
    return r;
}

uint32_t RendezvousClient::QueryInterfaces(const uint32_t keyBlock[kKeyBlockWords],
                                           uint32_t addresses[kInterfaceSlots]) {
    uint8_t reply[4 * kInterfaceSlots];
    const uint32_t r = Request(CmdQueryInterfaces, 0xFFFFFFFFu, keyBlock, nullptr, 0, reply);
    // On failure every slot is filled with 0xFF bytes, so each address reads 0xFFFFFFFF.
    if (r)
        std::memset(addresses, 0xFF, 4 * kInterfaceSlots);
    else
        std::memcpy(addresses, reply, sizeof reply);
    return r;
}

uint32_t RendezvousClient::Announce(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle, uint32_t sessionKey) {
    uint8_t payload[4];
    PutU32(payload, int32_t(sessionKey));
    return Request(CmdAnnounce, handle, keyBlock, payload, sizeof payload, nullptr);
}

uint32_t RendezvousClient::Poll(const uint32_t keyBlock[kKeyBlockWords], uint32_t* sessionKey) {
    uint8_t reply[4];
    const uint32_t r = Request(CmdPoll, 0xFFFFFFFFu, keyBlock, nullptr, 0, reply);
    // On failure the output is 0xFFFFFFFF, which WaitForPeer compares against its session key.
    if (sessionKey) *sessionKey = r ? 0xFFFFFFFFu : GetU32(reply);
    return r;
}

RendezvousClient& ProgramRendezvous() {
    // A function-local static is built on first use and closes its socket at program exit through
    // the destructor.
    static RendezvousClient client;
    return client;
}

// These free functions forward to the program's one client, so callers of different threads share
// its socket and flags.
uint32_t OpenRendezvous(const char* host, uint32_t port, const char16_t* ownKey, const char16_t* sessionIdText) {
    return ProgramRendezvous().Open(host, port, ownKey, sessionIdText);
}
uint32_t CloseRendezvous() { return ProgramRendezvous().Close(); }
uint32_t WaitForPeer(const char16_t* peerKey, uint32_t sessionKey, int32_t timeoutMs) {
    return ProgramRendezvous().WaitForPeer(peerKey, sessionKey, timeoutMs);
}
uint32_t SetLocalPortOverride(int32_t port) { return ProgramRendezvous().SetLocalPortOverride(port); }
void AbortRendezvous() { ProgramRendezvous().Abort(); }

uint32_t RendezvousRequest(uint16_t command, uint32_t session, const uint32_t keyBlock[kKeyBlockWords],
                           const uint8_t* payload, int32_t payloadLength, uint8_t* replyData, int fromSocket) {
    return ProgramRendezvous().Request(command, session, keyBlock, payload, payloadLength, replyData, fromSocket);
}
uint32_t RendezvousRegister(const uint32_t keyBlock[kKeyBlockWords], const uint32_t sessionBlock[kKeyBlockWords]) {
    return ProgramRendezvous().Register(keyBlock, sessionBlock);
}
uint32_t RendezvousUnregister(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle) {
    return ProgramRendezvous().Unregister(keyBlock, handle);
}
uint32_t RendezvousClear(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle) {
    return ProgramRendezvous().Clear(keyBlock, handle);
}
uint32_t RendezvousReportPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle, uint32_t computedPort,
                               uint32_t boundPort, int linkSocket) {
    return ProgramRendezvous().ReportPorts(keyBlock, handle, computedPort, boundPort, linkSocket);
}
uint32_t RendezvousQueryPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t portNumber, uint32_t* publicPort,
                              uint32_t* localPort) {
    return ProgramRendezvous().QueryPorts(keyBlock, portNumber, publicPort, localPort);
}
uint32_t RendezvousQueryAddress(const uint32_t keyBlock[kKeyBlockWords], uint32_t* address) {
    return ProgramRendezvous().QueryAddress(keyBlock, address);
}
uint32_t RendezvousQueryInterfaces(const uint32_t keyBlock[kKeyBlockWords], uint32_t addresses[kInterfaceSlots]) {
    return ProgramRendezvous().QueryInterfaces(keyBlock, addresses);
}
uint32_t RendezvousAnnounce(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle, uint32_t sessionKey) {
    return ProgramRendezvous().Announce(keyBlock, handle, sessionKey);
}
uint32_t RendezvousPoll(const uint32_t keyBlock[kKeyBlockWords], uint32_t* sessionKey) {
    return ProgramRendezvous().Poll(keyBlock, sessionKey);
}

}  // namespace netplay
