// The ping message against the stand-in: the time reaches the caller through its result
// handle, failures store -1, and a released handle is never written.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "net/PingMessage.h"
#include "stubs/platform-server/PingAnswers.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;

class Ping : public LayerFixture {
protected:
    void SetUp() override {
        stub::RegisterDefaultHandlers(server);
        LayerFixture::SetUp();
        silentPort = ports.Add({false, 0});
        ASSERT_NE(silentPort, 0);
        ports.Start();
    }
    void TearDown() override {
        ports.Stop();
        LayerFixture::TearDown();
    }
    static uint32_t Loopback() { return inet_addr("127.0.0.1"); }
    // Packs the result handle and a tag as two 32-bit words into an 8-byte context. The ping's
    // completion reads the handle back from it to find the registered int32.
    std::vector<uint8_t> ContextFor(PingResultHandle h, uint32_t tag) {
        const uint32_t words[2] = {h, tag};
        return MakeContextBlob(words, 8);
    }
    stub::PingPorts ports;
    uint16_t silentPort = 0;
};

TEST_F(Ping, AnswerStoresTheRoundTripTime) {
    // The value -2 is neither a time nor the failure value -1, so any write shows.
    int32_t rtt = -2;
    const PingResultHandle h = RegisterPingResult(&rtt);
    const auto context = ContextFor(h, 7);
    EXPECT_EQ(NetPing(Loopback(), server.SlotPort(0), 1, &Record, context.data(), 0, kDefaultTimeout), 0u);
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 3000);
    ASSERT_EQ(server.CountReceived(0xF000), 1);
    stub::Bytes body;
    for (const stub::ReceivedRequest& r : server.Received())
        if (r.header.id == 0xF000) body = r.body;
    // The body carries the port the ping was sent to at offset 4. The flag passed to NetPing (here
    // 1) sits in byte 8.
    ASSERT_EQ(body.size(), kPingBodySize) << stub::Hex(body);
    EXPECT_EQ(GetU32(body.data() + 4), server.SlotPort(0)) << stub::Hex(body);
    EXPECT_EQ(body[8], 1);
    ReleasePingResult(h);
}

TEST_F(Ping, TimeOutAndShortAnswerStoreMinusOne) {
    int32_t rtt = 5;
    const PingResultHandle h = RegisterPingResult(&rtt);
    const auto context = ContextFor(h, 8);
    // No answer arrives within 200 ms, so the call returns 1 and -1 is stored.
    EXPECT_EQ(NetPing(Loopback(), silentPort, 1, nullptr, context.data(), 0, 200), 1u);
    EXPECT_EQ(rtt, -1);

    // A reply whose body is only 3 bytes long counts as a failure. -1 is stored even though the
    // call itself returns 0.
    stub::Rule shortBody;
    shortBody.hasBody = true;
    shortBody.body = {1, 2, 3};
    server.SetRule(0xF000, shortBody);
    rtt = 5;
    EXPECT_EQ(NetPing(Loopback(), server.SlotPort(0), 1, nullptr, context.data(), 0, kDefaultTimeout), 0u);
    EXPECT_EQ(rtt, -1);
    ReleasePingResult(h);
}

TEST_F(Ping, ReleasedHandleAndMissingContextWriteNothing) {
    int32_t rtt = 12345;
    const PingResultHandle h = RegisterPingResult(&rtt);
    const auto context = ContextFor(h, 9);
    EXPECT_EQ(NetPing(Loopback(), silentPort, 0, &Record, context.data(), 0, 200), 0u);
    // The completion still runs, as CompletionsOf shows. The released handle means the int32 keeps
    // its value of 12345.
    ReleasePingResult(h);  // the caller gives up before the time-out
    ASSERT_TRUE(WaitUntil([h] { return !CompletionsOf(h).empty(); }));
    EXPECT_EQ(rtt, 12345);

    // A context without a handle: the ping still completes.
    const uint8_t shortContext[6] = {2, 0, 0, 0, 1, 2};
    // This context is only 6 bytes, short of the 8 bytes a handle needs. A null context works the
    // same way: the ping completes and nothing is written.
    EXPECT_EQ(NetPing(Loopback(), server.SlotPort(0), 1, nullptr, shortContext, 0, kDefaultTimeout), 0u);
    EXPECT_EQ(NetPing(Loopback(), server.SlotPort(0), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    EXPECT_EQ(rtt, 12345);
}

TEST(PeerAddress, PrefixNeedsNineBytes) {
    uint8_t body[9] = {};
    // The prefix needs 9 bytes, so a length of 8 is refused. The address is stored as its raw
    // bytes, lowest first, so 0x0100007F puts 127 at byte 0 and 1 at byte 3.
    EXPECT_FALSE(PutPeerAddress(body, 8, 0x0100007F, 700, 1));
    ASSERT_TRUE(PutPeerAddress(body, 9, 0x0100007F, 700, 1));
    EXPECT_EQ(body[0], 127);
    EXPECT_EQ(body[3], 1);
    EXPECT_EQ(GetU32(body + 4), 700u);
    EXPECT_EQ(body[8], 1);
}

}  // namespace
