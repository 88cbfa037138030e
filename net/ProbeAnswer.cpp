/*
 * Answers the pings and peer exchanges that other clients send to the listen socket. AnswerProbe
 * checks the message id and the minimum length, then asks MayAnswer whether the fixed-window
 * limits, per sender address and in all, still allow a reply. It builds the answer data and passes
 * it to SendAnswer, which frames it as one compressed section with a probe-reply prefix. A ping
 * answer echoes the first four bytes of the data. An exchange answer is built under the network
 * lock: it carries the requested block when it is held and rows of peers further along the stream,
 * and it may merge the sender's offered rows into g_peerTable.
 */
#include "net/ProbeAnswer.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "net/Fields.h"
#include "net/NetLock.h"
#include "net/Packet.h"
#include "net/PeerMessages.h"
#include "net/ReplyRecords.h"
#include "net/StreamDataStore.h"
#include "net/UdpTransport.h"
#include "platform/Clock.h"

namespace {

// Room for the header and body of one answer, so bodies above 32766 - 19 = 32747 bytes are not
// sent.
constexpr uint32_t kReplyCapacity = 32766;  // header and body
// Bounds the size of g_senders; MayAnswer refuses new senders beyond it.
constexpr size_t kMaxTrackedSenders = 4096;

// Fixed windows per sender address and in all. Only the network thread uses them.
struct Window {
    uint32_t start = 0;
    uint32_t count = 0;
};
std::unordered_map<uint32_t, Window> g_senders;
Window g_all;
bool g_limitsStarted = false;

bool TakeAnswer(Window& w, uint32_t now, uint32_t limit) {
    // A window restarts once kProbeAnswerWindowMs have passed since its start; within a window,
    // answers past `limit` are refused, so with a limit of 2 the third answer waits for the next
    // window.
    if (platform::TicksSince(now, w.start) >= kProbeAnswerWindowMs) {
        w.start = now;
        w.count = 0;
    }
    if (w.count >= limit) return false;
    ++w.count;
    return true;
}

// True when one more answer to this sender keeps both limits.
bool MayAnswer(const sockaddr_in& sender) {
    const uint32_t now = platform::TickCount();
    // The overall window starts at the first probe, not at tick 0.
    if (!g_limitsStarted) {
        g_all.start = now;
        g_limitsStarted = true;
    }
    // When the map is full, senders whose window has run out are dropped first.
    if (g_senders.size() >= kMaxTrackedSenders)
        for (auto it = g_senders.begin(); it != g_senders.end();)
            it = platform::TicksSince(now, it->second.start) >= kProbeAnswerWindowMs ? g_senders.erase(it)
                                                                                    : std::next(it);
    const auto found = g_senders.find(sender.sin_addr.s_addr);
    // A new sender is refused while the map is still full, so the map never holds more than
    // kMaxTrackedSenders entries.
    if (found == g_senders.end() && g_senders.size() >= kMaxTrackedSenders) return false;
    // Indexing inserts a zeroed window for a new sender, which is then started now.
    Window& own = found != g_senders.end() ? found->second : g_senders[sender.sin_addr.s_addr];
    if (found == g_senders.end()) own.start = now;
    // Checked before counting, so a refused sender does not use up the common budget.
    if (platform::TicksSince(now, own.start) < kProbeAnswerWindowMs && own.count >= kProbeAnswersPerSender)
        return false;
    if (!TakeAnswer(g_all, now, kProbeAnswersInAll)) return false;
    // The sender's own count is taken only after the overall count succeeds.
    return TakeAnswer(own, now, kProbeAnswersPerSender);
}

void SendAnswer(const sockaddr_in& to, const std::vector<uint8_t>& data, uint32_t userId, uint8_t timeoutClass,
                uint16_t messageId, uint32_t requestId) {
    std::vector<uint8_t> body(kProbePrefixSize + data.size());
    // Ends in 2, so the requester never reads the answer as a new request.
    PutU32(body.data(), 0);
    PutU32(body.data() + 4, 0);
    body[8] = ProbeReply;
    if (!data.empty()) std::memcpy(body.data() + kProbePrefixSize, data.data(), data.size());
    // A body that would not fit the packet buffer is dropped without an answer.
    if (body.size() + kHeaderSize > kReplyCapacity) return;

    // Static buffers are reused for every answer.
    static uint8_t packet[kReplyCapacity];
    uint32_t capacity = kReplyCapacity, drawnId = 0;
    if (!BuildPacketHeader(body.data(), int32_t(body.size()), packet, &capacity, userId, timeoutClass, messageId,
                           &drawnId, 0))
        return;
    // The id drawn by BuildPacketHeader is replaced by the requester's own, so the answer matches
    // its pending request; the slot sequence is zeroed.
    PutU32(packet + kOffRequestId, int32_t(requestId));
    PutU32(packet + kOffSlotSequence, 0);
    static uint8_t out[kMaxDatagramSize];
    uint32_t used = 0;
    // One section alone, with no relay tail, flags byte or check word, which is how a probe reply
    // is framed.
    if (!AppendSection(packet, capacity, out, kMaxDatagramSize, &used)) return;
    SendFromListenSocket(out, used, to);
}

bool SameEndpointAs(const PeerEntry& row, const sockaddr_in& sender) {
    // Table ports are in host order, so the sender's port is converted before comparing.
    return row.address == sender.sin_addr.s_addr && row.port == ntohs(sender.sin_port);
}

// Appends one row: the raw address bytes, then port and value as u32.
void PutRow(std::vector<uint8_t>& out, uint32_t address, uint32_t port, uint32_t value) {
    const size_t at = out.size();
    out.resize(at + kPeerEntryWireSize);
    std::memcpy(out.data() + at, &address, 4);
    PutU32(out.data() + at + 4, int32_t(port));
    PutU32(out.data() + at + 8, int32_t(value));
}

// The answer data of a peer exchange; empty when there is nothing to answer.
std::vector<uint8_t> ExchangeAnswer(const sockaddr_in& sender, const uint8_t* data, uint32_t length) {
    // The data is {16-byte stream id, u32 block, u32 count, rows}; AnswerProbe guarantees at least
    // 20 bytes.
    const uint8_t* streamId = data;
    const uint32_t block = GetU32(data + 16);
    const bool current = std::memcmp(streamId, g_currentStreamId, 16) == 0;

    // Offered rows are merged only for the watched stream and only from a sender already in
    // g_peerTable.
    if (length > 20 && current) {
        BodyReader r(data + 20, length - 20);
        uint32_t n = 0;
        r.U32(n);
        PeerEntry rows[kMaxProbeReplyRows];
        uint32_t count = 0;
        // Decoding stops at kMaxProbeReplyRows, at the claimed count or at the first bad row.
        while (r.ok() && count < std::min<uint32_t>(n, kMaxProbeReplyRows)) {
            size_t used = 0;
            if (DecodePeerEntry(r.Here(), r.Left(), &rows[count], &used) != 0) break;
            r.Skip(uint32_t(used));
            ++count;
        }
        bool known = false;
        for (uint32_t i = 0; i < g_peerCount && !known; ++i) known = SameEndpointAs(g_peerTable[i], sender);
        if (known) MergePeerRows(rows, count);
    }

    // Answer layout: {u32 block index or -1, u32 length, block bytes, u32 row count, rows}.
    std::vector<uint8_t> out(8);
    static uint8_t blockData[kMaxProbeBlockBytes];
    uint32_t blockLength = kMaxProbeBlockBytes;
    const bool held = ReadStreamData(streamId, block, &blockLength, blockData);
    if (held) {
        PutU32(out.data(), int32_t(block));
        PutU32(out.data() + 4, int32_t(blockLength));
        out.insert(out.end(), blockData, blockData + blockLength);
    } else {
        PutU32(out.data(), -1);
        PutU32(out.data() + 4, 0);
    }
    const size_t countAt = out.size();
    out.resize(countAt + 4);
    uint32_t k = 0;
    int32_t top = -1;
    if (GetStreamDataTop(streamId, &top)) {
        // A first row with address 0 and port 0 gives this client's own top block; the requester
        // replaces it with the address it asked.
        PutRow(out, 0, 0, uint32_t(top));
        ++k;
    }
    if (current) {
        for (uint32_t i = 0; i < g_peerCount && k < kMaxProbeReplyRows; ++i) {
            const int32_t d = g_peerTable[i].topIndex;
            // First pass: peers whose topIndex lies above the requested block and below 60.
            if (int32_t(block) < d && d < 60) {
                PutRow(out, g_peerTable[i].address, g_peerTable[i].port, uint32_t(d));
                ++k;
            }
        }
        // When the first pass gives fewer than two rows, peers more than one block ahead are
        // added.
        if (k < 2)
            for (uint32_t i = 0; i < g_peerCount && k < kMaxProbeReplyRows; ++i) {
                const int32_t d = g_peerTable[i].topIndex;
                // Widened to 64 bits so that block + 1 cannot overflow: block 0x7FFFFFFF gives
                // 2147483648, and no peer qualifies.
                if (int64_t(d) > int64_t(int32_t(block)) + 1) {
                    PutRow(out, g_peerTable[i].address, g_peerTable[i].port, uint32_t(d));
                    ++k;
                }
            }
    }
    PutU32(out.data() + countAt, int32_t(k));
    // With no block and no rows the answer is empty, and nothing is sent.
    if (k == 0 && !held) out.clear();
    return out;
}

}  // namespace

void ResetProbeAnswerLimits() {
    g_senders.clear();
    g_all = Window{};
    g_limitsStarted = false;
}

void AnswerProbe(const sockaddr_in& sender, const uint8_t* data, int32_t length, uint32_t userId,
                 uint8_t timeoutClass, uint16_t messageId, uint32_t requestId, uint32_t /*sessionId*/) {
    // A null or negative-length probe is ignored.
    if (!data || length < 0) return;
    std::vector<uint8_t> answer;
    if (messageId == MsgPing) {
        // Length checks come before MayAnswer, so malformed probes use up no answer budget.
        if (length < 4) return;
        if (!MayAnswer(sender)) return;
        answer.assign(data, data + 4);
    } else if (messageId == MsgPeerExchange) {
        if (length < 20) return;
        if (!MayAnswer(sender)) return;
        // The lock covers g_peerTable, the stream data and MergePeerRows, which expects its caller
        // to hold it.
        LockNet();
        answer = ExchangeAnswer(sender, data, uint32_t(length));
        UnlockNet();
        if (answer.empty()) return;
    } else {
        // Any other message id gets no answer.
        return;
    }
    SendAnswer(sender, answer, userId, timeoutClass, messageId, requestId);
}
