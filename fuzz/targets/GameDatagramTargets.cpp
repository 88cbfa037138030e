// Harnesses of game datagrams as they come off a socket: the mesh engine's datagrams on the
// game socket (received, inflated, checked against their sender and parsed, as the engine's
// receive loop does), and the two-player engine's datagrams on a peer link whose receive
// thread has stopped (read raw from the peer socket and unpacked, as the engine's exchanges
// do). Every datagram is sent over loopback from a socket of the harness, so the product's
// own receive calls read it.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "emuvs/netplay/MeshSync.h"
#include "emuvs/netplay/PeerLink.h"
#include "emuvs/netplay/PeerPairSync.h"
#include "fuzz/Fuzz.h"
#include "net/GameSocket.h"
#include "net/UdpTransport.h"
#include "platform/Clock.h"

namespace fuzz {
namespace {

using namespace netplay;

Bytes Deflate(const Bytes& raw, int level) {
    Bytes out(compressBound(uLong(raw.size())));
    uLongf n = out.size();
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), level);
    out.resize(n);
    return out;
}

Bytes Inflate(const uint8_t* d, size_t n, size_t max) {
    Bytes out(max);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, d, uLong(n)) != Z_OK) return {};
    out.resize(size);
    return out;
}

// A UDP socket of the harness on a loopback address (network order) at a port of the
// system's choosing.
struct LoopSocket {
    int fd = -1;
    sockaddr_in address{};

    bool Open(uint32_t loopback) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = loopback;
        socklen_t n = sizeof address;
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr*>(&address), &n) == 0;
    }
    void SendTo(const sockaddr_in& to, const Bytes& d) const {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void Drain() const {
        uint8_t d[2048];
        while (recv(fd, d, sizeof d, MSG_DONTWAIT) >= 0) {
        }
    }
    uint16_t Port() const { return ntohs(address.sin_port); }
};

uint32_t Loopback(uint8_t last) { return htonl(0x7F000000u | last); }

void DrainFd(int fd) {
    uint8_t d[kMeshPacketBytes];
    while (recv(fd, d, sizeof d, MSG_DONTWAIT) >= 0) {
    }
}

// ---- the mesh engine's datagrams on the game socket.

constexpr uint32_t kMeshKey = 0x5EED0042;

// Participant j sends from 127.0.0.(2 + j) (its public address, route 0) or 127.0.0.(20 + j)
// (its one local address, route 1); a forger sends from its public address on another port.
struct MeshRig {
    LoopSocket game;  // installed as the program's game socket
    LoopSocket publicSocket[kMeshMax], localSocket[kMeshMax], forger[kMeshMax];
    uint32_t tick = 100000;
    MeshSync engine;

    bool Open() {
        if (!game.Open(Loopback(1))) return false;
        g_gameSocket = game.fd;
        for (int j = 0; j < kMeshMax; ++j)
            if (!publicSocket[j].Open(Loopback(uint8_t(2 + j))) || !localSocket[j].Open(Loopback(uint8_t(20 + j))) ||
                !forger[j].Open(Loopback(uint8_t(2 + j))))
                return false;
        return true;
    }
};

void DescribePeers(MeshSync& m, int participants, const MeshRig* rig) {
    for (int j = 0; j < participants; ++j) {
        GameEndpoint& e = m.peers[j].endpoint;
        e.userId = uint32_t(1000 + j);
        e.publicAddress = Loopback(uint8_t(2 + j));
        e.publicPort = rig ? rig->publicSocket[j].Port() : uint32_t(7000 + j);
        e.gamePort = rig ? rig->localSocket[j].Port() : uint32_t(7100 + j);
        e.addressCount = 1;
        e.localAddresses[0] = Loopback(uint8_t(20 + j));
    }
}

void PrepareMesh(MeshSync& m, uint8_t own, int participants, uint32_t* tick, const MeshRig* rig) {
    m.SetTickSource([](void* c) { return *static_cast<uint32_t*>(c); }, tick);
    m.Prepare(own, 0, participants, participants, kMeshKey);
    DescribePeers(m, participants, rig);
}

// The first part: participants - 2 (mod 7), the own index, whether the own route barrier is
// complete (the peers' ports are then learned), the level the datagrams are read at and
// whether the engine has announced its leave (the answers to it then count).
// Each further part is one datagram: a byte choosing the socket it leaves from (bits 0-2:
// the participant, bit 3: its local address, bit 4: a forger on its public address) and
// whether the rest goes as it stands (bit 7) or deflated here, then the packet.
void RunMeshDatagram(const uint8_t* data, size_t size) {
    static MeshRig* rig = [] {
        auto* r = new MeshRig;  // its socket stays the program's game socket to the end
        if (!r->Open()) std::abort();
        return r;
    }();
    const std::vector<Bytes> parts = SplitParts(data, size);
    Reader head(parts[0].data(), parts[0].size());
    const int participants = 2 + head.U8() % 7;
    const uint8_t own = uint8_t(head.U8() % participants);
    const bool learned = head.U8() & 1;
    const int level = head.U8() % 3;
    const bool leaves = head.U8() & 1;
    MeshSync& m = rig->engine;
    rig->tick = 100000;
    PrepareMesh(m, own, participants, &rig->tick, rig);
    if (learned) m.peers[own].syncState = 1;
    m.ownLeaving = leaves;  // as Leave() announces it (Prepare clears it)
    DrainFd(rig->game.fd);

    const sockaddr_in to = rig->game.address;
    for (size_t i = 1; i < parts.size() && i <= 64; ++i) {
        if (parts[i].empty()) continue;
        const uint8_t how = parts[i][0];
        const int j = (how & 7) % participants;
        const LoopSocket& from = (how & 0x10) ? rig->forger[j] : (how & 8) ? rig->localSocket[j] : rig->publicSocket[j];
        const Bytes body(parts[i].begin() + 1, parts[i].end());
        from.SendTo(to, (how & 0x80) ? body : Deflate(body, 9));
        rig->tick += 20;
        // As the engine's receive loop: only a datagram that unpacks and comes from the
        // participant it names is parsed; its route then takes the sender's port and, past
        // the route phase, fills the sender's return route.
        uint8_t packet[kMeshPacketBytes];
        uint32_t length = sizeof packet, address = 0;
        uint16_t port = 0;
        if (ReceiveMeshDatagram(20, packet, &length, &address, &port) != 0) continue;
        // The receive buffer holds kMeshPacketBytes: the readers get the packet alone.
        const Exact got(packet, length);
        std::lock_guard<std::recursive_mutex> guard(m.meshLock);
        if (!m.SourceMatchesSender(got.data(), length, address, port)) continue;
        if (m.ParseMeshPacket(got.data(), length, level) != 0) continue;
        uint8_t route = kUnsetByte;
        MeshPeer& sender = m.peers[packet[0]];
        if (MatchRoute(&route, sender.endpoint, address, port) == 0 && level > 0 &&
            sender.routeVia[m.meshOwnIndex] == kUnsetByte)
            sender.routeVia[m.meshOwnIndex] = route;
    }
    // What the engine then does with its tables.
    uint32_t words[kMeshMax];
    uint8_t map[kMeshMax];
    for (int32_t f = 0; f < 8; ++f) {
        m.GetInputs(words, f);
        m.GetSlotMap(map, f);
    }
    uint32_t progress[kMeshMax], done = 0;
    m.StateProgress(progress, &done);
    uint8_t packet[kMeshPacketBytes];
    for (int d = 0; d < participants; ++d) {
        if (d == own) continue;
        uint32_t length = sizeof packet, address = 0;
        uint16_t port = 0;
        m.BuildMeshPacket(d, m.peers[d].routeVia[own] == 1 ? 1 : 0, packet, &length, level);
        RouteAddress(m.peers[d].routeVia[own], m.peers[d].endpoint, &address, &port);
    }
}

// The participants of a seed's match, participant 0 holding a state of `stateSize` bytes.
std::vector<std::unique_ptr<MeshSync>> SeedMembers(int n, size_t stateSize, uint32_t* tick) {
    std::vector<std::unique_ptr<MeshSync>> members;
    for (int i = 0; i < n; ++i) {
        members.push_back(std::make_unique<MeshSync>());
        PrepareMesh(*members.back(), uint8_t(i), n, tick, nullptr);
    }
    Bytes state(stateSize);
    for (size_t i = 0; i < state.size(); ++i) state[i] = uint8_t(i * 7 / 13);
    members[0]->SetState(state.data(), int32_t(state.size()));
    return members;
}

std::vector<Bytes> MeshDatagramSeeds() {
    std::vector<Bytes> seeds;
    uint32_t tick = 100000;
    // Three participants at each level: participant 0 holds the state and the inputs and
    // sends participant 1 (the harness's engine) what it lacks, from its public address, its
    // local address, once as the deflated datagram itself, and once through a forger.
    for (int level = 0; level < 3; ++level) {
        const int n = 3;
        const auto members = SeedMembers(n, 2000, &tick);
        for (int32_t f = 0; f < 10; ++f) members[0]->QueueLocalInput(uint32_t(f), f);
        std::vector<Bytes> parts{{uint8_t(n - 2), 1, uint8_t(level > 0), uint8_t(level)}};
        for (uint8_t how : {uint8_t(0x00), uint8_t(0x08), uint8_t(0x80), uint8_t(0x10)}) {
            uint8_t packet[kMeshPacketBytes];
            uint32_t length = sizeof packet;
            if (members[0]->BuildMeshPacket(1, (how & 8) ? 1 : 0, packet, &length, level) != 0) continue;
            const Bytes raw(packet, packet + length);
            Bytes part{how};
            const Bytes body = (how & 0x80) ? Deflate(raw, 9) : raw;
            part.insert(part.end(), body.begin(), body.end());
            parts.push_back(part);
            tick += 20;
        }
        seeds.push_back(JoinParts(parts));
    }
    // A leaving participant, and a datagram that does not inflate.
    seeds.push_back(JoinParts({{1, 0, 1, 2}, {2, 2, 0x80, 0, uint8_t(kMeshKey)}, {0x81, 0x78, 0x9C, 1, 2, 3}}));
    // Participant 1 (the engine) and 0 both leave: 0's packet says so and answers 1's leave.
    {
        const int n = 3;
        const auto members = SeedMembers(n, 500, &tick);
        members[0]->peers[0].syncState = 1;  // its route barrier complete: a leave counts
        for (int i : {1, 0}) {
            members[size_t(i)]->MarkRunning();
            members[size_t(i)]->Leave();
        }
        uint8_t packet[kMeshPacketBytes];
        uint32_t length = sizeof packet;
        if (members[1]->BuildMeshPacket(0, 0, packet, &length, 0) == 0) members[0]->ParseMeshPacket(packet, length, 0);
        length = sizeof packet;
        if (members[0]->BuildMeshPacket(1, 0, packet, &length, 2) == 0 && (packet[1] & LeaveSection) &&
            (packet[1] & kLeavingFlag)) {
            Bytes part{0};
            part.insert(part.end(), packet, packet + length);
            seeds.push_back(JoinParts({{uint8_t(n - 2), 1, 1, 2, 1}, part}));
        }
    }
    return seeds;
}

// ---- the two-player engine's datagrams on a peer link past its receive thread.

constexpr uint32_t kPairKey = 0x7A11;
// Sent by the peer after an input's datagrams: once it is read, everything before it was.
const uint8_t kEndMarker[] = {'F', 'U', 'Z', '-', 'E', 'N', 'D'};

// A clock that moves 1,000 ticks at each look, so that the engine's waits end at their
// first look instead of taking their time in real milliseconds.
std::atomic<uint32_t> g_rushTicks{100000};
uint32_t RushingTicks() { return g_rushTicks += 1000; }

struct PairRig {
    PeerPairSync engine;
    LoopSocket peer, forger;  // the other participant's socket, and another port of its address
    uint8_t local = 0xFF;

    bool Open() { return peer.Open(Loopback(1)) && forger.Open(Loopback(1)); }

    // The engine as a start leaves it, over a link to `peer` whose thread has stopped.
    bool Start(uint8_t localIndex, bool confirmed) {
        engine.Stop();
        local = localIndex;
        PeerLink& link = engine.Link(1 - localIndex);
        if (link.OpenForTest(0, peer.address, confirmed) != 0) return false;
        StopPeerReceiver(link);
        peer.Drain();
        forger.Drain();
        return engine.StartOnLinks(localIndex, 0, 2, kPairKey) == 0;
    }
    PeerLink& Link() { return engine.Link(1 - local); }
};

enum PairPhase : uint8_t { FramePhase = 0, StatePhase = 1 };

// Hands one datagram read from the link to the unpacker of the phase, as the engine's
// exchanges do: frame packets to both, state chunks to the receiver, acknowledgements to
// the host.
void Take(PeerPairSync& e, uint8_t local, uint8_t phase, const uint8_t* d, int32_t n) {
    if (phase == FramePhase)
        e.UnpackInputPacket(d, n);
    else if (local == 0)
        e.UnpackStateAck(d, n);
    else
        e.UnpackStateChunk(d, n);
}

// The first part: the own index (bit 0; index 0 hosts), whether the path is confirmed
// (bit 1), the phase (bit 2), whether the engine's own exchange runs at the end (bit 3),
// then the raw state size - 1 (u16). Each further part is one datagram: a byte choosing
// the sender (bit 0: the forger), whether the rest goes as it stands (bit 7) or deflated
// here, and the read's buffer (bits 4-6: a short one), then the packet.
void RunPeerGame(const uint8_t* data, size_t size) {
    static PairRig* rig = [] {
        platform::SetTickSource(&RushingTicks);
        auto* r = new PairRig;  // its links would close at exit
        if (!r->Open()) std::abort();
        return r;
    }();
    const std::vector<Bytes> parts = SplitParts(data, size);
    Reader head(parts[0].data(), parts[0].size());
    const uint8_t config = head.U8();
    const uint32_t rawSize = 1 + head.U16() % 6000u;
    const uint8_t local = config & 1, phase = (config >> 2) & 1;
    if (!rig->Start(local, config & 2)) std::abort();
    PeerPairSync& e = rig->engine;
    static Bytes state(6000);
    for (size_t i = 0; i < state.size(); ++i) state[i] = uint8_t(i * 5 / 3);
    e.PrepareState(local == 0 ? state.data() : nullptr, local == 0 ? uint32_t(state.size()) : rawSize);
    for (int32_t f = 0; f < 20; ++f) e.SetLocalInput(uint32_t(f * 3), f);

    PeerLink& link = rig->Link();
    const sockaddr_in to = link.LoopbackAddress();
    for (size_t i = 1; i < parts.size() && i <= 64; ++i) {
        if (parts[i].empty()) continue;
        const uint8_t how = parts[i][0];
        const Bytes body(parts[i].begin() + 1, parts[i].end());
        ((how & 1) ? rig->forger : rig->peer).SendTo(to, (how & 0x80) ? body : Deflate(body, 1));
    }
    rig->peer.SendTo(to, Bytes(kEndMarker, kEndMarker + sizeof kEndMarker));
    // Read until the marker: the forger's datagrams and the feeder's never come out.
    for (size_t read = 1, waits = 0; waits < 50;) {
        const uint8_t how = read < parts.size() && !parts[read].empty() ? parts[read][0] : 0;
        uint8_t d[kPeerDatagramBytes];
        int32_t n = int32_t(kPeerDatagramBytes) >> ((how >> 4) & 7);
        if (ReceiveGameDatagram(d, &n, 0, link) != 0) {
            pollfd p{link.peerSocket.load(), POLLIN, 0};
            poll(&p, 1, 10);
            ++waits;
            continue;
        }
        if (n == int32_t(sizeof kEndMarker) && std::memcmp(d, kEndMarker, sizeof kEndMarker) == 0) break;
        ++read;
        const Exact datagram(d, size_t(std::max(n, 0)));  // d has room for the largest
        Take(e, local, phase, datagram.data(), n);
    }
    if (config & 8) {
        // The engine's own round: it sends, waits on the link and reads what is left.
        uint32_t percent[2], done = 0;
        int32_t confirmed = 0;
        if (phase == FramePhase)
            e.Exchange(&confirmed);
        else
            e.StateExchange(percent, &done);
    }
    uint32_t words[2];
    for (int32_t f = 0; f < 8; ++f) {
        e.GetInputs(words, f);
        e.GetPredictedInputs(words, f + 30);
    }
    static Bytes finished(8000);
    uint32_t got = uint32_t(finished.size());
    e.FinishState(finished.data(), &got);
}

std::vector<Bytes> PeerGameSeeds() {
    // The host's frame packets and state chunks to the guest, and the guest's acknowledgement
    // to the host, each read by the engine they go to.
    PeerPairSync host, guest;
    host.StartOnLinks(0, 0, 2, kPairKey);
    guest.StartOnLinks(1, 0, 2, kPairKey);
    Bytes state(3000);
    for (size_t i = 0; i < state.size(); ++i) state[i] = uint8_t(i * 7 / 13);
    host.PrepareState(state.data(), uint32_t(state.size()));
    guest.PrepareState(nullptr, uint32_t(state.size()));
    for (int32_t f = 0; f < 20; ++f) host.SetLocalInput(uint32_t(f * 3), f);
    uint8_t d[kPeerDatagramBytes];
    auto part = [&](uint8_t how, int32_t n) {
        Bytes b{how};
        const Bytes raw = Inflate(d, size_t(std::max(n, 0)), kPeerDatagramBytes);
        b.insert(b.end(), raw.begin(), raw.end());
        return b;
    };
    auto config = [&](uint8_t bits) {
        Bytes b{bits};
        Put16(b, uint16_t(state.size() - 1));
        return b;
    };
    const Bytes input = part(0, host.PackInputPacket(1, d));
    const Bytes chunk = part(0, host.PackStateChunk(1, d));
    const Bytes ack = part(0, guest.PackStateAck(d));
    Bytes forged = input;
    forged[0] = 1;  // the same packet from another port
    Bytes asSent{0x80};
    asSent.insert(asSent.end(), d, d + guest.PackStateAck(d));
    host.Stop();
    guest.Stop();
    return {JoinParts({config(1 | 2), input, forged}),            // guest, frames, confirmed path
            JoinParts({config(1 | 2 | 4 | 8), chunk, chunk}),     // guest, state, its own exchange
            JoinParts({config(2 | 4), ack, asSent}),              // host, state acknowledgements
            JoinParts({config(1 | 8), forged, input})};           // guest, a path still followed
}

}  // namespace

TOLVEX_FUZZ_TARGET("mesh-datagram", RunMeshDatagram, MeshDatagramSeeds)
TOLVEX_FUZZ_TARGET("peer-game", RunPeerGame, PeerGameSeeds)

}  // namespace fuzz
