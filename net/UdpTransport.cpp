/*
 * Runs the client's UDP transport on one network thread. UdpSockSend builds a request, queues it
 * under g_queueLock and wakes the thread through an eventfd. The thread gives each adopted request
 * a random request id and a per-slot sequence number, then sends requests in batches per server
 * slot during jittered send windows. Incoming reply sections are matched by request id and sender
 * address; the dispatch reply, failure or time-out handler runs, then the requester is completed.
 * Slot state is shared with other threads under SlotLock, while g_pending and g_pendingCount
 * belong to the thread alone. Synchronous callers block on a SyncWaiter, which either the thread
 * or the caller's own late deadline ends.
 */
#include "net/UdpTransport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ContextBlob.h"
#include "net/Fields.h"
#include "net/GameSocket.h"
#include "net/Packet.h"
#include "net/ProbeAnswer.h"
#include "net/ResultCode.h"
#include "net/ServerSlots.h"
#include "net/SessionValues.h"
#include "net/StrongRandom.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

// Read under GameSocketLock when a batch is sent. At -1, batches that asked for the game socket go
// out on the listen socket instead.
std::atomic<int> g_gameSocket{-1};

namespace {

// A synchronous caller waits on this; whichever of the caller and the network thread
// ends the request first decides its result.
struct SyncWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    uint32_t result = 1;
    // The result state the caller adopts when the result is nonzero.
    ResultState state;
    RequestCallback callback = nullptr;  // the caller's own, run on completion
};

// Requests in existence: handed over and not yet ended with their callback.
std::atomic<uint32_t> g_requestsAlive{0};

struct PendingRequest {
    uint32_t createdTick = 0;
    // WaitMs ignores values from 0x7FFFFFFF up, so those never shorten the poll; FailTimedOut
    // still compares them.
    uint32_t timeoutMs = 0;
    uint32_t requestId = 0;
    RequestCallback callback = nullptr;
    std::vector<uint8_t> requestContext;  // empty: none
    std::vector<uint8_t> handlerContext;
    std::vector<uint8_t> packet;          // header and body
    // Equal to createdTick means not yet sent. SendBatch shifts it by one when it sends within the
    // creation tick, so the meaning holds.
    uint32_t lastSendTick = 0;
    std::shared_ptr<SyncWaiter> waiter;

    // Read from the packet at adoption.
    uint16_t messageId = 0;
    int16_t slot = SlotNone;
    uint32_t flags = 0;
    bool probe = false;
    // Where the request went, so that only those addresses may answer it.
    bool sent = false;
    sockaddr_in sentTo{};
    bool relayed = false;
    sockaddr_in sentVia{};

    // The constructor and destructor keep g_requestsAlive exact, also for requests dropped in
    // UdpSockSend before they are queued.
    PendingRequest() { ++g_requestsAlive; }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    // Login and registration bodies carry a password: no copy outlives the request.
    ~PendingRequest() {
        if (!packet.empty()) explicit_bzero(packet.data(), packet.size());
        --g_requestsAlive;
    }

    // Reads the slot sequence that Adopt wrote into the header.
    int32_t SlotSequence() const { return int32_t(GetU32(packet.data() + kOffSlotSequence)); }
    const uint8_t* Context(const std::vector<uint8_t>& blob) const { return blob.empty() ? nullptr : blob.data(); }
};

using RequestPtr = std::unique_ptr<PendingRequest>;

// g_netKeepRunning keeps the loop going. g_netThreadRunning is set once the slots are primed and
// cleared after the waiters are released, and InitUdpTransport spins on it.
std::atomic<bool> g_netKeepRunning{false};
std::atomic<bool> g_netThreadRunning{false};
int g_listenSocket = -1;
// The wake descriptor is made once and never closed: any thread may wake the network thread
// at any time, also after a shutdown, and a closed number could by then belong to another file.
std::atomic<int> g_wakeFd{-1};
std::atomic<uint16_t> g_listenPort{0};
std::thread g_netThread;
TransportDispatch g_dispatch{};  // set before the network thread starts; read on it only
// Lets UdpSockSend refuse a waiting call made from the network thread itself.
std::atomic<std::thread::id> g_netThreadId{};

// The default listen range is 8020 to 8099; a count of 0 binds any free port.
uint16_t g_portFirst = 8020;
uint16_t g_portCount = 80;

// The hand-over queue. `g_accepting` is cleared when the thread ends, under the lock, so
// that nothing is queued that no one will complete.
std::mutex g_queueLock;
std::deque<RequestPtr> g_queue;
bool g_accepting = false;

// Owned by the network thread.
std::list<RequestPtr> g_pending;
// Counts adopted non-probe requests against kMaxPendingRequests. Probes sit in g_pending but are
// not counted.
uint32_t g_pendingCount = 0;

struct Counters {
    std::atomic<uint64_t> passes{0}, received{0}, sent{0}, keepAlives{0}, matched{0}, unmatched{0},
        localDropped{0};
} g_stats;

// Compares ticks modulo 2^32, so wrap-around of the counter does not matter. Example: now 5 and
// tick 0xFFFFFFF0 differ by 21, which counts as reached.
bool TickReached(uint32_t now, uint32_t tick) { return int32_t(now - tick) >= 0; }

// Jitter of the send windows: nothing to guess here, a fast generator will do.
uint32_t FastRandom() {
    // Seeded per thread from the strong source. The OR with 1 keeps the xorshift state nonzero,
    // since a zero state would stay zero.
    thread_local uint64_t state = (uint64_t(StrongRandom32()) << 32) | StrongRandom32() | 1;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint32_t(state >> 16);
}

// That is 750 ± 375 ms, a window from now + 375 to now + 1124.
uint32_t NextWindowTick(uint32_t now) { return now + 750 + (FastRandom() % 750) - 375; }

void CompleteSyncRequest(uint32_t result, PendingRequest& req) {
    SyncWaiter& w = *req.waiter;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.done) return;  // the caller already gave up
    // The callback runs under the waiter's mutex before done is set, so the waiting caller returns
    // only after the callback has finished.
    if (w.callback) w.callback(result, req.Context(req.requestContext));
    w.result = result;
    // This state is what UdpSockSend adopts on the caller's thread when the result is nonzero.
    if (result != 0) w.state = CurrentResultState();
    w.done = true;
    w.cv.notify_all();
}

// Runs the requester's completion: the caller's callback, or the waiting caller's wake-up.
void Complete(PendingRequest& req, uint32_t result) {
    if (req.waiter)
        CompleteSyncRequest(result, req);
    else if (req.callback)
        req.callback(result, req.Context(req.requestContext));
}

// Stores a code of the network thread's own and makes it what the thread reads while
// the request's handler and callback run.
void StoreOwn(uint32_t code, bool fillText) {
    if (fillText)
        SetResultCode(code);
    else
        StoreResultCode(code);
    AdoptResultState(CurrentResultState());
}

// Ends a request that never reached the pending list's normal completion path.
void FailAtOnce(PendingRequest& req, uint32_t code) {
    StoreOwn(code, true);
    Complete(req, 1);
    // ClearOwnResult undoes StoreOwn once the completion has run.
    ClearOwnResult();
}

// Releases a waiting caller when the thread stops; no handler or callback runs.
void ReleaseAtStop(PendingRequest& req) {
    if (!req.waiter) return;
    SyncWaiter& w = *req.waiter;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.done) return;
    w.result = 1;
    // The request ends with ResNetTimeout; no handler runs because the thread is stopping.
    w.state = ResultState{};
    w.state.code = ResNetTimeout;
    w.done = true;
    w.cv.notify_all();
}

void SendDatagram(int socket, const uint8_t* data, uint32_t length, const sockaddr_in& to) {
    // The send is non-blocking and its result unchecked, so a failed send drops the datagram.
    // SendBatch resends unacknowledged requests in later windows until they are answered or time
    // out.
    sendto(socket, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ++g_stats.sent;
}

// --- adoption -------------------------------------------------------------------

bool SamePacketButIds(const PendingRequest& a, const PendingRequest& b) {
    // Skips the bytes from kOffRequestId up to kOffSessionId and from kOffSlotSequence up to
    // kHeaderSize, which Adopt fills per request, and compares everything else.
    if (a.packet.size() != b.packet.size()) return false;
    const uint8_t* p = a.packet.data();
    const uint8_t* q = b.packet.data();
    return std::memcmp(p, q, kOffRequestId) == 0 &&
           std::memcmp(p + kOffSessionId, q + kOffSessionId, kOffSlotSequence - kOffSessionId) == 0 &&
           std::memcmp(p + kHeaderSize, q + kHeaderSize, a.packet.size() - kHeaderSize) == 0;
}

bool RequestIdInUse(uint32_t id) {
    for (const RequestPtr& r : g_pending)
        if (r->requestId == id) return true;
    return false;
}

// Probes go straight to the address carried in their body: the first 4 body bytes are the IPv4
// address as stored, and the low 16 bits of the next word are the port. Session id and slot
// sequence are zeroed, and body byte 8 is set to ProbeRequest.
void SendProbe(PendingRequest& req) {
    uint8_t* packet = req.packet.data();
    PutU32(packet + kOffSessionId, 0);
    PutU32(packet + kOffSlotSequence, 0);
    packet[kHeaderSize + 8] = ProbeRequest;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, packet + kHeaderSize, 4);
    to.sin_port = htons(uint16_t(GetU32(packet + kHeaderSize + 4)));
    // Set before sending, so that MayAnswer accepts a reply only from this address.
    req.sentTo = to;
    req.sent = true;

    // Static, because only the network thread calls this.
    static uint8_t out[kMaxDatagramSize];
    uint32_t used = 0;
    // Room is left at the end of out for what FinishDatagram adds. A section that does not fit
    // leaves the probe pending but unsent until its time-out.
    if (!AppendSection(packet, uint32_t(req.packet.size()), out, kMaxDatagramSize - 16, &used)) return;
    FinishDatagram(out, &used, nullptr, 0);
    SendDatagram(g_listenSocket, out, used, to);
}

void Adopt(RequestPtr req, uint32_t now) {
    // With FlagNoDuplicate, a request equal to a pending one of the same message apart from its
    // ids fails with ResDuplicateRequest and is never sent.
    if (req->flags & FlagNoDuplicate) {
        for (const RequestPtr& p : g_pending)
            if (p->messageId == req->messageId && SamePacketButIds(*p, *req)) {
                FailAtOnce(*req, ResDuplicateRequest);
                return;
            }
    }
    // The id is drawn again until no pending request uses it, so OnReplySection's id match is
    // unique.
    do
        req->requestId = StrongRandom32();
    while (RequestIdInUse(req->requestId));
    PutU32(req->packet.data() + kOffRequestId, int32_t(req->requestId));
    req->createdTick = req->lastSendTick = now;

    // Probes skip the pending count and slot sequencing. They are sent once here and then wait
    // only for a reply or a time-out.
    if (req->probe) {
        if (req->packet.size() < kHeaderSize + kProbePrefixSize) {  // no one to send it to
            FailAtOnce(*req, ResBadArgument);
            return;
        }
        SendProbe(*req);
        g_pending.push_back(std::move(req));
        return;
    }
    // The count is raised first and undone on overflow, so it never stays above
    // kMaxPendingRequests.
    if (++g_pendingCount > kMaxPendingRequests) {
        --g_pendingCount;
        FailAtOnce(*req, ResSendQueueFull);
        return;
    }
    if (req->slot >= 0 && req->slot < kServerSlotCount) {
        std::lock_guard<std::mutex> lock(SlotLock());
        ServerSlot& s = g_serverSlots[req->slot];
        ++s.sequence;
        PutU32(req->packet.data() + kOffSlotSequence, s.sequence);
        // This pulls the slot's next window to 30 ms after its last send, so a new request need
        // not wait for the jittered window. SendWindows still requires about 100 ms since the last
        // send.
        s.nextSendTick = s.lastSendTick + 30;
    }
    g_pending.push_back(std::move(req));
}

void AdoptQueued(uint32_t now) {
    // The queue is swapped out under the lock, so adoption, which can run callbacks through
    // FailAtOnce, happens without holding g_queueLock.
    std::deque<RequestPtr> batch;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        batch.swap(g_queue);
    }
    for (RequestPtr& r : batch) Adopt(std::move(r), now);
}

// --- receiving ------------------------------------------------------------------

bool FromSlotServer(int slot, const sockaddr_in& from) {
    std::lock_guard<std::mutex> lock(SlotLock());
    // While the relay is active, a reply from slot 3's address also counts, since relayed traffic
    // comes back from there.
    return SameEndpoint(from, g_serverSlots[slot].address) ||
           (g_relayActive && SameEndpoint(from, g_serverSlots[SlotRelay].address));
}

bool MayAnswer(const PendingRequest& req, const sockaddr_in& from) {
    // A request that was never sent cannot be answered. Otherwise only the address it went to, or
    // the relay it went through, may answer.
    if (!req.sent) return false;
    return SameEndpoint(from, req.sentTo) || (req.relayed && SameEndpoint(from, req.sentVia));
}

void OnKeepAliveAnswer(const PacketRecord& rec, const sockaddr_in& from) {
    // The slot number is the first body word; a body shorter than 4 bytes is ignored.
    if (rec.bodyLength < 4) return;
    const uint32_t slot = GetU32(rec.body);
    if (slot >= uint32_t(kServerSlotCount) || !FromSlotServer(int(slot), from)) return;
    std::lock_guard<std::mutex> lock(SlotLock());
    ServerSlot& s = g_serverSlots[slot];
    // Only the current keep-alive's id is accepted, and ackedSequence only moves forward, so an
    // old or repeated ack changes nothing. Raising it stops SendBatch from resending requests
    // numbered at or below it.
    if (rec.requestId == s.keepAliveRequestId && int32_t(rec.slotSequence) > s.ackedSequence)
        s.ackedSequence = int32_t(rec.slotSequence);
}

void OnReplySection(const PacketRecord& rec, const sockaddr_in& from) {
    // Takes the first pending request with this id that the sender may answer. A reply from any
    // other address counts as unmatched and leaves the request waiting.
    auto it = g_pending.begin();
    for (; it != g_pending.end(); ++it)
        if ((*it)->requestId == rec.requestId && MayAnswer(**it, from)) break;
    if (it == g_pending.end()) {
        ++g_stats.unmatched;
        return;
    }
    RequestPtr req = std::move(*it);
    g_pending.erase(it);
    ++g_stats.matched;

    const bool serverSlot = req->slot >= 0 && req->slot < kServerSlotCount;
    if (serverSlot) {
        std::lock_guard<std::mutex> lock(SlotLock());
        ServerSlot& s = g_serverSlots[req->slot];
        // This also stops resends of lower sequence numbers on the slot, because SendBatch skips
        // them.
        if (req->SlotSequence() > s.ackedSequence) s.ackedSequence = req->SlotSequence();
    }
    const uint8_t* handlerContext = req->Context(req->handlerContext);
    uint32_t result = 0;
    // A section under the request's own message id is a reply. Any other id is an error whose code
    // is that id sign-extended from 16 bits: message id 0xFFFE stores code 0xFFFFFFFE.
    if (rec.messageId == req->messageId) {
        // A nonzero return from the reply handler turns the reply into a failure with that code.
        if (const uint32_t refusal = g_dispatch.reply(req->messageId, rec.body, uint32_t(rec.bodyLength), handlerContext)) {
            StoreOwn(refusal, true);
            result = 1;
        }
    } else {
        StoreOwn(uint32_t(int32_t(int16_t(rec.messageId))), false);
        g_dispatch.failure(req->messageId, rec.messageId, handlerContext);
        result = 1;
    }
    Complete(*req, result);
    ClearOwnResult();
    // Probes were never counted in g_pendingCount.
    if (!req->probe) --g_pendingCount;
    if (serverSlot) {
        std::lock_guard<std::mutex> lock(SlotLock());
        // Any matched reply clears the slot's failures, which ends the 2000 ms back-off in
        // SendWindows.
        g_serverSlots[req->slot].failureCount = 0;
    }
}

void ReceiveOne() {
    // Static, because only the network thread receives.
    static uint8_t buf[kMaxDatagramSize];
    static PacketRecord rec;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(g_listenSocket, buf, sizeof buf, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0 || from.sin_family != AF_INET) return;
    ++g_stats.received;

    rec.Clear();
    uint32_t offset = 0;
    bool first = true;
    // One datagram may hold several sections; DecodePacket advances offset through them until it
    // returns false.
    while (DecodePacket(buf, rec, &offset, int32_t(n))) {
        // Requests reach the thread through its queue; a datagram claiming to be one is
        // someone else's.
        if (first && rec.messageId == MsgLocalCommand) {
            ++g_stats.localDropped;
            return;
        }
        first = false;
        if (rec.isProbeRequest) {
            // Probe requests from other clients are answered at once with the body past its
            // prefix.
            AnswerProbe(from, rec.body + kProbePrefixSize, rec.bodyLength - int32_t(kProbePrefixSize), rec.userId,
                        rec.timeoutClass, rec.messageId, rec.requestId, rec.sessionId);
        } else if (rec.messageId == MsgServerAck) {
            OnKeepAliveAnswer(rec, from);
        } else {
            OnReplySection(rec, from);
        }
        // Each section is judged on its own.
        rec.isProbeRequest = 0;
    }
}

// --- sending --------------------------------------------------------------------

struct SlotView {
    sockaddr_in address;
    bool relay;
    sockaddr_in relayAddress;
    int32_t ackedSequence;
};

// One batch for the slot; true when something was sent.
bool SendBatch(int slot, const SlotView& view, uint32_t now) {
    // The section room leaves out the relay tail, one byte and a check word from the datagram
    // size.
    constexpr uint32_t kSectionRoom = kMaxDatagramSize - (kRelayTailSize + 1 + kCheckWordSize);
    static uint8_t out[kMaxDatagramSize];
    uint32_t framed = 0, raw = 0, count = 0, large = 0;
    uint8_t flags = 0;
    bool secret = false;
    for (RequestPtr& req : g_pending) {
        if (req->slot != slot || req->probe) continue;
        // A FlagSendOnce request is sent at most once, because after sending its lastSendTick
        // differs from createdTick.
        if ((req->flags & FlagSendOnce) && req->lastSendTick != req->createdTick) continue;
        const uint32_t length = uint32_t(req->packet.size());
        // raw counts uncompressed sections, each with a 2-byte length, against kMaxPacketSize.
        // framed uses compressBound as the worst case so AppendSection cannot run out of room.
        // Either limit ends the batch and leaves later requests for the next window.
        if (raw + 2 + length > kMaxPacketSize) break;
        if (uint64_t(framed) + 2 + compressBound(length) > kSectionRoom) break;
        // Requests already acknowledged by sequence are skipped here but stay pending until their
        // reply or time-out.
        if (req->SlotSequence() > view.ackedSequence) {
            const bool carriesSecret = CarriesSecret(req->messageId);
            if (!AppendSection(req->packet.data(), length, out, kSectionRoom, &framed, carriesSecret)) break;
            secret = secret || carriesSecret;
            raw += 2 + length;
            if (req->flags & FlagViaGameSocket) flags |= FlagFromGameSocket;
            ++count;
            // Uses now + 1 when sending within the creation tick, so FlagSendOnce still sees the
            // request as sent.
            req->lastSendTick = now == req->createdTick ? now + 1 : now;
            req->sent = true;
            req->sentTo = view.address;
            req->relayed = view.relay;
            req->sentVia = view.relayAddress;
            if (length > 512) ++large;
        }
        // A batch holds at most 9 sections, stops once past 2048 framed bytes, and stops at 3
        // bodies over 512 bytes.
        if (count >= 9 || framed > 2048 || large >= 3) break;
    }
    if (count == 0) return false;

    // Held until the datagram is out, so that the game socket cannot close under it.
    std::lock_guard<std::mutex> gameLock(GameSocketLock());
    const int gameSocket = g_gameSocket.load();
    if (gameSocket < 0) flags &= uint8_t(~FlagFromGameSocket);
    FinishDatagram(out, &framed, view.relay ? &view.address : nullptr, flags);
    SendDatagram((flags & FlagFromGameSocket) ? gameSocket : g_listenSocket, out, framed,
                 view.relay ? view.relayAddress : view.address);
    if (secret) explicit_bzero(out, framed);  // a compressed password inflates again
    return true;
}

SlotView ViewOf(int slot) {
    const ServerSlot& s = g_serverSlots[slot];
    // The caller holds SlotLock; the copy lets SendBatch run without it.
    return SlotView{s.address, g_relayActive, g_serverSlots[SlotRelay].address, s.ackedSequence};
}

void SendWindows(uint32_t now) {
    for (int slot = 0; slot < kServerSlotCount; ++slot) {
        SlotView view;
        {
            std::lock_guard<std::mutex> lock(SlotLock());
            const ServerSlot& s = g_serverSlots[slot];
            // An inactive slot sends nothing, not even its pending requests.
            if (!s.active) continue;
            int32_t jitter = int32_t(FastRandom() % 100) - 50;
            // After 3 time-outs without a reply, the minimum gap grows from 50–149 ms to 2050–2149
            // ms.
            if (s.failureCount >= 3) jitter += 2000;
            if (!TickReached(now, s.nextSendTick) || !TickReached(now, s.lastSendTick + uint32_t(100 + jitter)))
                continue;
            view = ViewOf(slot);
        }
        const bool sent = SendBatch(slot, view, now);
        std::lock_guard<std::mutex> lock(SlotLock());
        if (sent) g_serverSlots[slot].lastSendTick = now;
        // The window moves even when nothing was sent, so an idle slot looks again one window
        // later.
        g_serverSlots[slot].nextSendTick = NextWindowTick(now);
    }
}

void SendKeepAlives(uint32_t now) {
    for (int slot = 0; slot < kServerSlotCount; ++slot) {
        {
            std::lock_guard<std::mutex> lock(SlotLock());
            const ServerSlot& s = g_serverSlots[slot];
            // A keep-alive goes only to an active slot that has been silent longer than
            // kKeepAliveMs; any batch send resets that time.
            if (!s.active || platform::TicksSince(now, s.lastSendTick) <= kKeepAliveMs) continue;
        }
        uint8_t body[4];
        PutU32(body, slot);
        uint8_t packet[kHeaderSize + 4];
        uint32_t capacity = sizeof packet, requestId = 0;
        // The body is the slot number, which OnKeepAliveAnswer reads back from the ack. A header
        // that fails to build skips this slot until the next pass.
        if (!BuildPacketHeader(body, 4, packet, &capacity, uint32_t(g_ownUserId.load()), 0, MsgServerAck, &requestId,
                               uint32_t(g_sessionId.load())))
            continue;
        SlotView view;
        {
            std::lock_guard<std::mutex> lock(SlotLock());
            ServerSlot& s = g_serverSlots[slot];
            // A keep-alive takes a slot sequence like a request does, so its ack raises
            // ackedSequence past all earlier requests on the slot.
            ++s.sequence;
            PutU32(packet + kOffSlotSequence, s.sequence);
            s.keepAliveRequestId = requestId;
            s.lastSendTick = now;
            s.nextSendTick = NextWindowTick(now);
            view = ViewOf(slot);
        }
        uint8_t out[64];
        uint32_t used = 0;
        if (!AppendSection(packet, capacity, out, sizeof out - 16, &used)) continue;
        FinishDatagram(out, &used, view.relay ? &view.address : nullptr, 0);
        SendDatagram(g_listenSocket, out, used, view.relay ? view.relayAddress : view.address);
        ++g_stats.keepAlives;
    }
}

// --- time-outs ------------------------------------------------------------------

void FailTimedOut(uint32_t now) {
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        PendingRequest& r = **it;
        // Measured from creation, not from the last send, so resends do not extend the time-out.
        if (platform::TicksSince(now, r.createdTick) <= r.timeoutMs) {
            ++it;
            continue;
        }
        RequestPtr req = std::move(*it);
        g_pending.erase(it);
        StoreOwn(ResNetTimeout, true);
        // The dispatch time-out handler runs before the requester is completed, with the time-out
        // code in place.
        g_dispatch.timeout(req->messageId, req->Context(req->handlerContext));
        Complete(*req, 1);
        ClearOwnResult();
        if (!req->probe) --g_pendingCount;
        if (req->slot >= 0 && req->slot < kServerSlotCount) {
            std::lock_guard<std::mutex> lock(SlotLock());
            // This counts toward the back-off in SendWindows.
            ++g_serverSlots[req->slot].failureCount;
        }
        // The iterator's element was erased, so the scan restarts from the front; requests already
        // checked are checked again.
        it = g_pending.begin();
    }
}

// --- the loop -------------------------------------------------------------------

// Milliseconds until the thread has something to do: the next send window or keep-alive
// of an active slot, or the next request time-out; at least 1, at most 1000.
int WaitMs(uint32_t now) {
    int64_t wait = 1000;
    auto consider = [&](uint32_t tick) {
        // The signed difference makes a tick already past negative, and the return clamps it to 1.
        // Example: now 1000 and tick 990 give -10, so the wait is 1.
        const int64_t d = int32_t(tick - now);
        if (d < wait) wait = d;
    };
    {
        std::lock_guard<std::mutex> lock(SlotLock());
        for (const ServerSlot& s : g_serverSlots) {
            if (!s.active) continue;
            // A window never opens before 50 ms after the last send (the least jitter).
            consider(int32_t(s.nextSendTick - (s.lastSendTick + 50)) > 0 ? s.nextSendTick : s.lastSendTick + 50);
            consider(s.lastSendTick + kKeepAliveMs + 1);
        }
    }
    for (const RequestPtr& r : g_pending)
        if (r->timeoutMs < 0x7FFFFFFFu) consider(r->createdTick + r->timeoutMs + 1);  // longer: never due
    return int(wait < 1 ? 1 : wait);
}

void UdpSockListen() {
    g_netThreadId = std::this_thread::get_id();
    {
        const uint32_t now = platform::TickCount();
        std::lock_guard<std::mutex> lock(SlotLock());
        for (ServerSlot& s : g_serverSlots) {
            s.lastSendTick = now;
            s.nextSendTick = now + 1;
            // Starting ackedSequence at the current sequence makes only requests adopted from now
            // on count as unacknowledged.
            s.ackedSequence = s.sequence;
        }
    }
    g_netThreadRunning = true;

    while (g_netKeepRunning) {
        pollfd fds[2] = {{g_listenSocket, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, WaitMs(platform::TickCount()));
        if (ready < 0 && errno != EINTR) {
            StoreResultCodeWithText(uint32_t(errno), u"select UdpSockListen failed.\n");
            break;
        }
        // The eventfd is drained so it does not keep poll returning; its count is not used.
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            (void)!read(fds[1].fd, &count, sizeof count);
        }
        // One datagram is read per pass; any further datagrams keep the socket readable, so the
        // next poll returns at once.
        if (ready > 0 && (fds[0].revents & POLLIN)) ReceiveOne();
        if (ready > 0 && (fds[0].revents & POLLERR)) {  // a reported send error: clear it, it is soft
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(g_listenSocket, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        const uint32_t now = platform::TickCount();
        // Adoption comes before sending, so a request queued during this pass can go out in this
        // pass's windows.
        AdoptQueued(now);
        SendWindows(now);
        FailTimedOut(now);
        SendKeepAlives(now);
        ++g_stats.passes;
    }

    // Nothing more is handed over; waiting callers are released, nothing else runs.
    std::deque<RequestPtr> queued;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        // Cleared under the lock: UdpSockSend either queued before this swap, and is released
        // below, or sees false and fails at once.
        g_accepting = false;
        queued.swap(g_queue);
    }
    for (RequestPtr& r : queued) ReleaseAtStop(*r);
    for (RequestPtr& r : g_pending) ReleaseAtStop(*r);
    // Destroying the requests zeroes their packets.
    g_pending.clear();
    g_pendingCount = 0;
    g_netThreadRunning = false;
}

void CloseSockets() {
    if (g_listenSocket >= 0) close(g_listenSocket);
    g_listenSocket = -1;
    g_listenPort = 0;
}

// Binds the listen socket in the configured range; the system's errno on failure.
int BindListenSocket() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (g_portCount == 0) {
        local.sin_port = 0;
        if (bind(g_listenSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return errno;
    } else {
        // Starts at a random port in the range and tries each port once, wrapping around; error
        // keeps the last bind's errno. Example: first 8020, count 80 and start 75 try 8095 to
        // 8099, then 8020 to 8094.
        const uint32_t start = StrongRandom32() % g_portCount;
        int error = EADDRINUSE;
        bool bound = false;
        for (uint32_t i = 0; i < g_portCount && !bound; ++i) {
            local.sin_port = htons(uint16_t(g_portFirst + (start + i) % g_portCount));
            bound = bind(g_listenSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
            if (!bound) error = errno;
        }
        if (!bound) return error;
    }
    socklen_t length = sizeof local;
    // With port 0 the system picked the port, so the bound port is read back.
    getsockname(g_listenSocket, reinterpret_cast<sockaddr*>(&local), &length);
    g_listenPort = ntohs(local.sin_port);
    return 0;
}

}  // namespace

void SetListenPortRange(uint16_t first, uint16_t count) {
    g_portFirst = first;
    g_portCount = count;
}

uint16_t GetListenPort() { return g_listenPort; }
bool IsNetThreadRunning() { return g_netThreadRunning; }

uint32_t InitUdpTransport(uint16_t loginServerPort, const char* loginServerAddress, const TransportDispatch& dispatch) {
    // A running transport is shut down first, so init can be repeated.
    if (g_netThread.joinable()) ShutdownUdpTransport();
    g_dispatch = dispatch;
    {
        std::lock_guard<std::mutex> lock(SlotLock());
        for (ServerSlot& s : g_serverSlots) ResetServerSlot(s);
        g_relayActive = false;
    }
    SetSlotAddress(SlotLogin, loginServerPort, loginServerAddress);

    g_listenSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_listenSocket < 0) {
        StoreResultCodeWithText(uint32_t(errno), u"不能创建UDP监听Socket");
        return 1;
    }
    // Created only once; see g_wakeFd.
    if (g_wakeFd < 0) g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_wakeFd < 0) {
        StoreResultCodeWithText(uint32_t(errno), u"不能创建UDP发送Socket");
        CloseSockets();
        return 1;
    }
    uint64_t lateWakes;  // from callers after the last shutdown
    (void)!read(g_wakeFd, &lateWakes, sizeof lateWakes);
    if (const int error = BindListenSocket()) {
        StoreResultCodeWithText(uint32_t(error), u"不能绑定UDP监听端口");
        CloseSockets();
        return 1;
    }

    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        // Set before the thread starts, so a send during start-up is queued and adopted on the
        // thread's first pass.
        g_accepting = true;
    }
    g_netKeepRunning = true;
    // Reset so that the wait below sees the new thread's flag, not one left from an earlier run.
    g_netThreadRunning = false;
    try {
        g_netThread = platform::StartThread("UdpSockListen", [] { UdpSockListen(); });
    } catch (const std::system_error&) {
        {
            std::lock_guard<std::mutex> lock(g_queueLock);
            g_accepting = false;
        }
        StoreResultCodeWithText(GetResultCode(), u"创建UDP监听线程失败");
        CloseSockets();
        return 1;
    }
    while (!g_netThreadRunning) platform::SleepMs(1);
    return 0;
}

uint32_t ShutdownUdpTransport() {
    g_netKeepRunning = false;
    // Wakes the poll so the loop sees the cleared flag at once instead of after its wait.
    WakeNetThread();
    if (g_netThread.joinable()) g_netThread.join();
    g_netThreadId = std::thread::id();
    CloseSockets();
    std::lock_guard<std::mutex> lock(SlotLock());
    g_relayActive = false;
    return 0;
}

void SendFromListenSocket(const uint8_t* data, uint32_t length, const sockaddr_in& to) {
    if (g_listenSocket >= 0) SendDatagram(g_listenSocket, data, length, to);
}

void WakeNetThread() {
    // A write adds to the eventfd's counter, so wakes from many threads merge into one poll
    // return.
    const int fd = g_wakeFd;
    if (fd >= 0) {
        const uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

uint32_t NetRequestsOutstanding() { return g_requestsAlive.load(); }

NetTransportStats GetNetTransportStats() {
    return NetTransportStats{g_stats.passes,     g_stats.received, g_stats.sent,         g_stats.keepAlives,
                             g_stats.matched,    g_stats.unmatched, g_stats.localDropped};
}

uint32_t UdpSockSend(const uint8_t* body, uint32_t userId, uint16_t messageId, uint8_t timeoutClass,
                     uint32_t bodyLength, uint32_t sessionId, uint32_t timeoutMs, uint8_t wait,
                     RequestCallback callback, const uint8_t* requestContext, uint32_t /*ignored*/,
                     const uint8_t* handlerContext) {
    // ClearOwnResult runs first, so a result code from an earlier call does not survive a success.
    ClearOwnResult();
    if (wait && std::this_thread::get_id() == g_netThreadId.load()) {
        StoreResultCode(ResBadArgument);  // it would wait for itself
        return 1;
    }
    auto req = std::make_unique<PendingRequest>();
    // The PendingRequest already exists here; returning destroys it and keeps g_requestsAlive
    // balanced.
    if (bodyLength > kMaxBodySize) {
        SetResultCode(ResBufferTooSmall);
        return 1;
    }
    req->packet.resize(kHeaderSize + bodyLength);
    uint32_t capacity = uint32_t(req->packet.size());
    if (!BuildPacketHeader(body, int32_t(bodyLength), req->packet.data(), &capacity, userId, timeoutClass, messageId,
                           &req->requestId, sessionId)) {
        SetResultCode(ResBufferTooSmall);
        return 1;
    }
    req->messageId = messageId;
    req->slot = GetMessageSlot(messageId);
    req->flags = GetMessageFlags(messageId);
    req->probe = IsProbeMessage(messageId);
    req->timeoutMs = timeoutMs;
    req->createdTick = req->lastSendTick = platform::TickCount();
    // Both context blobs are held as vectors owned by the request, for the handlers and the
    // callback.
    req->handlerContext = CopyContextBlob(handlerContext);
    req->requestContext = CopyContextBlob(requestContext);
    std::shared_ptr<SyncWaiter> waiter;
    // For a waiting call the callback lives in the waiter, so it runs under the waiter's lock and
    // only while the caller is still waiting.
    if (wait) {
        waiter = std::make_shared<SyncWaiter>();
        waiter->callback = callback;
        req->waiter = waiter;
    } else {
        req->callback = callback;
    }
    // Kept because req is moved into the queue below.
    const uint32_t createdTick = req->createdTick;

    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        // After shutdown nothing would adopt the request, so it fails here with ResNetTimeout.
        if (!g_accepting) {
            SetResultCode(ResNetTimeout);
            return 1;
        }
        g_queue.push_back(std::move(req));
    }
    WakeNetThread();
    if (!wait) return 0;

    // The network thread ends the request by its time-out; should it not (it stopped in
    // between), the caller ends it itself a little later.
    std::unique_lock<std::mutex> lock(waiter->mutex);
    while (!waiter->done) {
        waiter->cv.wait_for(lock, std::chrono::milliseconds(50));
        // The caller gives up 1000 ms after the request's own time-out, which covers a thread that
        // stopped before ending the request.
        if (!waiter->done && platform::TicksSince(platform::TickCount(), createdTick) > uint64_t(timeoutMs) + 1000) {
            waiter->done = true;
            waiter->result = 1;
            waiter->state = ResultState{};
            waiter->state.code = ResNetTimeout;
        }
    }
    // A failed result brings the stored state onto the caller's thread, whether it came from the
    // network thread or from the late deadline.
    if (waiter->result != 0) AdoptResultState(waiter->state);
    return waiter->result;
}
