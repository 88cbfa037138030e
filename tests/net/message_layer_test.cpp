// The message layer on the real clock: synchronous requests, their result texts, start
// and stop, the resolver and the endpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "tests/support/FreePort.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestThread.h"
#include "net/Packet.h"

namespace {

using namespace nettest;

class MessageLayer : public LayerFixture {};

uint32_t SendAndWait(uint16_t id, std::vector<uint8_t> body, int32_t timeoutMs = kDefaultTimeout) {
    return SendRequest(id, uint32_t(body.size()), body.data(), 1, nullptr, nullptr, 0, nullptr, timeoutMs);
}

TEST_F(MessageLayer, SynchronousRequestReturnsItsOutcome) {
    EnableServerSlot(SlotChannel, 1);
    // A message whose row has no handler: the requester still learns of the success.
    EXPECT_EQ(SendAndWait(MsgChangePassword, {1, 2, 3}), 0u);
    ASSERT_EQ(server.CountReceived(MsgChangePassword), 1);
    EXPECT_EQ(server.Received()[0].body, (stub::Bytes{1, 2, 3}));

    // With a callback and a context, the callback runs before the wait ends.
    const uint32_t tag = 42;
    const auto context = MakeContextBlob(&tag, 4);
    EXPECT_EQ(SendRequest(MsgJoinRoom, 0, nullptr, 1, &Record, context.data(), 0, nullptr, kDefaultTimeout), 0u);
    ASSERT_EQ(CompletionsOf(42).size(), 1u);
    EXPECT_EQ(CompletionsOf(42)[0].result, 0u);
}

TEST_F(MessageLayer, EachWaitingThreadReadsItsOwnRequestsText) {
    stub::Rule badPassword;
    badPassword.refuse = true;
    badPassword.code = uint16_t(ResBadPassword);
    server.SetRule(MsgLogin, badPassword);
    stub::Rule noCoins;
    noCoins.refuse = true;
    noCoins.code = uint16_t(ServerResultCode(MsgJoinRoom, 3));
    noCoins.delayMs = 100;  // the other thread's failure is stored after this one's
    server.SetRule(MsgJoinRoom, noCoins);
    EnableServerSlot(SlotLogin, 1);
    EnableServerSlot(SlotChannel, 1);

    std::promise<void> loginDone;
    std::atomic<bool> joinDone{false};
    std::u16string loginText, joinText;
    // A thread that does not end is released by the layer's stop, which ends a waiting request.
    const auto stop = [] { NetCleanup(); };
    testsupport::TestThread login("the login request's thread", [&] {
        EXPECT_EQ(SendAndWait(MsgLogin, {}), 1u);
        loginDone.set_value();
        // Read only after the other thread's failure has been stored.
        const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        while (!joinDone && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(joinDone) << "the other thread's request did not end";
        EXPECT_EQ(GetResultCode(), uint32_t(ResBadPassword));
        loginText = GetResultText();
    }, stop);
    testsupport::TestThread join("the join request's thread", [&] {
        EXPECT_EQ(loginDone.get_future().wait_for(testsupport::kWaitLimit), std::future_status::ready)
            << "the login request did not end";
        EXPECT_EQ(SendAndWait(MsgJoinRoom, {}), 1u);
        joinText = GetResultText();
        joinDone = true;
    }, stop);
    // One limit for both, above their own waits so that those report first.
    const std::chrono::milliseconds limit = testsupport::kWaitLimit + std::chrono::seconds(10);
    const auto until = std::chrono::steady_clock::now() + limit;
    login.Join(limit);
    join.Join(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         until - std::chrono::steady_clock::now())));
    EXPECT_EQ(loginText, u"用户名或者密码错误");
    EXPECT_EQ(joinText, u"铜板不足");
    EXPECT_EQ(GetResultCode(), uint32_t(ResJoinNoCoins));  // others see the last code stored
}

TEST_F(MessageLayer, WaitingRequestEndsWhenTheLayerStops) {
    std::atomic<bool> returned{false};
    uint32_t result = 0, code = 0;
    // Its slot is inactive: no answer. Its own time-out, the suite's wait limit, ends it
    // should the stop not; the stop must end it long before.
    testsupport::TestThread waiter("the request waiting while the layer stops", [&] {
        result = SendAndWait(MsgJoinRoom, {}, testsupport::kWaitLimitMs);
        code = GetResultCode();
        returned = true;
    });
    EXPECT_TRUE(WaitUntil([] { return GetNetTransportStats().passes > 5; })) << "the network thread made no passes";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    const auto stopped = std::chrono::steady_clock::now();
    NetCleanup();
    waiter.Join(testsupport::kWaitLimit + std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, testsupport::kWaitLimit / 2)
        << "the stop did not end the waiting request: its time-out did";
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(code, uint32_t(ResNetTimeout));

    // After the stop nothing is carried; a waiting request returns at once.
    EXPECT_EQ(SendAndWait(MsgJoinRoom, {}), 1u);
    EXPECT_EQ(Send(MsgJoinRoom, {}, 1), 1u);
}

TEST_F(MessageLayer, IdleThreadSleepsEvenWithARequestWithoutTimeLimit) {
    ASSERT_EQ(Send(MsgJoinRoom, {}, 1, -1), 0u);  // -1: no time limit; its slot is inactive
    Pass();
    const uint64_t before = GetNetTransportStats().passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(GetNetTransportStats().passes - before, 5u);  // not a pass every millisecond
    EXPECT_TRUE(CompletionsOf(1).empty());
}

void TriesToWait(uint32_t, const uint8_t*) {
    const uint32_t r = SendRequest(MsgJoinRoom, 0, nullptr, 1, nullptr, nullptr, 0, nullptr, kDefaultTimeout);
    std::lock_guard<std::mutex> lock(CompletionLock());
    Completions().push_back({7, r, GetResultCode()});
}

TEST_F(MessageLayer, CallbackCannotWaitForARequest) {
    EnableServerSlot(SlotChannel, 1);
    ASSERT_EQ(SendRequest(MsgRoomList, 0, nullptr, 0, &TriesToWait, nullptr, 0, nullptr, kDefaultTimeout), 0u);
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(7).size() == 1; }));
    EXPECT_EQ(CompletionsOf(7)[0].result, 1u);
}

TEST_F(MessageLayer, RequestsThatCannotBeFramedOrHaveNoRowAreRefused) {
    EXPECT_EQ(Send(0x1234, {}, 1), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResBadArgument));
    EXPECT_EQ(Send(MsgLobbyChat, std::vector<uint8_t>(kMaxBodySize + 1, 0), 2), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResBufferTooSmall));
    EXPECT_EQ(std::u16string(GetResultText()), u"缓冲区不足");
    EXPECT_EQ(Send(MsgLobbyChat, std::vector<uint8_t>(kMaxBodySize, 0), 3), 0u);
    Pass();
    EXPECT_TRUE(CompletionsOf(1).empty() && CompletionsOf(2).empty());
}

TEST_F(MessageLayer, EndpointsAndRelay) {
    std::string host = "127.0.0.1";
    EXPECT_EQ(SetServerEndpoint(5, 1, host), 1u);
    EXPECT_EQ(SetServerEndpoint(-1, 1, host), 1u);
    host = "192.0.2.7";
    ASSERT_EQ(SetServerEndpoint(SlotIm, 9000, host), 0u);
    std::string dotted;
    uint32_t port = 0;
    ASSERT_TRUE(GetServerEndpoint(SlotIm, dotted, &port));
    EXPECT_EQ(dotted, "192.0.2.7");
    EXPECT_EQ(port, 9000u);
    EXPECT_FALSE(GetServerEndpoint(5, dotted, &port));
    host = "1.2.3";  // not a dotted address and not a name
    EXPECT_EQ(SetServerEndpoint(SlotIm, 9000, host), 1u);

    EXPECT_EQ(GetProxyEndpoint(dotted, &port), 1u);
    std::string proxy = "198.51.100.9";
    ASSERT_EQ(SetProxyEndpoint(&proxy, 1080), 0u);
    ASSERT_EQ(GetProxyEndpoint(dotted, &port), 0u);
    EXPECT_EQ(dotted, "198.51.100.9");
    EXPECT_EQ(port, 1080u);
    EXPECT_EQ(SetProxyEndpoint(nullptr, 0), 0u);
    EXPECT_EQ(GetProxyEndpoint(dotted, &port), 1u);
    EXPECT_EQ(NetAltStart(), 0u);
    NetAltStop();
}

bool FakeLookup(const char* name, std::string& dotted) {
    if (std::string(name) != "login.example.test") return false;
    dotted = "203.0.113.5";
    return true;
}

TEST(Resolver, DottedStaysNamesResolveFailuresSetTheCode) {
    SetHostLookup(&FakeLookup);
    std::string text = "10.0.0.1";
    EXPECT_EQ(ResolveHostName(text), 0u);
    EXPECT_EQ(text, "10.0.0.1");
    text = "login.example.test";
    EXPECT_EQ(NetResolveHost(text), 0u);
    EXPECT_EQ(text, "203.0.113.5");
    StoreResultCode(0);
    text = "nowhere.example.test";
    EXPECT_EQ(ResolveHostNameOnce(text), 1u);
    EXPECT_EQ(text, "nowhere.example.test");
    EXPECT_EQ(GetResultCode(), uint32_t(ResDnsFailed));
    std::string proxy = "nowhere.example.test";
    EXPECT_EQ(SetProxyEndpoint(&proxy, 1), 1u);
    SetHostLookup(nullptr);
    text = "localhost";  // from the hosts file: no name server is asked
    EXPECT_EQ(ResolveHostName(text), 0u);
    EXPECT_EQ(text, "127.0.0.1");
}

TEST(MessageLayerBasics, TimeoutClasses) {
    struct Case {
        int32_t ms;
        uint8_t cls;
    } cases[] = {{kDefaultTimeout, 0}, {0, 0}, {4095, 0}, {4096, 1}, {8192, 2}, {12288, 3}, {60000, 3}, {-4096, 3}};
    for (const Case& c : cases) EXPECT_EQ(TimeoutClassFor(c.ms), c.cls) << c.ms;
}

TEST(MessageLayerBasics, LockBeforeInitDoesNotBlock) {
    LockNet();
    bool held = true;
    {
        // Were the lock real, the other thread would wait for this one, which waits for it:
        // released, this thread lets go of it.
        testsupport::TestThread other(
            "a thread taking the network lock before the start while another holds it",
            [] {
                LockNet();
                UnlockNet();
            },
            [&] {
                UnlockNet();
                held = false;
            });
        other.Join();
    }
    if (held) UnlockNet();
}

TEST(MessageLayerBasics, StartFailuresReportTheirCause) {
    EXPECT_EQ(NetInit(1, "127.0.0.1", 1), 1u);  // no other back-end
    // Two ports in a row that the test holds: the second stays taken throughout, the first
    // is let go for the layer alone, right before it starts (any port the test did not hold
    // may be another program's by then).
    testsupport::HeldUdpPortRow row(2);
    ASSERT_NE(row.first(), 0) << "no two free ports in a row";
    const uint16_t free = row.first(), occupied = uint16_t(row.first() + 1);
    SetListenPortRange(occupied, 1);  // the only port of the range
    EXPECT_EQ(NetInit(1, "127.0.0.1", 0), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(EADDRINUSE));
    EXPECT_EQ(std::u16string(GetResultText()), u"不能绑定UDP监听端口");
    EXPECT_FALSE(IsNetThreadRunning());
    // The other ports of the range are tried.
    SetListenPortRange(free, 2);
    row[0].Release();
    ASSERT_EQ(NetInit(1, "127.0.0.1", 0), 0u);
    EXPECT_EQ(GetListenPort(), free);
    NetCleanup();
    SetListenPortRange(0, 0);
}

}  // namespace
