// The network thread against the stand-in platform server on loopback, on a hand-stepped
// clock: repeats, acknowledgement, limits, time-outs, keep-alives, relay and senders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/support/NetTestSupport.h"
#include "net/Packet.h"
#include "platform/Clock.h"

namespace {

using namespace nettest;

// Step moves the hand-stepped clock and then calls Pass, so time-driven work is checked at the new
// time. ServerSaw waits until the server log holds at least count copies of the id.
class Transport : public LayerFixture {
protected:
    void Step(uint32_t ms) {
        clock.Advance(ms);
        Pass();
    }
    bool ServerSaw(uint16_t id, int count) {
        return server.WaitFor([&] { return server.CountReceived(id) >= count; });
    }
    // Gives stray datagrams time to arrive before a check that nothing more came.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    // Tests read clock.Now() as their start instead of assuming this value.
    platform::FakeClock clock{100000};
};

// Drop(-1) is used where a message must never be answered.
stub::Rule Drop(int first) {
    stub::Rule r;
    r.dropFirst = first;
    return r;
}

// The server drops the first two copies. Copies follow at 1200 ms steps, and the third is
// answered.
TEST_F(Transport, RepeatsUntilTheReplyArrives) {
    server.SetRule(MsgRoomList, Drop(2));
    EnableServerSlot(SlotChannel, 1);
    ASSERT_EQ(Send(MsgRoomList, {1, 2}, 1, 10000), 0u);
    Pass();
    Step(200);
    ASSERT_TRUE(ServerSaw(MsgRoomList, 1));
    Step(1200);
    ASSERT_TRUE(ServerSaw(MsgRoomList, 2));
    Step(1200);
    ASSERT_TRUE(ServerSaw(MsgRoomList, 3));
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(1).size() == 1; }));
    EXPECT_EQ(CompletionsOf(1)[0].result, 0u);
    // Two more steps after the answer show that no fourth copy goes out.
    Step(1200);
    Step(1200);
    Settle();
    const auto seen = server.Received();
    ASSERT_EQ(seen.size(), 3u);
    // Repeats are the same request: same request id, slot sequence and body, with only the
    // transmission count rising.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].transmission, i + 1);
        EXPECT_EQ(seen[i].header.request, seen[0].header.request);
        EXPECT_EQ(seen[i].header.sequence, seen[0].header.sequence);
        EXPECT_EQ(seen[i].body, (stub::Bytes{1, 2}));
        EXPECT_EQ(seen[i].slot, int(SlotChannel));
    }
    EXPECT_EQ(seen[0].header.user, 0xFFFFFFFFu);  // before login
    EXPECT_EQ(seen[0].header.session, 0xFFFFFFFFu);
    EXPECT_EQ(seen[0].header.timeoutClass, 2);  // 10,000 ms >> 12
    EXPECT_EQ(server.BadCheckWords(), 0);
    // The answer raises the slot's acknowledged sequence to the request's own sequence.
    EXPECT_EQ(SlotState(SlotChannel).ackedSequence, int32_t(seen[0].header.sequence));
}

// B's answer acknowledges every sequence of the slot up to its own, which stops A's repeats. A
// still waits for its own reply and times out only at 200 + 4 × 1200 + 5200 = 10200 ms, past its
// 10,000.
TEST_F(Transport, AnAnswerAcknowledgesEarlierRequestsOfTheSlot) {
    server.SetRule(MsgUserList, Drop(-1));
    EnableServerSlot(SlotChannel, 1);
    Send(MsgUserList, {}, 1, 10000);  // A: never answered
    Send(MsgRoomList, {}, 2, 10000);  // B: answered
    Pass();
    Step(200);
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(2).size() == 1; }));
    const auto first = server.Received();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].batchSize, 2);  // both went in one batch
    EXPECT_LT(first[0].header.sequence, first[1].header.sequence);
    for (int i = 0; i < 4; ++i) Step(1200);
    Settle();
    EXPECT_EQ(server.CountReceived(MsgUserList), 1);  // not repeated after B's answer
    EXPECT_TRUE(CompletionsOf(1).empty());         // but still waiting for its own reply
    Step(5200);
    ASSERT_EQ(CompletionsOf(1).size(), 1u);
    EXPECT_EQ(CompletionsOf(1)[0].result, 1u);
    EXPECT_EQ(CompletionsOf(1)[0].code, uint32_t(ResNetTimeout));
}

// Seven seconds pass, which is well short of the 20,000 ms time-out, so no completion is expected;
// only the single copy is.
TEST_F(Transport, SendOnceMessageGoesInOneBatchOnly) {
    server.SetRule(MsgRelay4005, Drop(-1));
    EnableServerSlot(SlotRelay, 1);
    Send(MsgRelay4005, {7}, 1, 20000);
    Pass();
    for (int i = 0; i < 6; ++i) Step(1200);
    Settle();
    EXPECT_EQ(server.CountReceived(MsgRelay4005), 1);
    EXPECT_TRUE(CompletionsOf(1).empty());
}

TEST_F(Transport, SixteenthPendingRequestIsRefusedButProbesAreNot) {
    // The slots are inactive, so nothing leaves. Fifteen requests wait, and the sixteenth
    // completes at once with ResSendQueueFull.
    for (uint32_t tag = 1; tag <= 16; ++tag) ASSERT_EQ(Send(MsgJoinRoom, {uint8_t(tag)}, tag), 0u);
    Pass();
    for (uint32_t tag = 1; tag <= 15; ++tag) EXPECT_TRUE(CompletionsOf(tag).empty()) << tag;
    ASSERT_EQ(CompletionsOf(16).size(), 1u);
    EXPECT_EQ(CompletionsOf(16)[0].result, 1u);
    EXPECT_EQ(CompletionsOf(16)[0].code, uint32_t(ResSendQueueFull));

    // A probe goes straight to the peer named in its prefix, framed with flags and check word.
    RawPeer peer;
    // Bytes 0–3 hold the peer's address and 4–7 its port. Byte 8 is left 0 here, and the check
    // below shows the sender writes ProbeRequest there. Bytes 9–12 carry 0xABCD.
    std::vector<uint8_t> probe(13, 0);
    probe[0] = 127, probe[3] = 1;
    PutU32(probe.data() + 4, peer.port);
    PutU32(probe.data() + 9, 0xABCD);
    // The probe is accepted even though the request queue is full.
    ASSERT_EQ(Send(MsgPing, probe, 17, 10000), 0u);
    const auto datagram = peer.Receive();
    stub::ClientDatagram d;
    ASSERT_TRUE(stub::ReadClientDatagram(datagram.data(), datagram.size(), d));
    EXPECT_TRUE(d.checkWordValid);
    EXPECT_EQ(d.flags, 0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].header.id, MsgPing);
    EXPECT_EQ(d.messages[0].header.session, 0u);
    EXPECT_EQ(d.messages[0].header.sequence, 0u);
    EXPECT_EQ(d.messages[0].body[8], ProbeRequest);
    EXPECT_TRUE(CompletionsOf(17).empty());

    // The probe's reply counts only from the probed peer.
    stub::Message reply = d.messages[0];
    reply.header.session = 0;
    // The reply echoes 0xABCD low byte first at bytes 9–10, after ProbeReply at byte 8.
    reply.body = {0, 0, 0, 0, 0, 0, 0, 0, ProbeReply, 0xCD, 0xAB, 0, 0};
    RawPeer stranger;
    const uint64_t unmatched = GetNetTransportStats().sectionsUnmatched;
    // The stranger's reply counts only as unmatched, and tag 17 stays open.
    stranger.SendTo(GetListenPort(), stub::WriteSection(reply));
    ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().sectionsUnmatched > unmatched; }));
    EXPECT_TRUE(CompletionsOf(17).empty());
    peer.SendTo(GetListenPort(), stub::WriteSection(reply));
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(17).size() == 1; }));
    EXPECT_EQ(CompletionsOf(17)[0].result, 0u);
}

// Tag 2 repeats tag 1's id and body exactly and is refused. Tag 3 differs in one body byte, and
// the MsgJoinRoom pair is not checked for duplicates.
TEST_F(Transport, EqualNoDuplicateRequestIsRefused) {
    Send(MsgRoomList, {1, 2}, 1);
    Send(MsgRoomList, {1, 2}, 2);
    Send(MsgRoomList, {1, 3}, 3);
    Send(MsgJoinRoom, {1, 2}, 4);  // not a no-duplicate message
    Send(MsgJoinRoom, {1, 2}, 5);
    Pass();
    ASSERT_EQ(CompletionsOf(2).size(), 1u);
    EXPECT_EQ(CompletionsOf(2)[0].result, 1u);
    EXPECT_EQ(CompletionsOf(2)[0].code, uint32_t(ResDuplicateRequest));
    for (uint32_t tag : {1u, 3u, 4u, 5u}) EXPECT_TRUE(CompletionsOf(tag).empty()) << tag;
}

TEST_F(Transport, TimeOutFiresOnlyAfterTheFullTime) {
    const uint32_t start = clock.Now();
    Send(MsgLogin, {}, 1);  // default 3,000 ms; slot 0 inactive: never sent
    Pass();
    // The time-out needs strictly more than 3,000 ms: nothing happens at +3000, and it fires at
    // +3001.
    clock.Set(start + 3000);
    Pass();
    EXPECT_TRUE(CompletionsOf(1).empty());
    clock.Set(start + 3001);
    Pass();
    ASSERT_EQ(CompletionsOf(1).size(), 1u);
    EXPECT_EQ(CompletionsOf(1)[0].result, 1u);
    EXPECT_EQ(CompletionsOf(1)[0].code, uint32_t(ResNetTimeout));
    EXPECT_EQ(server.CountReceived(MsgLogin), 0);
    // The time-out counts against the login slot even though nothing was sent.
    EXPECT_EQ(SlotState(SlotLogin).failureCount, 1);
}

TEST_F(Transport, LateReplyIsIgnored) {
    stub::Rule slow;
    slow.delayMs = 300;
    server.SetRule(MsgJoinRoom, slow);
    EnableServerSlot(SlotChannel, 1);
    // The 1,000 ms time-out fires at 200 + 900 = 1100. The server's reply, delayed 300 ms, arrives
    // after that and is only counted as unmatched.
    Send(MsgJoinRoom, {}, 1, 1000);
    Pass();
    Step(200);
    ASSERT_TRUE(ServerSaw(MsgJoinRoom, 1));
    Step(900);
    ASSERT_EQ(CompletionsOf(1).size(), 1u);
    const uint64_t unmatched = GetNetTransportStats().sectionsUnmatched;
    ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().sectionsUnmatched > unmatched; }));
    EXPECT_EQ(CompletionsOf(1).size(), 1u);
    EXPECT_EQ(CompletionsOf(1)[0].result, 1u);
}

// An answer from an address other than the slot's server is counted as unmatched, and the request
// times out at 200 + 5000 = 5200 ms.
TEST_F(Transport, ReplyFromAnotherAddressIsIgnored) {
    stub::Rule forged;
    forged.wrongAddress = true;
    server.SetRule(MsgRoomList, forged);
    EnableServerSlot(SlotChannel, 1);
    const uint64_t unmatched = GetNetTransportStats().sectionsUnmatched;
    Send(MsgRoomList, {}, 1, 5000);
    Pass();
    Step(200);
    ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().sectionsUnmatched > unmatched; }));
    EXPECT_TRUE(CompletionsOf(1).empty());
    Step(5000);
    ASSERT_EQ(CompletionsOf(1).size(), 1u);
    EXPECT_EQ(CompletionsOf(1)[0].code, uint32_t(ResNetTimeout));
}

TEST_F(Transport, RefusalStoresTheServerCode) {
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = uint16_t(ResBadPassword);
    server.SetRule(MsgLogin, refuse);
    EnableServerSlot(SlotLogin, 1);
    Send(MsgLogin, {}, 1);
    Pass();
    Step(200);
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(1).size() == 1; }));
    EXPECT_EQ(CompletionsOf(1)[0].result, 1u);
    EXPECT_EQ(CompletionsOf(1)[0].code, uint32_t(ResBadPassword));

    // A code with bit 15 set is kept as the signed 16-bit value it is on the wire.
    refuse.code = 0xF1EE;
    server.SetRule(MsgChangePassword, refuse);
    EnableServerSlot(SlotChannel, 1);
    Send(MsgChangePassword, {}, 2);
    Pass();
    Step(200);
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(2).size() == 1; }));
    // 0xF1EE sign-extends to 0xFFFFF1EE.
    EXPECT_EQ(CompletionsOf(2)[0].code, 0xFFFFF1EEu);
}

// With a proxy set, the request goes to the relay port. The relay tail names SlotChannel's real
// port and the loopback address in network byte order.
TEST_F(Transport, RelayCarriesTheRealDestinationInItsTail) {
    std::string relay = "127.0.0.1";
    ASSERT_EQ(SetProxyEndpoint(&relay, server.SlotPort(SlotRelay)), 0u);
    EnableServerSlot(SlotChannel, 1);
    Send(MsgJoinRoom, {5}, 1);
    Pass();
    Step(200);
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(1).size() == 1; }));
    EXPECT_EQ(CompletionsOf(1)[0].result, 0u);  // answered through the relay
    const auto seen = server.Received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].viaRelay);
    EXPECT_EQ(seen[0].slot, int(SlotChannel));
    EXPECT_EQ(seen[0].flags & FlagRelayed, FlagRelayed);
    EXPECT_EQ(seen[0].relayPort, server.SlotPort(SlotChannel));
    EXPECT_EQ(seen[0].relayAddress, htonl(INADDR_LOOPBACK));

    // Clearing the proxy makes GetProxyEndpoint return 1, and the next request goes direct.
    ASSERT_EQ(SetProxyEndpoint(nullptr, 0), 0u);
    std::string dotted;
    uint32_t port = 0;
    EXPECT_EQ(GetProxyEndpoint(dotted, &port), 1u);
    server.ClearLog();
    Send(MsgJoinRoom, {6}, 2);
    Pass();
    Step(1200);
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(2).size() == 1; }));
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_FALSE(server.Received()[0].viaRelay);
}

// The login slot stays quiet: nothing is sent at +30000, and a keep-alive goes out at +30001, so
// strictly more than 30 s must pass.
TEST_F(Transport, QuietSlotSendsAKeepAliveAfterThirtySeconds) {
    const uint32_t start = clock.Now();
    EnableServerSlot(SlotLogin, 1);
    Pass();
    for (uint32_t t = 5000; t <= 30000; t += 5000) {
        clock.Set(start + t);
        Pass();
    }
    Settle();
    EXPECT_EQ(server.CountReceived(stub::kKeepAliveId), 0);
    clock.Set(start + 30001);
    Pass();
    ASSERT_TRUE(ServerSaw(stub::kKeepAliveId, 1));
    const stub::ReceivedRequest k = server.Received()[0];
    EXPECT_EQ(k.body, (stub::Bytes{0, 0, 0, 0}));  // the slot's index
    EXPECT_EQ(k.header.timeoutClass, 0);
    EXPECT_EQ(k.header.user, 0xFFFFFFFFu);
    // The answer acknowledges the keep-alive's sequence.
    ASSERT_TRUE(WaitUntil([&] { return SlotState(SlotLogin).ackedSequence == int32_t(k.header.sequence); }));
    // The keep-alive took the slot's newest sequence, which its answer then acknowledged.
    EXPECT_EQ(SlotState(SlotLogin).sequence, int32_t(k.header.sequence));
    // The next one comes 30 s after that.
    clock.Set(start + 60001);
    Pass();
    Settle();
    EXPECT_EQ(server.CountReceived(stub::kKeepAliveId), 1);
    clock.Set(start + 60002);
    Pass();
    EXPECT_TRUE(ServerSaw(stub::kKeepAliveId, 2));
}

// A raw peer plays SlotData's server, so the test writes the keep-alive answers itself.
TEST_F(Transport, KeepAliveAnswerCountsOnlyWhenItMatches) {
    RawPeer fakeServer;
    ASSERT_EQ(SetSlotAddress(SlotData, fakeServer.port, "127.0.0.1"), 0u);
    EnableServerSlot(SlotData, 1);
    Step(30001);
    const auto datagram = fakeServer.Receive();
    stub::ClientDatagram d;
    ASSERT_TRUE(stub::ReadClientDatagram(datagram.data(), datagram.size(), d));
    ASSERT_EQ(d.messages.size(), 1u);
    const stub::Message keepAlive = d.messages[0];
    ASSERT_EQ(keepAlive.header.id, MsgServerAck);
    const int32_t acked = SlotState(SlotData).ackedSequence;
    ASSERT_LT(acked, int32_t(keepAlive.header.sequence));

    // The helper waits until the datagram has been received, then calls Pass so it is handled
    // before the check.
    auto answer = [&](uint32_t request, uint32_t sequence, RawPeer& from) {
        stub::Message m = keepAlive;
        m.header.request = request;
        m.header.sequence = sequence;
        const uint64_t received = GetNetTransportStats().datagramsReceived;
        from.SendTo(GetListenPort(), stub::WriteSection(m));
        ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().datagramsReceived > received; }));
        Pass();
    };
    RawPeer stranger;
    answer(keepAlive.header.request + 1, keepAlive.header.sequence, fakeServer);  // another request id
    answer(keepAlive.header.request, uint32_t(acked), fakeServer);                // sequence not above
    answer(keepAlive.header.request, keepAlive.header.sequence, stranger);        // not the slot's server
    // A wrong request id, a sequence not above the acknowledged one and a sender other than the
    // slot's server are each ignored.
    EXPECT_EQ(SlotState(SlotData).ackedSequence, acked);
    answer(keepAlive.header.request, keepAlive.header.sequence, fakeServer);
    EXPECT_EQ(SlotState(SlotData).ackedSequence, int32_t(keepAlive.header.sequence));
}

TEST_F(Transport, AfterThreeTimeOutsSendsAreAtLeastTwoSecondsApart) {
    server.SetRule(MsgJoinRoom, Drop(-1));
    EnableServerSlot(SlotChannel, 1);
    // Each 1,000 ms time-out fires at 200 + 1000 = 1200 ms, leaving three failures on the slot.
    for (uint32_t tag = 1; tag <= 3; ++tag) Send(MsgJoinRoom, {uint8_t(tag)}, tag, 1000);
    Pass();
    Step(200);
    Step(1000);
    for (uint32_t tag = 1; tag <= 3; ++tag) ASSERT_EQ(CompletionsOf(tag).size(), 1u);
    ASSERT_EQ(SlotState(SlotChannel).failureCount, 3);

    // The long time-out keeps this request repeating across the whole 8,000 ms watched below.
    Send(MsgJoinRoom, {9}, 9, 60000);
    Pass();
    std::vector<uint32_t> sendTimes;
    uint64_t sent = GetNetTransportStats().datagramsSent;
    for (int i = 0; i < 80; ++i) {
        Step(100);
        const uint64_t now = GetNetTransportStats().datagramsSent;
        if (now != sent) sendTimes.push_back(clock.Now());
        sent = now;
    }
    ASSERT_GE(sendTimes.size(), 2u);
    // The rule spaces them 2,050 to 2,149 ms; a send is seen at the 100 ms step after its pass,
    // now and then one step late under load, so only the two seconds are certain here.
    for (size_t i = 1; i < sendTimes.size(); ++i) EXPECT_GE(sendTimes[i] - sendTimes[i - 1], 2000u);
}

TEST_F(Transport, LocalCommandFromTheNetworkIsDropped) {
    stub::Message m;
    m.header.id = MsgLocalCommand;
    m.body.assign(40, 0);
    RawPeer outsider;
    const uint64_t dropped = GetNetTransportStats().localCommandsDropped;
    outsider.SendTo(GetListenPort(), stub::WriteSection(m));
    // A local command arriving from the network is counted as dropped and not handled.
    ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().localCommandsDropped == dropped + 1; }));
}

// Descriptors of this process that are event counters.
int OpenEventFds() {
    int count = 0;
    // Scans descriptors 0–1023 through /proc/self/fd. readlink does not terminate its output, so
    // only n bytes are compared.
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)).find("eventfd") != std::string::npos) ++count;
    }
    return count;
}

TEST_F(Transport, AWakeAfterShutdownReachesNoOtherFile) {
    // The wake descriptor outlives the shutdown, so its number is never handed to a file
    // while a late caller (a detached worker) may still write to it.
    const int running = OpenEventFds();
    ASSERT_GE(running, 1);
    // NetCleanup leaves the event descriptor open, so the count does not drop.
    NetCleanup();
    EXPECT_EQ(OpenEventFds(), running);

    char path[] = "/tmp/tolvex-wake-XXXXXX";
    // A new file would receive any freed descriptor number. Its size staying 0 after a late
    // WakeNetThread shows the wake went nowhere else.
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    std::thread late([] { WakeNetThread(); });
    late.join();
    struct stat st {};
    ASSERT_EQ(fstat(file, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    close(file);
    unlink(path);

    // A new start uses the same descriptor and works.
    ASSERT_EQ(NetInit(server.SlotPort(0), "127.0.0.1", 0), 0u);
    EXPECT_EQ(OpenEventFds(), running);
    std::string host = "127.0.0.1";
    ASSERT_EQ(SetServerEndpoint(SlotChannel, server.SlotPort(SlotChannel), host), 0u);
    EnableServerSlot(SlotChannel, 1);
    ASSERT_EQ(Send(MsgRoomList, {1, 2}, 7), 0u);
    Pass();
    Step(200);
    EXPECT_TRUE(ServerSaw(MsgRoomList, 1));
}

TEST_F(Transport, BatchStopsAtNineRequestsOrTwoKilobytesOrThreeLargeOnes) {
    // The fixed seed makes the random bodies the same on every run. Random bytes barely compress,
    // so their framed size stays close to their raw size.
    std::mt19937 rng(7);
    auto randomBody = [&](size_t n) {
        std::vector<uint8_t> body(n);
        for (uint8_t& b : body) b = uint8_t(rng());
        return body;
    };
    const struct {
        const char* what;
        int requests;
        size_t bodyBytes;
        bool compressible;
        int firstBatch;
    } cases[] = {
        {"small requests: nine", 12, 8, false, 9},
        // About 465 framed bytes each, none large: the fifth passes 2,048.
        {"framed bytes", 8, 450, false, 5},
        // Longer than 512 bytes but compressing to little: the third large one ends it.
        {"large requests", 6, 600, true, 3},
    };
    // First copies only: a repeat of an earlier case's request, sent before its reply came
    // back, can reach the server after the log was cleared.
    const auto firsts = [&] {
        std::vector<stub::ReceivedRequest> out;
        for (const auto& r : server.Received())
            if (r.header.id == MsgJoinRoom && r.transmission == 1) out.push_back(r);
        return out;
    };
    uint32_t tag = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With the slot off, every request queues; enabling it then lets the first window batch
        // from a full queue.
        EnableServerSlot(SlotChannel, 0);  // queue everything before the slot's first window
        server.ClearLog();
        const uint32_t firstTag = tag;
        // tag keeps rising across cases, so each case's completions are told apart from earlier
        // ones.
        for (int i = 0; i < c.requests; ++i)
            ASSERT_EQ(Send(MsgJoinRoom, c.compressible ? std::vector<uint8_t>(c.bodyBytes, uint8_t(i)) : randomBody(c.bodyBytes),
                           tag++, 20000),
                      0u);
        Pass();
        EnableServerSlot(SlotChannel, 1);
        Step(200);
        // The whole first datagram recorded; the next window needs another step.
        server.WaitFor([&] { return firsts().size() >= size_t(c.firstBatch); });
        const auto seen = firsts();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].batchSize, c.firstBatch);
        EXPECT_EQ(seen.size(), size_t(c.firstBatch)) << "one batch per window";
        // The rest follow in later windows; every request completes.
        for (int round = 0; round < 10 && firsts().size() < size_t(c.requests); ++round) Step(1200);
        ASSERT_TRUE(WaitUntil([&] {
            for (uint32_t t = firstTag; t < tag; ++t)
                if (CompletionsOf(t).size() != 1) return false;
            return true;
        }));
    }
}

}  // namespace
