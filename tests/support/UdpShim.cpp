/*
 * Forwards loopback UDP between endpoints on a thread of its own, applying each endpoint's
 * impairments on the way. Run polls every public socket in 1 ms slices and hands each datagram to
 * OnDatagram, which either drops it, parks it in held_ or heldBack_, or puts it in queue_ with a
 * due tick on platform::TickCount. FlushDue then sends whatever is due from the sender's public
 * socket to the target's private port. The impairment setters, HoldPath and ReleaseAll share lock_
 * with that thread, and each calls ReleaseHeld so that parked datagrams whose path is open again
 * are queued at once.
 */
#include "tests/support/UdpShim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"

namespace testsupport {

UdpShim::UdpShim(uint32_t seed) : random_(seed) {}

// Stop comes first: the forwarding thread must have ended before the sockets it polls are closed.
UdpShim::~UdpShim() {
    Stop();
    for (Endpoint& e : endpoints_)
        if (e.socket >= 0) close(e.socket);
}

// The public port starts at zero, so bind lets the system choose it; getsockname then reads the
// chosen port back into publicAddress. The socket is made outside lock_, and the lock is taken
// only to append the endpoint.
int UdpShim::AddEndpoint(uint16_t privatePort, const std::string& publicAddress) {
    Endpoint e;
    e.privateAddress.sin_family = AF_INET;
    e.privateAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e.privateAddress.sin_port = htons(privatePort);
    e.publicAddress.sin_family = AF_INET;
    if (inet_pton(AF_INET, publicAddress.c_str(), &e.publicAddress.sin_addr) != 1) return -1;
    e.socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (e.socket < 0) return -1;
    if (bind(e.socket, reinterpret_cast<sockaddr*>(&e.publicAddress), sizeof e.publicAddress) != 0) {
        close(e.socket);
        return -1;
    }
    socklen_t length = sizeof e.publicAddress;
    getsockname(e.socket, reinterpret_cast<sockaddr*>(&e.publicAddress), &length);
    std::lock_guard<std::mutex> lock(lock_);
    endpoints_.push_back(e);
    // Endpoints are only ever appended, so an index stays valid and still matches the poll
    // position Run uses for it.
    return int(endpoints_.size()) - 1;
}

sockaddr_in UdpShim::PublicAddress(int endpoint) const {
    std::lock_guard<std::mutex> lock(lock_);
    // at() throws std::out_of_range for an unknown index rather than reading past the end.
    return endpoints_.at(size_t(endpoint)).publicAddress;
}

uint16_t UdpShim::PublicPort(int endpoint) const { return ntohs(PublicAddress(endpoint).sin_port); }

void UdpShim::SetOutbound(int endpoint, const ShimImpairment& impairment) {
    std::lock_guard<std::mutex> lock(lock_);
    endpoints_.at(size_t(endpoint)).outbound = impairment;
    ReleaseHeld();
}

void UdpShim::SetInbound(int endpoint, const ShimImpairment& impairment) {
    std::lock_guard<std::mutex> lock(lock_);
    endpoints_.at(size_t(endpoint)).inbound = impairment;
    ReleaseHeld();
}

// Any earlier entry for the pair is removed first, so the pair is listed at most once and a single
// call with `on` false always opens it.
void UdpShim::HoldPath(int from, int to, bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::pair<int, int> path(from, to);
    heldPaths_.erase(std::remove(heldPaths_.begin(), heldPaths_.end(), path), heldPaths_.end());
    if (on) heldPaths_.push_back(path);
    ReleaseHeld();
}

void UdpShim::ReleaseAll() {
    std::lock_guard<std::mutex> lock(lock_);
    for (Endpoint& e : endpoints_) e.inbound.held = e.outbound.held = false;
    heldPaths_.clear();
    ReleaseHeld();
}

// Any one of the three holds is enough to park the datagram; the indexes are not checked.
bool UdpShim::Held(int from, int to) const {
    return endpoints_[size_t(from)].outbound.held || endpoints_[size_t(to)].inbound.held ||
           std::find(heldPaths_.begin(), heldPaths_.end(), std::make_pair(from, to)) != heldPaths_.end();
}

// A released datagram gets due = now, so the next FlushDue sends it. held_ is walked in arrival
// order, which keeps that order in queue_.
void UdpShim::ReleaseHeld() {
    const uint32_t now = platform::TickCount();
    for (auto it = held_.begin(); it != held_.end();) {
        if (Held(it->datagram.fromEndpoint, it->toEndpoint)) {
            ++it;
            continue;
        }
        it->datagram.due = now;
        queue_.push_back(std::move(it->datagram));
        it = held_.erase(it);
    }
}

void UdpShim::SetRestricted(bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    restricted_ = on;
}

ShimCounters UdpShim::Counters() const {
    std::lock_guard<std::mutex> lock(lock_);
    return counters_;
}

bool UdpShim::Start() {
    if (running_) return true;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void UdpShim::Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

// The socket list is copied under the lock on every pass, so an endpoint added meanwhile is polled
// from the next pass on.
void UdpShim::Run() {
    std::vector<uint8_t> buffer(65536);
    while (running_) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (const Endpoint& e : endpoints_) fds.push_back({e.socket, POLLIN, 0});
        }
        // Short slices: new endpoints and the stepped clock are looked at often.
        if (poll(fds.data(), fds.size(), 1) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n >= 0) OnDatagram(int(i), buffer.data(), size_t(n), from);
        }
        FlushDue();
    }
}

void UdpShim::BlockPair(int a, int b) {
    std::lock_guard<std::mutex> lock(lock_);
    blockedPairs_.emplace_back(std::min(a, b), std::max(a, b));
}

// `at` is the endpoint whose public socket received the datagram. The sender is found by matching
// the source address against private addresses; a datagram from outside the shim, or one an
// endpoint sent to its own public address, only counts as unknownSource.
void UdpShim::OnDatagram(int at, const uint8_t* data, size_t length, const sockaddr_in& from) {
    std::lock_guard<std::mutex> lock(lock_);
    ++counters_.received;
    int sender = -1;
    for (size_t i = 0; i < endpoints_.size(); ++i) {
        const sockaddr_in& p = endpoints_[i].privateAddress;
        if (p.sin_addr.s_addr == from.sin_addr.s_addr && p.sin_port == from.sin_port) sender = int(i);
    }
    if (sender < 0 || sender == at) {
        ++counters_.unknownSource;
        return;
    }
    Endpoint& source = endpoints_[size_t(sender)];
    Endpoint& target = endpoints_[size_t(at)];
    // The sender records that it has sent to `at`; under restricted_ this is what later lets `at`
    // reach the sender.
    if (std::find(source.sentTo.begin(), source.sentTo.end(), at) == source.sentTo.end()) source.sentTo.push_back(at);

    const ShimImpairment& out = source.outbound;
    const ShimImpairment& in = target.inbound;
    const bool filtered = restricted_ && std::find(target.sentTo.begin(), target.sentTo.end(), sender) == target.sentTo.end();
    const bool pairBlocked =
        std::find(blockedPairs_.begin(), blockedPairs_.end(), std::make_pair(std::min(sender, at), std::max(sender, at))) !=
        blockedPairs_.end();
    if (out.blocked || in.blocked || filtered || pairBlocked) {
        ++counters_.blocked;
        return;
    }
    // Blocking is checked before holding, and holding before loss, so a held datagram is never
    // lost or delayed.
    if (Held(sender, at)) {
        ++counters_.held;
        held_.push_back({at, Queued{0, sender, target.privateAddress, std::vector<uint8_t>(data, data + length)}});
        return;
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(random_) < out.loss || chance(random_) < in.loss) {
        ++counters_.lost;
        return;
    }
    // For example, outbound delay 20 and inbound 10, with jitters 5 and 0, give a delay of 30 plus
    // a draw from 0 to 5.
    uint32_t delay = out.delayMs + in.delayMs;
    const uint32_t jitter = out.jitterMs + in.jitterMs;
    if (jitter > 0) delay += uint32_t(random_() % (jitter + 1));
    const int copies = (chance(random_) < out.duplicate || chance(random_) < in.duplicate) ? 2 : 1;
    if (copies == 2) ++counters_.duplicated;
    const bool holdBack = chance(random_) < out.reorder || chance(random_) < in.reorder;

    Queued q{platform::TickCount() + delay, sender, target.privateAddress, std::vector<uint8_t>(data, data + length)};
    // A held-back datagram of this pair goes out after this one.
    std::vector<Queued> release;
    for (auto it = heldBack_.begin(); it != heldBack_.end();) {
        // The pair is matched by sender and target port. Every datagram held back for it goes out
        // with the same due as this one, queued right behind it.
        if (it->fromEndpoint == sender && it->to.sin_port == q.to.sin_port) {
            release.push_back(std::move(*it));
            it = heldBack_.erase(it);
        } else {
            ++it;
        }
    }
    // A datagram that itself releases an earlier one is never held back, so a pair has at most one
    // held-back datagram, or its two copies.
    if (holdBack && release.empty()) {
        ++counters_.reordered;
        for (int c = 0; c < copies; ++c) heldBack_.push_back(q);
        return;
    }
    for (int c = 0; c < copies; ++c) queue_.push_back(q);
    for (Queued& r : release) {
        r.due = q.due;
        queue_.push_back(std::move(r));
    }
}

void UdpShim::FlushDue() {
    std::vector<Queued> due;
    {
        std::lock_guard<std::mutex> lock(lock_);
        const uint32_t now = platform::TickCount();
        for (auto it = queue_.begin(); it != queue_.end();) {
            // The difference is read as signed so the check survives wrap-around: with due
            // 0xFFFFFFF0 and now 0x10, it comes to 0x20 and the datagram is due.
            if (int32_t(now - it->due) >= 0) {
                due.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Sending happens outside the lock, taking it only to look up the socket, so a slow sendto
    // does not block the setters; delivered counts each copy sent.
    for (const Queued& q : due) {
        int socket = -1;
        {
            std::lock_guard<std::mutex> lock(lock_);
            socket = endpoints_[size_t(q.fromEndpoint)].socket;
            ++counters_.delivered;
        }
        sendto(socket, q.bytes.data(), q.bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&q.to),
               sizeof q.to);
    }
}

}  // namespace testsupport
