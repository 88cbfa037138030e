// Pieces shared by the peer, stream and instant-message tests.
#pragma once
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "net/Fields.h"
#include "net/PeerMessages.h"
#include "net/ReplyRecords.h"
#include "net/StreamDataStore.h"

namespace peertest {

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Bytes seed through seed + 15, wrapping past 255: seed 250 gives 250 to 255, then 0 to 9.
inline std::vector<uint8_t> StreamIdOf(uint8_t seed) {
    std::vector<uint8_t> id(16);
    for (int i = 0; i < 16; ++i) id[i] = uint8_t(seed + i);
    return id;
}

// Peer table, dead list, reply records, ring and store as a fresh watch has them.
inline void ClearPeerState() {
    // Everything is reset inside one LockNet/UnlockNet pair, so any holder of the lock sees either
    // the old state or the cleared one.
    LockNet();
    g_peerCount = g_deadPeerCount = g_deadPeerPos = g_peerReplyCount = g_peerBlockRingPos = 0;
    std::memset(g_peerTable, 0, sizeof g_peerTable);
    std::memset(g_deadPeers, 0, sizeof g_deadPeers);
    std::memset(g_currentStreamId, 0, sizeof g_currentStreamId);
    std::memset(g_peerReplyStreamId, 0, sizeof g_peerReplyStreamId);
    std::memset(&g_peerReplyBlock, 0, sizeof g_peerReplyBlock);
    g_ownGameEndpoint = GameEndpoint{};
    g_peerEndpoints.clear();
    ClearStreamData();
    UnlockNet();
}

inline void SetCurrentStream(const std::vector<uint8_t>& id) {
    LockNet();
    std::memcpy(g_currentStreamId, id.data(), 16);
    UnlockNet();
}

inline void AddPeer(uint32_t address, uint32_t port, int32_t top) {
    LockNet();
    // Appends at g_peerCount and increments it, so the new peer is counted at once.
    g_peerTable[g_peerCount++] = PeerEntry{address, port, top};
    UnlockNet();
}

// The exchange context {28, address, port, stream id}.
inline std::vector<uint8_t> ExchangeContext(uint32_t address, uint32_t port, const std::vector<uint8_t>& stream) {
    // A 4-byte length prefix, then address at 4, port at 8 and the 16-byte stream id at 12.
    // `stream` must hold at least 16 bytes.
    std::vector<uint8_t> c(4 + kExchangeContextSize);
    PutU32(c.data(), kExchangeContextSize);
    PutU32(c.data() + 4, int32_t(address));
    PutU32(c.data() + 8, int32_t(port));
    std::memcpy(c.data() + 12, stream.data(), 16);
    return c;
}

}  // namespace peertest
