/*
 * Runs two-player lock-step netplay over a pair of peer links. Start finds the peer through the
 * rendezvous client and connects one link per remote index. Then, each frame, SetLocalInput queues
 * the own word inputDelay_ frames ahead, and Exchange sends every unacknowledged word and reads
 * the peer's packets for a short budget. GetInputs and GetPredictedInputs then hand out confirmed
 * or guessed words from per-index 65,536-slot rings. Before the frame phase, PrepareState,
 * repeated StateExchange calls and FinishState carry the host's compressed saved state across in
 * chunks, and the receiver acknowledges each by byte offset. One mutex guards the rings, counters,
 * timestamps and blob, while started_, abortFlag_ and rtt_ are atomics that are also read without
 * it.
 */
#include "emuvs/netplay/PeerPairSync.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "emuvs/FramePacer.h"
#include "emuvs/netplay/NetPlayWait.h"
#include "emuvs/netplay/Rendezvous.h"
#include "platform/Clock.h"

namespace netplay {
namespace {

// WaitLoop caps each wait on the sockets at this many milliseconds, so a long budget is spent in
// slices and the clock is re-read between them.
constexpr int32_t kWaitSliceLimit = 100;
// Start gives each remote participant up to this long in WaitForPeer, in milliseconds.
constexpr int32_t kPeerWaitMs = 60000;
// Pause in milliseconds after every link connects and before the frame phase begins.
constexpr uint32_t kSettleMs = 1000;

// Fields on the wire are little-endian: Put16(p, 0x1234) writes 0x34 then 0x12, and Get16 reads
// them back the same way.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Every packet starts with the same eight bytes: the session key at 0, 0xFFFF at 4, the packet
// type at 6 and a zero at 7; receivers drop anything whose key or type differs.
void PutHeader(uint8_t* p, uint32_t sessionKey, uint8_t type) {
    Put32(p, sessionKey);
    Put16(p + 4, 0xFFFF);
    p[6] = type;
    p[7] = 0;
}

// Level-1 compression of a packet into a datagram of at most kPeerDatagramBytes.
int32_t Deflate(const uint8_t* raw, uint32_t length, uint8_t* out) {
    uLongf packed = kPeerDatagramBytes;
    // A return of 0 means nothing to send; every caller checks length > 0 before SendGameDatagram.
    if (compress2(out, &packed, raw, length, 1) != Z_OK) return 0;
    return int32_t(packed);
}

// Millisecond budget for one wait, from the largest compressed packet just sent: one step per 80
// bytes plus one, 20 ms a step, split over the remote participants. A 150-byte packet with count 2
// gives (1 + 1) * 20 / 1 = 40 ms.
int32_t BudgetFor(int32_t packedLength, int32_t count) {
    const int32_t packets = packedLength / 80 + 1;
    return packets * 20 / std::max(1, count - 1);
}

}  // namespace

// Dropping the low 10 bits of the microsecond clock gives 1,024-µs ticks; the cast keeps 16 bits,
// so the value wraps about every 67 seconds and differences must be taken modulo 65,536.
uint16_t WireTime() { return uint16_t(NowMicros() >> 10); }

// Each ring holds kInputRingWords words per index; a frame maps to its slot by its low 16 bits, so
// frames 65,536 apart share a slot.
PeerPairSync::PeerPairSync(RendezvousClient* client)
    : client_(client ? client : &ProgramRendezvous()),
      confirmed_(size_t(kPeerPairMax) * kInputRingWords),
      guess_(size_t(kPeerPairMax) * kInputRingWords) {
    ClearAll();
}

// Any link still holding a socket or a running receiver is closed, including after a failed start.
PeerPairSync::~PeerPairSync() {
    for (PeerLink& link : links_)
        if (link.peerSocket >= 0 || link.running) ClosePeer(link);
}

bool PeerPairSync::ValidIndexes(uint8_t localIndex, uint8_t hostIndex, int32_t count) const {
    // The exchange divides by count - 1 and the per-index arrays have two entries.
    return count == kPeerPairMax && localIndex < count && hostIndex < count;
}

// Returns the engine to its unstarted state under the lock: indexes become kNoPlayer, ports take
// the 0xFFFFFFFF sentinel, both rings are zeroed and the blob's memory is released.
void PeerPairSync::ClearAll() {
    std::lock_guard<std::mutex> guard(lock_);
    started_ = 0;
    abortFlag_ = 0;
    count_ = 0;
    localIndex_ = hostIndex_ = kNoPlayer;
    inputDelay_ = -1;
    for (int i = 0; i < kPeerPairMax; ++i) {
        keys_[i].clear();
        basePorts_[i] = 0xFFFFFFFFu;
        newest_[i] = acked_[i] = -1;
        peerSendTime_[i] = peerRecvTime_[i] = 0;
        rtt_[i] = 0;
        progress_[i] = 0;
    }
    sessionKey_ = 0;
    rendezvousHost_ = "127.0.0.1";
    rendezvousPort_ = 0xFFFFFFFFu;
    sessionIdText_.clear();
    std::fill(confirmed_.begin(), confirmed_.end(), 0u);
    std::fill(guess_.begin(), guess_.end(), 0u);
    memoRecvTime_ = 0;
    memoNewest_ = -1;
    blob_.clear();
    blob_.shrink_to_fit();
    rawSize_ = packedSize_ = 0;
}

// Zeroes the timestamps, round trips and the clock-offset memo, so no sample is drawn from times
// taken during setup; ClockOffset answers 0 until a peer packet stamps peerRecvTime_ again.
void PeerPairSync::ResetFramePhase() {
    std::lock_guard<std::mutex> guard(lock_);
    for (int i = 0; i < kPeerPairMax; ++i) {
        peerSendTime_[i] = peerRecvTime_[i] = 0;
        rtt_[i] = 0;
    }
    memoRecvTime_ = 0;
    memoNewest_ = -1;
}

// Returns 0 at once when already started, and 1 on bad indexes, null keys or ports, or any failed
// step. Each step runs only if the previous one succeeded and no abort was seen: open the
// rendezvous under the local key, wait for every remote key, then connect one link per remote
// index.
uint32_t PeerPairSync::Start(uint8_t localIndex, uint8_t hostIndex, int32_t count, int32_t, uint32_t sessionKey,
                             const int32_t*, const char16_t* const* keys, const uint32_t* basePorts,
                             const char* rendezvousHost, uint32_t rendezvousPort, const char16_t* sessionIdText,
                             int32_t localPort) {
    if (started_) return 0;
    if (!ValidIndexes(localIndex, hostIndex, count) || !keys || !basePorts) return 1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        abortFlag_ = 0;
        count_ = count;
        localIndex_ = localIndex;
        hostIndex_ = hostIndex;
        inputDelay_ = kPeerInputDelay;
        for (int i = 0; i < count; ++i) {
            // With the delay of 3 both counters start at 2: frames 0 to 2 count as confirmed and
            // acknowledged with the zero words the rings are filled with below, since local input
            // lands three frames ahead.
            acked_[i] = newest_[i] = inputDelay_ - 1;
            keys_[i] = keys[i] ? keys[i] : u"";
            basePorts_[i] = basePorts[i];
        }
        sessionKey_ = sessionKey;
        rendezvousHost_ = rendezvousHost ? rendezvousHost : "127.0.0.1";
        rendezvousPort_ = rendezvousPort;
        sessionIdText_ = sessionIdText ? sessionIdText : u"";
        std::fill(confirmed_.begin(), confirmed_.end(), 0u);
        std::fill(guess_.begin(), guess_.end(), 0u);
    }
    bool opened = false;
    bool connected[kPeerPairMax] = {};
    bool ok = client_->Open(rendezvousHost_.c_str(), rendezvousPort_, keys_[localIndex].c_str(),
                            sessionIdText_.c_str()) == 0;
    opened = ok;
    ok = ok && !abortFlag_;
    for (int i = 0; ok && i < count; ++i) {
        if (i == localIndex) continue;
        ok = client_->WaitForPeer(keys_[i].c_str(), sessionKey, kPeerWaitMs) == 0 && !abortFlag_;
    }
    for (int i = 0; ok && i < count; ++i) {
        if (i == localIndex) continue;
        // With a local port given, the link to index i binds localPort + i; the override is
        // cleared after each connect so it cannot carry over to the next one.
        if (localPort != -1) client_->SetLocalPortOverride(localPort + i);
        // The own end uses basePorts_[localIndex] + i and the far end basePorts_[i] + localIndex,
        // so both sides agree: with bases 5000 and 6000, index 0 binds 5001 and aims at 6000,
        // while index 1 binds 6000 and aims at 5001.
        connected[i] = ConnectPeer(keys_[i].c_str(), rendezvousHost_.c_str(), int32_t(basePorts_[localIndex] + i),
                                   int32_t(basePorts_[i] + localIndex), rendezvousPort_, links_[i], *client_) == 0;
        client_->SetLocalPortOverride(-1);
        ok = connected[i] && !abortFlag_;
    }
    if (ok) {
        PauseMs(kSettleMs);
        for (int i = 0; i < count; ++i) {
            if (i == localIndex) continue;
            SetFollowPeerAddress(1, links_[i]);
            StopPeerReceiver(links_[i]);
        }
        ResetFramePhase();
        rendezvousOpen_ = true;
        started_ = 1;
        abortFlag_ = 0;
        SetPacerMidSample(1);
        return 0;
    }
    NetPlayTrace("two-player start failed: %s", !opened ? "no rendezvous"
                 : abortFlag_ ? "aborted" : "the peer did not come or no link was made");
    // On failure, only links whose connect succeeded are closed, and the client only if Open
    // succeeded, before ClearAll wipes the state.
    for (int i = 0; i < count; ++i)
        if (connected[i]) ClosePeer(links_[i]);
    if (opened) client_->Close();
    ClearAll();
    return 1;
}

// Unlike Start, keys, ports and the rendezvous are left untouched and rendezvousOpen_ stays false,
// so Stop closes the links but not the client.
uint32_t PeerPairSync::StartOnLinks(uint8_t localIndex, uint8_t hostIndex, int32_t count, uint32_t sessionKey) {
    if (started_) return 0;
    if (!ValidIndexes(localIndex, hostIndex, count)) return 1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        count_ = count;
        localIndex_ = localIndex;
        hostIndex_ = hostIndex;
        inputDelay_ = kPeerInputDelay;
        for (int i = 0; i < count; ++i) acked_[i] = newest_[i] = inputDelay_ - 1;
        sessionKey_ = sessionKey;
        std::fill(confirmed_.begin(), confirmed_.end(), 0u);
        std::fill(guess_.begin(), guess_.end(), 0u);
    }
    for (int i = 0; i < count; ++i)
        if (i != localIndex) SetFollowPeerAddress(1, links_[i]);
    ResetFramePhase();
    started_ = 1;
    return 0;
}

// Returns the client's Close result when Start opened the rendezvous and 0 otherwise; a stopped
// engine returns 0 without touching anything.
uint32_t PeerPairSync::Stop() {
    if (!started_) return 0;
    for (int i = 0; i < count_; ++i)
        if (i != localIndex_) ClosePeer(links_[i]);
    const uint32_t r = rendezvousOpen_ ? client_->Close() : 0;
    rendezvousOpen_ = false;
    ClearAll();
    return r;
}

// Start reads abortFlag_ after each step, so an abort from another thread ends the start at its
// next check.
void PeerPairSync::Abort() {
    client_->Abort();
    abortFlag_ = 1;
}

int32_t PeerPairSync::Newest(int index) {
    std::lock_guard<std::mutex> guard(lock_);
    return newest_[index];
}
int32_t PeerPairSync::Acked(int index) {
    std::lock_guard<std::mutex> guard(lock_);
    return acked_[index];
}
uint32_t PeerPairSync::PackedSize() {
    std::lock_guard<std::mutex> guard(lock_);
    return packedSize_;
}
uint32_t PeerPairSync::GuessWord(int index, int32_t frame) {
    std::lock_guard<std::mutex> guard(lock_);
    return Guess(index, frame);
}

// Queues the word for frame + inputDelay_, so frame 10 with delay 3 fills slot 13. A target at or
// below the newest queued frame is refused with 1, so words must come in rising frame order.
uint32_t PeerPairSync::SetLocalInput(uint32_t word, int32_t frame) {
    if (!started_) return 1;
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t t = frame + inputDelay_;
    if (t <= newest_[localIndex_]) return 1;
    Confirmed(localIndex_, t) = word;
    newest_[localIndex_] = t;
    return 0;
}

// Sends every own word the peer has not acknowledged, up to 128: with newest own frame 20 and
// acked_[peer] 15, words for frames 16 to 20 go out. Byte 8 echoes the peer's last send time and
// byte 10 when it arrived; 12 is the own send time, 14 the sender, 15 the count, 16 the first
// frame, and 20 the newest frame held of the peer, which acts as the acknowledgement.
int32_t PeerPairSync::PackInputPacket(int peer, uint8_t* out) {
    uint8_t raw[kInputHeaderBytes + 4 * kMaxWordsPerPacket];
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_ || peer < 0 || peer >= count_ || peer == localIndex_) return 0;
        PutHeader(raw, sessionKey_, kInputPacketType);
        Put16(raw + 8, peerSendTime_[peer]);
        Put16(raw + 10, peerRecvTime_[peer]);
        Put16(raw + 12, WireTime());
        raw[14] = localIndex_;
        // With nothing new the packet is a header only, which still carries the timestamps and the
        // acknowledgement.
        count = std::clamp(newest_[localIndex_] - acked_[peer], 0, kMaxWordsPerPacket);
        raw[15] = uint8_t(count);
        const int32_t first = acked_[peer] + 1;
        Put32(raw + 16, uint32_t(first));
        Put32(raw + 20, uint32_t(newest_[peer]));
        for (int32_t i = 0; i < count; ++i) Put32(raw + kInputHeaderBytes + 4 * i, Confirmed(localIndex_, first + i));
    }
    return Deflate(raw, uint32_t(kInputHeaderBytes + 4 * count), out);
}

// Gives -1 on a null or empty datagram or a failed decompression, which every caller's size check
// then rejects.
int32_t PeerPairSync::Inflate(const uint8_t* datagram, int32_t length, uint8_t* out) {
    if (!datagram || length <= 0) return -1;
    uLongf size = kPeerDatagramBytes;
    if (uncompress(out, &size, datagram, uLong(length)) != Z_OK) return -1;
    return int32_t(size);
}

// Takes a peer's input packet only if key, type, sender and sizes check out and its words join the
// held run without a gap; it then updates the words, the round trip, and the sender's newest and
// acked counters.
bool PeerPairSync::UnpackInputPacket(const uint8_t* datagram, int32_t length) {
    uint8_t raw[kPeerDatagramBytes];
    const int32_t size = Inflate(datagram, length, raw);
    if (size < kInputHeaderBytes || Get32(raw) != sessionKey_ || raw[6] != kInputPacketType) return false;
    const int s = raw[14];
    const int32_t count = raw[15];
    // The count byte could name 255 words; only what was sent and what arrived is read.
    if (count > kMaxWordsPerPacket || size < kInputHeaderBytes + 4 * count) return false;
    const int32_t first = int32_t(Get32(raw + 16));
    const int32_t ack = int32_t(Get32(raw + 20));
    const uint16_t echo = Get16(raw + 8), echoRecv = Get16(raw + 10), sendTime = Get16(raw + 12);

    std::lock_guard<std::mutex> guard(lock_);
    if (!started_ || s == localIndex_ || s >= count_) return false;
    // The packet must reach the next missing frame. With newest_[s] 10, first 8 and count 5, it
    // covers 8 to 12 and next 11 lies within 8..13, so it is taken; first 12 would leave frame 11
    // missing and is refused. The 64-bit sum keeps first + count from overflowing.
    const int64_t next = int64_t(newest_[s]) + 1;
    if (!(first <= next && next <= int64_t(first) + count)) return false;
    // Nobody can acknowledge a word not yet queued: a forged ack would stop the resends.
    if (ack > newest_[localIndex_]) return false;

    // Only a send time above the last one yields a round-trip sample, and only once the peer
    // echoes a time of ours.
    const uint16_t now = WireTime();
    const bool newer = sendTime > peerSendTime_[s];
    peerSendTime_[s] = sendTime;
    peerRecvTime_[s] = now;
    if (newer && (echo != 0 || echoRecv != 0)) {
        // a is the ticks since our echoed packet was sent and b the ticks the peer held it before
        // replying, each corrected for wrap; a - b is the round trip in 1,024-µs ticks. Samples
        // below 0 or over 1,000 ticks above the estimate are dropped, and otherwise rtt 50 with
        // sample 60 becomes 40 + 12 = 52.
        const int32_t a = int32_t(now) - echo + (now < echo ? 65536 : 0);
        const int32_t b = int32_t(sendTime) - echoRecv + (sendTime < echoRecv ? 65536 : 0);
        const int32_t sample = a - b;
        const int32_t rtt = rtt_[s];
        if (sample >= 0 && sample <= rtt + 1000) rtt_[s] = uint16_t(0.8 * rtt + 0.2 * sample);
    }
    // Words already held are confirmed: korfoll may have run them and the replay holds
    // them, so a packet only adds the frames after them.
    for (int32_t i = int32_t(std::max<int64_t>(0, next - first)); i < count; ++i) {
        const uint32_t word = Get32(raw + kInputHeaderBytes + 4 * i);
        Confirmed(s, first + i) = word;
        Guess(s, first + i) = word;
    }
    // The max keeps duplicate or older packets from moving either counter backwards.
    newest_[s] = std::max(newest_[s], first + count - 1);
    acked_[s] = std::max(acked_[s], ack);
    return true;
}

// Gathers the remote links, only the host's when hostOnly, and polls them until the budget is
// spent; with no remote link it returns at once.
template <typename Take, typename Idle>
void PeerPairSync::WaitLoop(int32_t budget, bool hostOnly, Take take, Idle idle) {
    PeerLink* remote[kPeerPairMax];
    int remoteIndex[kPeerPairMax];
    int32_t n = 0;
    for (int i = 0; i < count_; ++i) {
        if (i == localIndex_ || (hostOnly && i != hostIndex_)) continue;
        remoteIndex[n] = i;
        remote[n++] = &links_[i];
    }
    while (budget > 0 && n > 0) {
        budget = std::min(budget, kWaitSliceLimit);
        const uint32_t t0 = platform::TickCount();
        // A zero result visits every link: a nonzero status calls idle for that index, and
        // otherwise one datagram is read without waiting and handed to take. Any other result
        // pauses 1 ms.
        if (WaitPeerSockets(uint32_t(budget), remote, n) == 0) {
            for (int32_t k = 0; k < n; ++k) {
                if (remote[k]->status != 0) {
                    idle(remoteIndex[k]);
                    continue;
                }
                uint8_t datagram[kPeerDatagramBytes];
                int32_t length = sizeof datagram;
                if (ReceiveGameDatagram(datagram, &length, 0, *remote[k]) == 0)
                    take(remoteIndex[k], datagram, length);
            }
        } else {
            PauseMs(1);
        }
        const uint32_t t1 = platform::TickCount();
        // When the tick count has not moved, the slice still costs 10 ms, so the loop ends even on
        // a stalled clock.
        budget -= t1 != t0 ? int32_t(platform::TicksSince(t1, t0)) : 10;
    }
}

// One frame's round: send to each remote participant, wait a budget sized from the largest packet,
// then report the lowest newest frame over all indexes, the last frame whose words are known for
// everyone. A stopped engine reports -1.
uint32_t PeerPairSync::Exchange(int32_t* confirmedOut) {
    if (!started_) {
        if (confirmedOut) *confirmedOut = -1;
        return 0;
    }
    int32_t packets = 0;
    for (int i = 0; i < count_; ++i) {
        if (i == localIndex_) continue;
        uint8_t datagram[kPeerDatagramBytes];
        const int32_t length = PackInputPacket(i, datagram);
        if (length > 0) SendGameDatagram(datagram, length, links_[i]);
        packets = std::max(packets, length);
    }
    WaitLoop(BudgetFor(packets, count_), false,
             [this](int, const uint8_t* d, int32_t length) { UnpackInputPacket(d, length); }, [](int) {});
    std::lock_guard<std::mutex> guard(lock_);
    int32_t confirmed = newest_[0];
    for (int i = 1; i < count_; ++i) confirmed = std::min(confirmed, newest_[i]);
    if (confirmedOut) *confirmedOut = confirmed;
    return 0;
}

// Copies each index's word from the confirmed ring and returns 1 when any index has not reached
// the frame; that word is then whatever its slot last held.
uint32_t PeerPairSync::GetInputs(uint32_t* out, int32_t frame) {
    if (!out) return 1;
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t late = 0;
    for (int i = 0; i < count_; ++i) {
        out[i] = Confirmed(i, frame);
        if (frame > newest_[i]) late = 1;
    }
    return late;
}

// The map is fixed, slot i to player i, whatever the frame.
uint32_t PeerPairSync::GetPlayerMap(uint8_t* out, int32_t) {
    if (!out) return 1;
    out[0] = 0;
    out[1] = 1;
    return 0;
}

// A bit among the low 16 that flipped in at least two of the last three frame steps is flipped
// again; higher bits copy frame - 1. A button seen off, on, off, on over frames f-4 to f-1 flips
// every step and is guessed off at f, while a held button stays as it was.
void PeerPairSync::PredictInput(int index, int32_t frame) {
    uint32_t d[4];
    for (int k = 1; k <= 3; ++k) d[k] = Guess(index, frame - k) ^ Guess(index, frame - k - 1);
    uint32_t mask = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const uint32_t b = 1u << bit;
        if (((d[1] & b) != 0) + ((d[2] & b) != 0) + ((d[3] & b) != 0) >= 2) mask |= b;
    }
    Guess(index, frame) = Guess(index, frame - 1) ^ mask;
}

// Frames up to newest_ get the confirmed word. Later frames get a fresh guess, which is stored in
// the guess ring so the next guess builds on it, until UnpackInputPacket overwrites it with the
// real word.
void PeerPairSync::GetPredictedInputs(uint32_t* out, int32_t frame) {
    if (!out) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (int i = 0; i < count_; ++i) {
        if (frame <= newest_[i]) {
            // A confirmed word goes as korfoll and the replay get it: korlead re-runs a
            // confirmed frame into the very state korfoll reaches.
            out[i] = Confirmed(i, frame);
            continue;
        }
        PredictInput(i, frame);
        // A guess never holds opposite directions together, a word no pad gives.
        uint32_t& w = out[i] = Guess(i, frame);
        // random_ has a fixed seed, so each engine draws the same sequence of tie-breaks; bits 0
        // and 1 form one pair and bits 2 and 3 the other.
        if ((w & 3u) == 3u) w &= (random_() & 1) ? ~1u : ~2u;
        if ((w & 12u) == 12u) w &= (random_() & 1) ? ~4u : ~8u;
    }
}

// Reports round trips and player numbers for the two indexes only while started; every other slot,
// and all of them before start, get kNoRoundTrip and kNoPlayer.
void PeerPairSync::GetStatus(NetSyncEngineStatus* status) {
    if (!status) return;
    status->localIndex = localIndex_;
    for (int i = 0; i < kNetSyncSlots; ++i) {
        const bool present = i < kPeerPairMax && started_;
        status->rttByIndex[i] = present ? rtt_[i].load() : kNoRoundTrip;
        status->playerByIndex[i] = present ? uint8_t(i) : kNoPlayer;
    }
}

int64_t PeerPairSync::PacerCallback(int32_t frame, uint32_t periodMicros) {
    if (!started_) return 0;
    return ClockOffset(frame, periodMicros);
}

// Own frame minus the peer's, times the period, less the peer packet's age and half the round trip
// in 1,024-µs ticks, less half a period. Frame 100 against peer frame 98 at 16,667 µs, with a
// packet 5 ticks old and rtt 20, gives 33,334 - 15,360 - 8,333 = 9,641.
int64_t PeerPairSync::ClockOffset(int32_t frame, uint32_t periodMicros) {
    std::lock_guard<std::mutex> guard(lock_);
    const int o = Other();
    const uint16_t r = peerRecvTime_[o];
    if (r == 0) return 0;
    // With no new arrival time and no new newest frame since the last call, the answer is 0, so
    // one sample yields at most one nonzero answer.
    if (r == memoRecvTime_ && newest_[o] == memoNewest_) return 0;
    memoRecvTime_ = r;
    memoNewest_ = newest_[o];
    const uint16_t n = WireTime();
    // A current tick below the arrival tick, as after a wrap, skips the sample.
    if (n < r) return 0;
    const int32_t peerFrame = newest_[o] - inputDelay_;
    const int32_t period = int32_t(periodMicros);
    // peerFrame is the frame whose input the peer last queued; the unsigned arithmetic lets terms
    // wrap before the final cast to int32_t.
    const int32_t offset32 = int32_t(uint32_t(frame - peerFrame) * uint32_t(period) -
                                     uint32_t((int32_t(n - r) + rtt_[o] / 2) * 1024) - uint32_t(period / 2));
    const int64_t offset = offset32;
    // Dead zones: after 600 own frames, offsets within ±30,000 µs or beyond ±20,000,000 µs give 0,
    // and index 0 always ignores anything within ±500,000 µs.
    const bool settled = newest_[localIndex_] > 600;
    if (settled && offset > -30000 && offset < 30000) return 0;
    if (localIndex_ == 0 && offset > -500000 && offset < 500000) return 0;
    if (settled && (offset > 20000000 || offset < -20000000)) return 0;
    return offset;
}

// The host compresses the state at level 9 into a blob of compressBound(rawSize) bytes. The other
// side reserves as many bytes and keeps the bound as its size until a chunk brings the real total.
// Its rawSize must match the host's, since chunk bounds come from it and FinishState demands
// exactly that length.
uint32_t PeerPairSync::PrepareState(const uint8_t* state, uint32_t rawSize) {
    std::lock_guard<std::mutex> guard(lock_);
    progress_[0] = progress_[1] = 0;
    rawSize_ = packedSize_ = 0;
    const uLong bound = compressBound(rawSize);
    try {
        blob_.assign(bound, 0);
    } catch (const std::bad_alloc&) {
        blob_.clear();
        return 1;
    }
    rawSize_ = rawSize;
    if (localIndex_ == hostIndex_) {
        uLongf packed = bound;
        if (!state || compress2(blob_.data(), &packed, state, rawSize, 9) != Z_OK) {
            blob_.clear();
            blob_.shrink_to_fit();
            rawSize_ = 0;
            return 1;
        }
        packedSize_ = uint32_t(packed);
    } else {
        packedSize_ = uint32_t(bound);
    }
    return 0;
}

// Sends up to 512 bytes from the peer's acknowledged progress. Once progress reaches the total,
// the chunk is empty but still carries the total; offset is at 8, length at 12, sender at 14 and
// total at 16.
int32_t PeerPairSync::PackStateChunk(int peer, uint8_t* out) {
    uint8_t raw[kStateHeaderBytes + kStateChunkBytes];
    uint32_t length = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (peer < 0 || peer >= count_) return 0;
        const uint32_t offset = std::min(progress_[peer], packedSize_);
        length = std::min<uint32_t>(kStateChunkBytes, packedSize_ - offset);
        PutHeader(raw, sessionKey_, kStatePacketType);
        Put32(raw + 8, offset);
        Put16(raw + 12, uint16_t(length));
        raw[14] = localIndex_;
        raw[15] = 0;
        Put32(raw + 16, packedSize_);
        if (length) std::memcpy(raw + kStateHeaderBytes, blob_.data() + offset, length);
    }
    return Deflate(raw, kStateHeaderBytes + length, out);
}

bool PeerPairSync::UnpackStateChunk(const uint8_t* datagram, int32_t length) {
    uint8_t raw[kPeerDatagramBytes];
    const int32_t size = Inflate(datagram, length, raw);
    if (size < kStateHeaderBytes || Get32(raw) != sessionKey_ || raw[6] != kStatePacketType) return false;
    const uint32_t offset = Get32(raw + 8);
    const uint32_t chunk = Get16(raw + 12);
    const uint32_t total = Get32(raw + 16);
    // A chunk longer than a chunk or than what arrived, or a total the blob cannot hold,
    // is not the host's.
    if (chunk > uint32_t(kStateChunkBytes) || kStateHeaderBytes + chunk > uint32_t(size)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (raw[14] != hostIndex_ || hostIndex_ == localIndex_) return false;
    const uint64_t bound = compressBound(rawSize_);
    // Every byte written must fall inside the blob PrepareState reserved, and the total must fit
    // too, or the chunk is dropped.
    if (blob_.size() < bound || offset > 2147483647u || uint64_t(offset) + chunk > bound || total > bound)
        return false;
    // Progress becomes the end of this chunk, capped at the total, and PackStateAck reports it;
    // the host sends from that offset, so a lost chunk goes out again.
    progress_[hostIndex_] = std::min(offset + chunk, total);
    packedSize_ = total;
    if (chunk) std::memcpy(blob_.data() + offset, raw + kStateHeaderBytes, chunk);
    return true;
}

// Uses the 'q' layout with the offset set to the bytes received of the host's blob, and zero
// length and total.
int32_t PeerPairSync::PackStateAck(uint8_t* out) {
    uint8_t raw[kStateHeaderBytes];
    {
        std::lock_guard<std::mutex> guard(lock_);
        PutHeader(raw, sessionKey_, kStatePacketType);
        Put32(raw + 8, hostIndex_ < kPeerPairMax ? progress_[hostIndex_] : 0);
        Put16(raw + 12, 0);
        raw[14] = localIndex_;
        raw[15] = 0;
        Put32(raw + 16, 0);
    }
    return Deflate(raw, kStateHeaderBytes, out);
}

// A 'q' packet sets the sender's progress to its offset, capped at the blob size; an input packet
// from it counts as complete.
bool PeerPairSync::UnpackStateAck(const uint8_t* datagram, int32_t length) {
    uint8_t raw[kPeerDatagramBytes];
    const int32_t size = Inflate(datagram, length, raw);
    if (size < 8 || Get32(raw) != sessionKey_) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (raw[6] == kInputPacketType && size >= kInputHeaderBytes) {
        const int s = raw[14];
        if (s == localIndex_ || s >= count_) return false;
        progress_[s] = packedSize_;  // it already plays
        return true;
    }
    if (raw[6] == kStatePacketType && size >= kStateHeaderBytes) {
        const int s = raw[14];
        if (s == localIndex_ || s >= count_) return false;
        progress_[s] = std::min(Get32(raw + 8), packedSize_);
        return true;
    }
    return false;
}

// A stopped engine or a null percent gives done 0 without sending. Each call is one round of the
// host's or the receiver's side, so callers repeat it until done.
uint32_t PeerPairSync::StateExchange(uint32_t* percent, uint32_t* done) {
    if (!started_ || !percent) {
        if (done) *done = 0;
        return 0;
    }
    if (localIndex_ == hostIndex_)
        HostStateExchange(percent, done);
    else
        ReceiverStateExchange(percent, done);
    return 0;
}

// percent must hold count_ entries. Sends each peer its next chunk, then listens; an
// acknowledgement marks the peer heard, while a link with nothing to read, or a datagram that is
// not an acknowledgement before any was heard, gets a punch probe.
void PeerPairSync::HostStateExchange(uint32_t* percent, uint32_t* done) {
    int32_t packets = 0;
    for (int p = 0; p < count_; ++p) {
        if (p == localIndex_) continue;
        uint8_t datagram[kPeerDatagramBytes];
        const int32_t length = PackStateChunk(p, datagram);
        if (length > 0) SendGameDatagram(datagram, length, links_[p]);
        packets = std::max(packets, length);
    }
    bool heard[kPeerPairMax] = {};
    WaitLoop(
        BudgetFor(packets, count_), false,
        [&](int p, const uint8_t* d, int32_t length) {
            if (UnpackStateAck(d, length))
                heard[p] = true;
            else if (!heard[p])
                SendPunchProbe(links_[p]);
        },
        [&](int p) { SendPunchProbe(links_[p]); });
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t sum = 0;
    int others = 0;
    bool all = true;
    for (int i = 0; i < count_; ++i) {
        // Each remote percent is progress over the blob size, capped at 100; the host's own entry
        // is their average, so one peer at 40 shows 40 for the host too. done needs every remote
        // at 100.
        percent[i] = packedSize_ == 0 ? 100 : uint32_t(std::min<uint64_t>(100, uint64_t(progress_[i]) * 100 / packedSize_));
        if (i != localIndex_) {
            sum += percent[i];
            ++others;
            all = all && percent[i] == 100;
        }
    }
    percent[localIndex_] = others ? sum / others : 100;
    if (done) *done = all ? 1 : 0;
}

// Sends the acknowledgement first, then listens to the host alone for (count_ - 1) * 20 ms, 20 ms
// with two participants, taking chunks and probing the host when nothing usable arrives.
void PeerPairSync::ReceiverStateExchange(uint32_t* percent, uint32_t* done) {
    uint8_t ack[kPeerDatagramBytes];
    const int32_t length = PackStateAck(ack);
    if (length > 0) SendGameDatagram(ack, length, links_[hostIndex_]);
    bool heard = false;
    WaitLoop(
        (count_ - 1) * 20, true,
        [&](int, const uint8_t* d, int32_t n) {
            if (UnpackStateChunk(d, n))
                heard = true;
            else if (!heard)
                SendPunchProbe(links_[hostIndex_]);
        },
        [&](int) {
            SendPunchProbe(links_[hostIndex_]);
            PauseMs(1);
        });
    std::lock_guard<std::mutex> guard(lock_);
    // The host's entry and the own entry show the same share received; a zero size counts as 100.
    const uint32_t p = packedSize_ == 0
                           ? 100
                           : uint32_t(std::min<uint64_t>(100, uint64_t(progress_[hostIndex_]) * 100 / packedSize_));
    percent[hostIndex_] = percent[localIndex_] = p;
    if (done) *done = p == 100 ? 1 : 0;
}

// Only the receiver decompresses. out must hold at least rawSize_ bytes and the result must be
// exactly rawSize_ long, or 1 is returned. On both sides the blob and progress are then freed, so
// this ends the transfer whatever the result.
uint32_t PeerPairSync::FinishState(uint8_t* out, uint32_t* size) {
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t result = 0;
    if (localIndex_ != hostIndex_) {
        if (!out || !size || *size < rawSize_ || blob_.empty() || packedSize_ == 0 || packedSize_ > blob_.size()) {
            result = 1;
        } else {
            uLongf unpacked = *size;
            result = uncompress(out, &unpacked, blob_.data(), packedSize_) == Z_OK && unpacked == rawSize_ ? 0 : 1;
            if (result == 0) *size = uint32_t(unpacked);
        }
    }
    blob_.clear();
    blob_.shrink_to_fit();
    rawSize_ = packedSize_ = 0;
    progress_[0] = progress_[1] = 0;
    return result;
}

// ---- the program's engine ----

PeerPairSync& ProgramPeerPair() {
    // Built on the first call with the program's rendezvous client and shared by every free
    // function below.
    static PeerPairSync engine;
    return engine;
}

uint32_t PeerSyncStart(uint8_t localIndex, uint8_t hostIndex, int32_t count, int32_t players, uint32_t sessionKey,
                       const int32_t* ids, const char16_t* const* keys, const uint32_t* basePorts,
                       const char* rendezvousHost, uint32_t rendezvousPort, const char16_t* sessionIdText,
                       int32_t localPort) {
    return ProgramPeerPair().Start(localIndex, hostIndex, count, players, sessionKey, ids, keys, basePorts,
                                   rendezvousHost, rendezvousPort, sessionIdText, localPort);
}
// The two trailing arguments are ignored.
uint32_t PeerSyncExchange(int32_t* confirmedOut, uint32_t, uint32_t) { return ProgramPeerPair().Exchange(confirmedOut); }
uint32_t PeerGetInputs(uint32_t* out, int32_t frame) { return ProgramPeerPair().GetInputs(out, frame); }
uint32_t PeerGetPlayerMap(uint8_t* out, int32_t frame) { return ProgramPeerPair().GetPlayerMap(out, frame); }
void PeerGetPredictedInputs(uint32_t* out, int32_t frame) { ProgramPeerPair().GetPredictedInputs(out, frame); }
uint32_t PeerSetLocalInput(uint32_t word, int32_t frame) { return ProgramPeerPair().SetLocalInput(word, frame); }
uint32_t PeerSyncStop() { return ProgramPeerPair().Stop(); }
void PeerGetStatus(NetSyncEngineStatus* status) { ProgramPeerPair().GetStatus(status); }
// Checks Started first, so a stopped engine answers 0 without taking the lock.
int64_t PeerPacerCallback(int32_t frame, uint32_t periodMicros) {
    return ProgramPeerPair().Started() ? PeerClockOffset(frame, periodMicros) : 0;
}
int64_t PeerClockOffset(int32_t frame, uint32_t periodMicros) {
    return ProgramPeerPair().ClockOffset(frame, periodMicros);
}
uint32_t PeerPrepareState(const uint8_t* state, uint32_t rawSize) { return ProgramPeerPair().PrepareState(state, rawSize); }
uint32_t PeerStateExchange(uint32_t* percent, uint32_t* done) { return ProgramPeerPair().StateExchange(percent, done); }
uint32_t PeerFinishState(uint8_t* out, uint32_t* size) { return ProgramPeerPair().FinishState(out, size); }
uint32_t PeerGetInputDelay() { return uint32_t(ProgramPeerPair().InputDelay()); }
int32_t PeerGetDroppedIndex() { return ProgramPeerPair().DroppedIndex(); }
void PeerSyncAbort() { ProgramPeerPair().Abort(); }

}  // namespace netplay

// Aggregate initialisation fills NetSyncEngine's members in declaration order, so this list must
// keep that order; the last member is null.
const NetSyncEngine& PeerPairEngine() {
    static const NetSyncEngine engine = {
        netplay::PeerSyncStart,   netplay::PeerSyncExchange,    netplay::PeerGetInputs,
        netplay::PeerGetPlayerMap, netplay::PeerGetPredictedInputs, netplay::PeerSetLocalInput,
        netplay::PeerSyncStop,    netplay::PeerGetStatus,       netplay::PeerPacerCallback,
        netplay::PeerPrepareState, netplay::PeerStateExchange,  netplay::PeerFinishState,
        netplay::PeerGetInputDelay, netplay::PeerGetDroppedIndex, netplay::PeerSyncAbort,
        nullptr,  // both are players
    };
    return engine;
}
