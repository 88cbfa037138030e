/*
 * Builds the requests for logout, for registering the game socket's addresses, for querying other
 * users' addresses and for exchanging stream blocks and peers, and handles their replies. Each
 * request copies shared state into a body, taking the network lock where it reads shared state,
 * and hands it to SendRequest with a handler context blob whose first u32 is its own length. The
 * handlers read that blob back to learn what was asked. The peer exchange uses two shared tables:
 * g_peerTable, which holds viewers with their highest block (topIndex), and g_deadPeers, a ring of
 * peers whose exchange failed or timed out. Later merges skip a dead peer for as long as it stays
 * in the ring. Only exchanges for the stream in g_currentStreamId change either table.
 */
#include "net/PeerMessages.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "net/Fields.h"
#include "net/GameSocket.h"
#include "net/MessageHandlers.h"
#include "net/Packet.h"
#include "net/PingMessage.h"
#include "net/ReplyRecords.h"
#include "net/ResultCode.h"
#include "net/StreamDataStore.h"

namespace {

// Largest exchange body: the 9-byte address prefix, the 16-byte stream id, a u32 block index, a
// u32 row count and up to kMaxExchangeRows rows; NetExchangePeers sends only the rows it fills.
constexpr uint32_t kExchangeBodyMax = kPeerPrefixSize + 16 + 4 + 4 + kMaxExchangeRows * kPeerEntryWireSize;

// Linear search for the first row with this address and port; nullptr when there is none.
PeerEntry* FindPeer(PeerEntry* table, uint32_t count, uint32_t address, uint32_t port) {
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].address == address && table[i].port == port) return &table[i];
    return nullptr;
}

bool IsCurrentStream(const uint8_t* streamId) { return std::memcmp(streamId, g_currentStreamId, 16) == 0; }

// Decoded form of the exchange context blob {u32 length 28, u32 address, u32 port, 16-byte stream
// id} that NetExchangePeers attaches to its request.
struct ExchangeContext {
    uint32_t address = 0;
    uint32_t port = 0;
    uint8_t streamId[16] = {};
};

bool ReadExchangeContext(const uint8_t* context, ExchangeContext& out) {
    // A null blob, or one whose length field is below 28, fails; the exchange handlers then change
    // nothing.
    if (!context || GetU32(context) < kExchangeContextSize) return false;
    out.address = GetU32(context + 4);
    out.port = GetU32(context + 8);
    std::memcpy(out.streamId, context + 12, 16);
    return true;
}

}  // namespace

bool IsDeadPeer(uint32_t address, uint32_t port) {
    return FindPeer(g_deadPeers, g_deadPeerCount, address, port) != nullptr;
}

void MergePeerRows(const PeerEntry* rows, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const PeerEntry& row = rows[i];
        if (IsDeadPeer(row.address, row.port)) continue;
        if (PeerEntry* known = FindPeer(g_peerTable, g_peerCount, row.address, row.port)) {
            // topIndex only ever rises here; a row repeated within `rows` is appended once and
            // afterwards treated as known.
            if (row.topIndex > known->topIndex) known->topIndex = row.topIndex;
        } else if (g_peerCount < kMaxPeers) {
            g_peerTable[g_peerCount++] = row;
        }
    }
}

uint32_t NetLogout(uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                   int32_t timeoutMs) {
    return SendRequest(MsgLogout, 0, nullptr, wait, callback, context, reserved, nullptr, timeoutMs);
}

uint32_t NetRegisterGameAddress(uint8_t wait, RequestCallback callback, const uint8_t* context,
                                uint32_t reserved, int32_t timeoutMs) {
    if (!IsGameSocketOpen()) {
        SetResultCode(ResBadUdpSocket);
        return 1;
    }
    uint8_t body[8 + 4 * kMaxLocalAddresses];
    // Copied under the lock so that port, count and addresses come from one snapshot of
    // g_ownGameEndpoint.
    LockNet();
    // Capping the count keeps the body inside its array; with two local addresses the body is 8 +
    // 4*2 = 16 bytes: port, count, then the raw address bytes.
    const uint32_t count = std::min<uint32_t>(g_ownGameEndpoint.addressCount, kMaxLocalAddresses);
    PutU32(body, int32_t(g_ownGameEndpoint.gamePort));
    PutU32(body + 4, int32_t(count));
    for (uint32_t i = 0; i < count; ++i) std::memcpy(body + 8 + 4 * i, &g_ownGameEndpoint.localAddresses[i], 4);
    UnlockNet();
    return SendRequest(MsgRegisterGameAddress, 8 + 4 * count, body, wait, callback, context, reserved, nullptr,
                       timeoutMs);
}

uint32_t NetUnregisterGameAddress(uint8_t wait, RequestCallback callback, const uint8_t* context,
                                  uint32_t reserved, int32_t timeoutMs) {
    // SendRequest's result is discarded, so a failed send is not reported to the caller.
    SendRequest(MsgUnregisterGameAddress, 0, nullptr, wait, callback, context, reserved, nullptr, timeoutMs);
    return 0;
}

uint32_t NetQueryPeerAddresses(uint32_t count, const uint32_t* userIds, uint8_t wait, RequestCallback callback,
                               const uint8_t* context, uint32_t reserved, int32_t timeoutMs) {
    // A count without an id array is sent as an empty query rather than read through a null
    // pointer.
    if (count && !userIds) count = 0;
    // Keeps the body {u32 count, count u32 ids} within kMaxBodySize: (32749 - 4) / 4 = 8186 ids
    // give 4 + 32744 = 32748 bytes, while one more id would need 32752.
    if (count > (kMaxBodySize - 4) / 4) {
        SetResultCode(ResBufferTooSmall);
        return 1;
    }
    std::vector<uint8_t> body(4 + 4 * size_t(count));
    PutU32(body.data(), int32_t(count));
    for (uint32_t i = 0; i < count; ++i) PutU32(body.data() + 4 + 4 * i, int32_t(userIds[i]));
    // The handler keeps the rows of the users asked: the query is its context.
    const std::vector<uint8_t> asked = MakeContextBlob(body.data(), uint32_t(body.size()));
    return SendRequest(MsgPeerAddresses, uint32_t(body.size()), body.data(), wait, callback, context, reserved,
                       asked.data(), timeoutMs);
}

uint32_t NetExchangePeers(uint32_t address, uint32_t port, const uint8_t* streamId, uint32_t blockIndex,
                          uint8_t wait, RequestCallback callback, const uint8_t* context, uint32_t reserved,
                          int32_t timeoutMs) {
    // A null stream id is sent, and stored in the context, as sixteen zero bytes.
    uint8_t id[16] = {};
    if (streamId) std::memcpy(id, streamId, 16);
    uint8_t body[kExchangeBodyMax];
    // Body layout: the prefix at 0, the stream id at 9, the block index at 25, the row count at 29
    // and the rows from 33.
    PutPeerAddress(body, sizeof body, address, port, 1);
    std::memcpy(body + kPeerPrefixSize, id, 16);
    PutU32(body + kPeerPrefixSize + 16, int32_t(blockIndex));
    uint8_t* rows = body + kPeerPrefixSize + 24;
    uint32_t n = 0;
    LockNet();
    // Rows are offered only when the stream is the one watched and the target is already in
    // g_peerTable; otherwise n stays 0 and the body ends after the count.
    const PeerEntry* target = IsCurrentStream(id) ? FindPeer(g_peerTable, g_peerCount, address, port) : nullptr;
    if (target) {
        const int32_t targetTop = target->topIndex;
        for (uint32_t i = 0; i < g_peerCount && i < kMaxPeers && n < kMaxExchangeRows; ++i) {
            const PeerEntry& row = g_peerTable[i];
            // Only peers ahead of the target are offered: for a target with topIndex 5, rows with
            // topIndex 6 and up are sent, at most kMaxExchangeRows of them.
            if (row.topIndex <= targetTop) continue;
            uint8_t* r = rows + n++ * kPeerEntryWireSize;
            std::memcpy(r, &row.address, 4);
            PutU32(r + 4, int32_t(row.port));
            PutU32(r + 8, row.topIndex);
        }
    }
    UnlockNet();
    // The count is written last because it is known only after the scan.
    PutU32(body + kPeerPrefixSize + 20, int32_t(n));

    // The context repeats address, port and stream id so that the reply, failure and time-out
    // handlers can find the peer; its layout must match ReadExchangeContext.
    uint8_t ctx[4 + kExchangeContextSize];
    PutU32(ctx, kExchangeContextSize);
    PutU32(ctx + 4, int32_t(address));
    PutU32(ctx + 8, int32_t(port));
    std::memcpy(ctx + 12, id, 16);
    return SendRequest(MsgPeerExchange, kPeerPrefixSize + 24 + n * kPeerEntryWireSize, body, wait, callback,
                       context, reserved, ctx, timeoutMs);
}

void DisableLoginSlot() { EnableServerSlot(SlotLogin, 0); }

void DropPeer(const uint8_t* handlerContext) {
    ExchangeContext c;
    if (!ReadExchangeContext(handlerContext, c) || !IsCurrentStream(c.streamId)) return;
    for (uint32_t i = 0; i < g_peerCount; ++i)
        if (g_peerTable[i].address == c.address && g_peerTable[i].port == c.port) {
            // Swaps the last row into the gap, so the table's order is not kept.
            g_peerTable[i] = g_peerTable[--g_peerCount];
            break;
        }
    // A peer already in the dead ring is not added twice.
    if (IsDeadPeer(c.address, c.port)) return;
    const PeerEntry dead{c.address, c.port, -1};
    // The ring fills first; after that, entries are overwritten round-robin from g_deadPeerPos, so
    // the oldest dead peer is forgotten and may be merged again.
    if (g_deadPeerCount < kMaxPeers) {
        g_deadPeers[g_deadPeerCount++] = dead;
    } else {
        g_deadPeers[g_deadPeerPos] = dead;
        g_deadPeerPos = (g_deadPeerPos + 1) % kMaxPeers;
    }
}

// ---- Handlers.

void OnLogoutReply(const uint8_t*, uint32_t, const uint8_t*) {
    // Only a reply clears the session id; failure and time-out keep it and just turn the login
    // slot off.
    g_sessionId = -1;
    DisableLoginSlot();
}
void OnLogoutFailed(uint32_t, const uint8_t*) { DisableLoginSlot(); }
void OnLogoutTimeout(const uint8_t*) { DisableLoginSlot(); }

void OnGameAddressReply(const uint8_t* body, uint32_t bodyLength, const uint8_t*) {
    // The reply is {u32 public port, 4 raw address bytes}; when the reader runs short, the
    // endpoint is left unchanged.
    BodyReader r(body, bodyLength);
    uint32_t port = 0, address = 0;
    r.U32(port);
    r.Bytes(&address, 4);
    if (!r.ok()) return;
    g_ownGameEndpoint.publicPort = port;
    g_ownGameEndpoint.publicAddress = address;
}

void OnPeerAddressesReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    // The users the query asked for ({u32 k, k u32 ids}); without a context, any.
    std::set<uint32_t> asked;
    // A null handler context means there is no query to check against, so every row is accepted.
    const bool onlyAsked = handlerContext != nullptr;
    if (onlyAsked) {
        // Reading the asked ids stops at the end of the context, even if k claims more.
        BodyReader q(handlerContext + 4, GetU32(handlerContext));
        uint32_t k = 0, id = 0;
        q.U32(k);
        for (uint32_t i = 0; i < k && q.U32(id); ++i) asked.insert(id);
    }
    BodyReader r(body, bodyLength);
    uint32_t n = 0;
    if (!r.U32(n)) return;
    for (uint32_t i = 0; i < n; ++i) {
        GameEndpoint e{};
        uint32_t count = 0;
        r.U32(e.userId);
        r.U32(e.publicPort);
        r.Bytes(&e.publicAddress, 4);
        r.U32(e.gamePort);
        r.U32(count);
        // A malformed row ends parsing, but rows stored before it stay.
        if (!r.ok()) return;
        // Addresses beyond the four kept are passed over, so the next row reads right.
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t a = 0;
            if (!r.Bytes(&a, 4)) return;
            if (k < kMaxLocalAddresses) e.localAddresses[k] = a;
        }
        // With count 6, six addresses are read, four are stored and addressCount is 4.
        e.addressCount = std::min<uint32_t>(count, kMaxLocalAddresses);
        if (onlyAsked && !asked.count(e.userId)) continue;
        // Indexing creates the entry for a new user; localAddresses past addressCount keep their
        // earlier values.
        GameEndpoint& known = g_peerEndpoints[e.userId];
        known.userId = e.userId;
        known.publicAddress = e.publicAddress;
        known.publicPort = e.publicPort;
        known.gamePort = e.gamePort;
        known.addressCount = e.addressCount;
        std::memcpy(known.localAddresses, e.localAddresses, 4 * e.addressCount);
    }
}

void OnPeerExchangeReply(const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext) {
    ExchangeContext c;
    // Without an exchange context nothing changes, not even the reply globals.
    if (!ReadExchangeContext(handlerContext, c)) return;
    std::memcpy(g_peerReplyStreamId, c.streamId, 16);
    BodyReader r(body, bodyLength);
    // The reply opens with the 9-byte address prefix, followed by a stream block, a u32 row count
    // and the rows.
    r.Skip(kPeerPrefixSize);
    size_t used = 0;
    const bool blockRead = r.ok() && DecodeStreamBlock(r.Here(), r.Left(), &g_peerReplyBlock, &used) == 0;
    // A block that does not decode, that carries index 0xFFFFFFFF or that is empty is replaced by
    // all 0xFF bytes, so its index reads 0xFFFFFFFF and marks that there is no block.
    if (!blockRead || g_peerReplyBlock.index == 0xFFFFFFFFu || g_peerReplyBlock.length == 0)
        std::memset(&g_peerReplyBlock, 0xFF, sizeof g_peerReplyBlock);
    r.Skip(blockRead ? uint32_t(used) : r.Left() + 1);  // no rows after a cut block

    // Every reply takes the next ring slot, even one with no block, so the ring holds the last
    // kPeerBlockRingSlots replies.
    PeerBlockSlot& slot = g_peerBlockRing[g_peerBlockRingPos];
    std::memcpy(slot.streamId, c.streamId, 16);
    slot.block = g_peerReplyBlock;
    g_peerBlockRingPos = (g_peerBlockRingPos + 1) % kPeerBlockRingSlots;
    // The block is stored under its own stream id whether or not that stream is the one watched.
    if (g_peerReplyBlock.index != 0xFFFFFFFFu)
        AppendStreamData(c.streamId, g_peerReplyBlock.index, g_peerReplyBlock.length, g_peerReplyBlock.data);

    uint32_t n = 0;
    // Cleared before the count is read, so a reply without rows leaves an empty list.
    g_peerReplyCount = 0;
    if (!r.U32(n)) return;
    // At most kMaxPeers rows are decoded, and the list ends at the first row that fails.
    n = std::min<uint32_t>(n, kMaxPeers);
    for (uint32_t i = 0; i < n; ++i) {
        size_t rowLength = 0;
        if (DecodePeerEntry(r.Here(), r.Left(), &g_peerReplyList[i], &rowLength) != 0) break;
        r.Skip(uint32_t(rowLength));
        g_peerReplyCount = i + 1;
    }
    // A first row with address 0 and port 0 stands for the answering peer itself, which the probe
    // answer writes that way; it is replaced by the address and port the request went to.
    if (g_peerReplyCount >= 1 && g_peerReplyList[0].address == 0 && g_peerReplyList[0].port == 0) {
        g_peerReplyList[0].address = c.address;
        g_peerReplyList[0].port = c.port;
    }
    // Rows enter g_peerTable only for the watched stream.
    if (IsCurrentStream(c.streamId)) MergePeerRows(g_peerReplyList, g_peerReplyCount);
}

// A failed or timed-out exchange removes the peer from the table and marks it dead.
void OnPeerExchangeFailed(uint32_t, const uint8_t* handlerContext) { DropPeer(handlerContext); }
void OnPeerExchangeTimeout(const uint8_t* handlerContext) { DropPeer(handlerContext); }
