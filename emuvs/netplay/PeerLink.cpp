#include "emuvs/netplay/PeerLink.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "emuvs/netplay/NetPlayWait.h"
#include "emuvs/netplay/Rendezvous.h"
#include "net/Fields.h"
#include "net/StrongRandom.h"
#include "net/Upnp.h"
#include "platform/Clock.h"
#include "platform/UdpBind.h"

namespace netplay {
namespace {

constexpr uint32_t kStepLimitMs = 30000;
constexpr uint32_t kLocalPathMs = 7500;
constexpr uint32_t kKeepAliveMs = 15000;
constexpr uint32_t kRetryPauseMs = 500;
constexpr int kConfirmProbes = 20;
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
// Once asked to end, the receive thread reads at most this many more datagrams: a peer
// that keeps sending cannot keep it alive.
constexpr uint32_t kEndingReads = 4 * kPeerRingEntries;
// How long a stop waits for the thread, in real time, before it shuts the socket down.
constexpr auto kThreadEndLimit = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

uint32_t Now() { return platform::TickCount(); }
uint32_t Since(uint32_t start) { return platform::TicksSince(platform::TickCount(), start); }

// Waits for another thread's flag, up to `limit` of real time (not a limit of the
// protocol: the program's clock may stand still in tests). False when the limit passed.
template <typename Done>
bool AwaitFlag(Done done, Clock::duration limit) {
    const Clock::time_point until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BuildControl(uint8_t* out, uint8_t type, uint8_t flags, uint32_t tick, uint32_t id) {
    out[0] = type;
    out[1] = flags;
    PutU32(out + 2, int32_t(tick));
    PutU32(out + 6, int32_t(id));
}

uint32_t FieldTick(const uint8_t* datagram) { return GetU32(datagram + 2); }
uint32_t FieldId(const uint8_t* datagram) { return GetU32(datagram + 6); }

// 0 sent; else the socket error. Port-unreachable reports are not errors of the send.
int SendTo(int socket, const uint8_t* data, size_t length, const sockaddr_in& to) {
    if (socket < 0) return EBADF;
    if (sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) return 0;
    return errno == ECONNREFUSED ? 0 : errno;
}

int SendControl(int socket, const sockaddr_in& to, uint8_t type, uint32_t tick = kProbeMarker,
                uint32_t id = kProbeMarker) {
    uint8_t d[kPeerHeaderBytes];
    BuildControl(d, type, 0, tick, id);
    return SendTo(socket, d, sizeof d, to);
}

sockaddr_in MakeAddress(uint32_t networkAddress, uint32_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = networkAddress;
    a.sin_port = htons(uint16_t(port));
    return a;
}

uint8_t FirstByte(uint32_t networkAddress) {
    uint8_t b[4];
    std::memcpy(b, &networkAddress, 4);
    return b[0];
}

bool SameSlash24(uint32_t a, uint32_t b) {
    uint8_t x[4], y[4];
    std::memcpy(x, &a, 4);
    std::memcpy(y, &b, 4);
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
}

bool IsProbeType(uint8_t type) { return type >= PeerProbe && type <= PeerNatProbeReply; }

}  // namespace

PeerLink::PeerLink() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PeerLink::~PeerLink() {
    EndThread();
    CloseSockets();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void PeerLink::Wake() {
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // Only a counter at its maximum refuses, and that one still reads as readable.
    }
}

void PeerLink::DrainWake() {
    uint64_t count;
    if (wakeFd_ >= 0 && ::read(wakeFd_, &count, sizeof count) < 0) {
        // Nothing to take: an earlier read took it.
    }
}

int PeerLink::HandOver(const uint8_t* data, size_t length) {
    const HandOverFilter drop = dropHandOver.load();
    if (drop && drop(data, length)) return 0;
    return SendTo(feederSocket.load(), data, length, LoopbackAddress());
}

void PeerLink::AwaitThreadEnd() {
    if (AwaitFlag([&] { return running.load() == 0; }, kThreadEndLimit)) return;
    // The wake-up cannot be lost, so a thread still running is stuck in a call of the
    // socket: shutting the socket down returns from every one of them, and the stop flag
    // ends the thread at the top of its loop. The link is of no use for the game then,
    // which fails on silence instead of hanging here.
    stopFlag = 1;
    const int s = peerSocket.load();
    if (s >= 0) ::shutdown(s, SHUT_RDWR);
    Wake();
    AwaitFlag([&] { return running.load() == 0; }, kThreadEndLimit);
}

void PeerLink::EndThread() {
    if (!thread_.joinable()) return;
    stopFlag = 1;
    Wake();
    AwaitThreadEnd();
    JoinThread();
}

sockaddr_in PeerLink::PeerAddress() const {
    std::lock_guard<std::mutex> lock(lock_);
    return peerAddress_;
}

void PeerLink::SetPeerAddress(const sockaddr_in& address) {
    std::lock_guard<std::mutex> lock(lock_);
    peerAddress_ = address;
}

int PeerLink::FindEntry(uint32_t tick, uint32_t id) const {
    std::lock_guard<std::mutex> lock(lock_);
    for (int i = 0; i < kPeerRingEntries; ++i) {
        const PeerRingEntry& e = ring_[i];
        if (e.held >= kPeerHeaderBytes && FieldTick(e.data) == tick && FieldId(e.data) == id) return i;
    }
    return -1;
}

PeerRingEntry PeerLink::EntryCopy(int index) const {
    std::lock_guard<std::mutex> lock(lock_);
    return index >= 0 && index < kPeerRingEntries ? ring_[index] : PeerRingEntry{};
}

void PeerLink::FreeEntry(int index) {
    std::lock_guard<std::mutex> lock(lock_);
    if (index < 0 || index >= kPeerRingEntries) return;
    ring_[index].state = 0;
    ring_[index].length = 0;
}

void PeerLink::SetPeerSources(const std::vector<uint32_t>& addresses) {
    std::lock_guard<std::mutex> lock(lock_);
    peerSources_ = addresses;
}

bool PeerLink::SourceAllowed(const sockaddr_in& source) const {
    std::lock_guard<std::mutex> lock(lock_);
    if (peerSources_.empty()) return true;
    if (source.sin_addr.s_addr == kLoopback) return true;
    for (uint32_t a : peerSources_)
        if (a == source.sin_addr.s_addr) return true;
    return false;
}

bool PeerLink::FromPeer(const sockaddr_in& source) const {
    if (pathConfirmed.load()) {
        std::lock_guard<std::mutex> lock(lock_);
        return source.sin_addr.s_addr == peerAddress_.sin_addr.s_addr && source.sin_port == peerAddress_.sin_port;
    }
    return SourceAllowed(source);
}

void PeerLink::Reset() {
    DrainWake();
    std::lock_guard<std::mutex> lock(lock_);
    for (PeerRingEntry& e : ring_) e = PeerRingEntry{};
    std::memset(ackedIds_, 0, sizeof ackedIds_);
    ackedWrite_ = 0;
    peerSources_.clear();
    status = 0;
    running = 0;
    sameNetwork = 0;
    stopFlag = 0;
    endRequested = 0;
    followSource = 0;
    pathConfirmed = 0;
    rttAverage = 500;
    rttSamples = 0;
}

uint32_t PeerLink::OpenSockets(uint32_t bindAddress, uint16_t port) {
    auto fail = [&] {
        status = errno;
        CloseSockets();
        return 1u;
    };
    const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (peer < 0) return fail();
    peerSocket = peer;
    const int feeder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (feeder < 0) return fail();
    feederSocket = feeder;
    // An unconnected UDP socket on Linux gets no port-unreachable errors unless it asks.
    const platform::UdpBinding bound = platform::BindUdpOrSystemPort(peer, bindAddress, port);
    if (bound.port == 0) {
        errno = bound.error;
        return fail();
    }
    refusedError_ = bound.refused;
    // The feeder is bound to the loopback so the receive thread knows its markers' source.
    sockaddr_in feederLocal = MakeAddress(kLoopback, 0);
    if (bind(feeder, reinterpret_cast<sockaddr*>(&feederLocal), sizeof feederLocal) != 0) return fail();
    socklen_t length = sizeof feederLocal;
    getsockname(feeder, reinterpret_cast<sockaddr*>(&feederLocal), &length);
    std::lock_guard<std::mutex> lock(lock_);
    loopbackAddress_ = MakeAddress(kLoopback, bound.port);
    feederAddress_ = feederLocal;
    return 0;
}

void PeerLink::CloseSockets() {
    if (const uint16_t mapped = mappedPort_.exchange(0)) UpnpUnmapMatchPort(mapped);
    for (std::atomic<int>* s : {&peerSocket, &feederSocket}) {
        const int fd = s->exchange(-1);
        if (fd >= 0) ::close(fd);
    }
}

void PeerLink::StartThread() {
    JoinThread();  // every caller ended the last thread before it reset the link
    // Running from before the thread starts: a thread that ends at once (a socket error)
    // clears it, and nobody waits for a start that could be missed.
    running = 1;
    thread_ = std::thread([this] { PeerReceiveThread(*this); });
}

void PeerLink::JoinThread() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int PeerLink::StoreDatagram(const uint8_t* data, uint32_t length, const sockaddr_in& source) {
    std::lock_guard<std::mutex> lock(lock_);
    int best = -1;
    uint32_t bestTick = 0;
    for (int i = 0; i < kPeerRingEntries; ++i) {
        const PeerRingEntry& e = ring_[i];
        if (e.state != 0) continue;
        const uint32_t tick = e.held >= kPeerHeaderBytes ? FieldTick(e.data) : 0;
        if (best < 0 || tick < bestTick) {
            best = i;
            bestTick = tick;
        }
    }
    if (best < 0) return -1;
    PeerRingEntry& e = ring_[best];
    if (length > kPeerEntryBytes) length = kPeerEntryBytes;
    std::memcpy(e.data, data, length);
    e.length = length;
    e.held = length;
    e.source = source;
    const uint8_t type = data[0];
    const uint8_t flagsByte = data[1];
    (void)flagsByte;
    if (type == PeerData) {
        e.state = 1;
    } else if (type == PeerAck) {
        e.state = 2;
    } else if (type != PeerClose) {
        e.state = 0;  // handled at once; the bytes stay so that a repeat is known
        e.length = 0;
    }
    return best;
}

bool PeerLink::AckedContains(uint32_t id) const {
    std::lock_guard<std::mutex> lock(lock_);
    for (uint32_t a : ackedIds_)
        if (a == id) return true;
    return false;
}

void PeerLink::AckedRemove(uint32_t id) {
    std::lock_guard<std::mutex> lock(lock_);
    for (uint32_t& a : ackedIds_)
        if (a == id) a = 0;
}

void PeerLink::AckedPush(uint32_t id) {
    std::lock_guard<std::mutex> lock(lock_);
    ackedIds_[ackedWrite_] = id;
    ackedWrite_ = (ackedWrite_ + 1) % kPeerRingEntries;
}

uint32_t PeerLink::OpenForTest(uint16_t port, const sockaddr_in& peer, bool confirmed) {
    EndThread();
    CloseSockets();
    Reset();
    if (OpenSockets(kLoopback, port) != 0) return 1;
    SetPeerAddress(peer);
    pathConfirmed = confirmed ? 1 : 0;
    StartThread();
    return 0;
}

namespace {

// A datagram from the feeder: a forward goes on to the peer. False for the stop marker.
bool TakeFromFeeder(PeerLink& link, int s, const uint8_t* d, uint32_t length) {
    if (length >= 2 && d[1] == PeerStop) return false;
    if (length >= 1 && d[0] == PeerForward) {
        const int e = SendTo(s, d + 1, length - 1, link.PeerAddress());
        if (e) link.status = e;
    }
    return true;
}

bool FromFeeder(const PeerLink& link, const sockaddr_in& from) {
    const sockaddr_in feeder = link.FeederAddress();
    return from.sin_addr.s_addr == feeder.sin_addr.s_addr && from.sin_port == feeder.sin_port;
}

// A stopping thread still sends what the feeder queued before the stop (a close above
// all), up to a stop marker; what the peer sent is left unread, as nobody reads it now.
void ForwardQueued(PeerLink& link, uint8_t* d) {
    const int s = link.peerSocket.load();
    for (uint32_t reads = 0; reads < kEndingReads; ++reads) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            recvfrom(s, d, kPeerEntryBytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == ECONNREFUSED || errno == EINTR) continue;
            return;
        }
        if (FromFeeder(link, from) && !TakeFromFeeder(link, s, d, uint32_t(got))) return;
    }
}

}  // namespace

void PeerReceiveThread(PeerLink& link) {
    link.running = 1;
    uint8_t d[kPeerEntryBytes];
    uint32_t endingReads = 0;
    for (;;) {
        if (link.stopFlag) {
            ForwardQueued(link, d);
            break;
        }
        // Asked to end: what is queued in front of the stop marker is handled as before,
        // without waiting for more, so a lost marker ends the thread all the same.
        const bool ending = link.endRequested.load() != 0;
        if (ending && ++endingReads > kEndingReads) break;
        const int s = link.peerSocket.load();
        pollfd p[2] = {{s, POLLIN, 0}, {link.wakeFd_, POLLIN, 0}};
        const int ready = WaitReadable(p, 2, ending ? 0 : kKeepAliveMs);
        if (ready < 0 || ((p[0].revents & (POLLERR | POLLNVAL)) && !(p[0].revents & POLLIN))) {
            link.status = ready < 0 ? errno : EBADF;
            break;
        }
        if (p[1].revents & POLLIN) link.DrainWake();
        if (!(p[0].revents & POLLIN)) {
            if (ending) break;
            // Woken: the flags are looked at again.
            if (p[1].revents & POLLIN) continue;
            const int e = SendControl(s, link.PeerAddress(), PeerKeepAlive, Now(), StrongRandom32());
            if (e) link.status = e;
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(s, d, sizeof d, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) continue;
            link.status = errno;
            break;
        }
        const uint32_t length = uint32_t(got);
        if (FromFeeder(link, from)) {
            if (!TakeFromFeeder(link, s, d, length)) break;
            continue;
        }
        // Markers count only from the feeder; from the peer's side a datagram needs the
        // whole header and the peer's source.
        if (length < kPeerHeaderBytes || d[0] == PeerForward || d[0] == PeerStop || !link.FromPeer(from))
            continue;
        const uint8_t type = d[0];
        const uint8_t flags = d[1];
        const uint32_t tick = FieldTick(d);
        const uint32_t id = FieldId(d);
        const int repeat = link.FindEntry(tick, id);
        if (repeat >= 0 && (flags & 1)) {
            if (!(flags & 2) || link.EntryCopy(repeat).state == 0) SendControl(s, link.PeerAddress(), PeerAck, Now(), id);
        }
        if (!link.stopFlag &&
            (repeat >= 0 || type == PeerKeepAlive || (type == PeerAck && link.AckedContains(id))))
            continue;
        if (link.StoreDatagram(d, length, from) < 0) {
            link.status = kStatusRingFull;
            break;
        }
        switch (type) {
        case PeerData:
            if ((flags & 1) && !(flags & 2)) SendControl(s, link.PeerAddress(), PeerAck, Now(), id);
            break;
        case PeerClose:
            // Closed before it says so: whoever sees the link stopped finds its sockets shut.
            link.stopFlag = 1;
            link.CloseSockets();
            link.running = 0;
            return;
        case PeerProbe:
            link.SetPeerAddress(from);
            SendControl(s, from, PeerProbeReply);
            break;
        case PeerNatProbe:
            link.SetPeerAddress(from);
            SendControl(s, from, PeerNatProbeReply);
            break;
        default:
            break;
        }
    }
    link.running = 0;
}

uint32_t ConnectPeer(const char16_t* peerKey, const char* /*rendezvousHost*/, int32_t localPort, int32_t peerPort,
                     uint32_t /*rendezvousPort*/, PeerLink& link, RendezvousClient& client) {
    link.EndThread();
    link.CloseSockets();
    link.Reset();
    uint32_t start = Now();
    auto fail = [&](const char* step) {
        NetPlayTrace("peer link: %s %s after %u ms", step, client.abortFlag ? "aborted" : "not answered",
                     Since(start));
        link.CloseSockets();
        return 1u;
    };
    const int32_t override = client.localPortOverride;
    const int32_t port = override > 0 ? override : localPort;
    if (port < 0 || port > 65535 || peerPort < 0 || peerPort > 65535) {
        NetPlayTrace("peer link: no port pair (%d, %d)", int(port), int(peerPort));
        return 1;
    }
    // The seat's port only names the link on the wire: the peer learns the port bound here
    // from the rendezvous, which sees the port report leave this socket.
    if (link.OpenSockets(htonl(INADDR_ANY), uint16_t(port)) != 0) {
        NetPlayTrace("peer link: port %d not opened (%s)", int(port), std::strerror(link.status));
        return 1;
    }
    if (link.refusedError_ != 0)
        NetPlayTrace("peer link: port %d not opened (%s); bound the system's port %u instead", int(port),
                     std::strerror(link.refusedError_), unsigned(ntohs(link.LoopbackAddress().sin_port)));
    const int s = link.peerSocket;
    link.SetPeerAddress(MakeAddress(kLoopback, uint32_t(peerPort)));
    const uint32_t boundPort = ntohs(link.LoopbackAddress().sin_port);
    if (UpnpMapMatchPort(uint16_t(boundPort)) == 0) link.mappedPort_ = uint16_t(boundPort);

    // Ports, as the server sees them leave from the peer socket.
    start = Now();
    while (client.ReportPorts(client.ownKeyBlock, client.registrationHandle, uint32_t(localPort), boundPort, s) != 0) {
        if (client.abortFlag || Since(start) > kStepLimitMs) return fail("port report");
        PauseMs(kRetryPauseMs);
    }

    uint32_t peerBlock[kKeyBlockWords];
    MakeKeyBlock(peerKey, peerBlock);
    uint32_t peerPublic = 0, publicPort = 0, peerLocalPort = 0;
    start = Now();
    while (client.QueryAddress(peerBlock, &peerPublic) != 0) {
        if (client.abortFlag || Since(start) > kStepLimitMs) return fail("peer's address");
        PauseMs(kRetryPauseMs);
    }
    while (client.QueryPorts(peerBlock, uint32_t(peerPort), &publicPort, &peerLocalPort) != 0) {
        if (client.abortFlag || Since(start) > kStepLimitMs) return fail("peer's ports");
        PauseMs(kRetryPauseMs);
    }
    std::vector<uint32_t> sources{peerPublic};
    link.SetPeerSources(sources);

    // Takes one datagram of the peer into ring entry 0; false for none within `ms`.
    auto catchOne = [&](uint32_t ms) {
        uint8_t d[kPeerEntryBytes];
        if (!WaitReadable(s, ms)) return false;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(s, d, sizeof d, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < ssize_t(kPeerHeaderBytes) || !link.SourceAllowed(from)) return false;
        if (IsProbeType(d[0])) link.SetPeerAddress(from);
        std::lock_guard<std::mutex> lock(link.lock_);
        PeerRingEntry& e = link.ring_[0];
        std::memcpy(e.data, d, size_t(got));
        e.length = e.held = uint32_t(got);
        e.source = from;
        return true;
    };

    bool caught = false;
    if (SameSlash24(peerPublic, client.ownPublicAddress)) {
        link.sameNetwork = 1;
        uint32_t peerInterfaces[kInterfaceSlots];
        start = Now();
        while (client.QueryInterfaces(peerBlock, peerInterfaces) != 0) {
            if (client.abortFlag || Since(start) > kStepLimitMs) return fail("peer's interfaces");
            PauseMs(kRetryPauseMs);
        }
        uint32_t chosen = kLoopback;
        for (uint32_t i = 0; i < client.interfaceCount && i < uint32_t(kInterfaceSlots); ++i) {
            const uint8_t own = FirstByte(client.interfaces[i]);
            if (own == 127) continue;
            for (uint32_t candidate : peerInterfaces)
                if (FirstByte(candidate) == own) chosen = candidate;
        }
        for (uint32_t a : peerInterfaces)
            if (a != 0 && a != 0xFFFFFFFFu) sources.push_back(a);
        link.SetPeerSources(sources);
        link.SetPeerAddress(MakeAddress(chosen, peerLocalPort));
        start = Now();
        for (;;) {
            SendControl(s, link.PeerAddress(), PeerProbe);
            if (catchOne(200)) {
                caught = true;
                break;
            }
            if (client.abortFlag) return fail("local-network probing");
            if (Since(start) > kLocalPathMs) {
                NetPlayTrace("peer link: nothing on the local network in %u ms; the public path", Since(start));
                break;
            }
            PauseMs(10);
        }
    }
    if (!caught) {
        link.sameNetwork = 0;
        link.SetPeerAddress(MakeAddress(peerPublic, publicPort));
        SendControl(s, link.PeerAddress(), PeerKeepAlive);
        PauseMs(100);
        SendControl(s, link.PeerAddress(), PeerKeepAlive);
        if (client.behindNat) {
            start = Now();
            for (;;) {
                SendControl(s, link.PeerAddress(), PeerNatProbe, Now(), StrongRandom32());
                if (catchOne(200)) break;
                if (client.abortFlag) return fail("punching");
                if (Since(start) > kStepLimitMs) {
                    NetPlayTrace("peer link: punching unanswered in %u ms; confirming all the same", Since(start));
                    break;
                }
                PauseMs(100);
            }
        }
    }

    const uint8_t confirmType = client.behindNat && !link.sameNetwork ? PeerNatProbe : PeerProbe;
    for (int i = 0; i < kConfirmProbes; ++i) {
        SendControl(s, link.PeerAddress(), confirmType);
        PauseMs(50);
    }
    link.StartThread();

    uint8_t handOver[1 + kPeerHeaderBytes];
    handOver[0] = PeerForward;
    BuildControl(handOver + 1, confirmType, 0, kProbeMarker, kProbeMarker);
    start = Now();
    for (;;) {
        link.HandOver(handOver, sizeof handOver);
        if (link.FindEntry(kProbeMarker, kProbeMarker) >= 0) {
            // The path is the one the probes came over; from here on it stays.
            link.pathConfirmed = 1;
            for (int i = 0; i < kConfirmProbes; ++i) {
                link.HandOver(handOver, sizeof handOver);
                PauseMs(50);
            }
            PauseMs(1000);
            return 0;
        }
        PauseMs(100);
        if (Since(start) > kStepLimitMs || client.abortFlag || !link.running) break;
    }
    NetPlayTrace("peer link: confirmation %s after %u ms", client.abortFlag ? "aborted"
                 : !link.running ? "ended by the receive thread" : "not answered", Since(start));
    ClosePeer(link);
    return 1;
}

uint32_t ConnectPeer(const char16_t* peerKey, const char* rendezvousHost, int32_t localPort, int32_t peerPort,
                     uint32_t rendezvousPort, PeerLink& link) {
    return ConnectPeer(peerKey, rendezvousHost, localPort, peerPort, rendezvousPort, link, ProgramRendezvous());
}

uint32_t SendPeerMessage(const uint8_t* data, uint8_t type, uint8_t flags, int32_t length, int32_t timeoutMs,
                         PeerLink& link) {
    if (length < 0 || length > kPeerMaxPayload || (length > 0 && !data)) return 1;
    uint8_t d[1 + kPeerHeaderBytes + kPeerMaxPayload];
    d[0] = PeerForward;
    const uint32_t id = StrongRandom32();
    const uint32_t start = Now();
    BuildControl(d + 1, type, flags, start, id);
    if (length > 0) std::memcpy(d + 1 + kPeerHeaderBytes, data, size_t(length));
    const size_t total = 1 + kPeerHeaderBytes + size_t(length);
    int e = link.HandOver(d, total);
    if (e) {
        link.status = e;
        return 1;
    }
    if (!(flags & 1)) return 0;

    link.AckedRemove(id);
    uint32_t lastSend = start;
    int found = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(link.lock_);
            for (int i = 0; i < kPeerRingEntries && found < 0; ++i) {
                const PeerRingEntry& entry = link.ring_[i];
                if (entry.state != 0 && entry.held >= kPeerHeaderBytes && FieldId(entry.data) == id) found = i;
            }
        }
        if (found >= 0) break;
        if (link.stopFlag || !link.running) return 1;
        if (timeoutMs != -1 && Since(start) > uint32_t(timeoutMs)) break;
        if (Since(lastSend) > link.rttAverage + 50) {
            e = link.HandOver(d, total);
            if (e) {
                link.status = e;
                return 1;
            }
            lastSend = Now();
        }
        PauseMs(1);
    }
    link.AckedPush(id);
    if (found < 0 || link.EntryCopy(found).data[0] != PeerAck) return 1;
    link.FreeEntry(found);
    const uint32_t sample = Since(start);
    if (sample < link.rttAverage + 100) {
        link.rttAverage = (link.rttAverage * link.rttSamples + sample) / (link.rttSamples + 1);
        ++link.rttSamples;
    }
    return 0;
}

uint32_t StopPeerReceiver(PeerLink& link) {
    SendPeerMessage(nullptr, PeerStop, 0, 0, -1, link);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SendPeerMessage(nullptr, PeerStop, 0, 0, -1, link);
    // The markers keep the order of what was handed over before them; the flag and the
    // wake-up end the thread when both are lost.
    link.endRequested = 1;
    link.Wake();
    link.AwaitThreadEnd();
    link.JoinThread();
    return 0;
}

uint32_t ClosePeer(PeerLink& link) {
    // The close is queued before the stop flag, so a running thread forwards it before it
    // ends on the flag.
    const bool feeder = link.feederSocket >= 0;
    if (feeder) SendPeerMessage(nullptr, PeerClose, 0, 0, -1, link);
    link.stopFlag = 1;
    link.Wake();
    if (feeder) {
        PauseMs(200);
        SendPeerMessage(nullptr, PeerClose, 0, 0, -1, link);
    }
    link.AwaitThreadEnd();
    link.JoinThread();
    link.CloseSockets();
    return 0;
}

void SetFollowPeerAddress(uint32_t value, PeerLink& link) { link.followSource = value; }

uint32_t SendPunchProbe(PeerLink& link) {
    SendControl(link.peerSocket, link.PeerAddress(), PeerNatProbe);
    return 0;
}

uint32_t SendGameDatagram(const uint8_t* bytes, int32_t length, PeerLink& link) {
    if (!bytes || length < 0) return 1;
    const int e = SendTo(link.peerSocket, bytes, size_t(length), link.PeerAddress());
    if (e) {
        link.status = e;
        return 1;
    }
    return 0;
}

uint32_t ReceiveGameDatagram(uint8_t* buffer, int32_t* length, uint32_t waitMs, PeerLink& link) {
    if (!buffer || !length || *length < 0) return 1;
    const int s = link.peerSocket;
    if (s < 0) {
        link.status = EBADF;
        return 1;
    }
    const uint32_t start = Now();
    for (;;) {
        const uint32_t passed = Since(start);
        if (!WaitReadable(s, passed >= waitMs ? 0 : waitMs - passed)) {
            link.status = kStatusNothingRead;
            return 1;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(s, buffer, size_t(*length), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                     &fromLength);
        if (got < 0) {
            if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) continue;
            link.status = errno;
            return 1;
        }
        // The link's own hand-overs (a stop marker that came after the thread had ended)
        // are no game traffic, nor is anything but the peer's. A confirmed path is never
        // moved by what arrives: a datagram from another port, which the engine may then
        // throw away, would take the game's packets with it.
        if (FromFeeder(link, from)) continue;
        if (!link.FromPeer(from)) continue;
        if ((link.followSource & 1) && !link.pathConfirmed) link.SetPeerAddress(from);
        *length = int32_t(got);
        link.status = 0;
        return 0;
    }
}

uint32_t WaitPeerSockets(uint32_t waitMs, PeerLink* const* links, int32_t count) {
    if (!links || count <= 0 || count > 64) return 1;
    pollfd fds[64];
    for (int32_t i = 0; i < count; ++i) fds[i] = {links[i]->peerSocket.load(), POLLIN, 0};
    const int ready = WaitReadable(fds, count, waitMs);
    if (ready < 0) {
        const int e = errno;
        for (int32_t i = 0; i < count; ++i) links[i]->status = e;
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) links[i]->status = (fds[i].revents & POLLIN) ? 0 : kStatusNothingRead;
    return 0;
}

}  // namespace netplay
