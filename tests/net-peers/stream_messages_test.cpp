// Watch and upload stream messages against the stand-in's stream service.
#include <gtest/gtest.h>

#include "net/MessageHandlers.h"
#include "net/StreamMessages.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/WireBytes.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;
using namespace peertest;

// Copies the id's bytes to the front of a StreamKey. The copy has no bound, so the id must be no
// longer than the key.
stub::StreamKey KeyOf(const std::vector<uint8_t>& id) {
    stub::StreamKey k;
    std::copy(id.begin(), id.end(), k.begin());
    return k;
}

// Seeds one stream under id: a 3-byte block 0, segments 0..4 of 100 + i bytes, and broadcast
// position 300. It also adds three watch entries with watch ids 41..43, each with two players; the
// first shares id's stream id.
class Streams : public LayerFixture {
protected:
    void SetUp() override {
        LayerFixture::SetUp();
        ClearPeerState();
        service = stub::RegisterStreamHandlers(server);
        stub::StubStream s;
        s.blocks[0] = {1, 2, 3};
        for (uint32_t i = 0; i < 5; ++i) s.segments[i] = stub::Bytes(100 + i, uint8_t(i));
        s.broadcastPosition = 300;
        service->AddStream(KeyOf(id), s);
        for (uint32_t w = 1; w <= 3; ++w) {
            stub::StubWatchEntry e;
            e.streamId = KeyOf(StreamIdOf(uint8_t(w)));
            e.watchId = 40 + w;
            e.title = u"Match";
            e.players = {u"Ann", u"Bo"};
            service->AddWatchEntry(e);
        }
        // The channel slot is enabled before any request is sent, since every test here talks
        // through it.
        EnableServerSlot(SlotChannel, 1);
        // g_uploadState and g_watching are shared with the reply handlers, so they are reset only
        // while the net lock is held.
        LockNet();
        g_uploadState = UploadState{};
        g_watching = 0;
        UnlockNet();
    }
    void TearDown() override {
        // Peer state is cleared before the base teardown, so no peer or dead-peer list reaches the
        // next test.
        ClearPeerState();
        LayerFixture::TearDown();
    }
    std::vector<uint8_t> id = StreamIdOf(1);
    std::shared_ptr<stub::StreamService> service;
};

TEST_F(Streams, WatchingOpensReadsAndClosesTheStream) {
    ASSERT_EQ(NetOpenStream(id.data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_watching, 1);
    EXPECT_TRUE(StreamDataExists(id.data()));
    UnlockNet();
    EXPECT_TRUE(SlotState(SlotData).active);

    // newestSegment 4 is the highest seeded segment index, and watcherCount 1 counts this open.
    ASSERT_EQ(NetGetStreamStatus(id.data(), 0xFFFFFFFFu, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(NetGetStreamBlock(id.data(), 0, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(NetGetStreamSegment(id.data(), 3, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_streamStatus.broadcastPosition, 300u);
    EXPECT_EQ(g_streamStatus.newestSegment, 4u);
    EXPECT_EQ(g_streamStatus.watcherCount, 1u);
    EXPECT_EQ(g_streamBlock.length, 3u);
    EXPECT_EQ(g_streamSegment.index, 3u);
    // Segment 3 was seeded as 100 + 3 bytes.
    EXPECT_EQ(g_streamSegment.length, 103u);
    int32_t top = -1;
    EXPECT_TRUE(GetStreamDataTop(id.data(), &top));
    EXPECT_EQ(top, 3);
    UnlockNet();

    // A withheld segment comes back as index -1: nothing stored.
    service->Withhold(KeyOf(id), 4);
    // The call itself still succeeds; only the reply's index of 0xFFFFFFFF shows that nothing came
    // back.
    ASSERT_EQ(NetGetStreamSegment(id.data(), 4, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_streamSegment.index, 0xFFFFFFFFu);
    EXPECT_TRUE(GetStreamDataTop(id.data(), &top));
    EXPECT_EQ(top, 3);
    UnlockNet();

    const uint8_t note[] = {5, 6};
    // After closing, the watch flag, the store entry, the data slot and the service's watcher list
    // are all cleared.
    ASSERT_EQ(NetCloseStream(id.data(), 2, note, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_watching, 0);
    EXPECT_FALSE(StreamDataExists(id.data()));
    UnlockNet();
    EXPECT_FALSE(SlotState(SlotData).active);
    EXPECT_TRUE(service->Stream(KeyOf(id)).watchers.empty());
}

TEST_F(Streams, FailuresEndTheWatch) {
    // An unknown stream is refused: watching never starts.
    EXPECT_EQ(NetOpenStream(StreamIdOf(99).data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 1u);
    LockNet();
    EXPECT_EQ(g_watching, 0);
    EXPECT_FALSE(StreamDataExists(StreamIdOf(99).data()));
    UnlockNet();
    EXPECT_FALSE(SlotState(SlotData).active);

    // A close that fails still closes here.
    ASSERT_EQ(NetOpenStream(id.data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    // The rule makes the server refuse the close with its own code, so the call returns 1. The
    // local teardown still runs.
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = 0x5103;
    server.SetRule(MsgCloseStream, refuse);
    EXPECT_EQ(NetCloseStream(id.data(), 0, nullptr, 1, nullptr, nullptr, 0, kDefaultTimeout), 1u);
    LockNet();
    EXPECT_EQ(g_watching, 0);
    EXPECT_FALSE(StreamDataExists(id.data()));
    UnlockNet();
    EXPECT_FALSE(SlotState(SlotData).active);
}

TEST_F(Streams, WatchListAndEntries) {
    ASSERT_EQ(NetGetWatchList(0, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    // The rows come back in the order they were added, so rows[2] holds the third entry, watch id
    // 43.
    EXPECT_EQ(g_watchList.total, 3u);
    ASSERT_EQ(g_watchList.count, 3u);
    EXPECT_EQ(g_watchList.rows[2].watchId, 43u);
    EXPECT_EQ(g_watchList.rows[1].playerCount, 2u);
    UnlockNet();
    ASSERT_EQ(NetGetWatchEntry(42, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_watchEntry.watchId, 42u);
    EXPECT_EQ(g_watchEntry.playerNames[1], std::u16string(u"Bo"));
    UnlockNet();
    // Watch id 7 does not exist, so the call fails with ResWatchEntryNotFound and g_watchEntry is
    // cleared to watch id 0.
    EXPECT_EQ(NetGetWatchEntry(7, 1, nullptr, nullptr, 0, kDefaultTimeout), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResWatchEntryNotFound));
    LockNet();
    EXPECT_EQ(g_watchEntry.watchId, 0u);
    UnlockNet();

    // A count above 100 reads 100 rows.
    stub::StubWatchEntry e;
    e.title = u"T";
    WireBytes w;
    // A hand-built reply: two u32 of 150 followed by 150 serialized entries with watch ids 0..149.
    // The handler keeps the first 100 in order, so rows[99] has watch id 99.
    w.u32(150).u32(150);
    for (uint32_t i = 0; i < 150; ++i) {
        e.watchId = i;
        for (uint8_t b : stub::WriteWatchEntry(e)) w.u8(b);
    }
    LockNet();
    OnWatchListReply(w.data(), uint32_t(w.size()), nullptr);
    EXPECT_EQ(g_watchList.count, 100u);
    EXPECT_EQ(g_watchList.rows[99].watchId, 99u);
    // The failure handler empties the list even though it was just filled.
    OnWatchListFailed(0x5101, nullptr);
    EXPECT_EQ(g_watchList.count, 0u);
    UnlockNet();
}

TEST_F(Streams, StreamPeersLeaveOutDeadPeers) {
    WireBytes w;
    // A count of 3 followed by three rows of address, port and one more u32, each 12 bytes. The
    // row on port 1002 matches a dead peer.
    w.u32(3).u32(Loopback()).u32(1001).u32(5).u32(Loopback()).u32(1002).u32(6).u32(Loopback()).u32(1003).u32(7);
    LockNet();
    g_deadPeers[g_deadPeerCount++] = PeerEntry{Loopback(), 1002, -1};
    UnlockNet();
    ASSERT_EQ(NetOpenStream(id.data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    stub::Rule body;
    body.hasBody = true;
    body.body = w.b;
    // The server answers the peers request with this body instead of building its own.
    server.SetRule(MsgStreamPeers, body);
    ASSERT_EQ(NetGetStreamPeers(id.data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    ASSERT_EQ(g_peerCount, 2u);
    EXPECT_EQ(g_peerTable[0].port, 1001u);
    EXPECT_EQ(g_peerTable[1].port, 1003u);  // the last took the dead one's place
    // The handler records which stream the peer table belongs to.
    EXPECT_EQ(std::memcmp(g_currentStreamId, id.data(), 16), 0);
    // A failed peers request empties the table filled by the earlier reply.
    OnStreamPeersFailed(0x5104, nullptr);
    EXPECT_EQ(g_peerCount, 0u);
    UnlockNet();
}

TEST_F(Streams, BroadcastingUploadsWithinTheBodyLimit) {
    // Not the named uploader: no server, slot 4 untouched.
    service->SetUploader(5000, 3);
    ASSERT_EQ(NetGetUploadServer(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_uploadState.serverKnown, 0);
    UnlockNet();
    std::string dotted;
    uint32_t port = 0;
    ASSERT_TRUE(GetServerEndpoint(SlotData, dotted, &port));
    const uint32_t dataPort = port;

    // Named: slot 4 pointed at the data server the reply names.
    std::string other = "127.0.0.1";
    // The data slot is pointed elsewhere first. Getting the old port back afterwards shows the
    // named reply rewrote the endpoint.
    SetServerEndpoint(SlotData, 1, other);
    g_ownUserId = 5000;
    ASSERT_EQ(NetGetUploadServer(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_TRUE(GetServerEndpoint(SlotData, dotted, &port));
    EXPECT_EQ(port, dataPort);
    LockNet();
    EXPECT_EQ(g_uploadState.serverKnown, 1);
    EXPECT_EQ(g_uploadState.uploadStreamId[0], 0xA0);
    UnlockNet();

    ASSERT_EQ(NetOpenUpload(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_uploadState.uploadOpen, 1);
    UnlockNet();
    struct Case {
        bool segment;
        uint32_t length;
        uint32_t result;
    } cases[] = {{false, 1012, 0}, {false, 1013, 1}, {true, 1011, 0}, {true, 1012, 1}};
    const std::vector<uint8_t> data(1100, 0x5A);
    for (const Case& c : cases) {
        server.ClearLog();
        // The result code is zeroed before each call, so a refusal is seen to set no code of its
        // own.
        SetResultCode(0);
        const uint32_t r = c.segment
                               ? NetUploadSegment(60, 2, 7, c.length, data.data(), 1, nullptr, nullptr, 0, 3000)
                               : NetUploadBlock(9, 7, c.length, data.data(), 1, nullptr, nullptr, 0, 3000);
        EXPECT_EQ(r, c.result) << c.length;
        if (c.result) {
            EXPECT_EQ(GetResultCode(), 0u);  // refused without a code
            EXPECT_EQ(server.Received().size(), 0u);
        } else {
            ASSERT_EQ(server.Received().size(), 1u);
            EXPECT_EQ(server.Received()[0].body.size(), 1024u);
        }
    }
    // A segment with null data and length 0 is still sent, stored with index 0xFFFFFFFF.
    ASSERT_EQ(NetUploadSegment(61, 0, 8, 0, nullptr, 1, nullptr, nullptr, 0, 3000), 0u);
    const stub::StubStream up = service->Stream(service->uploadStream);
    // The 9 and 7 passed to NetUploadBlock come back as the service's block count and the client's
    // blockAck. The two segments are the accepted 1011-byte one and the empty one.
    EXPECT_EQ(up.uploadedBlockCount, 9u);
    ASSERT_EQ(up.uploadedSegments.size(), 2u);
    EXPECT_EQ(up.uploadedSegments[1], 0xFFFFFFFFu);  // no data: index -1
    LockNet();
    EXPECT_EQ(g_uploadState.blockAck, 7u);
    EXPECT_EQ(g_uploadState.segmentAck, 0xFFFFFFFFu);
    UnlockNet();

    ASSERT_EQ(NetCloseUpload(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_uploadState.uploadOpen, 0);
    UnlockNet();
    EXPECT_FALSE(SlotState(SlotData).active);
    // g_ownUserId is global and the fixture does not reset it, so the test puts it back to -1.
    g_ownUserId = -1;
}

// PutDataChunk writes the index and length as u32, then the data, and returns 8 plus the data
// written. Null data or an index of 0xFFFFFFFF writes index 0xFFFFFFFF and length 0, while a zero
// length keeps the given index.
TEST(DataChunk, NullDataAndIndexMinusOneCarryNothing) {
    const uint8_t data[] = {1, 2, 3};
    struct Case {
        uint32_t index, length;
        const uint8_t* data;
        uint32_t wantIndex, wantLength;
    } cases[] = {
        {4, 3, data, 4, 3}, {4, 3, nullptr, 0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 3, data, 0xFFFFFFFFu, 0}, {4, 0, data, 4, 0}};
    for (const Case& c : cases) {
        uint8_t out[16] = {};
        EXPECT_EQ(PutDataChunk(c.index, c.length, c.data, out), 8u + c.wantLength);
        EXPECT_EQ(GetU32(out), c.wantIndex);
        EXPECT_EQ(GetU32(out + 4), c.wantLength);
    }
}

}  // namespace
