// Harnesses of net play: the two-player engine's packets, the peer link's datagrams,
// rendezvous replies, mesh packets, and the watch side's blocks and segments.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "emuvs/netplay/MeshSync.h"
#include "emuvs/netplay/PeerLink.h"
#include "emuvs/netplay/PeerPairSync.h"
#include "emuvs/netplay/Rendezvous.h"
#include "emuvs/netplay/WatchStream.h"
#include "fuzz/Fuzz.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"

namespace fuzz {
namespace {

using namespace netplay;

Bytes Deflate(const Bytes& raw) {
    Bytes out(compressBound(uLong(raw.size())));
    uLongf n = out.size();
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), 1);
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

// ---- the two-player engine: 'p' input packets, 'q' state chunks, acknowledgements.

constexpr uint32_t kPairKey = 0x5A17;

struct Pair {
    PeerPairSync host, guest;  // participant 0 hosts
};

Pair& Engines() {
    static Pair* pair = new Pair;  // lives to the end: its links would close at exit
    return *pair;
}

Bytes GameState(size_t n) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(i * 7 / 13);
    return s;
}

// Each part: a byte choosing the unpacker (and whether the part is deflated here first,
// so that most inputs reach the packet's fields), then the datagram.
void RunPairEngine(const uint8_t* data, size_t size) {
    Pair& p = Engines();
    p.host.Stop();
    p.guest.Stop();
    p.host.StartOnLinks(0, 0, 2, kPairKey);
    p.guest.StartOnLinks(1, 0, 2, kPairKey);
    const std::vector<Bytes> parts = SplitParts(data, size);
    Reader head(parts[0].data(), parts[0].size());
    const uint32_t rawSize = 1 + head.U16() % 6000;
    static const Bytes state = GameState(3000);
    p.host.PrepareState(state.data(), uint32_t(state.size()));
    p.guest.PrepareState(nullptr, rawSize);
    for (size_t i = 1; i < parts.size(); ++i) {
        const Bytes& part = parts[i];
        if (part.empty()) continue;
        const uint8_t how = part[0];
        const Bytes body(part.begin() + 1, part.end());
        const Exact datagram((how & 0x80) ? body : Deflate(body));
        const int32_t n = int32_t(datagram.size());
        switch (how & 3) {
        case 0: p.guest.UnpackInputPacket(datagram.data(), n); break;
        case 1: p.guest.UnpackStateChunk(datagram.data(), n); break;
        case 2: p.host.UnpackStateAck(datagram.data(), n); break;
        default: p.host.UnpackInputPacket(datagram.data(), n); break;
        }
    }
    // What the engines do with what they took.
    uint32_t words[2];
    for (int32_t f = 0; f < 8; ++f) p.guest.GetInputs(words, f);
    uint8_t out[kPeerDatagramBytes];
    p.guest.PackInputPacket(0, out);
    p.guest.PackStateAck(out);
    p.host.PackStateChunk(1, out);
    static Bytes finished(8000);
    uint32_t got = uint32_t(finished.size());
    p.guest.FinishState(finished.data(), &got);
}

std::vector<Bytes> PairSeeds() {
    Pair& p = Engines();
    p.host.StartOnLinks(0, 0, 2, kPairKey);
    p.guest.StartOnLinks(1, 0, 2, kPairKey);
    const Bytes state = GameState(3000);
    p.host.PrepareState(state.data(), uint32_t(state.size()));
    p.guest.PrepareState(nullptr, uint32_t(state.size()));
    for (int32_t f = 0; f < 20; ++f) p.host.SetLocalInput(uint32_t(f * 3), f);
    uint8_t d[kPeerDatagramBytes];
    Bytes head;
    Put16(head, uint16_t(state.size() - 1));
    auto part = [&](uint8_t how, int32_t n) {
        Bytes b{how};
        const Bytes raw = Inflate(d, size_t(std::max(n, 0)), kPeerDatagramBytes);
        b.insert(b.end(), raw.begin(), raw.end());
        return b;
    };
    const Bytes input = part(0, p.host.PackInputPacket(1, d));
    const Bytes chunk = part(1, p.host.PackStateChunk(1, d));
    const Bytes ack = part(2, p.guest.PackStateAck(d));
    p.host.Stop();
    p.guest.Stop();
    return {JoinParts({head, input}), JoinParts({head, chunk, chunk, ack}), JoinParts({head, input, ack, chunk})};
}

// ---- the peer link: datagrams from the peer's address, as the receive thread takes them.

struct LinkRig {
    PeerLink link;
    int peer = -1;  // our side: the other participant's socket
    sockaddr_in peerAddress{}, linkAddress{};
    uint32_t marker = 1000;

    bool Open() {
        if (peer < 0) {
            peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            peerAddress.sin_family = AF_INET;
            peerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof peerAddress;
            if (bind(peer, reinterpret_cast<sockaddr*>(&peerAddress), sizeof peerAddress) != 0 ||
                getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddress), &n) != 0)
                return false;
        }
        if (link.OpenForTest(0, peerAddress) != 0) return false;
        socklen_t n = sizeof linkAddress;
        return getsockname(link.peerSocket.load(), reinterpret_cast<sockaddr*>(&linkAddress), &n) == 0;
    }
    void Send(const uint8_t* d, size_t n) {
        sendto(peer, d, n, 0, reinterpret_cast<const sockaddr*>(&linkAddress), sizeof linkAddress);
    }
    // A probe with a fresh tick and id, sent after the input's datagrams: its reply says the
    // thread has taken everything before it. False when no reply comes.
    bool Settle() {
        ++marker;
        uint8_t probe[kPeerHeaderBytes] = {PeerProbe, 0};
        for (int i = 0; i < 4; ++i) probe[2 + i] = probe[6 + i] = uint8_t(marker >> (8 * i));
        Send(probe, sizeof probe);
        for (int waited = 0; waited < 100; ++waited) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (!link.running) return false;
                continue;
            }
            uint8_t d[kPeerEntryBytes];
            const ssize_t got = recv(peer, d, sizeof d, MSG_DONTWAIT);
            if (got >= 1 && d[0] == PeerProbeReply) return true;
        }
        return false;
    }
};

void RunPeerLink(const uint8_t* data, size_t size) {
    static LinkRig* rig = new LinkRig;  // its thread runs to the end of the process
    if (!rig->link.running && !rig->Open()) std::abort();
    for (const Bytes& part : SplitParts(data, size))
        if (!part.empty() && part.size() <= kPeerEntryBytes) rig->Send(part.data(), part.size());
    // The thread ends on a close or a full ring; a new link starts the next input.
    if (rig->Settle() || rig->link.running) {
        for (int i = 0; i < kPeerRingEntries; ++i) {
            const PeerRingEntry e = rig->link.EntryCopy(i);
            if (e.state) rig->link.FreeEntry(i);
        }
    }
    if (!rig->link.running) rig->Open();
}

Bytes PeerDatagram(uint8_t type, uint8_t flags, uint32_t tick, uint32_t id, const Bytes& payload) {
    Bytes b{type, flags};
    Put32(b, tick);
    Put32(b, id);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

std::vector<Bytes> PeerLinkSeeds() {
    const Bytes hello = Text("game bytes");
    return {JoinParts({PeerDatagram(PeerData, 1, 5, 6, hello), PeerDatagram(PeerData, 3, 5, 6, hello)}),
            JoinParts({PeerDatagram(PeerAck, 0, 7, 8, {}), PeerDatagram(PeerKeepAlive, 0, 9, 9, {}),
                       PeerDatagram(PeerNatProbe, 0, 256, 256, {})}),
            PeerDatagram(PeerClose, 0, 1, 2, {})};
}

// ---- rendezvous replies: a stand-in server answers each request with the input.

struct RendezvousRig {
    RendezvousClient client;
    int server = -1;
    std::mutex lock;
    Bytes reply;
    uint16_t command = 0;
    bool opening = true;  // the open's own exchanges get good answers

    static bool OneInterface(uint32_t* addresses, uint32_t, uint32_t* count) {
        addresses[0] = htonl(INADDR_LOOPBACK);
        *count = 1;
        return true;
    }

    void Serve() {
        for (;;) {
            uint8_t d[kRendezvousMaxDatagram];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            if (recvfrom(server, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &n) < 2) continue;
            Bytes first, refusal;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (opening) {
                    const uint16_t asked = uint16_t(d[0] | d[1] << 8);
                    first = {d[0], d[1]};
                    first.resize(2 + RendezvousReplySize(asked) + 5, 0);
                } else {
                    first = reply;
                    refusal = {uint8_t(command), uint8_t((command | kRefusalBit) >> 8), 0, 0, 0, 0, 0};
                }
            }
            // The input, then a refusal, so that every exchange ends without waiting.
            sendto(server, first.data(), first.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
            if (!refusal.empty())
                sendto(server, refusal.data(), refusal.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }

    bool Open() {
        server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(server, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return false;
        std::thread([this] { Serve(); }).detach();
        client.SetInterfaceLister(&OneInterface);
        const bool open = client.Open("127.0.0.1", ntohs(a.sin_port), u"fuzz-own-key", u"session") == 0;
        std::lock_guard<std::mutex> guard(lock);
        opening = false;
        return open;
    }
};

constexpr uint16_t kRendezvousCommands[] = {CmdRegister,     CmdUnregister,      CmdClear,
                                            CmdReportPorts,  CmdQueryPorts,      CmdQueryAddress,
                                            CmdQueryInterfaces, CmdAnnounce,     CmdPoll};

// The first byte picks the exchange and whether the reply's command word is the input's
// own or the one asked for (most replies then reach the reply's data).
void RunRendezvous(const uint8_t* data, size_t size) {
    static RendezvousRig* rig = [] {
        auto* r = new RendezvousRig;  // its server thread runs to the end of the process
        if (!r->Open()) std::abort();
        return r;
    }();
    Reader in(data, size);
    const uint8_t how = in.U8();
    const uint16_t command = kRendezvousCommands[(how & 0x7F) % 9];
    Bytes reply = in.Take(kRendezvousMaxDatagram);
    if (!(how & 0x80) && reply.size() >= 2) {
        const uint16_t answer = uint16_t(command | (reply[1] & 1 ? kRefusalBit : 0));
        reply[0] = uint8_t(answer);
        reply[1] = uint8_t(answer >> 8);
    }
    {
        std::lock_guard<std::mutex> guard(rig->lock);
        rig->reply = reply;
        rig->command = command;
    }
    RendezvousClient& c = rig->client;
    uint32_t a = 0, b = 0, addresses[kInterfaceSlots];
    switch (command) {
    case CmdRegister: c.Register(c.ownKeyBlock, c.sessionIdBlock); break;
    case CmdUnregister: c.Unregister(c.ownKeyBlock, 1); break;
    case CmdClear: c.Clear(c.ownKeyBlock, 1); break;
    case CmdReportPorts: c.ReportPorts(c.ownKeyBlock, 1, 7000, 7001, -1); break;
    case CmdQueryPorts: c.QueryPorts(c.ownKeyBlock, 1, &a, &b); break;
    case CmdQueryAddress: c.QueryAddress(c.ownKeyBlock, &a); break;
    case CmdQueryInterfaces: c.QueryInterfaces(c.ownKeyBlock, addresses); break;
    case CmdAnnounce: c.Announce(c.ownKeyBlock, 1, 77); break;
    default: c.Poll(c.ownKeyBlock, &a); break;
    }
}

std::vector<Bytes> RendezvousSeeds() {
    std::vector<Bytes> seeds;
    for (uint8_t i = 0; i < 9; ++i) {
        Bytes b{i};
        Put16(b, kRendezvousCommands[i]);
        for (uint32_t k = 0; k < RendezvousReplySize(kRendezvousCommands[i]) / 4; ++k) Put32(b, htonl(0x7F000001 + k));
        b.push_back(0);   // flags
        Put32(b, 0);      // check word
        seeds.push_back(b);
    }
    return seeds;
}

// ---- mesh packets: one engine takes packets from the others at each level.

constexpr uint32_t kMeshKey = 0x1234ABCD;

// Prepare clears every table, so one engine serves every input.
void PrepareMember(MeshSync* m, uint8_t own, int participants, uint32_t* tick) {
    m->SetTickSource([](void* c) { return *static_cast<uint32_t*>(c); }, tick);
    m->Prepare(own, 0, participants, participants, kMeshKey);
    for (int j = 0; j < participants; ++j) {
        GameEndpoint& e = m->peers[j].endpoint;
        e.userId = uint32_t(1000 + j);
        e.publicAddress = 0x0100007Fu + (uint32_t(j + 1) << 24);
        e.publicPort = e.gamePort = uint32_t(7000 + j);
        e.addressCount = 0;
    }
}

std::unique_ptr<MeshSync> MeshMember(uint8_t own, int participants, uint32_t* tick) {
    auto m = std::make_unique<MeshSync>();
    PrepareMember(m.get(), own, participants, tick);
    return m;
}

// The first part: participants (2 to 8), then whether the engine has announced its leave
// (bit 0; the answers to it then count); then per packet a level byte (0 to 2) and the
// packet as it is after inflation.
void RunMesh(const uint8_t* data, size_t size) {
    const std::vector<Bytes> parts = SplitParts(data, size);
    Reader head(parts[0].data(), parts[0].size());
    const int participants = 2 + head.U8() % 7;
    static uint32_t tick;
    tick = 100000;
    static MeshSync* m = new MeshSync;
    PrepareMember(m, 1, participants, &tick);
    m->ownLeaving = head.U8() & 1;  // as Leave() announces it (Prepare clears it)
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        const int level = parts[i][0] % 3;
        tick += 20;
        const Exact packet(parts[i].data() + 1, parts[i].size() - 1);
        m->ParseMeshPacket(packet.data(), uint32_t(packet.size()), level);
    }
    uint32_t words[kMeshMax];
    int32_t confirmed = 0;
    uint8_t map[kMeshMax];
    for (int32_t f = 0; f < 8; ++f) {
        m->GetInputs(words, f);
        m->GetSlotMap(map, f);
    }
    NetSyncEngineStatus status;
    m->GetStatus(&status);
    (void)confirmed;
    uint8_t packet[kMeshPacketBytes];
    uint32_t length = sizeof packet;
    m->BuildMeshPacket(0, 0, packet, &length, 2);
}

std::vector<Bytes> MeshSeeds() {
    std::vector<Bytes> seeds;
    uint32_t tick = 100000;
    for (int n : {2, 3}) {
        std::vector<std::unique_ptr<MeshSync>> members;
        for (int i = 0; i < n; ++i) members.push_back(MeshMember(uint8_t(i), n, &tick));
        const Bytes state = GameState(2000);
        members[0]->SetState(state.data(), int32_t(state.size()));
        for (int32_t f = 0; f < 10; ++f) members[0]->QueueLocalInput(uint32_t(f), f);
        std::vector<Bytes> parts{{uint8_t(n - 2)}};
        for (int level = 0; level < 3; ++level) {
            uint8_t packet[kMeshPacketBytes];
            uint32_t length = sizeof packet;
            if (members[0]->BuildMeshPacket(1, 0, packet, &length, level) != 0) continue;
            Bytes part{uint8_t(level)};
            part.insert(part.end(), packet, packet + length);
            parts.push_back(part);
            tick += 20;
        }
        seeds.push_back(JoinParts(parts));
    }
    // A packet that answers the engine's leave: participant 1 (the engine) told participant 0
    // it leaves, so 0's packets end with the leave section that carries its answer.
    {
        const int n = 3;
        std::vector<std::unique_ptr<MeshSync>> members;
        for (int i = 0; i < n; ++i) members.push_back(MeshMember(uint8_t(i), n, &tick));
        const Bytes state = GameState(500);
        members[0]->SetState(state.data(), int32_t(state.size()));
        members[0]->peers[0].syncState = 1;  // its route barrier complete: a leave counts
        members[1]->MarkRunning();
        members[1]->Leave();
        uint8_t packet[kMeshPacketBytes];
        uint32_t length = sizeof packet;
        if (members[1]->BuildMeshPacket(0, 0, packet, &length, 0) == 0) members[0]->ParseMeshPacket(packet, length, 0);
        length = sizeof packet;
        if (members[0]->BuildMeshPacket(1, 0, packet, &length, 2) == 0 && (packet[1] & LeaveSection)) {
            Bytes part{2};
            part.insert(part.end(), packet, packet + length);
            seeds.push_back(JoinParts({{uint8_t(n - 2), 1}, part}));
        }
    }
    return seeds;
}

// ---- watch: the stream file's blocks and the input segments as the replies leave them.

const uint8_t kWatchStream[16] = {'w', 'a', 't', 'c', 'h', '-', 'f', 'u', 'z', 'z', 0, 0, 0, 0, 0, 1};

void SetRecord(StreamBlock& record, uint32_t index, const Bytes& bytes) {
    record.index = index;
    record.length = uint32_t(std::min<size_t>(bytes.size(), kStreamBlockBytes));
    if (record.length) std::memcpy(record.data, bytes.data(), record.length);
}

// One pump of the stream at a frame taken from `index`, `slow` or not.
void Pump(uint32_t index, uint8_t slow) {
    int32_t ready = 0, available = 0;
    uint8_t state = 0;
    uint32_t last = 0;
    watch::WatchStreamPump(int32_t(index % 100000), &ready, &available, &state, &last, slow);
}

// Each part: an event byte, a u32 index or frame, then the block's or segment's bytes.
void RunWatch(const uint8_t* data, size_t size) {
    UseSteppedClock();
    const uint32_t ids[2] = {1, 2};
    watch::WatchStreamOpen(kWatchStream, htonl(INADDR_LOOPBACK), 9, 2, 2, ids);  // no network: only resets
    LockNet();
    g_watching = 1;
    std::memcpy(g_currentStreamId, kWatchStream, 16);
    UnlockNet();
    for (const Bytes& part : SplitParts(data, size)) {
        Reader r(part.data(), part.size());
        const uint8_t event = r.U8();
        const uint32_t index = r.U32();
        const Bytes bytes = r.Rest();
        StepClock(2000);
        switch (event % 6) {
        case 0: {
            LockNet();
            SetRecord(g_streamBlock, index, bytes);
            UnlockNet();
            uint32_t progress = 0, done = 0, last = 0;
            watch::WatchStreamFetch(&progress, &done, &last);
            break;
        }
        case 1: {
            LockNet();
            SetRecord(g_streamSegment, index, bytes);
            g_streamStatus.newestSegment = index + 2;
            g_streamStatus.streamState = 2;
            UnlockNet();
            Pump(index, 0);
            break;
        }
        case 2: {
            LockNet();
            SetRecord(g_peerReplyBlock, index, bytes);
            std::memcpy(g_peerReplyStreamId, kWatchStream, 16);
            UnlockNet();
            Pump(index, 1);
            break;
        }
        case 3: {
            uint32_t words[watch::kSegmentPlayers];
            uint8_t map[8];
            watch::WatchStreamGetInputs(words, int32_t(index % 100000));
            watch::WatchStreamGetSlotMap(map, int32_t(index % 100000));
            break;
        }
        case 4: {
            static Bytes file(1 << 16);
            uint32_t n = index % uint32_t(file.size());
            watch::WatchStreamGetFile(file.data(), &n);
            break;
        }
        default: {
            uint32_t words[watch::kSegmentPlayers][watch::kSegmentFrames];
            const Exact segment(bytes);
            watch::UnpackSegment(segment.data(), uint32_t(segment.size()), words);
            watch::StoreWatchSegment(index, uint32_t(segment.size()), segment.data());
            break;
        }
        }
    }
    uint8_t report[watch::kWatchReportMax];
    watch::BuildWatchReport(report);
    watch::WatchStreamClose();
}

Bytes WatchPart(uint8_t event, uint32_t index, const Bytes& bytes) {
    Bytes b{event};
    Put32(b, index);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

std::vector<Bytes> WatchSeeds() {
    // A 700-byte state packed into a file of two blocks, and two segments of two players.
    const Bytes state = GameState(700);
    Bytes file;
    Put32(file, uint32_t(state.size()));
    const Bytes packed = Deflate(state);
    Put32(file, uint32_t(packed.size()));
    file.insert(file.end(), packed.begin(), packed.end());
    file.resize(std::max<size_t>(file.size(), 600), 0);
    const Bytes block0(file.begin(), file.begin() + 512), block1(file.begin() + 512, file.end());
    Bytes raw;
    for (uint32_t i = 0; i < 2 * watch::kSegmentFrames; ++i) Put32(raw, i);
    uint8_t seg[watch::kSegmentPackedMax];
    const uint32_t n = watch::PackSegment(raw.data(), uint32_t(raw.size()), seg);
    const Bytes segment(seg, seg + n);
    return {JoinParts({WatchPart(0, 0, block0), WatchPart(0, 1, block1), WatchPart(4, 700, {})}),
            JoinParts({WatchPart(1, 0, segment), WatchPart(2, 1, segment), WatchPart(3, 61, {}), WatchPart(5, 2, segment)})};
}

}  // namespace

TOLVEX_FUZZ_TARGET("pair-engine", RunPairEngine, PairSeeds)
TOLVEX_FUZZ_TARGET("peer-link", RunPeerLink, PeerLinkSeeds)
TOLVEX_FUZZ_TARGET("rendezvous", RunRendezvous, RendezvousSeeds)
TOLVEX_FUZZ_TARGET("mesh", RunMesh, MeshSeeds)
TOLVEX_FUZZ_TARGET("watch", RunWatch, WatchSeeds)

}  // namespace fuzz
