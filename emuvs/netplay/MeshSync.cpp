// The mesh engine's phases: the start with its route barrier, the state phase, the
// exchange with frame confirmation and seat hand-overs, and the stop.
#include "emuvs/netplay/MeshSync.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emuvs/FramePacer.h"
#include "emuvs/netplay/NetPlayWait.h"
#include "net/GameSocket.h"
#include "net/MessageLayer.h"
#include "net/PeerMessages.h"
#include "net/Upnp.h"
#include "platform/Clock.h"

namespace netplay {

// Runs a peer-to-peer lockstep session among up to kMeshMax participants over one datagram game
// socket, and gives the front a table of plain functions over a single static MeshSync. Start
// registers the game address, gathers the others' endpoints and probes routes until the own
// syncState reaches 1. SetState, StateExchange and GetState then carry the host's zlib-packed
// state to everyone, and SyncExchange, QueueLocalInput and the input getters run the frames until
// Leave and Stop. Received packets and the frame thread share the rings, seat tables and routes
// under the recursive meshLock. A frame confirms once every seat's words for it are held, and
// hand-over codes in those words move seats.
const uint32_t kStartSendInterval[kMeshMax + 1] = {0, 0, 40, 40, 60, 80, 100, 120, 140};
// Like the start table above, these are indexed by the participant count and give the least ticks
// between two packets to one peer; entries 0 and 1 have no other peer to pace. With 4
// participants, a peer gets a start packet at most every 40 ticks and a state packet every 20.
const uint32_t kStateSendInterval[kMeshMax + 1] = {0, 0, 20, 20, 30, 40, 50, 60, 70};
const uint32_t kExchangeSendInterval[kMeshMax + 1] = {0, 0, 20, 20, 20, 20, 20, 30, 30};

namespace {
// One budget for the whole start: registration, the address query and the route phase all count
// against the same deadline.
constexpr uint32_t kStartDeadlineTicks = 30000;

// Why a start failed (or how it went on), on stderr with TOLVEX_DEBUG.
void Trace(const char* what, int own) {
    // Any value of the variable turns the trace on.
    if (std::getenv("TOLVEX_DEBUG")) std::fprintf(stderr, "mesh %d: %s\n", own, what);
}

// Holds LockNet for a scope, so every return inside it, fail() included, unlocks; copying is
// deleted so a lock is never released twice.
struct NetLockGuard {
    NetLockGuard() { LockNet(); }
    ~NetLockGuard() { UnlockNet(); }
    NetLockGuard(const NetLockGuard&) = delete;
    NetLockGuard& operator=(const NetLockGuard&) = delete;
};
// A stateOffset of this value means nothing is known of that participant's state yet;
// StateProgress shows 0 for it and never counts it done.
constexpr uint32_t kUnsetOffset = 0xFFFFFFFFu;
}  // namespace

// Each participant adds its own index, so several on one machine ask for different ports. A
// localPort outside 1..65535 falls back; so does a sum past the range: localPort 65534 with index
// 3 gives 65537, so kFallbackGamePort + 3 is used.
uint16_t MeshGamePort(int32_t localPort, uint8_t ownIndex) {
    const uint32_t base = (localPort >= 1 && localPort <= 65535) ? uint32_t(localPort) : kFallbackGamePort;
    const uint32_t port = base + ownIndex;
    // Past the port range the socket could not be opened at all.
    return uint16_t(port <= 65535 ? port : kFallbackGamePort + ownIndex);
}

// Widens the 32-bit MeshTick by taking the high word from `previous`. When the result lies more
// than 0x7FFFFFFF below `previous`, the tick has wrapped and 2^32 is added: previous 0x0_FFFFFFF0
// with tick 0x10 gives 0x1_00000010. Passing 0 yields the raw tick, and callers pass the last
// value they got so a wrap is seen.
uint64_t MonotonicTicks(uint64_t previous) {
    uint64_t now = (previous & ~uint64_t(0xFFFFFFFFu)) | MeshTick();
    if (now + 0x7FFFFFFFu < previous) now += uint64_t(1) << 32;
    return now;
}

// confirmed and guess keep kMeshRingFrames words for each of kMeshMax seats, localQueue one ring
// for the own seat, and slotMapHistory a kMeshMax-byte row per ring frame.
MeshSync::MeshSync()
    : slotMapHistory(size_t(kMeshRingFrames) * kMeshMax, kUnsetByte) {
    rings.confirmed.assign(size_t(kMeshMax) * kMeshRingFrames, 0);
    rings.guess.assign(size_t(kMeshMax) * kMeshRingFrames, 0);
    rings.localQueue.assign(kMeshRingFrames, 0);
    ClearMesh();
    // Stays -1 until Prepare takes the session key's low byte.
    meshKeyByte = -1;
}

// Frames 0..2 start as held zero words for every seat, so high and knownFrame are 2 and
// confirmedCount is 3: frames 0, 1 and 2 count as confirmed. Participant p starts in seat p when p
// < meshPlayers; the rest are observers.
void MeshSync::ResetInputRings() {
    inputDelay = kMeshInputDelay;
    std::fill(rings.confirmed.begin(), rings.confirmed.end(), 0);
    std::fill(rings.guess.begin(), rings.guess.end(), 0);
    std::fill(rings.localQueue.begin(), rings.localQueue.end(), 0);
    // Seats at or past meshPlayers get -1; only seats below meshPlayers are waited on.
    for (int p = 0; p < kMeshMax; ++p) rings.high[p] = p < meshPlayers ? 2 : -1;
    rings.localTop = 2;
    lastAuthored = 2;
    confirmedCount = 3;
    for (int i = 0; i < kMeshMax; ++i) {
        for (int p = 0; p < kMeshMax; ++p) peers[i].knownFrame[p] = p < meshPlayers ? 2 : -1;
        peers[i].player = i < meshPlayers ? uint8_t(i) : kUnsetByte;
    }
    // An observer, or an engine not yet prepared, holds no seat.
    ownPlayer = meshOwnIndex < kMeshMax ? peers[meshOwnIndex].player : kUnsetByte;
    std::fill(slotMapHistory.begin(), slotMapHistory.end(), kUnsetByte);
    // Slot maps for the three pre-confirmed frames are written so GetSlotMap answers from frame 0.
    for (int32_t f = 0; f < 3; ++f)
        for (int i = 0; i < meshParticipants; ++i) SlotMapAt(f)[i] = peers[i].player;
}

// Returns every table to "nothing known". With confirmedCount at -1, AdvanceConfirmedFrames does
// nothing until ResetInputRings sets it again.
void MeshSync::ClearMesh() {
    std::fill(rings.confirmed.begin(), rings.confirmed.end(), 0);
    std::fill(rings.guess.begin(), rings.guess.end(), 0);
    std::fill(rings.localQueue.begin(), rings.localQueue.end(), 0);
    for (int32_t& h : rings.high) h = -1;
    rings.localTop = -1;
    ownPlayer = kUnsetByte;
    confirmedCount = -1;
    std::fill(slotMapHistory.begin(), slotMapHistory.end(), kUnsetByte);
    ResetClockFits();
    state = MeshStateBlob{};
    expectedRawSize = 0;
    std::memset(stageMask, 0, sizeof stageMask);
    std::fill(std::begin(lastHeard), std::end(lastHeard), 0u);
    std::fill(std::begin(leaving), std::end(leaving), false);
    std::fill(std::begin(left), std::end(left), false);
    ownLeaving = false;
    leaveSince = 0;
    for (auto& row : answerFrom) std::fill(std::begin(row), std::end(row), -1);
    // INT32_MIN lets the first NoteHolding for any participant count as a rise.
    std::fill(std::begin(holdingOthers), std::end(holdingOthers), INT32_MIN);
    std::fill(std::begin(holdingRoseAt), std::end(holdingRoseAt), 0u);
    lastAuthored = -1;
    for (SendClock& c : sendClocks_) c = SendClock{};
    for (MeshPeer& peer : peers) {
        peer.syncState = 0;
        // All-0xFF bytes stand for "no endpoint" until Start copies one from the address tables.
        std::memset(&peer.endpoint, 0xFF, sizeof peer.endpoint);
        peer.lastSend = 0;
        peer.routeStage = kUnsetByte;
        std::memset(peer.stageWitness, kUnsetByte, sizeof peer.stageWitness);
        std::memset(peer.routeVia, kUnsetByte, sizeof peer.routeVia);
        peer.stateOffset = kUnsetOffset;
        for (int32_t& k : peer.knownFrame) k = -1;
        peer.player = kUnsetByte;
    }
}

// Returns 1 and changes nothing unless 1 <= n <= kMeshMax, 0 <= m <= kMeshMax and both indices are
// below n. The seat count is cut to the participant count: n = 3 with m = 4 gives 3 seats.
uint32_t MeshSync::Prepare(uint8_t ownIndex, uint8_t hostIndex, int32_t n, int32_t m, uint32_t sessionKey) {
    if (n < 1 || n > kMeshMax || m < 0 || m > kMeshMax || ownIndex >= n || hostIndex >= n) return 1;
    meshAbort = 0;
    meshOwnIndex = ownIndex;
    meshHostIndex = hostIndex;
    meshKeyByte = int32_t(sessionKey & 0xFF);
    meshParticipants = n;
    meshPlayers = std::min(m, n);
    ClearMesh();
    const uint64_t now = MonotonicTicks(0);
    // Every lastSend starts at now, so each first send waits one interval.
    for (MeshPeer& peer : peers) peer.lastSend = now;
    // Silence and holding timers start at Prepare; starting them from 0 would make every
    // participant look silent at once.
    std::fill(std::begin(lastHeard), std::end(lastHeard), Now());
    std::fill(std::begin(holdingRoseAt), std::end(holdingRoseAt), Now());
    // The own route stage 0 opens the route phase that Start runs.
    peers[ownIndex].routeStage = 0;
    ResetInputRings();
    return 0;
}

// Returns 0 without acting when already running, and 1 on bad arguments or any failure in the
// three waiting phases. fail() withdraws the registration, closes the socket and resets the
// indices and counts, so a later Start begins from nothing.
uint32_t MeshSync::Start(uint8_t ownIndex, uint8_t hostIndex, int32_t n, int32_t m, uint32_t sessionKey,
                         const int32_t* ids, int32_t localPort) {
    if (meshRunning) return 0;
    if (!ids || Prepare(ownIndex, hostIndex, n, m, sessionKey) != 0) return 1;
    bool socketOpen = false;
    auto fail = [&]() -> uint32_t {
        if (registered_) NetUnregisterGameAddress(0, nullptr, nullptr, 0, kDefaultTimeout);
        registered_ = false;
        if (socketOpen) CloseSocket();
        ClearMesh();
        meshOwnIndex = meshHostIndex = kUnsetByte;
        meshKeyByte = -1;
        meshParticipants = meshPlayers = 0;
        meshRunning = 0;
        meshAbort = 0;
        return 1;
    };
    if (OpenSocket(MeshGamePort(localPort, ownIndex)) != 0) {
        Trace("the game socket cannot open", ownIndex);
        return fail();
    }
    socketOpen = true;
    uint64_t now = MonotonicTicks(0);
    const uint64_t deadline = now + kStartDeadlineTicks;
    // Also refreshes `now`, which the send pacing below reads; an Abort ends every wait as well.
    auto expired = [&] {
        now = MonotonicTicks(now);
        return meshAbort || now >= deadline;
    };
    // Retries once a second. The check after the pause keeps an abort or a spent deadline from
    // starting another attempt.
    while (NetRegisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout) != 0) {
        if (expired()) {
            Trace("the game address was not registered", ownIndex);
            return fail();
        }
        PauseMs(1000);
        if (expired()) return fail();
    }
    registered_ = true;
    {
        NetLockGuard net;
        // The own endpoint is the one the registration produced, read under the net lock.
        Own().endpoint = g_ownGameEndpoint;
    }
    std::vector<uint32_t> userIds(ids, ids + n);
    for (;;) {
        NetQueryPeerAddresses(uint32_t(n), userIds.data(), 1, nullptr, nullptr, 0, kDefaultTimeout);
        {
            NetLockGuard net;
            // Waits until the peer table holds n entries; a shorter table means the query is
            // repeated.
            if (g_peerEndpoints.size() == size_t(n)) break;
        }
        if (expired()) {
            Trace("the others' addresses did not come", ownIndex);
            return fail();
        }
        PauseMs(1000);
        if (expired()) return fail();
    }
    {
        NetLockGuard net;
        // Each other participant's id must resolve. The own entry is skipped because
        // Own().endpoint came from the registration.
        for (int i = 0; i < n; ++i) {
            if (i == ownIndex) continue;
            const auto it = g_peerEndpoints.find(uint32_t(ids[i]));
            if (it == g_peerEndpoints.end()) {
                Trace("a participant's address is missing", ownIndex);
                return fail();
            }
            peers[i].endpoint = it->second;
        }
    }
    // The route phase. Packets are read at level 0 without learning routes, and each peer whose
    // interval has run gets probes. Once a route to the peer is known, the peer's route stage is 2
    // or 3 and the own stage is at least 2, only that route is used; otherwise every route
    // 0..count is probed. A peer with two local addresses gets three probes, routes 0, 1 and 2.
    while (Own().syncState < 1) {
        if (expired()) {
            Trace("the route phase did not end", ownIndex);
            return fail();
        }
        ReceiveAll(0, false, false);
        now = MonotonicTicks(now);
        for (int p = 0; p < n; ++p) {
            if (p == ownIndex || peers[p].lastSend + kStartSendInterval[n] > now) continue;
            MeshPeer& peer = peers[p];
            uint8_t& r = peer.routeVia[ownIndex];
            // A route index past the peer's address count cannot resolve, so it is dropped and all
            // routes are probed again.
            if (r != kUnsetByte && r > peer.endpoint.addressCount) r = kUnsetByte;
            if (r != kUnsetByte && (peer.routeStage == 2 || peer.routeStage == 3) && Own().routeStage >= 2) {
                SendToRoute(p, r, 0);
            } else {
                const uint32_t count = std::min<uint32_t>(peer.endpoint.addressCount, kMaxLocalAddresses);
                for (uint32_t route = 0; route <= count; ++route) SendToRoute(p, uint8_t(route), 0);
            }
            peer.lastSend = now;
        }
    }
    // The registration is withdrawn once the mesh is routed. meshRunning = 1 blocks a second Start
    // and lets Stop act.
    NetUnregisterGameAddress(0, nullptr, nullptr, 0, kDefaultTimeout);
    registered_ = false;
    meshRunning = 1;
    meshAbort = 0;
    // Passes the pacer a mid sample of 0 as the mesh starts running.
    SetPacerMidSample(0);
    return 0;
}

// The port asked for may be taken; whatever port was bound is kept for the registration, the UPnP
// mapping and the unmapping in CloseSocket.
uint32_t MeshSync::OpenSocket(uint16_t port) {
    if (NetOpenGameSocket(port) != 0) return 1;
    // The registration announces the port bound, so the others reach this one wherever it is.
    boundPort_ = GetGameSocketPort();
    if (boundPort_ != port) {
        char what[96];
        std::snprintf(what, sizeof what, "port %u could not be bound; bound the system's port %u", unsigned(port),
                      unsigned(boundPort_));
        Trace(what, meshOwnIndex);
    }
    UpnpMapMatchPort(boundPort_);
    return 0;
}

void MeshSync::CloseSocket() {
    NetCloseGameSocket();
    // Unmaps only when a port was bound, and zeroes it so a second close unmaps nothing.
    if (boundPort_ != 0) UpnpUnmapMatchPort(boundPort_);
    boundPort_ = 0;
}

// Returns 1 when the route does not resolve, the packet cannot be built or the send fails. The
// packet is built under meshLock because it reads tables that the receive loop writes; the send
// itself runs outside the lock. Levels 0, 1 and 2 are the start, state and exchange packets.
uint32_t MeshSync::SendToRoute(int dest, uint8_t route, int level) {
    uint32_t address = 0;
    uint16_t port = 0;
    if (RouteAddress(route, peers[dest].endpoint, &address, &port) != 0) return 1;
    uint8_t packet[kMeshPacketBytes];
    uint32_t length = sizeof packet;
    {
        std::lock_guard<std::recursive_mutex> guard(meshLock);
        if (BuildMeshPacket(dest, route, packet, &length, level) != 0) return 1;
    }
    return SendMeshDatagram(packet, length, address, port) != 0 ? 1 : 0;
}

void MeshSync::ReceiveAll(int level, bool fillRoute, bool locked) {
    uint8_t packet[kMeshPacketBytes];
    const uint32_t begin = Now();
    // The first read waits 10 and later reads wait 0. An empty first read is retried once without
    // waiting, and an empty later read ends the loop, as does running past kReceiveStepTicks since
    // `begin`, so one call cannot spin forever on a busy socket.
    for (uint32_t wait = 10;; wait = 0) {
        if (wait == 0 && Now() - begin >= kReceiveStepTicks) return;
        uint32_t length = sizeof packet, address = 0;
        uint16_t port = 0;
        const uint32_t got = ReceiveMeshDatagram(wait, packet, &length, &address, &port);
        if (got != 0) {
            if (!IsGameSocketOpen()) return;
            // A datagram that does not unpack is skipped: what waits behind it is still read.
            if (got == kMeshDatagramDropped || wait != 0) continue;
            return;
        }
        // The frame thread reads the tables the packet changes (routes included) under the
        // lock during the exchange.
        std::unique_lock<std::recursive_mutex> guard(meshLock, std::defer_lock);
        if (locked) guard.lock();
        // Only a datagram from the participant it names is read at all.
        if (!SourceMatchesSender(packet, length, address, port)) continue;
        if (ParseMeshPacket(packet, length, level) != 0) continue;
        uint8_t route = kUnsetByte;
        MeshPeer& sender = peers[packet[0]];
        // With fillRoute, the address a sender is first matched on becomes the route to it; a
        // route already known is never replaced.
        if (MatchRoute(&route, sender.endpoint, address, port) == 0 && fillRoute &&
            sender.routeVia[meshOwnIndex] == kUnsetByte)
            sender.routeVia[meshOwnIndex] = route;
    }
}

// `raw` keeps the uncompressed copy and `packed` starts at compressBound, the most zlib can need,
// then shrinks to the real size. A failed compression clears the blob and returns 1.
uint32_t MeshSync::PackMeshState(const uint8_t* buffer, uint32_t size, int level) {
    state.raw.assign(buffer, buffer + size);
    uLongf packed = compressBound(size);
    state.packed.assign(packed, 0);
    if (compress2(state.packed.data(), &packed, buffer, size, level) != Z_OK) {
        state = MeshStateBlob{};
        return 1;
    }
    // 65,535 also means "size not learned": such a state would never complete, so it is
    // packed at a lower level, which changes its size.
    if (packed == kSizeUnlearned && level > 0) return PackMeshState(buffer, size, level - 1);
    state.packed.resize(packed);
    state.rawSize = size;
    state.packedSize = uint32_t(packed);
    // The host's own offset equals the packed size, so it counts as done in StateProgress.
    Own().stateOffset = uint32_t(packed);
    return 0;
}

// Returns 1 for a null buffer, a size of 0 or less, or an engine not prepared. Offsets become 0,
// known but empty. Only the host packs; the others just record the expected raw size and wait for
// packets.
uint32_t MeshSync::SetState(const uint8_t* buffer, int32_t size) {
    if (!buffer || size <= 0 || meshOwnIndex >= kMeshMax) return 1;
    for (MeshPeer& peer : peers) peer.stateOffset = 0;
    state = MeshStateBlob{};
    expectedRawSize = uint32_t(size);
    if (meshHostIndex == meshOwnIndex) return PackMeshState(buffer, uint32_t(size));
    return 0;
}

// Each participant's progress is offset * 100 / packedSize, worked in 64 bits and capped at 100.
// The host's entry becomes the mean of the others': with host 0 and the others at 50 and 100, it
// shows 75. done needs a learned size and every offset, the host's included, at or past it; an
// idle engine reports done.
void MeshSync::StateProgress(uint32_t* progress, uint32_t* done) {
    const int n = meshParticipants;
    if (n == 0) {
        if (done) *done = 1;
        return;
    }
    // A packed size of 0 is never taken from a packet; it still counts as unlearned here.
    const bool sized = state.packedSize != kSizeUnlearned && state.packedSize != 0;
    if (progress) {
        for (int i = 0; i < n; ++i) {
            const uint32_t off = peers[i].stateOffset;
            progress[i] = (off == kUnsetOffset || !sized) ? 0
                                                           : uint32_t(std::min<uint64_t>(uint64_t(off) * 100 / state.packedSize, 100));
        }
        if (n > 1) {
            uint64_t sum = 0;
            for (int i = 0; i < n; ++i)
                if (i != meshHostIndex) sum += progress[i];
            progress[meshHostIndex] = uint32_t(sum / uint64_t(n - 1));
        } else {
            progress[0] = 100;
        }
    }
    if (done) {
        bool all = sized;
        for (int i = 0; i < n && all; ++i)
            all = peers[i].stateOffset != kUnsetOffset && peers[i].stateOffset >= state.packedSize;
        *done = all ? 1 : 0;
    }
}

uint32_t MeshSync::StateExchange(uint32_t* progress, uint32_t* done) {
    uint32_t result = 0;
    if (meshParticipants > 0 && meshOwnIndex < kMeshMax) {
        // Level 1 packets are read and routes are learned; no lock is taken, as no frame thread
        // runs during the state phase.
        ReceiveAll(1, true, false);
        // Any lastSend will do as the previous value, since all of them come from MonotonicTicks.
        const uint64_t now = MonotonicTicks(peers[0].lastSend);
        for (int p = 0; p < meshParticipants; ++p) {
            // Only a resolvable route is used here; a peer without one is skipped until a packet
            // teaches its route.
            if (p == meshOwnIndex || peers[p].lastSend + kStateSendInterval[meshParticipants] > now) continue;
            uint32_t address;
            uint16_t port;
            const uint8_t route = peers[p].routeVia[meshOwnIndex];
            if (RouteAddress(route, peers[p].endpoint, &address, &port) != 0) continue;
            result |= SendToRoute(p, route, 1);
            peers[p].lastSend = now;
        }
    }
    StateProgress(progress, done);
    return result;
}

// Returns 1 unless the buffer can take rawSize bytes, both sizes have been learned and both
// vectors are at least that long. The packed bytes are inflated back into state.raw, and a result
// of any other length also fails.
uint32_t MeshSync::GetState(uint8_t* buffer, uint32_t* size) {
    if (!buffer || !size || *size < state.rawSize || state.rawSize == kSizeUnlearned ||
        state.packedSize == kSizeUnlearned || state.raw.size() < state.rawSize || state.packed.size() < state.packedSize)
        return 1;
    uLongf raw = state.rawSize;
    if (uncompress(state.raw.data(), &raw, state.packed.data(), state.packedSize) != Z_OK || raw != state.rawSize)
        return 1;
    std::memcpy(buffer, state.raw.data(), state.rawSize);
    *size = state.rawSize;
    return 0;
}

namespace {

// Applies seat p's hand-over code k to `players` (the player of each participant): the k-th
// observer after the seat's holder, walking on cyclically, takes the seat. The new holder,
// the old one where the seat stays, -1 where nobody holds it.
int HandSeatOn(uint8_t* players, int n, int p, uint32_t k) {
    int a = -1;
    for (int i = 0; i < n; ++i)
        if (players[i] == p) a = i;
    if (a < 0) return -1;
    // Example: n = 4, players {0, 1, U, U}, p = 0, k = 2. The holder is index 0; index 1 is
    // seated, index 2 is the first observer and index 3 the second, so the seat goes to 3 and 3 is
    // returned. Code 0, or a code past the observers met, leaves the seat where it is.
    uint32_t met = 0;
    for (int step = 1; step < n; ++step) {
        const int j = (a + step) % n;
        if (players[j] == kUnsetByte && ++met == k) {
            players[a] = kUnsetByte;
            players[j] = uint8_t(p);
            return j;
        }
    }
    return a;
}

}  // namespace

// Moves the own queued words past high[own], up to localTop, into the confirmed and guess rings. A
// plain word moves at once. A hand-over word first waits for the conditions below and has its code
// rewritten to a present observer; after it, the seat is given up and nothing more is written.
// Returns whether any word moved.
bool MeshSync::MoveOwnWords() {
    const int n = meshParticipants, m = meshPlayers;
    const uint8_t own = ownPlayer;
    // Observers, and a seat already handed on, author no words.
    if (own >= m) return false;
    bool moved = false;
    for (int32_t f = rings.high[own] + 1; f <= rings.localTop; ++f) {
        uint32_t word = rings.localQueue[uint32_t(f) & kMeshRingMask];
        if (HandOverCode(word) != 0) {
            // The code is walked at frame f over the seats as they stand then: it is written
            // once every frame before f is confirmed and the lower players' words of f, whose
            // hand-overs are walked first, are held. Then it names an observer still here,
            // or none and the seat stays.
            if (confirmedCount < f) break;
            uint8_t players[kMeshMax];
            // A copy of the seats, so the lower seats' hand-overs at frame f can be replayed
            // without touching the real table.
            for (int i = 0; i < n; ++i) players[i] = peers[i].player;
            bool lowerHeld = true;
            for (int p = 0; p < own && lowerHeld; ++p) {
                lowerHeld = rings.high[p] >= f;
                const uint32_t k = lowerHeld ? HandOverCode(Confirmed(p, f)) : 0;
                if (k != 0) HandSeatOn(players, n, p, k);
            }
            if (!lowerHeld) break;
            const uint32_t asked = HandOverCode(word);
            // Bits 28..30 carry the code. The rewritten code counts all observers met, gone ones
            // included, as HandSeatOn does; with the first observer gone, an asked code of 1
            // becomes 2. A code of 0 leaves the seat in place.
            word = (word & ~(7u << 28)) | (PresentObserverCode(asked, players) << 28);
            char what[96];
            std::snprintf(what, sizeof what, "player %d hands its seat on at frame %d: code %u (asked %u)", own, int(f),
                          unsigned(HandOverCode(word)), unsigned(asked));
            Trace(what, meshOwnIndex);
        }
        // Writing the guess ring too keeps the history that predictions read equal to the real
        // words.
        Confirmed(own, f) = Guess(own, f) = word;
        rings.high[own] = f;
        lastAuthored = std::max(lastAuthored, f);
        Own().knownFrame[own] = std::max(Own().knownFrame[own], f);
        moved = true;
        if (HandOverCode(word) != 0) {
            // From the hand-over frame on this one holds no seat, and MoveOwnWords writes nothing
            // more for it.
            ownPlayer = kUnsetByte;
            break;
        }
    }
    return moved;
}

// Confirms frames while every seat holds confirmedCount. Each frame's hand-overs are replayed in
// seat order on a copy of the seats, the order MoveOwnWords walks, and ownPlayer picks up any seat
// handed to this index. The seats and that frame's slot map are then stored. With no seats,
// nothing confirms.
bool MeshSync::ConfirmHeldFrames() {
    const int n = meshParticipants, m = meshPlayers;
    bool confirmed = false;
    for (;;) {
        const int32_t f = confirmedCount;
        bool held = m > 0;
        for (int p = 0; p < m && held; ++p) held = rings.high[p] >= f;
        if (!held) break;
        uint8_t players[kMeshMax];
        for (int i = 0; i < n; ++i) players[i] = peers[i].player;
        for (int p = 0; p < m; ++p) {
            const uint32_t k = HandOverCode(Confirmed(p, f));
            if (k != 0 && HandSeatOn(players, n, p, k) == meshOwnIndex) ownPlayer = uint8_t(p);
        }
        for (int i = 0; i < n; ++i) {
            // A seat taken or handed on changes which seats one holds of the others'.
            const bool moved = peers[i].player != players[i];
            peers[i].player = players[i];
            // The seat left out of NoteHolding's minimum changes, so the holding is worked out
            // again.
            if (moved) NoteHolding(i, false);
        }
        for (int i = 0; i < kMeshMax; ++i) SlotMapAt(f)[i] = i < n ? peers[i].player : kUnsetByte;
        ++confirmedCount;
        confirmed = true;
    }
    return confirmed;
}

// Runs both steps until neither advances: a new confirmation can free a waiting hand-over word,
// and a moved own word can complete a frame. The lock is recursive, so SyncExchange may call this
// while already holding it.
void MeshSync::AdvanceConfirmedFrames() {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    if (meshOwnIndex >= kMeshMax || confirmedCount < 0) return;
    // A hand-over word waits for the frames before it, which confirming brings.
    for (bool progress = true; progress;) {
        const bool moved = MoveOwnWords();
        progress = ConfirmHeldFrames() || moved;
    }
}

// lastConfirmed gets the last frame every seat holds; an idle engine gives -1 and returns 1.
// Packets are read with the lock taken, since the frame thread reads the rings meanwhile, and each
// peer not yet marked left gets a level 2 packet on its known route.
uint32_t MeshSync::SyncExchange(int32_t* lastConfirmed) {
    uint32_t result = 0;
    const int n = meshParticipants;
    if (n == 0 || meshOwnIndex >= kMeshMax) {
        if (lastConfirmed) *lastConfirmed = -1;
        return 1;
    }
    ReceiveAll(2, true, true);
    {
        std::lock_guard<std::recursive_mutex> guard(meshLock);
        AdvanceConfirmedFrames();
        if (lastConfirmed) *lastConfirmed = confirmedCount - 1;
    }
    const uint64_t now = MonotonicTicks(peers[0].lastSend);
    for (int p = 0; p < n; ++p) {
        if (p == meshOwnIndex || peers[p].lastSend + kExchangeSendInterval[n] > now) continue;
        // One that leaves still exchanges until it has gone for good: it waits for the
        // answer to its leave and for the frames before it.
        bool gone;
        {
            std::lock_guard<std::recursive_mutex> guard(meshLock);
            gone = left[p];
        }
        if (gone) continue;
        uint32_t address;
        uint16_t port;
        const uint8_t route = peers[p].routeVia[meshOwnIndex];
        if (RouteAddress(route, peers[p].endpoint, &address, &port) != 0) continue;
        result |= SendToRoute(p, route, 2);
        peers[p].lastSend = now;
    }
    return result;
}

// The word lands kMeshInputDelay frames after `frame`. A frame at or below localTop, a repeat or
// one out of order, returns 1 and writes nothing. Ring slots are picked by the low bits, so a slot
// is reused every kMeshRingFrames frames.
uint32_t MeshSync::QueueLocalInput(uint32_t word, int32_t frame) {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    const int32_t at = frame + kMeshInputDelay;
    if (at <= rings.localTop) return 1;
    rings.localQueue[uint32_t(at) & kMeshRingMask] = word;
    rings.localTop = at;
    return 0;
}

// Fills every seat's word even when it is not yet held, and returns 1 if any seat lacks `frame` or
// there are no seats; only a 0 means the words are final.
uint32_t MeshSync::GetInputs(uint32_t* byPlayer, int32_t frame) {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    // An idle engine holds nothing.
    uint32_t result = meshPlayers == 0 ? 1 : 0;
    for (int p = 0; p < meshPlayers; ++p) {
        if (byPlayer) byPlayer[p] = Confirmed(p, frame);
        if (frame > rings.high[p]) result = 1;
    }
    return result;
}

// Looks at the last four guesses for the seat, bit by bit, over the three pairs of neighbours. A
// low-16 bit that flipped in at least two of the three pairs is flipped again: the history 0, 1,
// 0, 1 predicts 0, while 0, 0, 0, 1 predicts 1.
void MeshSync::MeshPredictInput(int p, int32_t f) {
    const uint32_t a = Guess(p, f - 4), b = Guess(p, f - 3), c = Guess(p, f - 2), d = Guess(p, f - 1);
    const uint32_t t1 = a ^ b, t2 = b ^ c, t3 = c ^ d;
    const uint32_t twice = ((t1 & t2) | (t1 & t3) | (t2 & t3)) & 0xFFFFu;
    Guess(p, f) = d ^ twice;
}

void MeshSync::GetPredictedInputs(uint32_t* byPlayer, int32_t frame) {
    if (!byPlayer) return;
    // The receive loop writes the rings on the confirmed-frame thread.
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    const uint8_t own = ownPlayer;
    for (int p = 0; p < meshPlayers; ++p) {
        // The own word and confirmed words go as korfoll and the replay get them, so that
        // korlead re-runs a confirmed frame into the very state korfoll reaches.
        if (p == own) {
            // The own word is read at `frame` itself; QueueLocalInput already wrote it at its
            // delayed frame.
            byPlayer[p] = rings.localQueue[uint32_t(frame) & kMeshRingMask];
            continue;
        }
        // A word already held is used as it is; there is nothing to guess.
        if (rings.high[p] >= frame) {
            byPlayer[p] = Confirmed(p, frame);
            continue;
        }
        MeshPredictInput(p, frame);
        // A guess never holds up with down, or left with right: no stick gives them.
        uint32_t word = Guess(p, frame);
        // Only the word handed out is cleaned, and rand picks which of the pair goes; the guess
        // ring keeps the raw prediction for later guesses.
        if ((word & 3) == 3) word &= (std::rand() & 1) ? ~1u : ~2u;
        if ((word & 12) == 12) word &= (std::rand() & 1) ? ~4u : ~8u;
        byPlayer[p] = word;
    }
}

// Answers only for frames from 0 up to the last confirmed one; the row comes from the ring slot of
// that frame.
uint32_t MeshSync::GetSlotMap(uint8_t* byIndex, int32_t frame) {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    if (!byIndex || confirmedCount <= frame || frame < 0) return 1;
    std::memcpy(byIndex, SlotMapAt(frame), kMeshMax);
    return 0;
}

// Indices past the participant count report round trip 0 and no seat. Within the count, a missing
// own index gives kNoRoundTrip. Otherwise the round trip needs a route known both ways and a
// participant not leaving.
void MeshSync::GetStatus(NetSyncEngineStatus* status) {
    if (!status) return;
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    const uint8_t own = meshOwnIndex;
    status->localIndex = own;
    for (int i = 0; i < kMeshMax; ++i) {
        if (i >= meshParticipants || own >= kMeshMax) {
            status->rttByIndex[i] = i < meshParticipants ? kNoRoundTrip : 0;
            status->playerByIndex[i] = kUnsetByte;
            continue;
        }
        // One that has left has no round trip any more.
        const bool routed =
            peers[i].routeVia[own] != kUnsetByte && peers[own].routeVia[i] != kUnsetByte && !leaving[i];
        status->rttByIndex[i] = routed ? uint16_t(peers[i].clock.rtt) : kNoRoundTrip;
        status->playerByIndex[i] = peers[i].player;
    }
}

// Names the seat with the lowest high frame, and only if that seat is alone: highs {10, 8, 9} give
// seat 1, while {10, 8, 8} and no seats at all give -1.
int32_t MeshSync::GetLaggingPlayer() {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    int32_t lowest = -1;
    int64_t value = INT64_MAX;
    bool unique = false;
    for (int p = 0; p < meshPlayers; ++p) {
        const int64_t h = rings.high[p];
        if (h < value) {
            value = h;
            lowest = p;
            unique = true;
        } else if (h == value) {
            unique = false;
        }
    }
    return unique ? lowest : -1;
}

// Indices outside the mesh count as gone and the own one never does. The subtraction is unsigned,
// so a tick wrap between hearing and asking does no harm.
bool MeshSync::Gone(int i) {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    if (i < 0 || i >= meshParticipants) return true;
    if (i == meshOwnIndex) return false;
    return leaving[i] || Now() - lastHeard[i] > kSilentTicks;
}

// Measures i's silence against the freshest other participant, neither this one nor i. When this
// one hears nobody at all, every age grows alike and nobody is marked. With no third participant
// the minimum stays UINT32_MAX and the answer is false.
bool MeshSync::SilentAmongOthers(int i) {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    const uint32_t now = Now();
    uint32_t freshest = UINT32_MAX;
    for (int j = 0; j < meshParticipants; ++j)
        if (j != meshOwnIndex && j != i) freshest = std::min(freshest, now - lastHeard[j]);
    const uint32_t age = now - lastHeard[i];
    return freshest != UINT32_MAX && age > freshest && age - freshest > kSilentTicks;
}

void MeshSync::MarkLeaving(int i) {
    // A second call changes nothing, so the recorded frame stays the first one.
    if (leaving[i]) return;
    leaving[i] = true;
    // Every word written from now on passes it by (PresentObserverCode); those written
    // before may have handed it a seat, which it must see confirmed before it goes.
    answerFrom[i][meshOwnIndex] = lastAuthored + 1;
}

// `holding` is the lowest frame j is known to hold among the seats other than its own; with no
// other seat it stays INT32_MAX. The rise time moves only on a heard packet whose send time is
// later, checked through a signed difference so a tick wrap still compares right.
void MeshSync::NoteHolding(int j, bool heard) {
    int32_t holding = INT32_MAX;
    for (int p = 0; p < meshPlayers; ++p)
        if (p != peers[j].player) holding = std::min(holding, peers[j].knownFrame[p]);
    if (heard && holding > holdingOthers[j] && int32_t(packetSentAt_ - holdingRoseAt[j]) > 0)
        holdingRoseAt[j] = packetSentAt_;
    holdingOthers[j] = holding;
}

// True for one still heard whose holding has not risen for kSilentTicks while confirmation ran
// more than a frame past it. Holding 100 with confirmedCount 102 passes, since 102 > 101.
bool MeshSync::HearsNothing(int i) {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    const uint32_t now = Now();
    // One that plays the only seat confirms without hearing anyone: nothing tells.
    if (holdingOthers[i] == INT32_MAX || now - lastHeard[i] > kSilentTicks) return false;
    return now - holdingRoseAt[i] > kSilentTicks && int64_t(confirmedCount) > int64_t(holdingOthers[i]) + 1;
}

// Called again and again, and true once this one may go; it is also true when not running. A seat
// holder waits until its hand-over word has given the seat up. After that it waits for an answer,
// or a reason to stop waiting, from each other participant, and then for every frame before
// `through` to be confirmed.
bool MeshSync::Leave() {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    const int n = meshParticipants, own = meshOwnIndex;
    if (!meshRunning || own >= n) return true;
    if (!ownLeaving) {
        ownLeaving = true;
        leaveSince = Now();
        Trace(ownPlayer == kUnsetByte ? "leaving without a seat" : "leaving from a seat", own);
    }
    if (ownPlayer != kUnsetByte) return false;
    const bool waitedLong = Now() - leaveSince > kLeaveWaitTicks;
    // Its own last words may hand a seat on that comes back to it when no observer is left.
    int32_t through = lastAuthored + 1;
    for (int q = 0; q < n; ++q) {
        if (q == own) continue;
        if (answerFrom[own][q] >= 0) {
            through = std::max(through, answerFrom[own][q]);
            continue;
        }
        // One without a seat that has gone writes no words that could reach this one; one
        // with a seat that has gone stalls the match, which then ends everyone. One that
        // hears nothing hands nothing on until it hears of the leave with the words.
        if (peers[q].player == kUnsetByte && (left[q] || SilentAmongOthers(q))) continue;
        // After kLeaveWaitTicks since the leave began, silent answers no longer hold the leave.
        if (HearsNothing(q) || waitedLong) continue;
        return false;
    }
    if (confirmedCount < through) return false;
    char what[64];
    std::snprintf(what, sizeof what, "left without a seat at frame %d", int(confirmedCount));
    Trace(what, own);
    return true;
}

// Walks the observers after this index cyclically and returns the k-th present one's position
// among all observers met, absent ones included. A position above 7 does not fit the three code
// bits, and too few present observers also give 0, so the seat stays.
uint32_t MeshSync::PresentObserverCode(uint32_t k, const uint8_t* players) {
    const int n = meshParticipants, own = meshOwnIndex;
    uint32_t met = 0, present = 0;
    for (int step = 1; step < n; ++step) {
        const int j = (own + step) % n;
        if (players[j] != kUnsetByte) continue;
        ++met;
        // Gone takes meshLock again; the lock is recursive, so this is fine under MoveOwnWords'
        // hold.
        if (!Gone(j) && ++present == k) return met <= 7 ? met : 0;
    }
    return 0;
}

// Exactly one gone participant is named by its seat; an observer that has gone gives -1.
int32_t MeshSync::MissingPlayer() {
    std::lock_guard<std::recursive_mutex> guard(meshLock);
    int missing = -1, count = 0;
    for (int i = 0; i < meshParticipants; ++i)
        if (i != meshOwnIndex && Gone(i)) {
            missing = i;
            ++count;
        }
    // Everyone is here yet a player's words stop: that player is stuck.
    if (count == 0) return GetLaggingPlayer();
    // Which of several has gone, or through whom the others were reached, this client
    // cannot tell: nobody is named.
    if (count > 1) return -1;
    const uint8_t player = peers[missing].player;
    return player < meshPlayers ? int32_t(player) : -1;
}

void MeshSync::AnnounceLeaving() {
    if (meshOwnIndex >= meshParticipants || !IsGameSocketOpen()) return;
    // A header-only packet: the own index, the leave flag, a route byte filled in for each
    // destination below, and the key byte.
    const uint8_t header[kMeshHeaderBytes] = {meshOwnIndex, kLeavingFlag, 0, uint8_t(meshKeyByte)};
    // Three rounds, as any one datagram may be lost.
    for (int copy = 0; copy < 3; ++copy)
        for (int p = 0; p < meshParticipants; ++p) {
            uint32_t address;
            uint16_t port;
            if (p == meshOwnIndex) continue;
            uint8_t packet[kMeshHeaderBytes];
            std::memcpy(packet, header, sizeof packet);
            {
                std::lock_guard<std::recursive_mutex> guard(meshLock);
                const uint8_t route = peers[p].routeVia[meshOwnIndex];
                // Participants that have already left, and those without a resolvable route, get
                // nothing.
                if (left[p] || RouteAddress(route, peers[p].endpoint, &address, &port) != 0) continue;
                packet[2] = route;
            }
            SendMeshDatagram(packet, sizeof packet, address, port);
        }
}

uint32_t MeshSync::Stop() {
    if (!meshRunning) return 0;
    // The announcement needs the socket, so it goes before CloseSocket.
    AnnounceLeaving();
    meshRunning = 0;
    meshAbort = 0;
    meshOwnIndex = meshHostIndex = kUnsetByte;
    CloseSocket();
    {
        std::lock_guard<std::recursive_mutex> guard(meshLock);
        ClearMesh();
    }
    meshKeyByte = -1;
    meshParticipants = meshPlayers = 0;
    return 0;
}

// One engine for the whole program, built on first use.
MeshSync& ProgramMesh() {
    static MeshSync engine;
    return engine;
}

// The mesh uses only the indices, the counts, the session key, the ids and the local port; the
// other arguments are ignored.
uint32_t MeshSyncStart(uint8_t ownIndex, uint8_t hostIndex, int32_t participants, int32_t players,
                       uint32_t sessionKey, const int32_t* ids, const char16_t* const*, const uint32_t*,
                       const char*, uint32_t, const char16_t*, int32_t localPort) {
    return ProgramMesh().Start(ownIndex, hostIndex, participants, players, sessionKey, ids, localPort);
}
uint32_t MeshSetState(const uint8_t* buffer, int32_t size) { return ProgramMesh().SetState(buffer, size); }
uint32_t MeshStateExchange(uint32_t* progress, uint32_t* done) { return ProgramMesh().StateExchange(progress, done); }
uint32_t MeshGetState(uint8_t* buffer, uint32_t* size) { return ProgramMesh().GetState(buffer, size); }
uint32_t MeshSyncExchange(int32_t* lastConfirmed) { return ProgramMesh().SyncExchange(lastConfirmed); }
uint32_t MeshQueueLocalInput(uint32_t word, int32_t frame) { return ProgramMesh().QueueLocalInput(word, frame); }
uint32_t MeshGetInputs(uint32_t* byPlayer, int32_t frame) { return ProgramMesh().GetInputs(byPlayer, frame); }
void MeshGetPredictedInputs(uint32_t* byPlayer, int32_t frame) { ProgramMesh().GetPredictedInputs(byPlayer, frame); }
uint32_t MeshGetSlotMap(uint8_t* byIndex, int32_t frame) { return ProgramMesh().GetSlotMap(byIndex, frame); }
void MeshGetStatus(NetSyncEngineStatus* status) { ProgramMesh().GetStatus(status); }
// The delay is the fixed constant; nothing changes it at run time.
uint32_t MeshGetInputDelay() { return uint32_t(kMeshInputDelay); }
// The front takes the answer as the player seat whose holder dropped out.
int32_t MeshGetLaggingPlayer() { return ProgramMesh().MissingPlayer(); }
uint32_t MeshLeave() { return ProgramMesh().Leave() ? 1 : 0; }
void MeshSyncAbort() { ProgramMesh().Abort(); }
uint32_t MeshSyncStop() { return ProgramMesh().Stop(); }
int64_t MeshFrameTiming(int32_t frame, uint32_t periodMicros) { return ProgramMesh().FrameTiming(frame, periodMicros); }

namespace {

// The front's shapes where they differ: the exchange takes two arguments the mesh has no
// use for, and the state's size comes unsigned.
uint32_t FrontExchange(int32_t* frame, uint32_t, uint32_t) { return MeshSyncExchange(frame); }
uint32_t FrontSetState(const uint8_t* state, uint32_t size) {
    // Sizes above INT32_MAX are cut so they fit the signed parameter.
    return MeshSetState(state, int32_t(std::min<uint32_t>(size, 0x7FFFFFFF)));
}

// Aggregate initialisation is positional, so the order must follow the fields of NetSyncEngine.
const NetSyncEngine kMeshEngine = {
    MeshSyncStart,     FrontExchange,  MeshGetInputs,     MeshGetSlotMap,   MeshGetPredictedInputs,
    MeshQueueLocalInput, MeshSyncStop, MeshGetStatus,     MeshFrameTiming,  FrontSetState,
    MeshStateExchange, MeshGetState,   MeshGetInputDelay, MeshGetLaggingPlayer, MeshSyncAbort,
    MeshLeave,
};

}  // namespace
}  // namespace netplay

// The front reaches the mesh only through this table.
const NetSyncEngine& MeshEngine() { return netplay::kMeshEngine; }
