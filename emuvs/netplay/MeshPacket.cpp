// Mesh packets: a 4-byte header and up to four sections (route, state, timing, input),
// each written for one destination and merged into the tables when read. Sections carry
// no length of their own: every reader checks what remains before it reads a field.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "emuvs/netplay/MeshSync.h"
#include "net/GameSocket.h"

namespace netplay {
namespace {

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool AddressSet(uint32_t a) { return a != 0xFFFFFFFFu; }

// A leave section's length: the mask, then a row of n answers for each leaver in it.
uint32_t LeaveSectionSize(uint8_t mask, int n) { return 1 + uint32_t(__builtin_popcount(mask)) * 4 * uint32_t(n); }

}  // namespace

uint32_t RouteAddress(uint8_t route, const GameEndpoint& e, uint32_t* address, uint16_t* port) {
    if (route == kUnsetByte || route > 4) return 1;
    if (route == 0) {
        if (!AddressSet(e.publicAddress)) return 1;
        *address = e.publicAddress;
        *port = uint16_t(e.publicPort);
        return 0;
    }
    if (e.addressCount > kMaxLocalAddresses || route > e.addressCount) return 1;
    if (!AddressSet(e.localAddresses[route - 1])) return 1;
    *address = e.localAddresses[route - 1];
    *port = uint16_t(e.gamePort);
    return 0;
}

uint32_t MatchRoute(uint8_t* route, GameEndpoint& e, uint32_t address, uint16_t port) {
    *route = kUnsetByte;
    if (AddressSet(address) && address == e.publicAddress) {
        e.publicPort = port;
        *route = 0;
        return 0;
    }
    const uint32_t count = std::min<uint32_t>(e.addressCount, kMaxLocalAddresses);
    for (uint32_t k = 0; k < count; ++k)
        if (AddressSet(address) && address == e.localAddresses[k]) {
            e.gamePort = port;
            *route = uint8_t(k + 1);
            return 0;
        }
    return 1;
}

bool MeshSync::WriteRouteSection(int dest, uint8_t* out, uint32_t room, uint32_t* used) {
    const int n = meshParticipants;
    const uint32_t size = uint32_t(2 + 4 * n * n + n);
    if (room < size) return false;
    uint8_t s = peers[dest].routeStage;
    if (s == kUnsetByte) s = 0;
    if (s > 2) s = 2;
    stageMask[s] |= uint8_t(1u << meshOwnIndex);
    out[0] = s;
    out[1] = stageMask[s];
    uint8_t* p = out + 2;
    for (int r = 0; r < n; ++r)
        for (int q = 0; q < n; ++q)
            for (int k = 0; k < 3; ++k) *p++ = peers[r].stageWitness[q][k][s];
    for (int r = 0; r < n; ++r)
        for (int q = 0; q < n; ++q) *p++ = peers[r].routeVia[q];
    for (int r = 0; r < n; ++r) *p++ = peers[r].routeStage;
    *used = size;
    return true;
}

bool MeshSync::ReadRouteSection(int sender, uint8_t routeByte, const uint8_t* in, uint32_t remain, uint32_t* used) {
    const int n = meshParticipants;
    const uint32_t size = uint32_t(2 + 4 * n * n + n);
    if (remain < 2 || in[0] > 2 || routeByte > 4 || remain < size) return false;
    const uint8_t s = in[0];
    const uint8_t mask = in[1];
    MeshPeer& from = peers[sender];
    if (from.routeStage == kUnsetByte || from.routeStage < s) from.routeStage = s;
    for (int q = 0; q < n; ++q) {
        if (q == meshOwnIndex || !(mask & (1u << q))) continue;
        for (int k = 0; k < 3; ++k)
            if (Own().stageWitness[q][k][s] == kUnsetByte) {
                Own().stageWitness[q][k][s] = uint8_t(sender);
                break;
            }
    }
    stageMask[s] |= mask;
    Own().routeVia[sender] = routeByte;
    const uint8_t* witness = in + 2;
    const uint8_t* via = witness + 3 * n * n;
    const uint8_t* stages = via + n * n;
    for (int r = 0; r < n; ++r) {
        if (r == meshOwnIndex) continue;
        MeshPeer& rec = peers[r];
        for (int q = 0; q < n; ++q) {
            for (int k = 0; k < 3; ++k) {
                uint8_t& mine = rec.stageWitness[q][k][s];
                if (mine == kUnsetByte) mine = witness[(r * n + q) * 3 + k];
            }
            if (rec.routeVia[q] == kUnsetByte) rec.routeVia[q] = via[r * n + q];
        }
        if (stages[r] != kUnsetByte && (rec.routeStage == kUnsetByte || stages[r] > rec.routeStage))
            rec.routeStage = stages[r];
    }
    uint8_t& t = Own().routeStage;
    const uint8_t all = uint8_t((1u << n) - 1);
    if (t < 3 && (stageMask[t] & all) == all) {
        ++t;
        if (t == 3) Own().syncState = 1;
    }
    *used = size;
    return true;
}

bool MeshSync::WriteStateSection(int dest, uint8_t* out, uint32_t room, uint32_t* used) {
    const int n = meshParticipants;
    const uint32_t fixed = uint32_t(14 + 4 * n);
    if (room < fixed) return false;
    Put32(out, state.rawSize);
    Put32(out + 4, state.packedSize);
    for (int r = 0; r < n; ++r) Put32(out + 8 + 4 * r, peers[r].stateOffset);
    uint32_t offset = 0xFFFFFFFFu, length = 0;
    const uint32_t have = Own().stateOffset, theirs = peers[dest].stateOffset;
    if (have != 0xFFFFFFFFu && theirs < have) {
        offset = theirs;
        length = std::min(have - theirs, kMeshStateChunk);
        if (state.packed.empty() || state.packedSize == kSizeUnlearned || uint64_t(offset) + length > state.packedSize)
            offset = 0xFFFFFFFFu, length = 0;
    }
    if (room < fixed + length) return false;
    uint8_t* p = out + 8 + 4 * n;
    Put32(p, offset);
    p[4] = uint8_t(offset == 0xFFFFFFFFu ? 0xFF : length);
    p[5] = uint8_t(offset == 0xFFFFFFFFu ? 0xFF : length >> 8);
    if (length) std::memcpy(p + 6, state.packed.data() + offset, length);
    *used = fixed + length;
    return true;
}

bool MeshSync::ReadStateSection(int sender, const uint8_t* in, uint32_t remain, uint32_t* used) {
    const int n = meshParticipants;
    const uint32_t fixed = uint32_t(14 + 4 * n);
    if (remain < 8 || remain < fixed) return false;
    const uint32_t raw = Get32(in), packed = Get32(in + 4);
    // Sizes come from any packet: only the size this client's own state has, and a packed
    // size zlib can give for it, are taken (a packed size of 0 stays unlearned).
    if (state.rawSize == kSizeUnlearned && raw != kSizeUnlearned && expectedRawSize != 0 && raw == expectedRawSize)
        state.rawSize = raw;
    if (state.packedSize == kSizeUnlearned && packed != kSizeUnlearned && packed != 0 && expectedRawSize != 0 &&
        packed <= compressBound(expectedRawSize))
        state.packedSize = packed;
    if (state.raw.empty() && state.rawSize != kSizeUnlearned && state.rawSize <= kMeshStateMax)
        state.raw.assign(state.rawSize, 0);
    if (state.packed.empty() && state.packedSize != kSizeUnlearned && state.packedSize <= kMeshStateMax)
        state.packed.assign(state.packedSize, 0);
    for (int r = 0; r < n; ++r) {
        if (r == meshOwnIndex) continue;
        const uint32_t off = Get32(in + 8 + 4 * r);
        uint32_t& mine = peers[r].stateOffset;
        if (off != 0xFFFFFFFFu && (mine == 0xFFFFFFFFu || off > mine)) mine = off;
    }
    const uint8_t* p = in + 8 + 4 * n;
    const uint32_t offset = Get32(p);
    const uint32_t length = uint32_t(p[4] | p[5] << 8);
    uint32_t take = 0;
    if (offset != 0xFFFFFFFFu && length != 0xFFFF) {
        if (remain - fixed < length) return false;
        take = length;
        uint32_t& own = Own().stateOffset;
        if (!state.packed.empty() && state.packedSize != kSizeUnlearned && offset == own &&
            uint64_t(offset) + length <= state.packedSize) {
            std::memcpy(state.packed.data() + offset, p + 6, length);
            own += length;
        }
    }
    if (peers[sender].syncState < 1) peers[sender].syncState = 1;
    // Only a participant known to hold state bytes is past its route barrier: every offset
    // starts at 0 when the state is set, and taking 0 as proof would stop the route sections
    // to one that is still in the route phase, which then never ends it.
    for (int r = 0; r < n; ++r)
        if (r != meshOwnIndex && peers[r].stateOffset != 0xFFFFFFFFu && peers[r].stateOffset >= 1 &&
            peers[r].syncState < 1)
            peers[r].syncState = 1;
    if (state.packedSize != kSizeUnlearned && Own().stateOffset == state.packedSize) Own().syncState = 2;
    *used = fixed + take;
    return true;
}

bool MeshSync::WriteInputSection(int dest, uint8_t* out, uint32_t room, uint32_t* used) {
    const MeshPeer& d = peers[dest];
    if (d.syncState > 2 || room < 6) return false;
    const int n = meshParticipants, m = meshPlayers;
    uint8_t playerMask = 0, participantMask = 0;
    // The base is where the destination's needs start, so that what it lacks fits the
    // 255-frame offsets; it is not pulled down to what a participant that fell silent last
    // held, which would leave every packet with frames the destination already has once
    // that one is 510 frames behind. Own holdings go lower where the offsets allow.
    int64_t needFrom = INT64_MAX, needTo = INT64_MIN, ownLow = INT64_MAX;
    for (int p = 0; p < m; ++p) {
        ownLow = std::min<int64_t>(ownLow, Own().knownFrame[p]);
        if (rings.high[p] > d.knownFrame[p]) {
            playerMask |= uint8_t(1u << p);
            needFrom = std::min<int64_t>(needFrom, d.knownFrame[p]);
            needTo = std::max<int64_t>(needTo, d.knownFrame[p]);
        }
    }
    int64_t base = 0;
    if (m > 0) base = playerMask ? std::min(needFrom, std::max(needTo - 255, ownLow)) : ownLow;
    // Only participants whose known frames lie at or above the base are told of.
    for (int j = 0; j < n; ++j) {
        if (j == dest) continue;
        bool fits = true;
        for (int p = 0; p < m && fits; ++p) fits = peers[j].knownFrame[p] >= base;
        if (fits) participantMask |= uint8_t(1u << j);
    }
    Put32(out, uint32_t(int32_t(base)));
    out[4] = playerMask;
    out[5] = participantMask;
    uint32_t at = 6;
    for (int p = 0; p < m; ++p) {
        if (!(playerMask & (1u << p))) continue;
        const int64_t delta = std::min<int64_t>(int64_t(d.knownFrame[p]) - base, 255);
        const int64_t start = base + delta;
        const int64_t count = std::max<int64_t>(0, std::min<int64_t>(int64_t(rings.high[p]) - start + 1, 255));
        if (room - at < 2 + 4 * uint32_t(count)) return false;
        out[at++] = uint8_t(delta);
        out[at++] = uint8_t(count);
        for (int64_t i = 0; i < count; ++i, at += 4) Put32(out + at, Confirmed(p, int32_t(start + i)));
    }
    for (int j = 0; j < n; ++j) {
        if (!(participantMask & (1u << j))) continue;
        if (room - at < uint32_t(m)) return false;
        for (int p = 0; p < m; ++p)
            out[at++] = uint8_t(std::min<int64_t>(int64_t(peers[j].knownFrame[p]) - base, 255));
    }
    *used = at;
    return true;
}

bool MeshSync::ReadInputSection(int sender, const uint8_t* in, uint32_t remain, uint32_t* used) {
    (void)sender;
    if (remain < 6) return false;
    const int n = meshParticipants, m = meshPlayers;
    const int32_t base = int32_t(Get32(in));
    const uint8_t playerMask = in[4], participantMask = in[5];
    uint32_t at = 6;
    for (int p = 0; p < kMeshMax; ++p) {
        if (!(playerMask & (1u << p))) continue;
        if (remain - at < 2) return false;
        const int64_t start = int64_t(base) + in[at];
        const uint32_t count = in[at + 1];
        at += 2;
        if (remain - at < 4 * count) return false;
        if (start < 0) return false;
        const uint8_t* words = in + at;
        at += 4 * count;
        if (p >= m || count == 0) continue;
        // A run that leaves a gap after the newest word would put words where the ring
        // holds others: it is skipped. Words already held are never replaced: they may be
        // confirmed and read already.
        if (start > int64_t(rings.high[p]) + 1) continue;
        const int64_t last = start + count - 1;
        if (last <= rings.high[p] || last > INT32_MAX) continue;
        for (int64_t f = int64_t(rings.high[p]) + 1; f <= last; ++f)
            Confirmed(p, int32_t(f)) = Guess(p, int32_t(f)) = Get32(words + 4 * (f - start));
        rings.high[p] = int32_t(last);
        Own().knownFrame[p] = std::max(Own().knownFrame[p], int32_t(last));
    }
    for (int j = 0; j < kMeshMax; ++j) {
        if (!(participantMask & (1u << j))) continue;
        if (remain - at < uint32_t(m)) return false;
        // A claim is taken no further than the words this client holds (and so could have
        // sent): a forged one would otherwise stop the sending of words the participant
        // lacks. It is still taken that far: a claim is a least value (its offset stops at
        // 255), and one refused whole when it ran past this client's words left both sides
        // counting each other 255 frames past a stale view, for good, after a cut.
        if (j < n && j != meshOwnIndex) {
            bool newer = false;
            for (int p = 0; p < m; ++p) {
                const int64_t claim = std::min<int64_t>(int64_t(base) + in[at + p], rings.high[p]);
                if (claim > peers[j].knownFrame[p]) {
                    peers[j].knownFrame[p] = int32_t(claim);
                    newer = true;
                }
            }
            if (newer && int32_t(packetSentAt_ - lastHeard[j]) > 0) lastHeard[j] = packetSentAt_;
            if (newer) NoteHolding(j, true);
        }
        at += uint32_t(m);
    }
    for (int j = 0; j < n; ++j) {
        if (j == meshOwnIndex || peers[j].syncState >= 2) continue;
        for (int p = 0; p < m; ++p)
            if (peers[j].knownFrame[p] >= inputDelay) {
                peers[j].syncState = 2;
                break;
            }
    }
    *used = at;
    return true;
}

uint32_t MeshSync::BuildMeshPacket(int destination, int route, uint8_t* buffer, uint32_t* length, int level) {
    if (!buffer || !length || destination < 0 || destination >= meshParticipants || route < 0 || route > 4 ||
        *length < kMeshHeaderBytes || meshOwnIndex >= meshParticipants)
        return 1;
    const uint32_t capacity = *length;
    buffer[0] = meshOwnIndex;
    buffer[1] = 0;
    buffer[2] = uint8_t(route);
    buffer[3] = uint8_t(meshKeyByte);
    uint32_t at = kMeshHeaderBytes, used = 0;
    const MeshPeer& d = peers[destination];
    if (level >= 0 && d.syncState < 1) {
        if (!WriteRouteSection(destination, buffer + at, capacity - at, &used)) return 1;
        buffer[1] |= RouteSection;
        at += used;
    }
    if (level >= 1 && d.syncState < 2) {
        if (!WriteStateSection(destination, buffer + at, capacity - at, &used)) return 1;
        buffer[1] |= StateSection;
        at += used;
    }
    if (level >= 2 && d.syncState < 3) {
        if (capacity - at < 10) return 1;
        WriteTimingSection(destination, buffer + at);
        buffer[1] |= TimingSection;
        at += 10;
        if (!WriteInputSection(destination, buffer + at, capacity - at, &used)) return 1;
        buffer[1] |= InputSection;
        at += used;
        // Every leave this client knows of, with every answer to it, goes to everyone: the
        // leaver and those it has no route to are reached through whoever carries words.
        if (!WriteLeaveSection(buffer + at, capacity - at, &used)) return 1;
        if (used != 0) buffer[1] |= LeaveSection;
        at += used;
    }
    if (ownLeaving) buffer[1] |= kLeavingFlag;
    *length = at;
    return 0;
}

uint32_t MeshSync::ParseMeshPacket(const uint8_t* buffer, uint32_t length, int level) {
    if (!buffer || length < kMeshHeaderBytes || buffer[3] != uint8_t(meshKeyByte) || meshKeyByte < 0) return 1;
    const int sender = buffer[0];
    if (sender == kUnsetByte || sender >= meshParticipants || sender == meshOwnIndex) return 1;
    const uint8_t flags = buffer[1];
    // Until its timing section says when it was sent, a packet counts as sent now.
    packetSentAt_ = Now();
    auto heard = [&] {
        if (int32_t(packetSentAt_ - lastHeard[sender]) > 0) lastHeard[sender] = packetSentAt_;
    };
    if (flags & kLeavingFlag) {
        // A leave is final for the whole match, so it counts only from the port learned for
        // its sender. Until the own route barrier is complete the source check knows the
        // address alone, which any socket on the sender's machine (or behind its translator)
        // shares: the leave is refused then, and also teaches that source no route. One
        // that really left in the meantime is found out by its silence.
        if (meshOwnIndex >= kMeshMax || Own().syncState < 1) return 1;
        MarkLeaving(sender);
        if ((flags & ~kLeavingFlag) == 0) {
            heard();
            left[sender] = true;
            return 0;
        }
    }
    uint32_t at = kMeshHeaderBytes, used = 0;
    if ((flags & RouteSection) && level >= 0) {
        if (!ReadRouteSection(sender, buffer[2], buffer + at, length - at, &used)) return 1;
        at += used;
    }
    if ((flags & StateSection) && level >= 1) {
        if (!ReadStateSection(sender, buffer + at, length - at, &used)) return 1;
        at += used;
    }
    if (level < 2) {
        heard();
        return 0;
    }
    if (flags & TimingSection) {
        if (!ReadTimingSection(sender, buffer + at, length - at, &used)) return 1;
        at += used;
    }
    heard();
    if (flags & InputSection) {
        if (!ReadInputSection(sender, buffer + at, length - at, &used)) return 1;
        at += used;
    }
    if (flags & LeaveSection) {
        if (!ReadLeaveSection(buffer + at, length - at, &used)) return 1;
        at += used;
    }
    return 0;
}

bool MeshSync::WriteLeaveSection(uint8_t* out, uint32_t room, uint32_t* used) {
    const int n = meshParticipants, own = meshOwnIndex;
    uint8_t mask = 0;
    for (int j = 0; j < n; ++j)
        if (j == own ? ownLeaving : leaving[j]) mask |= uint8_t(1u << j);
    *used = 0;
    if (mask == 0) return true;
    const uint32_t size = LeaveSectionSize(mask, n);
    if (room < size) return false;
    out[0] = mask;
    uint32_t at = 1;
    for (int j = 0; j < n; ++j) {
        if (!(mask & (1u << j))) continue;
        for (int q = 0; q < n; ++q, at += 4) Put32(out + at, uint32_t(answerFrom[j][q]));
    }
    *used = size;
    return true;
}

bool MeshSync::ReadLeaveSection(const uint8_t* in, uint32_t remain, uint32_t* used) {
    const int n = meshParticipants, own = meshOwnIndex;
    if (remain < 1 || own >= n) return false;
    const uint8_t mask = in[0];
    if (n < kMeshMax && (mask >> n) != 0) return false;
    const uint32_t size = LeaveSectionSize(mask, n);
    if (remain < size) return false;
    for (uint32_t at = 1; at < size; at += 4)
        if (int32_t(Get32(in + at)) < -1) return false;
    *used = size;
    // A leave is final for the whole match: as with one said directly, it counts only once
    // the own route barrier is complete and the senders' ports are learned.
    if (Own().syncState < 1) return true;
    uint32_t at = 1;
    for (int j = 0; j < n; ++j) {
        if (!(mask & (1u << j))) continue;
        const uint8_t* row = in + at;
        at += 4 * uint32_t(n);
        // Answers to a leave this client never announced change nothing.
        if (j == own && !ownLeaving) continue;
        if (j != own) MarkLeaving(j);
        for (int q = 0; q < n; ++q) {
            // The own answer is this client's own to give.
            if (q == own || q == j) continue;
            const int32_t from = int32_t(Get32(row + 4 * q));
            if (from > answerFrom[j][q]) answerFrom[j][q] = from;
        }
    }
    return true;
}

bool MeshSync::SourceMatchesSender(const uint8_t* packet, uint32_t length, uint32_t address, uint16_t port) const {
    if (length < kMeshHeaderBytes || packet[0] >= meshParticipants || !AddressSet(address)) return false;
    const GameEndpoint& e = peers[packet[0]].endpoint;
    // Once the own route barrier is complete the ports are learned: another socket on a
    // participant's address (any program on its machine) does not speak for it.
    const bool learned = meshOwnIndex < kMeshMax && peers[meshOwnIndex].syncState >= 1;
    if (address == e.publicAddress && (!learned || port == uint16_t(e.publicPort))) return true;
    const uint32_t count = std::min<uint32_t>(e.addressCount, kMaxLocalAddresses);
    for (uint32_t k = 0; k < count; ++k)
        if (address == e.localAddresses[k] && (!learned || port == uint16_t(e.gamePort))) return true;
    return false;
}

uint32_t SendMeshDatagram(const uint8_t* packet, uint32_t length, uint32_t address, uint16_t port) {
    uint8_t out[kMeshPacketBytes];
    uLongf packed = sizeof out;
    if (!packet || compress2(out, &packed, packet, length, 9) != Z_OK) return 1;
    return NetSendGameDatagram(out, int32_t(packed), address, port);
}

uint32_t ReceiveMeshDatagram(uint32_t waitMs, uint8_t* packet, uint32_t* length, uint32_t* address,
                             uint16_t* port) {
    uint8_t in[kMeshPacketBytes];
    uint32_t got = sizeof in, from = 0, fromPort = 0;
    if (!packet || !length || NetReceiveGameDatagram(waitMs, in, &got, &from, &fromPort) != 0)
        return kMeshNothingReceived;
    // *length is the caller's room: a packet that unpacks to more is dropped, never written past it.
    uLongf unpacked = std::min<uint32_t>(*length, kMeshPacketBytes);
    if (uncompress(packet, &unpacked, in, got) != Z_OK) return kMeshDatagramDropped;
    *length = uint32_t(unpacked);
    if (address) *address = from;
    if (port) *port = uint16_t(fromPort);
    return 0;
}

}  // namespace netplay
