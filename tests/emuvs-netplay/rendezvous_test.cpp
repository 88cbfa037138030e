// The rendezvous client against the stand-in rendezvous service of the stand-in platform
// server (its own reading of the wire), and its reply reader against mutated replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/TestThread.h"
#include "tests/support/WaitLimit.h"
#include "emuvs/netplay/Rendezvous.h"
#include "net/MessageLayer.h"
#include "net/Packet.h"
#include "platform/LocalAddresses.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/emuvs-netplay/NetplayTestSupport.h"

using namespace netplay;
using nptest::DrivenClock;

namespace {

bool LoopbackAndLan(uint32_t* a, uint32_t capacity, uint32_t* count) {
    if (capacity < 2) return false;
    a[0] = htonl(INADDR_LOOPBACK);
    inet_pton(AF_INET, "10.77.0.1", &a[1]);
    *count = 2;
    return true;
}

// Yields the address in network order, the form the client keeps in ownPublicAddress. Text that
// does not parse leaves the zero-initialised address, so the result is 0.
uint32_t Ipv4(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Builds a reply datagram: the command in little-endian order in the first two bytes, then the
// data, then tail bytes of 0x5A. For example, Reply(cmd, {127,0,0,1}, 5) is 2 + 4 + 5 = 11 bytes,
// the 5 being the trailer a direct reply carries.
std::vector<uint8_t> Reply(uint16_t command, std::vector<uint8_t> data, size_t tail) {
    std::vector<uint8_t> out(2 + data.size() + tail, 0x5A);
    out[0] = uint8_t(command);
    out[1] = uint8_t(command >> 8);
    std::copy(data.begin(), data.end(), out.begin() + 2);
    return out;
}

class RendezvousTest : public ::testing::Test {
protected:
    // The port check stops every test at once if the rendezvous port is not the one right above
    // slot 1's.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_EQ(server.RendezvousPort(), server.SlotPort(1) + 1);
    }
    // SetProxyEndpoint is a free function, so a test that routed through the relay would otherwise
    // leave the relay in place for the tests after it.
    void TearDown() override { SetProxyEndpoint(nullptr, 0); }

    // The fixed lister must be installed before Open, because the registration sent inside Open
    // lists the interfaces.
    uint32_t Open(RendezvousClient& c, const char16_t* key) {
        c.SetInterfaceLister(&LoopbackAndLan);
        return c.Open("127.0.0.1", server.RendezvousPort(), key, u"987654321");
    }
    stub::RendezvousService& service() { return server.Rendezvous(); }

    stub::PlatformServer server;
};

TEST_F(RendezvousTest, OpenRegistersAndLearnsWhetherATranslatorStandsInFront) {
    struct Case {
        const char16_t* key;
        const char* scriptedPublic;  // nullptr: the observed address
        const char* expectPublic;
        uint32_t behindNat;
    } cases[] = {
        {u"1001", nullptr, "127.0.0.1", 0},
        {u"1002", "127.0.9.9", "127.0.9.9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectPublic);
        if (c.scriptedPublic) service().SetPublicAddress(c.key, c.scriptedPublic);
        RendezvousClient client;
        ASSERT_EQ(Open(client, c.key), 0u);
        EXPECT_NE(client.registrationHandle, 0xFFFFFFFFu);
        EXPECT_EQ(client.ownPublicAddress, Ipv4(c.expectPublic));
        EXPECT_EQ(client.behindNat, c.behindNat);
        EXPECT_TRUE(service().IsRegistered(c.key));

        // The service's log keeps earlier cases' requests, so only this case's key is kept.
        std::vector<stub::RendezvousSeen> seen;
        for (const auto& s : service().Received())
            if (s.key == c.key) seen.push_back(s);
        // Open sends exactly three requests, in order: register, clear, query address.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].command, CmdRegister);
        // The registration goes out with session 0xFFFFFFFF because no handle exists yet. The
        // handle it returns is what the clear then carries.
        EXPECT_EQ(seen[0].session, 0xFFFFFFFFu);
        ASSERT_EQ(seen[0].payload.size(), 80u);
        // The session id u"987654321" at two bytes per character: byte 0 is '9', byte 16 is the
        // ninth character '1' (index 8 × 2), and byte 18 is its zero terminator.
        EXPECT_EQ(seen[0].payload[0], '9');  // the session id text, UTF-16LE
        EXPECT_EQ(seen[0].payload[16], '1');
        EXPECT_EQ(seen[0].payload[18], 0);
        const uint8_t interfaces[8] = {127, 0, 0, 1, 10, 77, 0, 1};
        EXPECT_EQ(std::memcmp(seen[0].payload.data() + 40, interfaces, 8), 0);
        EXPECT_EQ(seen[1].command, CmdClear);
        EXPECT_EQ(seen[1].session, client.registrationHandle);
        EXPECT_EQ(seen[2].command, CmdQueryAddress);
        EXPECT_FALSE(seen[2].viaRelay);
        EXPECT_EQ(seen[2].flags, 0);

        EXPECT_EQ(client.Close(), 0u);
        EXPECT_FALSE(service().IsRegistered(c.key));
    }
    // Every request of both cases passed the service's check-word test.
    EXPECT_EQ(service().BadCheckWords(), 0);
}

TEST_F(RendezvousTest, WaitForPeerEndsWhenBothAnnouncedTheSameMatch) {
    RendezvousClient a, b;
    ASSERT_EQ(Open(a, u"11"), 0u);
    ASSERT_EQ(Open(b, u"22"), 0u);
    {
        DrivenClock clock(10);
        uint32_t resultB = 9;
        // The third argument is the test's last resort for ending the thread: it aborts b's wait
        // if the thread has not finished.
        testsupport::TestThread other("the other side's wait for the peer",
                                      [&] { resultB = b.WaitForPeer(u"11", 777, 60000); }, [&] { b.Abort(); });
        // Both sides announced match 777, so a's wait succeeds and so does b's, joined just after.
        EXPECT_EQ(a.WaitForPeer(u"22", 777, 60000), 0u);
        other.Join();
        EXPECT_EQ(resultB, 0u);
    }

    // The other announced 777; waiting for 778 fails when the time-out has passed.
    DrivenClock clock(50);
    const uint32_t start = clock.Now();
    // b announced 777, not 778, so the wait runs out its 60000 time-out on the clock and returns
    // 1.
    EXPECT_EQ(a.WaitForPeer(u"22", 778, 60000), 1u);
    EXPECT_GE(clock.Now() - start, 60000u);
    // The busy flag must be cleared on the time-out path as well as on success.
    EXPECT_EQ(a.waitBusyFlag.load(), 0u);
}

TEST_F(RendezvousTest, WaitForPeerGivesUpOnAbortAndOnClose) {
    DrivenClock clock(10);
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "abort");
        RendezvousClient a;
        ASSERT_EQ(Open(a, u"41"), 0u);
        uint32_t result = 9;
        // The count taken before the wait lets WaitUntil see the wait's first poll. That makes
        // sure the abort or close meets a wait already running, not one yet to start.
        const int polls = service().CountRequests(CmdPoll);
        // A wait without a time-out: only the abort or the close ends it (and the close waits
        // for it to notice); should they not, an abort is the test's last try.
        testsupport::TestThread waiter(byClose ? "the wait for the peer, its client closed" : "the aborted wait for the peer",
                                       [&] { result = a.WaitForPeer(u"42", 5, -1); }, [&] { a.Abort(); });
        EXPECT_TRUE(nptest::WaitUntil([&] { return service().CountRequests(CmdPoll) > polls; }))
            << "the wait sent no poll";
        // The close runs on its own thread because it waits for the running wait to notice. Should
        // it hang, the abort lets the join return.
        if (byClose) {
            uint32_t closed = 9;
            testsupport::TestThread closer("the close of a client whose wait for the peer runs",
                                           [&] { closed = a.Close(); }, [&] { a.Abort(); });
            closer.Join();
            EXPECT_EQ(closed, 0u);
        } else {
            a.Abort();
        }
        waiter.Join();
        // Whether aborted or closed, the wait reports 1.
        EXPECT_EQ(result, 1u);
        if (!byClose) {
            // After an abort the client is still open and registered, so it is closed here.
            a.Close();
        } else {  // a wait that starts once the close has begun sends nothing
            // The announce count before the late wait shows that it sent nothing. It must still
            // return 1.
            const int announces = service().CountRequests(CmdAnnounce);
            uint32_t after = 9;
            testsupport::TestThread("a wait for the peer begun after the close",
                                    [&] { after = a.WaitForPeer(u"42", 5, -1); }, [&] { a.Abort(); })
                .Join();
            EXPECT_EQ(after, 1u);
            EXPECT_EQ(service().CountRequests(CmdAnnounce), announces);
        }
    }
}

TEST_F(RendezvousTest, RequestTakesOnlyTheAnswerToItsOwnCommandFromItsServer) {
    RendezvousClient client;
    ASSERT_EQ(Open(client, u"31"), 0u);
    // The two-byte header and four data bytes, padded with 0xAB to 1000 bytes. The client must
    // take only the four bytes, 127.0.0.1.
    std::vector<uint8_t> longReply = Reply(CmdQueryAddress, {127, 0, 0, 1}, 0);
    longReply.resize(1000, 0xAB);
    struct Case {
        const char* name;
        stub::RendezvousRule rule;
        uint32_t result;
        int requests;
    } cases[] = {
        {"a refusal fails at once", [] { stub::RendezvousRule r; r.refuse = true; return r; }(), 1, 1},
        {"a reply to another command is passed over",
         [] { stub::RendezvousRule r; r.otherCommandFirst = true; return r; }(), 0, 1},
        {"a reply from another address is not the answer",
         [] { stub::RendezvousRule r; r.wrongAddress = true; return r; }(), 1, 5},
        {"a reply of 1,000 bytes gives its first four data bytes",
         [&] { stub::RendezvousRule r; r.hasRaw = true; r.raw = longReply; return r; }(), 0, 1},
        {"a reply of 3 bytes is no reply",
         [] { stub::RendezvousRule r; r.hasRaw = true; r.raw = {0x05, 0x10, 0x00}; return r; }(), 1, 5},
        {"a reply shorter than its data fails",
         [] { stub::RendezvousRule r; r.hasRaw = true; r.raw = Reply(CmdQueryAddress, {127, 0}, 5); return r; }(), 1,
         1},
    };
    uint32_t key[kKeyBlockWords];
    MakeKeyBlock(u"31", key);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().SetRule(CmdQueryAddress, c.rule, u"31");
        const int before = service().CountRequests(CmdQueryAddress);
        uint32_t address = 0;
        EXPECT_EQ(client.QueryAddress(key, &address), c.result);
        // The expectation holds the client to writing 0xFFFFFFFF into the address on every
        // failure.
        EXPECT_EQ(address, c.result == 0 ? Ipv4("127.0.0.1") : 0xFFFFFFFFu);
        // The request count tells a single try (1) from the full round of tries (5). A reply from
        // the wrong address and a 3-byte reply both count as no reply, so they are retried. A
        // refusal and a reply shorter than its data end at the first try.
        EXPECT_EQ(service().CountRequests(CmdQueryAddress) - before, c.requests);
    }
    service().ClearRules();
    client.Close();
}

TEST_F(RendezvousTest, TheStandInAnswersLateAndIgnoresABadCheckWord) {
    RendezvousClient client;
    ASSERT_EQ(Open(client, u"35"), 0u);
    stub::RendezvousRule late;
    // The 300 ms delay makes the first try's answer arrive while a later try waits. It is the
    // right command from the right server, so the client accepts it, and at least two requests are
    // counted.
    late.delayMs = 300;  // the answer to the first try comes during a later one
    service().SetRule(CmdQueryAddress, late, u"35");
    uint32_t key[kKeyBlockWords], address = 0;
    MakeKeyBlock(u"35", key);
    const int before = service().CountRequests(CmdQueryAddress);
    EXPECT_EQ(client.QueryAddress(key, &address), 0u);
    EXPECT_EQ(address, Ipv4("127.0.0.1"));
    EXPECT_GE(service().CountRequests(CmdQueryAddress) - before, 2);
    service().ClearRules();

    // A request whose check word does not match is neither logged nor answered.
    nptest::TestSocket raw;
    // A hand-built request: the command bytes first, and the key text 35 in UTF-16LE at bytes 6
    // and 8, so it names this client's key. No check word is computed for it.
    std::vector<uint8_t> request(46 + 5, 0);
    request[0] = 0x05;
    request[1] = 0x10;
    request[6] = '3';
    request[8] = '5';
    const int logged = service().CountRequests(CmdQueryAddress);
    raw.SendTo(nptest::Loopback(server.RendezvousPort()), request);
    ASSERT_TRUE(nptest::WaitUntil([&] { return service().BadCheckWords() == 1; }));
    EXPECT_EQ(service().CountRequests(CmdQueryAddress), logged);
    // The raw socket got nothing back.
    EXPECT_FALSE(raw.Pending());
    client.Close();
}

TEST_F(RendezvousTest, AStaleDatagramIsDrainedBeforeTheRequest) {
    RendezvousClient client;
    ASSERT_EQ(Open(client, u"51"), 0u);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ASSERT_EQ(getsockname(client.Socket(), reinterpret_cast<sockaddr*>(&own), &length), 0);
    // An answer of the right command from the server itself, but sent before the request.
    service().SendFromService(nptest::Loopback(ntohs(own.sin_port)), Reply(CmdQueryAddress, {1, 2, 3, 4}, 5));
    pollfd p{client.Socket(), POLLIN, 0};
    // Waiting until the socket is readable makes sure the datagram is already queued when the
    // request starts.
    ASSERT_EQ(poll(&p, 1, testsupport::kWaitLimitMs), 1);
    uint32_t key[kKeyBlockWords], address = 0;
    MakeKeyBlock(u"51", key);
    EXPECT_EQ(client.QueryAddress(key, &address), 0u);
    EXPECT_EQ(address, Ipv4("127.0.0.1"));
    client.Close();
}

TEST_F(RendezvousTest, ThroughTheRelayTheTailNamesTheServerAndTheReplyLosesElevenBytes) {
    std::string relay = "127.0.0.1";
    // Every request of this client now goes through the relay slot's port.
    ASSERT_EQ(SetProxyEndpoint(&relay, server.SlotPort(stub::kRelaySlot)), 0u);
    RendezvousClient client;
    ASSERT_EQ(Open(client, u"61"), 0u);
    EXPECT_EQ(client.ownPublicAddress, Ipv4("127.0.0.1"));
    const auto seen = service().Received();
    ASSERT_FALSE(seen.empty());
    // Each request seen arrived via the relay, with FlagRelayed set and a tail naming the server's
    // address and rendezvous port.
    for (const auto& s : seen) {
        EXPECT_TRUE(s.viaRelay);
        EXPECT_EQ(s.flags, FlagRelayed);
        EXPECT_EQ(s.tailAddress, Ipv4("127.0.0.1"));
        EXPECT_EQ(s.tailPort, server.RendezvousPort());
    }

    // A reply that would be whole with the 5-byte direct trailer is too short relayed.
    stub::RendezvousRule shortTail;
    shortTail.hasRaw = true;
    // This reply is 11 bytes. Relayed, it loses eleven bytes and nothing is left of the header and
    // four data bytes, so the query fails.
    shortTail.raw = Reply(CmdQueryAddress, {127, 0, 0, 1}, 5);
    service().SetRule(CmdQueryAddress, shortTail, u"61");
    uint32_t key[kKeyBlockWords], address = 0;
    MakeKeyBlock(u"61", key);
    EXPECT_EQ(client.QueryAddress(key, &address), 1u);
    SetProxyEndpoint(nullptr, 0);
    // With the relay cleared, the same raw rule now arrives direct, where 11 bytes is a whole
    // reply.
    EXPECT_EQ(client.QueryAddress(key, &address), 0u);
    EXPECT_EQ(address, Ipv4("127.0.0.1"));
    client.Close();
}

TEST_F(RendezvousTest, RegistrationGivesUpOnAbortOrAfterThirtySeconds) {
    stub::RendezvousRule silent;
    silent.dropFirst = -1;
    // Every registration goes unanswered under this rule.
    service().SetRule(CmdRegister, silent);
    DrivenClock clock(20);
    for (bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "abort" : "limit");
        RendezvousClient client;
        const int unregisters = service().CountRequests(CmdUnregister);
        const uint32_t start = clock.Now();
        uint32_t result = 9;
        testsupport::TestThread opener(abort ? "the aborted registration" : "the registration without an answer",
                                       [&] { result = Open(client, u"71"); }, [&] { client.Abort(); });
        if (abort) {
            // The abort waits for three register sends, so it meets a registration that is already
            // retrying.
            EXPECT_TRUE(nptest::WaitUntil([&] { return service().CountRequests(CmdRegister) >= 3; }))
                << "the registration was not sent three times";
            client.Abort();
        }
        opener.Join();
        EXPECT_EQ(result, 1u);
        if (!abort) {
            // Without an abort, the registration fails only after more than 30000 ms on the clock.
            EXPECT_GT(clock.Now() - start, 30000u);
        }
        // It left the server on its way out.
        EXPECT_GT(service().CountRequests(CmdUnregister), unregisters);
        EXPECT_EQ(client.Socket(), -1);
    }
}

// The program's client registers the system's interfaces as the announcement rule picks
// them (nothing down, no loopback beside another interface, ten at most); seen at 127.0.0.1,
// it stands behind a translator unless loopback is all it has.
TEST_F(RendezvousTest, TheProgramsClientListsTheSystemsInterfaces) {
    std::vector<platform::LocalInterface> system;
    ASSERT_TRUE(platform::ListLocalInterfaces(system));
    // The expected list comes from the same announcement rule applied to the same system list,
    // capped at kInterfaceSlots entries.
    const std::vector<uint32_t> announced = platform::AnnouncedAddresses(system, kInterfaceSlots);
    ASSERT_EQ(OpenRendezvous("127.0.0.1", server.RendezvousPort(), u"91", u"1"), 0u);
    const RendezvousClient& client = ProgramRendezvous();
    EXPECT_EQ(std::vector<uint32_t>(client.interfaces, client.interfaces + client.interfaceCount), announced);
    const bool loopbackListed = std::count(announced.begin(), announced.end(), htonl(INADDR_LOOPBACK)) > 0;
    EXPECT_EQ(client.behindNat, loopbackListed ? 0u : 1u);
    // The program-wide setter reaches the program's client, as the load just after shows.
    EXPECT_EQ(SetLocalPortOverride(5000), 0u);
    EXPECT_EQ(client.localPortOverride.load(), 5000);
    EXPECT_EQ(CloseRendezvous(), 0u);
    EXPECT_FALSE(service().IsRegistered(u"91"));
}

TEST(RendezvousClient, LocalPortOverrideTakesOnlyRealPorts) {
    struct Case {
        int32_t port;
        uint32_t result;
        int32_t kept;
    } cases[] = {{0, 1, -1}, {65536, 1, -1}, {-5, 1, -1}, {1, 0, 1}, {65535, 0, 65535}};
    RendezvousClient client;
    for (const Case& c : cases) {
        // Setting 4000 before each case shows that a rejected port resets the override to -1
        // rather than keeping the earlier value.
        client.SetLocalPortOverride(4000);
        EXPECT_EQ(client.SetLocalPortOverride(c.port), c.result) << c.port;
        EXPECT_EQ(client.localPortOverride.load(), c.kept) << c.port;
    }
}

// A server that answers every request with a mutation of a valid reply: the reader must
// never copy more than the command's reply holds nor read past what arrived.
TEST(RendezvousClient, ReplyReaderSurvivesMutatedReplies) {
    nptest::TestSocket fake;
    std::atomic<bool> stop{false};
    testsupport::TestThread server("the mutating server", [&] {
        // The fixed seed makes the same mutations come in every run.
        std::mt19937 random(24);
        int answered = 0;
        while (!stop) {
            sockaddr_in from{};
            bool got = false;
            const auto request = fake.Receive(5, &got, &from);
            // Requests too short to hold a command are not answered.
            if (!got || request.size() < 2) continue;
            const uint16_t command = uint16_t(request[0] | request[1] << 8);
            // An unmutated reply is the command's full reply size in bytes plus the 5-byte
            // trailer.
            std::vector<uint8_t> reply = Reply(command, std::vector<uint8_t>(RendezvousReplySize(command), 0x7F), 5);
            // The first three answers are left whole, so Open's register, clear and query succeed.
            if (++answered > 3) {  // registration passes; then mutate
                // Kind 0 cuts the reply below 16 bytes, kind 1 resizes it to under 1100 with a
                // random fill, and kind 2 flips the refusal bit. All kinds get random byte noise
                // after the header, and now and then a bit of the command's low byte flips, so the
                // reply names another command.
                const int kind = int(random() % 4);
                if (kind == 0) reply.resize(random() % 16);
                if (kind == 1) reply.resize(random() % 1100, uint8_t(random()));
                for (size_t i = 2; i < reply.size(); ++i)
                    if (random() % 8 == 0) reply[i] = uint8_t(random());
                if (kind == 2 && reply.size() >= 2) reply[1] ^= 0x01;  // refusal bit
                if (reply.size() >= 1 && random() % 10 == 0) reply[0] ^= 0x04;
            }
            fake.SendTo(from, reply);
        }
    }, [&] { stop = true; });
    DrivenClock clock(20);
    RendezvousClient client;
    client.SetInterfaceLister(&LoopbackAndLan);
    ASSERT_EQ(client.Open("127.0.0.1", fake.port(), u"81", u"1"), 0u);
    uint32_t key[kKeyBlockWords];
    MakeKeyBlock(u"81", key);
    const uint16_t commands[] = {CmdRegister, CmdQueryPorts, CmdQueryAddress, CmdQueryInterfaces, CmdPoll, CmdClear};
    int answers = 0;
    for (int i = 0; i < 300; ++i) {
        const uint16_t command = commands[i % 6];
        // The buffer has no spare room, so copying more than the reply size would write past it.
        std::vector<uint8_t> data(RendezvousReplySize(command));  // exactly the room the reply needs
        const uint32_t r =
            client.Request(command, 0xFFFFFFFFu, key, nullptr, 0, data.empty() ? nullptr : data.data());
        // Whatever arrives, Request must return only 0 or 1.
        ASSERT_LE(r, 1u);
        answers += r == 0;
    }
    // Some whole replies still get through the mutations, so at least one request succeeds.
    EXPECT_GT(answers, 0);
    stop = true;
    server.Join();
}

}  // namespace
