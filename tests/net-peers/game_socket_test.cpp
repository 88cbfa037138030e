// The game socket: opening and closing, its own endpoint, plain sends and receives, and
// the game-address registration leaving from it while it is open.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "net/GameSocket.h"
#include "net/Packet.h"
#include "net/PeerMessages.h"
#include "platform/LocalAddresses.h"
#include "stubs/platform-server/PeerHandlers.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestThread.h"

namespace {

using namespace nettest;
using peertest::Loopback;

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return htonl(uint32_t(a) << 24 | b << 16 | c << 8 | d); }

bool FiveInterfaces(std::vector<uint32_t>& out) {
    out = {Ip(127, 0, 0, 1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 3), Ip(192, 168, 1, 4), Ip(192, 168, 1, 5)};
    return true;
}
bool NoInterfaceList(std::vector<uint32_t>&) { return false; }
bool LoopbackOnly(std::vector<uint32_t>& out) {
    out = {Ip(127, 0, 0, 1)};
    return true;
}

class GameSocket : public ::testing::Test {
protected:
    void SetUp() override { SetInterfaceLister(&LoopbackOnly); }
    void TearDown() override {
        CloseGameSocket();
        SetInterfaceLister(nullptr);
    }
};

TEST_F(GameSocket, OpensTwiceOnOnePortAndRecordsAtMostFourAddresses) {
    SetInterfaceLister(&FiveInterfaces);
    g_ownUserId = 4711;
    ASSERT_EQ(OpenGameSocket(0), 0u);
    const uint16_t port = GetGameSocketPort();
    ASSERT_NE(port, 0);
    // The first socket must be closed before the second binds the same port.
    ASSERT_EQ(NetOpenGameSocket(port), 0u);
    EXPECT_TRUE(IsGameSocketOpen());
    EXPECT_EQ(GetGameSocketPort(), port);
    EXPECT_EQ(g_ownGameEndpoint.userId, 4711u);
    EXPECT_EQ(g_ownGameEndpoint.gamePort, port);
    ASSERT_EQ(g_ownGameEndpoint.addressCount, 4u);
    EXPECT_EQ(g_ownGameEndpoint.localAddresses[0], Ip(127, 0, 0, 1));
    EXPECT_EQ(g_ownGameEndpoint.localAddresses[3], Ip(192, 168, 1, 4));
    g_ownGameEndpoint.publicPort = 5;
    g_peerEndpoints[9] = GameEndpoint{};

    EXPECT_EQ(NetCloseGameSocket(), 0u);
    EXPECT_FALSE(IsGameSocketOpen());
    EXPECT_EQ(g_ownGameEndpoint.addressCount, 0u);
    EXPECT_EQ(g_ownGameEndpoint.publicPort, 0u);
    EXPECT_TRUE(g_peerEndpoints.empty());
    g_ownUserId = -1;
}

// The system's list as the registration announces it: nothing down, no loopback beside
// another interface, four at most.
TEST_F(GameSocket, RecordsTheSystemsAnnouncedAddresses) {
    SetInterfaceLister(nullptr);
    std::vector<platform::LocalInterface> system;
    ASSERT_TRUE(platform::ListLocalInterfaces(system));
    ASSERT_EQ(OpenGameSocket(0), 0u);
    const GameEndpoint& own = g_ownGameEndpoint;
    EXPECT_EQ(std::vector<uint32_t>(own.localAddresses, own.localAddresses + own.addressCount),
              platform::AnnouncedAddresses(system, kMaxLocalAddresses));
}

TEST_F(GameSocket, FailuresLeaveItClosed) {
    SetInterfaceLister(&NoInterfaceList);
    EXPECT_EQ(OpenGameSocket(0), 1u);
    EXPECT_FALSE(IsGameSocketOpen());
    EXPECT_EQ(g_ownGameEndpoint.addressCount, 0u);
}

// A port in use by someone else (or one this user may not bind) gives way to a port the
// system hands out; the own endpoint, which the registration announces, names that one.
TEST_F(GameSocket, TakenPortGivesWayToTheSystemsPort) {
    RawPeer taken;
    ASSERT_EQ(OpenGameSocket(taken.port), 0u);
    const uint16_t bound = GetGameSocketPort();
    EXPECT_NE(bound, 0);
    EXPECT_NE(bound, taken.port);
    EXPECT_EQ(g_ownGameEndpoint.gamePort, bound);
    RawPeer peer;
    peer.SendTo(bound, {1, 2});
    uint8_t buffer[8] = {};
    uint32_t length = sizeof buffer, address = 0, port = 0;
    ASSERT_EQ(GameSocketReceive(5000, buffer, &length, &address, &port), 0u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(port, peer.port);
}

TEST_F(GameSocket, SendsAndReceivesPlainDatagrams) {
    uint8_t buffer[64] = {};
    uint32_t length = sizeof buffer, address = 0, port = 0;
    const uint8_t data[] = {1, 2, 3};
    RawPeer peer;
    // Closed: nothing works.
    EXPECT_EQ(GameSocketReceive(0, buffer, &length, &address, &port), 1u);
    EXPECT_EQ(GameSocketSend(data, 3, Loopback(), peer.port), 1u);

    ASSERT_EQ(OpenGameSocket(0), 0u);
    struct Bad {
        uint8_t* buffer;
        uint32_t* length;
        uint32_t lengthValue;
    } bad[] = {{nullptr, &length, 64}, {buffer, nullptr, 64}, {buffer, &length, 0}};
    for (const Bad& b : bad) {
        length = b.lengthValue;
        EXPECT_EQ(GameSocketReceive(0, b.buffer, b.length, &address, &port), 1u);
    }
    EXPECT_EQ(GameSocketReceive(0, buffer, &length, nullptr, &port), 1u);
    EXPECT_EQ(GameSocketSend(nullptr, 3, Loopback(), peer.port), 1u);
    EXPECT_EQ(GameSocketSend(data, 0, Loopback(), peer.port), 1u);
    EXPECT_TRUE(peer.Receive(0).empty());
    // Time-out 0 with nothing waiting.
    length = sizeof buffer;
    EXPECT_EQ(NetReceiveGameDatagram(0, buffer, &length, &address, &port), 1u);

    ASSERT_EQ(NetSendGameDatagram(data, 3, Loopback(), peer.port), 0u);
    sockaddr_in from{};
    EXPECT_EQ(peer.Receive(testsupport::kWaitLimitMs, &from), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ntohs(from.sin_port), GetGameSocketPort());

    peer.SendTo(GetGameSocketPort(), {7, 8, 9, 10});
    length = 2;  // a longer datagram is cut to the buffer
    ASSERT_EQ(GameSocketReceive(3000, buffer, &length, &address, &port), 0u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(address, Loopback());
    EXPECT_EQ(port, peer.port);
}

TEST_F(GameSocket, CloseWaitsForASendUnderWay) {
    ASSERT_EQ(OpenGameSocket(0), 0u);
    std::unique_ptr<testsupport::TestThread> closer;
    {
        // What a send from the socket holds while its datagram goes out.
        std::lock_guard<std::mutex> sending(GameSocketLock());
        closer = std::make_unique<testsupport::TestThread>("the close waiting for a send", [] { CloseGameSocket(); });
        for (int i = 0; i < 20; ++i) {
            std::this_thread::yield();
            ASSERT_TRUE(IsGameSocketOpen());
        }
    }
    closer->Join();
    EXPECT_FALSE(IsGameSocketOpen());
}

class GameAddress : public LayerFixture {
protected:
    void SetUp() override {
        LayerFixture::SetUp();
        SetInterfaceLister(&FiveInterfaces);
        service = stub::RegisterPeerHandlers(server);
        g_ownUserId = 77;
        EnableServerSlot(SlotChannel, 1);
        // The server learns the session's listen socket from an ordinary request first.
        ASSERT_EQ(NetUnregisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    }
    void TearDown() override {
        CloseGameSocket();
        SetInterfaceLister(nullptr);
        g_ownUserId = -1;
        LayerFixture::TearDown();
    }
    stub::ReceivedRequest LastRegistration() {
        stub::ReceivedRequest last;
        for (const auto& r : server.Received())
            if (r.header.id == MsgRegisterGameAddress) last = r;
        return last;
    }
    std::shared_ptr<stub::PeerService> service;
};

TEST_F(GameAddress, RegistrationLeavesTheGameSocketWhileItIsOpen) {
    EXPECT_EQ(NetRegisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResBadUdpSocket));
    EXPECT_EQ(server.CountReceived(MsgRegisterGameAddress), 0);

    ASSERT_EQ(OpenGameSocket(0), 0u);
    const uint16_t gamePort = GetGameSocketPort();
    ASSERT_EQ(NetRegisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    stub::ReceivedRequest r = LastRegistration();
    EXPECT_EQ(r.flags & FlagFromGameSocket, FlagFromGameSocket);
    EXPECT_EQ(ntohs(r.from.sin_port), gamePort);
    // Game port, four addresses of the five.
    ASSERT_EQ(r.body.size(), 8u + 16u);
    EXPECT_EQ(GetU32(r.body.data()), gamePort);
    EXPECT_EQ(GetU32(r.body.data() + 4), 4u);
    LockNet();
    EXPECT_EQ(g_ownGameEndpoint.publicPort, gamePort);  // as the server saw it
    EXPECT_EQ(g_ownGameEndpoint.publicAddress, Loopback());
    UnlockNet();
    ASSERT_EQ(service->Registrations().count(77), 1u);

    // A server behind which the address looks different: port first on the wire.
    service->SetObserved(Ip(203, 0, 113, 9), 40001);
    ASSERT_EQ(NetRegisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_ownGameEndpoint.publicPort, 40001u);
    EXPECT_EQ(g_ownGameEndpoint.publicAddress, Ip(203, 0, 113, 9));
    UnlockNet();
}

TEST_F(GameAddress, AfterCloseABatchLeavesTheListenSocket) {
    ASSERT_EQ(OpenGameSocket(0), 0u);
    // Queued while open (the slot held back), sent after the close.
    EnableServerSlot(SlotChannel, 0);
    ASSERT_EQ(NetRegisterGameAddress(0, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    Pass();
    CloseGameSocket();
    EXPECT_FALSE(IsGameSocketOpen());
    EnableServerSlot(SlotChannel, 1);
    ASSERT_TRUE(server.WaitFor([&] { return server.CountReceived(MsgRegisterGameAddress) >= 1; }));
    stub::ReceivedRequest r = LastRegistration();
    EXPECT_EQ(r.flags & FlagFromGameSocket, 0);
    EXPECT_EQ(ntohs(r.from.sin_port), GetListenPort());
}

}  // namespace
