// The peer link: its receive thread fed with datagrams from test sockets, then two links
// meeting through the stand-in rendezvous service, directly and through the lossy
// address-translating shim, and one link facing a silent peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "tests/support/WaitLimit.h"
#include "emuvs/netplay/PeerLink.h"
#include "emuvs/netplay/Rendezvous.h"
#include "base/Config.h"
#include "net/Upnp.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/emuvs-netplay/NetplayTestSupport.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestThread.h"
#include "tests/support/UdpShim.h"

using namespace netplay;
using nptest::Control;
using nptest::DrivenClock;
using nptest::Loopback;
using nptest::TestSocket;

namespace {

// ---- the receive thread, fed by hand ----

class ReceiveThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(link.OpenForTest(0, peer.address()), 0u); }
    void TearDown() override {
        if (link.running) ClosePeer(link);
    }
    sockaddr_in LinkAddress() const { return link.LoopbackAddress(); }

    TestSocket peer;
    PeerLink link;
};

TEST_F(ReceiveThreadTest, AProbeIsAnsweredOnceAndARepeatNeitherStoredNorAnswered) {
    peer.SendTo(LinkAddress(), Control(PeerProbe, 0, kProbeMarker, kProbeMarker));
    bool got = false;
    auto reply = peer.Receive(testsupport::kWaitLimitMs, &got);
    ASSERT_TRUE(got);
    EXPECT_EQ(reply, Control(PeerProbeReply, 0, kProbeMarker, kProbeMarker));
    const int stored = link.FindEntry(kProbeMarker, kProbeMarker);
    EXPECT_GE(stored, 0);

    peer.SendTo(LinkAddress(), Control(PeerProbe, 0, kProbeMarker, kProbeMarker));
    // A data message that wants an acknowledgement: its answer must come first.
    peer.SendTo(LinkAddress(), Control(PeerData, 1, 7, 0x1234));
    reply = peer.Receive(testsupport::kWaitLimitMs, &got);
    ASSERT_TRUE(got);
    ASSERT_EQ(reply.size(), kPeerHeaderBytes);
    EXPECT_EQ(reply[0], PeerAck);
    EXPECT_EQ(nptest::Le32(reply.data() + 6), 0x1234u);
    EXPECT_EQ(link.EntryCopy(link.FindEntry(7, 0x1234)).state, 1);
    // The repeat of the probe took no second entry.
    int probes = 0;
    for (int i = 0; i < kPeerRingEntries; ++i) {
        const PeerRingEntry e = link.EntryCopy(i);
        probes += e.held >= kPeerHeaderBytes && e.data[0] == PeerProbe;
    }
    EXPECT_EQ(probes, 1);
}

TEST_F(ReceiveThreadTest, OnlyTheFeederForwardsAndTheMessageLosesItsMarker) {
    const uint8_t payload[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(SendPeerMessage(payload, PeerData, 0, sizeof payload, -1, link), 0u);
    bool got = false;
    auto forwarded = peer.Receive(testsupport::kWaitLimitMs, &got);
    ASSERT_TRUE(got);
    ASSERT_EQ(forwarded.size(), kPeerHeaderBytes + sizeof payload);
    EXPECT_EQ(forwarded[0], PeerData);
    EXPECT_EQ(std::memcmp(forwarded.data() + kPeerHeaderBytes, payload, sizeof payload), 0);

    // The same markers from any other socket are dropped, also the stop.
    TestSocket stranger;
    auto marker = Control(PeerProbe, 0, kProbeMarker, kProbeMarker);
    marker.insert(marker.begin(), PeerForward);
    stranger.SendTo(LinkAddress(), marker);
    stranger.SendTo(LinkAddress(), {PeerForward, PeerStop});
    peer.SendTo(LinkAddress(), {PeerForward, PeerStop});
    // Short datagrams are dropped too, and the thread lives on to answer the next probe.
    peer.SendTo(LinkAddress(), {PeerProbe});
    peer.SendTo(LinkAddress(), {PeerProbe, 0, 0, 1, 0, 0, 0, 0, 0});
    peer.SendTo(LinkAddress(), Control(PeerProbe, 0, kProbeMarker, kProbeMarker));
    auto next = peer.Receive(testsupport::kWaitLimitMs, &got);
    ASSERT_TRUE(got);
    EXPECT_EQ(next, Control(PeerProbeReply, 0, kProbeMarker, kProbeMarker));
    EXPECT_EQ(link.running.load(), 1u);
    EXPECT_FALSE(stranger.Pending());
    for (int i = 0; i < kPeerRingEntries; ++i) EXPECT_NE(link.EntryCopy(i).held, 9u);
}

TEST_F(ReceiveThreadTest, MessageLengthsAboveTheLimitAreRefused) {
    std::vector<uint8_t> payload(1014, 0x42);
    EXPECT_EQ(SendPeerMessage(payload.data(), PeerData, 0, 1014, -1, link), 1u);
    EXPECT_EQ(SendPeerMessage(payload.data(), PeerData, 0, -1, -1, link), 1u);
    EXPECT_EQ(SendPeerMessage(payload.data(), PeerData, 0, 1013, -1, link), 0u);
    bool got = false;
    const auto forwarded = peer.Receive(testsupport::kWaitLimitMs, &got);
    ASSERT_TRUE(got);
    EXPECT_EQ(forwarded.size(), kPeerHeaderBytes + 1013);
}

TEST_F(ReceiveThreadTest, ADeliveryIsConfirmedByTheAcknowledgement) {
    std::thread acker([&] {
        bool got = false;
        const auto m = peer.Receive(testsupport::kWaitLimitMs, &got);
        if (got && m.size() >= kPeerHeaderBytes)
            peer.SendTo(LinkAddress(), Control(PeerAck, 0, 99, nptest::Le32(m.data() + 6)));
    });
    const uint8_t payload[] = {1, 2, 3};
    EXPECT_EQ(SendPeerMessage(payload, PeerData, 1, sizeof payload, 5000, link), 0u);
    acker.join();
    EXPECT_EQ(link.rttSamples, 1u);
    EXPECT_LT(link.rttAverage, 600u);
}

TEST_F(ReceiveThreadTest, TheStopMarkerEndsTheThreadAndCloseThenTellsThePeerNothing) {
    ASSERT_EQ(StopPeerReceiver(link), 0u);
    EXPECT_EQ(link.running.load(), 0u);
    EXPECT_GE(link.peerSocket.load(), 0);  // the sockets stay for the game
    EXPECT_FALSE(peer.Pending());          // the stop never left the machine
    DrivenClock clock(20);
    EXPECT_EQ(ClosePeer(link), 0u);
    EXPECT_EQ(link.peerSocket.load(), -1);
    EXPECT_FALSE(peer.Pending());
}

// Both stop markers are lost on their way to the thread (a full receive buffer drops
// them): the stop ends the thread all the same, and the socket stays for the game.
TEST_F(ReceiveThreadTest, AStopWhoseMarkersAreLostStillEndsTheThread) {
    link.dropHandOver = [](const uint8_t* d, size_t length) { return length >= 2 && d[1] == PeerStop; };
    testsupport::TestThread stopper(
        "the stop of the receive thread whose stop markers are lost", [&] { StopPeerReceiver(link); },
        [&] {
            // A marker that arrives, so that the test itself can end.
            link.dropHandOver = nullptr;
            const uint8_t stop[2] = {PeerForward, PeerStop};
            const sockaddr_in to = LinkAddress();
            sendto(link.feederSocket.load(), stop, sizeof stop, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        });
    stopper.Join();
    EXPECT_EQ(link.running.load(), 0u);
    const std::vector<uint8_t> game = {0x78, 5, 6};
    peer.SendTo(LinkAddress(), game);
    uint8_t d[64];
    int32_t length = sizeof d;
    ASSERT_EQ(ReceiveGameDatagram(d, &length, 5000, link), 0u);
    EXPECT_EQ(std::vector<uint8_t>(d, d + length), game);
}

TEST_F(ReceiveThreadTest, CloseWhileTheThreadRunsReachesThePeer) {
    DrivenClock clock(20);
    EXPECT_EQ(ClosePeer(link), 0u);
    // A keep-alive the running thread sent just before may come first.
    bool got = false;
    std::vector<uint8_t> close;
    do {
        close = peer.Receive(testsupport::kWaitLimitMs, &got);
    } while (got && !close.empty() && close[0] == PeerKeepAlive);
    ASSERT_TRUE(got);
    ASSERT_EQ(close.size(), kPeerHeaderBytes);
    EXPECT_EQ(close[0], PeerClose);
}

TEST_F(ReceiveThreadTest, TheCloseOfThePeerEndsTheLink) {
    peer.SendTo(LinkAddress(), Control(PeerClose, 0, 5, 6));
    ASSERT_TRUE(nptest::WaitUntil([&] { return link.running.load() == 0; }));
    EXPECT_EQ(link.peerSocket.load(), -1);
    EXPECT_EQ(link.feederSocket.load(), -1);
}

TEST_F(ReceiveThreadTest, OnceThePeerIsNamedOtherSourcesCannotSteerTheLink) {
    link.SetPeerSources({inet_addr("127.0.0.2")});
    TestSocket named("127.0.0.2");
    TestSocket stranger("127.0.0.5");
    stranger.SendTo(LinkAddress(), Control(PeerNatProbe, 0, kProbeMarker, kProbeMarker));
    stranger.SendTo(LinkAddress(), Control(PeerClose, 0, 1, 2));
    named.SendTo(LinkAddress(), Control(PeerNatProbe, 0, kProbeMarker, kProbeMarker));
    bool got = false;
    const auto reply = named.Receive(testsupport::kWaitLimitMs, &got);
    ASSERT_TRUE(got);
    EXPECT_EQ(reply, Control(PeerNatProbeReply, 0, kProbeMarker, kProbeMarker));
    EXPECT_FALSE(stranger.Pending());
    EXPECT_EQ(link.running.load(), 1u);
    EXPECT_EQ(link.PeerAddress().sin_addr.s_addr, inet_addr("127.0.0.2"));
}

// Once the path is confirmed, another port of the peer's own address is a stranger: its
// probes get no answer and move nothing, its close closes nothing.
TEST(ConfirmedLink, DatagramsFromAnotherPortOfThePeersAddressNeitherSteerNorClose) {
    TestSocket peer;
    TestSocket stranger;  // 127.0.0.1 as well, on a port of its own
    PeerLink link;
    ASSERT_EQ(link.OpenForTest(0, peer.address(), true), 0u);
    for (uint8_t type : {PeerProbe, PeerNatProbe, PeerClose, PeerData})
        stranger.SendTo(link.LoopbackAddress(), Control(type, 1, 40 + type, 7));
    peer.SendTo(link.LoopbackAddress(), Control(PeerProbe, 0, kProbeMarker, kProbeMarker));
    bool got = false;
    EXPECT_EQ(peer.Receive(testsupport::kWaitLimitMs, &got), Control(PeerProbeReply, 0, kProbeMarker, kProbeMarker));
    EXPECT_TRUE(got);
    EXPECT_FALSE(stranger.Pending());
    EXPECT_EQ(link.running.load(), 1u);
    EXPECT_EQ(link.FindEntry(40 + PeerData, 7), -1) << "nothing of the stranger's was stored";
    EXPECT_EQ(ntohs(link.PeerAddress().sin_port), peer.port());

    // The game phase: only the peer's datagrams are read, and none moves the link.
    ASSERT_EQ(StopPeerReceiver(link), 0u);
    SetFollowPeerAddress(1, link);
    const std::vector<uint8_t> game = {0x78, 1, 2, 3};
    stranger.SendTo(link.LoopbackAddress(), game);
    stranger.SendTo(link.LoopbackAddress(), Control(PeerProbe, 0, kProbeMarker, kProbeMarker));
    peer.SendTo(link.LoopbackAddress(), {9, 9});
    uint8_t d[64];
    int32_t length = sizeof d;
    ASSERT_EQ(ReceiveGameDatagram(d, &length, 5000, link), 0u);
    EXPECT_EQ(length, 2) << "the peer's datagram, not the stranger's";
    length = sizeof d;
    EXPECT_EQ(ReceiveGameDatagram(d, &length, 20, link), 1u);
    EXPECT_EQ(ntohs(link.PeerAddress().sin_port), peer.port());
    ASSERT_EQ(SendGameDatagram(game.data(), int32_t(game.size()), link), 0u);
    EXPECT_EQ(peer.Receive(testsupport::kWaitLimitMs, &got), game);
    EXPECT_FALSE(stranger.Pending());
    ClosePeer(link);
}

TEST_F(ReceiveThreadTest, AFullRingEndsTheThread) {
    // Data messages stay waiting until consumed; the 257th finds no free entry.
    for (uint32_t i = 0; i < 300 && link.running; ++i) {
        peer.SendTo(LinkAddress(), Control(PeerData, 0, 1000 + i, i));
        if (i % 32 == 31) nptest::WaitUntil([&] { return link.FindEntry(1000 + i, i) >= 0 || !link.running; });
    }
    ASSERT_TRUE(nptest::WaitUntil([&] { return link.running.load() == 0; }));
    EXPECT_EQ(link.status.load(), kStatusRingFull);
}

// Random datagrams from the peer: the reader must stay inside what arrived.
TEST_F(ReceiveThreadTest, ReaderSurvivesMutatedDatagrams) {
    std::mt19937 random(141);
    const uint8_t types[] = {PeerData, PeerAck, PeerKeepAlive, PeerProbe, PeerProbeReply, PeerNatProbe,
                             PeerNatProbeReply, PeerForward, PeerStop, 0x00, 0x70};
    int rounds = 0;
    for (int i = 0; i < 3000; ++i) {
        if (!link.running) {  // a full ring ends the thread, as it should: start again
            EXPECT_EQ(link.status.load(), kStatusRingFull);
            ++rounds;
            ASSERT_EQ(link.OpenForTest(0, peer.address()), 0u);
        }
        std::vector<uint8_t> d(random() % 12 == 0 ? random() % 1200 : random() % 24);
        for (uint8_t& b : d) b = uint8_t(random());
        if (!d.empty()) d[0] = types[random() % (sizeof types)];
        if (d.size() > 1 && random() % 4 == 0) d[1] = PeerStop;
        peer.SendTo(LinkAddress(), d);
        while (peer.Pending()) peer.Receive(0);
    }
    // The thread may still be reading the burst and end on a full ring after the probe
    // came: a link opened again, which gets the probe alone, must answer then.
    const auto reply = Control(PeerProbeReply, 0, kProbeMarker, kProbeMarker);
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        if (!link.running) {
            EXPECT_EQ(link.status.load(), kStatusRingFull);
            ++rounds;
            ASSERT_EQ(link.OpenForTest(0, peer.address()), 0u);
        }
        peer.SendTo(LinkAddress(), Control(PeerProbe, 0, 0xABCDEF, 0x13579));
        nptest::WaitUntil([&] {
            while (!answered && peer.Pending()) answered = peer.Receive(0) == reply;
            return answered || !link.running;
        });
    }
    EXPECT_TRUE(answered);
    RecordProperty("rounds", rounds);
}

// ---- links meeting through the rendezvous service ----

bool LoopbackOnly(uint32_t* a, uint32_t capacity, uint32_t* count) {
    if (capacity < 1) return false;
    a[0] = htonl(INADDR_LOOPBACK);
    *count = 1;
    return true;
}
// A machine whose one interface is not its public address: behind a translator.
bool LanOnly(uint32_t* a, uint32_t capacity, uint32_t* count) {
    if (capacity < 1) return false;
    a[0] = inet_addr("10.77.0.1");
    *count = 1;
    return true;
}

// What the router was asked to map and to remove, by port.
struct RouterRecord {
    std::mutex lock;
    std::condition_variable changed;
    std::multiset<std::u16string> added, removed;
    UpnpRouterCall Call(std::multiset<std::u16string>& into) {
        return [this, &into](const UpnpMappingRecord& r) {
            std::lock_guard<std::mutex> hold(lock);
            into.insert(r.externalPort);
            changed.notify_all();
            return true;
        };
    }
    bool WaitFor(size_t adds, size_t removals) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(testsupport::kWaitLimitMs),
                                [&] { return added.size() >= adds && removed.size() >= removals; });
    }
};

// The seat's port a link is told to bind is held here for the whole test, as another
// program on this machine would hold it (or as the privileged default ports are for a
// user): the link binds a port the system hands out instead and reports it, and the test
// reads that port from the link, or as the rendezvous service sees the report. A port
// picked free and let go before the link binds it could be taken by anything meanwhile.
struct Participant {
    std::u16string key;
    const testsupport::HeldUdpPort seat;
    const uint16_t port = seat.port();
    RendezvousClient client;
    PeerLink link;
    uint16_t Bound() const { return ntohs(link.LoopbackAddress().sin_port); }
};

class TwoLinksTest : public ::testing::Test {
public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_NE(a.port, 0);
        ASSERT_NE(b.port, 0);
        a.key = u"5001";
        b.key = u"5002";
    }
    void TearDown() override {
        for (Participant* p : {&a, &b}) {
            ClosePeer(p->link);
            p->client.Close();
        }
        UpnpShutdown();
        UpnpSetRouterCall(nullptr);
        UpnpSetRemovalCall(nullptr);
        UpnpSetSleep(nullptr);
        g_config.upnpmap = 0;
    }
    stub::RendezvousService& service() { return server.Rendezvous(); }
    uint32_t Open(Participant& p, InterfaceLister lister) {
        p.client.SetInterfaceLister(lister);
        return p.client.Open("127.0.0.1", server.RendezvousPort(), p.key.c_str(), u"42");
    }
    static uint32_t Connect(Participant& self, Participant& other) {
        return ConnectPeer(other.key.c_str(), "127.0.0.1", self.port, other.port, 0, self.link, self.client);
    }
    // Both connect at once; the results of a and b.
    std::pair<uint32_t, uint32_t> ConnectBoth() {
        uint32_t ra = 9, rb = 9;
        std::thread ta([&] { ra = Connect(a, b); });
        std::thread tb([&] { rb = Connect(b, a); });
        ta.join();
        tb.join();
        return {ra, rb};
    }

    stub::PlatformServer server;
    Participant a, b;
    RouterRecord router;  // what port mapping asked of the router, where a test turns it on
};

TEST_F(TwoLinksTest, OnTheSameNetworkTheLocalPathReachesThePeerOnThisMachine) {
    DrivenClock clock(10);
    ASSERT_EQ(Open(a, &LoopbackOnly), 0u);
    ASSERT_EQ(Open(b, &LoopbackOnly), 0u);
    EXPECT_EQ(a.client.behindNat, 0u);
    const auto results = ConnectBoth();
    ASSERT_EQ(results.first, 0u);
    ASSERT_EQ(results.second, 0u);
    for (auto* pair : {&a, &b}) {
        Participant& self = *pair;
        Participant& other = pair == &a ? b : a;
        EXPECT_EQ(self.link.sameNetwork.load(), 1u);
        EXPECT_EQ(self.link.running.load(), 1u);
        const sockaddr_in peer = self.link.PeerAddress();
        EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_NE(other.Bound(), 0);
        EXPECT_EQ(ntohs(peer.sin_port), other.Bound());
    }
    // The reported ports: the computed one and the one bound.
    bool reported = false;
    for (const auto& s : service().Received())
        if (s.command == CmdReportPorts && s.key == a.key) {
            ASSERT_EQ(s.payload.size(), 8u);
            EXPECT_EQ(nptest::Le32(s.payload.data()), a.port);
            EXPECT_EQ(nptest::Le32(s.payload.data() + 4), a.Bound());
            reported = true;
        }
    EXPECT_TRUE(reported);

    // Game phase: raw datagrams both ways on the peer sockets.
    ASSERT_EQ(StopPeerReceiver(a.link), 0u);
    ASSERT_EQ(StopPeerReceiver(b.link), 0u);
    for (PeerLink* l : {&a.link, &b.link}) {  // late probes of the connection
        uint8_t d[64];
        int32_t length = sizeof d;
        while (ReceiveGameDatagram(d, &length, 0, *l) == 0) length = sizeof d;
    }
    const uint8_t ping[] = {'p', 1, 2, 3};
    ASSERT_EQ(SendGameDatagram(ping, sizeof ping, a.link), 0u);
    PeerLink* links[] = {&b.link};
    EXPECT_EQ(WaitPeerSockets(5000, links, 1), 0u);
    EXPECT_EQ(b.link.status.load(), 0);
    uint8_t buffer[64];
    int32_t length = sizeof buffer;
    ASSERT_EQ(ReceiveGameDatagram(buffer, &length, 5000, b.link), 0u);
    ASSERT_EQ(length, int32_t(sizeof ping));
    EXPECT_EQ(std::memcmp(buffer, ping, sizeof ping), 0);
    length = sizeof buffer;
    EXPECT_EQ(ReceiveGameDatagram(buffer, &length, 50, b.link), 1u);
    EXPECT_EQ(b.link.status.load(), kStatusNothingRead);
}

// Another program holds both seats' ports (a second match on this machine; here the
// fixture): each link binds a port the system hands out instead, reports its seat's port
// as the name and the bound one as its port, and the two still meet and carry game
// datagrams. With port mapping on, the router maps each bound port while the link is open
// (the start-up mappings name other ports) and removes it when the link closes.
TEST_F(TwoLinksTest, PortsThatAnotherProgramHoldsGiveWayToPortsTheSystemHandsOut) {
    DrivenClock clock(10);
    UpnpSetRouterCall(router.Call(router.added));
    UpnpSetRemovalCall(router.Call(router.removed));
    UpnpSetSleep([](uint32_t) {});
    g_config.upnpmap = 1;
    ASSERT_EQ(UpnpInit(), 0u);
    ASSERT_EQ(UpnpMapGamePorts(-1), 0u);
    ASSERT_EQ(Open(a, &LoopbackOnly), 0u);
    ASSERT_EQ(Open(b, &LoopbackOnly), 0u);
    const auto results = ConnectBoth();
    ASSERT_EQ(results.first, 0u) << "status " << a.link.status.load();
    ASSERT_EQ(results.second, 0u) << "status " << b.link.status.load();
    for (Participant* self : {&a, &b}) {
        Participant& other = self == &a ? b : a;
        const uint16_t bound = self->Bound();
        EXPECT_NE(bound, self->port);
        EXPECT_NE(bound, 0);
        EXPECT_EQ(ntohs(other.link.PeerAddress().sin_port), bound) << "the peer sends to the port bound";
        bool reported = false;
        for (const auto& s : service().Received())
            if (s.command == CmdReportPorts && s.key == self->key) {
                ASSERT_EQ(s.payload.size(), 8u);
                EXPECT_EQ(nptest::Le32(s.payload.data()), self->port);
                EXPECT_EQ(nptest::Le32(s.payload.data() + 4), bound);
                reported = true;
            }
        EXPECT_TRUE(reported);
    }
    ASSERT_EQ(StopPeerReceiver(a.link), 0u);
    ASSERT_EQ(StopPeerReceiver(b.link), 0u);
    const uint8_t ping[] = {'p', 4, 5, 6};
    ASSERT_EQ(SendGameDatagram(ping, sizeof ping, b.link), 0u);
    uint8_t buffer[64];
    int32_t length = sizeof buffer;
    // Late probes of the connection may come first.
    bool got = false;
    for (int i = 0; i < 64 && !got; ++i) {
        length = sizeof buffer;
        if (ReceiveGameDatagram(buffer, &length, 5000, a.link) != 0) break;
        got = length == int32_t(sizeof ping) && std::memcmp(buffer, ping, sizeof ping) == 0;
    }
    EXPECT_TRUE(got);

    std::u16string bound[2];
    for (int i = 0; i < 2; ++i) {
        const std::string port = std::to_string((i == 0 ? a : b).Bound());
        bound[i] = std::u16string(port.begin(), port.end());
    }
    EXPECT_TRUE(router.WaitFor(4, 0));
    ClosePeer(a.link);
    ClosePeer(b.link);
    EXPECT_TRUE(router.WaitFor(4, 2));
    UpnpShutdown();
    EXPECT_EQ(router.added, (std::multiset<std::u16string>{u"514", u"513", bound[0], bound[1]}));
    EXPECT_EQ(router.removed, (std::multiset<std::u16string>{bound[0], bound[1]}));
}

TEST_F(TwoLinksTest, AcrossTranslatorsThePunchedPublicPathCarriesLossyGameTraffic) {
    DrivenClock clock(10);
    testsupport::UdpShim shim(2026);
    shim.SetRestricted(true);  // nothing comes in before it was asked for
    ASSERT_TRUE(shim.Start());
    // Each link's translator goes in front of the port it bound as its port report reaches
    // the rendezvous service, which gives the translator's public port out for it: the
    // other side learns it only from there.
    const char* publics[2] = {"127.0.1.1", "127.0.2.1"};
    std::atomic<int> ends[2] = {{-1}, {-1}};
    std::atomic<uint16_t> fronted[2] = {{0}, {0}};
    for (int i = 0; i < 2; ++i) service().SetPublicAddress((i == 0 ? a : b).key, publics[i]);
    struct Mapper {
        stub::RendezvousService& service;
        ~Mapper() { service.SetPortMapper(nullptr); }
    } mapper{service()};
    service().SetPortMapper([&](const std::u16string& key, uint16_t observed, uint16_t* published) {
        const int side = key == a.key ? 0 : key == b.key ? 1 : -1;
        if (side < 0 || ends[side] >= 0) return false;
        const int end = shim.AddEndpoint(observed, publics[side]);
        if (end < 0) return false;
        fronted[side] = observed;
        ends[side] = end;
        *published = shim.PublicPort(end);
        return true;
    });

    ASSERT_EQ(Open(a, &LoopbackOnly), 0u);
    ASSERT_EQ(Open(b, &LoopbackOnly), 0u);
    EXPECT_EQ(a.client.behindNat, 1u);
    EXPECT_EQ(b.client.behindNat, 1u);
    const auto results = ConnectBoth();
    ASSERT_EQ(results.first, 0u);
    ASSERT_EQ(results.second, 0u);
    const int na = ends[0], nb = ends[1];
    ASSERT_GE(na, 0);
    ASSERT_GE(nb, 0);
    EXPECT_EQ(fronted[0].load(), a.Bound());
    EXPECT_EQ(fronted[1].load(), b.Bound());
    EXPECT_EQ(a.link.sameNetwork.load(), 0u);
    EXPECT_EQ(a.link.PeerAddress().sin_addr.s_addr, inet_addr("127.0.2.1"));
    EXPECT_EQ(ntohs(a.link.PeerAddress().sin_port), shim.PublicPort(nb));
    EXPECT_EQ(b.link.PeerAddress().sin_addr.s_addr, inet_addr("127.0.1.1"));
    EXPECT_EQ(ntohs(b.link.PeerAddress().sin_port), shim.PublicPort(na));
    EXPECT_GT(shim.Counters().blocked, 0u);  // the first datagrams hit the closed translator

    ASSERT_EQ(StopPeerReceiver(a.link), 0u);
    ASSERT_EQ(StopPeerReceiver(b.link), 0u);
    testsupport::ShimImpairment lossy = testsupport::LossyLink(0);
    lossy.jitterMs = 20;
    shim.SetOutbound(na, lossy);
    shim.SetOutbound(nb, lossy);

    constexpr int kCount = 300;
    for (Participant* from : {&a, &b}) {
        Participant& to = from == &a ? b : a;
        SCOPED_TRACE(from == &a ? "a to b" : "b to a");
        for (uint32_t i = 0; i < kCount; ++i) {
            if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // no socket overruns
            uint8_t d[64];
            std::memset(d, int(i & 0xFF), sizeof d);
            std::memcpy(d, &i, 4);
            ASSERT_EQ(SendGameDatagram(d, sizeof d, from->link), 0u);
        }
        std::map<uint32_t, int> seen;
        std::vector<uint32_t> order;
        for (;;) {
            uint8_t d[128];
            int32_t length = sizeof d;
            if (ReceiveGameDatagram(d, &length, 500, to.link) != 0) break;
            if (length == int32_t(kPeerHeaderBytes)) continue;  // a late probe of the connection
            ASSERT_EQ(length, 64);
            uint32_t i = 0;
            std::memcpy(&i, d, 4);
            ASSERT_LT(i, uint32_t(kCount));
            for (int k = 4; k < 64; ++k) ASSERT_EQ(d[k], uint8_t(i & 0xFF));
            ++seen[i];
            order.push_back(i);
        }
        EXPECT_GT(seen.size(), size_t(kCount * 7 / 10));
        EXPECT_LT(seen.size(), size_t(kCount));
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.second > 1; }));
        EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
    }
    const auto counters = shim.Counters();
    EXPECT_GT(counters.lost, 0u);
    EXPECT_GT(counters.duplicated, 0u);
    EXPECT_GT(counters.reordered, 0u);
}

// One participant whose peer socket never answers: what arrives there tells the steps. The
// socket is one the system hands out, held for the whole test, and reported under b's seat
// port as a link reports the port it bound in place of its seat's.
class SilentPeerTest : public TwoLinksTest {
public:
    struct Arrival {
        uint8_t type;
        uint32_t tick;
        uint32_t id;
        uint32_t at;
    };
    void StartSilentPeer(const DrivenClock& clock) {
        silent = std::make_unique<TestSocket>();
        ASSERT_NE(silent->port(), 0);
        ASSERT_EQ(b.client.ReportPorts(b.client.ownKeyBlock, b.client.registrationHandle, b.port, silent->port(),
                                       silent->fd()),
                  0u);
        recorder = std::thread([this, &clock] {
            while (!stopRecorder) {
                bool got = false;
                const auto d = silent->Receive(20, &got);
                if (!got || d.size() < kPeerHeaderBytes) continue;
                std::lock_guard<std::mutex> lock(arrivalsLock);
                arrivals.push_back({d[0], nptest::Le32(d.data() + 2), nptest::Le32(d.data() + 6), clock.Now()});
            }
        });
    }
    void StopRecorder() {
        stopRecorder = true;
        if (recorder.joinable()) recorder.join();
    }
    std::vector<Arrival> Arrivals() {
        std::lock_guard<std::mutex> lock(arrivalsLock);
        return arrivals;
    }
    int Count(uint8_t type) {
        const auto all = Arrivals();
        return int(std::count_if(all.begin(), all.end(), [&](const Arrival& x) { return x.type == type; }));
    }
    // Probes of a type with (true) or without (false) the probe marker as their id.
    int Count(uint8_t type, bool marked) {
        const auto all = Arrivals();
        return int(std::count_if(all.begin(), all.end(), [&](const Arrival& x) {
            return x.type == type && (x.id == kProbeMarker) == marked;
        }));
    }
    const Arrival* First(const std::vector<Arrival>& all, uint8_t type) {
        for (const Arrival& x : all)
            if (x.type == type) return &x;
        return nullptr;
    }
    void TearDown() override {
        StopRecorder();
        TwoLinksTest::TearDown();
    }

    std::unique_ptr<TestSocket> silent;
    std::thread recorder;
    std::atomic<bool> stopRecorder{false};
    std::mutex arrivalsLock;
    std::vector<Arrival> arrivals;
};

TEST_F(SilentPeerTest, TheLocalPathFallsBackAfterSevenAndAHalfSecondsAndTheLinkFailsAtTheLimits) {
    struct Case {
        const char* name;
        InterfaceLister lister;
        uint8_t confirmType;
    } cases[] = {
        {"public address is an interface", &LoopbackOnly, PeerProbe},
        {"behind a translator", &LanOnly, PeerNatProbe},
    };
    DrivenClock clock(40);
    ASSERT_EQ(Open(b, &LoopbackOnly), 0u);
    StartSilentPeer(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(arrivalsLock);
            arrivals.clear();
        }
        ASSERT_EQ(Open(a, c.lister), 0u);
        const uint32_t start = clock.Now();
        EXPECT_EQ(Connect(a, b), 1u);
        const uint32_t took = clock.Now() - start;
        EXPECT_EQ(a.link.peerSocket.load(), -1);
        ASSERT_TRUE(nptest::WaitUntil([&] { return Count(PeerClose) > 0; }));
        const auto all = Arrivals();
        const Arrival* probe = First(all, PeerProbe);
        const Arrival* keepAlive = First(all, PeerKeepAlive);
        ASSERT_TRUE(probe && keepAlive);
        EXPECT_EQ(probe->tick, kProbeMarker);
        // Arrivals are stamped by a thread on a clock that moves 40 ms a step: a few steps
        // either way.
        EXPECT_GE(keepAlive->at - probe->at, 7500u - 400);
        EXPECT_LT(keepAlive->at - probe->at, 7500u + 1500);
        // Behind a translator: punching with tick counts and random ids, then confirming.
        const bool punched = std::any_of(all.begin(), all.end(), [](const Arrival& x) {
            return x.type == PeerNatProbe && x.id != kProbeMarker;
        });
        EXPECT_EQ(punched, c.confirmType == PeerNatProbe);
        int confirms = 0;
        for (const Arrival& x : all) confirms += x.type == c.confirmType && x.id == kProbeMarker && x.at > keepAlive->at;
        EXPECT_GE(confirms, 20);
        // Rendezvous, local path, public path, punching (30 s behind a translator), 20
        // confirmations, then 30 s of waiting for the peer.
        EXPECT_GE(took, 7500u + 100 + 1000 + 30000 + (c.confirmType == PeerNatProbe ? 30000u : 0u));
        a.client.Close();
    }
}

TEST_F(SilentPeerTest, AbortEndsEachLoopAndOnlyTheConfirmingOneSendsTheClose) {
    struct Case {
        const char* name;
        std::function<bool(SilentPeerTest&)> reached;
        bool closeSent;
    } cases[] = {
        {"asking for the peer's ports",
         [](SilentPeerTest& t) { return t.service().CountRequests(CmdQueryPorts) >= 2; }, false},
        {"probing the local path", [](SilentPeerTest& t) { return t.Count(PeerProbe) >= 2; }, false},
        {"punching", [](SilentPeerTest& t) { return t.Count(PeerNatProbe, false) >= 2; }, false},
        {"waiting for the confirmation", [](SilentPeerTest& t) { return t.Count(PeerNatProbe, true) >= 25; }, true},
    };
    DrivenClock clock(20);
    ASSERT_EQ(Open(b, &LoopbackOnly), 0u);
    StartSilentPeer(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(arrivalsLock);
            arrivals.clear();
        }
        const bool noPorts = std::string(c.name) == "asking for the peer's ports";
        stub::RendezvousRule silentService;
        silentService.dropFirst = -1;
        if (noPorts)
            service().SetRule(CmdQueryPorts, silentService, b.key);
        else
            service().ClearRules();
        const int queries = service().CountRequests(CmdQueryPorts);
        ASSERT_EQ(Open(a, &LanOnly), 0u);
        uint32_t result = 9;
        testsupport::TestThread connecting(std::string("the connect aborted while ") + c.name,
                                           [&] { result = Connect(a, b); }, [&] { a.client.Abort(); });
        const bool reached = nptest::WaitUntil([&] {
            return noPorts ? service().CountRequests(CmdQueryPorts) >= queries + 2 : c.reached(*this);
        }, 30000);
        a.client.Abort();
        connecting.Join();
        ASSERT_TRUE(reached);
        EXPECT_EQ(result, 1u);
        EXPECT_EQ(a.link.peerSocket.load(), -1);
        if (c.closeSent) {
            EXPECT_TRUE(nptest::WaitUntil([&] { return Count(PeerClose) > 0; }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(Count(PeerClose), 0);
        }
        a.client.Close();
    }
    service().ClearRules();
}

}  // namespace
