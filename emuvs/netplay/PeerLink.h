// The two-player peer link: one UDP path to the other participant, punched with the help
// of the rendezvous client. While it is being built a receive thread serves the peer
// socket (answers probes, forwards what other threads hand it through the loopback, keeps
// the path open); once confirmed, the engine stops the thread and reads and writes raw
// game datagrams on the peer socket itself.
//
// Who may steer the link: the forward and stop markers count only from the link's own
// feeder socket (bound to 127.0.0.1). While the path is being punched, probes, replies,
// the close and game datagrams count only from an address the rendezvous gave for the
// peer (its public address or an interface address) or from 127.0.0.1, from any port,
// since the peer's translator picks the port; a probe then moves the link to its source.
// Once the path is confirmed, only the peer's address and port as the link learned them
// count, and nothing moves the link any more: a datagram from another port of the same
// address is dropped before anyone looks at it.
//
// Ending the receive thread does not rest on the loopback: a hand-over datagram can be
// dropped (a full receive buffer), so every stop also sets a flag and wakes the thread
// through an event descriptor in its wait, and every wait for the thread's end is bounded.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace netplay {

class RendezvousClient;

constexpr int kPeerRingEntries = 256;
constexpr uint32_t kPeerEntryBytes = 1024;
constexpr uint32_t kPeerHeaderBytes = 10;
constexpr int32_t kPeerMaxPayload = 1013;
constexpr int32_t kStatusNothingRead = 256;
constexpr int32_t kStatusRingFull = -1;
constexpr uint32_t kProbeMarker = 256;  // tick and id of probes and probe replies

enum PeerType : uint8_t {
    PeerData = 0xA0,
    PeerAck = 0xA1,
    PeerClose = 0xA2,
    PeerKeepAlive = 0xA3,
    PeerProbe = 0xA4,
    PeerProbeReply = 0xA5,
    PeerNatProbe = 0xA6,
    PeerNatProbeReply = 0xA7,
    PeerForward = 0xA8,
    PeerStop = 0xA9,
};

struct PeerRingEntry {
    uint8_t state = 0;    // 0 free, 1 data waiting, 2 acknowledgement received
    uint32_t length = 0;  // 0 once freed
    uint32_t held = 0;    // bytes in `data`, kept when freed so a repeat is still known
    sockaddr_in source{};
    uint8_t data[kPeerEntryBytes] = {};
};

class PeerLink {
public:
    PeerLink();
    ~PeerLink();
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    std::atomic<int> peerSocket{-1};
    std::atomic<int> feederSocket{-1};
    std::atomic<int32_t> status{0};
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> sameNetwork{0};
    std::atomic<uint32_t> stopFlag{0};
    std::atomic<uint32_t> followSource{0};
    // 1 once the path to the peer is confirmed: its address and port are fixed from then on.
    std::atomic<uint32_t> pathConfirmed{0};
    // Set by StopPeerReceiver: the thread handles what is queued in front of the stop
    // marker and ends at the marker, or where the queue runs dry when the marker is lost.
    std::atomic<uint32_t> endRequested{0};
    // For tests: hand-overs to the receive thread for which this gives true are dropped, as
    // a full receive buffer drops them.
    using HandOverFilter = bool (*)(const uint8_t* datagram, size_t length);
    std::atomic<HandOverFilter> dropHandOver{nullptr};
    uint32_t rttAverage = 500;
    uint32_t rttSamples = 0;

    sockaddr_in PeerAddress() const;
    void SetPeerAddress(const sockaddr_in& address);
    sockaddr_in LoopbackAddress() const { return loopbackAddress_; }
    sockaddr_in FeederAddress() const { return feederAddress_; }

    // Ring access under the link's lock. FindEntry gives the index of an entry holding
    // this tick and id, or -1.
    int FindEntry(uint32_t tick, uint32_t id) const;
    PeerRingEntry EntryCopy(int index) const;
    void FreeEntry(int index);

    // The sources the link listens to once the rendezvous has named the peer (network
    // order); empty: every source.
    void SetPeerSources(const std::vector<uint32_t>& addresses);
    bool SourceAllowed(const sockaddr_in& source) const;
    // Whether a datagram from `source` is the peer's: once the path is confirmed, exactly
    // the peer's address and port; before, SourceAllowed.
    bool FromPeer(const sockaddr_in& source) const;

    // For tests: sockets as ConnectPeer sets them up (peer socket bound to 127.0.0.1 at
    // `port`, 0 any), the peer at `peer`, and the receive thread started; `confirmed`: as
    // ConnectPeer leaves a confirmed path, else as while it punches. 0 or 1.
    uint32_t OpenForTest(uint16_t port, const sockaddr_in& peer, bool confirmed = false);

private:
    friend uint32_t ConnectPeer(const char16_t*, const char*, int32_t, int32_t, uint32_t, PeerLink&,
                                RendezvousClient&);
    friend void PeerReceiveThread(PeerLink&);
    friend uint32_t SendPeerMessage(const uint8_t*, uint8_t, uint8_t, int32_t, int32_t, PeerLink&);
    friend uint32_t ClosePeer(PeerLink&);
    friend uint32_t StopPeerReceiver(PeerLink&);

    void Reset();
    // The peer socket binds `port`, or the system's port when that one is taken or not
    // permitted (refusedError_ says why); the feeder binds the loopback.
    uint32_t OpenSockets(uint32_t bindAddress, uint16_t port);
    void CloseSockets();
    void StartThread();
    void JoinThread();
    // Sends a datagram from the feeder socket to the peer socket, for the receive thread.
    // 0 or the socket error.
    int HandOver(const uint8_t* data, size_t length);
    // Wakes the receive thread's wait, so that it looks at its flags. Cannot be lost.
    void Wake();
    void DrainWake();
    // Waits, bounded, until the thread no longer runs; past the limit the peer socket is
    // shut down, which ends every wait and read of the thread.
    void AwaitThreadEnd();
    // Ends a thread that still runs (stop flag and wake-up) and joins it.
    void EndThread();
    int StoreDatagram(const uint8_t* data, uint32_t length, const sockaddr_in& source);
    bool AckedContains(uint32_t id) const;
    void AckedRemove(uint32_t id);
    void AckedPush(uint32_t id);

    mutable std::mutex lock_;
    sockaddr_in peerAddress_{};
    sockaddr_in loopbackAddress_{};
    sockaddr_in feederAddress_{};
    int refusedError_ = 0;  // why the last OpenSockets bound the system's port, else 0
    // The peer socket's port while ConnectPeer has it mapped on the router; 0 none.
    std::atomic<uint16_t> mappedPort_{0};
    PeerRingEntry ring_[kPeerRingEntries];
    uint32_t ackedIds_[kPeerRingEntries] = {};
    uint32_t ackedWrite_ = 0;
    std::vector<uint32_t> peerSources_;
    std::thread thread_;
    // An eventfd in the receive thread's wait; lives as long as the link, so that a
    // stopping thread may write it while the thread closes the sockets.
    int wakeFd_ = -1;
};

// Builds the path to the peer; the rendezvous client must be open. 0 confirmed (the
// receive thread runs), 1 failed (sockets closed). rendezvousHost and rendezvousPort are
// not used.
uint32_t ConnectPeer(const char16_t* peerKey, const char* rendezvousHost, int32_t localPort, int32_t peerPort,
                     uint32_t rendezvousPort, PeerLink& link, RendezvousClient& client);
uint32_t ConnectPeer(const char16_t* peerKey, const char* rendezvousHost, int32_t localPort, int32_t peerPort,
                     uint32_t rendezvousPort, PeerLink& link);
void PeerReceiveThread(PeerLink& link);
// 0 sent (with flags bit 0: and acknowledged); 1 refused or failed. At most 1,013 bytes.
uint32_t SendPeerMessage(const uint8_t* data, uint8_t type, uint8_t flags, int32_t length, int32_t timeoutMs,
                         PeerLink& link);
uint32_t StopPeerReceiver(PeerLink& link);
uint32_t ClosePeer(PeerLink& link);
// Bit 0: a game datagram read moves the link to its source, while the path is not yet
// confirmed; a confirmed path stays where it is.
void SetFollowPeerAddress(uint32_t value, PeerLink& link);
uint32_t SendPunchProbe(PeerLink& link);
uint32_t SendGameDatagram(const uint8_t* bytes, int32_t length, PeerLink& link);
// *length: the buffer's capacity in, the bytes read out.
uint32_t ReceiveGameDatagram(uint8_t* buffer, int32_t* length, uint32_t waitMs, PeerLink& link);
uint32_t WaitPeerSockets(uint32_t waitMs, PeerLink* const* links, int32_t count);

}  // namespace netplay
