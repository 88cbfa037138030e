// Two viewers of one stream: a second client (its own process) holds segments, and this
// one pings it and swaps blocks and peers with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "net/PeerMessages.h"
#include "net/PingMessage.h"
#include "net/StreamMessages.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "tests/support/ChildEnvironment.h"
#include "tests/support/PeerTestSupport.h"
#include "tests/support/ProgramFolder.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;
using namespace peertest;

// The second client, talking over its stdin and stdout.
class SecondClient {
public:
    // The child reads commands from `in[0]` as its stdin and writes to `out[1]` as its stdout. The
    // parent's ends of both pipes are closed in the child, so each pipe has one writer and reaches
    // end of file when that writer goes away.
    bool Start(uint16_t dataPort, const std::vector<uint8_t>& stream, const std::string& segments) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char hex[33];
        // A size of 3 leaves room for two hex digits and the terminating NUL. The last call writes
        // that NUL into hex[32].
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", stream[size_t(i)]);
        std::string port = std::to_string(dataPort);
        char* argv[] = {const_cast<char*>(NET_PEER_CLIENT), port.data(), hex, const_cast<char*>(segments.c_str()),
                        nullptr};
        const testsupport::ChildEnvironment env;
        const int rc = posix_spawn(&pid_, NET_PEER_CLIENT, &actions, nullptr, argv, env.envp());
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copies of the child's ends. Without this, reads from `out[0]`
        // would never see end of file after the child exits.
        close(in[0]);
        close(out[1]);
        toChild_ = fdopen(in[1], "w");
        fromChild_ = out[0];
        return rc == 0;
    }
    // The next line the client prints; empty when it ended or printed none within the limit.
    std::string Line() {
        // A single deadline covers the whole call, however many partial reads it takes. Bytes read
        // after a newline wait in `pending_` for the next call.
        const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                // The returned line keeps its trailing newline, which is why callers compare
                // against strings such as "peers 1\n".
                std::string line = pending_.substr(0, end + 1);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            // An empty string means there is no descriptor, the deadline passed, or poll timed out
            // or failed.
            if (fromChild_ < 0 || left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
            char buf[256];
            const ssize_t got = read(fromChild_, buf, sizeof buf);
            if (got <= 0) return {};
            pending_.append(buf, size_t(got));
        }
    }
    void Say(const char* command) {
        std::fprintf(toChild_, "%s\n", command);
        std::fflush(toChild_);
    }
    // Sends "quit" and then closes the pipe, so a child that missed the command still reaches end
    // of input. WaitExit then bounds the wait.
    ~SecondClient() {
        if (toChild_) {
            Say("quit");
            std::fclose(toChild_);
        }
        // Told to quit; one that does not within the limit is ended.
        if (pid_ > 0) testsupport::WaitExit(pid_, testsupport::kWaitLimit);
        if (fromChild_ >= 0) close(fromChild_);
    }

private:
    pid_t pid_ = -1;
    FILE* toChild_ = nullptr;
    int fromChild_ = -1;
    std::string pending_;
};

class Swap : public LayerFixture {
protected:
    void SetUp() override {
        // With SIGPIPE ignored, writing to a child that already exited fails with an error instead
        // of killing the test process.
        signal(SIGPIPE, SIG_IGN);
        LayerFixture::SetUp();
        ClearPeerState();
        service = stub::RegisterStreamHandlers(server);
        stub::StubStream s;
        // Segment i is 100 + i bytes, each of value 0x30 + i. Block 2 is therefore expected later
        // as 102 bytes starting with 0x32.
        for (uint32_t i = 0; i < 6; ++i) s.segments[i] = stub::Bytes(100 + i, uint8_t(0x30 + i));
        stub::StreamKey key;
        std::copy(id.begin(), id.end(), key.begin());
        service->AddStream(key, s);
    }
    void TearDown() override {
        ClearPeerState();
        LayerFixture::TearDown();
    }
    std::vector<uint8_t> id = StreamIdOf(7);
    std::shared_ptr<stub::StreamService> service;
};

TEST_F(Swap, PingsAndSwapsBlocksAndPeersWithAnotherViewer) {
    SecondClient second;
    // The second client fetches segments 0 to 3, so the server reports its top as 3.
    ASSERT_TRUE(second.Start(server.SlotPort(SlotData), id, "0,1,2,3"));
    const std::string ready = second.Line();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    // substr(6) skips the "ready " prefix and leaves the listen port.
    const uint32_t peerPort = uint32_t(std::stoul(ready.substr(6)));

    ASSERT_EQ(NetOpenStream(id.data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(NetGetStreamPeers(id.data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    ASSERT_EQ(g_peerCount, 1u);
    EXPECT_EQ(g_peerTable[0].address, Loopback());
    EXPECT_EQ(g_peerTable[0].port, peerPort);
    EXPECT_EQ(g_peerTable[0].topIndex, 3);  // what the stand-in saw it fetch
    UnlockNet();
    // This client's own NetGetStreamPeers went through the server first, so the second client now
    // sees one peer: this client.
    second.Say("peers");  // now it knows this client
    ASSERT_EQ(second.Line(), "peers 1\n");

    // -5 is an impossible round trip. A result of at least 0 proves the ping wrote its time
    // through the 4-byte handle in the context.
    int32_t roundTrip = -5;
    const PingResultHandle handle = RegisterPingResult(&roundTrip);
    const std::vector<uint8_t> pingContext = MakeContextBlob(&handle, 4);
    ASSERT_EQ(NetPing(Loopback(), peerPort, 1, nullptr, pingContext.data(), 0, kDefaultTimeout), 0u);
    ReleasePingResult(handle);
    EXPECT_GE(roundTrip, 0);

    // Offered: a peer that holds more than the second client.
    AddPeer(htonl(0x0A000007), 777, 50);
    ASSERT_EQ(NetExchangePeers(Loopback(), peerPort, id.data(), 2, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_peerReplyBlock.index, 2u);
    EXPECT_EQ(g_peerReplyBlock.length, 102u);
    EXPECT_EQ(g_peerReplyBlock.data[0], 0x32);
    uint32_t length = 1;
    EXPECT_TRUE(ReadStreamData(id.data(), 2, &length, nullptr));
    ASSERT_GE(g_peerReplyCount, 1u);
    EXPECT_EQ(g_peerReplyList[0].address, Loopback());  // its own row, {0, 0, top}
    EXPECT_EQ(g_peerReplyList[0].port, peerPort);
    EXPECT_EQ(g_peerReplyList[0].topIndex, 3);
    UnlockNet();

    // It merged the offered peer: the next answer lists it.
    ASSERT_EQ(NetExchangePeers(Loopback(), peerPort, id.data(), 1, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_peerReplyBlock.index, 1u);
    bool listed = false;
    for (uint32_t i = 0; i < g_peerReplyCount; ++i)
        listed = listed || (g_peerReplyList[i].port == 777 && g_peerReplyList[i].topIndex == 50);
    EXPECT_TRUE(listed);
    UnlockNet();

    // A block it does not hold: no block, but its row still comes.
    ASSERT_EQ(NetExchangePeers(Loopback(), peerPort, id.data(), 5, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_peerReplyBlock.index, 0xFFFFFFFFu);
    UnlockNet();
}

// The answer reuses the request's header but comes from a different port. The layer counts it as
// unmatched, the 600 ms request times out with result 1, and the silent probed peer moves to the
// dead ring.
TEST_F(Swap, AnAnswerFromAnotherPortIsIgnored) {
    SetCurrentStream(id);
    RawPeer probed, impostor;
    AddPeer(Loopback(), probed.port, 1);
    const uint64_t unmatched = GetNetTransportStats().sectionsUnmatched;
    ASSERT_EQ(NetExchangePeers(Loopback(), probed.port, id.data(), 0, 0, &Record, MakeContextBlob("\x01\0\0\0", 4).data(),
                               0, 600),
              0u);
    const auto d = probed.Receive();
    stub::ClientDatagram request;
    ASSERT_TRUE(stub::ReadClientDatagram(d.data(), d.size(), request));
    ASSERT_EQ(request.messages.size(), 1u);
    stub::Message answer;
    answer.header = request.messages[0].header;
    // Byte 8 is 2, marking an answer. If the layer accepted it from the impostor, the ring
    // position and reply block would change.
    answer.body = {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 9, 9, 9, 0, 0, 0, 0};
    impostor.SendTo(GetListenPort(), stub::WriteSection(answer));
    ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().sectionsUnmatched > unmatched; }));
    ASSERT_TRUE(WaitUntil([] { return CompletionsOf(1).size() == 1; }));
    EXPECT_EQ(CompletionsOf(1)[0].result, 1u);  // timed out
    LockNet();
    EXPECT_EQ(g_peerBlockRingPos, 0u);  // the impostor's block never arrived
    EXPECT_EQ(g_peerReplyBlock.length, 0u);
    EXPECT_EQ(g_peerCount, 0u);  // the silent peer is dropped
    EXPECT_EQ(g_deadPeerCount, 1u);
    UnlockNet();
}

}  // namespace
