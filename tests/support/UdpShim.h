// A loopback UDP forwarder that stands for the networks between two-player peers: each
// endpoint (a socket of the program at 127.0.0.1:port) gets a public address elsewhere in
// 127.0.0.0/8 with a port of its own, as an address translator would give it. A datagram
// that an endpoint sends to another's public address is delivered to that endpoint from
// the sender's public address and port. Per direction it loses, delays, jitters,
// reorders, duplicates or blocks datagrams, all drawn from one seed, and counts them.
// Delays run on the program's clock, so a test that steps the clock steps them too.
//
// With `restricted` set an endpoint receives from another only after it has sent to
// that one's public address itself (a translator that filters what it was not asked
// for); this is what punching opens.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ShimImpairment {
    double loss = 0;       // chance that a datagram is dropped
    double duplicate = 0;  // chance that it is delivered twice
    double reorder = 0;    // chance that it is held back behind the next one
    uint32_t delayMs = 0;
    uint32_t jitterMs = 0;  // added delay, drawn from 0 .. jitterMs
    bool blocked = false;
    // Held back, however long, until an impairment without it replaces this one: then
    // delivered at once, in the order they came.
    bool held = false;
};

// The lossy link of the match tests: a tenth of the datagrams each lost, duplicated and held
// back, the rest `delayMs` late.
inline ShimImpairment LossyLink(uint32_t delayMs) {
    ShimImpairment lossy;
    lossy.loss = 0.10;
    lossy.duplicate = 0.10;
    lossy.reorder = 0.10;
    lossy.delayMs = delayMs;
    return lossy;
}

struct ShimCounters {
    uint64_t received = 0;    // datagrams arriving at public sockets
    uint64_t delivered = 0;   // datagrams sent on (duplicates count)
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t blocked = 0;     // by `blocked` or by the filter of a restricted translator
    uint64_t held = 0;        // by `held`, delivered later
    uint64_t unknownSource = 0;
};

class UdpShim {
public:
    explicit UdpShim(uint32_t seed = 1);
    ~UdpShim();
    UdpShim(const UdpShim&) = delete;
    UdpShim& operator=(const UdpShim&) = delete;

    // An endpoint at 127.0.0.1:privatePort, public at `publicAddress` (in 127.0.0.0/8) on
    // a port of the system's choice. Its index, or -1 when the public socket cannot bind.
    int AddEndpoint(uint16_t privatePort, const std::string& publicAddress);
    sockaddr_in PublicAddress(int endpoint) const;
    uint16_t PublicPort(int endpoint) const;

    // Impairments of what leaves `endpoint` and of what reaches it; both apply.
    void SetOutbound(int endpoint, const ShimImpairment& impairment);
    void SetInbound(int endpoint, const ShimImpairment& impairment);
    void SetRestricted(bool on);
    // Nothing passes between the two endpoints, either way; both still reach the others.
    void BlockPair(int a, int b);
    // What `from` sends `to` is held back (see ShimImpairment::held), or delivered with
    // the rest let through; both still reach the others.
    void HoldPath(int from, int to, bool on);
    // Nothing is held back any more: what was is delivered, in the order it came.
    void ReleaseAll();

    bool Start();
    void Stop();
    ShimCounters Counters() const;

private:
    struct Endpoint {
        sockaddr_in privateAddress{};
        sockaddr_in publicAddress{};
        int socket = -1;
        ShimImpairment outbound, inbound;
        std::vector<int> sentTo;  // endpoints it has sent to
    };
    struct Queued {
        uint32_t due;
        int fromEndpoint;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
    };

    void Run();
    void OnDatagram(int at, const uint8_t* data, size_t length, const sockaddr_in& from);
    void FlushDue();
    // Whether what `from` sends `to` is held back; with lock_ held.
    bool Held(int from, int to) const;
    // Queues the held datagrams whose path holds nothing back any more; with lock_ held.
    void ReleaseHeld();

    std::vector<Endpoint> endpoints_;
    mutable std::mutex lock_;
    std::mt19937 random_;
    std::vector<Queued> queue_;
    std::vector<Queued> heldBack_;  // reordered: sent after the next datagram of the pair
    struct HeldDatagram {
        int toEndpoint;
        Queued datagram;
    };
    std::vector<HeldDatagram> held_;  // by `held`, in the order they came
    bool restricted_ = false;
    std::vector<std::pair<int, int>> blockedPairs_;
    std::vector<std::pair<int, int>> heldPaths_;  // from, to
    ShimCounters counters_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// Two peers' private ports behind `shim`, each on a public address of its own (127.0.1.1,
// 127.0.2.1), both ways impaired by `impairment`, the shim started; `ends` gets the two
// endpoints. False when an endpoint could not be added or the shim did not start.
inline bool StartPeerPair(UdpShim& shim, const uint16_t privatePorts[2], const ShimImpairment& impairment,
                          int ends[2]) {
    ends[0] = shim.AddEndpoint(privatePorts[0], "127.0.1.1");
    ends[1] = shim.AddEndpoint(privatePorts[1], "127.0.2.1");
    if (ends[0] < 0 || ends[1] < 0) return false;
    shim.SetOutbound(ends[0], impairment);
    shim.SetOutbound(ends[1], impairment);
    return shim.Start();
}

}  // namespace testsupport
