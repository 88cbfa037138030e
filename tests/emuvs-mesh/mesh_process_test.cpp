// Mesh participants as processes of their own, meeting through the stand-in platform
// server on loopback: players and observers, loss through an address translator, a pair
// that cannot reach each other served through a third, a seat hand-over, and leave
// packets forged from another port of the participants' address. Every participant must
// end with the same confirmed words and slot maps and the host's state.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <zlib.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stubs/platform-server/PeerHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/emuvs-mesh/MeshGamePorts.h"
#include "tests/support/ChildEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/UdpShim.h"
#include "tests/support/WaitLimit.h"

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Spawn(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    const testsupport::ChildEnvironment env;
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), env.envp()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    c.out = pipeFds[0];
    return c;
}

// Output and exit status of a child that ends by `until`; one that has not is ended
// (status -1), its output saying so.
std::pair<std::string, int> Finish(Child& c, std::chrono::steady_clock::time_point until) {
    std::string text;
    char buffer[256];
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{c.out, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0) {
            late = true;
            break;
        }
        const ssize_t got = read(c.out, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, size_t(got));
    }
    close(c.out);
    // Output closed: it is ending (one that closed its output and goes on is killed at
    // `until`); late: killed at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int status = testsupport::WaitExit(c.pid, late ? std::chrono::milliseconds(0)
                                                         : std::max(left, std::chrono::milliseconds(0)));
    if (late || status == -1) text += "\n(the participant had not ended within its limit)";
    return {text, late || status >= 128 ? -1 : status};
}

struct Match {
    int participants = 0, players = 0;
    int32_t frames = 600;
    int32_t handOver = -1;
    bool throughShim = false;
    double loss = 0;
    std::vector<std::pair<int, int>> blockedPairs;
    bool forgeLeaves = false;
};

constexpr uint32_t kKey = 4660;

// A third party on the participants' own address (127.0.0.1, a port of its own) that
// sends every participant, from before the match until its end, a leave packet in the
// name of each other participant with the match's key byte (a guess that takes at most
// 256 tries), a round every few milliseconds, to each as soon as it registered its port.
class LeaveForger {
public:
    explicit LeaveForger(const meshtest::MeshGamePorts& ports, int n) : ports_(ports), n_(n) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        thread_ = std::thread([this] { Run(); });
    }
    ~LeaveForger() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint32_t sent() const { return sent_; }

private:
    void Run() {
        const int n = n_;
        while (!stop_) {
            for (int to = 0; to < n; ++to)
                for (int sender = 0; sender < n; ++sender) {
                    if (sender == to || ports_.Bound(to) == 0) continue;
                    const uint8_t packet[4] = {uint8_t(sender), 0x80, 0, uint8_t(kKey & 0xFF)};
                    uint8_t packed[64];
                    uLongf size = sizeof packed;
                    if (compress2(packed, &size, packet, sizeof packet, 9) != Z_OK) continue;
                    sockaddr_in dest{};
                    dest.sin_family = AF_INET;
                    dest.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    dest.sin_port = htons(ports_.Bound(to));
                    if (sendto(fd_, packed, size, 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) > 0)
                        ++sent_;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const meshtest::MeshGamePorts& ports_;
    const int n_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> sent_{0};
    std::thread thread_;
};

std::vector<std::string> Play(const Match& m, testsupport::ShimCounters* counters = nullptr,
                              uint32_t* forged = nullptr) {
    stub::PlatformServer server;
    auto peers = stub::RegisterPeerHandlers(server);
    std::string error;
    EXPECT_TRUE(server.Start(&error)) << error;
    // Each participant is told to bind its local port + its index, which the test holds:
    // it binds a port of the system's instead, learned as it registers.
    testsupport::UdpShim shim(7);
    meshtest::MeshGamePorts gamePorts(m.participants);
    if (m.throughShim) {
        std::map<int, int> endpoints;  // by participant, as they register
        gamePorts.Watch(peers, 3000, &shim, "127.0.0.", [&m, &shim, endpoints](int i, int e) mutable {
            testsupport::ShimImpairment lossy;
            lossy.loss = m.loss;
            shim.SetOutbound(e, lossy);
            endpoints[i] = e;
            for (const auto& [a, b] : m.blockedPairs)
                if ((a == i || b == i) && endpoints.count(a) && endpoints.count(b))
                    shim.BlockPair(endpoints[a], endpoints[b]);
        });
        EXPECT_TRUE(shim.Start());
    } else {
        gamePorts.Watch(peers, 3000);
    }
    std::unique_ptr<LeaveForger> forger;
    if (m.forgeLeaves) forger = std::make_unique<LeaveForger>(gamePorts, m.participants);
    std::string ports, ids;
    for (int k = 0; k < 5; ++k) ports += (k ? "," : "") + std::to_string(server.SlotPort(k));
    for (int i = 0; i < m.participants; ++i) ids += (i ? "," : "") + std::to_string(3000 + i);
    std::vector<Child> children;
    for (int i = 0; i < m.participants; ++i) {
        std::vector<std::string> args = {MESH_PARTICIPANT, "--ports", ports, "--index", std::to_string(i),
                                         "--host", "0", "--players", std::to_string(m.players), "--ids", ids,
                                         "--key", std::to_string(kKey), "--frames", std::to_string(m.frames), "--local-port",
                                         std::to_string(gamePorts.Held(i) - i)};
        if (m.handOver >= 0) args.insert(args.end(), {"--hand-over", std::to_string(m.handOver)});
        if (m.throughShim) args.push_back("--no-interfaces");
        children.push_back(Spawn(args));
        EXPECT_GT(children.back().pid, 0);
    }
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + 2 * testsupport::kWaitLimit;
    for (size_t i = 0; i < children.size(); ++i) {
        auto [text, status] = Finish(children[i], until);
        EXPECT_EQ(status, 0) << "participant " << i << ": " << text;
        lines.push_back(text);
    }
    if (forger && forged) *forged = forger->sent();
    forger.reset();
    for (int i = 0; i < m.participants; ++i) {
        EXPECT_NE(gamePorts.Bound(i), 0) << "participant " << i << " registered no port";
        EXPECT_NE(gamePorts.Bound(i), gamePorts.Held(i)) << "participant " << i;
    }
    if (m.throughShim) shim.Stop();
    if (counters) *counters = shim.Counters();
    server.Stop();
    return lines;
}

std::string Field(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + " ");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 1;
    return line.substr(from, line.find_first_of(" \n", from) - from);
}

void ExpectOneMatch(const std::vector<std::string>& lines) {
    ASSERT_FALSE(lines.empty());
    const std::string first = Field(lines[0], "confirmed");
    EXPECT_FALSE(first.empty()) << lines[0];
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(Field(lines[i], "confirmed"), first) << "participant " << i;
        EXPECT_EQ(Field(lines[i], "state"), "ok") << "participant " << i;
    }
}

}  // namespace

TEST(MeshProcesses, TwoPlayersAndAnObserver) {
    Match m;
    m.participants = 3;
    m.players = 2;
    const auto lines = Play(m);
    ExpectOneMatch(lines);
    EXPECT_EQ(Field(lines[2], "player"), "255");
}

TEST(MeshProcesses, FourPlayersAndFourObserversAtTenPercentLoss) {
    Match m;
    m.participants = 8;
    m.players = 4;
    m.throughShim = true;
    m.loss = 0.10;
    testsupport::ShimCounters counters;
    ExpectOneMatch(Play(m, &counters));
    EXPECT_GT(counters.lost, 0u) << "the datagrams went through the lossy translator";
}

TEST(MeshProcesses, BlockedPairIsServedThroughTheOthers) {
    Match m;
    m.participants = 3;
    m.players = 3;
    m.throughShim = true;
    m.blockedPairs = {{0, 1}};
    testsupport::ShimCounters counters;
    ExpectOneMatch(Play(m, &counters));
    EXPECT_GT(counters.blocked, 0u);
}

TEST(MeshProcesses, SeatHandedOverToTheFirstObserver) {
    Match m;
    m.participants = 4;
    m.players = 2;
    m.handOver = 200;
    const auto lines = Play(m);
    ExpectOneMatch(lines);
    EXPECT_EQ(Field(lines[0], "player"), "255");
    EXPECT_EQ(Field(lines[2], "player"), "0");
    EXPECT_EQ(Field(lines[0], "seat-of-0"), "255");
}

// Before its route barrier a participant knows only the others' addresses, not yet the
// ports they send from: a leave that names one of them is no proof then, and afterwards
// only the port learned for it counts. The match plays to its end on every side.
TEST(MeshProcesses, LeavesForgedFromAnotherPortEndNothing) {
    Match m;
    m.participants = 3;
    m.players = 3;
    m.forgeLeaves = true;
    uint32_t forged = 0;
    ExpectOneMatch(Play(m, nullptr, &forged));
    EXPECT_GT(forged, 100u);
}
