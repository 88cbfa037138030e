// Logout, game addresses and the peer exchange's request and reply handling.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/GameSocket.h"
#include "net/MessageHandlers.h"
#include "net/PeerMessages.h"
#include "stubs/platform-server/PeerHandlers.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/WireBytes.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;
using namespace peertest;

// Packs the four dotted parts into a host-order word and converts it with htonl, so Ip(127, 0, 0,
// 9) yields 0x7F000009 in network byte order, the form the peer table and replies compare against.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return htonl(uint32_t(a) << 24 | b << 16 | c << 8 | d); }

// Calls the reply and failure handlers directly, with no socket involved. Only `stream` is made
// current, but both `stream` and `other` get a data store, so a reply for either stream has
// somewhere to put its block.
class PeerReplies : public ::testing::Test {
protected:
    void SetUp() override {
        ClearPeerState();
        SetCurrentStream(stream);
        OpenStreamData(stream.data());
        OpenStreamData(other.data());
    }
    void TearDown() override { ClearPeerState(); }
    // An exchange reply body: prefix, block, rows.
    static WireBytes Reply(uint32_t index, const std::vector<uint8_t>& block, const std::vector<PeerEntry>& rows) {
        WireBytes w;
        // The nine-byte prefix is zero-filled. The block index and block length follow it, then
        // the raw block bytes, then a row count and 12-byte rows of address, port and top index.
        w.fill(9, 0).u32(index).u32(uint32_t(block.size()));
        for (uint8_t b : block) w.u8(b);
        w.u32(uint32_t(rows.size()));
        for (const PeerEntry& r : rows) w.u32(r.address).u32(r.port).u32(uint32_t(r.topIndex));
        return w;
    }
    // Id 1 is the current stream and id 50 is not. Tests that use `other` check which effects of a
    // reply are kept to the current stream.
    std::vector<uint8_t> stream = StreamIdOf(1), other = StreamIdOf(50);
    uint32_t peerAddress = Ip(127, 0, 0, 9);
};

// Index 0xFFFFFFFF marks a reply without a block. The two block bytes sent with it must not be
// kept: the reply block stays all 0xFF bytes and the stream's top stays -1. The ring position
// still moves on by one, and the reply's stream id is still recorded.
TEST_F(PeerReplies, ABlockOfIndexMinusOneIsNoBlock) {
    const auto ctx = ExchangeContext(peerAddress, 3000, stream);
    OnPeerExchangeReply(Reply(0xFFFFFFFFu, {1, 2}, {}).data(), uint32_t(Reply(0xFFFFFFFFu, {1, 2}, {}).size()),
                        ctx.data());
    const auto* raw = reinterpret_cast<const uint8_t*>(&g_peerReplyBlock);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof g_peerReplyBlock, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(g_peerBlockRingPos, 1u);
    int32_t top = 0;
    ASSERT_TRUE(GetStreamDataTop(stream.data(), &top));
    EXPECT_EQ(top, -1);
    EXPECT_EQ(std::memcmp(g_peerReplyStreamId, stream.data(), 16), 0);
}

TEST_F(PeerReplies, TheAnsweringPeerIsTheRowOfZeros) {
    AddPeer(peerAddress, 3000, 10);
    AddPeer(Ip(127, 0, 0, 8), 3001, 40);
    const auto ctx = ExchangeContext(peerAddress, 3000, stream);
    const WireBytes w = Reply(12, {5, 6, 7}, {{0, 0, 57}, {Ip(127, 0, 0, 8), 3001, 30}, {Ip(127, 0, 0, 7), 3002, 2}});
    OnPeerExchangeReply(w.data(), uint32_t(w.size()), ctx.data());
    ASSERT_EQ(g_peerReplyCount, 3u);
    EXPECT_EQ(g_peerReplyList[0].address, peerAddress);
    EXPECT_EQ(g_peerReplyList[0].port, 3000u);
    EXPECT_EQ(g_peerReplyBlock.index, 12u);
    EXPECT_EQ(g_peerBlockRing[0].block.length, 3u);
    uint8_t block[8];
    uint32_t length = sizeof block;
    // The three-byte block at index 12 must be readable back from the stream's store, not only
    // from the reply buffers.
    ASSERT_TRUE(ReadStreamData(stream.data(), 12, &length, block));
    EXPECT_EQ(length, 3u);
    ASSERT_EQ(g_peerCount, 3u);
    EXPECT_EQ(g_peerTable[0].topIndex, 57);  // raised
    EXPECT_EQ(g_peerTable[1].topIndex, 40);  // not lowered
    EXPECT_EQ(g_peerTable[2].address, Ip(127, 0, 0, 7));
}

// A viewer answering with blocks at the indexes it likes cannot grow the store past what a
// match holds, nor raise its top there.
TEST_F(PeerReplies, BlocksBeyondAMatchAreNotStored) {
    // Each reply carries a full-size block, so only the index decides whether it is stored.
    const auto ctx = ExchangeContext(peerAddress, 3000, stream);
    const std::vector<uint8_t> block(kStreamBlockBytes, 0xAB);
    for (uint32_t index : {396942081u, kStreamMaxSegments, 0x7FFFFFFFu}) {
        const WireBytes w = Reply(index, block, {});
        OnPeerExchangeReply(w.data(), uint32_t(w.size()), ctx.data());
    }
    // The indexes start at kStreamMaxSegments and only grow (i = 1 gives kStreamMaxSegments +
    // 7919). None of them may leave an entry or move the top.
    for (uint32_t i = 0; i < 2000; ++i) {
        const WireBytes w = Reply(kStreamMaxSegments + i * 7919, block, {});
        OnPeerExchangeReply(w.data(), uint32_t(w.size()), ctx.data());
    }
    int32_t top = 0;
    ASSERT_TRUE(GetStreamDataTop(stream.data(), &top));
    EXPECT_EQ(top, -1);
    // One below the limit is the highest index accepted; the top then becomes exactly
    // kStreamMaxSegments - 1.
    const WireBytes fine = Reply(kStreamMaxSegments - 1, block, {});
    OnPeerExchangeReply(fine.data(), uint32_t(fine.size()), ctx.data());
    ASSERT_TRUE(GetStreamDataTop(stream.data(), &top));
    EXPECT_EQ(top, int32_t(kStreamMaxSegments - 1));
    StreamId key;
    std::copy(stream.begin(), stream.end(), key.begin());
    // A single block in the store shows that none of the 2003 refused replies created an entry on
    // the side.
    EXPECT_EQ(g_streamDataStore.at(key).blocks.size(), 1u);
}

// A reply for a stream that is not current still fills the block ring, that stream's store and the
// reply list. It leaves the peer table empty, because only the current stream's peers are merged.
TEST_F(PeerReplies, AnotherStreamFillsRingAndStoreButNotTheTable) {
    const auto ctx = ExchangeContext(peerAddress, 3000, other);
    const WireBytes w = Reply(3, {1}, {{0, 0, 3}, {Ip(127, 0, 0, 7), 3002, 2}});
    OnPeerExchangeReply(w.data(), uint32_t(w.size()), ctx.data());
    EXPECT_EQ(g_peerBlockRingPos, 1u);
    EXPECT_EQ(std::memcmp(g_peerBlockRing[0].streamId, other.data(), 16), 0);
    uint32_t length = 4;
    // No buffer is passed, so the call only tells whether index 3 is now held.
    EXPECT_TRUE(ReadStreamData(other.data(), 3, &length, nullptr));
    EXPECT_EQ(g_peerReplyCount, 2u);
    EXPECT_EQ(g_peerCount, 0u);
}

// Failures alternate between a timeout (odd i) and a failure code (even i), and each one removes
// the peer it names from the table. The dead ring holds 200 entries, so the 201st (port 5200)
// wraps into slot 0 and leaves the position at 1.
TEST_F(PeerReplies, FailedPeersGoIntoARingOfTwoHundred) {
    for (uint32_t i = 0; i < 201; ++i) {
        AddPeer(peerAddress, 5000 + i, 1);
        const auto ctx = ExchangeContext(peerAddress, 5000 + i, stream);
        (i % 2 ? OnPeerExchangeTimeout(ctx.data()) : OnPeerExchangeFailed(0xF101, ctx.data()));
    }
    EXPECT_EQ(g_peerCount, 0u);
    EXPECT_EQ(g_deadPeerCount, 200u);
    EXPECT_EQ(g_deadPeers[0].port, 5200u);  // the oldest overwritten
    EXPECT_EQ(g_deadPeers[0].topIndex, -1);
    EXPECT_EQ(g_deadPeerPos, 1u);
    // A dead peer offered again is not merged; a failure for another stream drops nothing.
    const WireBytes w = Reply(0xFFFFFFFFu, {}, {{peerAddress, 5100, 9}});
    const auto ctx = ExchangeContext(peerAddress, 6000, stream);
    OnPeerExchangeReply(w.data(), uint32_t(w.size()), ctx.data());
    EXPECT_EQ(g_peerCount, 0u);
    AddPeer(peerAddress, 6000, 1);
    // The context names `other`, which is not the current stream. The timeout therefore must not
    // remove the 6000 entry from the table.
    OnPeerExchangeTimeout(ExchangeContext(peerAddress, 6000, other).data());
    EXPECT_EQ(g_peerCount, 1u);
}

// Each address row is a user id, public port, public address, game port, address count and then
// that many local addresses. User 31 sends six local addresses but only four are kept.
TEST_F(PeerReplies, PeerAddressesKeepFourAddressesAndReadOnInPlace) {
    WireBytes w;
    w.u32(2);
    w.u32(31).u32(4000).ip(203, 0, 113, 1).u32(4001).u32(6);
    for (int i = 0; i < 6; ++i) w.ip(10, 0, 0, uint8_t(i));
    w.u32(32).u32(5000).ip(203, 0, 113, 2).u32(5001).u32(1).ip(10, 1, 0, 1);
    // User 32 is seeded with 9 in every address slot. Slots past the new count of 1 therefore show
    // whether an update overwrites the entry in place or replaces it.
    g_peerEndpoints[32] = GameEndpoint{32, 1, 2, 3, 4, {9, 9, 9, 9}};
    OnPeerAddressesReply(w.data(), uint32_t(w.size()), nullptr);
    ASSERT_EQ(g_peerEndpoints.size(), 2u);
    const GameEndpoint& a = g_peerEndpoints[31];
    EXPECT_EQ(a.addressCount, 4u);
    EXPECT_EQ(a.localAddresses[3], Ip(10, 0, 0, 3));
    EXPECT_EQ(a.publicPort, 4000u);
    EXPECT_EQ(a.publicAddress, Ip(203, 0, 113, 1));
    const GameEndpoint& b = g_peerEndpoints[32];
    EXPECT_EQ(b.gamePort, 5001u);
    EXPECT_EQ(b.addressCount, 1u);
    EXPECT_EQ(b.localAddresses[0], Ip(10, 1, 0, 1));
    EXPECT_EQ(b.localAddresses[1], 9u);  // beyond the count: left
    // A cut row changes nothing of it.
    WireBytes cut;
    // The row stops after the user id and one more word, so it is incomplete and must not create
    // an entry for user 33.
    cut.u32(1).u32(33).u32(1);
    OnPeerAddressesReply(cut.data(), uint32_t(cut.size()), nullptr);
    EXPECT_EQ(g_peerEndpoints.count(33), 0u);
}

// Runs the real message layer against the server fixture, and clears the peer state before and
// after each test.
class PeerRequests : public LayerFixture {
protected:
    void SetUp() override {
        LayerFixture::SetUp();
        ClearPeerState();
    }
    void TearDown() override {
        ClearPeerState();
        LayerFixture::TearDown();
    }
    // The next probe the raw peer receives, as the stand-in reads it.
    stub::Message NextProbe(RawPeer& peer) {
        const auto d = peer.Receive();
        stub::ClientDatagram out;
        // Returns an empty Message when nothing arrived, the datagram did not parse, or it held no
        // message. The caller's check on the header id then fails.
        if (d.empty() || !stub::ReadClientDatagram(d.data(), d.size(), out) || out.messages.empty()) return {};
        return out.messages[0];
    }
};

// Cases: the current stream with the probed peer in the table gives 10 rows. A different current
// stream gives none, and a peer missing from the table gives none. The probed peer's top is 5, so
// only the 21 peers at top 6 or 7 qualify, capped at ten.
TEST_F(PeerRequests, ExchangeOffersThePeersThatHoldMore) {
    RawPeer peer;
    const auto stream = StreamIdOf(1);
    struct Case {
        bool current;
        bool inTable;
        uint32_t rows;
    } cases[] = {{true, true, 10}, {true, false, 0}, {false, true, 0}};
    for (const Case& c : cases) {
        ClearPeerState();
        SetCurrentStream(c.current ? stream : StreamIdOf(9));
        if (c.inTable) AddPeer(Loopback(), peer.port, 5);
        for (uint32_t i = 0; i < 14; ++i) AddPeer(Ip(10, 0, 0, uint8_t(i)), 100 + i, i % 2 ? 6 : 5);
        for (uint32_t i = 0; i < 14; ++i) AddPeer(Ip(10, 0, 1, uint8_t(i)), 200 + i, 7);
        ASSERT_EQ(NetExchangePeers(Loopback(), peer.port, stream.data(), 42, 0, nullptr, nullptr, 0, 5000), 0u);
        const stub::Message m = NextProbe(peer);
        ASSERT_EQ(m.header.id, MsgPeerExchange);
        // The request body is laid out as follows: byte 8 marks a request (1), bytes 9 to 24 hold
        // the stream id, offset 25 holds the block index and offset 29 the row count. Rows of 12
        // bytes start at offset 33, with the top index at +8.
        ASSERT_GE(m.body.size(), 33u);
        EXPECT_EQ(m.body[8], 1);  // a request
        EXPECT_EQ(std::vector<uint8_t>(m.body.begin() + 9, m.body.begin() + 25), stream);
        EXPECT_EQ(GetU32(m.body.data() + 25), 42u);
        const uint32_t n = GetU32(m.body.data() + 29);
        EXPECT_EQ(n, c.rows);
        ASSERT_EQ(m.body.size(), 33u + 12u * n);
        for (uint32_t i = 0; i < n; ++i) EXPECT_GT(int32_t(GetU32(m.body.data() + 33 + 12 * i + 8)), 5);
        if (n) {
            EXPECT_EQ(GetU32(m.body.data() + 33 + 4), 101u);  // table order
        }
    }
}

// A successful logout sets the session id to -1 and deactivates the login slot. A refused one
// returns 1 and keeps the id, but the slot is deactivated all the same.
TEST_F(PeerRequests, LogoutEndsTheSessionWhateverTheOutcome) {
    g_sessionId = 1234;
    EnableServerSlot(SlotLogin, 1);
    ASSERT_EQ(NetLogout(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    EXPECT_EQ(g_sessionId.load(), -1);
    EXPECT_FALSE(SlotState(SlotLogin).active);

    g_sessionId = 1234;
    EnableServerSlot(SlotLogin, 1);
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = 0x4100;
    server.SetRule(MsgLogout, refuse);
    EXPECT_EQ(NetLogout(1, nullptr, nullptr, 0, kDefaultTimeout), 1u);
    EXPECT_EQ(g_sessionId.load(), 1234);  // a failed logout keeps the id
    EXPECT_FALSE(SlotState(SlotLogin).active);
    // Resets the id so that later tests do not start with a session.
    g_sessionId = -1;
}

// The lister reports loopback only, so the registered endpoint carries exactly one local address.
TEST_F(PeerRequests, AddressQueryListsRegisteredUsersOnly) {
    bool (*loopback)(std::vector<uint32_t>&) = [](std::vector<uint32_t>& out) {
        out = {htonl(INADDR_LOOPBACK)};
        return true;
    };
    SetInterfaceLister(loopback);
    stub::RegisterPeerHandlers(server);
    g_ownUserId = 88;
    EnableServerSlot(SlotChannel, 1);
    // Unregistering first clears any registration user 88 already has. Registering after the game
    // socket opens records that socket's port.
    ASSERT_EQ(NetUnregisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(OpenGameSocket(0), 0u);
    ASSERT_EQ(NetRegisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    const uint32_t ids[] = {5, 88, 6};
    // Of users 5, 88 and 6, only 88 registered, so the map gets a single entry whose ports equal
    // the game socket's port.
    ASSERT_EQ(NetQueryPeerAddresses(3, ids, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    ASSERT_EQ(g_peerEndpoints.size(), 1u);
    EXPECT_EQ(g_peerEndpoints[88].gamePort, GetGameSocketPort());
    EXPECT_EQ(g_peerEndpoints[88].publicPort, GetGameSocketPort());
    EXPECT_EQ(g_peerEndpoints[88].addressCount, 1u);
    UnlockNet();
    // Restores the socket, the lister and the user id so that later tests see the defaults.
    CloseGameSocket();
    SetInterfaceLister(nullptr);
    g_ownUserId = -1;
}

// A server that answers a query with a reply full of users nobody asked for leaves only the
// users asked in the map.
TEST_F(PeerRequests, AddressRepliesKeepTheUsersAskedOnly) {
    // The handler ignores the request and lists users 1 to 1500, each with public port 4000, game
    // port 4001 and no local addresses.
    server.SetHandler(0x4004, [](const stub::ReceivedRequest&) {
        WireBytes w;
        w.u32(1500);
        for (uint32_t id = 1; id <= 1500; ++id) w.u32(id).u32(4000).ip(127, 0, 0, 1).u32(4001).u32(0);
        return stub::Reply{0x4004, w.b};
    });
    EnableServerSlot(SlotChannel, 1);
    const uint32_t ids[] = {5, 6};
    ASSERT_EQ(NetQueryPeerAddresses(2, ids, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    // Only the two users named in the query (5 and 6) may land in the map.
    EXPECT_EQ(g_peerEndpoints.size(), 2u);
    EXPECT_EQ(g_peerEndpoints.count(5) + g_peerEndpoints.count(6), 2u);
    UnlockNet();
}

}  // namespace
