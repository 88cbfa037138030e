// Answers to other viewers' probes, sent from a raw loopback socket to the listen socket.
#include <gtest/gtest.h>

#include <memory>

#include "net/MessageHandlers.h"
#include "net/Packet.h"
#include "net/ProbeAnswer.h"
#include "platform/Clock.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/WireBytes.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;
using namespace peertest;

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return htonl(uint32_t(a) << 24 | b << 16 | c << 8 | d); }

struct Row {
    uint32_t address, port, value;
    bool operator==(const Row& o) const { return address == o.address && port == o.port && value == o.value; }
};

struct Answer {
    bool received = false;
    stub::MessageHeader header;
    stub::Bytes body;
    // Exchange answers.
    uint32_t block = 0, length = 0;
    std::vector<Row> rows;
};

class Probes : public LayerFixture {
protected:
    void SetUp() override {
        LayerFixture::SetUp();
        ClearPeerState();
        SetCurrentStream(stream);
        LockNet();
        OpenStreamData(stream.data());
        UnlockNet();
    }
    void TearDown() override {
        ClearPeerState();
        LayerFixture::TearDown();
    }
    void SendProbe(uint16_t id, const std::vector<uint8_t>& data, uint32_t request, RawPeer* from = nullptr) {
        stub::Message m;
        m.header.user = 321;
        m.header.timeoutClass = 2;
        m.header.id = id;
        m.header.request = request;
        m.header.session = 99;
        m.header.sequence = 5;
        m.body = {127, 0, 0, 1, 0, 0, 0, 0, 1};
        m.body.insert(m.body.end(), data.begin(), data.end());
        (from ? *from : peer).SendTo(GetListenPort(), stub::WriteClientDatagram({m}, 0, nullptr, 0));
    }
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& id, uint32_t block, const std::vector<Row>& rows,
                                  uint32_t count) {
        WireBytes w;
        for (uint8_t b : id) w.u8(b);
        w.u32(block).u32(count);
        for (const Row& r : rows) w.u32(r.address).u32(r.port).u32(r.value);
        return w.b;
    }
    // The next answer; a ping sent after a probe that must stay unanswered marks the
    // place, so a wrong answer shows without waiting for one that should not come.
    Answer Next(RawPeer* at = nullptr) {
        Answer a;
        const auto d = (at ? *at : peer).Receive();
        const auto sections = stub::ReadBareSections(d.data(), d.size());
        if (sections.size() != 1) return a;
        a.received = true;
        a.header = sections[0].header;
        a.body = sections[0].body;
        if (a.header.id == MsgPeerExchange && a.body.size() >= 21) {
            a.block = GetU32(a.body.data() + 9);
            a.length = GetU32(a.body.data() + 13);
            const size_t at = 17 + a.length;
            if (a.body.size() >= at + 4) {
                const uint32_t k = GetU32(a.body.data() + at);
                for (uint32_t i = 0; i < k && a.body.size() >= at + 4 + 12 * (i + 1); ++i) {
                    const uint8_t* p = a.body.data() + at + 4 + 12 * i;
                    a.rows.push_back({GetU32(p), GetU32(p + 4), GetU32(p + 8)});
                }
            }
        }
        return a;
    }
    void ExpectSilence(RawPeer* at = nullptr) {
        SendProbe(MsgPing, {0xAA, 0xBB, 0xCC, 0xDD}, 0x5EED, at);
        const Answer a = Next(at);
        ASSERT_TRUE(a.received);
        EXPECT_EQ(a.header.id, MsgPing) << "an answer came where none should";
    }
    std::vector<uint8_t> stream = StreamIdOf(1);
    RawPeer peer;
};

TEST_F(Probes, PingIsEchoedWithTheRequestsHeader) {
    SendProbe(MsgPing, {1, 2, 3, 4, 5, 6}, 0xABCDEF01);
    const Answer a = Next();
    ASSERT_TRUE(a.received);
    EXPECT_EQ(a.body, (stub::Bytes{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 3, 4}));
    EXPECT_EQ(a.header.request, 0xABCDEF01u);
    EXPECT_EQ(a.header.user, 321u);
    EXPECT_EQ(a.header.timeoutClass, 2);
    EXPECT_EQ(a.header.session, 0u);
    EXPECT_EQ(a.header.sequence, 0u);
    // Too short, and ids that are no probe of ours.
    SendProbe(MsgPing, {1, 2, 3}, 1);
    SendProbe(MsgPeerExchange, std::vector<uint8_t>(19, 0), 2);
    ExpectSilence();
}

TEST_F(Probes, ExchangeAnswersAsTheTableSays) {
    const uint8_t data[] = {9, 8, 7};
    LockNet();
    AppendStreamData(stream.data(), 4, 3, data);
    AppendStreamData(stream.data(), 30, 3, data);
    const auto otherStream = StreamIdOf(60);
    OpenStreamData(otherStream.data());
    AppendStreamData(otherStream.data(), 2, 3, data);
    UnlockNet();
    for (uint32_t i = 0; i < 12; ++i) AddPeer(Ip(10, 0, 0, uint8_t(i)), 100 + i, int32_t(i * 10));

    struct Case {
        const char* what;
        std::vector<uint8_t> id;
        uint32_t block;
        bool answered;
        uint32_t blockLength;
        std::vector<uint32_t> rowValues;  // the rows' values in order
    } cases[] = {
        // Own row {0,0,30}; first pass: 4 < d < 60: 10..50; at most 10 rows.
        {"held block", stream, 4, true, 3, {30, 10, 20, 30, 40, 50}},
        {"missing block, rows", stream, 5, true, 0, {30, 10, 20, 30, 40, 50}},
        // First pass 55 < d < 60 finds none; the second adds d > 56 (60..110), up to ten.
        {"second pass", stream, 55, true, 0, {30, 60, 70, 80, 90, 100, 110}},
        {"other stream: block and own row only", otherStream, 2, true, 3, {2}},
        {"nothing to give", StreamIdOf(120), 1, false, 0, {}},
    };
    uint32_t request = 100;
    for (const Case& c : cases) {
        SendProbe(MsgPeerExchange, Exchange(c.id, c.block, {}, 0), ++request);
        if (!c.answered) {
            ExpectSilence();
            continue;
        }
        const Answer a = Next();
        ASSERT_TRUE(a.received) << c.what;
        EXPECT_EQ(a.header.request, request) << c.what;
        EXPECT_EQ(a.body[8], 2) << c.what;
        EXPECT_EQ(a.block, c.blockLength ? c.block : 0xFFFFFFFFu) << c.what;
        EXPECT_EQ(a.length, c.blockLength) << c.what;
        std::vector<uint32_t> values;
        for (const Row& r : a.rows) values.push_back(r.value);
        EXPECT_EQ(values, c.rowValues) << c.what;
        if (!a.rows.empty()) {
            EXPECT_EQ(a.rows[0], (Row{0, 0, a.rows[0].value})) << c.what;
        }
    }
    // At most ten rows, the own one included.
    for (uint32_t i = 0; i < 12; ++i) AddPeer(Ip(10, 0, 2, uint8_t(i)), 300 + i, 20);
    SendProbe(MsgPeerExchange, Exchange(stream, 4, {}, 0), 500);
    EXPECT_EQ(Next().rows.size(), 10u);
}

TEST_F(Probes, RowsAreMergedFromKnownSendersOnly) {
    std::vector<Row> offered;
    for (uint32_t i = 0; i < 12; ++i) offered.push_back({Ip(10, 9, 0, uint8_t(i)), 700 + i, 3});
    // An unknown sender plants nothing (but still gets its answer).
    SendProbe(MsgPeerExchange, Exchange(stream, 1, offered, 12), 1);
    ASSERT_TRUE(Next().received);
    LockNet();
    EXPECT_EQ(g_peerCount, 0u);
    UnlockNet();

    // Known: the first ten of twelve, dead ones skipped, a known one raised.
    AddPeer(Loopback(), peer.port, 1);
    AddPeer(Ip(10, 9, 0, 1), 701, 0);
    LockNet();
    g_deadPeers[g_deadPeerCount++] = PeerEntry{Ip(10, 9, 0, 2), 702, -1};
    UnlockNet();
    SendProbe(MsgPeerExchange, Exchange(stream, 1, offered, 12), 2);
    ASSERT_TRUE(Next().received);
    LockNet();
    EXPECT_EQ(g_peerCount, 2u + 8u);  // ten offered rows, one known, one dead
    EXPECT_EQ(g_peerTable[1].topIndex, 3);
    for (uint32_t i = 1; i < g_peerCount; ++i) {  // row 0: the sender
        EXPECT_NE(g_peerTable[i].port, 702u);
        EXPECT_LT(g_peerTable[i].port, 710u);
    }
    UnlockNet();

    // A full table takes no new peer but still raises a known one.
    LockNet();
    for (uint32_t port = 9000; g_peerCount < kMaxPeers; ++port) g_peerTable[g_peerCount++] = PeerEntry{Ip(10, 8, 0, 1), port, 0};
    UnlockNet();
    SendProbe(MsgPeerExchange, Exchange(stream, 1, {{Ip(10, 9, 0, 1), 701, 50}, {Ip(10, 7, 0, 1), 1, 5}}, 2), 3);
    ASSERT_TRUE(Next().received);
    LockNet();
    EXPECT_EQ(g_peerCount, kMaxPeers);
    EXPECT_EQ(g_peerTable[1].topIndex, 50);
    UnlockNet();
    // Rows are not read past the data, whatever the count says.
    SendProbe(MsgPeerExchange, Exchange(stream, 1, {{Ip(10, 9, 0, 1), 701, 55}}, 1000), 4);
    ASSERT_TRUE(Next().received);
}

// A socket on 127.0.0.k, so that each counts as a sender of its own.
struct Sender {
    int fd = -1;
    explicit Sender(uint8_t k) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000000u | k);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Sender() { close(fd); }
    void Ping(uint32_t request) const {
        stub::Message m;
        m.header.id = MsgPing;
        m.header.request = request;
        m.body = {127, 0, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3, 4};
        const auto d = stub::WriteClientDatagram({m}, 0, nullptr, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(GetListenPort());
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Answers waiting now (the caller made sure the network thread has handled the pings).
    int Answers() const {
        uint8_t buf[256];
        int n = 0;
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++n;
        return n;
    }
};

class ProbeLimits : public LayerFixture {
protected:
    // Sends n pings and returns once the network thread has handled them.
    void Pings(const Sender& s, uint32_t n) {
        const uint64_t before = GetNetTransportStats().datagramsReceived;
        for (uint32_t i = 0; i < n; ++i) s.Ping(i);
        ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().datagramsReceived >= before + n; }));
        Pass();
    }
    platform::FakeClock clock{50000};
};

TEST_F(ProbeLimits, BurstsAreCutPerSenderAndInAll) {
    const Sender first(2);
    Pings(first, kProbeAnswersPerSender + 5);
    EXPECT_EQ(first.Answers(), int(kProbeAnswersPerSender));
    // The window passes: the sender is answered again.
    clock.Advance(kProbeAnswerWindowMs);
    Pings(first, 1);
    EXPECT_EQ(first.Answers(), 1);

    // Everyone together gets no more than the common limit in one window.
    std::vector<std::unique_ptr<Sender>> senders;
    int answered = 1;
    for (uint8_t k = 3; answered < int(kProbeAnswersInAll) + int(kProbeAnswersPerSender); ++k) {
        senders.push_back(std::make_unique<Sender>(k));
        Pings(*senders.back(), kProbeAnswersPerSender);
        answered += int(kProbeAnswersPerSender);
    }
    int total = first.Answers();
    for (const auto& s : senders) total += s->Answers();
    EXPECT_EQ(total, int(kProbeAnswersInAll) - 1);
    const Sender late(200);
    Pings(late, 1);
    EXPECT_EQ(late.Answers(), 0);
    clock.Advance(kProbeAnswerWindowMs);
    Pings(late, 1);
    EXPECT_EQ(late.Answers(), 1);
}

}  // namespace
