// The prober against the stand-in on loopback: candidate ports that answer, stay silent or
// do not exist; selection; the ping thread reading and writing the list files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "platform/Clock.h"
#include "base/TimerManager.h"
#include "net/UdpTransport.h"

#include "stubs/platform-server/PingAnswers.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestThread.h"
#include "ui/entry/ProxyList.h"
#include "ui/entry/ServerList.h"

namespace {

using namespace nettest;

bool FakeLookup(const char* name, std::string& dotted) {
    if (std::string(name) == "proxy.test") {
        dotted = "127.0.0.1";
        return true;
    }
    return false;  // every other name is unknown
}

ServerGroup Proxy(const char* name, const char* host, std::initializer_list<uint16_t> ports) {
    ServerGroup g;
    g.SetName(name);
    g.SetHost(host);
    for (uint16_t p : ports) g.AddPort(p, -1);
    g.inUse = 1;
    return g;
}

class Prober : public LayerFixture {
protected:
    void SetUp() override {
        stub::RegisterDefaultHandlers(server);
        LayerFixture::SetUp();
        SetHostLookup(&FakeLookup);
        answerA = ports.Add({true, 0});
        answerB = ports.Add({true, 0});
        silent = ports.Add({false, 0});
        slow = ports.Add({true, 1500});
        ASSERT_TRUE(answerA && answerB && silent && slow);
        ports.Start();
        ClearList();
        prober.SetPingTimeout(300);
        prober.SetSendGap(1);
        // The list files of the test's own: without a folder the prober takes the working
        // folder, which the folder's other tests run in too, as is the build's test folder.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        prober.SetFolder(folder);
    }
    void TearDown() override {
        StopWithinLimit();
        ClearList();
        SetHostLookup(nullptr);
        ports.Stop();
        LayerFixture::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // The stop at a test's end, within the suite's limit: one that never returned would end
    // only at the test runner's limit, saying nothing.
    void StopWithinLimit() {
        testsupport::TestThread stop("the ping thread's stop at the test's end",
                                     [this] { prober.StopPingThread(nullptr, 4000); });
        stop.Join();
    }
    static void ClearList() {
        std::lock_guard<std::mutex> lock(ServerListLock());
        for (ServerGroup& g : g_serverList) g = ServerGroup();
        g_selectedServerGroup = 0;
    }
    static void Put(int index, const ServerGroup& g) {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[index] = g;
    }
    static ServerGroup Get(int index) {
        std::lock_guard<std::mutex> lock(ServerListLock());
        return g_serverList[index];
    }
    ServerProber prober;
    stub::PingPorts ports;
    uint16_t answerA = 0, answerB = 0, silent = 0, slow = 0;
    const std::string folder = std::string(TOLVEX_TEST_TMP) + "/prober-" + std::to_string(getpid());
};

TEST_F(Prober, KnownPortAnswersAtOnceWithoutPings) {
    ServerGroup g = Proxy("known", "127.0.0.1", {answerA, answerB});
    g.port = answerB;
    Put(0, g);
    int32_t port = -1;
    EXPECT_TRUE(prober.ProbeServer("127.0.0.1", 2000, &port, nullptr, 1000, 0));
    EXPECT_EQ(port, answerB);
    EXPECT_EQ(ports.Received(answerA) + ports.Received(answerB), 0);
}

TEST_F(Prober, ProbePicksTheFirstAnsweringCandidate) {
    Put(0, Proxy("p", "127.0.0.1", {silent, answerA}));
    // The probe ends when the silent candidate times out: long enough that a busy machine
    // still hears the answering one first.
    prober.SetPingTimeout(5000);
    int32_t port = -1;
    EXPECT_TRUE(prober.ProbeServer(nullptr, testsupport::kWaitLimitMs, &port, nullptr, 1000, 0));  // the selected entry
    EXPECT_EQ(port, answerA);
    EXPECT_EQ(Get(0).port, int32_t(answerA));
    EXPECT_EQ(ports.Received(silent), 1);
}

TEST_F(Prober, FirstResultAFailureFailsTheProbe) {
    Put(0, Proxy("p", "127.0.0.1", {silent, slow}));  // the silent one times out first
    int32_t port = 5;
    EXPECT_FALSE(prober.ProbeServer("127.0.0.1", 2000, &port, nullptr, 1000, 0));
    EXPECT_EQ(port, -1);
    EXPECT_EQ(Get(0).ports[0].state, -2);
}

// The chosen entry's probe tries again after a reset once its first window has passed; that
// window ends before its probe's own time-out, which then comes while the next round starts.
// It belongs to the round before the reset and must not mark the candidate failed, or the
// next round has nothing left to send.
TEST_F(Prober, ATimeOutFromBeforeAResetLeavesTheCandidateToTheNextRound) {
    Put(0, Proxy("p", "127.0.0.1", {silent}));
    int32_t port = 5;
    EXPECT_FALSE(prober.ProbeServer("127.0.0.1", 50, &port, nullptr, 1000, 0));  // the probe waits 300 ms
    prober.ResetProbe("127.0.0.1", -1);
    ASSERT_TRUE(WaitUntil([] { return NetRequestsOutstanding() == 0; })) << "the first probe never timed out";
    ASSERT_EQ(Get(0).ports[0].state, -1) << "marked by the round before the reset";

    EXPECT_FALSE(prober.ProbeServer("127.0.0.1", 50, &port, nullptr, 1000, 0));
    EXPECT_TRUE(WaitUntil([&] { return ports.Received(silent) >= 2; }))
        << "the round after the reset sent nothing; the silent port got " << ports.Received(silent);
}

TEST_F(Prober, NoCandidatesNeverGetAPort) {
    ServerGroup g = Proxy("empty", "127.0.0.1", {});
    BuildShuffledPortList(answerA, 1, 0, g);
    Put(0, g);
    int pollCalls = 0;
    int32_t port = 5;
    EXPECT_FALSE(prober.ProbeServer("127.0.0.1", 150, &port,
                                    [](uintptr_t arg) { ++*reinterpret_cast<int*>(arg); }, 10,
                                    reinterpret_cast<uintptr_t>(&pollCalls)));
    EXPECT_EQ(port, -1);
    EXPECT_GT(pollCalls, 0);
    EXPECT_EQ(ServerComboText(Get(0)), "empty   ?ms");
}

TEST_F(Prober, UnresolvedHostFailsWithoutSendingAndKeepsTheOthers) {
    Put(1, Proxy("gone", "nowhere.test", {answerA, answerB}));
    Put(2, Proxy("near", "127.0.0.1", {silent, answerB}));
    ServerGroup normal;
    normal.SetName("direct");
    normal.SetHost("127.0.0.1");
    normal.normalServer = 1;
    normal.port = answerA;
    normal.inUse = 1;
    Put(3, normal);
    EXPECT_TRUE(prober.ProbeProxies(nullptr, 3000, nullptr, nullptr, 1000, 0, nullptr));
    const ServerGroup gone = Get(1), near = Get(2);
    EXPECT_TRUE(gone.inUse && near.inUse && Get(3).inUse);
    EXPECT_EQ(gone.ports[0].state, -2);
    EXPECT_EQ(gone.ports[1].state, -2);
    EXPECT_EQ(ports.Received(answerA), 0);  // nothing went anywhere for the unknown host
    EXPECT_EQ(near.ports[0].state, -2);
    EXPECT_EQ(near.ports[1].state, 0);
    EXPECT_GE(near.ports[1].rtt, 0);
    EXPECT_EQ(ServerProber::ResolveToAddress("nowhere.test"), 0u);
    EXPECT_EQ(ServerProber::ResolveToAddress("proxy.test"), inet_addr("127.0.0.1"));
    EXPECT_EQ(ServerProber::ResolveToAddress(std::string(128, '1').c_str()), 0u);
}

TEST_F(Prober, PingsMeasureChosenPortsAndAFailedPingShows) {
    ServerGroup up = Proxy("up", "127.0.0.1", {answerA});
    up.port = answerA;
    ServerGroup down = Proxy("down", "127.0.0.1", {silent});
    down.port = silent;
    down.SetHost("proxy.test");  // the same address under another name: a separate entry
    Put(0, up);
    Put(1, down);
    prober.PingProxies(600, nullptr, 1000, 0, nullptr);
    EXPECT_GE(Get(0).ping, 0);
    EXPECT_EQ(Get(1).ping, -1);
    EXPECT_EQ(ServerComboText(Get(1)), "down   ?ms");
    char expected[64];
    std::snprintf(expected, sizeof expected, "up %3dms", Get(0).ping);
    EXPECT_EQ(ServerComboText(Get(0)), expected);
}

TEST_F(Prober, SelectionByHostAndKind) {
    Put(0, Proxy("a", "127.0.0.1", {answerA}));
    ServerGroup normal = Proxy("b", "127.0.0.1", {});
    normal.normalServer = 1;
    Put(4, normal);
    prober.SelectByHost("proxy.test", true);  // resolved before comparing
    EXPECT_EQ(g_selectedServerGroup, 4);
    prober.SelectByHost("127.0.0.1", false);
    EXPECT_EQ(g_selectedServerGroup, 0);
    prober.SelectByHost("10.9.9.9", false);  // no match keeps the selection
    EXPECT_EQ(g_selectedServerGroup, 0);
    prober.SelectGroup(4);
    EXPECT_EQ(g_selectedServerGroup, 4);
    prober.SelectGroup(10);
    EXPECT_EQ(g_selectedServerGroup, 4);

    ServerGroup chosen = Proxy("c", "127.0.0.1", {answerA});
    chosen.port = answerA;
    chosen.ports[0].state = 0;
    Put(0, chosen);
    ServerGroup listed = Proxy("listed", "127.0.0.1", {});
    listed.normalServer = 1;
    listed.port = 7000;
    Put(3, listed);
    prober.ResetProbe("127.0.0.1", 0);
    EXPECT_EQ(Get(0).port, -1);
    EXPECT_EQ(Get(0).ports[0].state, -1);
    EXPECT_EQ(Get(3).port, 7000);  // a listed server on the proxy's host keeps its port
}

TEST_F(Prober, AHostThatNoProxyHasIsAMiss) {
    ServerGroup probed = Proxy("p", "127.0.0.1", {answerA});  // no candidate left open
    probed.ports[0].state = 0;
    probed.port = answerA;
    Put(0, probed);
    ServerGroup listed = Proxy("listed", "10.0.0.9", {});
    listed.normalServer = 1;
    listed.port = 7000;
    Put(1, listed);
    int32_t port = 5;
    EXPECT_FALSE(prober.ProbeServer("10.0.0.9", 2000, &port, nullptr, 1000, 0));
    EXPECT_EQ(port, -1);
    EXPECT_EQ(ports.Received(answerA), 0);  // nothing is probed for it
    EXPECT_EQ(Get(1).port, 7000);
}

TEST_F(Prober, PingThreadReadsTheFilesProbesAndWritesTheRecord) {
    std::ofstream(folder + "/" + kProxyConfigFile)
        << "<proxyservercfg><proxyserver><name>cfg</name><ip>proxy.test</ip><port>" << silent
        << "</port><portbase>" << answerA << "</portbase><scanstep>0</scanstep><scancount>1</scancount>"
        << "</proxyserver></proxyservercfg>";
    // A record of an entry that is no longer published disappears.
    std::ofstream(folder + "/" + kScannedProxiesFile)
        << "<proxyscanned><proxyserver><name>old</name><ip>10.1.1.1</ip><portsel>1</portsel>"
           "<normalserver>0</normalserver></proxyserver></proxyscanned>";
    Put(0, Proxy("settings", "192.0.2.1", {}));  // no candidates: never sent to
    prober.Start(1);
    EXPECT_TRUE(prober.IsRunning());
    prober.Start(1);  // running: nothing
    // The published explicit port counts as answered at first; its failed ping drops it and
    // the next round settles on the scanned candidate.
    ASSERT_TRUE(WaitUntil(
        [] {
            const ServerGroup g = Get(1);
            return g.inUse && g.port >= 0 &&
                   g.port != int32_t(g.ports[0].port) && g.ping >= 0;
        }));
    EXPECT_EQ(Get(1).port, int32_t(answerA));
    EXPECT_EQ(prober.LoadState(), 2u);
    for (int i = 2; i < kServerListSize; ++i) EXPECT_FALSE(Get(i).inUse) << i;
    prober.StopPingThread(nullptr, 4000);
    EXPECT_FALSE(prober.IsRunning());

    ServerGroup list[kServerListSize];
    list[0] = Get(0);
    ServerProber reader;
    reader.SetFolder(folder);
    reader.LoadScannedProxies(list);
    ASSERT_TRUE(list[1].inUse);
    EXPECT_STREQ(list[1].name, "cfg");
    EXPECT_EQ(list[1].port, int32_t(answerA));
}

TEST_F(Prober, StopCallbackRunsOnceTheThreadEnded) {
    static int calls = 0;
    calls = 0;
    prober.StopPingThread([] { ++calls; }, 1000);  // no thread: the callback still runs
    EXPECT_EQ(calls, 1);
    prober.Start(2);
    prober.StopPingThread([] { ++calls; }, 4000);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(prober.IsRunning());
}

TEST_F(Prober, StopsAndStartsFromSeveralThreadsTakeTurns) {
    Put(0, Proxy("p", "127.0.0.1", {answerA}));
    for (int round = 0; round < 10; ++round) {
        const std::string in = " in round " + std::to_string(round);
        // The login worker and the closing window stopping it at once: one joins.
        prober.Start(2);
        const auto stop = [&] { prober.StopPingThread(nullptr, 4000); };
        testsupport::TestThread worker("the login worker's stop" + in, stop);
        testsupport::TestThread window("the closing window's stop" + in, stop);
        worker.Join();
        window.Join();
        EXPECT_FALSE(prober.IsRunning());
        // A failed login starting it again while the window closes.
        testsupport::TestThread starter("the failed login's start" + in, [&] { prober.Start(1); });
        testsupport::TestThread stopper("the closing window's stop after that start" + in, stop);
        starter.Join();
        stopper.Join();
        prober.StopPingThread(nullptr, 4000);
        EXPECT_FALSE(prober.IsRunning());
    }
}

// The ping thread on a hand-stepped clock; the network layer's time-outs follow it too.
class SteppedProber : public Prober {
protected:
    void SetUp() override {
        Prober::SetUp();
        InitTimers();
    }
    void TearDown() override {
        StopWithinLimit();
        FreeTimers();
        Prober::TearDown();
    }
    // Moves the clock and lets the network thread see it.
    void Step(uint32_t ms) {
        clock.Advance(ms);
        Pass();
    }
    // A ping round has ended since the last call: its text refresh was posted.
    static bool RoundEnded() { return RemoveTimer(&RefreshServerPingTexts, 0) == 0; }
    // The 1 ms wait that ends a ping round, then the round's end.
    void EndRound() {
        Step(1);
        ASSERT_TRUE(WaitUntil(&RoundEnded));
    }
    // Gives a send that should not happen time to arrive.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    platform::FakeClock clock{100000};
};

TEST_F(SteppedProber, PingRoundsComeEverySecondWithoutExtraSends) {
    ServerGroup g = Proxy("known", "127.0.0.1", {answerA});
    g.port = answerA;
    g.ports[0].state = 0;
    Put(0, g);
    auto answered = [&](int count) {
        return WaitUntil([&] { return ports.Received(answerA) == count && Get(0).pingAnswered; });
    };
    prober.Start(2);
    ASSERT_TRUE(answered(1));  // the first round at once
    EndRound();
    const uint32_t start = clock.Now() - 1;
    for (uint32_t round = 1; round <= 4; ++round) {
        // Each round is due 1000 ms after the end of the one before it; the probe round due
        // at 4000 ms has no candidate left to try and sends nothing.
        clock.Set(start + round * 1001 - 1);
        Pass();
        Settle();
        EXPECT_EQ(ports.Received(answerA), int(round)) << "round " << round;
        Step(1);
        ASSERT_TRUE(answered(int(round) + 1)) << "round " << round;
        EndRound();
    }
    EXPECT_GE(Get(0).ping, 0);
}

TEST_F(SteppedProber, AServerThatStopsAnsweringShowsUnknownWithinSeconds) {
    ServerGroup g = Proxy("default", "127.0.0.1", {answerA});
    g.port = answerA;
    g.ports[0].state = 0;
    Put(0, g);
    prober.SetPingTimeout(3000);  // longer than a ping round, as the network layer's default
    prober.Start(2);
    ASSERT_TRUE(WaitUntil([] { return Get(0).ping >= 0; }));
    EndRound();
    char answered[64];
    std::snprintf(answered, sizeof answered, "default %3dms", Get(0).ping);
    EXPECT_EQ(ServerComboText(Get(0)), answered);

    ports.Stop();  // the stand-in stops answering
    const uint32_t stopped = clock.Now();
    bool shown = false;
    while (!shown && clock.Now() - stopped < 8000) {
        Step(100);
        shown = WaitUntil([] { return ServerComboText(Get(0)) == "default   ?ms"; }, 20);
    }
    EXPECT_TRUE(shown) << ServerComboText(Get(0));
    // The ping's time-out plus at most one round.
    EXPECT_LE(clock.Now() - stopped, 4200u);
}

}  // namespace

